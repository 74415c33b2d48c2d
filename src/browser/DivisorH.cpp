/*
 * Places two child widgets on either side of a one-point line, at a fraction of the width read
 * from the owner, and turns mouse drags into a new fraction written back. A transparent 9-wide
 * handle sits over the line. Its events reach eventFilter, which records the press position, turns
 * moves into arrastrar and turns release into terminar. colocar has to run after any change of
 * width, side widgets or fraction.
 */
#include "browser/DivisorH.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

DivisorH::DivisorH(std::function<double()> leer, std::function<void(double)> escribir, QWidget* padre)
    : QWidget(padre), leer_(std::move(leer)), escribir_(std::move(escribir)) {
    asa_ = new QWidget(this);
    asa_->setObjectName(QStringLiteral("divisor"));
    // Qt keeps the cursor stack: entering the area shows it, leaving gives back the previous one.
    asa_->setCursor(Qt::SplitHCursor);
    // No background, so the handle stays invisible over the line.
    asa_->setAttribute(Qt::WA_NoSystemBackground);
    asa_->installEventFilter(this);
}

void DivisorH::fijarIzquierda(QWidget* w) {
    delete izquierda_;
    izquierda_ = w;
    if (w) {
        w->setParent(this);
        w->show();
    }
    colocar();
}

void DivisorH::fijarDerecha(QWidget* w) {
    delete derecha_;
    derecha_ = w;
    if (w) {
        w->setParent(this);
        w->show();
    }
    colocar();
}

int DivisorH::anchoIzquierda() const {
    // The floor is for the layout only; the fraction itself is never changed by it.
    return std::max(kMinimoIzquierda, int(std::lround(width() * leer_())));
}

void DivisorH::colocar() {
    const int h = height();
    const int izq = anchoIzquierda();
    if (izquierda_) izquierda_->setGeometry(0, 0, izq, h);
    // The right side starts after the one-point line drawn in paintEvent.
    if (derecha_) derecha_->setGeometry(izq + 1, 0, std::max(0, width() - izq - 1), h);
    // The handle is centred on the line: for izq 300 it covers 296..304.
    asa_->setGeometry(izq - kAnchoAsa / 2, 0, kAnchoAsa, h);
    asa_->raise();
    update();
}

void DivisorH::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    colocar();
}

void DivisorH::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(anchoIzquierda(), 0, 1, height()), QColor(255, 255, 255, int(255 * 0.10)));
}

void DivisorH::arrastrar(double dx) {
    if (!inicio_) inicio_ = leer_();
    const double w = width();
    if (w <= 0) return;
    // Starting from 0.5 on a 1000-wide split, a dx of −400 gives 0.1, which is clamped to 0.2.
    escribir_(std::clamp((w * *inicio_ + dx) / w, kMinimo, kMaximo));
    colocar();
}

void DivisorH::terminar() { inicio_.reset(); }

bool DivisorH::eventFilter(QObject* o, QEvent* e) {
    if (o != asa_) return QWidget::eventFilter(o, e);
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        // Other buttons pass through untouched.
        if (m->button() != Qt::LeftButton) return false;
        xPresion_ = m->globalPosition().x();
        return true;
    }
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (!xPresion_) return false;
        const double dx = m->globalPosition().x() - *xPresion_;
        // A drag is recognised after one point of movement.
        if (inicio_ || std::abs(dx) >= 1.0) arrastrar(dx);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!xPresion_) return false;
        xPresion_.reset();
        terminar();
        return true;
    default:
        return false;
    }
}
