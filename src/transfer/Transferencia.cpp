/*
 * Keeps one transfer's byte count and state, emitting a change signal only when a setter gets a
 * different value, and derives progress from the two as a fraction or a whole percent.
 */
#include "transfer/Transferencia.h"

#include <algorithm>

int Transferencia::porCiento(qint64 parte, qint64 todo) {
    // Integers: the floating-point product 0.29 * 100 truncates to 28.
    if (todo <= 0 || parte <= 0) return 0;
    if (parte >= todo) return 100;
    __extension__ typedef __int128 Ancho;
    // The 128-bit product keeps parte * 100 from overflowing qint64 near its top; 29 of 100 gives
    // 2900 / 100 = 29.
    return int(Ancho(parte) * 100 / todo);
}

Transferencia::Transferencia(QString nombre, qint64 tamano, QObject* parent)
    : QObject(parent), id_(QUuid::createUuid()), nombre_(std::move(nombre)), tamano_(tamano) {}

void Transferencia::fijarHecho(qint64 hecho) {
    if (hecho_ == hecho) return;
    hecho_ = hecho;
    Q_EMIT hechoCambio();
}

void Transferencia::fijarEstado(const Estado& estado) {
    if (estado_ == estado) return;
    estado_ = estado;
    Q_EMIT estadoCambio();
}

double Transferencia::fraccion() const {
    if (tamano_ > 0) return std::min(1.0, double(hecho_) / double(tamano_));
    return estado_.es(Estado::Caso::lista) ? 1.0 : 0.0;
}

int Transferencia::porcentaje() const {
    if (tamano_ > 0) return porCiento(hecho_, tamano_);
    return estado_.es(Estado::Caso::lista) ? 100 : 0;
}
