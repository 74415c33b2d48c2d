/*
 * Runs the local side of a tab on a NavegadorLocal held through a QPointer, so every action first
 * checks that the model still exists. The constructor builds the toolbar and path bar, a
 * new-folder sheet and the table hooks, then ties the model's entry, order and path signals to
 * refrescar. Refreshing redraws the table with the shared selection, the path bar and the button
 * states. Selection changes go into the ContextoPanel and are published under the key "local".
 * Context-menu actions and drops hand copying to Transferencias.
 */
#include "browser/PanelMac.h"

#include "browser/BarraRuta.h"
#include "browser/Escritorio.h"
#include "browser/PedirTexto.h"
#include "browser/Preguntas.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/NombreArchivo.h"
#include "transfer/Transferencias.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QToolButton>

PanelMac::PanelMac(NavegadorLocal& local, ContextoPanel contexto, QWidget* encabezado, QWidget* padre)
    : PanelTabla(std::move(contexto), encabezado, padre), local_(&local) {
    setObjectName(QStringLiteral("panelMac"));
    agregarBoton(QStringLiteral("arrow.up"), Texto::t("Carpeta superior"), [this] { subirCarpeta(); });
    barra_ = new BarraRuta(Texto::t("Carpeta local"), [this](const QString& ruta) { ir(ruta); });
    agregarBarra(barra_);
    agregarBoton(QStringLiteral("folder"), Texto::t("Elegir carpeta"), [this] { elegirCarpeta(); });
    agregarBoton(QStringLiteral("folder.badge.plus"), Texto::t("Nueva carpeta"), [this] { pedirNuevaCarpeta(); });
    agregarBoton(QStringLiteral("pencil"), Texto::t("Renombrar"), [this] { renombrar(contexto_.seleccion()); });
    agregarBoton(QStringLiteral("trash"), Texto::t("Mover a la papelera (⌫)"), [this] { borrar(contexto_.seleccion()); });
    agregarBoton(QStringLiteral("arrow.clockwise"), Texto::t("Recargar"), [this] {
        if (local_) local_->recargar();
    });

    // The sheet's callback holds its own QPointer, so confirming a name after the model is gone
    // does nothing.
    nuevaCarpeta_ = new HojaDeCaja(this, [this](const Caja& caja, QWidget* padre) {
        QPointer<NavegadorLocal> l = local_;
        return new PedirTexto(
            Texto::t("Nueva carpeta en esta Mac"), caja.texto,
            [l](const QString& nombre) {
                if (l) l->crearCarpeta(nombre);
            },
            padre, NombreArchivo::problema);
    });

    TablaArchivos::Ganchos g;
    g.orden = [this] { return local_ ? local_->orden() : QList<Criterio>(); };
    g.fijarOrden = [this](const QList<Criterio>& o) {
        if (local_) local_->fijarOrden(o);
    };
    g.arrastre = [](const Remoto& r) -> QMimeData* {
        // Other applications get the file itself.
        return Arrastre::proveedor(QStringLiteral("local"), {{r.ruta, r.esDir}}, QUrl::fromLocalFile(r.ruta));
    };
    // Drops land in this side's local model. The same model is also passed as the local reference,
    // and the clients in the context supply the remote sources.
    g.soltar = [this](const QList<Arrastre::Carga>& cargas) {
        if (!local_) return;
        Transferencias::ejecutar(cargas, {}, Transferencias::Destino(local_.data()), contexto_.clientes(), local_.data(),
                                 Preguntas::preguntarSobre(this));
    };
    g.borrar = [this] { borrar(contexto_.seleccion()); };
    g.menu = [this](QMenu& m, const QSet<QString>& c) { llenarMenu(m, c); };
    g.seleccionCambio = [this](const QSet<QString>& sel) { alCambiarSeleccion(sel); };
    construirTabla({ModeloArchivos::nombre, ModeloArchivos::tamano, ModeloArchivos::fecha}, g);
    tabla_->modelo()->fijarTituloNombre(Texto::t("Esta Mac"));

    // All three changes lead to the same full redraw, so a new listing, a new sort order or a new
    // folder each update the table, the path bar and the buttons.
    connect(&local, &NavegadorLocal::entradasCambio, this, &PanelMac::refrescar);
    connect(&local, &NavegadorLocal::ordenCambio, this, &PanelMac::refrescar);
    connect(&local, &NavegadorLocal::rutaCambio, this, &PanelMac::refrescar);
    refrescar();
}

// Empty once the model is gone.
QString PanelMac::carpeta() const { return local_ ? local_->ruta().toLocalFile() : QString(); }

void PanelMac::refrescar() {
    if (!local_) return;
    tabla_->fijarFilas(local_->ordenadas(), contexto_.seleccion());
    barra_->fijarRuta(carpeta());
    refrescarBotones();
}

// Up is off only at the root "/". Rename needs exactly one selected row, and trash needs at least
// one.
void PanelMac::refrescarBotones() {
    const int n = int(contexto_.seleccion().size());
    boton(QStringLiteral("arrow.up"))->setEnabled(carpeta() != QStringLiteral("/"));
    boton(QStringLiteral("pencil"))->setEnabled(n == 1);
    boton(QStringLiteral("trash"))->setEnabled(n >= 1);
}

void PanelMac::alCambiarSeleccion(const QSet<QString>& sel) {
    contexto_.fijarSeleccion(sel);
    // Published under "local", the same key the drag provider uses for this side.
    if (local_) publicar(QStringLiteral("local"), local_->entradas(), sel);
    refrescarBotones();
}

