#include "app/GloboPestana.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>

GloboPestana::GloboPestana() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("GloboPestana"));
    setStyleSheet(QStringLiteral(
        "#GloboPestana { background: rgb(44, 46, 52); border: 1px solid rgba(255,255,255,30); border-radius: 6px; }"
        "QLabel#titulo { color: rgb(230,230,230); font-size: 12px; }"
        "QLabel#tecla { color: rgb(210,210,210); font-size: 11px; padding: 1px 5px;"
        " border: 1px solid rgba(255,255,255,60); border-radius: 4px; background: rgba(255,255,255,18); }"));
    auto* fila = new QHBoxLayout(this);
    fila->setContentsMargins(9, 5, 9, 5);
    fila->setSpacing(8);
    titulo_ = new QLabel(this);
    titulo_->setObjectName(QStringLiteral("titulo"));
    tecla_ = new QLabel(this);
    tecla_->setObjectName(QStringLiteral("tecla"));
    fila->addWidget(titulo_);
    fila->addWidget(tecla_);
    espera_ = new QTimer(this);
    espera_->setSingleShot(true);
    connect(espera_, &QTimer::timeout, this, &GloboPestana::mostrarAhora);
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
    if (g.isVisible()) {
        g.hide();
        g.desdeQueSeFue_.start();
    }
}

void GloboPestana::mostrarAhora() {
    if (!ficha_ || !ficha_->isVisible()) return;
    adjustSize();
    const QRect marco(ficha_->mapToGlobal(QPoint(0, 0)), ficha_->size());
    QPoint donde(marco.center().x() - width() / 2, marco.bottom() + 6);
    if (const QScreen* pantalla = ficha_->screen()) {
        const QRect zona = pantalla->availableGeometry();
        donde.setX(qBound(zona.left() + 4, donde.x(), qMax(zona.left() + 4, zona.right() - width() - 4)));
    }
    move(donde);
    show();
    raise();
}
