#pragma once
// The address book: servers and saved local terminals, snippets, declared groups and the
// key library, loaded from "libreta.json" at start and written whole after every change.
// Every save or delete of an item is then announced by its sync key; the sync engine, which
// sits above the address book, listens (it is wired to the shared store where the app is
// assembled, and that assembly stops when nothing listens: marks nobody hears are lost).
#include "addressbook/Keygen.h"
#include "addressbook/Modelos.h"
#include "platform/Fecha.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class Escritor;
class Preferencias;

// Names are trimmed of spaces and tabs (any Unicode space separator) at both ends; line
// breaks stay.
QString recortarEspacios(const QString& s);

class Libreta : public QObject {
    Q_OBJECT
public:
    // The neighbours of one store. The shared store takes every default; tests hand in
    // their own folder, settings and clock.
    struct Entorno {
        QString carpeta;                      // empty: the data-folder rules, worked out on every use
        Preferencias* preferencias = nullptr; // null: the app's settings
        Reloj reloj;                          // empty: the system clock
        bool mudarLlavero = true;             // copy the predecessor's keyring items at start
        bool arrancarNube = true;             // announce `arranque` one main-loop turn after start
    };

    Libreta();
    explicit Libreta(Entorno entorno, QObject* parent = nullptr);
    ~Libreta() override;
    static Libreta& compartida();

    // The application's data folder: $PELLMORA_CARPETA ("~" expanded) when set and not
    // empty, else "Pellmora" in the application-data folder, first copied from the
    // predecessor's "Mistrune" when only that exists. Created when missing.
    static QString carpeta();
    static QString archivo();
    // This store's own folder and file (the injected folder, else the rules above).
    QString carpetaDeDatos() const;
    QString archivoDeDatos() const;
    // Where a key file for ssh lives: llaves/<UUID> in the data folder.
    QString archivoDeLlave(const QString& idTexto) const;

    const QList<Servidor>& servidores() const { return servidores_; }
    const QList<Fragmento>& fragmentos() const { return fragmentos_; }
    const QList<Grupo>& gruposDeclarados() const { return gruposDeclarados_; }
    const QList<Llave>& llaves() const { return llaves_; }

    // Sync keys: a server's UUID text; "F:", "G:" or "K:" and the UUID for the others.
    static QString claveDe(const Servidor& s);
    static QString claveDe(const Fragmento& f);
    static QString claveDe(const Grupo& g);
    static QString claveDe(const Llave& k);

    // --- entries and snippets
    void guardar(const Servidor& s);
    // Saves `copia`, a new entry made here from `original` (a duplicate): where it points is
    // confirmed as far as the original's was, no further.
    void guardarCopia(const Servidor& copia, const Servidor& original);
    void borrar(const Servidor& s);
    void guardar(const Fragmento& f);
    void borrar(const Fragmento& f);
    // Turns the older keys of entries without a library key into library keys. The key
    // files are read here, but ssh-keygen looks at each distinct key once, on a thread of
    // its own; the entries get their keys in one change when it is done (a book of
    // thousands of hosts sharing one key would otherwise hold the window for minutes).
    void migrarLlaves();
    // Returns once the key migration under way (if any) has been applied.
    void esperarLlaves();

