#include "capture/EscenariosSFTP.h"

#include "addressbook/Depuracion.h"
#include "capture/Captura.h"
#include "capture/Entrada.h"
#include "capture/Guion.h"
#include "capture/Reporte.h"
#include "platform/Comillas.h"
#include "sessions/Pestana.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/Transferencias.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScreen>
#include <QTableView>

#include <algorithm>
#include <memory>

using namespace Captura;

namespace EscenariosSFTP {

namespace {

// Whole numbers in list form: [0, 3].
QString listaEnteros(const QList<int>& n) {
    QStringList partes;
    for (int v : n) partes << QString::number(v);
    return u'[' + partes.join(QStringLiteral(", ")) + u']';
}

// Row j of a table across its whole visible width, in global coordinates.
QRectF filaEnPantalla(QTableView* t, int j) {
    const QRect celda = t->visualRect(t->model()->index(j, 0));
    return enPantalla(t->viewport(), QRect(0, celda.y(), t->viewport()->width(), celda.height()));
}

bool ventanaClave(QWidget* w) { return QApplication::activeWindow() == w; }
bool aplicacionActiva() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

// The pane has listed its folder, or failed to.
bool panelListo(const ClienteSFTP* c) { return !c || c->error() || (c->listadoAlguna() && !c->ocupado()); }

}  // namespace

std::function<bool()> tablaEnSuSitio(QPointer<Pestana> t, QPointer<ClienteSFTP> c) {
    auto antes = std::make_shared<std::optional<QRectF>>();
    return [t, c, antes] {
        QWidget* w = ventanaPrincipal();
        if (!t || !c || !mostrada(w) || !ventanaClave(w) || !aplicacionActiva()) return false;
        const QList<QTableView*> tablas = t->tablasSFTP();
        if (tablas.size() != 2 || !tablas[1]->model()) return false;
        QTableView* tabla = tablas[1];
        const int filas = std::min<int>(int(c->entradas().size()), 6);
        if (tabla->model()->rowCount() < filas) return false;
        // The last row reported where it stood on the look before: the window no longer moves.
        const QRectF ahora = filas > 0 ? filaEnPantalla(tabla, filas - 1) : enPantalla(tabla, tabla->rect());
        const bool quieta = *antes == ahora;
        *antes = ahora;
        return quieta;
    };
}

void dos() {
    const std::optional<Servidor> cantera = servidorDemo(QStringLiteral("Cantera"));
    QPointer<Pestana> t = pestanaActiva();
    if (!cantera || !t) return fin();
    // Taking a client re-titles the tab after both of its sides.
    QPointer<ClienteSFTP> c = new ClienteSFTP(*cantera);
    t->fijarSftpIzquierda(c);
    aguardar(c);
    aguardar(t->sftpDerecha());
    correrGuion({listar(c, QStringLiteral("/var/lib/cantera")), hacer([c, t] {
                     if (c)
                         Depuracion::marca(QStringLiteral("izq ") + c->servidor().titulo() + QStringLiteral(": ") +
                                           QString::number(c->entradas().size()) + QStringLiteral(" entradas, ruta=") +
                                           c->ruta() + QStringLiteral(", error=") + errorO(*c, QStringLiteral("-")));
                     // The picture shows both panes with their folders.
                     finCuando([t] { return !t || panelListo(t->sftpDerecha()); });
                 })});
}

void sftpops() {
    Pestana* t = pestanaActiva();
    QPointer<ClienteSFTP> c = t ? t->sftpDerecha() : nullptr;
    if (!c) return;
    aguardar(c);
    auto paso = [c](const QString& texto) {
        if (!c) return;
        Reporte::di(QStringLiteral("PASO ") + texto + QStringLiteral(": ") + errorO(*c, QStringLiteral("ok")) + separador() +
                    QString::number(c->entradas().size()) + QStringLiteral(" entradas"));
    };
    // The folder carries a name of this run: the clean-up must never remove a folder that
    // was there before, nor work inside one.
    const QString nombre = nombreUnico(QStringLiteral("ft-prueba"));
    const QString carpeta = QStringLiteral("/tmp/") + nombre;
    const QString sub = carpeta + QStringLiteral("/sub");
    const QString hola = enPrivada(QStringLiteral("hola.txt"));
    const QList<QUrl> urls{QUrl::fromLocalFile(hola)};
    auto creada = std::make_shared<bool>(false);
    // Uploads go only into the folders this run made, while the client shows them: a listing
    // that failed leaves the client in /tmp, where an upload would leave a file of a fixed
    // name behind.
    auto subirEn = [c, urls, creada](const QString& donde) -> Paso {
        return [c, urls, donde, creada](const Sigue& sigue) {
            if (!c) return;
            if (!*creada || c->ruta() != donde) return sigue();
            Transferencias::subir(*c, urls, sigue);
        };
    };
    correrGuion({
        listar(c, QStringLiteral("/tmp")),
        hacer([paso] { paso(QStringLiteral("listar /tmp")); }),
        crearPropia(c, QStringLiteral("/tmp"), nombre, creada),
        hacer([paso] { paso(QStringLiteral("crear carpeta")); }),
        // A step that failed does not end the run: each later line tells what the client
        // holds, the reason of the failure included, until the folder turns out missing.
        listar(c, carpeta),
        hacer([paso] { paso(QStringLiteral("entrar")); }),
        hacer([hola] { escribirArchivo(hola, "hola"); }),
        subirEn(carpeta),
        hacer([paso] { paso(QStringLiteral("subir hola.txt")); }),
        [c, paso, carpeta](const Sigue& sigue) {
            if (!c) return;
            // Only the file this run uploaded, never one of that name in another folder.
            const Remoto* e = c->ruta() == carpeta ? entradaLlamada(*c, QStringLiteral("hola.txt")) : nullptr;
            if (!e) return sigue();
            c->renombrar(*e, QStringLiteral("adios.txt"), {}, [c, paso, sigue] {
                if (!c) return;
                paso(QStringLiteral("renombrar → ") + Reporte::lista(nombres(c->entradas())));
                sigue();
            });
        },
        [c, carpeta, creada](const Sigue& sigue) {
            if (!c) return;
            if (!*creada || c->ruta() != carpeta) return sigue();
            c->crearCarpeta(QStringLiteral("sub"), sigue);
        },
        listar(c, sub),
        subirEn(sub),
        listar(c, QStringLiteral("/tmp")),
        hacer([paso] { paso(QStringLiteral("carpeta con contenido lista")); }),
        // No folder of this run to remove: nothing more to tell.
        [creada](const Sigue& sigue) {
            if (*creada) return sigue();
            salir();
        },
        borrarPropia(c, QStringLiteral("/tmp"), nombre, creada),
        hacer([c, nombre, paso] {
            if (!c) return;
            paso(QStringLiteral("borrar carpeta con contenido → queda ft-prueba: ") +
                 Reporte::booleano(entradaLlamada(*c, nombre) != nullptr));
            salir();
        }),
    });
}

void sftpclics() {
    QPointer<Pestana> t = pestanaActiva();
    QPointer<ClienteSFTP> c = t ? t->sftpDerecha() : nullptr;
    if (!c) return;
    correrGuion({
        listar(c, QStringLiteral("/root")),
        hacer([] { activarAplicacion(); }),
        // The rows an outside tool clicks at are reported 1.5 s later, once the window is in
        // front, the app active, and the table's rows in place.
        [t, c](const Sigue& sigue) { trasPausa(kPausaActivada, tablaEnSuSitio(t, c), kEsperaMaxima, [sigue](bool) { sigue(); }); },
        [t, c](const Sigue&) {
            sello(QStringLiteral("paso sftpclics"));
            QWidget* w = ventanaPrincipal();
            const QList<QScreen*> pantallas = QGuiApplication::screens();
            if (!w || pantallas.isEmpty() || !t || !c) return;
            const QRectF s = pantallas.first()->geometry();
            const QList<QTableView*> tablas = t->tablasSFTP();
            if (tablas.size() != 2) {
                Reporte::di(QStringLiteral("tablas=") + QString::number(tablas.size()));
                return;
            }
            QPointer<QTableView> tabla = tablas[1];
            QStringList bloque{QStringLiteral("VENTANA ") + Reporte::rectangulo(QRectF(w->frameGeometry())) +
                               QStringLiteral(" pantalla=") + Reporte::rectangulo(s) + QStringLiteral(" key=") +
                               Reporte::booleano(ventanaClave(w)) + QStringLiteral(" activa=") +
                               Reporte::booleano(aplicacionActiva()) + QStringLiteral(" tabla=") +
                               Reporte::rectangulo(enPantalla(tabla, tabla->rect()))};
            const int filas = std::min<int>({int(c->entradas().size()), 6, tabla->model()->rowCount()});
            for (int j = 0; j < filas; ++j) {
                const QRectF r = filaEnPantalla(tabla, j);
                bloque << QStringLiteral("FILA %1 ").arg(j) +
                              Reporte::puntoPantalla(QPointF(r.left() + 80, r.center().y()), s) + u' ' +
                              c->entradas()[j].nombre;
            }
            Reporte::di(bloque.join(u'\n'));

            // Never stopped: it reports until the run ends.
            auto ultima = std::make_shared<QList<int>>();
            QPointer<QWidget> ventana = w;
            cada(desdeArranque() + 50, 50, {}, [tabla, ultima, ventana] {
                if (tabla && tabla->selectionModel()) {
                    QList<int> sel;
                    for (const QModelIndex& i : tabla->selectionModel()->selectedRows()) sel << i.row();
                    std::sort(sel.begin(), sel.end());
                    if (sel != *ultima) {
                        *ultima = sel;
                        Reporte::di(QStringLiteral("T %1 seleccion=").arg(QDateTime::currentMSecsSinceEpoch()) +
                                    listaEnteros(sel));
                    }
                }
                if (++Captura::n() % 10 == 0)
                    Reporte::di(QStringLiteral("estado key=") + Reporte::booleano(ventana && ventanaClave(ventana)) +
                                QStringLiteral(" activa=") + Reporte::booleano(aplicacionActiva()) +
                                QStringLiteral(" sel=") + listaEnteros(*ultima) + QStringLiteral(" raton=") +
                                Reporte::punto(QCursor::pos()));
                return true;
            });
        },
    });
}

void orden() {
    Pestana* t = pestanaActiva();
    QPointer<ClienteSFTP> c = t ? t->sftpDerecha() : nullptr;
    if (!c) return;
    aguardar(c);
    // The uploaded file takes a name of this run and goes again while /root is listed once
    // more: one ssh run beside the listing, so the order is reported as early as without it,
    // and the table keeps showing /root sorted.
    const QString nombre = nombreUnico(QStringLiteral("ft-orden")) + QStringLiteral(".txt");
    const QString local = enPrivada(nombre);
    auto subido = std::make_shared<bool>(false);
    // The removal of the uploaded file, while it runs: the run ends only after it.
    auto borrando = std::make_shared<bool>(false);
    correrGuion({
        listar(c, QStringLiteral("/root")),
        hacer([c, local] {
            if (c) c->fijarOrden({Criterio{Criterio::Clave::tamanoOrden, false}});
            escribirArchivo(local, "x");
        }),
        listar(c, QStringLiteral("/tmp")),
        [c, local, subido](const Sigue& sigue) {
            if (!c) return;
            if (c->ruta() != QLatin1String("/tmp")) return sigue();
            *subido = true;
            Transferencias::subir(*c, {QUrl::fromLocalFile(local)}, sigue);
        },
        hacer([c, nombre, subido, borrando] {
            if (!c || !*subido) return;
            *borrando = true;
            c->procesoSSH(c->comandoSSH(QStringLiteral("rm -f -- ") + Comillas::shell(QStringLiteral("/tmp/") + nombre)),
                          [borrando](const ClienteSFTP::Corrida&) { *borrando = false; });
        }),
        listar(c, QStringLiteral("/root")),
        hacer([c, borrando] {
            finCuando([c, borrando] { return !c || !*borrando; });
            if (!c) return;
            QStringList primeras;
            for (const Remoto& e : c->ordenadas().mid(0, 4))
                primeras << e.nombre + u':' + QString::number(e.tamano);
            Reporte::di(QStringLiteral("ORDEN ") + Reporte::lista(primeras));
        }),
    });
}

void webSftp() {
    Pestana* t = pestanaActiva();
    QPointer<ClienteSFTP> c = t ? t->sftpDerecha() : nullptr;
    if (!c) return;
    if (NavegadorLocal* loc = t->local()) {
        // The project folder of the pictures, in the home folder: this system has no folder
        // shared by every user's home.
        loc->fijarRuta(QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/proyecto")));
        loc->recargar();
    }
    correrGuion({listar(c, QStringLiteral("/tmp/www/proyecto"))});
}

}  // namespace EscenariosSFTP
