#pragma once
// One running copy per data folder. Two copies on one folder would each restore every tab,
// log in again, attach the same tmux sessions twice and overwrite each other's address book
// at their next save, so the copy that starts second hands over to the first (whose window
// comes to the front) and ends.
//
// The claim is a lock file in the data folder: it names the folder itself, whatever path led
// to it, and a copy killed mid-run leaves a lock whose process is gone, which the next start
// takes over. The running copy listens on a local socket named after the folder alone (a
// start from an su or ssh -X session, with a runtime folder of its own, must find it too);
// a second start connects there, asks for the window and waits for the answer before it
// ends, so the window is up front when it has gone. The socket's name is one that any user
// could take first, so each side makes sure that the other runs as the same user, and a start
// that meets another user there says so: neither the copy that runs nor the one that cannot
// reach it is to blame. When that other process leaves the name, the running copy takes it
// back, so that later starts reach it again.
//
// A data folder this user cannot write (read-only, on a read-only disk) holds no lock of
// anyone's: a start says so, with the reason, rather than blame another copy.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;
class QTimer;

class CopiaUnica : public QObject {
    Q_OBJECT
public:
    enum class Resultado {
        primera,    // this copy holds the folder: it runs
        entregada,  // another copy holds it and brought its window up: this one ends
        fallo,      // another copy holds it and could not be reached, or did not answer
        ajena,      // another copy holds it, and another user's process holds the name it is reached by
        ocupada,    // another copy holds it; this start asked it for nothing
        sinEscritura,  // the folder cannot be written (`razon` says why): nobody holds it
    };

    // How long a start waits for the holder before it says that it cannot reach it.
    static constexpr int kEsperaMs = 5000;

    // `alFrente` runs in the holding copy each time a later start asks for the window.
    CopiaUnica(QString carpetaDatos, std::function<void()> alFrente, QObject* parent = nullptr);
    ~CopiaUnica() override;

    // Claims the folder, or hands over to the copy that holds it; waits at most `esperaMs`
    // for a holder that is still starting to answer.
    Resultado tomar(int esperaMs = kEsperaMs);
    // Claims the folder, or says that another copy holds it, without asking that copy for
    // anything: for a start that must run its own work or none at all.
    Resultado tomarSinEntregar();
    // The user whose process holds the socket's name, when it is another user: after `tomar`
    // gave `ajena`, and after a first start that could not listen because of it (that copy
    // runs, but no later start can reach it).
    const std::optional<QString>& usuarioAjeno() const { return ajeno_; }
    // Why the folder cannot be written, in the user's words, after `sinEscritura`.
    QString razon() const;
    // Lets go of the folder (before an update starts the new version on it).
    void soltar();

    // The socket's name (in the abstract namespace): the same for every path to one folder
    // and from every session, different for two folders.
    static QString nombreSocket(const QString& carpetaDatos);
    static QString archivoCerrojo(const QString& carpetaDatos);

private:
    enum class Pedido { entregada, nadie, ajena };
    // Makes the lock; false when the folder cannot be written (`razon` then says why).
    bool prepararCerrojo();
    bool escuchar();
    // A server listening on the folder's name, or nothing (and why, in `error`).
    QLocalServer* abrirServidor(QString* error);
    void atender();
    Pedido pedirFrente(int esperaMs);
    // Whether the process at the socket's name runs as another user; notes that user.
    bool nombreDeOtroUsuario();

    QString carpeta_;
    std::function<void()> alFrente_;
    std::unique_ptr<QLockFile> cerrojo_;
    QLocalServer* servidor_ = nullptr;
    // Tries the name again while another process holds it.
    QTimer* reintento_ = nullptr;
    std::optional<QString> ajeno_;
    int sinEscritura_ = 0;  // the error number of the folder's test write
};
