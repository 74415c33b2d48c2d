#include "app/Menus.h"

#include "addressbook/Libreta.h"
#include "app/AcercaDe.h"
#include "app/Aviso.h"
#include "app/Notificaciones.h"
#include "app/Salida.h"
#include "app/UpdateController.h"
#include "app/Ventana.h"
#include "editors/Ajustes.h"
#include "editors/Contrasenas.h"
#include "editors/HistorialClaves.h"
#include "platform/EmuladorTerminal.h"
#include "platform/Preferencias.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/Apariencia.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

namespace {

const QString kFuente = QStringLiteral("fuente");

// Copy and paste go to whatever has the keyboard: a terminal copies its selection and pastes
// as typed input (bracketed when the program asks for it); a text field does its own.
// A card over a tab (its failure, its question) holds the keyboard for the terminal beneath,
// which is its focus proxy: what the user selected on that screen (ssh's own words) still
// copies; nothing is pasted into it, whose ssh has ended or not yet started.
EmuladorTerminal* cubiertaPor(QWidget* foco) {
    for (EmuladorTerminal* t : foco->window()->findChildren<EmuladorTerminal*>())
        if (t->focusProxy() == foco && t->isVisible()) return t;
    return nullptr;
}

void alPortapapeles(bool copiar) {
    QWidget* foco = QApplication::focusWidget();
    if (!foco) return;
    if (auto* terminal = qobject_cast<EmuladorTerminal*>(foco)) {
        copiar ? terminal->copiar() : terminal->pegar();
        return;
    }
    if (EmuladorTerminal* terminal = copiar ? cubiertaPor(foco) : nullptr) {
        terminal->copiar();
        return;
    }
    const char* metodo = copiar ? "copy" : "paste";
    if (foco->metaObject()->indexOfMethod(copiar ? "copy()" : "paste()") >= 0) QMetaObject::invokeMethod(foco, metodo);
}

}  // namespace

Menus::Entorno Menus::Entorno::delSistema() {
    Entorno e;
    e.sesiones = &Sesiones::compartidas();
    e.libreta = &Libreta::compartida();
    e.preferencias = &Preferencias::compartidas();
    e.apariencia = &Apariencia::compartida();
    e.atajos = &Atajos::compartidos();
    e.notificaciones = &Notificaciones::compartidas();
    e.acercaDe = [] { AcercaDe::mostrar([] { UpdateController::shared().checkForUpdates(); }); };
    e.buscarActualizaciones = [] { UpdateController::shared().checkForUpdates(); };
    e.ajustes = [] { Ajustes::mostrar(); };
    e.generarContrasena = [] { Contrasenas::generarYCopiar(); };
    e.salir = [] { Salida::pedir(); };
    e.ventanaClave = [] { return QApplication::activeWindow(); };
    e.principal = [] { return Ventana::principal(); };
    return e;
}

QStringList Menus::Entorno::faltan() const {
    QStringList r;
    const std::pair<const char*, bool> puestos[] = {
        {"sesiones", sesiones},
        {"libreta", libreta},
        {"preferencias", preferencias},
        {"apariencia", apariencia},
        {"atajos", atajos},
        {"notificaciones", notificaciones},
        {"acercaDe", bool(acercaDe)},
        {"buscarActualizaciones", bool(buscarActualizaciones)},
        {"ajustes", bool(ajustes)},
        {"generarContrasena", bool(generarContrasena)},
        {"salir", bool(salir)},
        {"ventanaClave", bool(ventanaClave)},
        {"principal", bool(principal)},
    };
    for (const auto& [nombre, puesto] : puestos)
        if (!puesto) r << QString::fromLatin1(nombre);
    return r;
}

// --- Keys -------------------------------------------------------------------------------

QList<QKeySequence> Menus::teclas(const Atajos& atajos, Atajos::Comando c) {
    const QKeySequence s = atajos.atajo(c).secuencia();
    if (s.isEmpty()) return {};
    const QKeyCombination k = s[0];
    const Qt::Key tecla = k.key();
    const bool simbolo = tecla < Qt::Key_Escape && !(tecla >= Qt::Key_A && tecla <= Qt::Key_Z) && tecla != Qt::Key_Space;
    if (!simbolo || !(k.keyboardModifiers() & Qt::ShiftModifier)) return {s};
    // A symbol typed with Shift ("+" on most layouts) reaches the shortcuts as the key under
    // it with Shift held, or as the symbol without Shift: the second form is the one that
    // matches.
    return {s, QKeySequence(QKeyCombination(k.keyboardModifiers() & ~Qt::ShiftModifier, tecla))};
}

// --- Menus ------------------------------------------------------------------------------

