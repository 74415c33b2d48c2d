#include "browser/ColaVista.h"

#include "browser/Vigia.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const char* kSecundario = "color: rgba(235,235,245,0.6);";

QFont fuente(int puntos, bool semibold = false) {
    QFont f;
    f.setPointSize(puntos);
    if (semibold) f.setWeight(QFont::DemiBold);
    return f;
}

QProgressBar* barraDe(int ancho, int alto) {
    auto* b = new QProgressBar;
    b->setRange(0, 1000);
    b->setTextVisible(false);
    b->setFixedHeight(alto);
    if (ancho > 0) b->setFixedWidth(ancho);
    return b;
}

}  // namespace

// --- One file ---

TransferenciaVista::TransferenciaVista(Transferencia& t, QWidget* padre) : QWidget(padre), t_(&t) {
    setObjectName(QStringLiteral("filaTransferencia"));
    auto* fila = new QHBoxLayout(this);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(8);
    marca_ = new QLabel;
    marca_->setFixedWidth(14);
    marca_->setAlignment(Qt::AlignCenter);
    fila->addWidget(marca_);
    nombre_ = new QLabel(t.nombre());
    nombre_->setFont(fuente(11));
    nombre_->setTextFormat(Qt::PlainText);
    nombre_->setMinimumWidth(40);
    nombre_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fila->addWidget(nombre_, 1);
    barra_ = barraDe(90, 4);
    fila->addWidget(barra_);
    detalle_ = new QLabel;
    detalle_->setFont(fuente(9));
    detalle_->setStyleSheet(QString::fromLatin1(kSecundario));
    fila->addWidget(detalle_);
    connect(&t, &Transferencia::hechoCambio, this, &TransferenciaVista::redibujar);
    connect(&t, &Transferencia::estadoCambio, this, &TransferenciaVista::redibujar);
    redibujar();
}

QString TransferenciaVista::marca() const {
    if (!t_) return {};
    switch (t_->estado().caso) {
    case Transferencia::Estado::Caso::lista: return QStringLiteral("checkmark.circle.fill");
    case Transferencia::Estado::Caso::activa: return QStringLiteral("ruedita");
    case Transferencia::Estado::Caso::pendiente: return QStringLiteral("circle.dotted");
    case Transferencia::Estado::Caso::error: return QStringLiteral("xmark.circle.fill");
    }
    return {};
}

QString TransferenciaVista::detalle() const { return detalle_->text(); }
bool TransferenciaVista::conBarra() const { return barra_->isVisibleTo(this); }

void TransferenciaVista::redibujar() {
    if (!t_) return;
    const bool activa = t_->estado().es(Transferencia::Estado::Caso::activa);
    const QString m = marca();
    QColor color(235, 235, 245, 77);
    if (m == QLatin1String("checkmark.circle.fill")) color = QColor(48, 209, 88);
    else if (m == QLatin1String("xmark.circle.fill")) color = QColor(255, 69, 58);
    if (activa) {
        marca_->setText(QStringLiteral("\u25CC"));
    } else {
        marca_->setPixmap(Simbolos::icono(m, color, 12).pixmap(12, 12));
    }
    const QFontMetrics fm(nombre_->font());
    nombre_->setText(fm.elidedText(t_->nombre(), Qt::ElideMiddle, std::max(40, nombre_->width())));
    nombre_->setToolTip(t_->nombre());
    barra_->setVisible(activa);
    barra_->setValue(int(t_->fraccion() * 1000));
    if (activa)
        detalle_->setText(Texto::rellenar(Texto::t("%lld %% · %@ de %@"),
                                          {QString::number(t_->porcentaje()), Texto::bytes(t_->hecho()), Texto::bytes(t_->tamano())}));
    else
        detalle_->setText(Texto::bytes(t_->tamano()));
}

// --- One batch ---

