#pragma once
// A record store kept in a folder that a file-sync tool (Syncthing, Nextcloud, Dropbox...)
// shares between the user's machines: the sync tool is the distributed engine, we write no
// server. It offers what the sync engine needs of a cloud database: zones, typed records
// with change tags, saves that refuse a stale tag, deletions, change tokens with batches,
// and a push when another machine's changes arrive.
//
// Sync tools copy files one at a time, late, out of order, and never carry locks; when two
// machines write one file they make conflict copies. So no file here is ever written by two
// devices:
//   <folder>/<container>/<zone>/<device id>/<sequence>.json
// Each device (one data folder) only ever adds complete change files to its own sub-folder,
// each written under a temporary name and renamed when whole. A record's current version is
// the newest change for its name across all devices by a Lamport clock (each device stamps
// max(seen) + 1; ties go to the greater device id), so every device computes the same state
// from the same files, whatever order they arrived in. A change tag names one version. A
// change token is the vector of the last sequence read from each device; a device's log is
// read only up to its first missing file, so a file that arrives late is never skipped.
// Files that are not whole yet (a sync tool's temporary names, text that does not parse) wait;
// conflict copies never match the names read.
//
// Every call is synchronous and cheap on a local disk: an unchanged device folder costs one
// stat (its modification time), so a pass with nothing new does not list 10 000 files.
#include "platform/Fecha.h"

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
#include <memory>
#include <optional>
#include <variant>

class QFileSystemWatcher;
class QLockFile;

class AlmacenRegistros : public QObject {
    Q_OBJECT
public:
    // The error codes of the cloud database the sync engine was written against.
    enum Codigo {
        FallaDeRed = 4,          // the folder could not be read or written
        NoExiste = 11,           // no such record
        RegistroCambiado = 14,   // the record changed since the tag sent; carries the current record
        Rechazada = 15,          // the folder holds a store of a format this build does not read
        Ocupada = 23,            // another instance of the app on the same data folder holds the store
        TokenCaducado = 21,      // a device compacted its log past the token
        ZonaNoExiste = 26,       // the zone's folder is gone
        ZonaBorrada = 28,        // history the token had read was deleted
    };

    // The account status, as the cloud names it.
    enum Cuenta { Indeterminada = 0, Disponible = 1, Restringida = 2, SinCuenta = 3 };

    using Valor = std::variant<QString, qint64, Fecha>;

    struct Registro {
        QString tipo;
        QString nombre;
        QString etiqueta;  // the version this record was read as; empty: never stored
        QMap<QString, Valor> campos;

        // Record type, name and change tag, archived (the engine keeps them opaque).
        QByteArray sistema() const;
        static std::optional<Registro> desdeSistema(const QByteArray& bytes);

        std::optional<QString> texto(const QString& campo) const;
        std::optional<qint64> entero(const QString& campo) const;
        std::optional<Fecha> fecha(const QString& campo) const;
    };

    struct Error {
        int codigo = 0;
        QString descripcion;
        std::optional<Registro> delServidor;  // with RegistroCambiado
    };

    enum class Politica {
        SiNoCambio,      // refuse a record whose tag is not the current one
        TodasLasClaves,  // take every field sent, whatever the version
    };

    struct Resultado {
        std::optional<Error> error;          // the whole request failed; the lists are empty
        QList<std::optional<Error>> guardados;  // one per record to save: nothing = stored
        QList<Registro> comoQuedaron;        // the stored records, in the order of the saves
        QList<std::optional<Error>> borrados;   // one per name to delete
    };

    struct Cambios {
        std::optional<Error> error;
        QList<Registro> registros;                      // current versions of changed records
        QList<std::pair<QString, QString>> borrados;    // (name, type) of deleted records
        QByteArray token;
        bool hayMas = false;
    };

    // `carpeta`: the folder the sync tool shares; `contenedor`: our sub-folder of it;
    // `carpetaDatos`: this device's data folder, which keeps the device's id and the lock.
    AlmacenRegistros(QString carpeta, QString contenedor, QString carpetaDatos, QObject* parent = nullptr);
    ~AlmacenRegistros() override;

    const QString& carpeta() const { return carpeta_; }
    QString dispositivo() const;

    Cuenta cuenta() const;
    std::optional<Error> guardarZona(const QString& zona);
    // The push: from now on, changes that other devices add to the zone are announced by
    // `notificacion`, across restarts too.
    std::optional<Error> guardarSuscripcion(const QString& zona, const QString& id);
    Resultado modificar(const QString& zona, const QList<Registro>& guardar, const QStringList& borrar,
                        Politica politica);
    // The changes since a token (none: from the beginning), at most `lote` records a batch.
    Cambios cambios(const QString& zona, const std::optional<QByteArray>& token);

    // Rewrites this device's log of a zone as one file holding only its newest change per
    // record. Tokens that had read part of what it replaced expire.
    std::optional<Error> compactar(const QString& zona);

    // The most record names one fetch answers before it says more are coming.
    void fijarLote(int n) { lote_ = n; }
    // Own change files past which a save compacts the log by itself.
    void fijarUmbralCompactacion(int n) { umbral_ = n; }

Q_SIGNALS:
    // A push of a subscription: {"ck": {"sid": id, "zid": zone}}.
    void notificacion(const QVariantMap& info);

private:
    struct Version {
        qint64 reloj = 0;
        QString dispositivo;
        bool borrado = false;
        Registro registro;  // its etiqueta names this version
    };
    struct Paso {
        qint64 secuencia = 0;
        QStringList nombres;
    };
    struct Bitacora {  // one device's log of one zone, as read so far
        qint64 leida = 0;  // the last sequence read with none missing before it
        qint64 base = 0;   // the sequence its compacted base covers, 0 without one
        QList<Paso> pasos;
        qint64 marca = -1;  // the folder's modification time when last listed (ns)
        qint64 mayor = 0;   // the greatest sequence named in the folder
        bool presente = true;
    };
    struct Zona {
        QHash<QString, Version> actual;
        QMap<QString, Bitacora> bitacoras;  // by device id
        qint64 marca = -1;
        bool rechazada = false;
    };

    QString rutaZona(const QString& zona) const;
    QString rutaDispositivo(const QString& zona, const QString& dispositivo) const;
    std::optional<Error> leer(const QString& zona);
    void leerBitacora(Zona& z, const QString& zona, const QString& dispositivo, Bitacora& b);
    void aplicar(Zona& z, Version v);
    static bool masNueva(const Version& a, const Version& b);
    std::optional<Error> bloquear();
    std::optional<Error> escribir(const QString& ruta, const QByteArray& datos);
    void cargarEstadoLocal();
    void guardarEstadoLocal();
    void vigilar();
    void alCambiarCarpeta(const QString& ruta);

    QString carpeta_, contenedor_, carpetaDatos_;
    QString dispositivo_;
    QStringList suscripciones_;  // "zone/id"
    QHash<QString, Zona> zonas_;
    qint64 reloj_ = 0;  // the greatest Lamport stamp seen
    int lote_ = 400;
    int umbral_ = 2000;
    std::unique_ptr<QLockFile> cerrojo_;
    bool bloqueado_ = false;
    QFileSystemWatcher* vigia_ = nullptr;
    QTimer rafaga_;
    QSet<QString> avisar_;
};
