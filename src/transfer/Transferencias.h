#pragma once
// Transfers between this machine and servers, and between two servers, and the dispatch
// that turns a drop or a transfer button into the right one.
//
// Every operation is asynchronous on the main thread: it returns at once and calls
// `hecho` when its work (and the listing that refreshes a pane) has finished. Failures
// show in the panes' error texts and in the batches, never as a result.
#include "transfer/Arrastre.h"
#include "transfer/Bomba.h"
#include "transfer/ClienteSFTP.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QProcess;

class Lote;
class NavegadorLocal;
class QMimeData;

namespace Transferencias {

using Hecho = std::function<void()>;

// --- Upload and download: one tar stream per batch, through the byte pump. ---

// Local files and folders into the client's current remote folder; lists it again at the end.
// Each top-level item takes its place, over an item of that name, only once it arrived
// whole (ordenRecibir): a cancel, a failure, a dropped connection or a killed app leaves
// the folder as it was but for the items that had.
void subir(ClienteSFTP& cliente, const QList<QUrl>& urls, Hecho hecho = {});
// Entries of the client's listing (all from one folder) into a local folder; with `mostrar`,
// the downloaded items are shown in the file manager when the batch succeeded. Only the
// names asked for are taken from the server's stream; they arrive in a private folder
// inside the target and take their places once the whole batch has arrived: an item of the
// target they replace goes to the Trash first (one that cannot stays, and the batch fails).
void bajar(ClienteSFTP& cliente, const QList<Remoto>& entradas, const QUrl& carpeta, bool mostrar, Hecho hecho = {});
// The download half of a copy between two servers through this machine: the files land in
// `carpeta`, a private folder, and the batch's card names `hacia`, the server they go to.
void bajarParaCopia(ClienteSFTP& cliente, const QList<Remoto>& entradas, const QUrl& carpeta, const QString& hacia,
                    Hecho hecho = {});

// What owns every batch and its pump: not the pane that started it, so a transfer runs to
// its end (or its cancel) whatever becomes of the pane or its tab; the application object,
// so quitting still ends it.
QObject& cola();
// Ends every batch and pump at once, as quitting does, before the app goes: each stops its
// processes and waits for them, and removes what it left half-way on this machine.
void detenerTodo();

// Removes the arrival folders that downloads of an instance no longer running left behind
// (a crash, a kill -9), and the folders of copies through this machine that were killed
// (limpiarCopiasHuerfanas, in the system's temporary folder). Run once at start; the removal runs on a thread of its own, waited
// for with `esperar`.
void limpiarRestosDeBajadas(bool esperar = false);
// The same, in the current thread, for the notes kept in `notas`.
void limpiarRestosEn(const QString& notas);

// Removes a folder with everything in it: read-only folders are opened first, links are
// removed, never followed. Nothing happens when `ruta` is not a folder.
void borrarArbol(const QString& ruta);

// Runs a batch (already added to the client) from producer to consumer and ends it: the
// files' states and bytes, the batch's error, the client's error. The client may be gone
// by the end.
void bombear(ClienteSFTP& cliente, Lote* lote, const ClienteSFTP::Orden& de, const ClienteSFTP::Orden& a, Hecho hecho);

// The remote commands, for the transfers above (public for the tests).
// A tar stream of the entries `nombres` of `carpeta` on standard output and, meanwhile, on
// the error output: a line holding `marca`, the files under the entries `carpetas` (records
// of size, tab, path, each ended by a NUL byte; a file entry gives its own record), one more
// NUL byte, then tar's own errors.
QString ordenInventarioYEmpaquetar(const QString& carpeta, const QStringList& carpetas, const QStringList& nombres,
                                  const QString& marca);
// A tar stream of the entries `nombres` of `carpeta` on standard output.
QString ordenEmpaquetar(const QString& carpeta, const QStringList& nombres);
// The server's side of an upload into `carpeta`: unpacks the stream into a folder of the
// batch's own there (".pellmora-", `id`, "-" and the pid of the shell at work), then puts
// every item of `nombres` (the stream's top-level items in order, each followed by the
// mark ".pellmora-<id>-<place>") that arrived whole over its name, and removes that folder
// with what the items replaced. Each item is reported in place as soon as it stands there,
// before any removal.
// Removes first the folders of that kind that no running shell of this user holds.
QString ordenRecibir(const QString& carpeta, const QString& id, const QStringList& nombres);
// The top-level names (of `nombres`, as given to ordenRecibir) that the server's side of
// that upload reports in its error output as put in place.
QSet<QString> puestosEn(const QByteArray& errores, const QString& id, const QStringList& nombres);
// The target's side of a direct copy into `carpeta`: makes a folder of the copy's own there
// (named as above), prints the pid that ends its name, and waits for one line: "poner" puts
// every item of `nombres` from that folder over its name. The folder goes either way, and
// the input ending (the app gone) moves nothing.
QString ordenGuardarCopia(const QString& carpeta, const QString& id, const QStringList& nombres);
// Reads the inventory's records (size, tab, path, each ended by a NUL byte): (path as the
// stream names it, size) in output order.
QList<QPair<QString, qint64>> leerInventario(const QString& salida);

// Shows local items in the file manager: freedesktop's FileManager1.ShowItems, else the
// folder of the first one. Replaceable, so tests never open a window.
std::function<void(const QStringList& rutas)>& mostrador();

// --- Between two servers. ---

// From the source client's listing into the target client's current folder: directly
// (the source server runs scp towards the target, with an agent of the copy's own
// forwarded that holds only the key the target accepts),
// and through this machine when that fails.
void copiar(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho = {});
void copiarDirecto(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho);
void copiarViaMac(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho);
// Removes the folders that copies through this machine left in `carpeta` (the system's
// temporary folder) when their process was killed: this user's, named as a copy names them,
// held by no running copy. How many went. Run at start.
int limpiarCopiasHuerfanas(const QString& carpeta);
// The command the source server runs for a direct copy.
QString ordenScp(const QList<Remoto>& entradas, const Servidor& destino, const QString& carpetaDestino);
// Seconds a key loaded for a copy stays in its agent.
constexpr int kVidaLlave = 300;

// --- What a transfer would replace. ---

// The answer to the one question a transfer asks when some of its items would replace
// items of the target folder: replace them (local ones go to the Trash), leave those items
// out and move the rest, or move nothing.
enum class Reemplazo { reemplazar, omitir, cancelar };
// Asks that question: the names that stand in the target already, and whether the target is
// a server (where nothing replaced can be brought back).
using Preguntar = std::function<Reemplazo(const QStringList& nombres, bool remoto)>;

// Which of `nombres` stand in the local folder `carpeta` (any kind of item, a dangling link too).
QStringList existentes(const QString& carpeta, const QStringList& nombres);
// Which of `nombres` stand in the client's current folder: one look on the server, whose
// answer names the items by their place in `nombres`. A look that fails finds none, as a
// transfer that ran without one would. When the user connects the server nowhere, `fin` never
// runs and `alCancelar` does.
void existentesRemotos(ClienteSFTP& cliente, const QStringList& nombres, std::function<void(const QStringList&)> fin,
                       Hecho alCancelar = {});
// The command of that look (public for the tests).
QString ordenExistentes(const QString& carpeta, const QStringList& nombres);

// Finds which of `nombres` would replace items of the target (the client's current folder,
// else the local folder `carpeta`), asks when there are any, and goes on with `seguir`, given
// the names to leave out ("Omitir") or to replace ("Reemplazar"); "Cancelar" ends with `hecho`
// alone.
using Seguir = std::function<void(const QSet<QString>& omitir, const QSet<QString>& reemplazar)>;
void revisar(ClienteSFTP* remoto, const QString& carpeta, const QStringList& nombres, const Preguntar& preguntar,
             Seguir seguir, Hecho hecho);

// Moves a local item to the Trash; the failure's text, or nothing.
std::optional<QString> aLaPapelera(const QString& ruta);

// The variants of the calls above that take no question (the capture mode's, whose folders
// are its own) replace as the answer "Reemplazar" does.
Reemplazo siempreReemplazar(const QStringList&, bool);

// An ssh-agent of one copy: started in a private folder, holding only the given key, and
// gone (process, socket and folder) with the object. ssh-agent is set-group-id, so the kernel
// drops a parent-death signal at its exec: it runs under a small shell of ours that keeps
// that signal and ends the agent when the app goes, however it goes. The folder holds a
// lock taken by the app for as long as the agent is its own; an agent whose lock nobody
// holds was left by an instance that is gone, and the next start ends it. The key itself
// leaves the agent after kVidaLlave seconds whatever happens.
class AgenteTemporal {
public:
    // Nothing when the key could not be loaded (its passphrase is asked with `entorno`'s
    // answers). Waits for ssh-agent and ssh-add.
    static std::shared_ptr<AgenteTemporal> conLlave(const QString& ruta, const QProcessEnvironment& entorno);
    ~AgenteTemporal();
    const QString& socket() const { return socket_; }
    // Ends the agents (and removes the folders) that instances no longer running left in the
    // temporary folder; how many agents were ended. Run at start.
    static int terminarHuerfanos();

private:
    AgenteTemporal() = default;
    QString carpeta_, socket_;
    int candado_ = -1;
    std::unique_ptr<QProcess> proceso_;
};

// The key file, of those the target would be offered, that the target accepts: one login
// there by public key alone, on a connection of its own. Nothing when none is accepted or
// it cannot be told.
std::optional<QString> llaveAceptada(const ClienteSFTP& destino);

// A direct copy while it runs, so that closing its tab or the app can name it and stop it.
// It belongs to the transfer owner (cola()), never to a pane: a client that goes (its tab
// closed) stops the copies it takes part in, and so does quitting.
class CopiaDirecta : public QObject {
public:
    ~CopiaDirecta() override;
    // The running copies that `cliente` is the source or the target of (all, without one).
    static QList<CopiaDirecta*> enMarcha(const ClienteSFTP* cliente = nullptr);
    // Stops every running copy that one of `clientes` takes part in; how many.
    static int detenerDe(const QList<ClienteSFTP*>& clientes);

