#include "sessions/SesionesTmux.h"

#include "sessions/Sesiones.h"
#include "sessions/Tmux.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

SesionesTmux::SesionesTmux(std::function<QList<Servidor>()> servidores, QObject* padre)
    : QObject(padre), servidores_(std::move(servidores)) {}

void SesionesTmux::vigilar() {
    if (reloj_ || !Tmux::ruta()) return;
    refrescar();
    reloj_ = new QTimer(this);
    reloj_->setInterval(5000);
    connect(reloj_, &QTimer::timeout, this, &SesionesTmux::refrescar);
    reloj_->start();
}

void SesionesTmux::refrescar() {
    bool alguna = false;
    for (const Servidor& s : servidores_ ? servidores_() : QList<Servidor>())
        if (s.esLocal && s.sesionViva) { alguna = true; break; }
    if (!alguna) {
        fijarVivas({});
        return;
    }
    QPointer<SesionesTmux> yo(this);
    QThreadPool::globalInstance()->start([yo] {
        const QSet<QString> encontradas = Tmux::vivas();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [yo, encontradas] {
            if (yo) yo->fijarVivas(encontradas);
        });
    });
}

void SesionesTmux::fijarVivas(const QSet<QString>& v) {
    // Observers hear only of real changes, not of every tick.
    if (v == vivas_) return;
    vivas_ = v;
    Q_EMIT vivasCambio(vivas_);
}

bool SesionesTmux::viva(const Servidor& s) const {
    return s.esLocal && s.sesionViva && vivas_.contains(Tmux::nombreSesion(s.id));
}
