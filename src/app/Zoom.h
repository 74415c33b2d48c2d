#pragma once
// The window zoom of a window without a title bar: a window toggles between filling its
// screen's visible area (the screen without panels and docks) and the frame it had before.
// The frame before is kept in the settings under "ventanaPrevia", so the toggle also works
// across launches.
#include <QRect>
#include <QString>
#include <optional>

class Preferencias;
class QWidget;

namespace Zoom {

// A frame as rectangle text, "{{x, y}, {width, height}}".
QString texto(const QRect& marco);
// Reads rectangle text; nothing when it holds no four numbers in that form.
std::optional<QRect> leer(const QString& texto);
// The saved frame, when there is one that counts (wider than 300).
std::optional<QRect> guardado(const Preferencias& preferencias);

// The frame a window goes to from `marco` on a screen whose visible area is `visible`; when
// that is the visible area, the current frame is saved first.
QRect destino(const QRect& marco, const QRect& visible, Preferencias& preferencias);

// Toggles the given window (else the active window, else the main window); nothing without
// a window or a screen.
void ocuparPantalla(QWidget* ventana, Preferencias& preferencias);

}  // namespace Zoom
