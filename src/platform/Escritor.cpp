#include "platform/Escritor.h"

#include "platform/AvisosDeArchivos.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString razonDe(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

}  // namespace

bool Escritor::escribirAtomico(const QString& ruta, const QByteArray& datos, QString* razon) {
    auto fallar = [razon](int e) {
        if (razon) *razon = razonDe(e);
        return false;
    };
    const QFileInfo info(ruta);
    const QByteArray carpeta = QFile::encodeName(info.absolutePath());
    // Hidden, beside the target (a rename never crosses file systems), never an existing name.
    QByteArray temporal = carpeta + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporal.data(), O_CLOEXEC);  // 0600
    if (fd < 0) return fallar(errno);
    auto deshacer = [&](int e) {
        ::close(fd);
        ::unlink(temporal.constData());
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
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temporal.constData());
        return fallar(e);
    }
    if (::rename(temporal.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int e = errno;
        ::unlink(temporal.constData());
        return fallar(e);
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(carpeta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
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
