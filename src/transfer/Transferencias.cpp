// The dispatch of drops and transfer buttons: which transfer runs for each pair of source
// and target pane, one after the other.
#include "transfer/Transferencias.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Modelos.h"
#include "platform/Texto.h"
#include "transfer/NavegadorLocal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Transferencias {
namespace {

using Paso = std::function<void(Hecho)>;

void enSerie(QList<Paso> pasos, Hecho fin) {
    if (pasos.isEmpty()) {
        if (fin) fin();
        return;
    }
    Paso p = pasos.takeFirst();
    p([pasos = std::move(pasos), fin = std::move(fin)]() mutable { enSerie(std::move(pasos), std::move(fin)); });
}

QString carpetaDe(const QString& ruta) {
    const QString limpia = QDir::cleanPath(ruta);
    const qsizetype barra = limpia.lastIndexOf(QLatin1Char('/'));
    if (barra <= 0) return QStringLiteral("/");
    return limpia.left(barra);
}

QString ultimo(const QString& ruta) {
    const QString limpia = QDir::cleanPath(ruta);
    return limpia.mid(limpia.lastIndexOf(QLatin1Char('/')) + 1);
}

QList<Remoto> entradas(const Arrastre::Carga& c) {
    QList<Remoto> r;
    for (const Arrastre::Elemento& e : c.elementos) {
        Remoto x;
        x.nombre = ultimo(e.ruta);
        x.ruta = e.ruta;
        x.esDir = e.dir;
        r << x;
    }
    return r;
}

QString falla(const QString& nombre, int err) {
    return Texto::rellenar(Texto::t("No pude copiar «%@»: %@"), {nombre, QString::fromLocal8Bit(std::strerror(err))});
}

std::optional<QString> copiarArbol(const QByteArray& de, const QByteArray& a, const QString& nombre) {
    struct stat st{};
    if (::lstat(de.constData(), &st) != 0) return falla(nombre, errno);
    if (S_ISLNK(st.st_mode)) {
        QByteArray destino(4096, 0);
        const ssize_t n = ::readlink(de.constData(), destino.data(), size_t(destino.size()));
        if (n < 0) return falla(nombre, errno);
        destino.truncate(n);
        if (::symlink(destino.constData(), a.constData()) != 0) return falla(nombre, errno);
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(a.constData(), (st.st_mode & 07777) | S_IRWXU) != 0) return falla(nombre, errno);
        QDir dir(QFile::decodeName(de));
        std::optional<QString> primera;
        for (const QString& hijo : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            auto e = copiarArbol(de + '/' + QFile::encodeName(hijo), a + '/' + QFile::encodeName(hijo), nombre);
            if (e && !primera) primera = e;
        }
        ::chmod(a.constData(), st.st_mode & 07777);
        return primera;
    }
    if (!S_ISREG(st.st_mode)) return falla(nombre, ENOTSUP);
    struct stat existe{};
    if (::lstat(a.constData(), &existe) == 0) return falla(nombre, EEXIST);
    QFile origen(QFile::decodeName(de));
    if (!origen.copy(QFile::decodeName(a))) return Texto::rellenar(Texto::t("No pude copiar «%@»: %@"), {nombre, origen.errorString()});
    return std::nullopt;
}

}  // namespace

std::optional<QString> copiarLocal(const QString& origen, const QString& destino) {
    const QString nombre = ultimo(origen);
    const QFileInfo fi(origen);
    if (fi.isDir() && !fi.isSymLink()) {
        // Copying a folder below itself would copy the copy again and again.
        const QString raiz = fi.canonicalFilePath();
        const QString padre = QFileInfo(carpetaDe(destino)).canonicalFilePath();
        if (!padre.isEmpty() && (padre == raiz || padre.startsWith(raiz + QLatin1Char('/'))))
            return Texto::rellenar(Texto::t("No puedo copiar la carpeta «%@» dentro de sí misma."), {nombre});
    }
    struct stat st{};
    if (::lstat(QFile::encodeName(destino).constData(), &st) == 0) return falla(nombre, EEXIST);
    return copiarArbol(QFile::encodeName(origen), QFile::encodeName(destino), nombre);
}

