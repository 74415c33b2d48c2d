#pragma once
// The main window, once it has been shown: the window that takes the theme's background and
// whose frame the saved session keeps. Also the main window's styling before it is first
// shown, and zoom.
class QWidget;

namespace Ventana {

QWidget* principal();
void fijarPrincipal(QWidget* ventana);

// Gives a top-level window, before it is first shown, the main window's style: the desktop's
// own frame and title bar, and the smallest size its content still fits in.
void configurar(QWidget* ventana);

// The look the main window is made with, which the About window shares: what tells the
// app's own main-style windows from its dialogs and pop-ups.
void marcarEstilo(QWidget* ventana);
bool tieneEstilo(const QWidget* ventana);

// Toggles a window (else the active one, else the main window) between filling its screen
// and the frame it had before; nothing without a window.
void ocuparPantalla(QWidget* ventana);

}  // namespace Ventana
