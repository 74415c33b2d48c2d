#include "app/ClicNativo.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Modelos.h"
#include "app/GloboPestana.h"
#include "platform/Simbolos.h"
#include "sessions/Sesiones.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>

namespace {

int& arrastresDeSistema() {
    static int n = 0;
    return n;
}

int& entradasSimuladas() {
    static int n = 0;
    return n;
}

constexpr int kUmbralArrastre = 6;

bool lejos(const QPoint& a, const QPoint& b) {
    const QPoint d = a - b;
    return d.x() * d.x() + d.y() * d.y() > kUmbralArrastre * kUmbralArrastre;
}

QString siNo(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

ClicNativo::EntradaSimulada::EntradaSimulada() { ++entradasSimuladas(); }
ClicNativo::EntradaSimulada::~EntradaSimulada() { --entradasSimuladas(); }
bool ClicNativo::EntradaSimulada::activa() { return entradasSimuladas() > 0; }

ClicNativo::Opcion ClicNativo::Opcion::separador() { return {QStringLiteral("-"), QString(), [] {}}; }

ClicNativo::Vista* ClicNativo::sobre(QWidget* contenido, ClicNativo campos, Sesiones* sesiones) {
    auto* v = new Vista(contenido, sesiones);
    v->cubre_ = true;
    v->setGeometry(contenido->rect());
    contenido->installEventFilter(v);
    v->fijar(std::move(campos));
    v->raise();
    v->show();
    return v;
}

// Follows a tab chip's press until the button comes up: the application-wide filter sees
// every move and release first, wherever the pointer goes, as a loop on the window's events
// would.
//
// A sidebar row's press is watched too, only to start its system drag: the monitor took the
// press from the window, so Qt never learnt which widget was pressed and drops the moves made
// with the button held before any widget sees them.
class ClicNativo::Vista::Seguidor : public QObject {
public:
    Seguidor(Vista* ficha, QPoint presionGlobal, bool fila) : ficha_(ficha), presion_(presionGlobal), fila_(fila) {
        qApp->installEventFilter(this);
    }
    ~Seguidor() override {
        soltarCursor();
        qApp->removeEventFilter(this);
    }

    bool deFila() const { return fila_; }

    bool eventFilter(QObject* objeto, QEvent* e) override {
        Q_UNUSED(objeto);
        if (fila_) return vigilarFila(e);
        if (e->type() == QEvent::MouseMove) {
            mover(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
            return true;
        }
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            soltar(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
            return true;
        }
        return false;
    }

private:
    // Lets every event through: the row only needs to know when the pointer has gone far
    // enough with the button held, or that the button came up.
    bool vigilarFila(QEvent* e) {
        const QEvent::Type t = e->type();
        if (t != QEvent::MouseMove && t != QEvent::MouseButtonRelease) return false;
        auto* m = static_cast<QMouseEvent*>(e);
        if (simulada_) return seguirSimulada(m);
        if (!ficha_ || t == QEvent::MouseButtonRelease || !(m->buttons() & Qt::LeftButton)) {
            if (ficha_) ficha_->presionado_ = false;
            terminar();
            return false;
        }
        if (!lejos(m->globalPosition().toPoint(), presion_)) return false;
        if (EntradaSimulada::activa()) {
            simulada_ = true;
            ficha_->arrastreIniciado_ = true;
            GloboPestana::ocultar();
            Depuracion::marca(QStringLiteral("arrastre de servidor iniciado"));
            return seguirSimulada(m);
        }
        // The drag runs its own loop and sees the events itself: this watch ends first.
        QPointer<Vista> fila = ficha_;
        terminar();
        fila->arrastrarDeSistema();
        return true;
    }

    // The row's drag carried by the app's own events: the drop target under the pointer hears
    // of it entering and leaving, and gets the payload where the button comes up, as it
    // would from a system drag.
    bool seguirSimulada(QMouseEvent* m) {
        const QPoint global = m->globalPosition().toPoint();
        if (!ficha_) {
            terminar();
            return true;
        }
        QPointer<Vista> destino = destinoEn(ficha_->window(), global);
        if (destino != encima_) {
            if (encima_ && encima_->campos_.alSobre) encima_->campos_.alSobre(false);
            encima_ = destino;
            if (encima_ && encima_->campos_.alSobre) encima_->campos_.alSobre(true);
        }
        if (m->type() != QEvent::MouseButtonRelease && (m->buttons() & Qt::LeftButton)) return true;
        QPointer<Vista> fila = ficha_;
        const QString texto = fila->campos_.arrastrePrefijo + textoUUID(*fila->campos_.arrastreId);
        terminar();
        if (destino) {
            Depuracion::marca(QStringLiteral("destino: soltaron encima"));
            const auto alSoltar = destino->campos_.alSoltar;  // the handler may rebuild (and free) the target
            if (destino->campos_.alSobre) destino->campos_.alSobre(false);
            alSoltar(texto);
        }
        if (fila) {
            fila->presionado_ = false;
            fila->arrastreIniciado_ = false;
        }
        Depuracion::marca(QStringLiteral("arrastre terminó, ventana libre"));
        return true;
    }

    void mover(const QPoint& global) {
        if (!ficha_) return terminar();
        if (!iniciado_) {
            if (!lejos(global, presion_)) return;
            iniciado_ = true;
            // The hand closes on the chip for as long as it is carried.
            QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
            cursorPuesto_ = true;
            const QWidget* ventana = ficha_->window();
            ficha_->sesiones().fijarFichaArrastrada(QRectF(QRectF(ficha_->mapTo(ventana, QPoint(0, 0)), QSizeF(ficha_->size()))));
            ficha_->sesiones().fijarArrastrando(ficha_->campos_.arrastreId);
            Depuracion::marca(QStringLiteral("arrastre de pestaña iniciado"));
        }
        // The zones become live once the drag mark is set: look for the target afterwards.
        Vista* destino = destinoEn(ficha_->window(), global);
        if (destino != encima_) {
            if (encima_ && encima_->campos_.alSobre) encima_->campos_.alSobre(false);
            encima_ = destino;
            if (encima_ && encima_->campos_.alSobre) encima_->campos_.alSobre(true);
        }
    }

    void soltar(const QPoint& global) {
        if (!ficha_) return terminar();
        QPointer<Vista> ficha = ficha_;
        if (iniciado_) {
            QPointer<Vista> destino = destinoEn(ficha->window(), global);
            if (encima_ && encima_ != destino && encima_->campos_.alSobre) encima_->campos_.alSobre(false);
            if (destino) {
                Depuracion::marca(QStringLiteral("pestaña soltada en una zona"));
                const QString texto = textoUUID(*ficha->campos_.arrastreId);
                if (destino->campos_.alSobre) destino->campos_.alSobre(false);
                if (destino && destino->campos_.alSoltar) destino->campos_.alSoltar(texto);
            } else {
                if (ficha) ficha->sesiones().fijarArrastrando(std::nullopt);
                Depuracion::marca(QStringLiteral("pestaña soltada fuera de las zonas"));
            }
        }
        if (ficha) ficha->presionado_ = false;
        terminar();
    }

    void terminar() {
        soltarCursor();
        if (ficha_ && ficha_->seguidor_ == this) ficha_->seguidor_ = nullptr;
        deleteLater();
        qApp->removeEventFilter(this);
    }

    void soltarCursor() {
        if (!cursorPuesto_) return;
        cursorPuesto_ = false;
        QGuiApplication::restoreOverrideCursor();
    }

    QPointer<Vista> ficha_;
    QPoint presion_;
    bool cursorPuesto_ = false;
    bool fila_ = false;
    bool simulada_ = false;
    bool iniciado_ = false;
    QPointer<Vista> encima_;
};

ClicNativo::Vista::Vista(QWidget* padre, Sesiones* sesiones) : QWidget(padre), sesiones_(sesiones) {
    setMouseTracking(false);
}

ClicNativo::Vista::~Vista() {
    if (seguidor_) {
        // The chip went away mid-drag (its tab closed): the follower ends at the next event.
        seguidor_ = nullptr;
    }
}

Sesiones& ClicNativo::Vista::sesiones() const { return sesiones_ ? *sesiones_ : Sesiones::compartidas(); }

bool ClicNativo::Vista::hayArrastreDeSistema() { return arrastresDeSistema() > 0; }

ClicNativo::Vista* ClicNativo::Vista::de(QObject* objeto) { return dynamic_cast<Vista*>(objeto); }

void ClicNativo::Vista::fijar(ClicNativo campos) {
    campos_ = std::move(campos);
    setAcceptDrops(bool(campos_.alSoltar));
    if (campos_.soloArrastre && !conSesiones_)
        conSesiones_ = QObject::connect(&sesiones(), &Sesiones::cambio, this, [this] { actualizarPaso(); });
    else if (!campos_.soloArrastre && conSesiones_) {
        QObject::disconnect(conSesiones_);
        conSesiones_ = {};
    }
    actualizarPaso();
}

void ClicNativo::Vista::actualizarPaso() {
    const bool atraviesa = campos_.soloArrastre && !sesiones().arrastrando();
    setAttribute(Qt::WA_TransparentForMouseEvents, atraviesa);
}

bool ClicNativo::Vista::siguiendo() const { return seguidor_ && !seguidor_->deFila(); }

QMimeData* ClicNativo::Vista::datosArrastre() const {
    if (!campos_.arrastreId) return nullptr;
    auto* datos = new QMimeData;
    datos->setText(campos_.arrastrePrefijo + textoUUID(*campos_.arrastreId));
    return datos;
}

void ClicNativo::Vista::mouseDown(QMouseEvent* e) {
    GloboPestana::ocultar();
    if (Depuracion::activa()) {
        // Qt's event times come from the window system's own clock; the app cannot compare
        // them with its own, so the wait is counted from the moment the event is handled.
        const double ahora = Depuracion::ahora();
        Depuracion::fijarT0(ahora);
        Depuracion::marca(QStringLiteral("clic recibido en la ficha (esperó %1 ms en cola)").arg(0.0, 0, 'f', 1));
    }
    presion_ = e->globalPosition().toPoint();
    presionado_ = true;
    arrastreIniciado_ = false;
    QPointer<Vista> yo(this);
    if (e->type() == QEvent::MouseButtonDblClick) {
        if (campos_.alDobleClic) campos_.alDobleClic();
    } else if (campos_.alClic) {
        campos_.alClic();
    }
    Q_UNUSED(yo);
}

void ClicNativo::Vista::seguir(QMouseEvent* e) {
    QPointer<Vista> yo(this);
    mouseDown(e);
    if (!yo) return;
    const bool dobleClic = e->type() == QEvent::MouseButtonDblClick;
    if (dobleClic || !campos_.arrastreId) return;
    if (seguidor_) seguidor_->deleteLater();
    seguidor_ = new Seguidor(this, e->globalPosition().toPoint(), !campos_.arrastrePrefijo.isEmpty());
}

void ClicNativo::Vista::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier)) {
        abrirMenu(e->globalPosition().toPoint());
        e->accept();
        return;
    }
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    mouseDown(e);
    e->accept();
}

