#include "app/PellmoraApp.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Libreta.h"
#include "app/ActualizacionPendiente.h"
#include "app/Atajos.h"
#include "app/CopiaUnica.h"
#include "app/Aviso.h"
#include "app/BarraPestanas.h"
#include "app/ContenidoPrincipal.h"
#include "app/Delegado.h"
#include "app/Menus.h"
#include "app/Monitores.h"
#include "app/Paneles.h"
#include "app/Salida.h"
#include "app/SenalesSalida.h"
#include "app/Ventana.h"
#include "capture/Captura.h"
#include "capture/Reporte.h"
#include "editors/Contrasenas.h"
#include "editors/EditorServidor.h"
#include "editors/Globo.h"
#include "platform/Actualizador.h"
#include "platform/Idioma.h"
#include "platform/Lanzador.h"
#include "platform/Palabras.h"
#include "platform/EmuladorTerminal.h"
#include "platform/AvisosDeArchivos.h"
#include "platform/Paquete.h"
#include "platform/Texto.h"
#include "sessions/Pestana.h"
#include "sessions/Restaurar.h"
#include "sessions/Sesiones.h"
#include "sync/Nube.h"
#include "transfer/Transferencias.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <cstdio>
#include <optional>

namespace PellmoraApp {

void aplicarAparienciaOscura() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor fondo(0x1e, 0x1e, 0x1e), base(0x16, 0x16, 0x16), texto(0xe6, 0xe6, 0xe6);
    const QColor boton(0x2b, 0x2b, 0x2b), acento(0x2f, 0x7d, 0xf6);
    p.setColor(QPalette::Window, fondo);
    p.setColor(QPalette::WindowText, texto);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, fondo);
    p.setColor(QPalette::ToolTipBase, boton);
    p.setColor(QPalette::ToolTipText, texto);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Text, texto);
    p.setColor(QPalette::Button, boton);
    p.setColor(QPalette::ButtonText, texto);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, acento);
    p.setColor(QPalette::Highlight, acento);
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (auto rol : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(QPalette::Disabled, rol, QColor(0x70, 0x70, 0x70));
    QApplication::setPalette(p);
}

void comprobar(const char* quien, const QStringList& faltan) {
    if (faltan.isEmpty()) return;
    qFatal("Pellmora: %s sin %s", quien, qPrintable(faltan.join(QStringLiteral(", "))));
}

QWidget* hacerVentanaPrincipal(Menus** menusHechos) {
    const ContenidoPrincipal::Entorno entorno = ContenidoPrincipal::Entorno::delSistema();
    comprobar("ContenidoPrincipal", entorno.faltan());
    const Menus::Entorno entornoMenus = Menus::Entorno::delSistema();
    comprobar("Menus", entornoMenus.faltan());

    auto* ventana = new QWidget;
    ventana->setWindowTitle(Texto::t("Pellmora"));
    auto* capa = new QVBoxLayout(ventana);
    capa->setContentsMargins(0, 0, 0, 0);
    auto* raiz = new ContenidoPrincipal(entorno, ventana);
    capa->addWidget(raiz);
    Ventana::configurar(ventana);
    Salida::vigilar(ventana);
    ventana->setMinimumSize(900, 560);
    ventana->resize(1100, 700);

    // Without a menu bar the menus hang from a button at the far end of the tab strip, where
    // a Linux user looks for an app's menu; the shortcuts work without it.
    auto* menus = new Menus(entornoMenus, ventana);
    BarraPestanas* barra = raiz->paneles()->barra();
    if (auto* fila = qobject_cast<QBoxLayout*>(barra->layout())) fila->addWidget(menus->boton(barra));
    if (menusHechos) *menusHechos = menus;

    // A save that failed and a file kept aside unread are told over this window; those that
    // happened while the shared objects were built wait for it.
    AvisosDeArchivos::compartidos().fijarDestino([](const QString& texto) { Aviso::mostrar(texto); });
    return ventana;
}

