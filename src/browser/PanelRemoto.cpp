/*
 * Runs the server side of a tab on a ClienteSFTP held through a QPointer. Toolbar, path bar and
 * context-menu actions call the client, which lists, renames, deletes and creates folders. The
 * client's entry, order and path signals redraw the table. Its preguntaRutaCambio signal shows or
 * hides a question panel above the table, which disables the table while a route question is
 * pending and sends the chosen answer back to the client. Transfers go through Transferencias,
 * usually after a conflict check whose omitir set names the entries to leave out. Copies go to the
 * other server when the tab has one, and downloads go to the default folder otherwise.
 */
#include "browser/PanelRemoto.h"

#include "browser/BarraRuta.h"
#include "browser/PedirTexto.h"
#include "browser/Preguntas.h"
#include "platform/Preferencias.h"
#include "platform/TeclasDeTarjeta.h"
#include "platform/Texto.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/NombreArchivo.h"
#include "transfer/Transferencias.h"

#include <QAction>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The bare names are what Transferencias::revisar checks for conflicts.
QStringList nombresDe(const QList<Remoto>& entradas) {
    QStringList r;
    for (const Remoto& e : entradas) r << e.nombre;
    return r;
}

// Filters by name because omitir holds names. For example, entries a, b, c with omitir {b} leave a
// and c.
QList<Remoto> sin(const QList<Remoto>& entradas, const QSet<QString>& omitir) {
    QList<Remoto> r;
    for (const Remoto& e : entradas)
        if (!omitir.contains(e.nombre)) r << e;
    return r;
}

}  // namespace

