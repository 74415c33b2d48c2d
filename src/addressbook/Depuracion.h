#pragma once
// The one diagnostic output: short trace lines on standard error, stamped with the
// milliseconds since the last timed action, only when PELLMORA_DEBUG is "1".
#include <QString>

namespace Depuracion {

bool activa();      // PELLMORA_DEBUG == "1", read once
bool barraVieja();  // PELLMORA_BARRA_VIEJA == "1", read once

// The stopwatch origin, in seconds since 2001-01-01 (0 until a timed action sets it).
double t0();
void fijarT0(double segundos);
// Sets the origin to now, only while tracing is on.
void reiniciarT0();

// Seconds since 2001-01-01 on the system clock.
double ahora();

// Writes "[%.1f ms] text\n" in one write when tracing is on. Any thread.
void marca(const QString& texto);
// The line marca would write at `instante` (seconds since 2001-01-01).
QString linea(const QString& texto, double instante);

// Traces once the main thread has been idle for six 5 ms ticks in a row.
void esperarQuieto(int n);

// Tests re-read the switches after changing the environment.
void releerEntorno();

}  // namespace Depuracion
