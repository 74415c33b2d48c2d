#include "app/Ventana.h"

#include "app/Zoom.h"
#include "platform/Preferencias.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace Ventana {
namespace {
QPointer<QWidget>& guardada() {
    static QPointer<QWidget> w;
    return w;
}

// Without the system's frame nothing else resizes the window: a press within this many
// pixels of an edge hands the resize to the window system.
constexpr int kBorde = 5;

Qt::Edges bordesEn(const QWidget* ventana, const QPoint& global) {
    if (!ventana || ventana->isMaximized() || ventana->isFullScreen()) return {};
    const QRect r = ventana->frameGeometry();
    if (!r.contains(global)) return {};
    Qt::Edges e;
    if (global.x() < r.left() + kBorde) e |= Qt::LeftEdge;
    if (global.x() > r.right() - kBorde) e |= Qt::RightEdge;
    if (global.y() < r.top() + kBorde) e |= Qt::TopEdge;
    if (global.y() > r.bottom() - kBorde) e |= Qt::BottomEdge;
    return e;
}

class Bordes : public QObject {
public:
    explicit Bordes(QWidget* ventana) : QObject(ventana), ventana_(ventana) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonPress || !o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton || w->window() != ventana_) return false;
        const Qt::Edges bordes = bordesEn(ventana_, m->globalPosition().toPoint());
        if (!bordes) return false;
        QWindow* nativa = ventana_->windowHandle();
        return nativa && nativa->startSystemResize(bordes);
    }

private:
    QPointer<QWidget> ventana_;
};

}  // namespace

QWidget* principal() { return guardada(); }
void fijarPrincipal(QWidget* ventana) { guardada() = ventana; }

void configurar(QWidget* ventana) {
    if (!ventana) return;
    ventana->setWindowFlag(Qt::FramelessWindowHint, true);
    ventana->setMinimumSize(560, 320);
    qApp->installEventFilter(new Bordes(ventana));
}

void ocuparPantalla(QWidget* ventana) { Zoom::ocuparPantalla(ventana, Preferencias::compartidas()); }

}  // namespace Ventana