PanelRemoto::PanelRemoto(ClienteSFTP& cliente, ContextoPanel contexto, QWidget* encabezado, QWidget* padre)
    : PanelTabla(std::move(contexto), encabezado, padre), cliente_(&cliente) {
    setObjectName(QStringLiteral("panelRemoto"));
    agregarBoton(QStringLiteral("arrow.up"), Texto::t("Carpeta superior"), [this] { subirCarpeta(); });
    // The typed text is listed as it is, without the tilde expansion the local bar applies.
    barra_ = new BarraRuta(Texto::t("Ruta remota"), [this](const QString& ruta) {
        if (cliente_) cliente_->listar(ruta);
    });
    agregarBarra(barra_);
    agregarBoton(QStringLiteral("folder.badge.plus"), Texto::t("Nueva carpeta"), [this] { pedirNuevaCarpeta(); });
    agregarBoton(QStringLiteral("pencil"), Texto::t("Renombrar"), [this] { renombrar(contexto_.seleccion()); });
    agregarBoton(QStringLiteral("trash"), Texto::t("Borrar del servidor (⌫)"), [this] { borrar(contexto_.seleccion()); });
    agregarBoton(QStringLiteral("arrow.clockwise"), Texto::t("Recargar"), [this] {
        if (cliente_) cliente_->listar();
    });

    // The explicit return type lets the lambda return both nullptr and a new PedirTexto. When the
    // client is gone, no sheet is made.
    nuevaCarpeta_ = new HojaDeCaja(this, [this](const Caja& caja, QWidget* padre) -> PedirTexto* {
        if (!cliente_) return nullptr;
        QPointer<ClienteSFTP> c = cliente_;
        return new PedirTexto(
            Texto::rellenar(Texto::t("Nueva carpeta en %@"), {Texto::visible(cliente_->servidor().titulo())}), caja.texto,
            [c](const QString& nombre) {
                if (c) c->crearCarpeta(nombre);
            },
            padre, NombreArchivo::problema);
    });

    TablaArchivos::Ganchos g;
    g.orden = [this] { return cliente_ ? cliente_->orden() : QList<Criterio>(); };
    g.fijarOrden = [this](const QList<Criterio>& o) {
        if (cliente_) cliente_->fijarOrden(o);
    };
    // The provider key is the server id in uppercase without braces, the same key
    // alCambiarSeleccion publishes under.
    g.arrastre = [this](const Remoto& r) -> QMimeData* {
        if (!cliente_) return nullptr;
        return Arrastre::proveedor(cliente_->servidor().id.toString(QUuid::WithoutBraces).toUpper(), {{r.ruta, r.esDir}});
    };
    // Drops land on this server. No local model is passed, unlike on the local side.
    g.soltar = [this](const QList<Arrastre::Carga>& cargas) {
        if (!cliente_) return;
        Transferencias::ejecutar(cargas, {}, Transferencias::Destino(cliente_.data()), contexto_.clientes(), nullptr,
                                 Preguntas::preguntarSobre(this));
    };
    g.borrar = [this] { borrar(contexto_.seleccion()); };
    g.menu = [this](QMenu& m, const QSet<QString>& c) { llenarMenu(m, c); };
    g.seleccionCambio = [this](const QSet<QString>& sel) { alCambiarSeleccion(sel); };
    construirTabla({ModeloArchivos::nombre, ModeloArchivos::tamano, ModeloArchivos::fecha, ModeloArchivos::permisos}, g);

    // The question stands between the toolbar and the table, where the listing it holds
    // back would show.
    pregunta_ = new QWidget(this);
    pregunta_->setObjectName(QStringLiteral("preguntaRuta"));
    auto* columna = new QVBoxLayout(pregunta_);
    columna->setContentsMargins(10, 8, 10, 8);
    textoPregunta_ = new QLabel(pregunta_);
    textoPregunta_->setWordWrap(true);
    textoPregunta_->setTextFormat(Qt::PlainText);
    columna->addWidget(textoPregunta_);
    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    usarRuta_ = new QPushButton(pregunta_);
    // Turning autoDefault off on the two answer buttons keeps focus on either of them from making
    // it the button that Return triggers.
    usarRuta_->setAutoDefault(false);
    sinRuta_ = new QPushButton(pregunta_);
    sinRuta_->setAutoDefault(false);
    // A stray Return, Space or Escape connects nowhere: going on without the secrets still
    // goes to the unconfirmed address, where a look-alike host would ask for the password.
    cancelarRuta_ = new QPushButton(Texto::t("Cancelar"), pregunta_);
    cancelarRuta_->setObjectName(QStringLiteral("cancelarRuta"));
    cancelarRuta_->setDefault(true);
    botones->addWidget(usarRuta_);
    botones->addWidget(sinRuta_);
    botones->addWidget(cancelarRuta_);
    columna->addLayout(botones);
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, pregunta_);
    teclasPregunta_ = new TeclasDeTarjeta(pregunta_, {usarRuta_, sinRuta_, cancelarRuta_});
    teclasPregunta_->fijarCancelar(cancelarRuta_);
    teclasPregunta_->fijarPrimera(cancelarRuta_);
    // The panel stays hidden until the client has a question.
    pregunta_->hide();
    connect(usarRuta_, &QPushButton::clicked, this, [this] {
        if (cliente_) cliente_->responderRuta(true);
    });
    connect(sinRuta_, &QPushButton::clicked, this, [this] {
        if (cliente_) cliente_->responderRuta(false);
    });
    connect(cancelarRuta_, &QPushButton::clicked, this, [this] {
        if (cliente_) cliente_->cancelarRuta();
    });
    // Each change to the client's pending question shows, updates or hides the panel.
    connect(&cliente, &ClienteSFTP::preguntaRutaCambio, this, &PanelRemoto::refrescarPregunta);

    connect(&cliente, &ClienteSFTP::entradasCambio, this, &PanelRemoto::refrescar);
    connect(&cliente, &ClienteSFTP::ordenCambio, this, &PanelRemoto::refrescar);
    connect(&cliente, &ClienteSFTP::rutaCambio, this, &PanelRemoto::refrescar);
    // Both are called once here, so a listing or a question that was already pending when the pane
    // was built shows at once.
    refrescar();
    refrescarPregunta();
}

void PanelRemoto::showEvent(QShowEvent* e) {
    PanelTabla::showEvent(e);
    // A model already listed (restored, or switched to earlier) is not listed again.
    if (cliente_ && !cliente_->listadoAlguna()) cliente_->listar();
}

void PanelRemoto::refrescar() {
    if (!cliente_) return;
    // The title is set on every refresh, so a renamed address-book entry appears in the table
    // header.
    tabla_->modelo()->fijarTituloNombre(Texto::visible(cliente_->servidor().titulo()));
    tabla_->fijarFilas(cliente_->ordenadas(), contexto_.seleccion());
    barra_->fijarRuta(cliente_->ruta());
    refrescarBotones();
}

