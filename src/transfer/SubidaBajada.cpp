// Uploads and downloads: the inventory of the files that will travel, the batch, and the
// two tar processes that the byte pump connects.
#include "transfer/Transferencias.h"

#include "addressbook/Depuracion.h"
#include "platform/Comillas.h"
#include "platform/Programas.h"
#include "platform/Texto.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>

#include <memory>

namespace Transferencias {
namespace {

// tar names the contents of a folder handed over as "name/." "name/./file"; the batch
// names them "name/file".
QString sinPuntos(QString nombre) {
    while (nombre.startsWith(QStringLiteral("./"))) nombre.remove(0, 2);
    qsizetype i;
    while ((i = nombre.indexOf(QStringLiteral("/./"))) >= 0) nombre.remove(i, 2);
    if (nombre.endsWith(QStringLiteral("/."))) nombre.chop(2);
    return nombre;
}

Bomba::Proceso proceso(const ClienteSFTP::Orden& o) { return {o.programa, o.argumentos, o.entorno}; }

QString carpetaDe(const QString& ruta) {
    const qsizetype barra = ruta.lastIndexOf(QLatin1Char('/'));
    if (barra < 0) return QStringLiteral(".");
    if (barra == 0) return QStringLiteral("/");
    return ruta.left(barra);
}

void mostrarPorOmision(const QStringList& rutas) {
    if (rutas.isEmpty()) return;
    QStringList uris;
    for (const QString& r : rutas) uris << QUrl::fromLocalFile(r).toString(QUrl::FullyEncoded);
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                    QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    m << uris << QString();
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 3000);
    if (r.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(rutas.first()).absolutePath()));
}

}  // namespace

std::function<void(const QStringList&)>& mostrador() {
    static std::function<void(const QStringList&)> m = mostrarPorOmision;
    return m;
}

// --- The pump's side of a batch --------------------------------------------------------

void bombear(ClienteSFTP& cliente, Lote* lote, const ClienteSFTP::Orden& de, const ClienteSFTP::Orden& a, Hecho hecho) {
    // The first of two files with one name gets the reports.
    QHash<QString, Transferencia*> mapa;
    for (Transferencia* t : lote->archivos()) {
        const QString clave = sinPuntos(t->nombre());
        if (!mapa.contains(clave)) mapa.insert(clave, t);
    }
    QSet<QString> nombres;
    for (auto it = mapa.cbegin(); it != mapa.cend(); ++it) nombres.insert(it.key());

    // The pump lives with its batch: closing the pane ends both.
    auto* bomba = new Bomba(nombres, lote);
    lote->fijarCancelar([b = QPointer<Bomba>(bomba)] {
        if (b) b->cancelar();
    });
    auto actual = std::make_shared<QPointer<Transferencia>>();
    auto cerrarActual = [actual] {
        if (Transferencia* t = *actual) {
            t->fijarHecho(t->tamano());
            t->fijarEstado(Transferencia::Estado::lista());
        }
    };

    QObject::connect(bomba, &Bomba::empieza, lote, [mapa, actual, cerrarActual](const QString& nombre, qint64) {
        cerrarActual();
        *actual = mapa.value(sinPuntos(nombre));
        if (Transferencia* t = *actual) t->fijarEstado(Transferencia::Estado::activa());
    });
    QObject::connect(bomba, &Bomba::avanza, lote, [mapa, lote](const QString& nombre, qint64 hechoArchivo, qint64 flujo) {
        if (Transferencia* t = mapa.value(sinPuntos(nombre))) t->fijarHecho(hechoArchivo);
        lote->avanzar(flujo);
    });
    const bool bajada = lote->sentido() == Lote::Sentido::bajada;
    QObject::connect(bomba, &Bomba::fin, lote,
                     [lote, bomba, actual, cerrarActual, bajada, c = QPointer<ClienteSFTP>(&cliente), hecho](const Bomba::Fin& f) {
        bomba->deleteLater();
        if (!f.errorArranque.isEmpty()) {
            lote->fijarError(f.errorArranque);
            lote->fijarTerminado(true);
            if (c) c->fijarError(f.errorArranque);
            if (hecho) hecho();
            return;
        }
        lote->avanzar(f.flujo);
        // A file cut off by a failure or a cancel is not done, whatever came of it.
        if (f.exito() || f.ultimoCompleto) cerrarActual();
        if (!f.exito()) {
            const QString texto = f.error();
            lote->fijarError(texto);
            for (Transferencia* t : lote->archivos())
                if (!t->estado().es(Transferencia::Estado::Caso::lista)) t->fijarEstado(Transferencia::Estado::error(texto));
            if (c)
                c->fijarError(Texto::rellenar(bajada ? Texto::t("Bajada falló: %@") : Texto::t("Subida falló: %@"), {texto}));
        } else {
            for (Transferencia* t : lote->archivos()) {
                if (t->estado().es(Transferencia::Estado::Caso::lista)) continue;
                t->fijarHecho(t->tamano());
                t->fijarEstado(Transferencia::Estado::lista());
            }
        }
        lote->fijarTerminado(true);
        if (hecho) hecho();
    });
    bomba->arrancar(proceso(de), proceso(a));
}

