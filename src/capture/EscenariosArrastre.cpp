/*
 * Drives the SFTP browser's transfer paths for capture scenarios: drops between the local pane and
 * remote clients, a drag left to an outside tool using the real mouse, periodic path reports, and
 * an upload and download with progress lines. Each scenario takes the active tab's right-hand
 * client and its local pane, held by QPointer, and runs a correrGuion chain whose steps hand on by
 * calling sigue; a step that returns without calling it ends the chain there. Server folders get
 * unique names and a shared flag that crearPropia sets, and destinations and deletions check that
 * flag so only what the run made is touched. Most scenarios end by removing their private folders
 * and calling salir.
 */
#include "capture/EscenariosArrastre.h"

#include "capture/Colectores.h"
#include "capture/Entrada.h"
#include "capture/EscenariosFichas.h"
#include "capture/EscenariosSFTP.h"
#include "capture/Guion.h"
#include "capture/Reporte.h"
#include "sessions/Pestana.h"
#include "transfer/Arrastre.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/Transferencias.h"

#include <QAbstractItemView>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTableView>

#include <algorithm>
#include <memory>

using namespace Captura;

namespace EscenariosArrastre {

namespace {

// The time an outside tool has to drag the reported row onto the local pane.
constexpr int kPausaArrastre = 9000;

// One drop of a payload, as the browser's panes receive a row drag.
Paso soltar(const QString& origen, const QList<Arrastre::Elemento>& elementos, const std::optional<QUrl>& url,
            std::function<std::optional<Transferencias::Destino>()> en, QList<QPointer<ClienteSFTP>> clientes,
            QPointer<NavegadorLocal> local) {
    // Everything is captured by value; the destination is asked for only when the step runs, so it
    // sees the folders and paths earlier steps left behind.
    return [=](const Sigue& sigue) {
        const std::optional<Transferencias::Destino> destino = en();
        // No acceptable destination: the drop is skipped and the chain goes on.
        if (!destino) return sigue();
        QList<ClienteSFTP*> abiertos;
        // Clients deleted since the script was built are left out of what the transfer may use.
        for (const QPointer<ClienteSFTP>& c : clientes)
            if (c) abiertos << c.data();
        // The payload is read before soltar returns; the transfer goes on from its copy.
        const std::unique_ptr<QMimeData> datos(Arrastre::proveedor(origen, elementos, url));
        // sigue is what runs once the drop's transfer is over; existing files at the destination
        // are replaced.
        Transferencias::soltar({datos.get()}, *destino, abiertos, local, Transferencias::siempreReemplazar, sigue);
    };
}

QPointF centro(const QRectF& r) { return r.center(); }

}  // namespace

// Starts nothing without both a client and a local pane; the final wait then brings the end
// picture.
void arrastre(const Servidor& torvel) {
    QPointer<Pestana> t = pestanaActiva();
    QPointer<ClienteSFTP> c = t ? t->sftpDerecha() : nullptr;
    QPointer<NavegadorLocal> loc = t ? t->local() : nullptr;
    if (!c || !loc) return;
    // Registers the client, so that the end picture does not wait past the final wait on a server
    // that has said nothing.
    aguardar(c);
    // Reports a step as its name, the client's error or "ok", and the client's entries beginning
    // with "ft-", which is the run's own files and folders.
    auto paso = [](const QString& texto, ClienteSFTP* m) {
        if (!m) return;
        QStringList ft;
        for (const Remoto& e : m->entradas())
            if (e.nombre.startsWith(QLatin1String("ft-"))) ft << e.nombre;
        Reporte::di(QStringLiteral("PASO ") + texto + QStringLiteral(": ") + errorO(*m, QStringLiteral("ok")) + separador() +
                    Reporte::lista(ft));
    };
    // What this run makes on each server has a name of its own, and the copy lands in a
    // folder made for it on "torvel1": two entries may name one machine, and a folder copied
    // into its own place would overwrite its source.
    const QString nombreC = nombreUnico(QStringLiteral("ft-arrastre"));
    const QString rutaC = QStringLiteral("/tmp/") + nombreC;
    const QString nombreT = nombreUnico(QStringLiteral("ft-destino"));
    const QString rutaT = QStringLiteral("/tmp/") + nombreT;
    // Shared flags that crearPropia sets once the folder exists; later destination checks and
    // borrarPropia read them, so nothing is dropped into or deleted from a folder the run failed
    // to make.
    auto creadaC = std::make_shared<bool>(false);
    auto creadaT = std::make_shared<bool>(false);
    const QString archivo = enPrivada(QStringLiteral("ft-local.txt"));
    const QString dl = enPrivada(QStringLiteral("ft-dl"));
    // An empty slot the torvel1 step fills; the steps after it read the client through it, since
    // it does not exist when the script is built.
    auto c2 = std::make_shared<QPointer<ClienteSFTP>>();
    // The payload names the Cantera client by its server's id in text, so the local pane takes it
    // as a drag from that server.
    const QString origenC = textoUUID(c->servidor().id);

    correrGuion({
        listar(c, QStringLiteral("/tmp")),
        crearPropia(c, QStringLiteral("/tmp"), nombreC, creadaC),
        listar(c, rutaC),
        hacer([archivo] { escribirArchivo(archivo, "de la mac"); }),
        soltar(QStringLiteral("local"), {{archivo, false}}, QUrl::fromLocalFile(archivo),
               [c, rutaC, creadaC]() -> std::optional<Transferencias::Destino> {
                   // Only into the folder this run made.
                   if (!c || !*creadaC || c->ruta() != rutaC) return std::nullopt;
                   return Transferencias::Destino(c.data());
               },
               {c}, loc),
        hacer([c, paso] { paso(QStringLiteral("Mac→Cantera"), c); }),
        hacer([loc, dl] {
            // The download folder is made even when the pane is gone, so the later removal always
            // has a path to clear.
            QDir().mkpath(dl);
            if (!loc) return;
            loc->fijarRuta(QUrl::fromLocalFile(dl));
            loc->recargar();
        }),
        soltar(origenC, {{rutaC + QStringLiteral("/ft-local.txt"), false}}, std::nullopt,
               [loc]() -> std::optional<Transferencias::Destino> {
                   // The download goes into whatever folder the local pane shows, which the
                   // previous step set to the download folder.
                   if (!loc) return std::nullopt;
                   return Transferencias::Destino(loc.data());
               },
               {c}, loc),
        hacer([loc] {
            if (loc) Reporte::di(QStringLiteral("PASO Cantera→Mac: ") + Reporte::lista(nombres(loc->entradas())));
        }),
        [t, torvel, c2](const Sigue& sigue) {
            // The tab closed: the chain stops here and nothing past this point runs, clean-up
            // included.
            if (!t) return;
            auto* nuevo = new ClienteSFTP(torvel);
            *c2 = nuevo;
            aguardar(*c2);
            // Taking a client re-titles the tab after both of its sides.
            t->fijarSftpIzquierda(nuevo);
            // The next step starts once the listing of /tmp has come back.
            nuevo->listar(QStringLiteral("/tmp"), sigue);
        },
        [c2, nombreT, creadaT](const Sigue& sigue) { crearPropia(*c2, QStringLiteral("/tmp"), nombreT, creadaT)(sigue); },
        [c2, rutaT](const Sigue& sigue) { listar(*c2, rutaT)(sigue); },
        [=](const Sigue& sigue) {
            // The whole folder made on Cantera is dropped, its entry flagged true where the single
            // file's drop passed false, with both clients offered to the transfer.
            soltar(origenC, {{rutaC, true}}, std::nullopt,
                   [c2, rutaT, creadaT, creadaC]() -> std::optional<Transferencias::Destino> {
                       ClienteSFTP* destino = c2->data();
                       // Only when both run folders exist and the left client is inside the one
                       // made on torvel1.
                       if (!destino || !*creadaT || !*creadaC || destino->ruta() != rutaT) return std::nullopt;
                       return Transferencias::Destino(destino);
                   },
                   {c, *c2}, loc)(sigue);
        },
        hacer([c, c2, paso] {
            ClienteSFTP* m = c2->data();
            // Skipped without a report when either client has gone; the chain still goes on.
            if (!m || !c) return;
            paso(QStringLiteral("Cantera→torvel1"), m);
            Reporte::di(QStringLiteral("   izq.ruta=") + m->ruta() + QStringLiteral(" entradas=") +
                        QString::number(m->entradas().size()) + QStringLiteral(" error=") + errorO(*m, QStringLiteral("-")) +
                        QStringLiteral(" c.error=") + errorO(*c, QStringLiteral("-")));
        }),
        [c2, rutaT, paso](const Sigue& sigue) {
            // No left client: the chain ends before any clean-up.
            ClienteSFTP* m = c2->data();
            if (!m) return;
            QPointer<ClienteSFTP> p = m;
            m->listar(rutaT, [p, paso, sigue] {
                // The client may be deleted while the listing runs; then the chain stops without a
                // report.
                if (!p) return;
                paso(QStringLiteral("torvel1 relistado"), p);
                sigue();
            });
        },
        [c2](const Sigue& sigue) { listar(*c2, QStringLiteral("/tmp"))(sigue); },
        [c2, nombreT, creadaT](const Sigue& sigue) { borrarPropia(*c2, QStringLiteral("/tmp"), nombreT, creadaT)(sigue); },
        listar(c, QStringLiteral("/tmp")),
        borrarPropia(c, QStringLiteral("/tmp"), nombreC, creadaC),
        hacer([dl] {
            // Runs after both server folders are deleted, so salir ends the run with nothing of it
            // left on either side.
            borrarPrivada(dl);
            salir();
        }),
    });
}

void sftpdrag() {
    QPointer<Pestana> t = pestanaActiva();
    QPointer<ClienteSFTP> c = t ? t->sftpDerecha() : nullptr;
    QPointer<NavegadorLocal> loc = t ? t->local() : nullptr;
    // Without a client or pane the end picture is taken at once.
    if (!c || !loc) return fin();
    aguardar(c);
    const QString carpeta = enPrivada(QStringLiteral("ft-drag"));
    carpetaNueva(carpeta);
    loc->fijarRuta(QUrl::fromLocalFile(carpeta));
    loc->recargar();
    correrGuion({
        listar(c, QStringLiteral("/root")),
        hacer([] { activarAplicacion(); }),
        [t, c](const Sigue& sigue) {
            // Waits the fixed pause, then until the remote table is in place, at most
            // kEsperaMaxima; the chain goes on either way.
            trasPausa(EscenariosSFTP::kPausaActivada, EscenariosSFTP::tablaEnSuSitio(t, c), kEsperaMaxima,
                      [sigue](bool) { sigue(); });
        },
        // Where it stops, nothing more comes: the end picture follows at the run's time.
        [c, carpeta](const Sigue& sigue) {
            sello(QStringLiteral("paso sftpdrag"));
            QWidget* w = ventanaPrincipal();
            const QList<QScreen*> pantallas = QGuiApplication::screens();
            if (!w || pantallas.isEmpty() || !c) return fin();
            const QRectF s = pantallas.first()->geometry();
            QList<QAbstractItemView*> tablas;
            // Only table views whose left edge is inside the window and that are wider than 200
            // points: the two file panes.
            for (QAbstractItemView* v : Captura::tablas(w))
                if (qobject_cast<QTableView*>(v) && esVisible(v) && rectEnVentana(v).width() > 200) tablas << v;
            // Sorted left to right, so the local pane is first and the remote one second.
            std::stable_sort(tablas.begin(), tablas.end(),
                             [](QWidget* a, QWidget* b) { return deIzquierdaADerecha(a, b); });
            // Any count other than two ends the run with that count reported.
            if (tablas.size() != 2) {
                Reporte::di(QStringLiteral("tablas=") + QString::number(tablas.size()));
                return fin();
            }
            const QList<Remoto>& entradas = c->entradas();
            // The first entry that is not a folder is the row to drag.
            const auto archivo =
                std::find_if(entradas.begin(), entradas.end(), [](const Remoto& e) { return !e.esDir; });
            QAbstractItemView* derecha = tablas[1];
            if (archivo == entradas.end() || !derecha->model()) {
                Reporte::di(QStringLiteral("tablas=2"));
                return fin();
            }
            // The entry's place in the client's list is used as its row in the right table's
            // model.
            const int i = int(archivo - entradas.begin());
            const QRect celda = derecha->visualRect(derecha->model()->index(i, 0));
            // The row spans the viewport's full width, so the reported point, 60 in from its left
            // edge, lands on the row whatever the column widths.
            const QRectF r1 = enPantalla(derecha->viewport(),
                                         QRect(0, celda.y(), derecha->viewport()->width(), celda.height()));
            const QRectF r0 = enPantalla(tablas[0], tablas[0]->rect());
            // Three lines for the outside tool: the row's point and file name, the local table's
            // centre, and the folder the drop should land in; points are given against the first
            // screen's geometry.
            Reporte::di(QStringLiteral("FILA ") + Reporte::puntoPantalla(QPointF(r1.left() + 60, r1.center().y()), s) +
                        u' ' + archivo->nombre + u'\n' + QStringLiteral("DESTINO ") +
                        Reporte::puntoPantalla(centro(r0), s) + u'\n' + QStringLiteral("CARPETA ") + carpeta);
            sigue();
        },
        // An outside tool has 9 s to drag the row into the local pane with the real mouse; a
        // download its drop started by then is let finish.
        [c](const Sigue& sigue) {
            // At least 9 s, then on until the client has no active batch or is gone, at most
            // kEsperaMaxima.
            trasPausa(kPausaArrastre, [c] { return !c || !c->loteActivo(); }, kEsperaMaxima, [sigue](bool) { sigue(); });
        },
        hacer([c, loc] {
            sello(QStringLiteral("paso sftpdrag resultado"));
            if (!loc) return fin();
            // The report waits for the reload to finish, so it lists what the drop left.
            loc->recargar([c, loc] {
                if (!loc) return fin();
                Reporte::di(QStringLiteral("RESULTADO local: ") + Reporte::lista(nombres(loc->entradas())) +
                            QStringLiteral(" error=") + textoO(loc->error(), QStringLiteral("-")) + QStringLiteral(" c.error=") +
                            (c ? errorO(*c, QStringLiteral("-")) : QStringLiteral("-")));
                salir();
            });
        }),
    });
}

void migas() {
    QPointer<Pestana> t = pestanaActiva();
    QPointer<ClienteSFTP> c = t ? t->sftpDerecha() : nullptr;
    // Without a client nothing starts; the run still ends at its final wait.
    if (!c) return;
    // Never stopped: it reports until the run ends.
    cada(desdeArranque() + 1000, 1000, QStringLiteral("migas"), [] {
        if (Pestana* activa = pestanaActiva()) {
            NavegadorLocal* l = activa->local();
            ClienteSFTP* r = activa->sftpDerecha();
            Reporte::di(QStringLiteral("RUTAS local=") + (l ? l->ruta().toLocalFile() : QStringLiteral("-")) +
                        QStringLiteral(" remoto=") + (r ? r->ruta() : QStringLiteral("-")));
        }
        EscenariosFichas::publicarFichas();
        return true;
    });
    if (NavegadorLocal* loc = t->local()) {
        // Points the local pane at a fixed folder under the home directory, so the breadcrumbs
        // have a deep path to show.
        loc->fijarRuta(QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Developer/Pellmora/Sources")));
        loc->recargar();
    }
    correrGuion({listar(c, QStringLiteral("/var/lib/cantera"))});
}

void avance() {
    QPointer<Pestana> t = pestanaActiva();
    QPointer<ClienteSFTP> c = t ? t->sftpDerecha() : nullptr;
    if (!c) return;
    aguardar(c);
    const QString base = enPrivada(QStringLiteral("ft-avance"));
    const QString dl = enPrivada(QStringLiteral("ft-avance-dl"));
    // Cleared first, so the NewOnly opens below always create fresh files.
    borrarPrivada(base);
    QDir().mkpath(base + QStringLiteral("/sub"));
    const struct {
        const char* ruta;
        qsizetype mib;
    } kArchivos[] = {{"uno.bin", 12}, {"sub/dos con espacios.bin", 8}, {"tres.txt", 0}};
    for (const auto& a : kArchivos) {
        QFile f(base + u'/' + QString::fromUtf8(a.ruta));
        // Each file is its size in MiB of byte 7: 12 gives 12 × 1024 × 1024 = 12582912 bytes, and
        // "tres.txt" is left empty.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) f.write(QByteArray(a.mib * 1024 * 1024, char(7)));
    }
    // Reports from here until the download has been told.
    auto parar = std::make_shared<bool>(false);
    // Every 300 ms from 300 ms on; once parar is set the next tick returns false and the reports
    // stop.
    cada(desdeArranque() + 300, 300, {}, [c, parar] {
        if (*parar) return false;
        if (Lote* l = c ? c->loteActivo() : nullptr) Reporte::di(QStringLiteral("AVANCE ") + l->resumen());
        return true;
    });

    // The upload lands in a folder this run makes on the server, removed whole at the end.
    const QString nombre = nombreUnico(QStringLiteral("ft-avance"));
    const QString remota = QStringLiteral("/tmp/") + nombre;
    auto creada = std::make_shared<bool>(false);
    // Without a batch (the folder could not be made), the reason is what the client holds
    // from the step that failed: a line with no reason tells nothing.
    auto ultimo = [c](const QString& que) {
        // The client's newest batch, whether or not it is still running.
        const Lote* l = c && !c->lotes().isEmpty() ? c->lotes().last() : nullptr;
        // "SUBIDA: " followed by the batch's summary and its error or "-"; with no batch, "?" and
        // the client's error or "-".
        return que + (l ? l->resumen() : QStringLiteral("?")) + QStringLiteral(" error=") +
               (l ? textoO(l->error(), QStringLiteral("-")) : c ? errorO(*c, QStringLiteral("-")) : QStringLiteral("-"));
    };
    correrGuion({
        listar(c, QStringLiteral("/tmp")),
        crearPropia(c, QStringLiteral("/tmp"), nombre, creada),
        // A folder this run did not make is not listed: the client keeps the reason it failed.
        [c, remota, creada](const Sigue& sigue) {
            // Without the run's folder, the listing is skipped and the client keeps the error from
            // the failed creation.
            if (!*creada) return sigue();
            listar(c, remota)(sigue);
        },
        [c, base, remota, creada](const Sigue& sigue) {
            if (!c) return;
            // The upload goes into the folder this run made. A server that let nobody in (no
            // listing came back: the client is still at its start, ".") gets the upload all the
            // same, so that its batch tells the status and the reason: it meets the refusal
            // the listing met.
            const bool nuncaEntro = c->ruta() == QLatin1String(".") && c->error().has_value();
            // Otherwise the upload goes only into the run's folder, with the client standing in
            // it.
            if (!nuncaEntro && (!*creada || c->ruta() != remota)) return sigue();
            Transferencias::subir(*c, {QUrl::fromLocalFile(base)}, sigue);
        },
        hacer([c, ultimo] {
            if (!c) return;
            Reporte::di(ultimo(QStringLiteral("SUBIDA: ")) + separador() + QStringLiteral("remoto tiene ft-avance: ") +
                        Reporte::booleano(entradaLlamada(*c, QStringLiteral("ft-avance")) != nullptr));
        }),
        hacer([dl] { carpetaNueva(dl); }),
        [c, dl](const Sigue& sigue) {
            if (!c) return;
            // The upload keeps the local folder's name, so its copy on the server appears as an
            // entry "ft-avance" in the client's current listing.
            const Remoto* e = entradaLlamada(*c, QStringLiteral("ft-avance"));
            // Nothing uploaded: no download, and the report shows an empty list.
            if (!e) return sigue();
            Transferencias::bajar(*c, {*e}, QUrl::fromLocalFile(dl), false, sigue);
        },
        hacer([ultimo, dl, parar] {
            QStringList rutas;
            // Links are listed, never followed.
            QDirIterator it(dl, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            const QDir raiz(dl);
            while (it.hasNext()) rutas << raiz.relativeFilePath(it.next());
            // Sorted by code point, so the listing does not depend on the order the file system
            // returns.
            std::stable_sort(rutas.begin(), rutas.end(), ordenTexto);
            Reporte::di(ultimo(QStringLiteral("BAJADA: ")) + separador() + QStringLiteral("archivos: ") + Reporte::lista(rutas));
            *parar = true;
        }),
        listar(c, QStringLiteral("/tmp")),
        borrarPropia(c, QStringLiteral("/tmp"), nombre, creada),
        hacer([base, dl] {
            // Both private folders are removed after the server folder, and only then does the run
            // quit.
            borrarPrivada(base);
            borrarPrivada(dl);
            salir();
        }),
    });
}

}  // namespace EscenariosArrastre