void PanelRemoto::refrescarPregunta() {
    const std::optional<QString> p = cliente_ ? cliente_->preguntaRuta() : std::nullopt;
    if (!p) {
        // The table first: an answer that had the keyboard hands it back to it.
        tabla_->setEnabled(true);
        teclasPregunta_->cubrir(nullptr);
        pregunta_->hide();
        return;
    }
    // The two answer labels come from the client for each question.
    textoPregunta_->setText(*p);
    usarRuta_->setText(cliente_->botonesRuta().first);
    sinRuta_->setText(cliente_->botonesRuta().second);
    pregunta_->show();
    // Asked because the user did something in this pane (showed it, reloaded it, dropped
    // something on it): the answer is what the keys are for now.
    teclasPregunta_->cubrir(tabla_);
    teclasPregunta_->tomarTeclado();
    // The table is disabled last, after the answer buttons have taken the keyboard.
    tabla_->setEnabled(false);
}

void PanelRemoto::refrescarBotones() {
    const int n = int(contexto_.seleccion().size());
    // Up is off with no client or at "/".
    boton(QStringLiteral("arrow.up"))->setEnabled(cliente_ && cliente_->ruta() != QStringLiteral("/"));
    boton(QStringLiteral("pencil"))->setEnabled(n == 1);
    boton(QStringLiteral("trash"))->setEnabled(n >= 1);
}

void PanelRemoto::alCambiarSeleccion(const QSet<QString>& sel) {
    contexto_.fijarSeleccion(sel);
    if (cliente_) publicar(cliente_->servidor().id.toString(QUuid::WithoutBraces).toUpper(), cliente_->entradas(), sel);
    refrescarBotones();
}

QList<Remoto> PanelRemoto::filas(const QSet<QString>& rutas) const {
    QList<Remoto> r;
    if (!cliente_) return r;
    for (const Remoto& e : cliente_->entradas())
        if (rutas.contains(e.ruta)) r.append(e);
    return r;
}

// Trace: "/a/b/" becomes "/a/b" and then "/a"; "/a" gives "/". The root "/" finds its slash at 0
// with size 1, so it falls through to the empty case below.
void PanelRemoto::subirCarpeta() {
    if (!cliente_) return;
    QString ruta = cliente_->ruta();
    while (ruta.size() > 1 && ruta.endsWith(QLatin1Char('/'))) ruta.chop(1);
    // The parent as a path text: "a/b" gives "a", "/a" gives "/", a single name gives "".
    QString arriba;
    const qsizetype corte = ruta.lastIndexOf(QLatin1Char('/'));
    if (corte > 0) arriba = ruta.left(corte);
    else if (corte == 0 && ruta.size() > 1) arriba = QStringLiteral("/");
    // An empty result, from a single name like "a" or from the root, lists "/".
    if (arriba.isEmpty()) arriba = QStringLiteral("/");
    cliente_->listar(arriba);
}

void PanelRemoto::pedirNuevaCarpeta() {
    if (cliente_) nuevaCarpeta_->fijar(QString());
}

void PanelRemoto::renombrar(const QSet<QString>& rutas) {
    const QList<Remoto> f = filas(rutas);
    if (f.isEmpty() || !cliente_) return;
    // Only the first row in listing order is renamed. The question shows the display name, while
    // the prefilled text is the raw name.
    const Remoto r = f.first();
    QPointer<ClienteSFTP> c = cliente_;
    const std::optional<QString> nuevo = Preguntas::nombre(Texto::rellenar(Texto::t("Renombrar %@"), {r.nombreVisible()}), r.nombre);
    if (!nuevo || *nuevo == r.nombre || !c) return;
    c->renombrar(r, *nuevo, Preguntas::reemplazoSobre(this, true));
}

void PanelRemoto::borrar(const QSet<QString>& rutas) {
    const QList<Remoto> f = filas(rutas);
    if (f.isEmpty() || !cliente_) return;
    // One row is named, as in "¿Borrar x de S?". Several rows are counted instead, for example "3
    // elementos".
    const QString objeto = f.size() == 1 ? f.first().nombreVisible()
                                         : Texto::tn("%n elementos", f.size());
    QPointer<ClienteSFTP> c = cliente_;
    const bool si = Preguntas::confirmarBorrado(
        this, Texto::rellenar(Texto::t("¿Borrar %@ de %@?"), {objeto, Texto::visible(cliente_->servidor().titulo())}),
        Texto::t("No hay papelera en el servidor: las carpetas se borran con todo lo que tengan."));
    // Deletion runs only on confirmation and only if the client survived the question.
    if (si && c) c->borrar(f);
}

