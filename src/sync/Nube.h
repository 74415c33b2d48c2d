#pragma once
// The sync engine of the address book: the bookkeeping of which items still have to go up or
// be deleted ("nube.json"), the two marks the address book sets, the sync keys, and the passes
// that upload, settle conflicts by last-edit date and download, over the record store kept in
// the sync folder the user chose (setting "carpetaNube"). Without a folder there is no
// container and nothing is synchronised. Passwords, private keys and passphrases never travel.
#include "addressbook/Libreta.h"
#include "platform/AlmacenRegistros.h"
#include "platform/Fecha.h"
#include "platform/Tarea.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

class Escritor;
class QFileSystemWatcher;
class Libreta;
class Preferencias;
struct Fragmento;
struct Grupo;
struct Llave;
struct Servidor;

class Nube : public QObject {
    Q_OBJECT
public:
    // The bookkeeping kept between passes and across restarts.
    struct Memoria {
        std::optional<QByteArray> token;   // the zone's change token, as the cloud client archived it
        QSet<QString> pendientes;          // sync keys still to upload
        QSet<QString> borrados;            // sync keys whose deletion still has to reach the cloud
        QMap<QString, QByteArray> sistema; // record name -> last seen server fields, archived
        QMap<QString, Fecha> fechasBorrado; // sync key of `borrados` -> when it was deleted
        // Names of the records this device has seen in the folder (uploaded or downloaded);
        // unlike `sistema`, kept through a reset: a server among them is never a twin.
        QSet<QString> enCarpeta;

        QByteArray codificar() const;
        // Nothing when the text is not valid bookkeeping.
        static std::optional<Memoria> decodificar(const QByteArray& json);
    };

    struct Entorno {
        // The data folder, asked on every read and write; empty: the address book's folder rules.
        std::function<QString()> carpeta;
        // The address book this engine listens to and calls back into; null: the shared one,
        // which the app's assembly hands in with `fijarLibreta`.
        Libreta* libreta = nullptr;
        // false: this engine never has a container, whatever the settings say.
        std::optional<bool> disponible;
        // Where "carpetaNube" is read; null: the app's settings.
        Preferencias* preferencias = nullptr;
    };

    Nube();
    explicit Nube(Entorno entorno, QObject* parent = nullptr);
    ~Nube() override;
    static Nube& compartida();

    // The identifier of the one sync container, and its folder inside the sync folder.
    static QString identificadorContenedor();
    static QString carpetaContenedor();
    // The setting that names the sync folder; the container is present exactly when it is set.
    static QString claveCarpeta() { return QStringLiteral("carpetaNube"); }
    QString carpetaNube() const;

    // The address book whose marks and start this engine follows (and that it calls back
    // into); null stops listening to the one before.
    void fijarLibreta(Libreta* libreta);

    // Called once, one main-loop turn after the address book is built.
    void arrancar();

    void marcarPendiente(const QString& clave);
    // Many items at once (an import of thousands of hosts): one write of the bookkeeping.
    void marcarPendientes(const QStringList& claves);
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
    const QMap<QString, QByteArray>& sistema() const { return memoria_.sistema; }
    // The store of the configured folder; null without one.
    AlmacenRegistros* almacen() const { return almacen_.get(); }
    // What the passes found in the sync folder and left alone, each told once (the log has
    // them, and the settings window shows them where it shows the sync status).
    const QStringList& avisos() const { return avisos_; }
    // Whether a debounced pass is waiting to run.
    bool pasoProgramado() const { return programada_.isActive(); }

    QString archivo() const;
    // Returns once "nube.json" holds the bookkeeping as it is now (at quit, and in tests).
    void esperarEscritura();

    // One pass: zone, upload, download. Returns when it has ended; when another pass runs
    // already, this one follows it (whoever asks here wants what is there now taken). The
    // folder is read and written on a thread of its own meanwhile, while this thread goes on
    // with its events (the window stays responsive, the spinner turns, the address book may
    // change); the book is changed here, on this thread. When the app quits during a pass,
    // the pass is given up and the bookkeeping keeps what it had.
    // A dialog opened meanwhile does not hold the pass: it goes on and ends under the dialog
    // (only this call's return waits for the dialog to close, when it opened inside the call).
    void sincronizar();
    // The same pass, started without waiting for its end: the engine's own triggers, the push
    // and the settings window's button.
    void empezarPaso();

