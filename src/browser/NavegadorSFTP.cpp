/*
 * The two-pane file browser of one tab. Each pane is a PanelArchivos showing a server or the local
 * disk, split by DivisorH, with a transfer bar and two copy buttons below. It keeps each side's
 * selection and follows the signals of the tab's clients and local models to refresh the bar and
 * buttons. Errors are stamped with a change counter, so only errors newer than the last success
 * are shown. The connections are tied to particular objects, so seguirModelos has to run again
 * whenever the tab's models change.
 */
#include "browser/NavegadorSFTP.h"

#include "browser/BarraTransferencias.h"
#include "browser/DivisorH.h"
#include "browser/PanelArchivos.h"
#include "browser/Preguntas.h"
#include "browser/PanelTabla.h"
#include "browser/TablaArchivos.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/Transferencias.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

NavegadorSFTP::NavegadorSFTP(Pestana& pestana, QWidget* padre) : QWidget(padre), pestana_(pestana) {
    setObjectName(QStringLiteral("navegadorSFTP"));
    // The right local model exists (and has listed its folder) from the first build on,
    // even while that side shows a server: the status line reads it.
    pestana_.localDerecha();

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // The split fraction lives here; the divider reads and writes it only through these two
    // lambdas.
    divisor_ = new DivisorH([this] { return fraccion_; }, [this](double f) { fraccion_ = f; });
    v->addWidget(divisor_, 1);

    const Sesiones::Vecinos& vec = pestana_.sesiones().vecinos();
    // Each pane gets callbacks instead of values, so it always sees the current selection and
    // models. The opposite local model is null while the other side shows a server.
    auto contexto = [this, &vec](bool izquierdo) {
        ContextoPanel c;
        c.seleccion = [this, izquierdo] { return izquierdo ? selIzq_ : selDer_; };
        c.fijarSeleccion = [this, izquierdo](const QSet<QString>& s) { fijarSeleccion(izquierdo, s); };
        c.clientes = [this] { return clientes(); };
        c.localOpuesto = [this, izquierdo]() -> NavegadorLocal* {
            if (izquierdo) return pestana_.sftpDerecha() ? nullptr : pestana_.localDerecha();
            return pestana_.sftpIzquierda() ? nullptr : pestana_.local();
        };
        c.remotoOpuesto = [this, izquierdo] { return izquierdo ? pestana_.sftpDerecha() : pestana_.sftpIzquierda(); };
        c.preferencias = vec.preferencias;
        return c;
    };
    // Gives an empty list when no server provider is set.
    auto servidores = [&vec] { return vec.servidores ? vec.servidores() : QList<Servidor>(); };
    izquierda_ = new PanelArchivos(pestana_, true, contexto(true), servidores);
    derecha_ = new PanelArchivos(pestana_, false, contexto(false), servidores);
    divisor_->fijarIzquierda(izquierda_);
    divisor_->fijarDerecha(derecha_);

    auto* linea = new QFrame;
    linea->setFrameShape(QFrame::HLine);
    linea->setFrameShadow(QFrame::Plain);
    linea->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.1);"));
    v->addWidget(linea);

    auto* abajo = new QHBoxLayout;
    abajo->setContentsMargins(8, 8, 8, 8);
    abajo->setSpacing(12);
    barra_ = new BarraTransferencias(relojDelSistema());
    abajo->addWidget(barra_);
    abajo->addStretch(1);
    aDerecha_ = new QPushButton;
    aDerecha_->setObjectName(QStringLiteral("transferirADerecha"));
    aDerecha_->setIcon(Simbolos::icono(QStringLiteral("arrow.right.doc.on.clipboard")));
    connect(aDerecha_, &QPushButton::clicked, this, [this] { transferir(true); });
    // A click leaves the focus where it was (in a table); Tab still reaches them.
    aDerecha_->setFocusPolicy(Qt::TabFocus);
    aIzquierda_ = new QPushButton;
    aIzquierda_->setObjectName(QStringLiteral("transferirAIzquierda"));
    aIzquierda_->setIcon(Simbolos::icono(QStringLiteral("arrow.left.doc.on.clipboard")));
    connect(aIzquierda_, &QPushButton::clicked, this, [this] { transferir(false); });
    aIzquierda_->setFocusPolicy(Qt::TabFocus);
    abajo->addWidget(aDerecha_);
    abajo->addWidget(aIzquierda_);
    v->addLayout(abajo);

    connect(&pestana_, &Pestana::sftpCambio, this, [this] {
        seguirModelos();
        refrescar();
    });
    seguirModelos();
    refrescar();
}

void NavegadorSFTP::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // An opaque fill behind both panes and the bottom bar.
    p.fillRect(rect(), QColor::fromRgbF(0.11f, 0.12f, 0.15f, 1.0f));
}

QList<ClienteSFTP*> NavegadorSFTP::clientes() const {
    QList<ClienteSFTP*> r;
    if (ClienteSFTP* c = pestana_.sftpIzquierda()) r << c;
    if (ClienteSFTP* c = pestana_.sftpDerecha()) r << c;
    return r;
}

