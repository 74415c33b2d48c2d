#include "platform/Rutas.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>

namespace Rutas {

namespace {

#if !defined(__APPLE__)
struct stat estado(const QByteArray& ruta, bool* ok) {
    struct stat st {};
    *ok = ::lstat(ruta.constData(), &st) == 0;
    return st;
}

// The top of the mount that holds `ruta`: the last folder upwards on the same device.
QString cimaDelMontaje(const QString& ruta, dev_t dispositivo) {
    QString cima = QFileInfo(ruta).absolutePath();
    for (;;) {
        const QString arriba = QFileInfo(cima).absolutePath();
        struct stat st {};
        if (arriba == cima || ::stat(QFile::encodeName(arriba).constData(), &st) != 0 || st.st_dev != dispositivo) return cima;
        cima = arriba;
    }
}

// A folder of the Trash that is ours to use: a real folder (no link), owned by this user,
// on the device of what goes into it.
bool carpetaPropia(const QString& ruta, dev_t dispositivo) {
    bool ok = false;
    const struct stat st = estado(QFile::encodeName(ruta), &ok);
    return ok && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && st.st_dev == dispositivo;
}

struct Papelera {
    QString carpeta;  // holds files/ and info/
    QString base;     // what Path= is relative to; empty: absolute
};

// The freedesktop Trash for an item: the home Trash when the item is on its device; else the
// Trash at the top of the item's mount, the shared ".Trash/UID" (a sticky folder, no link)
// or this user's ".Trash-UID".
std::optional<Papelera> papeleraPara(const QString& ruta, dev_t dispositivo, int* error) {
    const QString casa = soporteAplicaciones() + QStringLiteral("/Trash");
    QDir().mkpath(soporteAplicaciones());
    struct stat datos {};
    if (::stat(QFile::encodeName(soporteAplicaciones()).constData(), &datos) == 0 && datos.st_dev == dispositivo) {
        for (const char* sub : {"", "/files", "/info"}) {
            const QByteArray c = QFile::encodeName(casa + QLatin1String(sub));
            if (::mkdir(c.constData(), 0700) != 0 && errno != EEXIST) {
                *error = errno;
                return std::nullopt;
            }
        }
        if (!carpetaPropia(casa + QStringLiteral("/files"), dispositivo) || !carpetaPropia(casa + QStringLiteral("/info"), dispositivo)) {
            *error = EACCES;
            return std::nullopt;
        }
        return Papelera{casa, {}};
    }
    const QString cima = cimaDelMontaje(ruta, dispositivo);
    const QString uid = QString::number(::geteuid());
    bool ok = false;
    const struct stat compartida = estado(QFile::encodeName(cima + QStringLiteral("/.Trash")), &ok);
    QStringList candidatas;
    if (ok && S_ISDIR(compartida.st_mode) && (compartida.st_mode & S_ISVTX)) candidatas << cima + QStringLiteral("/.Trash/") + uid;
    candidatas << cima + QStringLiteral("/.Trash-") + uid;
    for (const QString& c : candidatas) {
        bool creada = true;
        for (const char* sub : {"", "/files", "/info"})
            if (::mkdir(QFile::encodeName(c + QLatin1String(sub)).constData(), 0700) != 0 && errno != EEXIST) creada = false;
        if (creada && carpetaPropia(c, dispositivo) && carpetaPropia(c + QStringLiteral("/files"), dispositivo) &&
            carpetaPropia(c + QStringLiteral("/info"), dispositivo))
            return Papelera{c, cima};
    }
    *error = EXDEV;
    return std::nullopt;
}

// The item itself, never what a link points to, goes to the Trash: its info file is claimed
// first, then the item is renamed beside it under the same name, as the Trash asks. The path
// is percent-encoded, so that a name with a line break stays one line a file manager reads
// back whole.
QString moverALaPapelera(const QString& ruta, int* numero) {
    auto fallo = [numero](int e) {
        if (numero) *numero = e;
        return QString();
    };
    const QFileInfo info(ruta);
    const QString absoluta = QDir::cleanPath(info.absoluteFilePath());
    const QByteArray local = QFile::encodeName(absoluta);
    bool ok = false;
    const struct stat st = estado(local, &ok);
    if (!ok) return fallo(errno);
    int e = 0;
    const std::optional<Papelera> p = papeleraPara(absoluta, st.st_dev, &e);
    if (!p) return fallo(e);
    if (absoluta == p->carpeta || absoluta.startsWith(p->carpeta + QLatin1Char('/'))) return fallo(EINVAL);
    const QString anotada = p->base.isEmpty() ? absoluta : QDir(p->base).relativeFilePath(absoluta);
    const QByteArray texto = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(anotada, "/") +
                             "\nDeletionDate=" +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toUtf8() + "\n";
    const QString nombreBase = QFileInfo(absoluta).fileName();
    for (int n = 1; n < 10000; ++n) {
        const QString nombre = n == 1 ? nombreBase : nombreBase + QLatin1Char('.') + QString::number(n);
        const QByteArray rutaInfo = QFile::encodeName(p->carpeta + QStringLiteral("/info/") + nombre + QStringLiteral(".trashinfo"));
        const int fd = ::open(rutaInfo.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fallo(errno);
        }
        const bool escrito = ::write(fd, texto.constData(), size_t(texto.size())) == texto.size();
        ::close(fd);
        const QString destino = p->carpeta + QStringLiteral("/files/") + nombre;
        if (escrito && ::renameat2(AT_FDCWD, local.constData(), AT_FDCWD, QFile::encodeName(destino).constData(),
                                   RENAME_NOREPLACE) == 0)
            return destino;
        const int motivo = escrito ? errno : EIO;
        ::unlink(rutaInfo.constData());
        if (motivo == EEXIST) continue;
        return fallo(motivo);
    }
    return fallo(EEXIST);
}
#endif

}  // namespace

// The kernel's no-replace rename, and where a file system lacks it, moves that fail on an
// existing name.
int renombrarSinReemplazar(const QByteArray& de, const QByteArray& a) {
#if defined(__APPLE__)
    if (::renamex_np(de.constData(), a.constData(), RENAME_EXCL) == 0) return 0;
    return errno;
#else
    if (::renameat2(AT_FDCWD, de.constData(), AT_FDCWD, a.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    struct stat st {};
    if (::lstat(de.constData(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        // mkdir claims the name atomically; renaming a folder over our own empty one is then safe.
        if (::mkdir(a.constData(), 0700) != 0) return errno;
        if (::rename(de.constData(), a.constData()) == 0) return 0;
        const int e = errno;
        ::rmdir(a.constData());
        return e;
    }
    if (::link(de.constData(), a.constData()) != 0) return errno;
    if (::unlink(de.constData()) != 0) {
        const int e = errno;
        ::unlink(a.constData());
        return e;
    }
    return 0;
#endif
}

QString soporteAplicaciones() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

QString descargas() {
    QString d = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return d.isEmpty() ? QDir::home().filePath(QStringLiteral("Downloads")) : d;
}

QString temporal() { return QDir::tempPath(); }

bool cabeSocket(qsizetype largo) { return largo >= 0 && std::size_t(largo) < sizeof(sockaddr_un::sun_path); }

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

QString aLaPapelera(const QString& ruta, int* numero) {
#if !defined(__APPLE__)
    // Qt's own move looks through a link (one whose target is gone cannot go) and writes
    // the path unencoded, which a name with a line break splits in two.
    return moverALaPapelera(ruta, numero);
#else
    QFile f(ruta);
    errno = 0;
    if (!f.moveToTrash()) {
        if (numero) *numero = errno ? errno : EIO;
        return {};
    }
    return f.fileName();
#endif
}

}  // namespace Rutas
