/*
 * Runs one program to its end on a pseudo-terminal of its own. correr builds every byte the child
 * needs, opens the terminal and three pipes, and forks. The child rearranges descriptors and
 * signals before execve, and a failed exec sends its errno back through the third pipe. The parent
 * then drains the terminal and both pipes without blocking, passes terminal text to the responder,
 * and reaps the child once both pipes close or the deadline passes.
 */
#include "platform/ProcesoPty.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace ProcesoPty {
namespace {

// Closes its descriptor when it goes out of scope, so each early return in correr closes what was
// opened so far; copying is deleted so nothing is closed twice.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { cerrar(); }
    void cerrar() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Drains a non-blocking descriptor into destino until EAGAIN; a zero read or any other error sets
// abierto to false.
void leerHasta(int fd, QByteArray& destino, bool& abierto) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            destino.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        abierto = false;  // end of file, or the terminal hung up (EIO)
        return;
    }
}

// Continues after partial writes and EINTR; stops at the first write that returns zero or fails
// otherwise.
void escribirTodo(int fd, const QByteArray& datos) {
    qsizetype hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, size_t(datos.size() - hecho));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        hecho += n;
    }
}

}  // namespace

Resultado correr(const QString& programa, const QStringList& argumentos, const QStringList& entorno,
                 const Responder& responder, int ms, int heredado) {
    Resultado r;
    QDeadlineTimer limite(ms);

    // Everything the child needs is prepared before fork: after it, only calls that are
    // safe in a copy of a multi-threaded process.
    const QByteArray ruta = programa.toLocal8Bit();
    std::vector<QByteArray> argsB, envB;
    argsB.push_back(ruta);
    for (const QString& a : argumentos) argsB.push_back(a.toLocal8Bit());
    for (const QString& e : entorno) envB.push_back(e.toLocal8Bit());
    std::vector<char*> argv, envp;
    for (auto& a : argsB) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envB) envp.push_back(e.data());
    envp.push_back(nullptr);

    Descriptor maestro(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (maestro.fd < 0 || ::grantpt(maestro.fd) != 0 || ::unlockpt(maestro.fd) != 0) {
        r.falla = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    char nombreEsclavo[128];
    if (::ptsname_r(maestro.fd, nombreEsclavo, sizeof nombreEsclavo) != 0) {
        r.falla = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    // Held open here until the end, so the terminal does not hang up before the child opens it.
    Descriptor esclavo(::open(nombreEsclavo, O_RDWR | O_NOCTTY | O_CLOEXEC));
    Descriptor nulo(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int salida[2], error[2], aviso[2];
    if (esclavo.fd < 0 || nulo.fd < 0 || ::pipe2(salida, O_CLOEXEC) != 0) {
        r.falla = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    Descriptor salidaL(salida[0]), salidaE(salida[1]);
    if (::pipe2(error, O_CLOEXEC) != 0) {
        r.falla = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    Descriptor errorL(error[0]), errorE(error[1]);
    // Carries errno back when exec fails; closed by a successful exec.
    if (::pipe2(aviso, O_CLOEXEC) != 0) {
        r.falla = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    Descriptor avisoL(aviso[0]), avisoE(aviso[1]);

    // A terminal that does not echo: answers never show up in what the program reads back.
    struct termios modo;
    if (::tcgetattr(esclavo.fd, &modo) == 0) {
        modo.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(esclavo.fd, TCSANOW, &modo);
    }

    struct rlimit lim;
    // Bounds the child's fallback close loop: the soft descriptor limit when it is finite and
    // below 1048576, else 65536.
    const int limiteDescriptores =
        (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 1048576)
            ? int(lim.rlim_cur) : 65536;
    const pid_t pid = ::fork();
    if (pid < 0) {
        r.falla = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    if (pid == 0) {
        ::setsid();
        // Out of the way of the numbers below first; F_DUPFD leaves the copy open across exec.
        const int copiaHeredado = heredado >= 0 ? ::fcntl(heredado, F_DUPFD, 10) : -1;
        // Opened after setsid without O_NOCTTY, then TIOCSCTTY: the pty becomes the new session's
        // controlling terminal, which is what /dev/tty reaches.
        const int tty = ::open(nombreEsclavo, O_RDWR);
        if (tty >= 0) ::ioctl(tty, TIOCSCTTY, 0);
        ::dup2(nulo.fd, 0);
        ::dup2(salidaE.fd, 1);
        ::dup2(errorE.fd, 2);
        // Every other descriptor of the parent stays out of the child; the exec-failure pipe
        // moves to 3 and stays close-on-exec.
        int avisoFd = 3;
        // dup2 clears close-on-exec on its copy, so the flag is set again; a pipe already at 3
        // keeps the flag it got from pipe2.
        if (avisoE.fd != 3) {
            ::dup2(avisoE.fd, 3);
            ::fcntl(3, F_SETFD, FD_CLOEXEC);
        }
        unsigned primeroACerrar = 4;
        if (copiaHeredado >= 0) {
            ::dup2(copiaHeredado, kDescriptorHeredado);
            primeroACerrar = kDescriptorHeredado + 1;
        }
        // close_range shuts everything from primeroACerrar up in one call (5 with a handed-down
        // descriptor, else 4); if it fails, each number below the limit computed before fork is
        // closed one by one.
        if (::syscall(SYS_close_range, primeroACerrar, ~0u, 0u) != 0)
            for (int fd = int(primeroACerrar); fd < limiteDescriptores; ++fd) ::close(fd);
        struct sigaction porOmision;
        std::memset(&porOmision, 0, sizeof porOmision);
        porOmision.sa_handler = SIG_DFL;
        // Ignored dispositions and the signal mask survive execve, so both are reset.
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &porOmision, nullptr);
        sigset_t nada;
        sigemptyset(&nada);
        ::sigprocmask(SIG_SETMASK, &nada, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        // Only after a failed execve: its errno reaches the parent through descriptor 3.
        const int e = errno;
        (void)!::write(avisoFd, &e, sizeof e);
        ::_exit(127);
    }

    // Unless the parent's own write ends are closed, no pipe would ever read end-of-file.
    salidaE.cerrar();
    errorE.cerrar();
    avisoE.cerrar();
    int errnoHijo = 0;
    ssize_t n;
    do {
        n = ::read(avisoL.fd, &errnoHijo, sizeof errnoHijo);
    } while (n < 0 && errno == EINTR);
    // A whole errno means exec failed and the child exits with 127; a zero read means the
    // successful exec closed the pipe.
    if (n == ssize_t(sizeof errnoHijo)) {
        ::waitpid(pid, nullptr, 0);
        r.falla = QString::fromLocal8Bit(std::strerror(errnoHijo));
        return r;
    }
    r.arranco = true;

    for (int fd : {maestro.fd, salidaL.fd, errorL.fd}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool salidaAbierta = true, errorAbierto = true, terminalAbierta = true;
    QByteArray terminal;
    int estado = 0;
    bool termino = false;
    while (!termino) {
        // The child is reaped only after both pipes close, so no output still in them is lost.
        if (!salidaAbierta && !errorAbierto) {
            const pid_t w = ::waitpid(pid, &estado, WNOHANG);
            if (w == pid) {
                termino = true;
                break;
            }
        }
        // Negative when there is no deadline (a negative ms), else the milliseconds left; zero
        // ends the loop with the child still running.
        const qint64 resta = limite.remainingTime();
        if (resta == 0) break;
        struct pollfd fds[3];
        nfds_t cuantos = 0;
        if (terminalAbierta) fds[cuantos++] = {maestro.fd, POLLIN, 0};
        if (salidaAbierta) fds[cuantos++] = {salidaL.fd, POLLIN, 0};
        if (errorAbierto) fds[cuantos++] = {errorL.fd, POLLIN, 0};
        // Once both pipes are closed only the exit is awaited, in short steps.
        const int espera = (!salidaAbierta && !errorAbierto) ? 5 : int(std::min<qint64>(resta < 0 ? 1000 : resta, 1000));
        const int listos = ::poll(fds, cuantos, espera);
        if (listos < 0 && errno != EINTR) break;
        if (terminalAbierta) {
            const qsizetype antes = terminal.size();
            leerHasta(maestro.fd, terminal, terminalAbierta);
            // The responder sees all terminal text since its last answer; clearing after an answer
            // keeps one prompt from being answered twice.
            if (terminal.size() != antes && responder) {
                if (auto respuesta = responder(terminal)) {
                    escribirTodo(maestro.fd, *respuesta);
                    terminal.clear();
                }
            }
        }
        if (salidaAbierta) leerHasta(salidaL.fd, r.salida, salidaAbierta);
        if (errorAbierto) leerHasta(errorL.fd, r.error, errorAbierto);
    }
    // Reached on the deadline or a failing poll: the child is killed and reaped.
    if (!termino) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &estado, 0);
        r.aTiempo = false;
        r.codigo = -1;
        return r;
    }
    r.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return r;
}

}  // namespace ProcesoPty
