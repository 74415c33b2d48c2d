/*
 * Tells whether the desktop composites windows. Any wayland platform counts as composited. On xcb
 * it asks the X server whether some client owns the _NET_WM_CM_S selection for the display's
 * screen. Any other platform answers no.
 */
#include "platform/Composicion.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

namespace Composicion {
namespace {

// The screen number of an X display name (":0.1" → 1).
int pantallaX(const QByteArray& display) {
    const int dos = display.lastIndexOf(':');
    // The dot is searched only after the last colon: "host:0.1" gives dos 4, punto 6 and screen 1,
    // and ":0" has no dot, so it gives 0.
    const int punto = display.indexOf('.', dos < 0 ? 0 : dos);
    return punto < 0 ? 0 : display.mid(punto + 1).toInt();
}

bool compositorX11() {
    // With no QGuiApplication or no X11 connection the answer is no.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    const QByteArray nombre = "_NET_WM_CM_S" + QByteArray::number(pantallaX(qgetenv("DISPLAY")));
    // only_if_exists is 1, so asking never creates the atom.
    xcb_intern_atom_reply_t* atomo =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(nombre.size()), nombre.constData()), nullptr);
    if (!atomo) return false;
    const xcb_atom_t a = atomo->atom;
    free(atomo);
    if (a == XCB_ATOM_NONE) return false;  // never interned: no compositor ever claimed it
    xcb_get_selection_owner_reply_t* dueno = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
    if (!dueno) return false;
    // A compositor announces itself by owning this selection.
    const bool hay = dueno->owner != XCB_WINDOW_NONE;
    free(dueno);
    return hay;
}

}  // namespace

bool activa() {
    const QString plataforma = QGuiApplication::platformName();
    if (plataforma.startsWith(QLatin1String("wayland"))) return true;
    if (plataforma == QLatin1String("xcb")) return compositorX11();
    return false;
}

}  // namespace Composicion
