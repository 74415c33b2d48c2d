/*
 * Keeps one app-wide controller, made on first use, around an Actualizador whose
 * will-install-on-quit delegate is willInstallUpdateOnQuit. The constructor sends each phase
 * change to a log line and each window request to mostrarVentana, and starts the updater only
 * after that. A ready update is either installed through the updater's callback or handed to
 * ActualizacionPendiente with a closure that runs it later.
 */
#include "app/UpdateController.h"

#include "addressbook/Depuracion.h"
#include "app/ActualizacionPendiente.h"
#include "app/Salida.h"
#include "app/VentanaActualizaciones.h"
#include "app/Ventana.h"
#include "capture/Captura.h"
#include "platform/Paquete.h"
#include "platform/Preferencias.h"
#include "sessions/Restaurar.h"
#include "sessions/Sesiones.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QWidget>

namespace {

// A function-local static pointer, so shared() can set it and existe() can test it without
// creating anything; nothing here deletes what it points to.
UpdateController*& unico() {
    static UpdateController* u = nullptr;
    return u;
}

// Phase names for the debug log; the trailing empty string covers a value outside the enumeration.
const char* nombreFase(Actualizador::Fase f) {
    switch (f) {
    case Actualizador::Fase::inactivo: return "inactivo";
    case Actualizador::Fase::buscando: return "buscando";
    case Actualizador::Fase::alDia: return "al día";
    case Actualizador::Fase::descargando: return "descargando";
    case Actualizador::Fase::verificando: return "verificando";
    case Actualizador::Fase::lista: return "lista";
    case Actualizador::Fase::instalada: return "instalada";
    case Actualizador::Fase::fallo: return "falló";
    }
    return "";
}

}  // namespace

// The first call builds the controller with its cache under GenericCacheLocation plus
// "/Pellmora/actualizaciones", the build string read as an integer, and Salida::pedir as the way
// to quit; later calls return that object.
UpdateController& UpdateController::shared() {
    if (!unico()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                              QStringLiteral("/Pellmora/actualizaciones");
        unico() = new UpdateController(Sesiones::compartidas(), ActualizacionPendiente::compartida(),
                                       Actualizador::Instalacion::de(Paquete::ejecutable(), Paquete::carpetaRecursos()),
                                       Paquete::build().toLongLong(), cache, &UpdateController::feedDeLaApp,
                                       [] { Salida::pedir(); });
    }
    return *unico();
}

bool UpdateController::existe() { return unico() != nullptr; }

// Capture mode is tested before the setting, so it gets no feed even when the setting holds one;
// the sandbox variable is tested after it, so there a set address still wins. A setting of only
// spaces counts as empty.
std::optional<QUrl> UpdateController::feedDeLaApp() {
    if (Captura::ruta()) return std::nullopt;
    const QString puesta = Preferencias::compartidas().texto(QStringLiteral("feedActualizaciones")).trimmed();
    if (!puesta.isEmpty()) return QUrl::fromUserInput(puesta);
    if (qEnvironmentVariable("PELLMORA_SANDBOX") == QLatin1String("1")) return std::nullopt;
    return Actualizador::feedPorOmision();
}

UpdateController::UpdateController(Sesiones& sesiones, ActualizacionPendiente& pendiente, Actualizador::Instalacion instalacion,
                                   qint64 build, QString cache, std::function<std::optional<QUrl>()> feed,
                                   std::function<void()> salir, QObject* padre)
    : QObject(padre), sesiones_(sesiones), pendiente_(pendiente) {
    controller_ = new Actualizador(
        std::move(instalacion), build, std::move(cache), std::move(feed),
        [this](const Actualizador::Version& v, std::function<void()> ahora) { return willInstallUpdateOnQuit(v, std::move(ahora)); },
        std::move(salir), this);
    // antes starts empty, so the first cambio always logs. The line joins phase, version and
    // reason: phase lista with version "2.0" and no reason gives "actualizaciones: lista 2.0".
    connect(controller_, &Actualizador::cambio, this, [this, antes = std::optional<Actualizador::Fase>()]() mutable {
        // One line per step, not one per downloaded chunk.
        if (antes == controller_->fase()) return;
        antes = controller_->fase();
        const auto& v = controller_->encontrada();
        Depuracion::marca(QStringLiteral("actualizaciones: ") + QString::fromUtf8(nombreFase(controller_->fase())) +
                          (v ? QStringLiteral(" ") + v->version : QString()) +
                          (controller_->motivo().isEmpty() ? QString() : QStringLiteral(": ") + controller_->motivo()));
    });
    connect(controller_, &Actualizador::pideVentana, this, &UpdateController::mostrarVentana);
    // Started only after both connections, so its first phase changes are logged and an early
    // window request reaches mostrarVentana.
    controller_->arrancar();
}

// The window has no parent, so it is deleted here; the QPointer is null if it was already
// destroyed.
UpdateController::~UpdateController() { delete ventana_; }

void UpdateController::mostrarVentana() {
    if (!ventana_) ventana_ = new VentanaActualizaciones(*controller_);
    // Only a hidden window is placed, so one already showing stays where it is. It goes centred
    // across the main window, its top a quarter down: frame top 100, height 800, centre x 700,
    // window width 400 give 500, 300.
    if (!ventana_->isVisible())
        if (QWidget* w = Ventana::principal()) {
            // The fixed-size layout is applied first so width() is the final one.
            ventana_->adjustSize();
            const QRect marco = w->frameGeometry();
            ventana_->move(marco.center().x() - ventana_->width() / 2, marco.top() + marco.height() / 4);
        }
    ventana_->show();
    ventana_->raise();
    ventana_->activateWindow();
}

void UpdateController::checkForUpdates() {
    // The app comes forward; a window of it that is in front already (the About window whose
    // button asked) stays there, not behind the main window once the check's window goes.
    if (!QApplication::activeWindow())
        if (QWidget* w = Ventana::principal()) w->activateWindow();
    mostrarVentana();
    // The window exists and is connected before the search starts, so it follows every phase of
    // it.
    controller_->buscar(true);
}

bool UpdateController::willInstallUpdateOnQuit(const Actualizador::Version& item, std::function<void()> immediateInstall) {
    Restauracion& r = sesiones_.restauracion();
    if (sesiones_.pestanas().isEmpty() && (r.listo() || !r.pendiente())) {
        immediateInstall();
        return true;
    }
    // The tab bar's install keeps the tabs for the new version to restore; an install that
    // could not run leaves the app open, and the next quit then follows the user's setting.
    pendiente_.esperar(item.version, [this, instalar = std::move(immediateInstall)] {
        // fallo is a local written by reference from the connection, which is removed right after
        // instalar returns; it catches only a failure the updater reports through cambio while
        // instalar is still running.
        bool fallo = false;
        const QMetaObject::Connection oido = connect(controller_, &Actualizador::cambio, this, [this, &fallo] {
            if (controller_->fase() == Actualizador::Fase::fallo) fallo = true;
        });
        instalar();
        disconnect(oido);
        if (fallo) sesiones_.restauracion().fijarConservarAlSalir(false);
    });
    return true;
}