Menus::Menus(Entorno entorno, QWidget* ventana) : QObject(ventana), entorno_(std::move(entorno)), ventana_(ventana) {
    raiz_ = new QMenu(ventana);
    raiz_->setObjectName(QStringLiteral("menuPrincipal"));
    auto avisar = [this](const QString& nombre) {
        return [this, nombre] {
            if (entorno_.notificaciones) entorno_.notificaciones->publicar(nombre);
        };
    };
    Sesiones* s = entorno_.sesiones;

    QMenu* app = raiz_->addMenu(QStringLiteral("Pellmora"));
    app->setObjectName(QStringLiteral("menuApp"));
    agregar(app, QStringLiteral("acercaDe"), Texto::t("Acerca de Pellmora"), [this] { llamar(entorno_.acercaDe); });
    agregar(app, QStringLiteral("buscarActualizaciones"), Texto::t("Buscar actualizaciones…"),
            [this] { llamar(entorno_.buscarActualizaciones); });
    app->addSeparator();
    QAction* ajustes = agregar(app, QStringLiteral("ajustes"), Texto::t("Ajustes…"), [this] { llamar(entorno_.ajustes); });
    ajustes->setShortcut(Atajos::teclasAjustes());
    app->addSeparator();
    QAction* salir = agregar(app, QStringLiteral("salir"), Texto::t("Salir de Pellmora"), [this] { llamar(entorno_.salir); });
    salir->setShortcut(Atajos::teclasSalir());

    QMenu* archivo = raiz_->addMenu(Texto::t("Archivo"));
    archivo->setObjectName(QStringLiteral("menuArchivo"));
    publicar(archivo, QStringLiteral("nuevoServidor"), Atajos::Comando::nuevoServidor);
    agregar(archivo, QStringLiteral("terminalLocal"), Atajos::Comando::terminalLocal, [s] { s->abrir(std::nullopt); });
    QAction* nueva = agregar(archivo, QStringLiteral("nuevaTerminal"), Texto::t("Nueva terminal guardada…"),
                             avisar(Notificaciones::nuevaTerminal));
    nueva->setShortcut(Atajos::teclasNuevaTerminal());
    agregar(archivo, QStringLiteral("renombrarPestana"), Atajos::Comando::renombrarPestana, [s] {
        if (Pestana* p = s->panel()->pestanaActiva()) s->renombrar(p);
    });
    agregar(archivo, QStringLiteral("cerrarPestana"), Atajos::Comando::cerrarPestana, [this] { cerrarPestana(); });
    agregar(archivo, QStringLiteral("reabrirPestana"), Atajos::Comando::reabrirPestana, [s] { s->reabrirCerrada(); });
    archivo->addSeparator();
    agregar(archivo, QStringLiteral("pestanaSiguiente"), Atajos::Comando::pestanaSiguiente, [s] { s->siguiente(1); });
    agregar(archivo, QStringLiteral("pestanaAnterior"), Atajos::Comando::pestanaAnterior, [s] { s->siguiente(-1); });
    archivo->addSeparator();
    for (int n = 1; n <= 9; ++n) {
        QAction* a = agregar(archivo, QStringLiteral("pestana%1").arg(n),
                             Texto::rellenar(Texto::t("Pestaña %lld"), {QString::number(n)}), [this, n] { irAPestana(n); });
        a->setShortcut(Atajos::teclasPestana(n));
    }

    QMenu* edicion = raiz_->addMenu(Texto::t("Edición"));
    edicion->setObjectName(QStringLiteral("menuEdicion"));
    QAction* copiar = agregar(edicion, QStringLiteral("copiar"), Texto::t("Copiar"), [] { alPortapapeles(true); });
    copiar->setShortcuts(EmuladorTerminal::teclasCopiar());
    QAction* pegar = agregar(edicion, QStringLiteral("pegar"), Texto::t("Pegar"), [] { alPortapapeles(false); });
    pegar->setShortcuts(EmuladorTerminal::teclasPegar());
    edicion->addSeparator();
    agregar(edicion, QStringLiteral("generarContrasena"), Atajos::Comando::generarContrasena,
            [this] { llamar(entorno_.generarContrasena); });
    edicion->addSeparator();
    agregar(edicion, QStringLiteral("letraMasGrande"), Atajos::Comando::letraMasGrande, [this] { cambiarFuente(true); });
    agregar(edicion, QStringLiteral("letraMasChica"), Atajos::Comando::letraMasChica, [this] { cambiarFuente(false); });

    QMenu* ver = raiz_->addMenu(Texto::t("Ver"));
    ver->setObjectName(QStringLiteral("menuVer"));
    QAction* unaSola = agregar(ver, QStringLiteral("unificar"), Texto::t("Una sola terminal"), [s] { s->unificar(); });
    unaSola->setShortcut(Atajos::teclasUnaSola());
    ver->addSeparator();
    publicar(ver, Notificaciones::alternarBarra, Atajos::Comando::alternarBarra);
    agregar(ver, Notificaciones::fijarBarra, Texto::t("Barra lateral siempre visible / oculta"),
            avisar(Notificaciones::fijarBarra));

    QMenu* servidor = raiz_->addMenu(Texto::t("Servidor"));
    servidor->setObjectName(QStringLiteral("menuServidor"));
    publicar(servidor, Notificaciones::abrirSFTP, Atajos::Comando::abrirSFTP);
    publicar(servidor, Notificaciones::abrirEnTerminal, Atajos::Comando::abrirEnTerminal);
    servidor->addSeparator();
    publicar(servidor, Notificaciones::editarServidor, Atajos::Comando::editarServidor);
    agregar(servidor, Notificaciones::abrirLlaves, Atajos::Comando::llaves, avisar(Notificaciones::abrirLlaves));
    agregar(servidor, Notificaciones::abrirGrupos, Texto::t("Grupos…"), avisar(Notificaciones::abrirGrupos));
    agregar(servidor, QStringLiteral("importarConfig"), Texto::t("Importar ~/.ssh/config"), [this] { importarConfig(); });

    aplicarAtajos();
    if (entorno_.atajos) connect(entorno_.atajos, &Atajos::cambio, this, &Menus::aplicarAtajos);
}

