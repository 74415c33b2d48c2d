#include "app/ContenidoPrincipal.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Libreta.h"
#include "app/ActualizacionPendiente.h"
#include "app/BarraLateral.h"
#include "app/ConfigurarVentana.h"
#include "app/Monitores.h"
#include "app/Notificaciones.h"
#include "app/Paneles.h"
#include "app/TerminalExterna.h"
#include "app/Ventana.h"
#include "browser/PedirNombre.h"
#include "capture/Captura.h"
#include "editors/Globo.h"
#include "platform/Preferencias.h"
#include "platform/Texto.h"
#include "sessions/Apariencia.h"
#include "sessions/Pestana.h"
#include "sessions/Restaurar.h"
#include "sessions/Sesiones.h"
#include "sessions/SesionesTmux.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QVariantAnimation>

namespace {

const QString kBarraOculta = QStringLiteral("barraOculta");
constexpr int kAnchoFlotante = 300;
constexpr int kFueraFlotante = 340;

// The dimmed backdrop behind the temporary sidebar; a click on it closes the sidebar.
class Fondo : public QWidget {
public:
    Fondo(std::function<double()> opacidad, std::function<void()> alClic, QWidget* padre)
        : QWidget(padre), opacidad_(std::move(opacidad)), alClic_(std::move(alClic)) {
        setObjectName(QStringLiteral("fondoTemporal"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double a = opacidad_();
        if (a <= 0) return;
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, int(a * 255)));
    }
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        alClic_();
    }

private:
    std::function<double()> opacidad_;
    std::function<void()> alClic_;
};

}  // namespace

ContenidoPrincipal::Entorno ContenidoPrincipal::Entorno::delSistema() {
    Entorno e;
    e.libreta = &Libreta::compartida();
    e.sesiones = &Sesiones::compartidas();
    e.apariencia = &Apariencia::compartida();
    e.preferencias = &Preferencias::compartidas();
    e.tmux = &SesionesTmux::compartidas();
    e.notificaciones = &Notificaciones::compartidas();
    e.actualizacion = &ActualizacionPendiente::compartida();
    e.captura = [] { return Captura::ruta().has_value(); };
    e.programarCaptura = [] { Captura::programar(); };
    e.instalarMonitores = [] { Ventana::instalarDobleClic(); };
    e.abrirEnTerminal = [](const Servidor& s) { TerminalExterna::abrir(s); };
    e.pedirNombre = [](const QString& mensaje, const QString& inicial) { return ::pedirNombre(mensaje, inicial); };
    e.hojas = &Hojas::registradas();
    return e;
}

QStringList ContenidoPrincipal::Entorno::faltan() const {
    QStringList r;
    const std::pair<const char*, bool> puestos[] = {
        {"libreta", libreta},
        {"sesiones", sesiones},
        {"apariencia", apariencia},
        {"preferencias", preferencias},
        {"tmux", tmux},
        {"notificaciones", notificaciones},
        {"actualizacion", actualizacion},
        {"captura", bool(captura)},
        {"programarCaptura", bool(programarCaptura)},
        {"instalarMonitores", bool(instalarMonitores)},
        {"abrirEnTerminal", bool(abrirEnTerminal)},
        {"pedirNombre", bool(pedirNombre)},
        {"hojas", hojas},
        {"hojas.editor", hojas && hojas->editor},
        {"hojas.llaves", hojas && hojas->llaves},
        {"hojas.grupos", hojas && hojas->grupos},
    };
    for (const auto& [nombre, puesto] : puestos)
        if (!puesto) r << QString::fromLatin1(nombre);
    return r;
}

