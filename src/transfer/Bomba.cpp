#include "transfer/Bomba.h"

#include "platform/HijosDeLaApp.h"
#include "platform/Texto.h"
#include "transfer/LectorTar.h"
#include "transfer/Motivo.h"
#include "transfer/Remoto.h"
#include "transfer/SeparadorPreambulo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <csignal>
#include <mutex>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// One child of the pump. Signals go to its process group (it leads one), and only while
// it has not been reaped, so that a recycled process id is never hit.
struct HijoBomba {
    pid_t pid = -1;
    bool recogido = false;
};

struct Bomba::Estado {
    std::mutex m;
    HijoBomba productor;
    HijoBomba consumidor;
    bool cancelado = false;
    // With a grace period, a cancel leaves the consumer running until `plazo`.
    std::chrono::milliseconds gracia{0};
    std::optional<std::chrono::steady_clock::time_point> plazo;

    void senal(HijoBomba& h) {
        if (h.pid > 0 && !h.recogido) ::kill(-h.pid, SIGTERM);
    }
    // Stops a consumer whose grace has run out. Under the lock.
    void vencer() {
        if (plazo && std::chrono::steady_clock::now() >= *plazo) {
            plazo.reset();
            senal(consumidor);
        }
    }
    // How long a wait may last before the grace runs out: -1 without one. Under the lock.
    int esperaMaxima() const {
        if (!plazo) return -1;
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(*plazo - std::chrono::steady_clock::now());
        return int(std::clamp<long long>(falta.count() + 1, 0, 1000));
    }
};