// The result follows listing order, not selection order, and paths not in the current listing are
// dropped. For example, {"/x/b", "/x/gone"} with a listing of a, b gives just b.
QList<Remoto> PanelMac::filas(const QSet<QString>& rutas) const {
    QList<Remoto> r;
    if (!local_) return r;
    for (const Remoto& e : local_->entradas())
        if (rutas.contains(e.ruta)) r.append(e);
    return r;
}

void PanelMac::ir(const QString& ruta) {
    if (!local_) return;
    // A folder that cannot be read is kept all the same; the listing reports why.
    local_->fijarRuta(QUrl::fromLocalFile(Rutas::expandirTilde(ruta)));
    local_->recargar();
}

void PanelMac::subirCarpeta() {
    if (!local_) return;
    QString ruta = carpeta();
    while (ruta.size() > 1 && ruta.endsWith(QLatin1Char('/'))) ruta.chop(1);
    // Trace: "/a/b/" loses its trailing slash and becomes "/a/b"; the last slash is at index 2, so
    // the parent is "/a". Both "/a" (slash at 0) and "/" give "/", and an empty path (slash at -1)
    // also gives "/".
    const qsizetype corte = ruta.lastIndexOf(QLatin1Char('/'));
    const QString arriba = corte <= 0 ? QStringLiteral("/") : ruta.left(corte);
    local_->fijarRuta(QUrl::fromLocalFile(arriba));
    local_->recargar();
}

void PanelMac::elegirCarpeta() {
    if (!local_) return;
    QFileDialog d(this);
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly, true);
    d.setDirectory(carpeta());
    // local_ is checked again after exec because the model may have been destroyed while the
    // dialog ran. The first selected URL is used.
    if (d.exec() != QDialog::Accepted || d.selectedUrls().isEmpty() || !local_) return;
    local_->fijarRuta(d.selectedUrls().first());
    local_->recargar();
}

void PanelMac::pedirNuevaCarpeta() { nuevaCarpeta_->fijar(QString()); }

void PanelMac::renombrar(const QSet<QString>& rutas) {
    const QList<Remoto> f = filas(rutas);
    // With several rows selected, only the first in listing order is renamed.
    if (f.isEmpty()) return;
    const Remoto r = f.first();
    const std::optional<QString> nuevo = Preguntas::nombre(Texto::rellenar(Texto::t("Renombrar %@"), {r.nombre}), r.nombre);
    // A cancelled question or an unchanged name does nothing. The model is checked again in case
    // it went away while the question was up.
    if (!nuevo || *nuevo == r.nombre || !local_) return;
    local_->renombrar(r, *nuevo, Preguntas::reemplazoSobre(this, false));
}

void PanelMac::borrar(const QSet<QString>& rutas) {
    const QList<Remoto> f = filas(rutas);
    // Unlike the server side, there is no confirmation before the model's borrar.
    if (f.isEmpty() || !local_) return;
    local_->borrar(f);
}

void PanelMac::llenarMenu(QMenu& menu, const QSet<QString>& conjunto) {
    // A right-click on empty space offers only folder-level actions.
    if (conjunto.isEmpty()) {
        menu.addAction(Texto::t("Nueva carpeta…"), this, [this] { pedirNuevaCarpeta(); });
        menu.addAction(Texto::t("Recargar"), this, [this] {
            if (local_) local_->recargar();
        });
        return;
    }
    // Uploading is offered only when the opposite side shows a server.
    if (ClienteSFTP* destino = contexto_.remotoOpuesto ? contexto_.remotoOpuesto() : nullptr) {
        QPointer<ClienteSFTP> d = destino;
        menu.addAction(Texto::rellenar(Texto::t("Subir a %@"), {Texto::visible(destino->servidor().titulo())}), this, [this, d, conjunto] {
            if (!d) return;
            // The paths are sorted so the names reach the conflict check in a stable order.
            // Conflicts are matched by file name, so the callback keeps each path whose bare name
            // is not in omitir and ignores the second set.
            QStringList rutas(conjunto.begin(), conjunto.end());
            rutas.sort();
            QStringList nombres;
            for (const QString& r : rutas) nombres << QFileInfo(r).fileName();
            Transferencias::revisar(d, QString(), nombres, Preguntas::preguntarSobre(this),
                                    [d, rutas](const QSet<QString>& omitir, const QSet<QString>&) {
                                        QList<QUrl> urls;
                                        for (const QString& r : rutas)
                                            if (!omitir.contains(QFileInfo(r).fileName())) urls << QUrl::fromLocalFile(r);
                                        if (d) Transferencias::subir(*d, urls);
                                    }, {});
        });
    }
    menu.addAction(Texto::t("Abrir"), this, [conjunto] {
        for (const QString& r : conjunto) Escritorio::abrir(QUrl::fromLocalFile(r));
    });
    menu.addAction(Texto::t("Mostrar en Finder"), this, [conjunto] {
        Transferencias::mostrador()(QStringList(conjunto.begin(), conjunto.end()));
    });
    menu.addSeparator();
    QAction* ren = menu.addAction(Texto::t("Renombrar…"), this, [this, conjunto] { renombrar(conjunto); });
    // Greyed out, not hidden, for a multiple selection, because rename works on one row.
    ren->setEnabled(conjunto.size() == 1);
    menu.addAction(Texto::t("Nueva carpeta…"), this, [this] { pedirNuevaCarpeta(); });
    menu.addAction(Texto::t("Copiar ruta"), this, [conjunto] { copiarRutas(conjunto); });
    menu.addSeparator();
    QAction* b = menu.addAction(Texto::t("Mover a la papelera"), this, [this, conjunto] { borrar(conjunto); });
    b->setProperty("destructiva", true);
}
