#pragma once
// Named symbols of the main window's views as icons.
#include <QColor>
#include <QIcon>
#include <QString>

namespace Icono {

QIcon de(const QString& simbolo, const QColor& color = QColor(0xe6, 0xe6, 0xe6), int puntos = 16);

}  // namespace Icono
