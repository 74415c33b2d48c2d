/*
 * Turns a symbol name into an icon: through Simbolos when that header is present at build time,
 * otherwise by drawing a text glyph from a fixed table.
 */
#include "app/Icono.h"

#if __has_include("platform/Simbolos.h")
#include "platform/Simbolos.h"
#define PELLMORA_CON_SIMBOLOS 1
#endif

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace Icono {

#ifdef PELLMORA_CON_SIMBOLOS
QIcon de(const QString& simbolo, const QColor& color, int puntos) { return Simbolos::icono(simbolo, color, puntos); }
#else
namespace {
const QHash<QString, QString>& glifos() {
    static const QHash<QString, QString> t{
        {QStringLiteral("sidebar.left"), QStringLiteral("▥")},
        {QStringLiteral("plus"), QStringLiteral("+")},
        {QStringLiteral("rectangle"), QStringLiteral("▭")},
        {QStringLiteral("chevron.down.circle"), QStringLiteral("⌄")},
        {QStringLiteral("xmark"), QStringLiteral("×")},
        {QStringLiteral("terminal.fill"), QStringLiteral(">_")},
        {QStringLiteral("terminal"), QStringLiteral(">_")},
        {QStringLiteral("folder"), QStringLiteral("▰")},
        {QStringLiteral("pin.fill"), QStringLiteral("⚲")},
        {QStringLiteral("server.rack"), QStringLiteral("☰")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("⚠")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("↻")},
        {QStringLiteral("rectangle.split.2x1"), QStringLiteral("◫")},
        {QStringLiteral("rectangle.split.1x2"), QStringLiteral("⊟")},
        {QStringLiteral("plus.rectangle.on.rectangle"), QStringLiteral("⧉")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("⬇")},
        {QStringLiteral("checkmark"), QStringLiteral("✓")},
        {QStringLiteral("pencil"), QStringLiteral("✎")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("⤓")},
        {QStringLiteral("xmark.square.on.square"), QStringLiteral("⊠")},
    };
    return t;
}
}  // namespace

QIcon de(const QString& simbolo, const QColor& color, int puntos) {
    // An unknown name gives an empty string and so a null QIcon, not a blank picture.
    const QString g = glifos().value(simbolo);
    if (g.isEmpty()) return {};
    // Drawn at twice the size with device pixel ratio 2: an 11-point icon is a 22 × 22 pixmap that
    // paints as 11 × 11 logical pixels and stays sharp on dense screens.
    QPixmap lienzo(puntos * 2, puntos * 2);
    lienzo.setDevicePixelRatio(2);
    lienzo.fill(Qt::transparent);
    QPainter p(&lienzo);
    QFont f;
    f.setPixelSize(puntos);
    p.setFont(f);
    p.setPen(color);
    // The glyph's pixel size equals the logical box, and it is centred in that box.
    p.drawText(QRect(0, 0, puntos, puntos), Qt::AlignCenter, g);
    return QIcon(lienzo);
}
#endif

}  // namespace Icono