// Returns the first client in the context that is neither null nor this pane's own. With two
// servers it is the other side's client; with one it is null, so the menu offers a download
// instead.
ClienteSFTP* PanelRemoto::otroModelo() const {
    for (ClienteSFTP* c : contexto_.clientes())
        if (c && c != cliente_) return c;
    return nullptr;
}

// Uses the saved preferences when the context has them. A home folder of "/h" turns "/h/Descargas"
// into "~/Descargas" for the menu label.
QString PanelRemoto::carpetaDescargaVisible() const {
    const QUrl carpeta = contexto_.preferencias ? NavegadorLocal::carpetaPorOmision(*contexto_.preferencias)
                                                : NavegadorLocal::carpetaPorOmision();
    QString ruta = carpeta.toLocalFile();
    const QString casa = QDir::homePath();
    if (!casa.isEmpty()) ruta.replace(casa, QStringLiteral("~"));
    return ruta;
}

// The download goes to the default folder, after a conflict check against that folder's path.
// Entries named in omitir are left out. When the download finishes, the opposite local pane
// reloads only if it shows that same folder; otherwise its listing stays as it was.
void PanelRemoto::bajar(const QSet<QString>& rutas) {
    const QList<Remoto> f = filas(rutas);
    if (f.isEmpty() || !cliente_) return;
    const QUrl destino = contexto_.preferencias ? NavegadorLocal::carpetaPorOmision(*contexto_.preferencias)
                                                : NavegadorLocal::carpetaPorOmision();
    QPointer<NavegadorLocal> local = contexto_.localOpuesto ? contexto_.localOpuesto() : nullptr;
    QPointer<ClienteSFTP> c = cliente_;
    Transferencias::revisar(nullptr, destino.toLocalFile(), nombresDe(f), Preguntas::preguntarSobre(this),
                            [c, f, local, destino](const QSet<QString>& omitir, const QSet<QString>&) {
                                if (!c) return;
                                Transferencias::bajar(*c, sin(f, omitir), destino, false, [local, destino] {
                                    if (local && local->ruta().toLocalFile() == destino.toLocalFile()) local->recargar();
                                });
                            }, {});
}

void PanelRemoto::llenarMenu(QMenu& menu, const QSet<QString>& conjunto) {
    if (conjunto.isEmpty()) {
        menu.addAction(Texto::t("Nueva carpeta…"), this, [this] { pedirNuevaCarpeta(); });
        menu.addAction(Texto::t("Recargar"), this, [this] {
            if (cliente_) cliente_->listar();
        });
        return;
    }
    // A second server in the tab turns the action into a server-to-server copy.
    if (ClienteSFTP* otro = otroModelo()) {
        QPointer<ClienteSFTP> destino = otro;
        menu.addAction(Texto::rellenar(Texto::t("Copiar a %@"), {Texto::visible(otro->servidor().titulo())}), this, [this, destino, conjunto] {
            // Rows are looked up when the action runs, so the copy uses the listing as it is at
            // click time.
            const QList<Remoto> f = filas(conjunto);
            if (!cliente_ || !destino) return;
            QPointer<ClienteSFTP> origen = cliente_;
            Transferencias::revisar(destino, QString(), nombresDe(f), Preguntas::preguntarSobre(this),
                                    [origen, destino, f](const QSet<QString>& omitir, const QSet<QString>&) {
                                        const QList<Remoto> quedan = sin(f, omitir);
                                        // Nothing is copied when every name was skipped, or when
                                        // either client is gone by the time the check answers.
                                        if (origen && destino && !quedan.isEmpty()) Transferencias::copiar(*origen, quedan, *destino);
                                    }, {});
        });
    } else {
        menu.addAction(Texto::rellenar(Texto::t("Bajar a %@"), {carpetaDescargaVisible()}), this,
                       [this, conjunto] { bajar(conjunto); });
    }
    menu.addSeparator();
    QAction* ren = menu.addAction(Texto::t("Renombrar…"), this, [this, conjunto] { renombrar(conjunto); });
    ren->setEnabled(conjunto.size() == 1);
    menu.addAction(Texto::t("Nueva carpeta…"), this, [this] { pedirNuevaCarpeta(); });
    menu.addAction(Texto::t("Copiar ruta"), this, [conjunto] { copiarRutas(conjunto); });
    menu.addSeparator();
    QAction* b = menu.addAction(Texto::t("Borrar del servidor"), this, [this, conjunto] { borrar(conjunto); });
    b->setProperty("destructiva", true);
}