LoteVista::LoteVista(Lote& lote, QWidget* padre) : QFrame(padre), lote_(&lote) {
    setObjectName(QStringLiteral("tarjetaLote"));
    setStyleSheet(QStringLiteral("#tarjetaLote { background: rgba(255,255,255,0.05); border-radius: 8px; }"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(4);
    auto* cabeza = new QHBoxLayout;
    simbolo_ = new QLabel;
    cabeza->addWidget(simbolo_);
    titulo_ = new QLabel;
    titulo_->setFont(fuente(11, true));
    titulo_->setTextFormat(Qt::PlainText);
    cabeza->addWidget(titulo_);
    cabeza->addStretch(1);
    cancelar_ = new QPushButton(Texto::t("Cancelar"));
    cancelar_->setFont(fuente(11));
    connect(cancelar_, &QPushButton::clicked, this, [this] {
        // A batch without a cancel action yet cannot be stopped.
        if (lote_ && lote_->cancelar()) lote_->cancelar()();
    });
    cabeza->addWidget(cancelar_);
    v->addLayout(cabeza);
    resumen_ = new QLabel;
    resumen_->setFont(fuente(11));
    resumen_->setWordWrap(true);
    resumen_->setStyleSheet(QString::fromLatin1(kSecundario));
    v->addWidget(resumen_);
    barra_ = barraDe(0, 6);
    v->addWidget(barra_);
    archivos_ = new QVBoxLayout;
    archivos_->setSpacing(4);
    v->addLayout(archivos_);
    for (Transferencia* t : lote.archivos()) {
        auto* f = new TransferenciaVista(*t);
        archivos_->addWidget(f);
        filas_ << f;
    }
    for (auto senal : {&Lote::archivosCambio, &Lote::hechoCambio, &Lote::terminadoCambio, &Lote::errorCambio})
        connect(&lote, senal, this, &LoteVista::redibujar);
    redibujar();
}

QString LoteVista::titulo() const { return titulo_->text(); }
QString LoteVista::resumen() const { return resumen_->text(); }

void LoteVista::redibujar() {
    if (!lote_) return;
    const bool bajada = lote_->sentido() == Lote::Sentido::bajada;
    const QColor color = lote_->error() ? QColor(255, 69, 58) : palette().color(QPalette::Highlight);
    simbolo_->setPixmap(
        Simbolos::icono(bajada ? QStringLiteral("arrow.down.circle.fill") : QStringLiteral("arrow.up.circle.fill"), color, 14)
            .pixmap(14, 14));
    titulo_->setText(Texto::rellenar(bajada ? Texto::t("De %@ · %@") : Texto::t("A %@ · %@"), {lote_->servidor(), lote_->destino()}));
    cancelar_->setVisible(!lote_->terminado());
    resumen_->setText(lote_->resumen());
    barra_->setValue(int(lote_->fraccion() * 1000));
    if (lote_->archivos().size() != filas_.size()) {
        for (TransferenciaVista* f : filas_) delete f;
        filas_.clear();
        for (Transferencia* t : lote_->archivos()) {
            auto* f = new TransferenciaVista(*t);
            archivos_->addWidget(f);
            filas_ << f;
        }
    }
}

// --- The queue ---

ColaVista::ColaVista(const QList<ClienteSFTP*>& clientes, Vigia& vigia, QWidget* padre)
    : QFrame(padre, Qt::Popup), vigia_(&vigia) {
    setObjectName(QStringLiteral("colaTransferencias"));
    setFrameShape(QFrame::StyledPanel);
    for (ClienteSFTP* c : clientes) clientes_ << c;
    setFixedWidth(520);
    setMaximumHeight(560);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(8);
    auto* cabeza = new QHBoxLayout;
    auto* titulo = new QLabel(Texto::t("Transferencias"));
    titulo->setFont(fuente(13, true));
    cabeza->addWidget(titulo);
    cabeza->addStretch(1);
    limpiar_ = new QPushButton(Texto::t("Limpiar terminadas"));
    limpiar_->setFont(fuente(11));
    connect(limpiar_, &QPushButton::clicked, this, &ColaVista::limpiarTerminadas);
    cabeza->addWidget(limpiar_);
    v->addLayout(cabeza);
    nada_ = new QLabel(Texto::t("Nada por ahora."));
    nada_->setStyleSheet(QString::fromLatin1(kSecundario));
    v->addWidget(nada_);
    auto* desplazable = new QScrollArea;
    desplazable->setWidgetResizable(true);
    desplazable->setFrameShape(QFrame::NoFrame);
    desplazable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* contenido = new QWidget;
    lista_ = new QVBoxLayout(contenido);
    lista_->setContentsMargins(0, 0, 0, 0);
    lista_->setSpacing(10);
    lista_->addStretch(1);
    desplazable->setWidget(contenido);
    v->addWidget(desplazable, 1);
    connect(&vigia, &Vigia::cambio, this, &ColaVista::redibujar);
    redibujar();
}

QList<ClienteSFTP*> ColaVista::clientes() const {
    QList<ClienteSFTP*> r;
    for (const QPointer<ClienteSFTP>& c : clientes_)
        if (c) r << c.data();
    return r;
}

QList<Lote*> ColaVista::lista(const QList<ClienteSFTP*>& clientes) {
    QList<Lote*> todos;
    for (ClienteSFTP* c : clientes)
        if (c) todos += c->lotes();
    std::stable_sort(todos.begin(), todos.end(), [](Lote* a, Lote* b) { return a->inicio().segundos > b->inicio().segundos; });
    return todos;
}

bool ColaVista::vacia() const { return nada_->isVisibleTo(this); }

void ColaVista::redibujar() {
    const QList<Lote*> lotes = lista(clientes());
    // Later: a card's own button may be what led here.
    for (LoteVista* t : tarjetas_) {
        t->hide();
        t->deleteLater();
    }
    tarjetas_.clear();
    bool algunoTerminado = false;
    for (Lote* l : lotes) {
        auto* t = new LoteVista(*l);
        lista_->insertWidget(lista_->count() - 1, t);
        tarjetas_ << t;
        algunoTerminado = algunoTerminado || l->terminado();
    }
    limpiar_->setEnabled(algunoTerminado);
    nada_->setVisible(lotes.isEmpty());
}

void ColaVista::marcarVistos() {
    for (ClienteSFTP* c : clientes())
        for (Lote* l : c->lotes()) l->fijarVisto(true);
}

void ColaVista::limpiarTerminadas() {
    for (ClienteSFTP* c : clientes()) {
        QList<Lote*> quedan;
        for (Lote* l : c->lotes())
            if (!l->terminado()) quedan << l;
        c->fijarLotes(quedan);
    }
    if (vigia_) Q_EMIT vigia_->cambio();
}

void ColaVista::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    marcarVistos();
}

void ColaVista::hideEvent(QHideEvent* e) {
    QFrame::hideEvent(e);
    Q_EMIT cerrada();
}