// --- Upload ----------------------------------------------------------------------------

void subir(ClienteSFTP& cliente, const QList<QUrl>& urls, Hecho hecho) {
    if (urls.isEmpty()) {
        if (hecho) hecho();
        return;
    }
    cliente.fijarOcupado(true);
    cliente.fijarError(std::nullopt);

    QList<Transferencia*> archivos;
    // tar reads "-C" positionally; "--" cannot follow it, so every name goes through
    // --add-file, which takes a name that starts with "-" as a name.
    QStringList args{QStringLiteral("cf"), QStringLiteral("-")};
    for (const QUrl& url : urls) {
        const QString ruta = QDir::cleanPath(url.toLocalFile());
        const QFileInfo fi(ruta);
        const QString nombre = fi.fileName();
        QString operando = nombre;
        if (fi.isDir()) {
            // The walk follows no link below the folder, so an item's resolved path is the
            // folder's resolved path and the item's path inside the walk: no need to resolve
            // every one of thousands of files.
            const QString prefijo = ruta + QLatin1Char('/');
            QDirIterator it(ruta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo f = it.fileInfo();
                if (f.isSymLink() || !f.isFile()) continue;
                const QString camino = it.filePath();
                const QString rel = camino.startsWith(prefijo) ? camino.mid(prefijo.size()) : f.fileName();
                archivos << new Transferencia(nombre + QLatin1Char('/') + rel, f.size());
            }
            // A folder that is a symbolic link: tar would store the link alone and the
            // files listed above would never travel. "name/." makes tar read the folder
            // through the link, so what the batch lists is what arrives.
            if (fi.isSymLink()) operando = nombre + QStringLiteral("/.");
        } else {
            archivos << new Transferencia(nombre, fi.exists() ? fi.size() : 0);
        }
        args << QStringLiteral("-C") << fi.absolutePath() << QStringLiteral("--add-file=") + operando;
    }

    auto* lote = new Lote(Lote::Sentido::subida, cliente.ruta(), cliente.servidor().titulo(), archivos);
    if (Depuracion::activa()) {
        QStringList nombres;
        for (const Transferencia* t : archivos) nombres << t->nombre();
        Depuracion::marca(QStringLiteral("subida: inventario ") + Arrastre::lista(nombres));
    }
    cliente.agregarLote(lote);

    const ClienteSFTP::Orden productor{Programas::ruta(QStringLiteral("tar")), args, QProcessEnvironment::systemEnvironment()};
    const ClienteSFTP::Orden consumidor =
        cliente.procesoSSHStream(cliente.comandoSSH(QStringLiteral("tar xf - -C ") + Comillas::shell(cliente.ruta())));
    bombear(cliente, lote, productor, consumidor, [c = QPointer<ClienteSFTP>(&cliente), hecho] {
        if (!c) {
            if (hecho) hecho();
            return;
        }
        // Listing clears the pane's error; the upload's failure must stay in view.
        const std::optional<QString> falla = c->error();
        c->listar(std::nullopt, [c, falla, hecho] {
            if (c) {
                if (falla && !c->error()) c->fijarError(falla);
                c->fijarOcupado(false);
            }
            if (hecho) hecho();
        });
    });
}

// --- Download --------------------------------------------------------------------------

