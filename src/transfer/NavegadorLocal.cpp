#include "transfer/NavegadorLocal.h"

#include "addressbook/Depuracion.h"
#include "platform/Preferencias.h"
#include "platform/Idioma.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/NombreArchivo.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString descripcion(const QString& ruta, int codigo) {
    return ruta + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(codigo));
}

QByteArray nativa(const QString& ruta) { return QFile::encodeName(ruta); }

QString carpetaDe(const QString& ruta) {
    const qsizetype barra = ruta.lastIndexOf(QLatin1Char('/'));
    if (barra < 0) return QStringLiteral(".");
    return barra == 0 ? QStringLiteral("/") : ruta.left(barra);
}

QString unir(const QString& carpeta, const QString& nombre) {
    return carpeta.endsWith(QLatin1Char('/')) ? carpeta + nombre : carpeta + QLatin1Char('/') + nombre;
}

// rename() silently replaces what the new name held. This never does: the kernel's
// no-replace rename, and where a file system lacks it, moves that fail on an existing name.
int renombrarSinReemplazar(const QByteArray& de, const QByteArray& a) {
#if defined(__APPLE__)
    if (::renamex_np(de.constData(), a.constData(), RENAME_EXCL) == 0) return 0;
    return errno;
#else
    if (::renameat2(AT_FDCWD, de.constData(), AT_FDCWD, a.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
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

}  // namespace

NavegadorLocal::NavegadorLocal(QObject* parent) : NavegadorLocal(Preferencias::compartidas(), parent) {}

NavegadorLocal::NavegadorLocal(Preferencias& preferencias, QObject* parent)
    : QObject(parent), ruta_(carpetaPorOmision(preferencias)) {
    recargar();
}

QUrl NavegadorLocal::carpetaPorOmision() { return carpetaPorOmision(Preferencias::compartidas()); }

QUrl NavegadorLocal::carpetaPorOmision(const Preferencias& preferencias) {
    return QUrl::fromLocalFile(Rutas::carpetaLocal(preferencias.texto(QStringLiteral("carpetaLocal"))));
}

void NavegadorLocal::fijarRuta(const QUrl& ruta) {
    if (ruta_ == ruta) return;
    ruta_ = ruta;
    Q_EMIT rutaCambio();
}

void NavegadorLocal::fijarOrden(const QList<Criterio>& orden) {
    if (orden_ == orden) return;
    orden_ = orden;
    Q_EMIT ordenCambio();
}

void NavegadorLocal::fijarError(const std::optional<QString>& error) {
    if (error_ == error) return;
    error_ = error;
    Q_EMIT errorCambio();
}

void NavegadorLocal::fijarEntradas(const QList<Remoto>& entradas) {
    entradas_ = entradas;
    Q_EMIT entradasCambio();
}

Remoto NavegadorLocal::entrada(const QString& ruta) {
    Remoto r;
    r.ruta = ruta;
    r.nombre = ruta.mid(ruta.lastIndexOf(QLatin1Char('/')) + 1);
    // The item itself, not what a link points to: a link to a folder is no folder here.
    struct stat st {};
    if (::lstat(nativa(ruta).constData(), &st) != 0) return r;
    r.esDir = S_ISDIR(st.st_mode);
    r.tamano = r.esDir ? 0 : qint64(st.st_size);
    r.marca = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    // Written as the server pane's dates are, so that both panes show a date the same way.
    r.fecha = Remoto::fechaComoLs(r.marca, QDateTime::currentDateTime());
    return r;
}

void NavegadorLocal::recargar() {
    fijarError(std::nullopt);
    Depuracion::marca(QStringLiteral("local recargar inicio"));
    const QString carpeta = ruta_.toLocalFile();
    QList<Remoto> nuevas;
    bool cortado = false;
    DIR* d = ::opendir(nativa(carpeta).constData());
    if (!d) {
        fijarError(descripcion(carpeta, errno));
    } else {
        // The server pane's cap: a folder of hundreds of thousands of items would hold the
        // window for seconds and fill the table beyond use.
        while (dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
            if (nuevas.size() >= ClienteSFTP::kEntradasMaximas) {
                cortado = true;
                break;
            }
            nuevas.append(entrada(unir(carpeta, QFile::decodeName(n))));
        }
        ::closedir(d);
        Remoto::ordenarParaListado(nuevas);
    }
    fijarEntradas(nuevas);
    if (cortado) {
        const QLocale idioma = Idioma::app();
        fijarError(Texto::rellenar(Texto::t("Esta carpeta tiene más de %@ entradas: solo se muestran %@."),
                                   {idioma.toString(qlonglong(ClienteSFTP::kEntradasMaximas)), idioma.toString(qlonglong(nuevas.size()))}));
    }
    Depuracion::marca(QStringLiteral("local recargar fin (%1)").arg(entradas_.size()));
}

void NavegadorLocal::cerrarOperacion(const std::optional<QString>& falla) {
    recargar();
    if (falla && !error_) fijarError(falla);
}

void NavegadorLocal::borrar(const QList<Remoto>& entradas) {
    fijarError(std::nullopt);
    std::optional<QString> falla;
    for (const Remoto& e : entradas) {
        QString motivo;
        if (Rutas::aLaPapelera(e.ruta, &motivo).isEmpty()) falla = motivo.isEmpty() ? e.ruta : motivo;
    }
    if (falla) fijarError(falla);
    cerrarOperacion(falla);
}

void NavegadorLocal::renombrar(const Remoto& entrada, const QString& nombre) {
    fijarError(std::nullopt);
    const QString nueva = unir(carpetaDe(entrada.ruta), nombre);
    // Nothing moves for a name that would leave the folder.
    std::optional<QString> falla = NombreArchivo::problema(nombre);
    if (!falla)
        if (const int e = renombrarSinReemplazar(nativa(entrada.ruta), nativa(nueva))) falla = descripcion(nueva, e);
    if (falla) fijarError(falla);
    cerrarOperacion(falla);
}

void NavegadorLocal::crearCarpeta(const QString& nombre) {
    fijarError(std::nullopt);
    const QString nueva = unir(ruta_.toLocalFile(), nombre);
    std::optional<QString> falla = NombreArchivo::problema(nombre);
    if (!falla && ::mkdir(nativa(nueva).constData(), 0777) != 0) falla = descripcion(nueva, errno);
    if (falla) fijarError(falla);
    cerrarOperacion(falla);
}
