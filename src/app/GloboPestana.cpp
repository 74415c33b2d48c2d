#include "app/GloboPestana.h"

#include "platform/Composicion.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRadio = 9;
// The tip keeps this far from the bubble's ends, so it never runs into a rounded corner.
constexpr double kMargenPunta = 18;

const QColor kCuerpo = QColor::fromRgbF(0.15f, 0.16f, 0.19f, 0.98f);

}  // namespace

GloboPestana::GloboPestana() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("GloboPestana"));
    // Round and pointed over what lies under it where the window system blends windows; on a
    // plain X server transparent pixels would show stale screen contents, so the window is
    // cut to the bubble's shape instead.
    translucido_ = Composicion::activa();
    if (translucido_) setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral(
        "QLabel#titulo { color: rgba(240, 240, 240, 255); font-size: 14px; }"
        "QLabel#tecla { color: rgba(209, 209, 209, 255); font-size: 12px; font-weight: 600; padding: 2px 6px;"
        " border: 1px solid rgba(255,255,255,56); border-radius: 5px; background: rgba(255,255,255,26); }"));
    auto* fila = new QHBoxLayout(this);
    // 13 on each side; 7 above and below the text, under the tip.
    fila->setContentsMargins(13, 7 + puntaAlto, 13, 7);
    fila->setSpacing(9);
    titulo_ = new QLabel(this);
    titulo_->setObjectName(QStringLiteral("titulo"));
    tecla_ = new QLabel(this);
    tecla_->setObjectName(QStringLiteral("tecla"));
    fila->addWidget(titulo_, 0, Qt::AlignVCenter);
    fila->addWidget(tecla_, 0, Qt::AlignVCenter);
    espera_ = new QTimer(this);
    espera_->setSingleShot(true);
    connect(espera_, &QTimer::timeout, this, &GloboPestana::mostrarAhora);
    // Another app came to the front: a bubble of ours would float over it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState estado) {
        if (estado != Qt::ApplicationActive) ocultar();
    });
}

GloboPestana& GloboPestana::compartido() {
    static GloboPestana* g = new GloboPestana;  // lives as long as the app; top-level, no parent
    return *g;
}

bool GloboPestana::pendiente() const { return espera_->isActive(); }
QString GloboPestana::titulo() const { return titulo_->text(); }
QString GloboPestana::atajo() const { return tecla_->isHidden() ? QString() : tecla_->text(); }

void GloboPestana::programar(QWidget* ficha, const QString& titulo, const std::optional<QString>& atajo) {
    GloboPestana& g = compartido();
    g.espera_->stop();
    g.ficha_ = ficha;
    g.titulo_->setText(titulo);
    const bool conTecla = atajo && !atajo->isEmpty();
    g.tecla_->setText(conTecla ? *atajo : QString());
    g.tecla_->setVisible(conTecla);
    // Sweeping along the tab bar: the previous bubble just went, so this one needs no wait.
    const bool enRacha = g.desdeQueSeFue_.isValid() && g.desdeQueSeFue_.elapsed() < rachaMs;
    if (g.isVisible() || enRacha) {
        g.mostrarAhora();
        return;
    }
    g.espera_->start(esperaMs);
}

void GloboPestana::ocultar() {
    GloboPestana& g = compartido();
    g.espera_->stop();
    g.ficha_ = nullptr;
    if (g.isVisible()) {
        g.hide();
        g.desdeQueSeFue_.start();
    }
}

void GloboPestana::mostrarAhora() {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return;
    if (!ficha_ || !ficha_->isVisible() || ficha_->window() == ficha_) return;
    adjustSize();
    const QRect marco(ficha_->mapToGlobal(QPoint(0, 0)), ficha_->size());
    const double centro = marco.x() + marco.width() / 2.0;
    int x = int(std::lround(centro - width() / 2.0));
    const QScreen* pantalla = QGuiApplication::screenAt(QPoint(int(centro), marco.top()));
    if (!pantalla) pantalla = ficha_->screen();
    if (pantalla) {
        const QRect zona = pantalla->availableGeometry();
        if (x <= zona.left() + 4) x = zona.left() + 4;
        // On a screen narrower than the bubble the right-hand limit wins.
        if (zona.left() + zona.width() - width() - 4 < x) x = zona.left() + zona.width() - width() - 4;
    }
    puntaX_ = centro - x;
    move(x, marco.top() + marco.height() + separacion);
    if (!translucido_) setMask(QRegion(forma().toFillPolygon().toPolygon()));
    update();
    show();
    raise();
}

// The body with rounded corners below, and above it the tip, a soft point over the chip's
// centre that never comes nearer than 18 px to the ends.
QPainterPath GloboPestana::forma() const {
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double t = r.top() + puntaAlto;  // the body's top edge
    const double p = std::clamp(puntaX_, r.left() + kMargenPunta, std::max(r.left() + kMargenPunta, r.right() - kMargenPunta));
    QPainterPath camino;
    camino.moveTo(r.left() + kRadio, r.bottom());
    camino.arcTo(QRectF(r.right() - 2 * kRadio, r.bottom() - 2 * kRadio, 2 * kRadio, 2 * kRadio), 270, 90);
    camino.arcTo(QRectF(r.right() - 2 * kRadio, t, 2 * kRadio, 2 * kRadio), 0, 90);
    camino.lineTo(p + 9, t);
    camino.cubicTo(QPointF(p + 4.5, t), QPointF(p + 1.5, r.top() + 3), QPointF(p, r.top()));
    camino.cubicTo(QPointF(p - 1.5, r.top() + 3), QPointF(p - 4.5, t), QPointF(p - 9, t));
    camino.arcTo(QRectF(r.left(), t, 2 * kRadio, 2 * kRadio), 90, 90);
    camino.arcTo(QRectF(r.left(), r.bottom() - 2 * kRadio, 2 * kRadio, 2 * kRadio), 180, 90);
    camino.closeSubpath();
    return camino;
}

void GloboPestana::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath camino = forma();
    p.fillPath(camino, kCuerpo);
    p.setPen(QPen(QColor(255, 255, 255, 41), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(camino);
}

void GloboPestana::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (!translucido_) setMask(QRegion(forma().toFillPolygon().toPolygon()));
}
