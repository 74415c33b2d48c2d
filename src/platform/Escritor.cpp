#include "platform/Escritor.h"

#include <QSaveFile>

Escritor::Escritor() : hilo_([this] { correr(); }) {}

Escritor::~Escritor() {
    {
        std::lock_guard<std::mutex> l(m_);
        fin_ = true;
    }
    cv_.notify_all();
    hilo_.join();
}

void Escritor::pedir(const QString& ruta, Contenido contenido) {
    {
        std::lock_guard<std::mutex> l(m_);
        pendiente_ = Pedido{ruta, std::move(contenido), ++pedidos_};
    }
    cv_.notify_all();
}

void Escritor::esperar() {
    std::unique_lock<std::mutex> l(m_);
    const quint64 hasta = pedidos_;
    listo_.wait(l, [&] { return hechos_ >= hasta; });
}

void Escritor::correr() {
    for (;;) {
        Pedido p;
        {
            std::unique_lock<std::mutex> l(m_);
            cv_.wait(l, [&] { return fin_ || pendiente_.has_value(); });
            if (!pendiente_) return;
            p = std::move(*pendiente_);
            pendiente_.reset();
        }
        if (auto datos = p.contenido()) {
            QSaveFile f(p.ruta);
            if (f.open(QIODevice::WriteOnly)) {
                f.write(*datos);
                f.commit();  // a failed write leaves the old file whole; the next request tries again
            }
        }
        {
            std::lock_guard<std::mutex> l(m_);
            hechos_ = p.numero;
        }
        listo_.notify_all();
    }
}
