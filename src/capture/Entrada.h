#pragma once
// Synthetic input and window lookup for capture scenarios. The mouse events go to the
// window's own dispatch inside this process (hit-testing, mouse grab and all, as a real
// click would), never to the window system, so nothing of them reaches another application.
#include <QList>
#include <QWidget>

class QAbstractItemView;
class QSplitter;

namespace Captura {

// A left click at the centre of the widget; nothing when it is not on screen.
void clic(QWidget* vista);
// A left-button drag from the widget's centre, dx to the right (negative: to the left) in
// four steps, 2 points lower than it started; nothing when it is not on screen.
void arrastre(QWidget* vista, double dx);

// The first visible window made in the main window's style (the About window shares it);
// nothing before one has appeared.
QWidget* ventanaPrincipal();

// The item views and the splitters under a widget, depth first in child order; one found
// is not searched further, so one nested in another is never listed.
QList<QAbstractItemView*> tablas(QWidget* vista);
QList<QSplitter*> splits(QWidget* vista);

}  // namespace Captura
