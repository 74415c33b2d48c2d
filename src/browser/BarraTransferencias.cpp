#include "browser/BarraTransferencias.h"

#include "browser/ColaVista.h"
#include "browser/Vigia.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/Remoto.h"
#include "transfer/Transferencia.h"
#include "transfer/Transferencias.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char* kSecundario = "color: rgba(235,235,245,0.6);";
const char* kRojo = "color: #ff453a;";

// The sentences of a text, each with its end mark: a full stop, question or exclamation mark
// followed by a blank, outside a quoted name («a. b» is one name).
QStringList frasesDe(const QString& texto) {
    QStringList r;
    int comillas = 0;
    qsizetype desde = 0;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto[i];
        if (c == QChar(0x00ab)) ++comillas;
        else if (c == QChar(0x00bb) && comillas > 0) --comillas;
        else if (comillas == 0 && (c == QLatin1Char('.') || c == QLatin1Char('?') || c == QLatin1Char('!')) &&
                 i + 1 < texto.size() && texto[i + 1] == QLatin1Char(' ')) {
            r << texto.mid(desde, i + 1 - desde);
            desde = i + 2;
        }
    }
    if (desde < texto.size()) r << texto.mid(desde);
    return r;
}

// `texto` broken into the lines it takes at `ancho`, at word boundaries where it can.
QStringList envuelto(const QString& texto, const QFont& fuente, int ancho) {
    QTextLayout capa(texto, fuente);
    QTextOption opcion;
    opcion.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    capa.setTextOption(opcion);
    QStringList r;
    capa.beginLayout();
    for (QTextLine l = capa.createLine(); l.isValid(); l = capa.createLine()) {
        l.setLineWidth(std::max(1, ancho));
        r << texto.mid(l.textStart(), l.textLength()).trimmed();
    }
    capa.endLayout();
    return r;
}

// A line of text, shortened when it does not fit, with the whole text in the tip. A summary
// keeps its figures whole ("12,4 GB de 36 GB (34 %)"): the name of the file under way is
// shortened in its middle, and only when not even that does, pieces go from the end. A
// failure reads in sentences: its first one shows whole, over as many lines as it needs,
// and the next ones follow only when they fit in those same lines; whole ones go from its
// end, never a piece of one from its middle. The layout may give it less room than it asks.
class LineaUna : public QLabel {
public:
    using QLabel::QLabel;
    // The most lines a failure takes; past them its last line is shortened.
    static constexpr int kLineasMaximas = 4;

    void fijarPorFrases(bool porFrases) {
        if (porFrases_ == porFrases) return;
        porFrases_ = porFrases;
        ajustarAlto();
        update();
    }
    // The part of the text that may be shortened first: the name in a summary.
    void fijarNombre(const QString& nombre) {
        if (nombre_ == nombre) return;
        nombre_ = nombre;
        update();
    }
    void fijarTexto(const QString& texto) {
        setText(texto);
        ajustarAlto();
        update();
    }
    // What is drawn, its lines separated by line feeds.
    QString visible() const { return lineas(std::max(0, contentsRect().width())).join(QLatin1Char('\n')); }

    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("Mmmm…mmmm")), alto(lineasDibujadas_)};
    }
    // The text's own width, rounded up: shortening compares that width, not whole pixels.
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + m.left() + m.right(), alto(lineasDibujadas_)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        const QStringList ls = lineas(std::max(0, contentsRect().width()));
        const int paso = fontMetrics().lineSpacing();
        const QRect caja = contentsRect();
        int y = caja.top() + (caja.height() - paso * int(ls.size())) / 2;
        for (const QString& l : ls) {
            p.drawText(QRect(caja.left(), y, caja.width(), paso), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, l);
            y += paso;
        }
    }
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        ajustarAlto();
    }

