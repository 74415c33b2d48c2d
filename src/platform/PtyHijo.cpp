#include "platform/PtyHijo.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <system_error>
#include <thread>
#include <unistd.h>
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

// A pty hands over a few kilobytes per read. The reads are gathered into large pieces, so that
// the receiver (the model, the frame planning) takes each piece once instead of every few
// kilobytes.
constexpr std::size_t kPieza = 256 * 1024;
// A turn of the event loop gives the receiver this much of a flood; drawing and input get the rest.
constexpr qint64 kTurnoNs = 12 * qint64(1000000);
// A piece reaches the receiver in slices of about this much of its time, sized by what the last
// slice cost: a few bytes can cost the receiver a whole screen (a repeat, a screen alignment
// test), and a piece of such bytes taken at once would hold the loop for seconds.
constexpr qint64 kRebanadaNs = 2 * qint64(1000000);
// Never less than this: a receiver whose every call costs alike still takes a flood at its pace.
constexpr std::size_t kRebanadaMinima = 8 * 1024;
constexpr std::size_t kRebanadaMaxima = 32 * 1024;
// What the child left when it ended is read whole, unless something it left behind keeps writing.
constexpr qint64 kVaciadoNs = 1000 * qint64(1000000);
// A pty quiet this long has ended its flood: the pieces kept for it go back to the system.
constexpr int kReposoMs = 50;

// A piece's memory straight from the system, and back to it when the piece goes: resident only
// as far as reads have filled it, and never left behind in an allocator's arena (the reading
// thread's own, which would keep what a flood once took).
struct Desmapear {
    void operator()(char* p) const { ::munmap(p, kPieza); }
};
using Bufer = std::unique_ptr<char, Desmapear>;

Bufer nuevoBufer() {
    void* p = ::mmap(nullptr, kPieza, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return Bufer(static_cast<char*>(p));
}

}  // namespace

// The reading thread and what it hands over. The master belongs to PtyHijo, which closes it only
// after the thread has been joined.
struct PtyHijo::Lector {
    struct Pieza {
        Bufer datos;
        std::size_t largo = 0;
    };

    int maestro = -1;
    int parada = -1;  // an eventfd: written once, to end the thread's wait on the pty
    // An eventfd the main thread watches: readable while pieces wait for it. It stays so while
    // a flood lasts, which brings the main thread back on its next turn.
    int despertador = -1;
    std::thread hilo;

    mutable std::mutex m;
    std::condition_variable hayLugar;
    std::deque<Pieza> cola;
    std::vector<Bufer> libres;  // pieces handed over already, for reuse
    std::size_t enEspera = 0;
    bool avisado = false;  // the main thread has been woken and not yet found the queue empty
    bool reposo = false;   // the pty has been quiet since the pieces kept were let go
    bool parar = false;
    bool fin = false;  // nobody holds the terminal any more, or what the child left has been read
    std::size_t rebanada = kRebanadaMaxima;  // the receiver's next slice, main thread only

    ~Lector() {
        if (parada >= 0) ::close(parada);
        if (despertador >= 0) ::close(despertador);
    }

    Bufer tomarBufer() {
        {
            std::lock_guard g(m);
            if (!libres.empty()) {
                auto b = std::move(libres.back());
                libres.pop_back();
                return b;
            }
        }
        return nuevoBufer();
    }

    // Every piece a flood has in flight is used again while it lasts: mapping a piece afresh
    // costs a page fault for each page read into, and unmapping one a flush of every core's
    // address cache, more than the reading itself. One handed back once the pty has gone
    // quiet goes at once.
    void devolver(Bufer b) {
        std::lock_guard g(m);
        if (!reposo && libres.size() < PtyHijo::kMaximoEnEspera / kPieza + 2) libres.push_back(std::move(b));
    }

    // The next piece for the receiver; none once all was taken, and then the next piece read
    // wakes the main thread again. It counts as waiting until the receiver has taken it
    // (tomados()).
    bool tomar(Pieza& p) {
        std::lock_guard g(m);
        if (cola.empty()) {
            if (avisado) {
                quint64 cuenta = 0;
                while (::read(despertador, &cuenta, sizeof cuenta) < 0 && errno == EINTR) {
                }
                avisado = false;
            }
            return false;
        }
        p = std::move(cola.front());
        cola.pop_front();
        return true;
    }

