#pragma once
// A short text with a caption in a small floating panel near the top of the screen. It takes
// neither the focus nor the activation from anyone, fades in, stays a moment and fades out by
// itself; a new one replaces the one on screen at once.
#include <QString>

class QWidget;

namespace Globo {

void mostrar(const QString& texto, const QString& subtitulo);

// The balloon recorded as current, or null once it has closed.
QWidget* actual();

// How long a balloon stays, counted from the start of its fade-in, and its two fades.
inline constexpr int kVisibleMs = 2600;
inline constexpr int kEntradaMs = 120;
inline constexpr int kSalidaMs = 250;

}  // namespace Globo