private:
    int alto(int n) const { return QLabel::sizeHint().height() + (std::max(1, n) - 1) * fontMetrics().lineSpacing(); }
    // A failure that needs another line than before asks the layout for the height of it.
    // A summary is always one line: it is not laid out just to count that.
    void ajustarAlto() {
        const int n = porFrases_ ? int(lineas(std::max(0, contentsRect().width())).size()) : 1;
        if (n == lineasDibujadas_) return;
        lineasDibujadas_ = n;
        updateGeometry();
    }

    QStringList lineas(int ancho) const {
        if (fontMetrics().horizontalAdvance(text()) <= ancho) return {text()};
        if (porFrases_) return porFrases(ancho);
        return {resumido(ancho)};
    }

    QString resumido(int ancho) const {
        const QFontMetrics m = fontMetrics();
        const QString& t = text();
        // The name stands between " · " and its own percentage: a name such as "1" is no
        // piece of "Subiendo 1/2".
        const qsizetype pieza = nombre_.isEmpty() ? -1 : t.indexOf(QStringLiteral(" · ") + nombre_ + QLatin1Char(' '));
        const qsizetype en = pieza < 0 ? -1 : pieza + 3;
        if (en < 0) return m.elidedText(t, Qt::ElideMiddle, ancho);
        const QString antes = t.left(en);
        QString despues = t.mid(en + nombre_.size());
        const QString puntos(QChar(0x2026));
        for (;;) {
            const int resto = ancho - m.horizontalAdvance(antes + despues);
            if (resto >= m.horizontalAdvance(puntos)) {
                const QString corto = m.elidedText(nombre_, Qt::ElideMiddle, resto);
                if (!corto.isEmpty()) return antes + corto + despues;
            }
            // Not even the figures fit beside the name's ellipsis: the last one goes whole
            // ("· faltan 0:42", then the speed...).
            const qsizetype punto = despues.lastIndexOf(QStringLiteral(" · "));
            if (punto < 0) break;
            despues = despues.left(punto);
        }
        return m.elidedText(antes + puntos + despues, Qt::ElideRight, ancho);
    }

    QStringList porFrases(int ancho) const {
        const QFontMetrics m = fontMetrics();
        const QStringList frases = frasesDe(text());
        const QString mas = QStringLiteral(" …");
        const QStringList primera = envuelto(frases.value(0) + (frases.size() > 1 ? mas : QString()), font(), ancho);
        const qsizetype n = std::min<qsizetype>(primera.size(), kLineasMaximas);
        QString entran = frases.value(0);
        qsizetype dichas = 1;
        for (; dichas < frases.size(); ++dichas) {
            const QString con = entran + QLatin1Char(' ') + frases[dichas];
            const QString conMas = dichas + 1 < frases.size() ? con + mas : con;
            if (envuelto(conMas, font(), ancho).size() > n) break;
            entran = con;
        }
        QStringList r = envuelto(dichas < frases.size() ? entran + mas : entran, font(), ancho);
        if (r.size() > n) {
            // Longer than the lines it may take: the last one is shortened at its end.
            QStringList resto = r.mid(n - 1);
            r = r.mid(0, n - 1);
            r << m.elidedText(resto.join(QLatin1Char(' ')), Qt::ElideRight, ancho);
        }
        return r;
    }

    bool porFrases_ = false;
    QString nombre_;
    int lineasDibujadas_ = 1;
};

// A button whose label is a layout of its own (the summary over the progress bar): it asks
// for the room its label needs. QToolButton's own hint measures its icon and text, which it
// has none of, and left the summary about 125 px whatever room the bar had.
class BotonDeEtiqueta : public QToolButton {
public:
    using QToolButton::QToolButton;
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QToolButton::sizeHint(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QToolButton::minimumSizeHint(); }
};

// An error text of ssh or sftp may run over several lines; the bar has room for one.
QString enUnaLinea(const QString& texto) {
    static const QRegularExpression saltos(QStringLiteral("\\s*[\\r\\n]+\\s*"));
    QString r = texto;
    return r.replace(saltos, QStringLiteral(" ")).trimmed();
}

