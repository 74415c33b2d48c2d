#include "browser/Vigia.h"

#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"

#include <QTimer>

Vigia::Vigia(QObject* padre) : QObject(padre) {}

void Vigia::seguir(const QList<ClienteSFTP*>& clientes) {
    QList<const QObject*> nuevos;
    for (ClienteSFTP* c : clientes)
        if (c) nuevos << c;
    for (ClienteSFTP* c : clientes)
        if (c)
            for (Lote* l : c->lotes()) nuevos << l;
    if (nuevos == ids_) return;
    ids_ = nuevos;
    for (const QMetaObject::Connection& s : suscripciones_) disconnect(s);
    suscripciones_.clear();
    ++reconstrucciones_;

    QList<QPointer<ClienteSFTP>> guardados;
    for (ClienteSFTP* c : clientes)
        if (c) guardados << c;
    auto alCliente = [this, guardados] { alCambiarCliente(guardados); };
    auto alLote = [this] { Q_EMIT cambio(); };
    for (ClienteSFTP* c : clientes) {
        if (!c) continue;
        for (auto senal : {&ClienteSFTP::rutaCambio, &ClienteSFTP::entradasCambio, &ClienteSFTP::ocupadoCambio,
                           &ClienteSFTP::errorCambio, &ClienteSFTP::progresoCambio, &ClienteSFTP::lotesCambio,
                           &ClienteSFTP::ordenCambio})
            suscripciones_ << connect(c, senal, this, alCliente);
        for (Lote* l : c->lotes())
            for (auto senal : {&Lote::archivosCambio, &Lote::hechoCambio, &Lote::terminadoCambio, &Lote::errorCambio})
                suscripciones_ << connect(l, senal, this, alLote);
    }
}

void Vigia::alCambiarCliente(const QList<QPointer<ClienteSFTP>>& clientes) {
    Q_EMIT cambio();
    // A batch added just now is followed from the next turn on.
    QTimer::singleShot(0, this, [this, clientes] {
        QList<ClienteSFTP*> vivos;
        for (const QPointer<ClienteSFTP>& c : clientes)
            if (c) vivos << c.data();
        seguir(vivos);
    });
}
