#pragma once
// The sync engine of the address book. What lives here so far: the bookkeeping of which
// items still have to go up or be deleted in the cloud ("nube.json"), the two marks the
// address book sets, the sync keys, and the start-up that hands over to the address book
// when this build has no cloud container. The passes themselves grow here.
#include "platform/Fecha.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class Escritor;
class Libreta;

class Nube : public QObject {
    Q_OBJECT
public:
    // The bookkeeping kept between passes and across restarts.
    struct Memoria {
        std::optional<QByteArray> token;   // the zone's change token, as the cloud client archived it
        QSet<QString> pendientes;          // sync keys still to upload
        QSet<QString> borrados;            // sync keys whose deletion still has to reach the cloud
        QMap<QString, QByteArray> sistema; // record name -> last seen server fields, archived

        QByteArray codificar() const;
        // Nothing when the text is not valid bookkeeping.
        static std::optional<Memoria> decodificar(const QByteArray& json);
    };

    struct Entorno {
        // The data folder, asked on every read and write; empty: the address book's folder rules.
        std::function<QString()> carpeta;
        // The address book this engine calls back into; null: the shared one.
        Libreta* libreta = nullptr;
        // Whether the running build may use the sync container; empty: its rights decide.
        std::optional<bool> disponible;
    };

    Nube();
    explicit Nube(Entorno entorno, QObject* parent = nullptr);
    ~Nube() override;
    static Nube& compartida();

    // The identifier of the one sync container.
    static QString identificadorContenedor();

    void fijarLibreta(Libreta* libreta) { libreta_ = libreta; }

    // Called once, one main-loop turn after the address book is built.
    void arrancar();

    void marcarPendiente(const QString& clave);
    void marcarBorrado(const QString& clave);

    // The sync key of a record, by its type and name, and back.
    static QString clave(const QString& tipo, const QString& nombre);
    static QString nombre(const QString& clave);

    QString estado() const { return estado_; }
    std::optional<Fecha> ultima() const { return ultima_; }
    bool ocupada() const { return ocupada_; }
    bool disponible() const { return disponible_; }

    // Read-only views of the bookkeeping (the settings window and tests).
    const QSet<QString>& pendientes() const { return memoria_.pendientes; }
    const QSet<QString>& borrados() const { return memoria_.borrados; }
    bool tieneToken() const { return memoria_.token.has_value(); }
    // Whether a debounced pass is waiting to run.
    bool pasoProgramado() const { return programada_.isActive(); }

    QString archivo() const;
    // Returns once "nube.json" holds the bookkeeping as it is now (at quit, and in tests).
    void esperarEscritura();

    // One pass. Today it only keeps passes from overlapping; the zone, upload and download
    // steps come with the cloud record store.
    void sincronizar();

Q_SIGNALS:
    void estadoCambiado();
    void ultimaCambiada();
    void ocupadaCambiada();

private:
    Libreta& libreta();
    void programar();
    void recordar();
    void marcarTodoPendiente();
    void fijarEstado(const QString& texto);

    std::function<QString()> carpeta_;
    Libreta* libreta_ = nullptr;
    QString estado_;
    std::optional<Fecha> ultima_;
    bool ocupada_ = false;
    bool disponible_ = false;
    QTimer programada_;
    QTimer temporizador_;
    Memoria memoria_;
    std::unique_ptr<Escritor> escritor_;
};
