/*
 * Holds one app-wide pending update in a singleton that is never deleted. Each setter emits
 * `cambio`, except when the version is set to the value it already has; `esperar` sets the action
 * before the version.
 */
#include "app/ActualizacionPendiente.h"

ActualizacionPendiente::ActualizacionPendiente(QObject* padre) : QObject(padre) {}

ActualizacionPendiente& ActualizacionPendiente::compartida() {
    static ActualizacionPendiente* unica = new ActualizacionPendiente;
    return *unica;
}

void ActualizacionPendiente::fijarVersion(std::optional<QString> v) {
    if (v == version_) return;
    version_ = std::move(v);
    Q_EMIT cambio();
}

void ActualizacionPendiente::fijarInstalar(std::function<void()> accion) {
    instalar_ = std::move(accion);
    Q_EMIT cambio();
}

void ActualizacionPendiente::esperar(const QString& version, std::function<void()> instalar) {
    fijarInstalar(std::move(instalar));
    fijarVersion(version);
}
