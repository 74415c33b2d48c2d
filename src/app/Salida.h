#pragma once
// Quitting the app. At the user's hand (the menu entry and its keys, the main window's close
// button) it asks first when that would end work in the tabs (sessions/Cierre); on a signal
// from the desktop (a logout, a shutdown, a kill) it never asks: nobody is there to answer,
// and the tabs are saved as on every quit.
class QWidget;

namespace Salida {

// The menu's quit.
void pedir();
// The quit of a termination signal.
void porSenal();
// Puts the same question before the main window's close button. A quit already decided
// (answered, or from a signal) closes the window without asking again.
void vigilar(QWidget* ventana);

}  // namespace Salida