Menus::~Menus() = default;

QAction* Menus::agregar(QMenu* menu, const QString& nombre, const QString& titulo, std::function<void()> accion) {
    auto* a = new QAction(titulo, ventana_);
    a->setObjectName(nombre);
    // Menus are the app's, not one window's: the settings and About windows take them too.
    // A sheet over the main window still blocks them, as it blocks the window.
    a->setShortcutContext(Qt::ApplicationShortcut);
    connect(a, &QAction::triggered, this, std::move(accion));
    menu->addAction(a);
    ventana_->addAction(a);
    acciones_ << a;
    return a;
}

QAction* Menus::agregar(QMenu* menu, const QString& nombre, Atajos::Comando c, std::function<void()> accion) {
    QAction* a = agregar(menu, nombre, Atajos::titulo(c), std::move(accion));
    personalizables_.append({a, c});
    return a;
}

QAction* Menus::publicar(QMenu* menu, const QString& nombre, Atajos::Comando c) {
    return agregar(menu, nombre, c, [this, nombre] {
        if (entorno_.notificaciones) entorno_.notificaciones->publicar(nombre);
    });
}

QAction* Menus::accion(const QString& nombre) const {
    for (QAction* a : acciones_)
        if (a->objectName() == nombre) return a;
    return nullptr;
}

void Menus::aplicarAtajos() {
    for (const auto& [a, c] : personalizables_)
        a->setShortcuts(entorno_.atajos ? teclas(*entorno_.atajos, c) : QList<QKeySequence>{});
}

QToolButton* Menus::boton(QWidget* padre) {
    if (boton_) return boton_;
    boton_ = new QToolButton(padre);
    boton_->setObjectName(QStringLiteral("botonMenu"));
    boton_->setAutoRaise(true);
    boton_->setIcon(Simbolos::icono(QStringLiteral("line.3.horizontal"), QColor(0x9a, 0x9a, 0x9f), 15));
    boton_->setIconSize(QSize(15, 15));
    boton_->setFixedSize(34, 30);
    boton_->setToolTip(Texto::t("Menú"));
    boton_->setFocusPolicy(Qt::NoFocus);
    boton_->setPopupMode(QToolButton::InstantPopup);
    boton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                         "QToolButton:hover { background: rgba(255,255,255,20); border-radius: 6px; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    boton_->setMenu(raiz_);
    return boton_;
}

void Menus::llamar(const std::function<void()>& f) {
    if (f) f();
}

// --- Commands ---------------------------------------------------------------------------

void Menus::cerrarPestana() {
    QWidget* clave = entorno_.ventanaClave ? entorno_.ventanaClave() : nullptr;
    QWidget* principal = entorno_.principal ? entorno_.principal() : nullptr;
    if (clave && principal && clave != principal) {
        // Another window in front closes as its close button would; a sheet stays.
        if (clave->windowModality() == Qt::NonModal) clave->close();
        return;
    }
    if (!entorno_.sesiones) return;
    if (Pestana* p = entorno_.sesiones->panel()->pestanaActiva()) entorno_.sesiones->cerrarPreguntando(p);
}

void Menus::irAPestana(int n) {
    if (!entorno_.sesiones) return;
    const QList<Pestana*> pestanas = entorno_.sesiones->panel()->pestanas();
    if (n >= 1 && n <= pestanas.size()) entorno_.sesiones->activar(pestanas.at(n - 1));
}

double Menus::masGrande(double fuente) { return fuente > 0 ? fuente + 1 : 14; }
double Menus::masChica(double fuente) { return fuente > 0 ? std::max(fuente - 1, 9.0) : 12; }

void Menus::cambiarFuente(bool mayor) {
    if (!entorno_.preferencias) return;
    const double antes = entorno_.preferencias->numero(kFuente, 0);
    entorno_.preferencias->fijar(kFuente, mayor ? masGrande(antes) : masChica(antes));
    if (entorno_.apariencia) entorno_.apariencia->reaplicar();
}

void Menus::importarConfig() {
    if (!entorno_.libreta) return;
    const int n = entorno_.libreta->importarSSHConfig();
    Aviso::mostrar(Texto::tn("Importados %n servidores de ~/.ssh/config", n));
}
