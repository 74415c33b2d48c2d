#include "transfer/Conexiones.h"

#include "addressbook/Modelos.h"
#include "platform/CarpetaPrivada.h"
#include "platform/Programas.h"
#include "platform/Rutas.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Conexiones {
namespace {

struct Estado {
    std::mutex m;
    QString carpeta;
    bool intentada = false;
    QHash<const QObject*, QString> usos;  // who -> the socket it uses
};

Estado& estado() {
    static Estado e;
    return e;
}

const QString kPrefijo = QStringLiteral("pellmora-ssh-");

// A socket's path may not pass 107 bytes, and ssh refuses to start at all with a control path
// longer than that. Below the folder come "/", its 6 random characters, "/", the 16 of a
// socket's name and the 17 that ssh adds while it sets the socket up.
bool caben(const QByteArray& base) {
    return Rutas::cabeSocket(base.size() + 1 + QFile::encodeName(kPrefijo).size() + 6 + 1 + 16 + 17);
}

// The runtime folder of the session when it is this user's alone, else the temporary one;
// none when the sockets would not fit in either (a long temporary folder).
QString base() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime.isEmpty() && ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) == 0 && caben(runtime))
        return QFile::decodeName(runtime);
    if (caben(QFile::encodeName(Rutas::temporal()))) return Rutas::temporal();
    return {};
}

// Runs ssh's control command (stop, exit) on one socket and waits for it; plain fork and
// exec, so that it also works while the application object is going away.
void ordenar(const QString& socket, const char* orden) {
    const QByteArray ssh = QFile::encodeName(Programas::ruta(QStringLiteral("ssh")));
    const QByteArray ruta = "ControlPath=\"" + QFile::encodeName(socket) + '"';
    const char* argv[] = {ssh.constData(), "-o", ruta.constData(), "-O", orden, "pellmora", nullptr};
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t omision;
    sigemptyset(&omision);
    sigaddset(&omision, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &omision);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, ssh.constData(), &acciones, &attr, const_cast<char**>(argv), environ) == 0) {
        // Never waitpid(-1): QProcess reaps its own children.
        for (int i = 0; i < 300; ++i) {
            const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) break;
            ::usleep(10000);
            if (i == 299) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&acciones);
}

QString carpeta() {
    Estado& e = estado();
    std::lock_guard<std::mutex> g(e.m);
    if (e.intentada) return e.carpeta;
    e.intentada = true;
    const QString donde = base();
    if (donde.isEmpty()) return {};
    // Held for as long as this process lives: a start after a crash knows it for a dead one's.
    CarpetaPrivada hecha(donde, kPrefijo);
    if (!hecha.valida()) return {};
    e.carpeta = hecha.conservar();
    // Also when the application object goes without a quit (a test's end).
    qAddPostRoutine(cerrarTodas);
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { cerrarTodas(); });
    return e.carpeta;
}

}  // namespace

QString socket(const Servidor& srv) {
    const QString c = carpeta();
    if (c.isEmpty()) return {};
    // Everything that makes it another login: an edit of the server gets a connection of
    // its own. A short name: ssh adds 17 characters while it sets the socket up, and a
    // socket's path may not pass 107 bytes.
    const QString clave = srv.usuario + QChar(0) + srv.host + QChar(0) + QString::number(srv.puerto) + QChar(0) +
                          (srv.llaveID ? srv.llaveID->toString() : QString()) + QChar(0) + srv.llave + QChar(0) +
                          (srv.llaveGuardada ? QStringLiteral("1") : QString()) + QChar(0) + srv.salto + QChar(0) +
                          srv.id.toString();
    const QByteArray h = QCryptographicHash::hash(clave.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return c + QLatin1Char('/') + QString::fromLatin1(h);
}

QStringList opciones(const Servidor& srv) {
    const QString s = socket(srv);
    if (s.isEmpty()) return {};
    // ssh reads "%" in a control path as the start of a token.
    QString ruta = s;
    ruta.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return {QStringLiteral("-o"), QStringLiteral("ControlMaster=auto"), QStringLiteral("-o"),
            QStringLiteral("ControlPath=\"") + ruta + QLatin1Char('"'), QStringLiteral("-o"),
            QStringLiteral("ControlPersist=%1").arg(kPersistencia)};
}

void usar(const QObject* quien, const Servidor& srv) {
    const QString s = socket(srv);
    if (s.isEmpty()) return;
    Estado& e = estado();
    QString antes;
    {
        std::lock_guard<std::mutex> g(e.m);
        antes = e.usos.value(quien);
        if (antes == s) return;
        e.usos.insert(quien, s);
        if (antes.isEmpty()) return;
        for (const QString& otro : std::as_const(e.usos))
            if (otro == antes) return;
    }
    ordenar(antes, "stop");
}

void soltar(const QObject* quien) {
    Estado& e = estado();
    QString antes;
    {
        std::lock_guard<std::mutex> g(e.m);
        antes = e.usos.take(quien);
        if (antes.isEmpty()) return;
        for (const QString& otro : std::as_const(e.usos))
            if (otro == antes) return;
    }
    if (QFileInfo::exists(antes)) ordenar(antes, "stop");
}

void cerrar(const Servidor& srv) {
    const QString s = socket(srv);
    if (!s.isEmpty() && QFileInfo::exists(s)) ordenar(s, "exit");
}

void cerrarTodas() {
    Estado& e = estado();
    QString c;
    {
        std::lock_guard<std::mutex> g(e.m);
        c = e.carpeta;
        e.usos.clear();
    }
    if (c.isEmpty()) return;
    const QStringList sockets = QDir(c).entryList(QDir::System | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& s : sockets) ordenar(QDir(c).filePath(s), "exit");
    for (const QString& s : QDir(c).entryList(QDir::System | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        ::unlink(QFile::encodeName(QDir(c).filePath(s)).constData());
    ::rmdir(QFile::encodeName(c).constData());
}

}  // namespace Conexiones
