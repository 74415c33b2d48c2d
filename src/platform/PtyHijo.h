#pragma once
// A child process on a pseudo-terminal of its own. The master is opened close-on-exec so it
// never leaks into other children; the child gets a new session with the pty as its controlling
// terminal, no inherited descriptors beyond 0-2, default signal handling and exactly the given
// environment. Only this child is waited for (never waitpid(-1), which would steal QProcess's).
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

class PtyHijo : public QObject {
    Q_OBJECT
public:
    explicit PtyHijo(QObject* padre = nullptr);
    // Ends a running child (as terminar()).
    ~PtyHijo() override;

    // Starts `ejecutable` (a path; no search) with argv = nombrePrograma + argumentos and
    // exactly `entorno` ("NAME=value" texts), in `carpeta` when given. False when no pty or
    // process could be made; a program that cannot be executed exits with code 127.
    bool arrancar(const QString& ejecutable, const QStringList& argumentos, const QStringList& entorno,
                  const QString& nombrePrograma, const std::optional<QString>& carpeta, int filas, int columnas);

    // The running child's process id, 0 when none runs.
    qint64 pid() const { return pid_; }
    bool activo() const { return pid_ > 0; }

    // Bytes for the child's input; what the pty cannot take at once waits for it.
    void escribir(const QByteArray& bytes);
    // The size the child sees (TIOCSWINSZ, which also signals SIGWINCH).
    void redimensionar(int filas, int columnas, int anchoPixeles = 0, int altoPixeles = 0);

    // Sends the child SIGTERM and hangs up its terminal; no terminado() follows, and nothing
    // more reaches the receiver. The child is still reaped when it ends, so it never lingers as
    // a zombie.
    void terminar();

    // Where the child's output goes: called on the main thread, in order, with what one or more
    // reads brought.
    void fijarReceptor(std::function<void(const char*, std::size_t)> receptor) { receptor_ = std::move(receptor); }

    // The pty is read on a thread of its own, so that the kernel's part of each read overlaps
    // with the receiver's work. What it has read and the receiver has not taken yet stays below
    // about this much: beyond it the reading waits, and so, on its full pty, does the child.
    static constexpr std::size_t kMaximoEnEspera = 2 * 1024 * 1024;
    // What has been read and waits for the receiver now.
    std::size_t enEspera() const;

Q_SIGNALS:
    // The child ended, with its raw wait status. Always delivered through the event loop,
    // after the output the child left behind.
    void terminado(int estado);

private:
    struct Lector;

    // Hands what the reading thread brought to the receiver; a flood yields after a few
    // milliseconds and comes back on the next turn of the event loop.
    void entregar();
    // Once the child has ended: all it left, whatever was read and what the pty still holds, in
    // the same turns as entregar(); then its end is told. Stops when the receiver ends the
    // reading (a new generacion_) or this object on the way.
    void vaciar(quint64 generacion, int estado, QElapsedTimer leyendo);
    void pararLector();
    void vaciarEscritura();
    void hijoTerminado();
    void cerrarMaestro();

    int maestro_ = -1;
    int pidfd_ = -1;
    qint64 pid_ = 0;
    quint64 generacion_ = 0;
    std::shared_ptr<Lector> lector_;
    QSocketNotifier* lectura_ = nullptr;  // the reading thread's wake-up
    QSocketNotifier* escrituraNotif_ = nullptr;
    QSocketNotifier* fin_ = nullptr;
    QTimer* sondeo_ = nullptr;  // when pidfd_open is not available
    QByteArray pendiente_;
    std::function<void(const char*, std::size_t)> receptor_;
};
