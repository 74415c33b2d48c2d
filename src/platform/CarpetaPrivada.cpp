#include "platform/CarpetaPrivada.h"

#include "platform/Rutas.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Long enough for a maker to lock what it has just made, on a machine under load.
constexpr time_t kJoven = 120;

bool mismo(int fd, const QByteArray& ruta) {
    struct stat abierto {}, nombrado {};
    return ::fstat(fd, &abierto) == 0 && ::lstat(ruta.constData(), &nombrado) == 0 && abierto.st_dev == nombrado.st_dev &&
           abierto.st_ino == nombrado.st_ino;
}

// A socket in the folder that a process accepts connections on.
bool alguienEscucha(const QString& carpeta) {
    const QDir dir(carpeta);
    for (const QString& n : dir.entryList(QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QByteArray ruta = QFile::encodeName(dir.filePath(n));
        struct stat st {};
        if (::lstat(ruta.constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_un dir_un {};
        if (size_t(ruta.size()) >= sizeof(dir_un.sun_path)) return true;  // cannot tell: in use
        dir_un.sun_family = AF_UNIX;
        std::memcpy(dir_un.sun_path, ruta.constData(), size_t(ruta.size()));
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return true;
        const bool responde = ::connect(s, reinterpret_cast<const sockaddr*>(&dir_un), sizeof(dir_un)) == 0;
        ::close(s);
        if (responde) return true;
    }
    return false;
}

}  // namespace

CarpetaPrivada::CarpetaPrivada(const QString& base, const QString& prefijo) {
    // A cleaner of another process may remove a folder between its making and its locking:
    // the name must still lead to the very folder locked.
    for (int intento = 0; intento < 8 && fd_ < 0; ++intento) {
        QByteArray plantilla = QFile::encodeName(base + QLatin1Char('/') + prefijo + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(plantilla.data())) return;  // 0700
        const int fd = ::open(plantilla.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && mismo(fd, plantilla)) {
            fd_ = fd;
            ruta_ = QFile::decodeName(plantilla);
        } else {
            ::close(fd);
        }
    }
}

CarpetaPrivada::~CarpetaPrivada() {
    if (fd_ < 0) return;
    QDir(ruta_).removeRecursively();
    ::close(fd_);
}

QString CarpetaPrivada::conservar() {
    // The descriptor stays open, unnamed, until the process ends: so does the hold.
    fd_ = -1;
    return ruta_;
}

const QStringList& CarpetaPrivada::prefijos() {
    static const QStringList p{QStringLiteral("pellmora-ssh-"), QStringLiteral("pellmora-intento-"),
                               QStringLiteral("pellmora-agente-"), QStringLiteral("pellmora-marcas-"),
                               QStringLiteral("pellmora-captura-")};
    return p;
}

int CarpetaPrivada::quitarHuerfanasEn(const QString& carpeta) {
    int quitadas = 0;
    const QDir dir(carpeta);
    QStringList filtros;
    for (const QString& p : prefijos()) filtros << p + QLatin1Char('*');
    for (const QString& nombre : dir.entryList(filtros, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray ruta = QFile::encodeName(dir.filePath(nombre));
        struct stat st {};
        if (::lstat(ruta.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (std::time(nullptr) - st.st_mtime < kJoven) continue;
        const int fd = ::open(ruta.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Held: a live process's. Free: its maker is gone, unless something still serves in it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && mismo(fd, ruta) && !alguienEscucha(dir.filePath(nombre)) &&
            QDir(dir.filePath(nombre)).removeRecursively())
            ++quitadas;
        ::close(fd);
    }
    return quitadas;
}

int CarpetaPrivada::quitarHuerfanas() {
    QStringList carpetas{Rutas::temporal()};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists() && QDir(runtime) != QDir(Rutas::temporal())) carpetas << runtime;
    int quitadas = 0;
    for (const QString& c : carpetas) quitadas += quitarHuerfanasEn(c);
    return quitadas;
}
