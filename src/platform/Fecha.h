#pragma once
// An instant as seconds (with fraction) since 2001-01-01 00:00:00 UTC, the form the stored
// files use. Kept as the same double that was read or written, so a round trip compares equal.
#include <QDateTime>
#include <compare>
#include <functional>

struct Fecha {
    double segundos = 0;  // since 2001-01-01 00:00:00 UTC

    static constexpr double kDesdeUnix = 978307200.0;  // 2001-01-01 in Unix seconds

    static Fecha ahora();
    static Fecha desdeUnix(double s) { return Fecha{s - kDesdeUnix}; }
    static Fecha desde(const QDateTime& d) { return desdeUnix(double(d.toMSecsSinceEpoch()) / 1000.0); }
    double unix() const { return segundos + kDesdeUnix; }
    QDateTime aQDateTime() const;
    Fecha mas(double s) const { return Fecha{segundos + s}; }
    double desde(Fecha otra) const { return segundos - otra.segundos; }

    friend bool operator==(const Fecha&, const Fecha&) = default;
    friend auto operator<=>(const Fecha&, const Fecha&) = default;
};

// The one injectable clock: models take one of these so tests can move time by hand.
using Reloj = std::function<Fecha()>;
Reloj relojDelSistema();
