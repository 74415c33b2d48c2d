#include "platform/Rutas.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Rutas {

namespace {

#if !defined(__APPLE__)
// Qt looks through a link before trashing it and refuses one whose target is gone; the link
// itself can still go to the home Trash, with its info file claimed first as the
// freedesktop Trash asks.
QString enlaceRotoALaPapelera(const QString& ruta, QString* error) {
    auto fallo = [error](const QString& texto) {
        if (error) *error = texto;
        return QString();
    };
    const QString papelera = soporteAplicaciones() + QStringLiteral("/Trash");
    for (const char* sub : {"/files", "/info"})
        if (!QDir().mkpath(papelera + QLatin1String(sub))) return fallo(QString::fromLocal8Bit(std::strerror(EACCES)));
    const QFileInfo info(ruta);
    const QByteArray texto = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(info.absoluteFilePath(), "/") +
                             "\nDeletionDate=" +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const QString nombre = n == 1 ? info.fileName() : info.fileName() + QLatin1Char('.') + QString::number(n);
        const QByteArray rutaInfo = QFile::encodeName(papelera + QStringLiteral("/info/") + nombre + QStringLiteral(".trashinfo"));
        const int fd = ::open(rutaInfo.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fallo(QString::fromLocal8Bit(std::strerror(errno)));
        }
        const bool escrito = ::write(fd, texto.constData(), size_t(texto.size())) == texto.size();
        ::close(fd);
        const QString destino = papelera + QStringLiteral("/files/") + nombre;
        if (escrito && ::renameat2(AT_FDCWD, QFile::encodeName(ruta).constData(), AT_FDCWD,
                                   QFile::encodeName(destino).constData(), RENAME_NOREPLACE) == 0)
            return destino;
        const int e = escrito ? errno : EIO;
        ::unlink(rutaInfo.constData());
        if (e == EEXIST) continue;
        return fallo(QString::fromLocal8Bit(std::strerror(e)));
    }
    return fallo(QString::fromLocal8Bit(std::strerror(EEXIST)));
}
#endif

}  // namespace

QString soporteAplicaciones() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

QString descargas() {
    QString d = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return d.isEmpty() ? QDir::home().filePath(QStringLiteral("Downloads")) : d;
}

QString temporal() { return QDir::tempPath(); }

QString carpetaLocal(const QString& elegida) {
    // Taken literally: "~/x" names a folder called "~" here, as it would for any other program.
    if (!elegida.isEmpty() && QFileInfo::exists(elegida)) return elegida;
    // Many desktops have no Downloads folder (a server install, another language's name for
    // it): the home folder then, rather than a pane that opens on an error.
    const QString d = descargas();
    return QFileInfo(d).isDir() ? d : QDir::homePath();
}

QString expandirTilde(const QString& ruta) {
    if (ruta == QLatin1String("~")) return QDir::homePath();
    if (ruta.startsWith(QLatin1String("~/"))) return QDir::homePath() + ruta.mid(1);
    return ruta;
}

QString abreviarCasa(const QString& ruta) {
    const QString casa = QDir::homePath();
    if (ruta == casa) return QStringLiteral("~");
    if (ruta.startsWith(casa + QLatin1Char('/'))) return QLatin1Char('~') + ruta.mid(casa.size());
    return ruta;
}

QString aLaPapelera(const QString& ruta) { return aLaPapelera(ruta, nullptr); }

QString aLaPapelera(const QString& ruta, QString* error) {
    QFile f(ruta);
    if (!f.moveToTrash()) {
#if !defined(__APPLE__)
        struct stat enlace {};
        struct stat objetivo {};
        const QByteArray n = QFile::encodeName(ruta);
        if (::lstat(n.constData(), &enlace) == 0 && S_ISLNK(enlace.st_mode) && ::stat(n.constData(), &objetivo) != 0)
            return enlaceRotoALaPapelera(ruta, error);
#endif
        if (error) *error = f.errorString();
        return {};
    }
    return f.fileName();
}

}  // namespace Rutas
