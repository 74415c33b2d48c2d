#pragma once
// The main window, once it has been shown: the window that takes the theme's background and
// whose frame the saved session keeps. Also the window glue of a frameless main window:
// styling before it is first shown, moving and resizing through the window system, zoom.
class QWidget;

namespace Ventana {

QWidget* principal();
void fijarPrincipal(QWidget* ventana);

// Gives a top-level window, before it is first shown, the main window's style: no system
// title bar (the tab bar and the sidebar run along the top edge), resizing from its edges.
void configurar(QWidget* ventana);

// Toggles a window (else the active one, else the main window) between filling its screen
// and the frame it had before; nothing without a window.
void ocuparPantalla(QWidget* ventana);

}  // namespace Ventana
