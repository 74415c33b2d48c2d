#pragma once
// The application's delegate: the launch work that is not the main window's (the update
// controller and the simulated pending update), the last session save at quit, and the
// outcome of the push registration and the pushes of the sync engine.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

class ActualizacionPendiente;
class Restauracion;

class Delegado : public QObject {
    Q_OBJECT
public:
    // What the delegate reaches outside itself; tests hand in their own.
    struct Entorno {
        std::function<bool()> captura;
        // A variable of the process environment; nothing when it is not set.
        std::function<std::optional<QString>(const QString&)> variable;
        ActualizacionPendiente* pendiente = nullptr;
        Restauracion* restauracion = nullptr;
        // Starts the update controller, which from then on checks and downloads by itself.
        std::function<void()> arrancarActualizaciones;
        // Starts one pass of the sync engine.
        std::function<void()> sincronizar;

        // Every member is set.
        static Entorno delSistema();
        // The names of the members left empty: the app refuses to start with any.
        QStringList faltan() const;
    };

    explicit Delegado(Entorno entorno, QObject* padre = nullptr);

    void arranqueTerminado();
    void alTerminar();

    void registrado();
    void sinRegistro(const QString& error);
    void notificacionRemota(const QVariantMap& info);
    // A push of the sync engine's zone subscription: it carries the cloud's "ck" entry.
    static bool esDeLaNube(const QVariantMap& info);

private:
    Entorno entorno_;
};
