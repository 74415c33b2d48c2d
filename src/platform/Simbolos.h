#pragma once
// Named symbols ("plus", "folder", "key.fill"...) as icons: the freedesktop icon of the
// desktop's theme (Adwaita behind it) drawn in the symbol's colour, else a glyph drawn in that
// colour, so a symbol never comes out blank on a system without an icon theme.
#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace Simbolos {

// The icon of a symbol name; a null icon for the empty name or an unknown one.
QIcon icono(const QString& nombre, const QColor& color = QColor(0xe6, 0xe6, 0xe6), int puntos = 16);

// The glyph drawn when the theme lacks the icon (empty for an unknown name).
QString glifo(const QString& nombre);

// The theme icon a symbol is drawn from; empty when the theme has none that draws.
QString delTema(const QString& nombre);

// Every symbol name the table knows.
QStringList nombres();
// The names asked for that the table does not know, so far in this run.
QStringList desconocidos();

}  // namespace Simbolos
