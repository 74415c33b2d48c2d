#include "app/Ventana.h"

#include "app/Zoom.h"
#include "platform/Composicion.h"
#include "platform/Preferencias.h"

#include <QPointer>
#include <QWidget>

namespace Ventana {
namespace {
QPointer<QWidget>& guardada() {
    static QPointer<QWidget> w;
    return w;
}

}  // namespace

QWidget* principal() { return guardada(); }
void fijarPrincipal(QWidget* ventana) { guardada() = ventana; }

void marcarEstilo(QWidget* ventana) {
    if (ventana) ventana->setProperty("pellmoraEstiloPrincipal", true);
}

bool tieneEstilo(const QWidget* ventana) { return ventana && ventana->property("pellmoraEstiloPrincipal").toBool(); }

void configurar(QWidget* ventana) {
    if (!ventana) return;
    marcarEstilo(ventana);
    // The window manager's own frame and title bar: they move, resize, close and tile the
    // window the way every other window on this desktop does, tiling and Wayland ones too.
    ventana->setWindowFlag(Qt::FramelessWindowHint, false);
    ventana->setMinimumSize(560, 320);
    // See-through themes need a window with an alpha channel, which only a window made
    // translucent before its native window exists gets; without a compositor its transparent
    // pixels would show stale screen contents, so there it stays opaque.
    if (Composicion::activa() && !ventana->testAttribute(Qt::WA_WState_Created))
        ventana->setAttribute(Qt::WA_TranslucentBackground, true);
}

void ocuparPantalla(QWidget* ventana) { Zoom::ocuparPantalla(ventana, Preferencias::compartidas()); }

}  // namespace Ventana
