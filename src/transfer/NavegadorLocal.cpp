#include "transfer/NavegadorLocal.h"

#include "addressbook/Depuracion.h"
#include "platform/Preferencias.h"
#include "platform/Idioma.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Motivo.h"
#include "transfer/NombreArchivo.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a folder could not be read, about the folder itself.
QString alLeer(const QString& carpeta, int codigo) {
    QString razon;
    switch (codigo) {
    case ENOENT: razon = Texto::t("no existe."); break;
    case ENOTDIR: razon = Texto::t("no es una carpeta."); break;
    case EACCES:
    case EPERM: razon = Texto::t("no hay permiso para leerla."); break;
    default: razon = Motivo::deSistema(codigo, QString()); break;
    }
    const qsizetype barra = carpeta.lastIndexOf(QLatin1Char('/'));
    const QString nombre = barra >= 0 && barra + 1 < carpeta.size() ? carpeta.mid(barra + 1) : carpeta;
    return Texto::rellenar(Texto::t("No se pudo leer la carpeta «%@»: %@"), {Remoto::visible(nombre), razon});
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


// Moves the entry to its new name; the failure's message, or nothing when it moved or the
// user chose to keep what held the name.
std::optional<QString> mover(const Remoto& entrada, const QString& nombre, const QString& nueva,
                             const NavegadorLocal::Reemplazar& reemplazar) {
    const QByteArray de = nativa(entrada.ruta);
    const QByteArray a = nativa(nueva);
    auto falla = [&](int e) { return Motivo::alRenombrar(entrada.nombre, Motivo::deSistema(e, nombre)); };
    int e = Rutas::renombrarSinReemplazar(de, a);
    if (e == 0) return std::nullopt;
    if (e != EEXIST && e != ENOTEMPTY) return falla(e);
    struct stat sd {}, sa {};
    if (::lstat(de.constData(), &sd) != 0) return falla(errno);
    if (::lstat(a.constData(), &sa) != 0) {
        // Gone between the two looks: the name is free again.
        e = Rutas::renombrarSinReemplazar(de, a);
        return e ? std::optional<QString>(falla(e)) : std::nullopt;
    }
    // One item under two spellings (a change of case where the file system ignores case):
    // renamed, not replaced.
    if (sd.st_dev == sa.st_dev && sd.st_ino == sa.st_ino &&
        entrada.nombre.compare(nombre, Qt::CaseInsensitive) == 0) {
        if (::rename(de.constData(), a.constData()) == 0) return std::nullopt;
        return falla(errno);
    }
    // A folder is never replaced by a rename (it would take its content along), nor is a
    // file by a folder.
    if (S_ISDIR(sd.st_mode) || S_ISDIR(sa.st_mode)) return Motivo::alRenombrar(entrada.nombre, Motivo::yaExiste(nombre));
    // Nobody to ask: the name stays taken, and the rename did not happen.
    if (!reemplazar) return Motivo::alRenombrar(entrada.nombre, Motivo::yaExiste(nombre));
    if (!reemplazar(nombre)) return std::nullopt;
    // What is replaced goes to the Trash, as a copy's replaced items do.
    int motivo = 0;
    if (Rutas::aLaPapelera(nueva, &motivo).isEmpty())
        return Motivo::alRenombrar(entrada.nombre, Texto::rellenar(Texto::t("«%@» no pudo ir a la papelera: %@"),
                                                                   {Remoto::visible(nombre), Motivo::dePapelera(motivo, nombre)}));
    e = Rutas::renombrarSinReemplazar(de, a);
    return e ? std::optional<QString>(falla(e)) : std::nullopt;
}

}  // namespace

struct NavegadorLocal::Lectura {
    std::optional<int> fallo;  // the folder could not be opened
    QList<Remoto> entradas;
    bool cortado = false;
};

NavegadorLocal::NavegadorLocal(QObject* parent) : NavegadorLocal(Preferencias::compartidas(), parent) {}

NavegadorLocal::NavegadorLocal(Preferencias& preferencias, QObject* parent)
    : QObject(parent), ruta_(carpetaPorOmision(preferencias)) {
    recargar();
}

// A reading under way leaves off at its next item.
NavegadorLocal::~NavegadorLocal() { ++*lecturas_; }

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
    // A cut listing holds the head of the old order: the new one has another head.
    if (cortado_) recargar();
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

