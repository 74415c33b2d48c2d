/*
 * Helpers shared by the tests: temporary folders, running a program to its end with captured
 * output, polling a condition while Qt events run, and scoped fixtures that cap file size, mount a
 * small tmpfs, or slow down opens on a mount through fanotify permission events. Each scoped
 * fixture sets up its state in its constructor and undoes it in its destructor. DiscoChico and
 * CarpetaLenta record a reason string when the system refuses, instead of failing. It also has
 * synthetic double clicks, a search of the trash for given bytes, and the process's peak resident
 * memory read from /proc.
 */
#include "support/Apoyo.h"

#include "platform/EmuladorTerminal.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace apoyo {

CarpetaTemporal::CarpetaTemporal() : dir_(QDir::tempPath() + QStringLiteral("/pellmora-prueba-XXXXXX")) {
    // The temporary folder is narrowed to owner-only access (0700).
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// modo uses octal permission bits mapped onto Qt flags. For example, 0755 gives the owner read,
// write and execute, and gives group and others read and execute.
bool CarpetaTemporal::escribir(const QString& nombre, const QByteArray& datos, int modo) const {
    QFile f(archivo(nombre));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(datos);
    f.close();
    QFileDevice::Permissions p;
    if (modo & 0400) p |= QFileDevice::ReadOwner;
    if (modo & 0200) p |= QFileDevice::WriteOwner;
    if (modo & 0100) p |= QFileDevice::ExeOwner;
    if (modo & 0040) p |= QFileDevice::ReadGroup;
    if (modo & 0010) p |= QFileDevice::ExeGroup;
    if (modo & 0004) p |= QFileDevice::ReadOther;
    if (modo & 0001) p |= QFileDevice::ExeOther;
    return f.setPermissions(p);
}

// Returns a default Resultado if the program does not start in time. Standard input is closed
// after writing, so programs that read to the end of input can finish. On timeout the process is
// killed and reaped for up to 2 s. estado is set only on a normal exit within the limit.
Resultado correr(const QString& programa, const QStringList& args, const QProcessEnvironment& entorno,
                 const QByteArray& entrada, int ms) {
    Resultado r;
    QProcess p;
    p.setProcessEnvironment(entorno);
    p.start(programa, args);
    if (!p.waitForStarted(ms)) return r;
    if (!entrada.isEmpty()) p.write(entrada);
    p.closeWriteChannel();
    r.terminado = p.waitForFinished(ms);
    if (!r.terminado) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.salida = p.readAllStandardOutput();
    r.errores = p.readAllStandardError();
    if (r.terminado && p.exitStatus() == QProcess::NormalExit) r.estado = p.exitCode();
    return r;
}

// Checks listo before the deadline, so a condition that is already true returns true even with ms
// 0. Each round runs Qt events for up to 20 ms and then sleeps 2 ms.
bool esperar(const std::function<bool()>& listo, int ms) {
    QDeadlineTimer limite(ms);
    while (!listo()) {
        if (limite.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool cuadrosDibujados(QWidget* raiz, int ms) {
    return esperar([raiz] {
        QList<EmuladorTerminal*> vistas = raiz->findChildren<EmuladorTerminal*>();
        // findChildren does not include the root itself, so a root that is an emulator view is
        // added by hand.
        if (auto* propia = qobject_cast<EmuladorTerminal*>(raiz)) vistas << propia;
        return std::none_of(vistas.begin(), vistas.end(), [](EmuladorTerminal* v) { return v->cuadroPendiente(); });
    }, ms);
}

QString ejecutablePellmora() { return QStringLiteral(PELLMORA_EXE); }
QString ejecutableAskpass() { return QStringLiteral(PELLMORA_ASKPASS_EXE); }
QString carpetaFuentes() { return QStringLiteral(PELLMORA_SOURCE_DIR); }

QString leerTexto(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
// True only when PELLMORA_SANDBOX is exactly "1".
bool enCaja() { return qEnvironmentVariable("PELLMORA_SANDBOX") == QLatin1String("1"); }

}  // namespace apoyo

namespace apoyo {

LimiteDeArchivo::LimiteDeArchivo(long bytes) {
    struct rlimit r {};
    ::getrlimit(RLIMIT_FSIZE, &r);
    viejo_ = long(r.rlim_cur);
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of killing the
    // test process. Only the soft limit is changed.
    senal_ = std::signal(SIGXFSZ, SIG_IGN);
    r.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &r);
}

// Puts back the old soft limit and then the old SIGXFSZ handler.
LimiteDeArchivo::~LimiteDeArchivo() {
    struct rlimit r {};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = rlim_t(viejo_);
    ::setrlimit(RLIMIT_FSIZE, &r);
    std::signal(SIGXFSZ, senal_);
}

DiscoChico::DiscoChico(long bytes) {
    const QByteArray r = QFile::encodeName(ruta());
    QDir().mkpath(ruta());
    // Mounting needs root. Otherwise razon_ says why and listo_ stays false, so the destructor
    // unmounts nothing.
    if (::geteuid() != 0) {
        razon_ = QStringLiteral("mounting a tmpfs needs root");
        return;
    }
    const QByteArray opciones = "size=" + QByteArray::number(qlonglong(bytes)) + ",mode=0700";
    if (::mount("tmpfs", r.constData(), "tmpfs", MS_NOSUID | MS_NODEV, opciones.constData()) != 0) {
        razon_ = QStringLiteral("cannot mount a tmpfs here: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    listo_ = true;
}

DiscoChico::~DiscoChico() {
    // MNT_DETACH unmounts lazily, so it succeeds even while files on the tmpfs are still open.
    if (listo_) ::umount2(QFile::encodeName(ruta()).constData(), MNT_DETACH);
}

// Every open on the mount that holds carpeta raises a permission event. The thread counts it,
// sleeps ms_ and then allows it, so each open is delayed by ms_. FAN_NONBLOCK with a 20 ms poll
// lets the thread see fin_ regularly.
CarpetaLenta::CarpetaLenta(const QString& carpeta, int ms) : ms_(ms) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) {
        razon_ = QStringLiteral("fanotify: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                        QFile::encodeName(carpeta).constData()) != 0) {
        razon_ = QStringLiteral("fanotify_mark: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        return;
    }
    hilo_ = std::thread([this] {
        alignas(fanotify_event_metadata) char buf[4096];
        while (!fin_.load()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) continue;
            auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
            for (ssize_t resto = n; FAN_EVENT_OK(m, resto); m = FAN_EVENT_NEXT(m, resto)) {
                if (m->mask & FAN_OPEN_PERM) {
                    ++aperturas_;
                    // Once shutdown has begun, events are allowed at once so the destructor does
                    // not wait out the delays.
                    if (!fin_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
                    fanotify_response r{m->fd, FAN_ALLOW};
                    (void)!::write(fd_, &r, sizeof r);
                }
                // Each event carries its own descriptor for the opened file, which has to be
                // closed.
                if (m->fd >= 0) ::close(m->fd);
            }
        }
    });
}

CarpetaLenta::~CarpetaLenta() {
    fin_ = true;
    // The thread is joined before fd_ is closed, so it never reads from a closed descriptor.
    if (hilo_.joinable()) hilo_.join();
    if (fd_ >= 0) ::close(fd_);  // what is still waiting goes through
}

void dobleClic(QWidget* w, QPoint enW) {
    QWidget* ventana = w->window();
    QWindow* win = ventana->windowHandle();
    // Positions are mapped into the top-level window, because the events go to its QWindow rather
    // than to w.
    const QPoint l = w->mapTo(ventana, enW);
    auto enviar = [&](QEvent::Type t, Qt::MouseButtons botones) {
        QMouseEvent e(t, QPointF(l), win->mapToGlobal(QPointF(l)), Qt::LeftButton, botones, Qt::NoModifier);
        QApplication::sendEvent(win, &e);
    };
    // Press, release, double click, release: the order Qt delivers for a real double click.
    enviar(QEvent::MouseButtonPress, Qt::LeftButton);
    enviar(QEvent::MouseButtonRelease, Qt::NoButton);
    enviar(QEvent::MouseButtonDblClick, Qt::LeftButton);
    enviar(QEvent::MouseButtonRelease, Qt::NoButton);
}

bool enPapelera(const QByteArray& contenido) {
    // The user trash folder under the generic data location. Files are matched by content at any
    // depth, and the size is compared before anything is read.
    const QString papelera = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    QDirIterator it(papelera, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.size() == contenido.size() && f.open(QIODevice::ReadOnly) && f.readAll() == contenido) return true;
    }
    return false;
}

qint64 picoDeMemoriaKB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:")) return l.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

}  // namespace apoyo