    // The record form of the items, and back (nothing when the name is no UUID).
    using Registro = AlmacenRegistros::Registro;
    static std::optional<Servidor> servidor(const Registro& r);
    static std::optional<Fragmento> fragmento(const Registro& r);
    static std::optional<Llave> llave(const Registro& r);
    static std::optional<Grupo> grupo(const Registro& r);

Q_SIGNALS:
    void estadoCambiado();
    void ultimaCambiada();
    void ocupadaCambiada();
    // The passes found more in the sync folder to leave alone (`avisos`).
    void avisosCambiados();
    // The sync folder was chosen or taken away.
    void disponibleCambiado();
    // The platform's outcome of the push registration, and a push of the zone subscription:
    // the app hands both to its delegate.
    void registradaParaPush();
    void notificacionRemota(const QVariantMap& info);

private:
    using Error = AlmacenRegistros::Error;
    Libreta& libreta();
    Preferencias& preferencias();
    void programar();
    void recordar();
    void recordar(QByteArray datos);  // the bookkeeping, encoded already
    void marcarTodoPendiente();
    void fijarEstado(const QString& texto);
    void contarAvisos();
    // Watches the nearest folder above a sync folder that is missing, and runs a pass once
    // it is there; false stops watching.
    void esperarCarpeta(bool esperar);
    void terminarPaso();
    // Awaited: runs `f` off this thread, and the pass goes on once it is done (nothing when
    // the app quit meanwhile).
    template <typename R>
    class Fuera;
    template <typename F>
    Fuera<std::invoke_result_t<F>> fuera(F f);
    void fijarOcupada(bool v);
    void configurar();
    void empezar();

    // One pass, from its first look at the folder to its status (its value means nothing).
    Tarea<bool> pasar();
    Tarea<std::optional<Error>> prepararZona();
    Tarea<std::optional<Error>> subir();
    Tarea<std::optional<Error>> bajar();
    // Adds the downloaded record to the batch unless the local copy is newer and pending
    // (`pendientes`: the last-edit dates of the pending items).
    void aplicar(const Registro& r, Libreta::LoteNube& lote, const QHash<QString, Fecha>& pendientes);
    Registro vacio(const QString& tipo, const QString& nombre) const;
    // Hands a download to the book, with the servers that were in the folder before this pass.
    void entregar(Libreta::LoteNube&& lote);
    Registro registro(const Servidor& s) const;
    Registro registro(const Fragmento& f) const;
    Registro registro(const Llave& k) const;
    Registro registro(const Grupo& g) const;
    // The records and last-edit dates of the items these keys name (saved local terminals
    // give none), and their last-edit dates alone; keys without an item are left out.
    QHash<QString, std::pair<Registro, Fecha>> registrosDe(const QSet<QString>& claves) const;
    QHash<QString, Fecha> modificadosDe(const QSet<QString>& claves) const;

    std::function<QString()> carpeta_;
    Libreta* libreta_ = nullptr;
    QList<QMetaObject::Connection> escuchas_;  // to libreta_'s marks and start
    QString estado_;
    std::optional<Fecha> ultima_;
    bool ocupada_ = false;
    bool disponible_ = false;
    bool permitida_ = true;
    bool arrancada_ = false;
    Preferencias* preferencias_ = nullptr;
    std::unique_ptr<AlmacenRegistros> almacen_;
    QTimer programada_;
    QTimer temporizador_;
    Memoria memoria_;
    std::unique_ptr<Escritor> escritor_;
    QStringList avisos_;
    QFileSystemWatcher* vigiaCarpeta_ = nullptr;
    QSet<QString> enCarpetaAlEmpezar_;  // `memoria_.enCarpeta` when the pass under way began
    std::optional<Tarea<bool>> paso_;  // the pass under way, or the last one, ended
    std::thread trabajador_;           // the store call of the pass under way
    bool abandonada_ = false;          // the app quit while a call was under way
    bool reconfigurar_ = false;        // the folder changed during a pass
};