QFont caption(int puntos = 11, bool semibold = false) {
    QFont f;
    f.setPointSize(puntos);
    if (semibold) f.setWeight(QFont::DemiBold);
    return f;
}

}  // namespace

BarraTransferencias::BarraTransferencias(Reloj reloj, QWidget* padre)
    : QWidget(padre), reloj_(reloj ? std::move(reloj) : relojDelSistema()), vigia_(new Vigia(this)) {
    setObjectName(QStringLiteral("barraTransferencias"));
    auto* fila = new QHBoxLayout(this);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(10);

    botonCola_ = new QToolButton;
    botonCola_->setObjectName(QStringLiteral("botonCola"));
    botonCola_->setAutoRaise(true);
    botonCola_->setToolTip(Texto::t("Transferencias de esta sesión"));
    auto* etiquetaCola = new QHBoxLayout(botonCola_);
    etiquetaCola->setContentsMargins(4, 0, 4, 0);
    etiquetaCola->setSpacing(4);
    auto* simbolo = new QLabel;
    simbolo->setObjectName(QStringLiteral("simboloCola"));
    etiquetaCola->addWidget(simbolo);
    cuenta_ = new QLabel;
    cuenta_->setObjectName(QStringLiteral("cuentaLotes"));
    cuenta_->setFont(caption(9, true));
    etiquetaCola->addWidget(cuenta_);
    for (QLabel* l : {simbolo, cuenta_}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(botonCola_, &QToolButton::clicked, this, &BarraTransferencias::alternarCola);
    fila->addWidget(botonCola_);

    botonLote_ = new BotonDeEtiqueta;
    botonLote_->setObjectName(QStringLiteral("botonLote"));
    botonLote_->setAutoRaise(true);
    // A tool button takes exactly its hint, which is the whole summary: a narrow window would
    // get it all the same, squeezed by the layout wherever that fell. It may give way down to
    // its label's least; the label then shortens the name, never the figures.
    botonLote_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* pila = new QVBoxLayout(botonLote_);
    pila->setContentsMargins(2, 2, 2, 2);
    pila->setSpacing(3);
    resumen_ = new LineaUna;
    resumen_->setObjectName(QStringLiteral("resumenLote"));
    resumen_->setFont(caption());
    resumen_->setAttribute(Qt::WA_TransparentForMouseEvents);
    pila->addWidget(resumen_);
    barra_ = new QProgressBar;
    barra_->setObjectName(QStringLiteral("progresoLote"));
    barra_->setRange(0, 1000);
    barra_->setTextVisible(false);
    barra_->setMaximumWidth(420);
    barra_->setFixedHeight(6);
    barra_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // In a row of its own with a stretch: its 420 cap would otherwise cap the whole label,
    // the summary above it included.
    auto* filaBarra = new QHBoxLayout;
    filaBarra->setContentsMargins(0, 0, 0, 0);
    filaBarra->addWidget(barra_, 1);
    filaBarra->addStretch(0);
    pila->addLayout(filaBarra);
    connect(botonLote_, &QToolButton::clicked, this, &BarraTransferencias::alternarCola);
    fila->addWidget(botonLote_);

    auto* ruedita = new QProgressBar;
    ruedita->setObjectName(QStringLiteral("ruedita"));
    ruedita->setRange(0, 0);
    ruedita->setTextVisible(false);
    ruedita->setFixedSize(16, 6);
    ruedita_ = ruedita;
    fila->addWidget(ruedita_);
    estadoEtiqueta_ = new LineaUna;
    estadoEtiqueta_->setObjectName(QStringLiteral("estado"));
    estadoEtiqueta_->setFont(caption());
    fila->addWidget(estadoEtiqueta_);
    detener_ = new QToolButton;
    detener_->setObjectName(QStringLiteral("detenerCopia"));
    detener_->setText(Texto::t("Cancelar"));
    detener_->setFont(caption());
    detener_->setAutoRaise(true);
    detener_->setVisible(false);
    connect(detener_, &QToolButton::clicked, this, [this] {
        QList<ClienteSFTP*> cs;
        for (const QPointer<ClienteSFTP>& c : clientes_)
            if (c) cs << c.data();
        Transferencias::CopiaDirecta::detenerDe(cs);
        redibujar();
    });
    fila->addWidget(detener_);

    connect(vigia_, &Vigia::cambio, this, &BarraTransferencias::redibujar);
    redibujar();
}

BarraTransferencias::~BarraTransferencias() { delete cola_.data(); }

void BarraTransferencias::fijar(const QList<ClienteSFTP*>& clientes, bool ocupado, const QString& estado, bool hayError) {
    clientes_.clear();
    for (ClienteSFTP* c : clientes) clientes_ << c;
    ocupado_ = ocupado;
    // A pane's error that comes after a batch ended is news: that batch's summary must not
    // hide it. The batch's own failure, which its pane repeats, is not.
    if (hayError && (!hayError_ || estado != estado_))
        for (ClienteSFTP* c : clientes)
            for (Lote* l : c->lotes())
                if (l->terminado() && !(l->error() && estado.contains(*l->error())) && !tapados_.contains(l)) tapados_ << l;
    tapados_.removeAll(nullptr);
    estado_ = estado;
    hayError_ = hayError;
    // Same clients and batches in the same order: the watcher keeps what it has.
    vigia_->seguir(clientes);
    redibujar();
}

Lote* BarraTransferencias::loteVisible() const {
    for (const QPointer<ClienteSFTP>& c : clientes_)
        if (c)
            if (Lote* l = c->loteActivo()) return l;
    QList<Lote*> todos;
    for (const QPointer<ClienteSFTP>& c : clientes_)
        if (c) todos += c->lotes();
    const Fecha ahora = reloj_();
    for (auto it = todos.crbegin(); it != todos.crend(); ++it) {
        Lote* l = *it;
        if (l->terminado() && ahora.desde(l->inicio()) < kSegundosVisible && !l->visto() && !tapados_.contains(l)) return l;
    }
    return nullptr;
}

int BarraTransferencias::cuantos() const {
    int n = 0;
    for (const QPointer<ClienteSFTP>& c : clientes_)
        if (c) n += int(c->lotes().size());
    return n;
}

namespace {

// Style sheets and icons cost far more than a comparison, and the bar is redrawn at every
// progress report: each is set only when it changes.
void fijarEstilo(QWidget* w, const QString& estilo) {
    if (w->styleSheet() != estilo) w->setStyleSheet(estilo);
}
void fijarTexto(QLabel* l, const QString& texto) {
    if (l->text() != texto) l->setText(texto);
}
void fijarLinea(QLabel* l, const QString& texto) {
    const QString linea = enUnaLinea(texto);
    if (l->text() == linea) return;
    static_cast<LineaUna*>(l)->fijarTexto(linea);
    l->setToolTip(linea == texto ? linea : texto);
}

}  // namespace

void BarraTransferencias::redibujar() {
    Lote* visible = loteVisible();
    const int n = cuantos();
    const QColor color = visible ? palette().color(QPalette::Highlight) : QColor(235, 235, 245, 153);
    if (color != colorCola_) {
        colorCola_ = color;
        if (auto* s = botonCola_->findChild<QLabel*>(QStringLiteral("simboloCola")))
            s->setPixmap(Simbolos::icono(QStringLiteral("arrow.up.arrow.down.circle"), color, 14).pixmap(14, 14));
    }
    cuenta_->setVisible(n >= 1);
    fijarTexto(cuenta_, n >= 1 ? Texto::rellenar(Texto::t("%lld"), {QString::number(n)}) : QString());
    fijarEstilo(cuenta_, QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    botonCola_->setMinimumWidth(botonCola_->layout()->sizeHint().width());
    botonCola_->setMinimumHeight(botonCola_->layout()->sizeHint().height());

    botonLote_->setVisible(visible);
    ruedita_->setVisible(!visible && ocupado_);
    estadoEtiqueta_->setVisible(!visible);
    bool copiando = false;
    for (const QPointer<ClienteSFTP>& c : clientes_)
        copiando = copiando || (c && !Transferencias::CopiaDirecta::enMarcha(c).isEmpty());
    detener_->setVisible(!visible && copiando);
    if (visible) {
        // The name of the file under way, as the summary writes it, gives way first.
        const Transferencia* enCurso = visible->terminado() ? nullptr : visible->actual();
        static_cast<LineaUna*>(resumen_)->fijarNombre(enCurso ? Remoto::visible(enCurso->nombre()) : QString());
        fijarLinea(resumen_, visible->resumen());
        fijarEstilo(resumen_, visible->error() ? QString::fromLatin1(kRojo) : QString());
        static_cast<LineaUna*>(resumen_)->fijarPorFrases(visible->error().has_value());
        barra_->setVisible(!visible->terminado());
        barra_->setValue(int(visible->fraccion() * 1000));
        // As narrow as the shortened line allows; as wide as the whole line where there is room.
        botonLote_->setMaximumWidth(botonLote_->layout()->sizeHint().width());
        botonLote_->updateGeometry();
    } else {
        fijarLinea(estadoEtiqueta_, estado_);
        fijarEstilo(estadoEtiqueta_, hayError_ ? QString::fromLatin1(kRojo) : QString::fromLatin1(kSecundario));
        static_cast<LineaUna*>(estadoEtiqueta_)->fijarPorFrases(hayError_);
    }
}

QString BarraTransferencias::textoLineaVisible() const {
    const auto* l = static_cast<const LineaUna*>(botonLote_->isVisibleTo(this) ? resumen_ : estadoEtiqueta_);
    return l->visible();
}
QString BarraTransferencias::textoCuenta() const { return cuenta_->isVisibleTo(this) ? cuenta_->text() : QString(); }
QString BarraTransferencias::textoLinea() const {
    return botonLote_->isVisibleTo(this) ? resumen_->text() : estadoEtiqueta_->text();
}
bool BarraTransferencias::lineaEnRojo() const {
    const QLabel* l = botonLote_->isVisibleTo(this) ? resumen_ : estadoEtiqueta_;
    return l->styleSheet() == QLatin1String(kRojo);
}
bool BarraTransferencias::conProgreso() const { return botonLote_->isVisibleTo(this) && barra_->isVisibleTo(this); }
ColaVista* BarraTransferencias::cola() const { return cola_; }
bool BarraTransferencias::conRuedita() const { return ruedita_->isVisibleTo(this); }

void BarraTransferencias::alternarCola() { fijarMostrarCola(!mostrarCola_); }

void BarraTransferencias::fijarMostrarCola(bool v) {
    if (v == mostrarCola_) return;
    mostrarCola_ = v;
    if (v) {
        QList<ClienteSFTP*> cs;
        for (const QPointer<ClienteSFTP>& c : clientes_)
            if (c) cs << c.data();
        // Made anew at every opening, so every opening marks all batches seen again.
        delete cola_.data();
        cola_ = new ColaVista(cs, *vigia_, this);
        connect(cola_, &ColaVista::cerrada, this, [this] { fijarMostrarCola(false); });
        const QPoint arriba = botonCola_->mapToGlobal(QPoint(0, 0));
        cola_->adjustSize();
        cola_->move(arriba.x(), arriba.y() - cola_->height());
        cola_->show();
    } else if (cola_) {
        ColaVista* c = cola_;
        cola_ = nullptr;
        c->disconnect(this);
        c->hide();
        c->deleteLater();
    }
    redibujar();
}
