/*
 * Gates diagnostic tracing on two environment switches, each read on first use and cached in an
 * atomic where -1 means unread. Trace lines carry the milliseconds since a shared origin, which
 * fijarT0 or reiniciarT0 sets. marca sends each line to standard error, and esperarQuieto polls
 * with 5 ms timers.
 */
#include "addressbook/Depuracion.h"

#include "platform/Fecha.h"

#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace Depuracion {
namespace {
std::atomic<int> estadoActiva{-1};
std::atomic<int> estadoBarra{-1};
double origen = 0;

bool leerSwitch(const char* nombre) {
    const char* v = std::getenv(nombre);
    return v && std::strcmp(v, "1") == 0;
}
}  // namespace

bool activa() {
    int e = estadoActiva.load(std::memory_order_relaxed);
    if (e < 0) {
        e = leerSwitch("PELLMORA_DEBUG") ? 1 : 0;
        estadoActiva.store(e, std::memory_order_relaxed);
    }
    return e == 1;
}

bool barraVieja() {
    int e = estadoBarra.load(std::memory_order_relaxed);
    if (e < 0) {
        e = leerSwitch("PELLMORA_BARRA_VIEJA") ? 1 : 0;
        estadoBarra.store(e, std::memory_order_relaxed);
    }
    return e == 1;
}

void releerEntorno() {
    // Back to unread, so the next activa() or barraVieja() calls getenv again.
    estadoActiva = -1;
    estadoBarra = -1;
}

double t0() { return origen; }
void fijarT0(double s) { origen = s; }
void reiniciarT0() {
    if (activa()) origen = ahora();
}

double ahora() { return Fecha::ahora().segundos; }

QString linea(const QString& texto, double instante) {
    // Example: origen 10.0 and instante 10.0123 give "[12.3 ms] texto".
    return QStringLiteral("[%1 ms] %2\n").arg((instante - origen) * 1000.0, 0, 'f', 1).arg(texto);
}

void marca(const QString& texto) {
    if (!activa()) return;
    const QByteArray bytes = linea(texto, ahora()).toUtf8();
    // One write per line, so lines from several threads never interleave.
    const char* p = bytes.constData();
    qsizetype falta = bytes.size();
    while (falta > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, size_t(falta));
        // On an error or a zero-byte write, the rest of the line is dropped, not retried.
        if (n <= 0) break;
        p += n;
        falta -= n;
    }
}

void esperarQuieto(int n) {
    const double s = ahora();
    QTimer::singleShot(5, [s, n] {
        // A tick that fires over 11 ms after scheduling (the 5 ms wait plus 6 ms slack) means the
        // thread was busy, so the count starts again at 0.
        if (ahora() > s + 0.005 + 0.006) {
            esperarQuieto(0);
        } else if (n + 1 < 6) {
            esperarQuieto(n + 1);
        } else {
            const long ms = long((ahora() - origen) * 1000.0);
            // Six quiet 5 ms ticks took 30 ms, which is taken off here.
            marca(QStringLiteral("hilo principal libre (descontando la espera: %1 ms)").arg(ms - 30));
        }
    });
}

}  // namespace Depuracion
