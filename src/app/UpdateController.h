#pragma once
// The application's update controller: it starts the updater with automatic checks and
// downloads, offers the check-now action that the "Buscar actualizaciones…" command and the
// About window's update button run, and, as the updater's delegate, decides what happens to a
// downloaded update that is ready: with no tab open and no saved tabs waiting to come back it
// is installed at once; otherwise it becomes the pending update that the tab bar announces.
#include "app/VentanaActualizaciones.h"
#include "platform/Actualizador.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

class ActualizacionPendiente;
class Sesiones;

class UpdateController : public QObject {
    Q_OBJECT
public:
    // The app's, created on first use with the app's shared objects, the installed copy the
    // executable runs from and the feed of `feedDeLaApp`; starting it is touching it.
    static UpdateController& shared();
    // Whether the app's one has been created.
    static bool existe();

    // The updater starts at once, with automatic checks and downloads.
    UpdateController(Sesiones& sesiones, ActualizacionPendiente& pendiente, Actualizador::Instalacion instalacion,
                     qint64 build, QString cache, std::function<std::optional<QUrl>()> feed, std::function<void()> salir,
                     QObject* padre = nullptr);
    ~UpdateController() override;

    Actualizador* controller() const { return controller_; }

    // A check the user asked for: brings the app forward, shows the updater's window and
    // checks now.
    void checkForUpdates();

    // The updater's will-install-on-quit callback: installs at once when nothing is open and
    // nothing waits to be restored, else leaves the update pending (replacing an earlier one);
    // answers true either way, since the app shows the ready update itself.
    bool willInstallUpdateOnQuit(const Actualizador::Version& item, std::function<void()> immediateInstall);

    // The check-now window, once made.
    VentanaActualizaciones* ventana() const { return ventana_; }

    // The list's address for this run: the setting "feedActualizaciones" when it holds one,
    // else the project's own, except in capture mode and in the tests' sandbox, which stay
    // off the network unless the setting points somewhere.
    static std::optional<QUrl> feedDeLaApp();

private:
    void mostrarVentana();

    Sesiones& sesiones_;
    ActualizacionPendiente& pendiente_;
    Actualizador* controller_ = nullptr;
    QPointer<VentanaActualizaciones> ventana_;
};
