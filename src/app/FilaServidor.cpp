#include "app/FilaServidor.h"

#include "addressbook/Actividad.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/SesionesTmux.h"
#include "sessions/Tmux.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The 8 × 8 dot; its colour is kept in a property so the row can change it without
// rebuilding anything.
class Punto : public QWidget {
public:
    explicit Punto(QWidget* padre) : QWidget(padre) { setFixedSize(8, 8); }
    QColor color;

protected:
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
    c.setAlphaF(0.45);
    return c;
}

}  // namespace

FilaServidor::FilaServidor(const Servidor& servidor, Actividad& actividad, SesionesTmux& tmux, QWidget* padre)
    : QWidget(padre), servidor_(servidor), actividad_(actividad), tmux_(tmux) {
    auto* fila = new QHBoxLayout(this);
    fila->setContentsMargins(8, 2, 8, 2);
    fila->setSpacing(8);
    punto_ = new Punto(this);
    fila->addWidget(punto_, 0, Qt::AlignVCenter);

    auto* columna = new QVBoxLayout;
    columna->setSpacing(1);
    titulo_ = new QLabel(servidor_.titulo(), this);
    titulo_->setTextFormat(Qt::PlainText);
    destino_ = new QLabel(this);
    destino_->setTextFormat(Qt::PlainText);
    QString destino = servidor_.destino();
    if (!servidor_.esLocal && servidor_.puerto != 22) destino += QStringLiteral(":") + QString::number(servidor_.puerto);
    destino_->setText(destino);
    QFont chica = destino_->font();
    chica.setPointSizeF(chica.pointSizeF() * 0.85);
    destino_->setFont(chica);
    QPalette secundaria = destino_->palette();
    secundaria.setColor(QPalette::WindowText, QColor(255, 255, 255, 150));
    destino_->setPalette(secundaria);
    columna->addWidget(titulo_);
    columna->addWidget(destino_);
    fila->addLayout(columna, 1);

    if (servidor_.esLocal) simbolos_ << (servidor_.sesionViva ? QStringLiteral("pin.fill") : QStringLiteral("terminal"));
    if (servidor_.conContrasena) simbolos_ << QStringLiteral("key.fill");
    if (!servidor_.salto.isEmpty()) simbolos_ << QStringLiteral("arrow.triangle.branch");
    for (const QString& s : simbolos_) {
        auto* marca = new QLabel(this);
        marca->setPixmap(Simbolos::icono(s, QColor(255, 255, 255, 100), 11).pixmap(11, 11));
        marca->setObjectName(s);
        fila->addWidget(marca, 0, Qt::AlignVCenter);
    }

    // Rows go away with the sidebar's rebuilds; the connections die with them.
    connect(&actividad_, &Actividad::registrosCambiados, this, &FilaServidor::refrescarPunto);
    connect(&tmux_, &SesionesTmux::vivasCambio, this, &FilaServidor::refrescarPunto);
    refrescarPunto();
}

bool FilaServidor::viva() const {
    return servidor_.esLocal && servidor_.sesionViva && tmux_.vivas().contains(Tmux::nombreSesion(servidor_.id));
}

QColor FilaServidor::colorPunto() const { return static_cast<Punto*>(punto_)->color; }
QString FilaServidor::ayudaPunto() const { return punto_->toolTip(); }
QString FilaServidor::textoTitulo() const { return titulo_->text(); }
QString FilaServidor::textoDestino() const { return destino_->text(); }
QStringList FilaServidor::simbolos() const { return simbolos_; }

void FilaServidor::refrescarPunto() {
    QColor color;
    QString ayuda;
    if (servidor_.esLocal) {
        const bool v = viva();
        color = v ? QColor(Qt::green) : gris();
        ayuda = v ? Texto::t("Su sesión sigue corriendo") : Texto::t("Sin sesión abierta");
    } else {
        switch (actividad_.estado(servidor_.id)) {
        case Actividad::Estado::nunca: color = gris(); break;
        case Actividad::Estado::reciente: color = QColor(Qt::green); break;
        case Actividad::Estado::antigua: color = QColor(255, 149, 0); break;
        case Actividad::Estado::fallida: color = QColor(Qt::red); break;
        }
        ayuda = actividad_.resumen(servidor_.id);
    }
    static_cast<Punto*>(punto_)->color = color;
    punto_->setToolTip(ayuda);
    punto_->update();
}

void FilaServidor::fijarSeleccionada(bool v) {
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
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 0, -2, 0), 5, 5);
    }
    QWidget::paintEvent(e);
}
