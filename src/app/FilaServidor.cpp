/*
 * Builds one sidebar row: a painted dot, a title over a smaller and dimmer target, and symbol
 * marks added at the row's end. fijar swaps the entry in place and rebuilds the marks only when
 * their list changes. Every path ends in refrescarPunto, which also runs on each change of the
 * activity log or of the live tmux sessions. The dot's colour and tooltip callback live on the
 * Punto itself, and the row's accessors read them back through a cast.
 */
#include "app/FilaServidor.h"

#include "addressbook/Actividad.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/SesionesTmux.h"
#include "sessions/Tmux.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <functional>

namespace {

// The 8 × 8 dot; its colour is kept in a property so the row can change it without
// rebuilding anything.
class Punto : public QWidget {
public:
    // Fixed at 8 × 8 so that the layout never stretches the dot.
    explicit Punto(QWidget* padre) : QWidget(padre) { setFixedSize(8, 8); }
    QColor color;
    // The tooltip's text, made when the tooltip is shown: it says how long ago, and a text
    // made once would keep saying "hace 0 segundos".
    std::function<QString()> ayuda;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            // A missing or empty text hides any tooltip already showing rather than leaving an old
            // one up.
            const QString texto = ayuda ? ayuda() : QString();
            if (texto.isEmpty()) QToolTip::hideText();
            else QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), texto, this);
            // Returning true keeps QWidget from handling the event and showing a tooltip of its
            // own.
            return true;
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(rect());
    }
};

QColor gris() {
    QColor c(Qt::gray);
    // Grey at 45 % opacity, for a dot with nothing to report.
    c.setAlphaF(0.45);
    return c;
}

}  // namespace

FilaServidor::FilaServidor(const Servidor& servidor, Actividad& actividad, SesionesTmux& tmux, QWidget* padre)
    : QWidget(padre), actividad_(actividad), tmux_(tmux) {
    fila_ = new QHBoxLayout(this);
    fila_->setContentsMargins(8, 2, 8, 2);
    fila_->setSpacing(8);
    punto_ = new Punto(this);
    fila_->addWidget(punto_, 0, Qt::AlignVCenter);

    auto* columna = new QVBoxLayout;
    columna->setSpacing(1);
    titulo_ = new QLabel(this);
    titulo_->setTextFormat(Qt::PlainText);
    destino_ = new QLabel(this);
    destino_->setTextFormat(Qt::PlainText);
    QFont chica = destino_->font();
    chica.setPointSizeF(chica.pointSizeF() * 0.85);
    destino_->setFont(chica);
    QPalette secundaria = destino_->palette();
    // White at alpha 150, so that the target reads as secondary beside the title.
    secundaria.setColor(QPalette::WindowText, QColor(255, 255, 255, 150));
    destino_->setPalette(secundaria);
    columna->addWidget(titulo_);
    columna->addWidget(destino_);
    fila_->addLayout(columna, 1);

    // Both signals redraw only the dot; the title, the target and the marks change only through
    // fijar.
    connect(&actividad_, &Actividad::registrosCambiados, this, &FilaServidor::refrescarPunto);
    connect(&tmux_, &SesionesTmux::vivasCambio, this, &FilaServidor::refrescarPunto);
    fijar(servidor);
}

QString FilaServidor::destinoDe(const Servidor& s) {
    QString destino = s.destino();
    // A local entry never shows a port; a remote one on 2222 shows the destino text followed by
    // ":2222", and one on 22 shows the destino text alone.
    if (!s.esLocal && s.puerto != 22) destino += QStringLiteral(":") + QString::number(s.puerto);
    return destino;
}

