#include "platform/PtyHijo.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

int abrirPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    (void)pid;
    return -1;
}

// Children that were ended on purpose: each is waited for (that pid alone) when it goes, so it
// never stays a zombie, and nobody hears about it.
class Segador : public QObject {
public:
    static Segador& instancia() {
        static QPointer<Segador> s;
        if (!s) s = new Segador(QCoreApplication::instance());
        return *s;
    }

    void recoger(pid_t pid, int pidfd) {
        int estado = 0;
        if (::waitpid(pid, &estado, WNOHANG) == pid) {
            if (pidfd >= 0) ::close(pidfd);
            return;
        }
        if (pidfd >= 0) {
            auto* n = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
            connect(n, &QSocketNotifier::activated, this, [n, pid, pidfd] {
                int st = 0;
                const pid_t r = ::waitpid(pid, &st, WNOHANG);
                if (r == 0) return;
                n->setEnabled(false);
                n->deleteLater();
                ::close(pidfd);
            });
            return;
        }
        auto* t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [t, pid] {
            int st = 0;
            const pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == 0) return;
            t->stop();
            t->deleteLater();
        });
        t->start(100);
    }

private:
    explicit Segador(QObject* padre) : QObject(padre) {}
};

}  // namespace

PtyHijo::PtyHijo(QObject* padre) : QObject(padre) {}

PtyHijo::~PtyHijo() {
    terminar();
    cerrarMaestro();
}

bool PtyHijo::arrancar(const QString& ejecutable, const QStringList& argumentos, const QStringList& entorno,
                       const QString& nombrePrograma, const std::optional<QString>& carpeta, int filas, int columnas) {
    terminar();
    cerrarMaestro();

    const int maestro = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (maestro < 0) return false;
    char nombreEsclavo[128];
    if (::grantpt(maestro) != 0 || ::unlockpt(maestro) != 0 || ::ptsname_r(maestro, nombreEsclavo, sizeof nombreEsclavo) != 0) {
        ::close(maestro);
        return false;
    }
    // The terminal's settings are made here, once, so the child starts with UTF-8 line editing.
    const int esclavo = ::open(nombreEsclavo, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (esclavo < 0) {
        ::close(maestro);
        return false;
    }
    termios t{};
    if (::tcgetattr(esclavo, &t) == 0) {
        t.c_iflag |= IUTF8;
        ::tcsetattr(esclavo, TCSANOW, &t);
    }
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(std::max(filas, 1));
    ws.ws_col = static_cast<unsigned short>(std::max(columnas, 1));
    ::ioctl(maestro, TIOCSWINSZ, &ws);

    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    const QByteArray ruta = QFile::encodeName(ejecutable);
    std::vector<QByteArray> args;
    args.push_back(nombrePrograma.toLocal8Bit());
    for (const QString& a : argumentos) args.push_back(a.toLocal8Bit());
    std::vector<QByteArray> env;
    for (const QString& v : entorno) env.push_back(v.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    const QByteArray dir = carpeta ? QFile::encodeName(*carpeta) : QByteArray();
    const bool conCarpeta = carpeta.has_value() && !carpeta->isEmpty();
    const long maxFd = ::sysconf(_SC_OPEN_MAX);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(esclavo);
        ::close(maestro);
        return false;
    }
    if (pid == 0) {
        ::setsid();
        const int tty = ::open(nombreEsclavo, O_RDWR);
        if (tty < 0) ::_exit(127);
        ::ioctl(tty, TIOCSCTTY, 0);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
#ifdef SYS_close_range
        if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
            for (long fd = 3; fd < (maxFd > 0 ? maxFd : 1024); ++fd) ::close(int(fd));
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &sa, nullptr);
        sigset_t vacio;
        sigemptyset(&vacio);
        ::sigprocmask(SIG_SETMASK, &vacio, nullptr);
        if (conCarpeta) (void)!::chdir(dir.constData());
        ::execve(ruta.constData(), argv.data(), envp.data());
        ::_exit(127);
    }

    ::close(esclavo);
    ::fcntl(maestro, F_SETFL, ::fcntl(maestro, F_GETFL) | O_NONBLOCK);
    maestro_ = maestro;
    pid_ = pid;
    lectura_ = new QSocketNotifier(maestro_, QSocketNotifier::Read, this);
    connect(lectura_, &QSocketNotifier::activated, this, [this] { leer(false); });
    pidfd_ = abrirPidfd(pid);
    if (pidfd_ >= 0) {
        fin_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(fin_, &QSocketNotifier::activated, this, &PtyHijo::hijoTerminado);
    } else {
        sondeo_ = new QTimer(this);
        connect(sondeo_, &QTimer::timeout, this, &PtyHijo::hijoTerminado);
        sondeo_->start(50);
    }
    return true;
}

