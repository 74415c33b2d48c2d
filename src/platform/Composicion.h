#pragma once
// Whether the window system blends windows with what lies under them. A see-through window
// needs a compositing manager: on a plain X server its transparent pixels show whatever was
// there before (stale screen contents, garbage), so see-through themes are drawn opaque there.
namespace Composicion {

// True on Wayland, and on X11 while a compositing manager owns the screen's "_NET_WM_CM_S"
// selection; false elsewhere (a plain X server, the offscreen platform of the tests).
bool activa();

}  // namespace Composicion