ContenidoPrincipal::ContenidoPrincipal(Entorno entorno, QWidget* padre) : QWidget(padre), entorno_(std::move(entorno)) {
    setObjectName(QStringLiteral("contenidoPrincipal"));
    estado_ = new EstadoBarra(this);
    connect(estado_, &EstadoBarra::editandoCambio, this, [this] {
        Q_EMIT editandoCambio();
        abrirEditor();
    });

    new ConfigurarVentana(this);

    division_ = new QSplitter(Qt::Horizontal, this);
    division_->setObjectName(QStringLiteral("division"));
    division_->setChildrenCollapsible(false);
    division_->setHandleWidth(1);
    barraFija_ = hacerBarra(false);
    barraFija_->setMinimumWidth(220);
    barraFija_->setMaximumWidth(400);
    division_->addWidget(barraFija_);
    paneles_ = new Paneles(*entorno_.sesiones, *entorno_.actualizacion, entorno_.apariencia, division_);
    division_->addWidget(paneles_);
    division_->setStretchFactor(0, 0);
    division_->setStretchFactor(1, 1);
    division_->setSizes({270, 1000});
    paneles_->fijarAlternarTemporal([this] { fijarBarraTemporal(!barraTemporal_); });
    paneles_->fijarEditar([this](const Servidor& s) { fijarEditando(s); });

    fondoTemporal_ = new Fondo([this] { return 0.28 * avance_; }, [this] { fijarBarraTemporal(false); }, this);
    soporteFlotante_ = new QWidget(this);
    soporteFlotante_->setObjectName(QStringLiteral("soporteFlotante"));
    barraFlotante_ = hacerBarra(true);
    barraFlotante_->setParent(soporteFlotante_);
    auto* sombra = new QGraphicsDropShadowEffect(soporteFlotante_);
    sombra->setColor(QColor(0, 0, 0, 128));
    sombra->setOffset(8, 0);
    sombra->setBlurRadius(Depuracion::barraVieja() ? 48 : 36);
    soporteFlotante_->setGraphicsEffect(sombra);

    animacion_ = new QVariantAnimation(this);
    animacion_->setDuration(180);
    animacion_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animacion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        avance_ = v.toDouble();
        colocarCapas();
    });
    connect(animacion_, &QVariantAnimation::finished, this, [this] { colocarCapas(); });

    if (entorno_.preferencias)
        connect(entorno_.preferencias, &Preferencias::cambio, this, [this](const QString& clave) {
            if (clave == kBarraOculta) aplicarBarra();
        });
    if (entorno_.notificaciones)
        connect(entorno_.notificaciones, &Notificaciones::publicada, this, &ContenidoPrincipal::atender);
    observarSesiones();
    aplicarBarra();

    // Back from another window of ours (the settings, About, a sheet, a prompt): the keys go
    // to the terminal the user was typing in, as before the window opened.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* ahora) {
        QPointer<QWindow> antes = focoAntes_;
        focoAntes_ = ahora;
        if (!ahora || !antes || antes == ahora || antes->type() == Qt::Popup || antes->type() == Qt::ToolTip) return;
        if (!window() || ahora != window()->windowHandle()) return;
        enfocarTerminal();
    });
}

void ContenidoPrincipal::enfocarTerminal() {
    const std::optional<QUuid> activa = entorno_.sesiones->activa();
    Pestana* p = activa ? entorno_.sesiones->pestanaCon(*activa) : nullptr;
    if (!p || p->tipo() != TipoPestana::terminal) return;
    QWidget* v = p->vistaMostrada();
    if (v && v->isVisible() && v->window() == window()) v->setFocus(Qt::ActiveWindowFocusReason);
}

ContenidoPrincipal::~ContenidoPrincipal() = default;

// --- State ---

bool ContenidoPrincipal::barraOculta() const {
    return entorno_.preferencias && entorno_.preferencias->booleano(kBarraOculta, false);
}

void ContenidoPrincipal::fijarBarraOculta(bool v) {
    if (!entorno_.preferencias) return;
    if (entorno_.preferencias->contiene(kBarraOculta) && barraOculta() == v) return;
    entorno_.preferencias->fijar(kBarraOculta, v);
}

void ContenidoPrincipal::fijarBarraTemporal(bool v) {
    if (v == barraTemporal_) return;
    barraTemporal_ = v;
    paneles_->fijarBarraTemporal(v);
    animarTemporal();
    // The temporary sidebar takes the keyboard while it is open.
    if (v && !Depuracion::barraVieja())
        if (auto* barra = qobject_cast<BarraLateral*>(barraFlotante_)) barra->enfocar();
    Q_EMIT barraCambio();
}

QWidget* ContenidoPrincipal::hacerBarra(bool temporal) {
    BarraLateral::Entorno e;
    e.preferencias = entorno_.preferencias;
    e.actividad = entorno_.actividad;
    e.tmux = entorno_.tmux;
    Notificaciones* n = entorno_.notificaciones;
    e.publicar = [n](const QString& nombre) {
        if (n) n->publicar(nombre);
    };
    e.abrirEnTerminal = [this](const Servidor& s) {
        if (entorno_.abrirEnTerminal) entorno_.abrirEnTerminal(s);
    };
    e.pedirNombre = entorno_.pedirNombre;
    auto* barra = new BarraLateral(*entorno_.libreta, *entorno_.sesiones, *estado_, e, this);
    barra->setObjectName(temporal ? QStringLiteral("barraTemporal") : QStringLiteral("barraFija"));
    if (temporal && !Depuracion::barraVieja()) barra->fijarAlCerrar([this] { fijarBarraTemporal(false); });
    return barra;
}