void simularActualizacion(ActualizacionPendiente& pendiente, Restauracion& restauracion, const QString& version) {
    Restauracion* r = &restauracion;
    pendiente.fijarInstalar([r, version] {
        r->fijarConservarAlSalir(false);
        // Not looked up: a message for whoever runs the simulation.
        Aviso::mostrar(QStringLiteral("Simulación: aquí Pellmora se reiniciaría para instalar la ") + version);
    });
    pendiente.fijarVersion(version);
}

void alTerminar(Restauracion& restauracion) {
    restauracion.guardar(restauracion.conservarAlSalir() ? false : !restauracion.reabrirAlIniciar());
}

Aplicacion::Aplicacion() {
    // The shared objects live for the whole run.
    Libreta& libreta = Libreta::compartida();
    // The sync engine sits above the address book: it follows the book's marks and start
    // rather than being called by it.
    Nube::compartida().fijarLibreta(&libreta);
    comprobar("Libreta", libreta.faltan());
    Transferencias::limpiarRestosDeBajadas();
    // Agents of server-to-server copies that an instance killed mid-copy left running.
    Transferencias::AgenteTemporal::terminarHuerfanos();
    Sesiones& sesiones = Sesiones::compartidas();
    Atajos::compartidos();
    EditorServidor::registrar();
    Contrasenas::anunciar() = Globo::mostrar;
    // The session model sits below the app and cannot reach the pending update by itself:
    // closing the last tab asks through this neighbour.
    sesiones.fijarActualizacionPendiente([] { return ActualizacionPendiente::compartida().instalar(); });
    comprobar("Sesiones", sesiones.vecinos().faltan());

    const Delegado::Entorno entorno = Delegado::Entorno::delSistema();
    comprobar("Delegado", entorno.faltan());
    delegado_ = std::make_unique<Delegado>(entorno);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, delegado_.get(), &Delegado::alTerminar);
    // The sync engine's push registration and pushes reach the app through its delegate.
    QObject::connect(&Nube::compartida(), &Nube::registradaParaPush, delegado_.get(), &Delegado::registrado);
    QObject::connect(&Nube::compartida(), &Nube::notificacionRemota, delegado_.get(), &Delegado::notificacionRemota);
    delegado_->arranqueTerminado();

    ventana_ = hacerVentanaPrincipal(&menus_);
}

Aplicacion::~Aplicacion() {
    // The last save has been written: the tabs' programs end now rather than linger on a
    // terminal nobody reads (a tmux client detaches; its session stays), and the private
    // folders of their connections go with them.
    for (Pestana* p : Sesiones::compartidas().pestanas()) p->terminar();
    delete ventana_;
    delete Ventana::monitores();
}