QString ordenInventario(const QString& carpeta, const QStringList& nombres) {
    // "./" keeps a folder named like "-delete" from becoming an expression of find.
    // find exits non-zero when one subfolder cannot be read; what it printed is still the
    // inventory, so the command ends with success. Only a find without -printf (BSD) takes
    // the stat form.
    QStringList rutas;
    for (const QString& n : nombres) rutas << Comillas::shell(QStringLiteral("./") + n);
    const QString lista = rutas.join(QLatin1Char(' '));
    return QStringLiteral("cd ") + Comillas::shell(Comillas::noOpcion(carpeta)) +
           QStringLiteral(" && if find . -maxdepth 0 -printf '' >/dev/null 2>&1; then find ") + lista +
           QStringLiteral(" -type f -printf '%s\\t%p\\n' 2>/dev/null; else find ") + lista +
           QStringLiteral(" -type f -exec stat -f '%z%t%N' {} + 2>/dev/null; fi; exit 0");
}

QString ordenEmpaquetar(const QString& carpeta, const QStringList& nombres) {
    return QStringLiteral("cd ") + Comillas::shell(Comillas::noOpcion(carpeta)) + QStringLiteral(" && tar cf - -- ") +
           Comillas::shell(nombres);
}

QList<QPair<QString, qint64>> leerInventario(const QString& salida) {
    QList<QPair<QString, qint64>> r;
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    for (const QString& linea : salida.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype tab = linea.indexOf(QLatin1Char('\t'));
        if (tab <= 0) continue;
        const QString tam = linea.left(tab);
        QString ruta = linea.mid(tab + 1);
        if (ruta.startsWith(QStringLiteral("./"))) ruta.remove(0, 2);
        bool ok = false;
        const qint64 n = tam.toLongLong(&ok);
        if (ruta.isEmpty() || !ok || !decimal.match(tam).hasMatch()) continue;
        r << qMakePair(ruta, n);
    }
    return r;
}

void bajar(ClienteSFTP& cliente, const QList<Remoto>& entradas, const QUrl& carpeta, bool mostrar, Hecho hecho) {
    if (entradas.isEmpty()) {
        if (hecho) hecho();
        return;
    }
    cliente.fijarOcupado(true);
    cliente.fijarError(std::nullopt);

    const QString padre = carpetaDe(entradas.first().ruta);
    QStringList nombres, carpetas;
    auto archivos = std::make_shared<QList<Transferencia*>>();
    for (const Remoto& e : entradas) {
        nombres << e.nombre;
        if (e.esDir) carpetas << e.nombre;
        else *archivos << new Transferencia(e.nombre, e.tamano);
    }
    const QString local = carpeta.toLocalFile();

    auto seguir = [c = QPointer<ClienteSFTP>(&cliente), archivos, padre, nombres, local, mostrar, hecho] {
        if (!c) {
            qDeleteAll(*archivos);
            if (hecho) hecho();
            return;
        }
        auto* lote = new Lote(Lote::Sentido::bajada, local, c->servidor().titulo(), *archivos);
        c->agregarLote(lote);
        const ClienteSFTP::Orden productor = c->procesoSSHStream(c->comandoSSH(ordenEmpaquetar(padre, nombres)));
        // GNU tar's own guards stay on (no absolute names, no "..", links extracted last);
        // owners in a stream from a server are not this machine's.
        const ClienteSFTP::Orden consumidor{Programas::ruta(QStringLiteral("tar")),
                                            {QStringLiteral("xf"), QStringLiteral("-"), QStringLiteral("-C"), local,
                                             QStringLiteral("--no-same-owner")},
                                            QProcessEnvironment::systemEnvironment()};
        bombear(*c, lote, productor, consumidor, [c, lote = QPointer<Lote>(lote), nombres, local, mostrar, hecho] {
            if (mostrar && lote && !lote->error()) {
                QStringList rutas;
                for (const QString& n : nombres) rutas << QDir(local).filePath(n);
                mostrador()(rutas);
            }
            if (c) c->fijarOcupado(false);
            if (hecho) hecho();
        });
    };

    if (carpetas.isEmpty()) {
        seguir();
        return;
    }
    cliente.procesoSSH(cliente.comandoSSH(ordenInventario(padre, carpetas)), [archivos, seguir](const ClienteSFTP::Corrida& c) {
        // A failed inventory leaves the folders' files without rows; they still travel.
        if (c.ok())
            for (const auto& [ruta, tam] : leerInventario(c.salida)) *archivos << new Transferencia(ruta, tam);
        seguir();
    });
}

}  // namespace Transferencias