    bool vacia() const {
        std::lock_guard g(m);
        return cola.empty();
    }

    void tomados(std::size_t n) {
        {
            std::lock_guard g(m);
            enEspera -= n;
        }
        hayLugar.notify_one();
    }

    // The rest of a piece, from `desde`, first in line again.
    void reponer(Pieza p, std::size_t desde) {
        const std::size_t resto = p.largo - desde;
        std::memmove(p.datos.get(), p.datos.get() + desde, resto);
        p.largo = resto;
        std::lock_guard g(m);
        cola.push_front(std::move(p));
    }

    void detener() {
        if (!hilo.joinable()) return;
        {
            std::lock_guard g(m);
            parar = true;
        }
        hayLugar.notify_all();
        const quint64 uno = 1;
        while (::write(parada, &uno, sizeof uno) < 0 && errno == EINTR) {
        }
        hilo.join();
    }

    // On the thread: reads while there is room, and wakes the main thread (once, until it has
    // found the queue empty) with what came.
    void leer() {
        ::pthread_setname_np(::pthread_self(), "pty");
        Bufer bufer;
        for (;;) {
            {
                std::unique_lock lk(m);
                hayLugar.wait(lk, [this] { return parar || enEspera < kMaximoEnEspera; });
                if (parar) return;
            }
            pollfd fds[2] = {{maestro, POLLIN, 0}, {parada, POLLIN, 0}};
            // The receiver catches up many times within one flood, so only a quiet pty ends it:
            // then the pieces kept go, and an idle tab holds none (a quiet tab's next reads
            // take little of a fresh piece's memory).
            bool guarda = bool(bufer);
            if (!guarda) {
                std::lock_guard g(m);
                guarda = !libres.empty();
            }
            const int listos = ::poll(fds, 2, guarda ? kReposoMs : -1);
            if (listos < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (listos == 0) {
                bufer.reset();
                std::vector<Bufer> sueltos;
                {
                    std::lock_guard g(m);
                    sueltos.swap(libres);
                    reposo = true;
                }
                continue;
            }
            if (fds[1].revents != 0) return;
            if (!bufer) bufer = tomarBufer();
            // Until the pty is empty, so the child is not kept waiting on a full pty.
            std::size_t lleno = 0;
            bool cerrado = (fds[0].revents & POLLNVAL) != 0;
            while (!cerrado && lleno < kPieza) {
                const ssize_t n = ::read(maestro, bufer.get() + lleno, kPieza - lleno);
                if (n > 0) {
                    lleno += std::size_t(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && errno == EAGAIN) {
                    break;
                } else {
                    // EOF or EIO: no process holds the terminal any more.
                    cerrado = true;
                }
            }
            {
                std::lock_guard g(m);
                if (lleno > 0) {
                    reposo = false;
                    // While the main thread is behind, what comes joins the last piece waiting.
                    if (!cola.empty() && cola.back().largo + lleno <= kPieza) {
                        std::memcpy(cola.back().datos.get() + cola.back().largo, bufer.get(), lleno);
                        cola.back().largo += lleno;
                    } else {
                        cola.push_back({std::move(bufer), lleno});
                    }
                    enEspera += lleno;
                }
                if (cerrado) fin = true;
                if (lleno > 0 && !avisado) {
                    avisado = true;
                    const quint64 uno = 1;
                    while (::write(despertador, &uno, sizeof uno) < 0 && errno == EINTR) {
                    }
                }
            }
            if (cerrado) return;
        }
    }
};

PtyHijo::PtyHijo(QObject* padre) : QObject(padre) {}

PtyHijo::~PtyHijo() {
    terminar();
    cerrarMaestro();
}

std::size_t PtyHijo::enEspera() const {
    if (!lector_) return 0;
    std::lock_guard g(lector_->m);
    return lector_->enEspera;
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
    auto lector = std::make_shared<Lector>();
    lector->maestro = maestro;
    lector->parada = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    lector->despertador = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lector->parada < 0 || lector->despertador < 0) {
        ::close(esclavo);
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
    Lector* l = lector.get();
    try {
        lector->hilo = std::thread([l] { l->leer(); });
    } catch (const std::system_error&) {
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        ::close(maestro);
        maestro_ = -1;
        pid_ = 0;
        return false;
    }
    lector_ = std::move(lector);
    lectura_ = new QSocketNotifier(lector_->despertador, QSocketNotifier::Read, this);
    connect(lectura_, &QSocketNotifier::activated, this, &PtyHijo::entregar);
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

void PtyHijo::entregar() {
    const std::shared_ptr<Lector> l = lector_;
    if (!l) return;
    QPointer<PtyHijo> vivo(this);
    QElapsedTimer reloj;
    reloj.start();
    Lector::Pieza p;
    while (l->tomar(p)) {
        std::size_t hecho = 0;
        while (hecho < p.largo) {
            const std::size_t n = std::min(p.largo - hecho, l->rebanada);
            const qint64 antes = reloj.nsecsElapsed();
            if (receptor_) receptor_(p.datos.get() + hecho, n);
            if (!vivo || lector_ != l) return;
            l->tomados(n);
            hecho += n;
            const double costo = double(std::max<qint64>(reloj.nsecsElapsed() - antes, 1));
            l->rebanada = std::size_t(std::clamp(double(n) * double(kRebanadaNs) / costo, double(kRebanadaMinima), double(kRebanadaMaxima)));
            // The rest on a later turn: the main thread is still woken.
            if (hecho < p.largo && reloj.nsecsElapsed() >= kTurnoNs) {
                l->reponer(std::move(p), hecho);
                return;
            }
        }
        l->devolver(std::move(p.datos));
        if (reloj.nsecsElapsed() >= kTurnoNs) return;
    }
}

void PtyHijo::vaciar(quint64 generacion, int estado, QElapsedTimer leyendo) {
    if (generacion != generacion_) return;
    const std::shared_ptr<Lector> l = lector_;
    if (l) {
        // What the thread had not read yet, a piece a turn, queued for entregar() as the thread
        // would have; what keeps coming after kVaciadoNs of it is left unread.
        if (l->vacia() && !l->fin) {
            if (!leyendo.isValid()) leyendo.start();
            auto bufer = l->tomarBufer();
            std::size_t lleno = 0;
            bool acabado = false;
            while (lleno < kPieza) {
                const ssize_t n = ::read(maestro_, bufer.get() + lleno, kPieza - lleno);
                if (n > 0) {
                    lleno += std::size_t(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    acabado = true;
                    break;
                }
            }
            if (acabado || leyendo.nsecsElapsed() >= kVaciadoNs) l->fin = true;
            if (lleno > 0) {
                std::lock_guard g(l->m);
                l->cola.push_back({std::move(bufer), lleno});
                l->enEspera += lleno;
            } else {
                l->devolver(std::move(bufer));
            }
        }
        QPointer<PtyHijo> vivo(this);
        entregar();
        if (!vivo || generacion != generacion_) return;
        if (!l->vacia() || !l->fin) {
            QTimer::singleShot(0, this, [this, generacion, estado, leyendo] { vaciar(generacion, estado, leyendo); });
            return;
        }
    }
    cerrarMaestro();
    QMetaObject::invokeMethod(
        this, [this, estado, generacion] { if (generacion == generacion_) Q_EMIT terminado(estado); }, Qt::QueuedConnection);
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
    // The pid is free for reuse from here on: nothing may signal it any more.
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
    if (!conocido) estado = -1;
    // What the child wrote before it went is shown before its end is told, over as many turns
    // as the receiver needs, so that a flood's costly end does not hold the window either. The
    // reading is the main thread's from here on, and only its turns hand over what is left.
    if (lector_) {
        lector_->detener();
        if (lectura_) lectura_->setEnabled(false);
    }
    vaciar(generacion_, estado, QElapsedTimer());
}

void PtyHijo::terminar() {
    // An end already queued is not told either.
    ++generacion_;
    if (pid_ <= 0) {
        // A child that has ended may still have its output on the way to the receiver.
        cerrarMaestro();
        return;
    }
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

void PtyHijo::pararLector() {
    delete lectura_;
    lectura_ = nullptr;
    if (!lector_) return;
    // Joined before the master closes: a descriptor is never closed under a thread polling it.
    lector_->detener();
    lector_.reset();
}

void PtyHijo::cerrarMaestro() {
    pararLector();
    delete escrituraNotif_;
    escrituraNotif_ = nullptr;
    pendiente_.clear();
    if (maestro_ >= 0) ::close(maestro_);
    maestro_ = -1;
}
