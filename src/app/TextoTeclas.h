#pragma once
// Key combinations written with the other platform's glyphs in fixed texts ("⌘L", "⌘⇧0",
// "⌘1") shown with this platform's keys: the primary modifier is Ctrl+Shift (plain Ctrl
// belongs to the shell), tab numbers are Alt+number.
#include <QString>

namespace TextoTeclas {

// Rewrites every glyph combination inside a text; the rest stays as it is.
QString nativo(const QString& texto);

// The label of the shortcut that selects the tab at position `i` (from 0); empty from the
// tenth tab on.
QString dePestana(int i);

}  // namespace TextoTeclas
