#pragma once
// How well what is drawn in a region of a grabbed image stands out, as the accessibility
// guidelines measure it (relative luminance, contrast ratio from 1 to 21).
#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace apoyo {

inline double luminancia(const QColor& c) {
    auto canal = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
}

// The contrast between the lightest and the darkest pixel of a region (the part of it inside
// the image): what text drawn there stands out by, 1 when the region is one colour.
inline double contrasteEn(const QImage& img, const QRect& zona) {
    double claro = 0, oscuro = 1;
    const QRect r = zona.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const double l = luminancia(img.pixelColor(x, y));
            claro = std::max(claro, l);
            oscuro = std::min(oscuro, l);
        }
    return (claro + 0.05) / (oscuro + 0.05);
}

}  // namespace apoyo
