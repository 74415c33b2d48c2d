#pragma once
// Small helpers shared by the tests: temporary folders, running a program and
// collecting what it printed, waiting on the event loop.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QDir>
#include <QPoint>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <thread>

class QWidget;

namespace apoyo {

// A private (0700) temporary folder, removed with the object.
class CarpetaTemporal {
public:
    CarpetaTemporal();
    QString ruta() const { return dir_.path(); }
    QString archivo(const QString& nombre) const { return dir_.filePath(nombre); }
    bool escribir(const QString& nombre, const QByteArray& datos, int modo = 0644) const;

private:
    QTemporaryDir dir_;
};

struct Resultado {
    int estado = -1;        // exit status, or -1 when it did not end normally
    bool terminado = false; // ended within the time limit
    QByteArray salida;
    QByteArray errores;
};

// Runs a program to its end (bounded by `ms`), feeding `entrada` on standard input.
Resultado correr(const QString& programa, const QStringList& args,
                 const QProcessEnvironment& entorno = QProcessEnvironment::systemEnvironment(),
                 const QByteArray& entrada = {}, int ms = 30000);

// Spins the event loop until `listo` or the time runs out; whether it became ready.
bool esperar(const std::function<bool()>& listo, int ms = 10000);

// Spins the event loop until every terminal view in the widget (the widget itself included)
// has drawn its last change: they draw on a frame timer, which a loaded machine delays.
bool cuadrosDibujados(QWidget* raiz, int ms = 20000);

// A double click at `enW` in the widget, as the window system delivers it: to its window first.
void dobleClic(QWidget* w, QPoint enW);

// The built pellmora executable and the source tree.
QString ejecutablePellmora();
// ssh's password-prompt program, built beside it.
QString ejecutableAskpass();
QString carpetaFuentes();

// The whole of a text file as UTF-8; empty when it cannot be read.
QString leerTexto(const QString& ruta);

// While it lives, no file of this process may grow past `bytes`: write() then comes up short
// and fails (EFBIG), as it does on a full disk; SIGXFSZ is ignored meanwhile.
class LimiteDeArchivo {
public:
    explicit LimiteDeArchivo(long bytes);
    ~LimiteDeArchivo();
    LimiteDeArchivo(const LimiteDeArchivo&) = delete;
    LimiteDeArchivo& operator=(const LimiteDeArchivo&) = delete;

private:
    long viejo_ = -1;
    void (*senal_)(int) = nullptr;
};

// A tmpfs of `bytes` mounted on a new folder (root only), unmounted with the object. `lista()`
// is false, with the reason in `razon()`, when it could not be mounted.
class DiscoChico {
public:
    explicit DiscoChico(long bytes);
    ~DiscoChico();
    bool listo() const { return listo_; }
    const QString& razon() const { return razon_; }
    QString ruta() const { return tmp_.archivo(QStringLiteral("disco")); }

private:
    CarpetaTemporal tmp_;
    bool listo_ = false;
    QString razon_;
};

// While it lives, every open of a file or folder on the file system that holds `carpeta`
// waits `ms` before the kernel lets it through (fanotify permission events; root only): a
// slow network or cloud mount, without one. `listo()` is false, with the reason in `razon()`,
// when the kernel refused.
class CarpetaLenta {
public:
    CarpetaLenta(const QString& carpeta, int ms);
    ~CarpetaLenta();
    CarpetaLenta(const CarpetaLenta&) = delete;
    CarpetaLenta& operator=(const CarpetaLenta&) = delete;
    bool listo() const { return fd_ >= 0; }
    const QString& razon() const { return razon_; }
    int aperturas() const { return aperturas_.load(); }

private:
    int fd_ = -1;
    int ms_ = 0;
    std::atomic<bool> fin_{false};
    std::atomic<int> aperturas_{0};
    std::thread hilo_;
    QString razon_;
};

// Inside the sandbox of scripts/sandbox.sh (private HOME, keyring, tmux): tests that
// touch the keyring, HOME or tmux are skipped outside it.
bool enCaja();

// Some file in the user's Trash holds exactly `contenido` (a test writes a unique text into
// the file it expects to be moved there).
bool enPapelera(const QByteArray& contenido);

// The peak of this process's resident memory (since start, or since the kernel was told to
// start it over through /proc/self/clear_refs), in KiB.
qint64 picoDeMemoriaKB();

}  // namespace apoyo

#define REQUIERE_CAJA() \
    do { if (!::apoyo::enCaja()) GTEST_SKIP() << "needs scripts/sandbox.sh (private keyring and HOME)"; } while (0)