void PtyHijo::leer(bool hastaVaciar) {
    if (maestro_ < 0) return;
    // A pty hands over a few kilobytes per read. While output keeps coming the reads are
    // gathered into large pieces, so that the receiver (the model, the frame planning) takes
    // each piece once instead of every few kilobytes; and they go on until the pty is empty, so
    // the child is not kept waiting on a full pty between turns of the event loop. A turn still
    // ends after a few milliseconds, so that drawing and input get their share of a flood.
    constexpr std::size_t kPieza = 256 * 1024;
    // What the child left when it ended is read whole, unless something it left behind
    // keeps writing.
    const qint64 turnoNs = (hastaVaciar ? 1000 : 12) * qint64(1000000);
    static thread_local std::unique_ptr<char[]> bufer(new char[kPieza]);
    QElapsedTimer reloj;
    reloj.start();
    std::size_t lleno = 0;
    for (;;) {
        const ssize_t n = ::read(maestro_, bufer.get() + lleno, kPieza - lleno);
        if (n > 0) {
            lleno += std::size_t(n);
            if (lleno < kPieza) continue;
        } else if (n < 0 && errno == EINTR) {
            continue;
        }
        // EOF or EIO: no process holds the terminal any more.
        const bool cerrado = n == 0 || (n < 0 && errno != EAGAIN);
        const bool vacio = n < 0 && errno == EAGAIN;
        if (lleno > 0) {
            QPointer<PtyHijo> vivo(this);
            if (receptor_) receptor_(bufer.get(), lleno);
            if (!vivo || maestro_ < 0) return;
            lleno = 0;
        }
        if (cerrado) {
            if (lectura_) lectura_->setEnabled(false);
            return;
        }
        if (vacio || reloj.nsecsElapsed() >= turnoNs) return;
    }
}

void PtyHijo::escribir(const QByteArray& bytes) {
    if (maestro_ < 0 || bytes.isEmpty()) return;
    pendiente_.append(bytes);
    vaciarEscritura();
}

void PtyHijo::vaciarEscritura() {
    while (!pendiente_.isEmpty() && maestro_ >= 0) {
        const ssize_t n = ::write(maestro_, pendiente_.constData(), std::size_t(pendiente_.size()));
        if (n > 0) {
            pendiente_.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!escrituraNotif_) {
                escrituraNotif_ = new QSocketNotifier(maestro_, QSocketNotifier::Write, this);
                connect(escrituraNotif_, &QSocketNotifier::activated, this, &PtyHijo::vaciarEscritura);
            }
            escrituraNotif_->setEnabled(true);
            return;
        }
        pendiente_.clear();
        break;
    }
    if (escrituraNotif_) escrituraNotif_->setEnabled(false);
}

void PtyHijo::redimensionar(int filas, int columnas, int anchoPixeles, int altoPixeles) {
    if (maestro_ < 0) return;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(std::max(filas, 1));
    ws.ws_col = static_cast<unsigned short>(std::max(columnas, 1));
    ws.ws_xpixel = static_cast<unsigned short>(std::max(anchoPixeles, 0));
    ws.ws_ypixel = static_cast<unsigned short>(std::max(altoPixeles, 0));
    ::ioctl(maestro_, TIOCSWINSZ, &ws);
}

void PtyHijo::hijoTerminado() {
    if (pid_ <= 0) return;
    int estado = 0;
    const pid_t r = ::waitpid(pid_t(pid_), &estado, WNOHANG);
    if (r == 0) return;
    const bool conocido = r == pid_t(pid_);
    // What the child wrote before it went is shown before its end is told.
    if (maestro_ >= 0 && lectura_ && lectura_->isEnabled()) leer(true);
    pid_ = 0;
    if (fin_) {
        fin_->setEnabled(false);
        fin_->deleteLater();
        fin_ = nullptr;
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    if (sondeo_) {
        sondeo_->stop();
        sondeo_->deleteLater();
        sondeo_ = nullptr;
    }
    cerrarMaestro();
    if (!conocido) estado = -1;
    const quint64 generacion = generacion_;
    QMetaObject::invokeMethod(
        this, [this, estado, generacion] { if (generacion == generacion_) Q_EMIT terminado(estado); }, Qt::QueuedConnection);
}

void PtyHijo::terminar() {
    // An end already queued is not told either.
    ++generacion_;
    if (pid_ <= 0) return;
    const pid_t pid = pid_t(pid_);
    ::kill(pid, SIGTERM);
    // Hanging up the terminal also ends a shell that ignores SIGTERM.
    cerrarMaestro();
    if (fin_) {
        fin_->setEnabled(false);
        delete fin_;
        fin_ = nullptr;
    }
    if (sondeo_) {
        delete sondeo_;
        sondeo_ = nullptr;
    }
    const int pidfd = pidfd_;
    pidfd_ = -1;
    pid_ = 0;
    if (QCoreApplication::instance()) {
        Segador::instancia().recoger(pid, pidfd);
    } else {
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (pidfd >= 0) ::close(pidfd);
    }
}

void PtyHijo::cerrarMaestro() {
    delete lectura_;
    lectura_ = nullptr;
    delete escrituraNotif_;
    escrituraNotif_ = nullptr;
    pendiente_.clear();
    if (maestro_ >= 0) ::close(maestro_);
    maestro_ = -1;
}
