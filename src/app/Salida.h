#pragma once
// Quitting the app. At the user's hand (the menu entry and its keys, the main window's close
// button) it asks first when that would end work in the tabs (sessions/Cierre); on a signal
// from the desktop (a logout, a shutdown, a kill) or at the end of a scripted run it never
// asks: nobody is there to answer, and the tabs are saved as on every quit.
class QWidget;

namespace Salida {

// The menu's quit.
void pedir();
// The quit of a termination signal.
void porSenal();
// The quit of a run that drives itself (capture mode), with the exit status it reports:
// decided, so no question stops it, and the usual quit work runs.
void sinPreguntar(int estado = 0);
// Puts the same question before the main window's close button. A quit already decided
// (answered, or from a signal) closes the window without asking again.
void vigilar(QWidget* ventana);

}  // namespace Salida
