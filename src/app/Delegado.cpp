/*
 * Carries out the launch, quit and push work through an Entorno of callbacks and pointers, so that
 * tests can hand in their own; delSistema fills it from the app's shared objects.
 * arranqueTerminado skips all launch work in capture mode, starts the update controller, and then
 * simulates a pending update when the environment asks for one. notificacionRemota starts a sync
 * pass only for pushes that carry the cloud's entry.
 */
#include "app/Delegado.h"

#include "addressbook/Depuracion.h"
#include "app/ActualizacionPendiente.h"
#include "app/PellmoraApp.h"
#include "app/UpdateController.h"
#include "capture/Captura.h"
#include "sessions/Restaurar.h"
#include "sessions/Sesiones.h"
#include "sync/Nube.h"

#include <QPointer>
#include <QTimer>

Delegado::Entorno Delegado::Entorno::delSistema() {
    Entorno e;
    e.captura = [] { return Captura::ruta().has_value(); };
    e.variable = [](const QString& nombre) -> std::optional<QString> {
        const QByteArray n = nombre.toLocal8Bit();
        // Checked apart because qEnvironmentVariable returns an empty string both for an unset
        // variable and for one set to nothing; only the unset case becomes nullopt.
        if (!qEnvironmentVariableIsSet(n.constData())) return std::nullopt;
        return qEnvironmentVariable(n.constData());
    };
    e.pendiente = &ActualizacionPendiente::compartida();
    e.restauracion = &Sesiones::compartidas().restauracion();
    e.arrancarActualizaciones = [] { UpdateController::shared(); };
    e.sincronizar = [] { Nube::compartida().empezarPaso(); };
    return e;
}

QStringList Delegado::Entorno::faltan() const {
    QStringList r;
    // Kept in the struct's order, so the names come out in that order: an Entorno with only
    // sincronizar empty gives ["sincronizar"].
    const std::pair<const char*, bool> puestos[] = {
        {"captura", bool(captura)},
        {"variable", bool(variable)},
        {"pendiente", pendiente},
        {"restauracion", restauracion},
        {"arrancarActualizaciones", bool(arrancarActualizaciones)},
        {"sincronizar", bool(sincronizar)},
    };
    for (const auto& [nombre, puesto] : puestos)
        if (!puesto) r << QString::fromLatin1(nombre);
    return r;
}

Delegado::Delegado(Entorno entorno, QObject* padre) : QObject(padre), entorno_(std::move(entorno)) {}

void Delegado::arranqueTerminado() {
    // In capture mode none of the launch work runs, neither the update controller nor the
    // simulated update.
    if (entorno_.captura && entorno_.captura()) return;
    if (entorno_.arrancarActualizaciones) entorno_.arrancarActualizaciones();
    if (!entorno_.variable || !entorno_.pendiente || !entorno_.restauracion) return;
    // Set to anything, the empty text included.
    if (const std::optional<QString> version = entorno_.variable(QStringLiteral("PELLMORA_SIMULAR_ACTUALIZACION")))
        PellmoraApp::simularActualizacion(*entorno_.pendiente, *entorno_.restauracion, *version);
}

void Delegado::alTerminar() {
    if (entorno_.restauracion) PellmoraApp::alTerminar(*entorno_.restauracion);
}

void Delegado::registrado() { Depuracion::marca(QStringLiteral("push: registrado")); }

void Delegado::sinRegistro(const QString& error) {
    Depuracion::marca(QStringLiteral("push: sin registro (") + error + QStringLiteral("); se sincroniza por sondeo"));
}

bool Delegado::esDeLaNube(const QVariantMap& info) {
    const QVariant ck = info.value(QStringLiteral("ck"));
    // A "ck" that is missing, cannot convert to a map, or converts to an empty map does not count
    // as the cloud's.
    return ck.isValid() && ck.canConvert<QVariantMap>() && !ck.toMap().isEmpty();
}

void Delegado::notificacionRemota(const QVariantMap& info) {
    if (!esDeLaNube(info) || !entorno_.sincronizar) return;
    // Not awaited: a pass already running turns this one into nothing.
    QPointer<Delegado> yo(this);
    // Run on a later turn of the event loop rather than inside the push handler; the guard skips
    // the call if the delegate is gone by then.
    QTimer::singleShot(0, this, [yo] {
        if (yo && yo->entorno_.sincronizar) yo->entorno_.sincronizar();
    });
}
