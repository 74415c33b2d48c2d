/*
 * Sends synthetic left-button mouse events straight to a widget's native window, and looks up the
 * main window and the item views and splitters beneath a widget. clic and arrastre both take their
 * starting point from centro, which refuses a null or hidden widget and one whose window has no
 * native handle. Each event then goes through enviar, and a QPointer checks between events that
 * the widget still exists. The lookups share a template walk that stops at the first match on each
 * branch.
 */
#include "capture/Entrada.h"

#include "app/ClicNativo.h"
#include "app/Ventana.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QSplitter>
#include <QWindow>

#include <functional>

namespace Captura {

namespace {

// One event built as it is sent, so each carries its own time.
bool enviar(QWidget* vista, QEvent::Type tipo, QPointF enVentana) {
    QWidget* w = vista->window();
    QWindow* ventana = w->windowHandle();
    if (!ventana) return false;
    // Press names LeftButton as changed and held; a move changes no button but holds LeftButton;
    // release changes LeftButton and holds none.
    const Qt::MouseButton boton = tipo == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons botones = tipo == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(tipo, enVentana, enVentana, w->mapToGlobal(enVentana), boton, botones, Qt::NoModifier);
    // Stamped from the monotonic clock at the moment of sending, so the events of one drag carry
    // rising times.
    e.setTimestamp(quint64(QDeadlineTimer::current().deadline()));
    // Built before sendEvent and destroyed when the function returns, so its lifetime spans the
    // whole dispatch.
    const ClicNativo::EntradaSimulada propia;
    QApplication::sendEvent(ventana, &e);
    return true;
}

std::optional<QPointF> centro(QWidget* vista) {
    if (!vista || !vista->isVisible() || !vista->window()->windowHandle()) return std::nullopt;
    // The centre in window coordinates, y downwards: a 100 by 40 widget at (20, 10) gives (70,
    // 30).
    return vista->mapTo(vista->window(), QRectF(vista->rect()).center());
}

template <typename C>
void recorre(QWidget* vista, QList<C*>& hallados) {
    if (auto* c = qobject_cast<C*>(vista)) {
        hallados << c;
        return;
    }
    for (QObject* hijo : vista->children())
        if (auto* w = qobject_cast<QWidget*>(hijo)) recorre(w, hallados);
}

}  // namespace

void clic(QWidget* vista) {
    const std::optional<QPointF> p = centro(vista);
    if (!p) return;
    // A click may close or delete what it lands on.
    QPointer<QWidget> v(vista);
    // The release goes only when the press reached a window and the widget survived it.
    if (enviar(vista, QEvent::MouseButtonPress, *p) && v) enviar(vista, QEvent::MouseButtonRelease, *p);
}

void arrastre(QWidget* vista, double dx) {
    const std::optional<QPointF> p = centro(vista);
    if (!p) return;
    QPointer<QWidget> v(vista);
    if (!enviar(vista, QEvent::MouseButtonPress, *p)) return;
    // Window coordinates grow downwards here: "lower" is +2.
    for (int k = 1; k <= 4; ++k)
        if (!v || !enviar(vista, QEvent::MouseMove, QPointF(p->x() + dx * k / 4, p->y() + 2))) return;
    if (v) enviar(vista, QEvent::MouseButtonRelease, QPointF(p->x() + dx, p->y() + 2));
}

namespace {

// The first visible window, in the order the app made them, that `vale` accepts.
QWidget* primeraVisible(const std::function<bool(QWidget*)>& vale) {
    // Windows are taken in the order topLevelWindows lists them; for each visible one, the visible
    // widget that owns it and passes the test is returned.
    for (QWindow* ventana : QGuiApplication::topLevelWindows()) {
        if (!ventana->isVisible()) continue;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowHandle() == ventana && w->isVisible() && vale(w)) return w;
    }
    return nullptr;
}

}  // namespace

QWidget* ventanaPrincipal() { return primeraVisible(Ventana::tieneEstilo); }

QList<QAbstractItemView*> tablas(QWidget* vista) {
    QList<QAbstractItemView*> r;
    if (vista) recorre(vista, r);
    return r;
}

QList<QSplitter*> splits(QWidget* vista) {
    QList<QSplitter*> r;
    if (vista) recorre(vista, r);
    return r;
}

}  // namespace Captura