    // What this machine holds for an entry that its synced record does not say: the secrets
    // a twin merge passed to it from the alike entry that went here, and the library key that
    // one used. The record's flags travel to every machine, where they would send ssh looking
    // for secrets that machine never had; this stays in the data folder, which never syncs.
    struct Heredado {
        bool contrasena = false;            // its password is in the keyring under the entry's id
        bool llaveGuardada = false;         // so is a private key of its own
        std::optional<QUuid> llaveID;       // the library key it logs in with here
        bool vacio() const { return !contrasena && !llaveGuardada && !llaveID; }
        bool operator==(const Heredado&) const = default;
    };
    Heredado heredado(const QUuid& id) const { return heredados_.value(id); }
    // The entry as this machine connects to it and shows it: its record, with what this
    // machine holds for it besides.
    Servidor aqui(const Servidor& s) const;
    // The entry as a connection from this machine starts, or its editor opens: aqui(), with the
    // password as this machine's keyring holds it. The record's flag says only that a password
    // was saved on some machine; where this keyring holds none, nothing stored answers ssh here.
    // Reads the keyring for an entry that says it has a password (never for the others, nor
    // for each row drawn); one that cannot be read leaves the flag, and whoever reads the
    // password finds out then. `guardada`, when given, learns whether the keyring was read
    // and holds the password: a caller that would ask it again need not.
    Servidor paraConectar(const Servidor& s, bool* guardada = nullptr) const;
    // The user chose the entry's key here: the key it took from a twin no longer counts.
    void olvidarLlaveHeredada(const QUuid& id);
    // The entry that took the place of one a twin merge removed in this run (the one that took
    // its secrets here), after any later merge of that one too; nothing for an id no merge
    // removed, for one back in the book (it stands for itself), or when the entry that took
    // its place is gone too. What still points at the id that went (an open tab, a pane)
    // follows it.
    std::optional<Servidor> sucesor(const QUuid& id) const;

    // --- groups
    QStringList nombresDeGrupos() const;
    bool crearGrupo(const QString& nombre);
    void mover(const Servidor& s, const QString& aGrupo);
    void renombrarGrupo(const QString& viejo, const QString& a);
    void borrarGrupo(const QString& nombre);
    // Only the declared group with this id: entries filed under its name keep their group.
    void borrar(const Grupo& g);

    // --- changes downloaded by the sync engine
    // A whole download at once: one change of each list it touches and one save, whatever
    // its size. Its records are applied in order, then its deletions, each as the one-item
    // forms below say (but a stored twin pairs with one downloaded server at most). Saved local terminals never change from a download.
    struct LoteNube {
        QList<Servidor> servidores;
        QList<Fragmento> fragmentos;
        QList<Grupo> grupos;
        QList<Llave> llaves;
        QList<std::pair<QUuid, QString>> quitados;  // id and record type
        // Entries that have reached the sync folder (stored ones, and the downloaded ones
        // themselves): never a twin of a downloaded server. Twins are entries made apart on
        // two devices; an entry in the folder may be on every device, with its password on
        // the machine that made it.
        QSet<QUuid> enCarpeta;
        bool vacio() const {
            return servidores.isEmpty() && fragmentos.isEmpty() && grupos.isEmpty() && llaves.isEmpty() && quitados.isEmpty();
        }
    };
    void aplicarDesdeNube(const LoteNube& lote);
    void aplicarDesdeNube(LoteNube&& lote);
    void aplicarDesdeNube(const Servidor& s);
    void aplicarDesdeNube(const Fragmento& f);
    void aplicarDesdeNube(const Grupo& g);
    void aplicarDesdeNube(const Llave& k);
    void quitarDesdeNube(const QUuid& id, const QString& tipo);
    void primeraSincronizacionLista();

    // --- key library
    enum class FallaImporte {
        Ninguna,
        NoEsLlave,  // not UTF-8 text with a private key in it
        NoAbre,     // ssh-keygen could not open it with the passphrase given
        Llavero,    // the keyring refused to store it
    };
    // The new record, or the one already held with the same fingerprint; nothing on failure,
    // with the reason in `falla` when given.
    std::optional<Llave> importarLlave(const QByteArray& datos, const QString& nombre, const QString& frase,
                                       FallaImporte* falla = nullptr);
    // The same, for bytes ssh-keygen has already looked at.
    std::optional<Llave> importarInspeccionada(const QByteArray& datos, const std::optional<Keygen::Datos_llave>& inspeccion,
                                               const QString& nombre, const QString& frase, FallaImporte* falla = nullptr);
    int importarLlavesDeSSH();
    // A key held without a fingerprint (encrypted, taken without its passphrase) whose
    // private bytes are these: what bulk imports recognise such a key by.
    std::optional<Llave> llaveConDatos(const QByteArray& datos) const;
    void guardar(const Llave& k);
    void borrar(const Llave& k);
    QList<Servidor> servidores(const QUuid& conLlave) const;
    std::optional<Llave> llave(const std::optional<QUuid>& id) const;

    // --- ~/.ssh/config
    int importarSSHConfig();

