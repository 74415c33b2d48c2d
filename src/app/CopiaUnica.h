#pragma once
// One running copy per data folder. Two copies on one folder would each restore every tab,
// log in again, attach the same tmux sessions twice and overwrite each other's address book
// at their next save, so the copy that starts second hands over to the first (whose window
// comes to the front) and ends.
//
// The claim is a lock file in the data folder: it names the folder itself, whatever path led
// to it, and a copy killed mid-run leaves a lock whose process is gone, which the next start
// takes over. The running copy listens on a local socket named after the folder, in the
// user's private runtime folder; a second start connects there, asks for the window and
// waits for the answer before it ends, so the window is up front when it has gone.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class CopiaUnica : public QObject {
    Q_OBJECT
public:
    enum class Resultado {
        primera,    // this copy holds the folder: it runs
        entregada,  // another copy holds it and brought its window up: this one ends
        fallo,      // another copy holds it and did not answer
    };

    // `alFrente` runs in the holding copy each time a later start asks for the window.
    CopiaUnica(QString carpetaDatos, std::function<void()> alFrente, QObject* parent = nullptr);
    ~CopiaUnica() override;

    // Claims the folder, or hands over to the copy that holds it; waits at most `esperaMs`
    // for a holder that is still starting to answer.
    Resultado tomar(int esperaMs = 20000);
    // Lets go of the folder (before an update starts the new version on it).
    void soltar();

    // The socket's name: the same for every path to one folder, different for two folders.
    static QString nombreSocket(const QString& carpetaDatos);
    static QString archivoCerrojo(const QString& carpetaDatos);

private:
    bool escuchar();
    bool pedirFrente(int esperaMs);

    QString carpeta_;
    std::function<void()> alFrente_;
    std::unique_ptr<QLockFile> cerrojo_;
    QLocalServer* servidor_ = nullptr;
};
