#include "app/Zoom.h"

#include "app/Ventana.h"
#include "platform/Preferencias.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QVariant>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

namespace Zoom {
namespace {

const QString kClave = QStringLiteral("ventanaPrevia");
constexpr int kAnchoMinimo = 300;

// The window's frame as the window manager draws it now: title bar and borders.
QMargins bordesDe(const QWidget* ventana) {
    const QRect dentro = ventana->geometry(), fuera = ventana->frameGeometry();
    return QMargins(dentro.left() - fuera.left(), dentro.top() - fuera.top(), fuera.right() - dentro.right(),
                    fuera.bottom() - dentro.bottom());
}

// A window manager draws a maximised window with less frame (no borders, often a lower
// title bar) and gives the full frame back only some time after the window has left that
// state. So the frame of the window as it was before it was made to fill the screen is kept
// with it, and the way back is measured with that frame, not with what the window has at
// that moment: measured then, each round trip grew the window by its borders.
const char* const kBordes = "pellmora.bordesNormales";

// Puts a window's outer frame (title bar and borders included, when it has them) on `marco`.
void ponerMarco(QWidget* ventana, const QRect& marco, const QMargins& bordes) {
    ventana->setGeometry(marco.marginsRemoved(bordes));
}

}  // namespace

QString texto(const QRect& marco) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(marco.x()).arg(marco.y()).arg(marco.width()).arg(marco.height());
}

std::optional<QRect> leer(const QString& t) {
    static const QRegularExpression forma(QStringLiteral(
        R"(^\s*\{\s*\{\s*(-?[0-9.]+)\s*,\s*(-?[0-9.]+)\s*\}\s*,\s*\{\s*(-?[0-9.]+)\s*,\s*(-?[0-9.]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch m = forma.match(t);
    if (!m.hasMatch()) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = m.captured(i + 1).toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    return QRect(qRound(v[0]), qRound(v[1]), qRound(v[2]), qRound(v[3]));
}

std::optional<QRect> guardado(const Preferencias& preferencias) {
    const std::optional<QRect> r = leer(preferencias.texto(kClave));
    if (!r || r->width() <= kAnchoMinimo) return std::nullopt;
    return r;
}

QRect destino(const QRect& marco, const QRect& visible, Preferencias& preferencias) {
    if (marco == visible)
        if (const std::optional<QRect> previo = guardado(preferencias)) return *previo;
    preferencias.fijar(kClave, texto(marco));
    return visible;
}

void ocuparPantalla(QWidget* ventana, Preferencias& preferencias) {
    if (!ventana) ventana = QApplication::activeWindow();
    if (!ventana) ventana = Ventana::principal();
    if (!ventana) return;
    QScreen* pantalla = ventana->screen();
    if (!pantalla) pantalla = QGuiApplication::primaryScreen();
    if (!pantalla) return;
    const QRect visible = pantalla->availableGeometry();

    // Filling the visible area is the window system's maximised state: it knows the panels
    // and docks better than any frame worked out here. A maximised window counts as filling it.
    const bool maximizada = ventana->isMaximized();
    const QRect marco = maximizada ? visible : ventana->frameGeometry();
    const QRect meta = destino(marco, visible, preferencias);
    if (!maximizada) ventana->setProperty(kBordes, QVariant::fromValue(bordesDe(ventana)));
    if (meta == visible) {
        ventana->showMaximized();
        return;
    }
    // A window that was never seen with its normal frame in this run (maximised at start, or
    // by the window manager's own button) has only the frame it has now to go by.
    const QVariant guardados = ventana->property(kBordes);
    const QMargins bordes = guardados.canConvert<QMargins>() ? guardados.value<QMargins>() : bordesDe(ventana);
    if (maximizada) ventana->showNormal();
    ponerMarco(ventana, meta, bordes);
}

}  // namespace Zoom