    // The servers' titles, as the copy's status text names them.
    const QString& deTitulo() const { return deTitulo_; }
    const QString& aTitulo() const { return aTitulo_; }
    // Ends the copy at once: the source server's scp and its login to the target end with
    // the session that ran them, the target's folder of the copy goes with nothing of it put
    // in place, the copy's agent ends. No error: the user asked for it.
    void detener();

    // The copy itself, once the agent that opens the target is there (copiarDirecto's way):
    // the target's shell makes the copy's folder, the source server's scp fills it, and the
    // target's shell puts its items in place once scp has ended well.
    static void arrancar(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino,
                         std::shared_ptr<AgenteTemporal> agente, Hecho hecho, std::function<void(const QString&)> motivo);

private:
    explicit CopiaDirecta(QObject* padre);
    void copiar(const QString& pid);
    void guardiaTerminada(bool bien);
    void fallar(const QString& descripcion);
    // The copy is over for its panes (once): they stop showing it, and the caller hears.
    void terminar();

    QPointer<ClienteSFTP> origen_, destino_;
    QString deTitulo_, aTitulo_;
    QList<Remoto> entradas_;
    QString id_;
    std::shared_ptr<AgenteTemporal> agente_;
    QPointer<QProcess> guardia_, scp_;
    std::function<void(const QString&)> motivo_;
    Hecho hecho_;
    bool empezada_ = false;  // the target's folder is there: scp runs
    bool copiada_ = false;   // scp has ended: the target's shell decides
    bool puesta_ = false;    // the target's shell put everything in place
    bool terminada_ = false;
    bool detenida_ = false;
    std::optional<QString> fallaCopia_;
    QByteArray salida_, errores_;        // the target's shell
    QByteArray salidaScp_, erroresScp_;  // the source's session
};

// --- Drop and transfer dispatch. ---

using Destino = std::variant<NavegadorLocal*, ClienteSFTP*>;

// Widens one-row drags to their pane's selection, drops repeated payloads, asks once about
// the items that would replace others in the target, and runs one transfer after the other.
void ejecutar(const QList<Arrastre::Carga>& cargas, const QList<QUrl>& urls, const Destino& en,
              const QList<ClienteSFTP*>& clientes, NavegadorLocal* local, const Preguntar& preguntar, Hecho hecho = {});
// Decodes dropped data, then ejecutar().
void soltar(const QList<const QMimeData*>& proveedores, const Destino& en, const QList<ClienteSFTP*>& clientes,
            NavegadorLocal* local, const Preguntar& preguntar, Hecho hecho = {});

// Copies a local file or folder (links stay links) to `destino`, which must not exist.
// A folder is never copied into itself or below itself. The failure's text, or nothing.
std::optional<QString> copiarLocal(const QString& origen, const QString& destino);

}  // namespace Transferencias