namespace {

using Reloj = std::chrono::steady_clock;
constexpr auto kIntervalo = std::chrono::milliseconds(100);
constexpr int kTamanoTubo = 1 << 20;
constexpr size_t kTrozo = 1 << 20;

void cerrar(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

QString descripcion(const QString& programa, int err) {
    return QFileInfo(programa).fileName() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
}

// Starts a child with its standard streams on the given descriptors, every other descriptor
// closed, signals back to their defaults (the app ignores SIGPIPE; tar and ssh must die of
// it), a process group of its own, so that cancelling reaches what the child starts in turn,
// and the request to end when this thread does (the worker outlives its children; a kill -9
// of the app must not leave them running). posix_spawn cannot ask for the last one.
// The child borrows this process's memory until its exec (vfork): copying the page tables of
// a large process costs milliseconds a start, twice a batch. So between vfork and exec it
// makes system calls only, on values prepared beforehand, and every signal stays blocked
// until it has no handler of ours left to run.
pid_t lanzar(const Bomba::Proceso& p, int entrada, int salida, int errores, int* error) {
    const QByteArray programa = QFile::encodeName(p.programa);
    std::vector<QByteArray> args{programa};
    for (const QString& a : p.argumentos) args.push_back(a.toUtf8());
    std::vector<QByteArray> env;
    for (const QString& e : p.entorno.toStringList()) env.push_back(e.toUtf8());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    sigset_t todas, antes, vacio;
    sigfillset(&todas);
    sigemptyset(&vacio);
    ::pthread_sigmask(SIG_SETMASK, &todas, &antes);
    const pid_t padre = ::getpid();
    // Written by the child when its exec fails; read once the parent runs again.
    volatile int fallo = 0;
    const pid_t pid = ::vfork();
    if (pid == 0) {
        struct sigaction omision{};
        omision.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction actual{};
            if (::sigaction(s, nullptr, &actual) != 0) continue;
            if (actual.sa_handler != SIG_DFL && (actual.sa_handler != SIG_IGN || s == SIGPIPE || s == SIGINT || s == SIGQUIT ||
                                                  s == SIGHUP || s == SIGTERM || s == SIGCHLD))
                ::sigaction(s, &omision, nullptr);
        }
        if (!HijosDeLaApp::atarEnHijo(padre)) ::_exit(127);
        ::setpgid(0, 0);
        if (::dup2(entrada, 0) < 0 || ::dup2(salida, 1) < 0 || ::dup2(errores, 2) < 0) {
            fallo = errno;
            ::_exit(127);
        }
        // Everything from 3 up goes at exec.
        ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
        ::pthread_sigmask(SIG_SETMASK, &vacio, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        fallo = errno;
        ::_exit(127);
    }
    const int errVfork = errno;
    ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    if (pid < 0) {
        *error = errVfork;
        return -1;
    }
    if (fallo != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        *error = fallo;
        return -1;
    }
    return pid;
}

void anadir(QByteArray& destino, const char* datos, ssize_t n) {
    destino.append(datos, n);
    if (destino.size() > Bomba::kErroresMaximos) destino.remove(0, destino.size() - Bomba::kErroresMaximos);
}

// Where the bytes of an error pipe go.
using Sumidero = std::function<void(const char*, size_t)>;

// Reads what an error pipe holds; closes it at its end.
void leerErrores(int& fd, const Sumidero& destino) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            destino(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        cerrar(fd);
        return;
    }
}

bool termino(pid_t pid) {
    siginfo_t si{};
    if (::waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return true;  // not our child any more
    return si.si_pid == pid;
}

// Reaps an ended child under the lock, so that cancelar() never signals a reaped id.
int recoger(std::mutex& m, HijoBomba& h) {
    if (h.pid <= 0) return -1;
    siginfo_t si{};
    while (::waitid(P_PID, id_t(h.pid), &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    std::lock_guard<std::mutex> g(m);
    int estado = 0;
    while (::waitpid(h.pid, &estado, 0) < 0 && errno == EINTR) {}
    h.recogido = true;
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// Drains both error pipes until both processes have ended, then reaps them.
void esperar(Bomba::Estado& e, int& errP, int& errC, const Sumidero& aP, const Sumidero& aC, Bomba::Fin& fin);

}  // namespace

Bomba::Bomba(QObject* padre) : QObject(padre), estado_(std::make_shared<Estado>()) {}

Bomba::~Bomba() {
    detener(false);
    if (hilo_.joinable()) hilo_.join();
}

void Bomba::separarPreambuloDeErrores(const QByteArray& marca) {
    if (hilo_.joinable() || terminada_ || marca.isEmpty()) return;
    marcaPreambulo_ = marca;
}

void Bomba::sanearFlujo() {
    if (hilo_.joinable() || terminada_) return;
    sanear_ = true;
}

void Bomba::dejarTerminarConsumidor(int gracia) {
    if (hilo_.joinable() || terminada_) return;
    std::lock_guard<std::mutex> g(estado_->m);
    estado_->gracia = std::chrono::milliseconds(std::max(gracia, 0));
}

void Bomba::arrancar(const Proceso& productor, const Proceso& consumidor) {
    if (hilo_.joinable() || terminada_) return;
    hilo_ = std::thread([this, productor, consumidor] { trabajar(productor, consumidor); });
}

void Bomba::cancelar() { detener(true); }

void Bomba::detenerAhora() {
    if (terminada_) return;
    detener(false);
    if (hilo_.joinable()) hilo_.join();
    // The worker hands everything over through this object's queue: what it queued, its end
    // last, runs now, in order.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Bomba::detener(bool conGracia) {
    std::lock_guard<std::mutex> g(estado_->m);
    Estado& e = *estado_;
    const bool yaCancelado = e.cancelado;
    e.cancelado = true;
    e.senal(e.productor);
    if (conGracia && e.gracia.count() > 0) {
        // A second cancel does not push the end further away.
        if (!yaCancelado) e.plazo = std::chrono::steady_clock::now() + e.gracia;
        return;
    }
    e.plazo.reset();
    e.senal(e.consumidor);
}

void Bomba::entregar(Fin f) {
    // Queued after every hand-over of this run, so the end comes last.
    QMetaObject::invokeMethod(
        this,
        [this, f = std::move(f)] {
            if (hilo_.joinable()) hilo_.join();
            terminada_ = true;
            Q_EMIT fin(f);
        },
        Qt::QueuedConnection);
}

namespace {

// A descriptor that becomes readable when the child ends (-1 where the kernel has none).
int descriptorDeFin(const HijoBomba& h) {
#ifdef SYS_pidfd_open
    if (h.pid > 0 && !h.recogido) return int(::syscall(SYS_pidfd_open, h.pid, 0));
#endif
    (void)h;
    return -1;
}

void esperar(Bomba::Estado& e, int& errP, int& errC, const Sumidero& aP, const Sumidero& aC, Bomba::Fin& fin) {
    // Each child's end wakes the wait at once; without such descriptors, look again every
    // few milliseconds.
    int finP = descriptorDeFin(e.productor), finC = descriptorDeFin(e.consumidor);
    for (;;) {
        const bool acaboP = e.productor.pid <= 0 || termino(e.productor.pid);
        const bool acaboC = e.consumidor.pid <= 0 || termino(e.consumidor.pid);
        if (acaboP && acaboC) break;
        pollfd fds[4];
        int n = 0;
        if (errP >= 0) fds[n++] = {errP, POLLIN, 0};
        if (errC >= 0) fds[n++] = {errC, POLLIN, 0};
        if (!acaboP && finP >= 0) fds[n++] = {finP, POLLIN, 0};
        if (!acaboC && finC >= 0) fds[n++] = {finC, POLLIN, 0};
        int espera;
        {
            std::lock_guard<std::mutex> g(e.m);
            e.vencer();
            espera = e.esperaMaxima();
        }
        const bool sinAviso = (!acaboP && finP < 0) || (!acaboC && finC < 0);
        if (sinAviso) espera = espera < 0 ? 20 : std::min(espera, 20);
        ::poll(fds, nfds_t(n), espera);
        if (errP >= 0) leerErrores(errP, aP);
        if (errC >= 0) leerErrores(errC, aC);
    }
    cerrar(finP);
    cerrar(finC);
    if (errP >= 0) leerErrores(errP, aP);
    if (errC >= 0) leerErrores(errC, aC);
    fin.estadoProductor = recoger(e.m, e.productor);
    fin.estadoConsumidor = recoger(e.m, e.consumidor);
}

}  // namespace

void Bomba::trabajar(Proceso de, Proceso a) {
    // A write to a consumer that has gone must fail with EPIPE, not end the application.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Estado& e = *estado_;
    Fin fin;
    int salida[2] = {-1, -1}, entrada[2] = {-1, -1}, errP[2] = {-1, -1}, errC[2] = {-1, -1};
    int nulo = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto cerrarTodo = [&] {
        for (int* par : {salida, entrada, errP, errC}) {
            cerrar(par[0]);
            cerrar(par[1]);
        }
        cerrar(nulo);
    };
    for (int* par : {salida, entrada, errP, errC}) {
        if (::pipe2(par, O_CLOEXEC) != 0) {
            fin.errorArranque = QString::fromLocal8Bit(std::strerror(errno));
            cerrarTodo();
            entregar(std::move(fin));
            return;
        }
    }
    if (nulo < 0) {
        fin.errorArranque = QString::fromLocal8Bit(std::strerror(errno));
        cerrarTodo();
        entregar(std::move(fin));
        return;
    }
    // Larger pipes mean fewer wake-ups per megabyte; the default is kept when refused.
    ::fcntl(salida[0], F_SETPIPE_SZ, kTamanoTubo);
    ::fcntl(entrada[1], F_SETPIPE_SZ, kTamanoTubo);
    // A preamble on the error output may be long (an inventory of many files).
    if (!marcaPreambulo_.isEmpty()) ::fcntl(errP[0], F_SETPIPE_SZ, kTamanoTubo);

    // The consumer first, so the producer's first bytes have somewhere to go.
    int err = 0;
    {
        std::lock_guard<std::mutex> g(e.m);
        e.consumidor.pid = lanzar(a, entrada[0], nulo, errC[1], &err);
        if (e.cancelado) e.senal(e.consumidor);
    }
    if (e.consumidor.pid <= 0) {
        fin.errorArranque = descripcion(a.programa, err);
        cerrarTodo();
        entregar(std::move(fin));
        return;
    }
    cerrar(entrada[0]);
    cerrar(errC[1]);
    {
        std::lock_guard<std::mutex> g(e.m);
        e.productor.pid = lanzar(de, nulo, salida[1], errP[1], &err);
        if (e.cancelado) e.senal(e.productor);
    }
    cerrar(salida[1]);
    cerrar(errP[1]);
    cerrar(nulo);
    for (int fd : {salida[0], entrada[1], errP[0], errC[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const Sumidero aC = [&fin](const char* d, size_t n) { anadir(fin.erroresConsumidor, d, ssize_t(n)); };
    const Sumidero soloTexto = [&fin](const char* d, size_t n) { anadir(fin.erroresProductor, d, ssize_t(n)); };

    if (e.productor.pid <= 0) {
        // The consumer has nothing to consume: its input ends, and it is stopped.
        fin.errorArranque = descripcion(de.programa, err);
        cerrar(entrada[1]);
        cerrar(salida[0]);
        {
            std::lock_guard<std::mutex> g(e.m);
            e.senal(e.consumidor);
        }
        esperar(e, errP[0], errC[0], soloTexto, aC, fin);
        cerrarTodo();
        entregar(std::move(fin));
        return;
    }

    // Reports for the main thread, gathered here and handed over a chunk's worth at a time:
    // one hand-over per file would cost the pump a wake-up of the main thread per file. While
    // a preamble is awaited they are held, in order, and go after it.
    std::optional<SeparadorPreambulo> separador;
    bool esperandoPreambulo = false;
    std::vector<std::function<void()>> retenidos;
    // The stream never waits for the preamble: ssh carries both outputs in one window, so a
    // stream left unread would hold the preamble back too. Past kRetenidosMaximos, reports
    // that come while it is awaited are dropped; their files still travel.
    auto informarAlPrincipal = [&](std::function<void()> f) {
        if (esperandoPreambulo && retenidos.size() >= kRetenidosMaximos) return;
        retenidos.push_back(std::move(f));
    };
    auto entregarInformes = [&] {
        if (esperandoPreambulo || retenidos.empty()) return;
        QMetaObject::invokeMethod(
            this,
            [this, informes = std::move(retenidos)] {
                // A report's receiver may end the pump.
                const QPointer<Bomba> viva(this);
                for (const auto& f : informes) {
                    if (!viva) return;
                    f();
                }
            },
            Qt::QueuedConnection);
        retenidos = {};
    };
    auto soltarPreambulo = [&] {
        if (!esperandoPreambulo) return;
        esperandoPreambulo = false;
        const bool entero = separador->entero();
        QMetaObject::invokeMethod(
            this, [this, p = separador->tomar(), entero] { Q_EMIT preambulo(p, entero); }, Qt::QueuedConnection);
        entregarInformes();
    };
    Sumidero aP = soloTexto;
    if (!marcaPreambulo_.isEmpty()) {
        separador.emplace(marcaPreambulo_, kPreambuloMaximo);
        separador->alTexto = soloTexto;
        esperandoPreambulo = true;
        aP = [&](const char* d, size_t n) {
            separador->alimentar(d, n);
            if (separador->fase() == SeparadorPreambulo::Fase::hecho) soltarPreambulo();
        };
    }

    // The reader's reports, on this thread.
    int64_t flujo = 0;
    int64_t archivo = 0;
    auto ultimo = Reloj::now();
    // Progress held back by the interval is told once the interval has passed, also when no
    // more bytes come (a stream that stalls after a burst).
    bool debido = false;
    QString nombreDebido;
    auto informar = [&](const QString& nombre, Reloj::time_point ahora) {
        ultimo = ahora;
        debido = false;
        informarAlPrincipal([this, nombre, a = archivo, f = flujo] { Q_EMIT avanza(nombre, a, f); });
    };
    LectorTar lector;
    lector.sanear = sanear_;
    lector.alEmpezar = [&](const QString& nombre, int64_t tamano) {
        archivo = 0;
        if (debido) nombreDebido = nombre;
        informarAlPrincipal([this, nombre, tamano] { Q_EMIT empieza(nombre, tamano); });
    };
    lector.alAvanzar = [&](const QString& nombre, int64_t n) {
        archivo += n;
        const auto ahora = Reloj::now();
        if (ahora - ultimo <= kIntervalo) {
            debido = true;
            nombreDebido = nombre;
            return;
        }
        informar(nombre, ahora);
    };

    // Read a chunk, show it to the reader, write it on; nothing is buffered beyond the
    // chunk in hand, but for the start of a header that a sanitising reader must see whole
    // before it goes on (`guardado` bytes at the chunk's start, handed to the reader again).
    // The error pipes are drained whenever the loop has to wait, so a process that writes
    // much to standard error never stalls the stream; the producer's at every turn while
    // its preamble is awaited.
    std::vector<char> trozo(kTrozo);
    size_t pendiente = 0, desde = 0;
    size_t guardado = 0, retenidosLector = 0;
    bool fallo = false;
    bool agotado = false;
    for (;;) {
        if (esperandoPreambulo && errP[0] >= 0) leerErrores(errP[0], aP);
        if (esperandoPreambulo && errP[0] < 0) {
            separador->terminar();
            soltarPreambulo();
        }
        if (pendiente == 0 && retenidosLector > 0) {
            std::memmove(trozo.data(), trozo.data() + desde, retenidosLector);
            guardado = retenidosLector;
            retenidosLector = 0;
        }
        if (pendiente == 0 && agotado) break;
        if (pendiente == 0) {
            const ssize_t n = ::read(salida[0], trozo.data() + guardado, trozo.size() - guardado);
            if (n > 0) {
                flujo += int64_t(n);
                const size_t largo = guardado + size_t(n);
                lector.alimentar(trozo.data(), int64_t(largo));
                entregarInformes();
                retenidosLector = size_t(lector.retener());
                guardado = 0;
                pendiente = largo - retenidosLector;
                desde = 0;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The producer closed its output. A header it left unfinished goes on as it
                // came: the consumer tells of the cut stream.
                agotado = true;
                pendiente = guardado;
                desde = 0;
                guardado = 0;
                if (pendiente == 0) break;
            }
        }
        if (pendiente > 0) {
            const ssize_t w = ::write(entrada[1], trozo.data() + desde, pendiente);
            if (w > 0) {
                desde += size_t(w);
                pendiente -= size_t(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) {
                fallo = true;  // the consumer has gone (EPIPE)
                break;
            }
        }
        pollfd fds[3];
        int nf = 0;
        fds[nf++] = pendiente == 0 ? pollfd{salida[0], POLLIN, 0} : pollfd{entrada[1], POLLOUT, 0};
        const int iP = errP[0] >= 0 ? nf : -1;
        if (errP[0] >= 0) fds[nf++] = {errP[0], POLLIN, 0};
        const int iC = errC[0] >= 0 ? nf : -1;
        if (errC[0] >= 0) fds[nf++] = {errC[0], POLLIN, 0};
        int espera;
        {
            std::lock_guard<std::mutex> g(e.m);
            e.vencer();
            espera = e.esperaMaxima();
        }
        if (debido) {
            const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(ultimo + kIntervalo - Reloj::now());
            const int hasta = int(std::clamp<long long>(falta.count() + 1, 0, 1000));
            espera = espera < 0 ? hasta : std::min(espera, hasta);
        }
        if (::poll(fds, nfds_t(nf), espera) < 0 && errno != EINTR) break;
        if (iP >= 0 && fds[iP].revents) leerErrores(errP[0], aP);
        if (iC >= 0 && fds[iC].revents) leerErrores(errC[0], aC);
        if (debido) {
            const auto ahora = Reloj::now();
            if (ahora - ultimo > kIntervalo) informar(nombreDebido, ahora);
        }
        entregarInformes();
    }
    (void)fallo;

    // A producer still writing must see that nobody reads any more, and the consumer must
    // see the end of its input.
    cerrar(entrada[1]);
    cerrar(salida[0]);
    esperar(e, errP[0], errC[0], aP, aC, fin);
    cerrarTodo();
    // The error output has ended: a preamble still awaited never comes, and what was held
    // goes now, before the end.
    if (separador) separador->terminar();
    soltarPreambulo();
    entregarInformes();
    fin.flujo = flujo;
    fin.ultimoCompleto = !lector.actual || lector.pendienteReal == 0;
    entregar(std::move(fin));
}

QString Bomba::Fin::error() const {
    if (!errorArranque.isEmpty()) return errorArranque;
    if (estadoProductor == 0) return textoError(erroresProductor, erroresConsumidor, estadoProductor, estadoConsumidor);
    // A stream that broke off makes the consumer's tar list every name it then missed; those
    // lines would push the producer's reason out of the text's tail.
    static const char* const kEcos[] = {": Not found in archive", "Exiting with failure status due to previous errors",
                                        "This does not look like a tar archive", "Unexpected EOF in archive",
                                        "Error is not recoverable: exiting now"};
    QByteArray propios;
    for (const QByteArray& l : erroresConsumidor.split('\n')) {
        bool eco = false;
        for (const char* e : kEcos) eco = eco || l.contains(e);
        if (!eco) propios += l + '\n';
    }
    return textoError(erroresProductor, propios, estadoProductor, estadoConsumidor);
}

QString Bomba::textoError(const QByteArray& productor, const QByteArray& consumidor) {
    return textoError(productor, consumidor, 0, 0);
}

namespace {

// Why the disk refused a read or a write, for the reasons tar and the server's folder both
// give; nothing for another one.
std::optional<QString> razonDelDisco(const QString& porque) {
    if (porque == QLatin1String("Read-only file system")) return Texto::t("el disco es de solo lectura");
    if (porque == QLatin1String("Input/output error")) return Texto::t("el disco no respondió bien");
    return std::nullopt;
}

// GNU tar's complaint about one item, as the transfers' tar commands have it speak (English
// messages): what could not be done to which item, and why, in the user's words. The side
// that reads the stream's files is the producer's; the one that writes them, the consumer's.
std::optional<QString> deTar(const QString& linea, bool lee) {
    // tar writes a colon inside a name as "\:".
    static const QRegularExpression queja(QStringLiteral(R"(^tar: ((?:[^:\\]|\\.)+): (.+?)(?:: ([^:]+))?$)"));
    const QRegularExpressionMatch m = queja.match(linea);
    if (!m.hasMatch()) return std::nullopt;
    QString nombre = m.captured(1);
    nombre.replace(QStringLiteral("\\:"), QStringLiteral(":"));
    const QString que = m.captured(2);
    const QString porque = m.captured(3);
    if (que == QLatin1String("file changed as we read it"))
        return Texto::rellenar(Texto::t("«%@» cambió mientras se leía."), {nombre});
    if (que.startsWith(QLatin1String("File shrank by")))
        return Texto::rellenar(Texto::t("«%@» se acortó mientras se leía."), {nombre});
    // A write that the disk took only part of: it had no more room. tar gives no reason then.
    if (!lee && porque.isEmpty() && que.startsWith(QLatin1String("Wrote only")))
        return Texto::rellenar(Texto::t("no se pudo escribir «%@»: %@."), {nombre, Texto::t("no queda espacio en el disco")});
    // What the tar that unpacks here refuses of a stream: a name that leaves the folder, a
    // hard link to something the stream did not bring, a name asked for that never came.
    // (tar quotes as its locale does: 'x' or ‘x’.)
    if (que.startsWith(QLatin1String("Member name contains ")) && que.contains(QLatin1String("..")))
        return Texto::rellenar(Texto::t("el servidor mandó «%@», un nombre que sale de la carpeta: no se baja."), {nombre});
    if (const QLatin1String enlace("Cannot hard link to "); que.startsWith(enlace) && que.size() > enlace.size() + 2)
        return Texto::rellenar(Texto::t("«%@» es un enlace a «%@», que no vino con lo bajado: no se baja."),
                               {nombre, que.mid(enlace.size() + 1).chopped(1)});
    if (que == QLatin1String("Not found in archive") && !lee)
        return Texto::rellenar(Texto::t("el servidor no mandó «%@»."), {nombre});
    if (porque.isEmpty() || !(que.startsWith(QLatin1String("Cannot ")) || que.startsWith(QLatin1String("Read error")) ||
                              que.startsWith(QLatin1String("Wrote only"))))
        return std::nullopt;
    if (porque == QLatin1String("Permission denied") || porque == QLatin1String("Operation not permitted"))
        return Texto::rellenar(lee ? Texto::t("no hay permiso para leer «%@».") : Texto::t("no hay permiso para escribir «%@»."),
                               {nombre});
    if (porque == QLatin1String("No such file or directory"))
        return Texto::rellenar(Texto::t("«%@» ya no está."), {nombre});
    std::optional<QString> razon = razonDelDisco(porque);
    if (porque == QLatin1String("Is a directory")) razon = Texto::t("hay una carpeta con ese nombre");
    else if (porque == QLatin1String("Not a directory")) razon = Texto::t("hay un archivo donde iría una carpeta");
    else if (porque == QLatin1String("File name too long")) razon = Texto::t("el nombre es demasiado largo");
    if (!razon) return std::nullopt;
    return Texto::rellenar(lee ? Texto::t("no se pudo leer «%@»: %@.") : Texto::t("no se pudo escribir «%@»: %@."), {nombre, *razon});
}

// The line an upload's server side writes when it cannot work in the user's folder: the
// folder's absolute path and the system's reason ("/home/ana/solo-lectura: Permission
// denied"), told with the folder's name.
std::optional<QString> deCarpeta(const QString& linea) {
    static const QRegularExpression queja(QStringLiteral(R"(^(/.*): ([^:]+)$)"));
    const QRegularExpressionMatch m = queja.match(linea);
    if (!m.hasMatch()) return std::nullopt;
    const QString ruta = m.captured(1);
    QString nombre = ruta.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (nombre.isEmpty()) nombre = QStringLiteral("/");
    nombre = Remoto::visible(nombre);
    const QString porque = m.captured(2);
    if (porque == QLatin1String("Permission denied") || porque == QLatin1String("Operation not permitted"))
        return Texto::rellenar(Texto::t("no hay permiso para escribir en «%@»."), {nombre});
    std::optional<QString> razon = razonDelDisco(porque);
    if (porque == QLatin1String("No space left on device") || porque == QLatin1String("Disk quota exceeded"))
        razon = Texto::t("no queda espacio en el disco");
    if (!razon) return std::nullopt;
    return Texto::rellenar(Texto::t("no se pudo escribir en «%@»: %@."), {nombre, *razon});
}

}  // namespace

QString Bomba::textoError(const QByteArray& productor, const QByteArray& consumidor, int estadoProductor,
                          int estadoConsumidor) {
    auto utf8 = [](const QByteArray& b) {
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString s = dec.decode(b);
        return dec.hasError() ? QString() : s;
    };
    QStringList lineas;
    // tar's complaints about items, in words; its closing line says nothing more once one is.
    QStringList dichas;
    bool deTarDichas = false;
    for (const bool lee : {true, false}) {
        for (QString l : utf8(lee ? productor : consumidor).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (l.startsWith(QStringLiteral("**"))) continue;
            // ssh ends its lines with a carriage return too: blanks at the end are no word.
            while (!l.isEmpty() && l.back().isSpace()) l.chop(1);
            if (l.isEmpty()) continue;
            // tar names itself as it was started: the local one by its whole path. Only tar's
            // lines are read that way: the server's line about a folder it cannot work in names
            // the folder, whose last part may well be "tar".
            static const QRegularExpression tarConRuta(QStringLiteral("^/[^ :]*/tar: "));
            const QString comoTar = QString(l).replace(tarConRuta, QStringLiteral("tar: "));
            std::optional<QString> dicha = deTar(comoTar, lee);
            if (!dicha && !lee) dicha = deCarpeta(l);
            if (dicha) {
                deTarDichas = true;
                if (!dichas.contains(*dicha)) dichas << *dicha;
                continue;
            }
            lineas << comoTar;
        }
    }
    if (deTarDichas) {
        lineas.removeAll(QStringLiteral("tar: Exiting with failure status due to previous errors"));
        // tar's notes on what it took off names ("Removing leading `/' from member names"):
        // what came of those names is said already.
        lineas.removeIf([](const QString& l) { return l.startsWith(QLatin1String("tar: Removing leading ")); });
    }
    const QString juntas = (dichas + lineas).join(QLatin1Char(' '));
    // A connection that went is said so in the user's words, whatever ssh printed about it.
    // (A connection that never came up says so in ssh's own words.)
    static const char* const kCaidas[] = {"Connection closed", "Connection reset", "closed by remote host", "Broken pipe",
                                          "Timeout, server", "send disconnect", "mux_client_request_session",
                                          "Control socket connect"};
    const bool ssh255 = estadoProductor == 255 || estadoConsumidor == 255;
    bool caida = ssh255 && juntas.isEmpty();
    for (const char* c : kCaidas) caida = caida || juntas.contains(QLatin1String(c));
    if (caida) return Texto::t("se perdió la conexión con el servidor.");
    // ssh could not connect or log in: the words the terminal has for it, from the first line
    // that says why.
    if (ssh255)
        for (const QString& l : lineas)
            if (const std::optional<QString> razon = Motivo::deSsh(l, true)) return *razon;
    if (juntas.contains(QLatin1String("timed out"))) return Texto::t("el servidor no respondió a tiempo.");
    if (juntas.contains(QLatin1String("No space left on device"))) return Texto::t("no queda espacio en el disco.");
    // A server's words: escape codes and other controls are written out, not obeyed.
    QString texto = Remoto::visible(juntas);
    if (texto.size() > 200) {
        qsizetype corte = texto.size() - 200;
        // Never start in the middle of a surrogate pair, nor of a word when there is a
        // word's start after the cut.
        if (texto.at(corte).isLowSurrogate()) ++corte;
        const qsizetype blanco = texto.indexOf(QLatin1Char(' '), corte);
        if (blanco >= 0) corte = blanco + 1;
        texto = QStringLiteral("…") + texto.mid(corte);
    }
    return texto.isEmpty() ? Texto::t("terminó con error") : texto;
}
