/*
 * Turns the system clock into a Fecha, and a Fecha into a UTC QDateTime with millisecond
 * precision.
 */
#include "platform/Fecha.h"

#include <chrono>

Fecha Fecha::ahora() {
    using namespace std::chrono;
    const double unixS = duration<double>(system_clock::now().time_since_epoch()).count();
    return desdeUnix(unixS);
}

QDateTime Fecha::aQDateTime() const {
    // The cast to qint64 truncates, so adding ±0.5 rounds half away from zero: 1.2346 s becomes
    // 1234.6, then 1235.1, then 1235 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(unix() * 1000.0 + (unix() >= 0 ? 0.5 : -0.5)), Qt::UTC);
}

Reloj relojDelSistema() { return [] { return Fecha::ahora(); }; }
