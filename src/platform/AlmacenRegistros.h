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
// each written under a temporary name and renamed when whole. Every change names the versions
// it was based on, as a vector of the change counters per device that it had seen of that
// record; a version supersedes every version its vector covers. Versions neither of which
// covers the other were made apart (two machines editing while their sync tool was paused):
// of those, the one with the later "modificado" is current (a deletion counts from when it
// was made), then the higher Lamport stamp, then the greater device id. That depends only on
// the set of files, so every device computes the same state whatever order they arrived in.
// A Lamport clock alone would only order edits that saw each other: it let an older edit win.
// A change tag names one version. A change token is the vector of the last sequence read from
// each device; a device's log is read only up to its first missing file, so a file that
// arrives late is never skipped. Files that are not whole yet (a sync tool's temporary names,
// text that does not parse) wait; conflict copies never match the names read.
//
// Anyone who can write the shared folder can put anything there: only regular files of a
// size a real change file can reach are read, opened without following links; folders are
// read entry by entry; sequence numbers and clocks are bounded integers; and files in this
// device's own folder that it did not write are ignored. When the zone's folder, or the part
// of a device's log already read, vanishes, the zone is forgotten and read again from what
// is there, and this device starts a new log under a new id, so that no reader waits for
// ever on sequence numbers of a log whose start is gone.
//
// A device never writes a number that already exists in its own folder: others may have read
// the file there, and would never read what replaced it. When its own folder holds, past what
// it remembers writing, a file that readers would take next (its data folder came back from a
// backup, was copied to another machine that writes too, or someone put a file there), that
// log is no longer this device's alone: the device goes on under a new id, and reads the old
// log as any other device does, to its end, so that it holds what every reader holds.
// That file may come only after this device has written the same number, and a sync tool keeps
// one of two files of one name: so a data folder that is itself a copy never writes its id's
// log at all. The device file records what tells it from a copy (its inode and birth time, and
// those of the folder it was written in, which no file copy, restore of files or sync tool
// carries over; an image of a whole disk does); a data folder whose device file is not the one
// this store wrote there goes on under a new id before it writes anything. A backup made as
// hard links beside it leaves the live folder as it is.
//
// Every call may come from a thread other than the store's own (the sync engine reads a slow
// mount off the window's thread): one lock guards the state, and what runs on the store's own
// thread for the push (the folder watch) never waits for it.
//
// Every call is synchronous and cheap on a local disk: the zone folder is listed on every
// read (device folders are found whatever their times say), and an unchanged device folder
// costs a stat of itself and of its next file, so a pass with nothing new lists no logs.
#include "platform/Fecha.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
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
    // `fechas`: when each deletion of `borrar` was made (missing ones: now); a deletion and
    // an edit made apart are settled by these dates.
    Resultado modificar(const QString& zona, const QList<Registro>& guardar, const QStringList& borrar,
                        Politica politica, const QList<Fecha>& fechas = {});
    // The changes since a token (none: from the beginning), at most `lote` records a batch.
    Cambios cambios(const QString& zona, const std::optional<QByteArray>& token);

    // Rewrites this device's log of a zone as one file holding only its newest change per
    // record. Tokens that had read part of what it replaced expire.
    std::optional<Error> compactar(const QString& zona);

    // The most record names one fetch answers before it says more are coming.
    void fijarLote(int n) { lote_ = n; }
    // Own change files past which a save compacts the log by itself.
    void fijarUmbralCompactacion(int n) { umbral_ = n; }

    // Watches the device folders the reads found; on the store's own thread, once no call
    // is under way (the sync engine, after each pass).
    void vigilarAhora() { vigilar(); }

    // What was found in the folder and left alone (links, oversized files, files in this
    // device's folder that it did not write), each told once; taken by the caller.
    QStringList tomarAvisos();

    // The largest change file read, and the bounds of sequence numbers and clocks.
    static constexpr qint64 kMaxArchivo = 16 * 1024 * 1024;
    static constexpr qint64 kMaxSecuencia = 999999999999;     // twelve digits, as names are written
    static constexpr qint64 kMaxReloj = qint64(1) << 50;       // exact in a JSON number

Q_SIGNALS:
    // A push of a subscription: {"ck": {"sid": id, "zid": zone}}.
    void notificacion(const QVariantMap& info);

