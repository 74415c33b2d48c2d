#include "platform/Escritor.h"

#include "platform/AvisosDeArchivos.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString razonDe(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

}  // namespace

namespace {

// A new temporary file beside the target, locked by this writer (see quitarTemporalesHuerfanos).
// The lock is taken after the file is created: a cleaner that got there first may have
// removed the name meanwhile, so the name must still lead to this very file once it is ours.
int temporalBloqueado(const QByteArray& carpeta, const QString& nombre, QByteArray& temporal) {
    for (int intento = 0; intento < 8; ++intento) {
        // Hidden, beside the target (a rename never crosses file systems), never an existing name.
        temporal = carpeta + "/." + QFile::encodeName(nombre) + ".XXXXXX";
        const int fd = ::mkostemp(temporal.data(), O_CLOEXEC);  // 0600
        if (fd < 0) return -1;
        int r;
        do r = ::flock(fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        struct stat abierto {}, nombrado {};
        if (r == 0 && ::fstat(fd, &abierto) == 0 && ::lstat(temporal.constData(), &nombrado) == 0 &&
            abierto.st_dev == nombrado.st_dev && abierto.st_ino == nombrado.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool Escritor::escribirAtomico(const QString& ruta, const QByteArray& datos, QString* razon) {
    auto fallar = [razon](int e) {
        if (razon) *razon = razonDe(e);
        return false;
    };
    const QFileInfo info(ruta);
    const QByteArray carpeta = QFile::encodeName(info.absolutePath());
    QByteArray temporal;
    const int fd = temporalBloqueado(carpeta, info.fileName(), temporal);
    if (fd < 0) return fallar(errno);
    auto deshacer = [&](int e) {
        ::unlink(temporal.constData());
        ::close(fd);
        return fallar(e);
    };
    qsizetype hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, size_t(datos.size() - hecho));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing will not take more on a retry.
        if (n < 0) return deshacer(errno);
        if (n == 0) return deshacer(ENOSPC);
        hecho += n;
    }
    // Some file systems only find out at the flush that the space is gone.
    if (::fsync(fd) != 0) return deshacer(errno);
    // Renamed while still open, so the lock holds until the temporary name is gone.
    if (::rename(temporal.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0)
        return deshacer(errno);
    // Flushed already: a failing close can no longer leave a short file in place.
    if (::close(fd) != 0) return fallar(errno);
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(carpeta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

int Escritor::quitarTemporalesHuerfanos(const QString& carpeta, const std::function<bool(const QString&)>& esNuestro) {
    int quitados = 0;
    const QStringList nombres = QDir(carpeta).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& n : nombres) {
        // "." NAME "." and the six characters mkostemp fills in.
        if (n.size() < 9 || n.at(n.size() - 7) != QLatin1Char('.')) continue;
        bool sufijo = true;
        for (qsizetype i = n.size() - 6; i < n.size(); ++i) {
            const char16_t c = n.at(i).unicode();
            sufijo = sufijo && c < 128 && std::isalnum(int(c));
        }
        if (!sufijo || !esNuestro(n.mid(1, n.size() - 8))) continue;
        const QByteArray ruta = QFile::encodeName(QDir(carpeta).filePath(n));
        const int fd = ::open(ruta.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat abierto {}, nombrado {};
        // Its writer's lock, or a writer that has just created it and is about to lock it (it
        // then sees its name gone and starts over with a new one).
        if (::fstat(fd, &abierto) == 0 && S_ISREG(abierto.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(ruta.constData(), &nombrado) == 0 && abierto.st_dev == nombrado.st_dev &&
            abierto.st_ino == nombrado.st_ino && ::unlink(ruta.constData()) == 0)
            ++quitados;
        ::close(fd);
    }
    return quitados;
}

bool Escritor::guardar(const QString& ruta, const QByteArray& datos) {
    QString razon;
    const bool ok = escribirAtomico(ruta, datos, &razon);
    AvisosDeArchivos::compartidos().informar(ruta, ok, razon);
    return ok;
}

QString Escritor::apartarIlegible(const QString& ruta, const QByteArray* leidos) {
    const QFileInfo info(ruta);
    const QString prefijo = info.fileName() + QStringLiteral(".ilegible-");
    if (leidos) {
        const QDir carpeta = info.absoluteDir();
        for (const QFileInfo& otra : carpeta.entryInfoList({prefijo + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
            if (otra.size() != leidos->size()) continue;
            QFile f(otra.absoluteFilePath());
            if (f.open(QIODevice::ReadOnly) && f.readAll() == *leidos) return {};
        }
    }
    const QString base = info.absoluteFilePath() + QStringLiteral(".ilegible-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 0; n < 1000; ++n) {
        const QString destino = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(destino) || QFileInfo(destino).isSymLink()) continue;
        if (leidos && escribirAtomico(destino, *leidos)) return destino;
        // Unreadable to us, or no room for a copy: moved aside unread (a rename needs no room).
        if (::rename(QFile::encodeName(info.absoluteFilePath()).constData(), QFile::encodeName(destino).constData()) == 0) {
            ::chmod(QFile::encodeName(destino).constData(), 0600);
            return destino;
        }
        return {};
    }
    return {};
}

Escritor::Escritor() : hilo_([this] { correr(); }) {}

Escritor::~Escritor() {
    {
        std::lock_guard<std::mutex> l(m_);
        fin_ = true;
    }
    cv_.notify_all();
    hilo_.join();
}

void Escritor::pedir(const QString& ruta, Contenido contenido) {
    {
        std::lock_guard<std::mutex> l(m_);
        pendiente_ = Pedido{ruta, std::move(contenido), ++pedidos_};
    }
    cv_.notify_all();
}

void Escritor::esperar() {
    std::unique_lock<std::mutex> l(m_);
    const quint64 hasta = pedidos_;
    listo_.wait(l, [&] { return hechos_ >= hasta; });
}

bool Escritor::alDia() {
    std::lock_guard<std::mutex> l(m_);
    return alDia_;
}

void Escritor::correr() {
    for (;;) {
        Pedido p;
        {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [&] { return fin_ || pendiente_.has_value(); });
            if (!pendiente_) return;
            p = std::move(*pendiente_);
            pendiente_.reset();
        }
        std::optional<bool> ok;
        // A failed write leaves the old file whole; the next request tries again.
        if (auto datos = p.contenido()) ok = guardar(p.ruta, *datos);
        {
            std::lock_guard<std::mutex> l(m_);
            hechos_ = p.numero;
            if (ok) alDia_ = *ok;
        }
        listo_.notify_all();
    }
}