void ClicNativo::Vista::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || (e->modifiers() & Qt::ControlModifier)) {
        QWidget::mouseDoubleClickEvent(e);
        return;
    }
    mouseDown(e);
    e->accept();
}

void ClicNativo::Vista::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || !presionado_ || arrastreIniciado_ || !campos_.arrastreId || seguidor_) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    if (!lejos(e->globalPosition().toPoint(), presion_)) return;
    // No system drag from the app's own events (see the header); the monitor that carries
    // such drags inside the app did not see this press.
    if (EntradaSimulada::activa()) return;
    arrastrarDeSistema();
}

void ClicNativo::Vista::arrastrarDeSistema() {
    arrastreIniciado_ = true;
    presionado_ = false;
    GloboPestana::ocultar();
    QPointer<Vista> yo(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(datosArrastre());
    Depuracion::marca(QStringLiteral("arrastre de servidor iniciado"));
    ++arrastresDeSistema();
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    --arrastresDeSistema();
    Depuracion::marca(QStringLiteral("arrastre terminó, ventana libre"));
    if (yo) arrastreIniciado_ = false;
}

QMenu* ClicNativo::Vista::construirMenu(QWidget* padre) const {
    if (campos_.menu.isEmpty()) return nullptr;
    auto* menu = new QMenu(padre);
    QFont f = menu->font();
    f.setPixelSize(14);
    menu->setFont(f);
    for (const Opcion& o : campos_.menu) {
        if (o.esSeparador()) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(o.titulo);
        if (!o.icono.isEmpty()) a->setIcon(Simbolos::icono(o.icono, QColor(0xe6, 0xe6, 0xe6), 13));
        const auto accion = o.accion;
        QObject::connect(a, &QAction::triggered, menu, [accion] {
            if (accion) accion();
        });
    }
    return menu;
}

void ClicNativo::Vista::abrirMenu(const QPoint& global) {
    GloboPestana::ocultar();
    QMenu* menu = construirMenu(nullptr);
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Entries may delete this view (a deleted entry's row goes away): the menu is on its own.
    menu->popup(global);
}

void ClicNativo::Vista::contextMenuEvent(QContextMenuEvent* e) {
    abrirMenu(e->globalPos());
    e->accept();
}

void ClicNativo::Vista::enterEvent(QEnterEvent* e) {
    if (campos_.ayuda) GloboPestana::programar(this, *campos_.ayuda, campos_.atajoAyuda);
    QWidget::enterEvent(e);
}

void ClicNativo::Vista::leaveEvent(QEvent* e) {
    if (campos_.ayuda) GloboPestana::ocultar();
    QWidget::leaveEvent(e);
}

void ClicNativo::Vista::dragEnterEvent(QDragEnterEvent* e) {
    const bool acepta = bool(campos_.alSoltar) && e->mimeData()->hasFormat(QStringLiteral("text/plain"));
    Depuracion::marca(QStringLiteral("destino: entró algo (acepta=") + siNo(acepta) + QStringLiteral(")"));
    if (!acepta) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::MoveAction);
    e->accept();
    if (campos_.alSobre) campos_.alSobre(true);
}

void ClicNativo::Vista::dragLeaveEvent(QDragLeaveEvent* e) {
    if (campos_.alSobre) campos_.alSobre(false);
    QWidget::dragLeaveEvent(e);
}

void ClicNativo::Vista::dropEvent(QDropEvent* e) {
    if (!campos_.alSoltar || !e->mimeData()->hasFormat(QStringLiteral("text/plain"))) {
        e->ignore();
        return;
    }
    Depuracion::marca(QStringLiteral("destino: soltaron encima"));
    e->setDropAction(Qt::MoveAction);
    e->accept();
    const QString texto = e->mimeData()->text();
    const auto alSoltar = campos_.alSoltar;  // the handler may rebuild (and free) this view
    if (campos_.alSobre) campos_.alSobre(false);
    alSoltar(texto);
}

bool ClicNativo::Vista::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        // The bubble speaks for views with a help text; otherwise content that lets the
        // mouse through still shows its own tooltip.
        if (campos_.ayuda) return true;
        // Our own question to the content, passed up through us by the application: it is
        // answered below it or above it, not here again.
        if (preguntandoAyuda_) {
            e->ignore();
            return false;
        }
        auto* he = static_cast<QHelpEvent*>(e);
        QWidget* w = this;
        QPoint p = he->pos();
        for (bool bajo = true; bajo;) {
            bajo = false;
            const auto hijos = w->children();
            for (auto it = hijos.crbegin(); it != hijos.crend(); ++it) {
                auto* h = qobject_cast<QWidget*>(*it);
                if (h && h->isVisible() && !h->isWindow() && h->geometry().contains(p)) {
                    p -= h->pos();
                    w = h;
                    bajo = true;
                    break;
                }
            }
        }
        // The innermost widget under the point is asked as Qt would ask it were the bridge not
        // over it, and the question goes up its parents until one answers: a widget may make
        // its text when asked (a sentence that says how long ago), and a fixed toolTip() is
        // only the default answer.
        if (w != this) {
            QHelpEvent pedido(QEvent::ToolTip, p, he->globalPos());
            preguntandoAyuda_ = true;
            QCoreApplication::sendEvent(w, &pedido);
            preguntandoAyuda_ = false;
            if (pedido.isAccepted()) return true;
        }
    }
    return QWidget::event(e);
}

bool ClicNativo::Vista::eventFilter(QObject* objeto, QEvent* e) {
    if (cubre_ && objeto == parent()) {
        if (e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        else if (e->type() == QEvent::ChildAdded) QMetaObject::invokeMethod(this, [this] { raise(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(objeto, e);
}

ClicNativo::Vista* ClicNativo::Vista::destinoEn(QWidget* ventana, const QPoint& global) {
    if (!ventana) return nullptr;
    for (QWidget* w = ventana->childAt(ventana->mapFromGlobal(global)); w; w = w->parentWidget()) {
        Vista* v = de(w);
        if (v && v->campos_.alSoltar) return v;
    }
    return nullptr;
}