    // Ends the persistent terminal session of a saved local terminal that is deleted. The
    // sessions subsystem, which owns tmux, sets it when the app is assembled; unset, a
    // delete ends nothing.
    void fijarTerminarSesion(std::function<void(const Servidor&)> terminar) { terminarSesion_ = std::move(terminar); }

    // Returns once the file holds the lists as they are now. Writing happens beside the
    // main thread (encoding and flushing a large book to disk takes longer than a keystroke);
    // the app waits here at quit, tests before they read the file.
    void esperarEscritura();
    // Waits for the writer, then says whether its last write reached the disk.
    bool guardadoAlDia();

    // The neighbours the app cannot run without that nobody has wired (the sync engine
    // listening to the marks); the assembly refuses to start while any is missing.
    QStringList faltan() const;

    // Where an unreadable "libreta.json", or one with records that do not read, was kept at
    // start (empty when none was, or when an earlier start had already kept these same bytes).
    const QString& apartado() const { return apartado_; }

    // The store's clock (what edits are dated with).
    Fecha ahora() const { return reloj_(); }

Q_SIGNALS:
    void servidoresCambiados();
    void fragmentosCambiados();
    void gruposDeclaradosCambiados();
    void llavesCambiadas();

    // The marks for the sync engine, each right after the file was written: items saved
    // (their sync keys, one or many at once) and an item deleted.
    void marcadosPendientes(const QStringList& claves);
    void marcadoBorrado(const QString& clave);
    // One main-loop turn after the store was built: the sync engine may start.
    void arranque();

private:
    struct Lectura;
    void cargar();
    void apartarIlegible(const QByteArray* leidos);
    void apartarOmitidos(const QByteArray& leidos, const QStringList& omitidos);
    void guardarArchivo();

    void fijarServidores(QList<Servidor> lista);
    void fijarFragmentos(QList<Fragmento> lista);
    void fijarGrupos(QList<Grupo> lista);
    void fijarLlaves(QList<Llave> lista);

    void upsert(const Servidor& s);
    // Where one item takes the place of another alike, this machine's secrets of the one that
    // goes pass to the one that stays.
    struct Herencia {
        QStringList cuentas;               // suffixes of the accounts that pass
        QString de;                        // the id that goes, as text
        QStringList a;                     // the ids that may take them, in order
        std::optional<Servidor> servidor;  // the entry that goes, when it is one
        QHash<QString, QString> tomadas;   // each account that passed, and who took it
    };
    void cargarHeredados();
    void fijarHeredados(QHash<QUuid, Heredado> h);
    void anotarHerencias(const QList<Herencia>& herencias);
    void marcarPendiente(const QString& clave);
    void marcarBorrado(const QString& clave);
    void quitarArchivoDeLlave(const QString& idTexto) const;
    Preferencias& preferencias() const;

    struct Cifrado;
    struct Migracion;
    void aplicarMigracion();

    QString carpetaFija_;
    Preferencias* preferencias_ = nullptr;
    Reloj reloj_;
    std::function<void(const Servidor&)> terminarSesion_;

    QList<Servidor> servidores_;
    QList<Fragmento> fragmentos_;
    QList<Grupo> gruposDeclarados_;
    QList<Llave> llaves_;
    bool cargando_ = false;
    QString apartado_;

    // Versions of the four lists, raised by every assignment.
    quint64 versiones_[4] = {1, 1, 1, 1};
    std::shared_ptr<Migracion> migracion_;  // the key migration under way
    bool migrarOtraVez_ = false;             // asked for while one was under way
    // Entries whose save confirms nothing of where they point: a key a migration moves into
    // the library while their key choice was never agreed to here, and a duplicate, which
    // takes the original's confirmation instead.
    QSet<QUuid> llavesSinConfirmar_;
    QHash<QUuid, Heredado> heredados_;
    QHash<QUuid, QUuid> fusionados_;  // the id a twin merge removed, and the one that stays
    std::thread inspector_;
    std::unique_ptr<Cifrado> cifrado_;
    std::unique_ptr<Escritor> escritor_;  // after cifrado_: stops (and finishes) before it goes
};