void traerAlFrente(QWidget* ventana) {
    if (!ventana) return;
    if (ventana->isMinimized()) ventana->setWindowState((ventana->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    ventana->show();
    ventana->raise();
    ventana->activateWindow();
    Depuracion::marca(QStringLiteral("ventana: al frente"));
}

int ejecutar(int argc, char** argv) {
    QApplication app(argc, argv);
    Palabras::instalar();
    QApplication::setApplicationName(QStringLiteral("Pellmora"));
    QApplication::setOrganizationDomain(QStringLiteral("pellmora.mx"));
    QApplication::setApplicationVersion(Paquete::version());
    QApplication::setDesktopFileName(Paquete::identificador());
    QApplication::setWindowIcon(
        QIcon::fromTheme(Paquete::identificador(), QIcon(Paquete::recurso(Paquete::identificador(), QStringLiteral("svg")))));

    // A second start on the same data folder brings the running window up and ends, before
    // it restores a tab or writes a file. A capture run never does: whoever started it counts
    // on its scenario having run when it ends well, and it cannot run beside the other copy,
    // as it changes the address book and saves the session like the user's own work, which
    // the two copies would overwrite in turn.
    const bool captura = Captura::ruta().has_value();
    const QString carpeta = QDir::toNativeSeparators(Libreta::carpeta());
    CopiaUnica copia(Libreta::carpeta(), [] { traerAlFrente(Ventana::principal()); });
    // Why this start ends here. A start from the desktop has no terminal to read: the reason
    // goes on screen too. The text is made once the language is installed.
    const auto avisarYTerminar = [](auto hacerTexto) {
        aplicarAparienciaOscura();
        Idioma::instalar();
        const QString texto = hacerTexto();
        fprintf(stderr, "Pellmora: %s\n", qPrintable(texto));
        Depuracion::marca(QStringLiteral("copia única: aviso en pantalla"));
        Aviso::mostrar(texto);
        return 1;
    };
    switch (captura ? copia.tomarSinEntregar() : copia.tomar()) {
    case CopiaUnica::Resultado::primera:
        break;
    case CopiaUnica::Resultado::entregada:
        return 0;
    case CopiaUnica::Resultado::sinEscritura:
        // Nobody holds the folder: it cannot be written. Said at once, with the reason, and
        // nothing runs on a folder where no change could be kept.
        if (captura) {
            Reporte::di(QStringLiteral("RECHAZADO ") + Captura::escenario() +
                        QStringLiteral(": no se puede escribir en la carpeta de datos ") + carpeta + QStringLiteral(": ") +
                        copia.razon());
            return 1;
        }
        return avisarYTerminar([&] {
            return Texto::rellenar(Texto::t("Pellmora no puede escribir en la carpeta de datos %@: %@"), {carpeta, copia.razon()});
        });
    case CopiaUnica::Resultado::ocupada:
        Reporte::di(QStringLiteral("RECHAZADO ") + Captura::escenario() +
                    QStringLiteral(": otra copia de Pellmora usa la carpeta de datos ") + carpeta +
                    QStringLiteral("; el modo de captura no corre junto a ella"));
        return 1;
    case CopiaUnica::Resultado::fallo:
    case CopiaUnica::Resultado::ajena:
        return avisarYTerminar([&] {
            const std::optional<QString>& ajeno = copia.usuarioAjeno();
            return ajeno ? Texto::rellenar(Texto::t("Otra copia de Pellmora usa la carpeta de datos %@, pero el usuario %@ de este "
                                                    "equipo ocupa el nombre por el que se la llama: no se puede traer su ventana."),
                                           {carpeta, *ajeno})
                         : Texto::rellenar(Texto::t("Otra copia de Pellmora usa la carpeta de datos %@ y no responde."), {carpeta});
        });
    }

    aplicarAparienciaOscura();
    const QStringList catalogos = Idioma::instalar();
    Depuracion::marca(QStringLiteral("idioma: ") + Idioma::app().name() + QStringLiteral(" ") + catalogos.join(QLatin1Char(' ')));
    if (const std::optional<QString>& ajeno = copia.usuarioAjeno()) {
        // This copy runs, but a later start cannot reach it: told now, or that start would
        // seem to blame this one.
        const QString texto = Texto::rellenar(
            Texto::t("Esta copia de Pellmora usa la carpeta de datos %@, pero el usuario %@ de este equipo ocupa el nombre "
                     "por el que otro arranque la llama: abrir Pellmora otra vez no traerá esta ventana."),
            {carpeta, *ajeno});
        fprintf(stderr, "Pellmora: %s\n", qPrintable(texto));
        // Over the window once it is there; a capture run has nobody to answer it.
        if (!captura) AvisosDeArchivos::compartidos().avisar(texto);
    }
    // A copy in a folder of its own puts itself in the desktop's launcher.
    Depuracion::marca(QStringLiteral("lanzador: %1").arg(int(Lanzador::registrar())));
    SenalesSalida::instalar([captura](int senal) {
        if (captura) Captura::interrumpir(senal);
        else Salida::porSenal();
    });

    int estado = 0;
    {
        Aplicacion aplicacion;
        aplicacion.ventana()->show();
        // Start-up time is measured up to here: the window is shown and the loop has run once.
        QTimer::singleShot(0, [] { Depuracion::marca(QStringLiteral("ventana: a la vista")); });
        estado = app.exec();
    }
    // The new version, if one starts now, takes the data folder over.
    copia.soltar();
    // An update installed during the run starts only now, once the last save is written and
    // the tabs' programs have ended, so that it restores what this run left.
    Actualizador::arrancarNuevaAlFinal();
    return estado;
}

}  // namespace PellmoraApp