QString ContenidoPrincipal::busqueda() const { return estado_->busqueda(); }
const std::optional<Servidor>& ContenidoPrincipal::editando() const { return estado_->editando(); }
std::optional<QUuid> ContenidoPrincipal::seleccion() const { return estado_->seleccion(); }
void ContenidoPrincipal::fijarSeleccion(std::optional<QUuid> id) { estado_->fijarSeleccion(id); }

void ContenidoPrincipal::fijarEditando(std::optional<Servidor> s) { estado_->fijarEditando(s); }

void ContenidoPrincipal::abrirEditor() {
    const std::optional<Servidor>& editando = estado_->editando();
    if (!editando || !entorno_.hojas || !entorno_.hojas->editor || !entorno_.libreta) return;
    QPointer<ContenidoPrincipal> yo(this);
    const QUuid id = editando->id;
    entorno_.hojas->editor(*editando, *entorno_.libreta, window(), [yo, id] {
        if (yo && yo->editando() && yo->editando()->id == id) yo->fijarEditando(std::nullopt);
    });
}

void ContenidoPrincipal::fijarLlaves(bool v) {
    if (v == llaves_) return;
    llaves_ = v;
    Q_EMIT hojasCambio();
    if (!v || !entorno_.hojas || !entorno_.hojas->llaves || !entorno_.libreta) return;
    QPointer<ContenidoPrincipal> yo(this);
    entorno_.hojas->llaves(*entorno_.libreta, window(), [yo] {
        if (yo) yo->fijarLlaves(false);
    });
}

void ContenidoPrincipal::fijarGrupos(bool v) {
    if (v == grupos_) return;
    grupos_ = v;
    Q_EMIT hojasCambio();
    if (!v || !entorno_.hojas || !entorno_.hojas->grupos || !entorno_.libreta) return;
    QPointer<ContenidoPrincipal> yo(this);
    entorno_.hojas->grupos(*entorno_.libreta, window(), [yo] {
        if (yo) yo->fijarGrupos(false);
    });
}

// --- Sidebar ---

void ContenidoPrincipal::alternarBarra() {
    if (Depuracion::activa()) {
        Depuracion::fijarT0(Depuracion::ahora());
        // The next turn of the event loop comes after the toggle has been painted.
        QTimer::singleShot(0, [] { Depuracion::marca(QStringLiteral("barra temporal: primer cuadro")); });
        Depuracion::esperarQuieto(0);
    }
    if (barraOculta() && !barraTemporal_) {
        fijarBarraTemporal(true);
        return;
    }
    if (barraOculta()) {
        fijarBarraTemporal(false);
        return;
    }
    fijarBarraOculta(true);
}

void ContenidoPrincipal::aplicarBarra() {
    const bool oculta = barraOculta();
    barraFija_->setVisible(!oculta);
    paneles_->fijarBarraOculta(oculta);
    const bool vieja = Depuracion::barraVieja();
    fondoTemporal_->setVisible(oculta && (!vieja || barraTemporal_ || animacion_->state() == QAbstractAnimation::Running));
    soporteFlotante_->setVisible(fondoTemporal_->isVisibleTo(this));
    fondoTemporal_->setAttribute(Qt::WA_TransparentForMouseEvents, !barraTemporal_);
    soporteFlotante_->setAttribute(Qt::WA_TransparentForMouseEvents, !barraTemporal_);
    colocarCapas();
    Q_EMIT barraCambio();
}

void ContenidoPrincipal::animarTemporal() {
    animacion_->stop();
    animacion_->setStartValue(avance_);
    animacion_->setEndValue(barraTemporal_ ? 1.0 : 0.0);
    if (barraTemporal_ && barraFlotante_->isVisible() == false) barraFlotante_->show();
    animacion_->start();
    aplicarBarra();
}

void ContenidoPrincipal::colocarCapas() {
    division_->setGeometry(rect());
    fondoTemporal_->setGeometry(rect());
    fondoTemporal_->update();
    const int x = int(-kFueraFlotante * (1.0 - avance_));
    soporteFlotante_->setGeometry(x, 0, kAnchoFlotante, height());
    barraFlotante_->setGeometry(0, 0, kAnchoFlotante, height());
    if (Depuracion::barraVieja() && !barraTemporal_ && animacion_->state() != QAbstractAnimation::Running) {
        fondoTemporal_->hide();
        soporteFlotante_->hide();
    }
    fondoTemporal_->raise();
    soporteFlotante_->raise();
}

void ContenidoPrincipal::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    colocarCapas();
}

// --- Start-up ---

void ContenidoPrincipal::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    colocarCapas();
    if (!e->spontaneous()) arrancar();
}

