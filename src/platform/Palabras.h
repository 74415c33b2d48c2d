#pragma once
// The words of the platform the texts were first written for, in this platform's own words.
// The source texts keep their original wording (translations are keyed on it, and stored
// files keep their stored forms); what reaches the screen goes through here once, where the
// text is made: the table is a translator of the app's one translation context, so every
// looked-up text passes it. A build for that other platform switches the table off.
#include <QString>

namespace Palabras {

// The text as this platform says it: the table's names ("Esta Mac", "Finder",
// "Terminal.app", the keyring and sync store of the other platform, its terminal font) and
// every key combination written with the other platform's modifier glyphs.
QString nuestras(const QString& texto);

// Key combinations written with modifier glyphs ("⌘L", "⌘⇧0", "⌘1", "⌘ alone") in the keys
// this platform presses: the primary modifier is Ctrl+Shift (plain Ctrl belongs to the
// shell), tab numbers are Alt+number; the rest of the text stays as it is.
QString teclas(const QString& texto);

// Puts the table in front of the running application's text look-ups (once).
void instalar();

// The monospace family the terminal draws with.
QString familiaTerminal();

}  // namespace Palabras
