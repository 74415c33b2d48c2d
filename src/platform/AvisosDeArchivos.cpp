/*
 * Collects the notices about the app's own files under one mutex and hands them to a destination
 * on the main loop. informar keeps, for each folder, the files whose last save failed, and queues
 * a notice only when that folder had none failing yet. avisar, informar and fijarDestino each call
 * programar, which posts a single queued entregar while there is a destination, something waiting
 * and an application. entregar takes the queue and the destination under the lock and calls the
 * destination outside it.
 */
#include "platform/AvisosDeArchivos.h"

#include "platform/Rutas.h"
#include "platform/Texto.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

AvisosDeArchivos& AvisosDeArchivos::compartidos() {
    // Allocated once and never deleted, so the instance outlives static destruction and any late
    // writer thread.
    static AvisosDeArchivos* unos = new AvisosDeArchivos();
    return *unos;
}

QString AvisosDeArchivos::textoDeFalla(const QString& carpeta, const QString& razon) {
    return Texto::rellenar(Texto::t("No pude guardar tus datos en %@: %@. Lo que cambiaste sigue en la app y lo vuelvo a "
                                    "intentar con el próximo cambio."),
                           {Rutas::abreviarCasa(carpeta), razon});
}

void AvisosDeArchivos::informar(const QString& ruta, bool ok, const QString& razon) {
    const QFileInfo info(ruta);
    const QString carpeta = info.absolutePath();
    {
        std::lock_guard<std::mutex> l(m_);
        auto it = fallando_.find(carpeta);
        if (ok) {
            if (it != fallando_.end()) {
                it->remove(info.fileName());
                if (it->isEmpty()) fallando_.erase(it);
            }
            return;
        }
        // A folder with a failing file already had its notice. For example, a.txt fails and a
        // notice is queued; then b.txt fails there and nothing is added; then a.txt succeeds but
        // b.txt keeps the folder quiet.
        const bool yaDicho = it != fallando_.end() && !it->isEmpty();
        fallando_[carpeta].insert(info.fileName());
        if (yaDicho) return;
        espera_ << textoDeFalla(carpeta, razon);
    }
    programar();
}

void AvisosDeArchivos::avisar(const QString& texto) {
    {
        std::lock_guard<std::mutex> l(m_);
        espera_ << texto;
    }
    programar();
}

void AvisosDeArchivos::fijarDestino(Destino destino) {
    {
        std::lock_guard<std::mutex> l(m_);
        destino_ = std::move(destino);
    }
    programar();
}

QStringList AvisosDeArchivos::enEspera() const {
    std::lock_guard<std::mutex> l(m_);
    return espera_;
}

void AvisosDeArchivos::programar() {
    QCoreApplication* app = QCoreApplication::instance();
    {
        std::lock_guard<std::mutex> l(m_);
        // programado_ keeps a burst of notices to one queued call; before a QCoreApplication
        // exists everything stays waiting.
        if (programado_ || !destino_ || espera_.isEmpty() || !app) return;
        programado_ = true;
    }
    QMetaObject::invokeMethod(app, [this] { entregar(); }, Qt::QueuedConnection);
}

void AvisosDeArchivos::entregar() {
    QStringList textos;
    Destino destino;
    {
        std::lock_guard<std::mutex> l(m_);
        // Cleared first, so notices arriving during delivery can post a fresh call.
        programado_ = false;
        if (!destino_) return;
        textos.swap(espera_);
        destino = destino_;
    }
    // The destination may run a modal loop, during which more notices can arrive.
    for (const QString& t : textos) destino(t);
}