void NavegadorLocal::fijarCargando(bool cargando) {
    if (cargando_ == cargando) return;
    cargando_ = cargando;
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

void NavegadorLocal::recargar(Hecho hecho) { recargarTras(std::nullopt, std::move(hecho)); }

void NavegadorLocal::recargarTras(const std::optional<QString>& falla, Hecho hecho) {
    fijarError(falla);
    Depuracion::marca(QStringLiteral("local recargar inicio"));
    const quint64 pedido = ++*lecturas_;
    fijarCargando(true);
    QThreadPool::globalInstance()->start([yo = QPointer<NavegadorLocal>(this), lecturas = lecturas_, pedido,
                                          carpeta = ruta_.toLocalFile(), orden = orden_, falla,
                                          hecho = std::move(hecho)]() mutable {
        auto vigente = [&] { return lecturas->load(std::memory_order_relaxed) == pedido; };
        Lectura l;
        if (DIR* d = ::opendir(nativa(carpeta).constData())) {
            // The first entries in the table's order, not the first the folder hands out.
            CabezaDeListado cabeza(orden, ClienteSFTP::kEntradasMaximas);
            while (dirent* e = ::readdir(d)) {
                if (!vigente()) break;
                const char* n = e->d_name;
                if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
                const QString nombre = QFile::decodeName(n);
                // A download's arrival folder is no entry of the user's.
                if (NombreArchivo::esDeTrabajo(nombre)) continue;
                cabeza.agregar(entrada(unir(carpeta, nombre)));
            }
            ::closedir(d);
            if (vigente()) {
                l.entradas = cabeza.tomar();
                l.cortado = cabeza.cortada();
            }
        } else {
            l.fallo = errno;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [yo = std::move(yo), pedido, l = std::move(l), falla, hecho = std::move(hecho)]() mutable {
                if (NavegadorLocal* self = yo.data()) self->lecturaLista(pedido, std::move(l), falla);
                if (hecho) hecho();
            },
            Qt::QueuedConnection);
    });
}

void NavegadorLocal::lecturaLista(quint64 pedido, Lectura l, const std::optional<QString>& falla) {
    if (pedido != lecturas_->load()) return;
    cortado_ = !l.fallo && l.cortado;
    fijarEntradas(l.entradas);
    if (!l.fallo) {
        // Another folder shown is news, older than what this reading itself has to say.
        const QString carpeta = ruta_.toLocalFile();
        const bool otra = !leida_.isEmpty() && leida_ != carpeta;
        leida_ = carpeta;
        if (otra && !falla) Q_EMIT exito();
    }
    if (l.fallo) {
        fijarError(alLeer(ruta_.toLocalFile(), *l.fallo));
    } else if (falla) {
        fijarError(falla);
    } else if (l.cortado) {
        const QLocale idioma = Idioma::app();
        fijarError(Texto::rellenar(Texto::t("Esta carpeta tiene más de %@ entradas: solo se muestran %@."),
                                   {idioma.toString(qlonglong(ClienteSFTP::kEntradasMaximas)), idioma.toString(qlonglong(l.entradas.size()))}));
    } else {
        fijarError(std::nullopt);
    }
    fijarCargando(false);
    Depuracion::marca(QStringLiteral("local recargar fin (%1)").arg(entradas_.size()));
}

void NavegadorLocal::borrar(const QList<Remoto>& entradas) {
    fijarError(std::nullopt);
    std::optional<QString> falla;
    for (const Remoto& e : entradas) {
        int motivo = 0;
        if (Rutas::aLaPapelera(e.ruta, &motivo).isEmpty())
            falla = Texto::rellenar(Texto::t("No se pudo mover «%@» a la papelera: %@"),
                                    {e.nombreVisible(), Motivo::dePapelera(motivo, e.nombre)});
    }
    if (!falla) Q_EMIT exito();
    recargarTras(falla);
}

void NavegadorLocal::renombrar(const Remoto& entrada, const QString& nombre, const Reemplazar& reemplazar) {
    // The question's modal loop may show a newer listing, and `entrada` may be one of its rows.
    const Remoto cual = entrada;
    const QString como = nombre;
    fijarError(std::nullopt);
    // The question's loop may also close the pane that owns this model.
    const QPointer<NavegadorLocal> yo(this);
    // Nothing moves for a name that would leave the folder.
    std::optional<QString> falla = NombreArchivo::problema(como);
    if (!falla) falla = mover(cual, como, unir(carpetaDe(cual.ruta), como), reemplazar);
    if (!yo) return;
    if (!falla) Q_EMIT exito();
    recargarTras(falla);
}

void NavegadorLocal::crearCarpeta(const QString& nombre) {
    fijarError(std::nullopt);
    const QString nueva = unir(ruta_.toLocalFile(), nombre);
    std::optional<QString> falla = NombreArchivo::problema(nombre);
    if (!falla && ::mkdir(nativa(nueva).constData(), 0777) != 0)
        falla = Motivo::alCrearCarpeta(nombre, Motivo::deSistema(errno, nombre));
    if (!falla) Q_EMIT exito();
    recargarTras(falla);
}