// The browser counts as busy while any of its clients is busy.
bool NavegadorSFTP::ocupado() const {
    for (ClienteSFTP* c : clientes())
        if (c->ocupado()) return true;
    return false;
}

bool NavegadorSFTP::vigente(const QObject* modelo, const std::optional<QString>& error) const {
    // An error counts only if its stamp is at least the stamp of the latest success. For example,
    // an error on one model at change 3 followed by a success at change 5 hides it, and a new
    // error at change 6 shows again.
    return error && cuandoError_.value(modelo, 0) >= ultimoExito_;
}

void NavegadorSFTP::anotarError(const QObject* modelo, bool hay) {
    // Every report, success or error, advances the shared counter. A success from any model
    // therefore hides every older error.
    ++cambios_;
    if (hay) cuandoError_.insert(modelo, cambios_);
    else ultimoExito_ = cambios_;
}

bool NavegadorSFTP::hayError() const {
    for (ClienteSFTP* c : clientes())
        if (vigente(c, c->error())) return true;
    NavegadorLocal* izq = pestana_.local();
    if (izq && vigente(izq, izq->error())) return true;
    NavegadorLocal* der = const_cast<Pestana&>(pestana_).localDerecha();
    return der && vigente(der, der->error());
}

// Priority: first any client's progress text, then the most recent error source if it is still in
// the tab and still current. After that come the current errors in the order left client, right
// client, left local, right local. With no progress or error, it falls back to a summary of both
// sides.
QString NavegadorSFTP::estado() const {
    const QList<ClienteSFTP*> cs = clientes();
    for (ClienteSFTP* c : cs)
        if (c->progreso()) return *c->progreso();
    // qobject_cast tells a client from a local model. The contains check drops a client the tab no
    // longer shows.
    if (auto* c = qobject_cast<ClienteSFTP*>(ultimoError_.data()); c && cs.contains(c) && vigente(c, c->error())) return *c->error();
    if (auto* l = qobject_cast<NavegadorLocal*>(ultimoError_.data());
        l && (l == pestana_.local() || l == const_cast<Pestana&>(pestana_).localDerecha()) && vigente(l, l->error()))
        return *l->error();
    for (ClienteSFTP* c : cs)
        if (vigente(c, c->error())) return *c->error();
    NavegadorLocal* izq = pestana_.local();
    if (izq && vigente(izq, izq->error())) return *izq->error();
    NavegadorLocal* der = const_cast<Pestana&>(pestana_).localDerecha();
    if (der && vigente(der, der->error())) return *der->error();
    auto describir = [](ClienteSFTP* c, NavegadorLocal* l) {
        // A server side shows its title and entry count; a local side shows its count in the
        // formatted local label.
        if (c) return Texto::visible(c->servidor().titulo()) + QStringLiteral(" · ") + QString::number(c->entradas().size());
        return Texto::rellenar(Texto::t("Esta Mac · %lld"), {QString::number(l ? l->entradas().size() : 0)});
    };
    return describir(pestana_.sftpIzquierda(), pestana_.local()) + QStringLiteral("   |   ") +
           describir(pestana_.sftpDerecha(), der);
}

QString NavegadorSFTP::etiqueta(bool deIzquierda) const {
    // The verb depends on which sides are servers: server to server copies, server to local
    // downloads, local to server uploads, and local to local copies. The arrow points toward the
    // destination.
    const bool origen = deIzquierda ? pestana_.sftpIzquierda() : pestana_.sftpDerecha();
    const bool destino = deIzquierda ? pestana_.sftpDerecha() : pestana_.sftpIzquierda();
    QString verbo;
    if (origen && destino) verbo = Texto::t("Copiar");
    else if (origen) verbo = Texto::t("Bajar");
    else if (destino) verbo = Texto::t("Subir");
    else verbo = Texto::t("Copiar");
    return deIzquierda ? Texto::rellenar(Texto::t("%@ →"), {verbo}) : Texto::rellenar(Texto::t("← %@"), {verbo});
}

