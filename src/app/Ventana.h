#pragma once
// The main window, once it has been shown: the window that takes the theme's background and
// whose frame the saved session keeps.
class QWidget;

namespace Ventana {

QWidget* principal();
void fijarPrincipal(QWidget* ventana);

}  // namespace Ventana