void ejecutar(const QList<Arrastre::Carga>& cargas, const QList<QUrl>& urls, const Destino& en,
              const QList<ClienteSFTP*>& clientes, NavegadorLocal* /*local*/, Hecho hecho) {
    if (Depuracion::activa()) {
        QStringList partes;
        for (const Arrastre::Carga& c : cargas) {
            QStringList rutas;
            for (const auto& e : c.elementos) rutas << e.ruta;
            partes << c.origen + QLatin1Char(':') + Arrastre::lista(rutas);
        }
        Depuracion::marca(QStringLiteral("transferir: cargas=") + Arrastre::lista(partes) + QStringLiteral(" urls=") +
                          QString::number(urls.size()));
    }

    // A one-row drag of a row inside a wider selection moves the whole selection.
    QList<Arrastre::Carga> unicas;
    QSet<QString> vistas;
    for (Arrastre::Carga c : cargas) {
        if (c.elementos.size() == 1) {
            const auto it = Arrastre::selecciones().constFind(c.origen);
            if (it != Arrastre::selecciones().constEnd() && it->size() >= 2) {
                const QString ruta = c.elementos.first().ruta;
                if (std::any_of(it->cbegin(), it->cend(), [&](const Arrastre::Elemento& e) { return e.ruta == ruta; }))
                    c.elementos = *it;
            }
        }
        QStringList rutas;
        for (const auto& e : c.elementos) rutas << e.ruta;
        const QString clave = c.origen + rutas.join(QLatin1Char('|'));
        if (vistas.contains(clave)) continue;
        vistas.insert(clave);
        unicas << c;
    }

    auto fuente = [clientes](const QString& origen) -> ClienteSFTP* {
        for (ClienteSFTP* c : clientes)
            if (c && textoUUID(c->servidor().id) == origen) return c;
        return nullptr;
    };

    QList<Paso> pasos;
    if (std::holds_alternative<ClienteSFTP*>(en)) {
        QPointer<ClienteSFTP> destino = std::get<ClienteSFTP*>(en);
        if (!destino) {
            if (hecho) hecho();
            return;
        }
        const QString propio = textoUUID(destino->servidor().id);
        if (!urls.isEmpty())
            pasos << [destino, urls](Hecho h) {
                if (destino) subir(*destino, urls, h);
                else h();
            };
        for (const Arrastre::Carga& c : unicas) {
            if (c.origen == QStringLiteral("local")) {
                QList<QUrl> locales;
                for (const auto& e : c.elementos) locales << QUrl::fromLocalFile(e.ruta);
                pasos << [destino, locales](Hecho h) {
                    if (destino) subir(*destino, locales, h);
                    else h();
                };
            } else if (c.origen == propio) {
                continue;  // the same server: nothing to copy
            } else if (QPointer<ClienteSFTP> origen = fuente(c.origen)) {
                const QList<Remoto> es = entradas(c);
                pasos << [origen, destino, es](Hecho h) {
                    if (origen && destino) copiar(*origen, es, *destino, h);
                    else h();
                };
            }
        }
        enSerie(pasos, hecho);
        return;
    }

    QPointer<NavegadorLocal> destino = std::get<NavegadorLocal*>(en);
    if (!destino) {
        if (hecho) hecho();
        return;
    }
    auto ultimaFalla = std::make_shared<std::optional<QString>>();
    auto copiarA = [destino, ultimaFalla](const QString& ruta) {
        if (!destino) return;
        const QString carpeta = QDir::cleanPath(destino->ruta().toLocalFile());
        if (carpetaDe(ruta) == carpeta) return;  // already there
        if (auto f = copiarLocal(ruta, QDir(carpeta).filePath(ultimo(ruta)))) {
            *ultimaFalla = f;
            destino->fijarError(f);
        }
    };
    for (const Arrastre::Carga& c : unicas) {
        if (c.origen == QStringLiteral("local")) {
            QStringList rutas;
            for (const auto& e : c.elementos) rutas << e.ruta;
            pasos << [copiarA, rutas](Hecho h) {
                for (const QString& r : rutas) copiarA(r);
                h();
            };
        } else if (QPointer<ClienteSFTP> origen = fuente(c.origen)) {
            const QList<Remoto> es = entradas(c);
            pasos << [origen, destino, es](Hecho h) {
                if (origen && destino) bajar(*origen, es, destino->ruta(), false, h);
                else h();
            };
        }
    }
    if (!urls.isEmpty())
        pasos << [copiarA, urls](Hecho h) {
            for (const QUrl& u : urls) copiarA(u.toLocalFile());
            h();
        };
    enSerie(pasos, [destino, ultimaFalla, hecho] {
        if (destino) {
            destino->recargar();
            // A failed copy stays visible over a reload that went well.
            if (*ultimaFalla && !destino->error()) destino->fijarError(*ultimaFalla);
        }
        if (hecho) hecho();
    });
}

void soltar(const QList<const QMimeData*>& proveedores, const Destino& en, const QList<ClienteSFTP*>& clientes,
            NavegadorLocal* local, Hecho hecho) {
    if (Depuracion::activa()) {
        QStringList tipos;
        for (const QMimeData* m : proveedores) tipos << (m ? Arrastre::lista(m->formats()) : QStringLiteral("[]"));
        Depuracion::marca(QStringLiteral("soltar: ") + QString::number(proveedores.size()) + QStringLiteral(" items, tipos=[") +
                          tipos.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    const QList<Arrastre::Carga> cargas = Arrastre::cargas(proveedores);
    const QList<QUrl> urls = Arrastre::urls(proveedores);
    if (Depuracion::activa()) {
        QStringList resumen;
        for (const Arrastre::Carga& c : cargas) resumen << c.origen + QLatin1Char(':') + QString::number(c.elementos.size());
        Depuracion::marca(QStringLiteral("soltar: cargas=") + Arrastre::lista(resumen) + QStringLiteral(" urls=") +
                          QString::number(urls.size()));
    }
    ejecutar(cargas, urls, en, clientes, local, std::move(hecho));
}

}  // namespace Transferencias