private:
    using Vector = QMap<QString, qint64>;  // device id -> change counter of that device
    struct Version {
        qint64 reloj = 0;
        QString dispositivo;
        bool borrado = false;
        Fecha fecha;   // "modificado", or when the deletion was made
        Vector base;   // the versions this one covers (itself included)
        Registro registro;  // its etiqueta names this version
    };
    // The versions of one record that no other version covers: usually one.
    struct Cabezas {
        QList<Version> versiones;
        const Version& actual() const;
    };
    struct Paso {
        qint64 secuencia = 0;
        QStringList nombres;
    };
    struct Bitacora {  // one device's log of one zone, as read so far
        qint64 leida = 0;  // the last sequence read with none missing before it
        qint64 base = 0;   // the sequence its compacted base covers, 0 without one
        QList<Paso> pasos;
        qint64 marca = -1;  // the folder's times when last listed
        qint64 mayor = 0;   // the greatest sequence named in the folder
        bool presente = true;
        bool apartada = false;  // holds a file of a newer format: read no further
        bool ajena = false;     // this device's own, with a file past its count that readers take next
    };
    struct Zona {
        QHash<QString, Cabezas> actual;
        QMap<QString, Bitacora> bitacoras;  // by device id
        bool rechazada = false;
        bool perdida = false;  // forgotten since the last fetch: history it had given is gone
    };

    QString rutaZona(const QString& zona) const;
    QString rutaDispositivo(const QString& zona, const QString& dispositivo) const;
    std::optional<Error> leer(const QString& zona);
    // False when part of the log that had been read is gone.
    bool leerBitacora(Zona& z, const QString& zona, const QString& dispositivo, Bitacora& b);
    std::optional<Error> renovar();
    // The own log of a zone holds what this device did not write: a new id, when the log can
    // be written here (another instance on this data folder leaves that to the one writing).
    bool dejarBitacoraAjena(const QString& zona);
    void aplicar(Zona& z, Version v);
    static bool masNueva(const Version& a, const Version& b);
    void olvidar(const QString& zona);
    void avisar(const QString& ruta, const QString& texto);
    std::optional<Error> bloquear();
    // `reemplazar` false: a name that exists is left as it is, and `ocupado` says so.
    std::optional<Error> escribir(const QString& ruta, const QByteArray& datos, bool reemplazar = true,
                                  bool* ocupado = nullptr);
    // `datos` made from the file once it is open under its temporary name.
    std::optional<Error> escribir(const QString& ruta, const std::function<QByteArray(int fd)>& datos,
                                  bool reemplazar = true, bool* ocupado = nullptr);
    void cargarEstadoLocal();
    std::optional<Error> guardarEstadoLocal();
    void vigilar();
    void vigilarLuego();
    bool dispositivoNuevo(const QString& zona) const;
    void anunciar(const QString& zona);
    void alCambiarCarpeta(const QString& ruta);

    mutable QRecursiveMutex mutex_;
    QString carpeta_, contenedor_, carpetaDatos_;
    QString dispositivo_;
    QStringList suscripciones_;  // "zone/id"
    QHash<QString, qint64> escritas_;  // zone -> the last sequence this device wrote there
    QSet<QString> renovar_;  // zones whose own log was lost: a new id before writing
    // The data folder is a copy (restored from a backup, or set up on another machine): the
    // holder it was copied from may write this id's next numbers too, so a new id before writing.
    bool otroTitular_ = false;
    bool conSecuencias_ = true;     // the data folder keeps the counts (older ones did not)
    bool estadoPendiente_ = false;  // the device file could not be written yet
    bool reintentando_ = false;     // a save whose number was taken meanwhile, made again once
    QStringList avisos_;
    QSet<QString> avisados_;
    QHash<QString, QSet<QString>> vistos_;  // zone -> device folders of its last listing
    QHash<QString, Zona> zonas_;
    qint64 reloj_ = 0;  // the greatest Lamport stamp seen
    int lote_ = 400;
    int umbral_ = 2000;
    std::unique_ptr<QLockFile> cerrojo_;
    bool bloqueado_ = false;
    QFileSystemWatcher* vigia_ = nullptr;
    QTimer rafaga_;
    QSet<QString> avisar_;
    QSet<QString> esperadas_;  // zones whose folder was missing when the watch was last set
};