void NavegadorSFTP::transferir(bool deIzquierda) {
    ClienteSFTP* origen = deIzquierda ? pestana_.sftpIzquierda() : pestana_.sftpDerecha();
    ClienteSFTP* destino = deIzquierda ? pestana_.sftpDerecha() : pestana_.sftpIzquierda();
    NavegadorLocal* localOrigen = deIzquierda ? pestana_.local() : pestana_.localDerecha();
    NavegadorLocal* localDestino = deIzquierda ? pestana_.localDerecha() : pestana_.local();
    const QSet<QString> sel = deIzquierda ? selIzq_ : selDer_;
    // The buttons go grey while the transfer runs: the keyboard stays in the table the
    // selection came from rather than moving on to whatever comes next in the window.
    if (PanelTabla* panel = (deIzquierda ? izquierda_ : derecha_)->panel()) panel->tabla()->setFocus(Qt::OtherFocusReason);

    // Only entries of the source whose paths are selected go into the load. The load's origin is
    // the server id, uppercase and without braces, or "local".
    const QList<Remoto> entradas = origen ? origen->entradas() : (localOrigen ? localOrigen->entradas() : QList<Remoto>());
    Arrastre::Carga carga;
    carga.origen = origen ? origen->servidor().id.toString(QUuid::WithoutBraces).toUpper() : QStringLiteral("local");
    for (const Remoto& r : entradas)
        if (sel.contains(r.ruta)) carga.elementos.append({r.ruta, r.esDir});

    // Started on the next turn, with the models as they are then; nothing waits for it.
    QPointer<NavegadorSFTP> yo(this);
    QPointer<ClienteSFTP> hacia = destino;
    QPointer<NavegadorLocal> haciaLocal = localDestino;
    const bool remoto = destino != nullptr;
    QTimer::singleShot(0, this, [yo, hacia, haciaLocal, remoto, carga] {
        if (!yo) return;
        // Whether the destination is a server is fixed now. If that destination has gone by the
        // time this runs, the transfer is dropped rather than redirected to the other kind.
        if (remoto && !hacia) return;
        if (!remoto && !haciaLocal) return;
        const Transferencias::Destino en = remoto ? Transferencias::Destino(hacia.data()) : Transferencias::Destino(haciaLocal.data());
        // The client list is read when this runs, not when the button was pressed.
        Transferencias::ejecutar({carga}, {}, en, yo->clientes(), haciaLocal.data(), Preguntas::preguntarSobre(yo));
    });
}

void NavegadorSFTP::fijarSeleccion(bool izquierdo, const QSet<QString>& sel) {
    QSet<QString>& s = izquierdo ? selIzq_ : selDer_;
    // An unchanged selection skips the refresh.
    if (s == sel) return;
    s = sel;
    refrescar();
}

void NavegadorSFTP::seguirModelos() {
    // Every previous connection is dropped first, since the clients, batches and local models may
    // all be different now.
    for (const QMetaObject::Connection& c : conexiones_) disconnect(c);
    conexiones_.clear();
    auto r = [this] { refrescar(); };
    for (ClienteSFTP* c : clientes()) {
        conexiones_ << connect(c, &ClienteSFTP::errorCambio, this, [this, c] {
            if (c->error()) ultimoError_ = c;
            anotarError(c, c->error().has_value());
        });
        // A pane that had no error of its own says so too: its success is news all the same.
        conexiones_ << connect(c, &ClienteSFTP::exito, this, [this, c] {
            anotarError(c, false);
            refrescar();
        });
        // So is a transfer of its that ended well (not one the user stopped).
        for (Lote* l : c->lotes())
            conexiones_ << connect(l, &Lote::terminadoCambio, this, [this, c, l] {
                if (!l->terminado() || l->error() || l->detenido()) return;
                anotarError(c, false);
                refrescar();
            });
        // A new batch is followed from its start.
        conexiones_ << connect(c, &ClienteSFTP::lotesCambio, this, [this] { QTimer::singleShot(0, this, [this] { seguirModelos(); }); });
        for (auto senal : {&ClienteSFTP::entradasCambio, &ClienteSFTP::ocupadoCambio, &ClienteSFTP::errorCambio,
                           &ClienteSFTP::progresoCambio, &ClienteSFTP::lotesCambio})
            conexiones_ << connect(c, senal, this, r);
    }
    // Clients kept only for the queue, shown in neither pane, matter here only when their batches
    // change.
    for (ClienteSFTP* c : pestana_.clientesDeLaCola())
        if (!clientes().contains(c)) conexiones_ << connect(c, &ClienteSFTP::lotesCambio, this, r);
    for (NavegadorLocal* l : {pestana_.local(), pestana_.localDerecha()})
        if (l) {
            conexiones_ << connect(l, &NavegadorLocal::errorCambio, this, [this, l] {
                if (l->error()) ultimoError_ = l;
                anotarError(l, l->error().has_value());
            });
            conexiones_ << connect(l, &NavegadorLocal::exito, this, [this, l] {
                anotarError(l, false);
                refrescar();
            });
            for (auto senal : {&NavegadorLocal::entradasCambio, &NavegadorLocal::errorCambio})
                conexiones_ << connect(l, senal, this, r);
        }
}

void NavegadorSFTP::refrescar() {
    const bool ocup = ocupado();
    // The queue also shows the batches of places the panes have left.
    barra_->fijar(pestana_.clientesDeLaCola(), ocup, estado(), hayError());
    aDerecha_->setText(etiqueta(true));
    aIzquierda_->setText(etiqueta(false));
    // A button works only when its source side has a selection and no client is busy.
    aDerecha_->setEnabled(!selIzq_.isEmpty() && !ocup);
    aIzquierda_->setEnabled(!selDer_.isEmpty() && !ocup);
}