void ContenidoPrincipal::arrancar() {
    // A window hidden and shown again (minimised, moved to another desktop, shown by code)
    // must not reopen the marked terminals nor schedule the temporary sidebar again.
    if (arrancado_) return;
    arrancado_ = true;
    Sesiones& s = *entorno_.sesiones;
    s.restauracion().arrancar();
    if (entorno_.tmux) entorno_.tmux->vigilar();

    QList<Servidor> marcados;
    if (entorno_.libreta)
        for (const Servidor& x : entorno_.libreta->servidores())
            if (x.esLocal && x.alArrancar) marcados << x;
    for (const Servidor& x : marcados) {
        bool abierta = false;
        for (Pestana* p : s.pestanas())
            if (p->servidor() && p->servidor()->id == x.id) abierta = true;
        if (!abierta) s.abrir(x);
    }

    if (entorno_.instalarMonitores) entorno_.instalarMonitores();
    if (entorno_.programarCaptura) entorno_.programarCaptura();

    const bool captura = entorno_.captura && entorno_.captura();
    if (barraOculta() && s.pestanas().isEmpty() && !captura)
        QTimer::singleShot(350, this, [this] { fijarBarraTemporal(true); });
}

void ContenidoPrincipal::observarSesiones() {
    Sesiones& s = *entorno_.sesiones;
    activaVista_ = s.activa();
    cuentaVista_ = s.pestanas().size();
    connect(&s, &Sesiones::cambio, this, [this] {
        Sesiones& s = *entorno_.sesiones;
        const std::optional<QUuid> activa = s.activa();
        if (activa != activaVista_) {
            activaVista_ = activa;
            if (barraOculta()) fijarBarraTemporal(false);
        }
        const qsizetype cuenta = s.pestanas().size();
        if (cuenta != cuentaVista_) {
            cuentaVista_ = cuenta;
            if (cuenta == 0 && barraOculta())
                QTimer::singleShot(200, this, [this] {
                    if (entorno_.sesiones->pestanas().isEmpty()) fijarBarraTemporal(true);
                });
        }
    });
}

// --- Commands ---

std::optional<Servidor> ContenidoPrincipal::servidorDeLaActiva() const {
    if (Pestana* p = entorno_.sesiones->panel()->pestanaActiva(); p && p->servidor()) return p->servidor();
    return std::nullopt;
}

std::optional<Servidor> ContenidoPrincipal::servidorActual() const {
    if (std::optional<Servidor> s = servidorDeLaActiva()) return s;
    if (const std::optional<QUuid> sel = seleccion(); sel && entorno_.libreta)
        for (const Servidor& s : entorno_.libreta->servidores())
            if (s.id == *sel) return s;
    return std::nullopt;
}

void ContenidoPrincipal::atender(const QString& nombre, const QVariant& objeto) {
    if (nombre == Notificaciones::alternarBarra) {
        alternarBarra();
    } else if (nombre == Notificaciones::fijarBarra) {
        fijarBarraOculta(!barraOculta());
        fijarBarraTemporal(false);
    } else if (nombre == Notificaciones::abrirLlaves) {
        fijarLlaves(true);
    } else if (nombre == Notificaciones::abrirGrupos) {
        fijarGrupos(true);
    } else if (nombre == Notificaciones::nuevoServidor) {
        fijarEditando(Servidor());
    } else if (nombre == Notificaciones::nuevaTerminal) {
        if (objeto.metaType() == QMetaType::fromType<Servidor>()) fijarEditando(objeto.value<Servidor>());
        else fijarEditando(Servidor::terminal(QString()));
    } else if (nombre == Notificaciones::editarServidor) {
        std::optional<Servidor> elegido;
        if (const std::optional<QUuid> sel = seleccion(); sel && entorno_.libreta)
            for (const Servidor& s : entorno_.libreta->servidores())
                if (s.id == *sel) elegido = s;
        if (!elegido) elegido = servidorDeLaActiva();
        if (elegido) fijarEditando(elegido);
    } else if (nombre == Notificaciones::abrirSFTP) {
        if (std::optional<Servidor> s = servidorActual()) entorno_.sesiones->abrirSFTP(*s);
        // A key that does nothing looks broken: say why and where the command finds a server.
        else Globo::mostrar(Texto::t("Abrir SFTP"), Texto::t("Elige un servidor en la barra lateral o activa una de sus pestañas."));
    } else if (nombre == Notificaciones::abrirEnTerminal) {
        if (std::optional<Servidor> s = servidorActual(); s && entorno_.abrirEnTerminal) entorno_.abrirEnTerminal(*s);
    }
}
