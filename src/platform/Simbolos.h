#pragma once
// Named symbols ("plus", "folder", "key.fill"...) as icons: the freedesktop icon theme's
// counterpart when the theme has it, else a glyph drawn in the given colour, so a symbol
// never comes out blank on a system without an icon theme.
#include <QColor>
#include <QIcon>
#include <QString>

namespace Simbolos {

// The icon of a symbol name; a null icon for the empty name or an unknown one.
QIcon icono(const QString& nombre, const QColor& color = QColor(0xe6, 0xe6, 0xe6), int puntos = 16);

// The glyph drawn when the theme lacks the icon (empty for an unknown name).
QString glifo(const QString& nombre);

}  // namespace Simbolos