void FilaServidor::fijar(const Servidor& servidor) {
    servidor_ = servidor;
    // A name and a host may come from another device: drawn inert, never obeyed.
    titulo_->setText(Texto::visible(servidor_.titulo()));
    destino_->setText(Texto::visible(destinoDe(servidor_)));

    QStringList simbolos;
    // A local entry gets exactly one of pin.fill (live session flag) or terminal; the order of
    // these appends is the order of the marks.
    if (servidor_.esLocal) simbolos << (servidor_.sesionViva ? QStringLiteral("pin.fill") : QStringLiteral("terminal"));
    if (servidor_.conContrasena) simbolos << QStringLiteral("key.fill");
    if (!servidor_.salto.isEmpty()) simbolos << QStringLiteral("arrow.triangle.branch");
    // Marks are rebuilt only when the list differs, so a row reused for a similar entry keeps its
    // labels; new marks are appended after the title column, which keeps them at the row's end.
    if (simbolos != simbolos_) {
        simbolos_ = simbolos;
        qDeleteAll(marcas_);
        marcas_.clear();
        for (const QString& s : simbolos_) {
            auto* marca = new QLabel(this);
            marca->setPixmap(Simbolos::icono(s, QColor(255, 255, 255, 100), 11).pixmap(11, 11));
            marca->setObjectName(s);
            fila_->addWidget(marca, 0, Qt::AlignVCenter);
            marcas_ << marca;
        }
    }
    refrescarPunto();
}

bool FilaServidor::viva() const {
    // All three must hold: a local entry, flagged as keeping a session, whose tmux session under
    // the name derived from its id is among the live ones now.
    return servidor_.esLocal && servidor_.sesionViva && tmux_.vivas().contains(Tmux::nombreSesion(servidor_.id));
}

QColor FilaServidor::colorPunto() const { return static_cast<Punto*>(punto_)->color; }
QString FilaServidor::ayudaPunto() const {
    const auto& ayuda = static_cast<Punto*>(punto_)->ayuda;
    return ayuda ? ayuda() : QString();
}
QString FilaServidor::textoTitulo() const { return titulo_->text(); }
QString FilaServidor::textoDestino() const { return destino_->text(); }
QStringList FilaServidor::simbolos() const { return simbolos_; }

void FilaServidor::refrescarPunto() {
    QColor color;
    std::function<QString()> ayuda;
    if (servidor_.esLocal) {
        const bool v = viva();
        color = v ? QColor(Qt::green) : gris();
        // The live state is captured now; the next signal from either source replaces it.
        ayuda = [v] { return v ? Texto::t("Su sesión sigue corriendo") : Texto::t("Sin sesión abierta"); };
    } else {
        switch (actividad_.estado(servidor_.id)) {
        case Actividad::Estado::nunca: color = gris(); break;
        case Actividad::Estado::reciente: color = QColor(Qt::green); break;
        case Actividad::Estado::antigua: color = QColor(255, 149, 0); break;
        case Actividad::Estado::fallida: color = QColor(Qt::red); break;
        }
        // The remote summary is built when the tooltip shows, so its "how long ago" stays current;
        // the callback is held by the row's own dot, so it does not outlive the row it captures.
        ayuda = [this, id = servidor_.id] { return actividad_.resumen(id); };
    }
    static_cast<Punto*>(punto_)->color = color;
    static_cast<Punto*>(punto_)->ayuda = std::move(ayuda);
    // Only the dot repaints, not the whole row.
    punto_->update();
}

void FilaServidor::fijarSeleccionada(bool v) {
    // A repeated call with the same value skips the repaint.
    if (v == seleccionada_) return;
    seleccionada_ = v;
    update();
}

void FilaServidor::paintEvent(QPaintEvent* e) {
    if (seleccionada_) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor acento = palette().color(QPalette::Highlight);
        acento.setAlphaF(0.55);
        p.setPen(Qt::NoPen);
        p.setBrush(acento);
        // Inset 2 px at each side with 5 px corners, filled with the palette's highlight at 55 %
        // opacity and drawn before the base paint.
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 0, -2, 0), 5, 5);
    }
    QWidget::paintEvent(e);
}
