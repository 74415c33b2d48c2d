#include "sessions/ContenedorTerminales.h"

#include "addressbook/Depuracion.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"

#include <QHash>
#include <QMargins>
#include <QTimer>

namespace {

QHash<int, QPointer<ContenedorTerminales>>& vivos() {
    static QHash<int, QPointer<ContenedorTerminales>> registro;
    return registro;
}

const char* kMargenes = "pellmoraMargenes";

QString texto(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// In a window: part of a shown window, not a stray top-level of its own.
bool enVentana(const QWidget* w) { return w && w->parentWidget() && w->window()->isVisible(); }

}  // namespace

ContenedorTerminales::ContenedorTerminales(Panel* panel, int indice, QWidget* padre)
    : QWidget(padre), panel_(panel), indice_(indice) {
    if (panel) panel->fijarContenedor(this);
    vivos()[indice] = this;
}

ContenedorTerminales::~ContenedorTerminales() {
    // A copy: every view given back leaves children() as the loop walks it.
    const QObjectList hijos = children();
    for (QObject* o : hijos) {
        if (auto* w = qobject_cast<QWidget*>(o); w && w->property(kMargenes).isValid()) {
            w->hide();
            w->setParent(nullptr);
        }
    }
}

ContenedorTerminales* ContenedorTerminales::vivo(int indice) { return vivos().value(indice); }

void ContenedorTerminales::actualizar(const QList<Pestana*>& pestanas, std::optional<QUuid> activa, bool conFoco) {
    Depuracion::marca(QStringLiteral("updateNSView terminales (") + QString::number(pestanas.size()) + QStringLiteral(")"));
    QList<QWidget*> propias;
    for (Pestana* p : pestanas) propias << p->vistaMostrada();
    const QObjectList hijos = children();
    for (QObject* o : hijos) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !propias.contains(w)) {
            w->hide();
            w->setParent(nullptr);
        }
    }
    Pestana* mostrada = nullptr;
    for (Pestana* p : pestanas)
        if (activa && p->id() == *activa) { mostrada = p; break; }

    QPointer<ContenedorTerminales> yo(this);
    QPointer<Pestana> rescatable(mostrada);
    const int indice = indice_;
    QTimer::singleShot(0, this, [yo, rescatable, indice] {
        if (!yo || !yo->window()->isVisible() || !rescatable) return;
        QWidget* v = rescatable->vistaMostrada();
        if (v && !enVentana(v)) {
            Depuracion::marca(QStringLiteral("rescate: ") + rescatable->titulo() +
                              QStringLiteral(" estaba fuera de la ventana, vuelve a la celda ") + QString::number(indice));
            meter(rescatable, yo);
            v->show();
        }
    });

    if (vivos().value(indice_) != this) {
        Depuracion::marca(QStringLiteral("contenedor viejo de la celda ") + QString::number(indice_) +
                          QStringLiteral(": no reclama"));
        return;
    }
    for (Pestana* p : pestanas)
        if (p->vistaMostrada()->parentWidget() != this) meter(p, this);
    for (Pestana* p : pestanas) {
        QWidget* v = p->vistaMostrada();
        if (p == mostrada) {
            if (v->isHidden()) v->show();
            if (children().isEmpty() || children().last() != v) v->raise();
        } else if (!v->isHidden()) {
            v->hide();
        }
    }
    if (mostrada && mostrada->tipo() == TipoPestana::terminal && conFoco) {
        QPointer<QWidget> v(mostrada->vistaMostrada());
        QTimer::singleShot(0, this, [v] {
            if (v && enVentana(v) && v->window()->focusWidget() != v) v->setFocus(Qt::OtherFocusReason);
        });
    }
}

void ContenedorTerminales::meter(Pestana* pestana, ContenedorTerminales* contenedor) {
    QWidget* v = pestana->vistaMostrada();
    Depuracion::marca(QStringLiteral("contenedor ") + QString::number(quintptr(contenedor), 16) +
                      QStringLiteral(" mete ") + pestana->titulo() + QStringLiteral(" (enVentana=") +
                      texto(contenedor->window()->isVisible()) + QStringLiteral(")"));
    const QMargins m = pestana->tipo() == TipoPestana::terminal ? QMargins(8, 6, 4, 0) : QMargins();
    v->setProperty(kMargenes, QVariant::fromValue(m));
    v->setParent(contenedor);
    contenedor->colocar(v);
}

void ContenedorTerminales::colocar(QWidget* vista) {
    const QMargins m = vista->property(kMargenes).value<QMargins>();
    vista->setGeometry(rect().marginsRemoved(m));
}

void ContenedorTerminales::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w->property(kMargenes).isValid()) colocar(w);
}
