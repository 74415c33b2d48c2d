#include "platform/Simbolos.h"

#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace Simbolos {
namespace {

struct Entrada {
    const char* tema;   // freedesktop icon name
    const char* glifo;  // drawn stand-in
};

const QHash<QString, Entrada>& tabla() {
    static const QHash<QString, Entrada> t = {
        {QStringLiteral("plus"), {"list-add", "+"}},
        {QStringLiteral("folder"), {"folder", "\u25A4"}},
        {QStringLiteral("folder.badge.minus"), {"folder-remove", "\u2212"}},
        {QStringLiteral("terminal"), {"utilities-terminal", ">_"}},
        {QStringLiteral("key"), {"dialog-password", "\u26BF"}},
        {QStringLiteral("key.fill"), {"dialog-password", "\u26BF"}},
        {QStringLiteral("pin.fill"), {"pin", "\u2022"}},
        {QStringLiteral("arrow.triangle.branch"), {"network-workgroup", "\u2442"}},
        {QStringLiteral("magnifyingglass"), {"edit-find", "\u2315"}},
        {QStringLiteral("xmark.circle.fill"), {"edit-clear", "\u2715"}},
        {QStringLiteral("xmark"), {"window-close", "\u2715"}},
        {QStringLiteral("chevron.down"), {"go-down", "\u2304"}},
        {QStringLiteral("pencil"), {"document-edit", "\u270E"}},
        {QStringLiteral("trash"), {"edit-delete", "\u2716"}},
        {QStringLiteral("doc.on.doc"), {"edit-copy", "\u2398"}},
        {QStringLiteral("plus.square.on.square"), {"edit-copy", "\u2295"}},
        {QStringLiteral("arrow.up.forward.app"), {"window-new", "\u2197"}},
        {QStringLiteral("stop.circle"), {"process-stop", "\u25A0"}},
        {QStringLiteral("safari"), {"web-browser", "\u25CE"}},
        {QStringLiteral("sparkles"), {"starred", "\u2728"}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {"view-refresh", "\u21BB"}},
        {QStringLiteral("rectangle.split.2x1"), {"view-split-left-right", "\u25EB"}},
        {QStringLiteral("rectangle.split.1x2"), {"view-split-top-bottom", "\u2B12"}},
        {QStringLiteral("arrow.down.circle.fill"), {"software-update-available", "\u2193"}},
        {QStringLiteral("sidebar.left"), {"view-left-pane", "\u25A5"}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", "\u26A0"}},
        {QStringLiteral("arrow.clockwise"), {"view-refresh", "\u21BB"}},
        {QStringLiteral("terminal.fill"), {"utilities-terminal", ">_"}},
        {QStringLiteral("server.rack"), {"network-server", "\u2630"}},
        {QStringLiteral("rectangle"), {"view-restore", "\u25AD"}},
        {QStringLiteral("chevron.down.circle"), {"go-down", "\u2304"}},
        {QStringLiteral("plus.rectangle.on.rectangle"), {"tab-new", "\u29C9"}},
        {QStringLiteral("checkmark"), {"object-select", "\u2713"}},
        {QStringLiteral("square.and.arrow.down"), {"document-save", "\u2913"}},
        {QStringLiteral("xmark.square.on.square"), {"tab-close-other", "\u22A0"}},
        {QStringLiteral("arrow.uturn.backward"), {"edit-undo", "\u21B6"}},
        {QStringLiteral("gearshape"), {"preferences-system", "\u2699"}},
        {QStringLiteral("key.horizontal"), {"dialog-password", "\u26BF"}},
        {QStringLiteral("command"), {"input-keyboard", "\u2318"}},
        {QStringLiteral("icloud.fill"), {"weather-overcast", "\u2601"}},
        {QStringLiteral("icloud.slash"), {"network-offline", "\u2601"}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-default", "\u2714"}},
        {QStringLiteral("square.on.square.dashed"), {"edit-select-all", "\u2B1A"}},
        {QStringLiteral("line.3.horizontal"), {"open-menu", "\u2630"}},
        {QStringLiteral("folder.fill"), {"folder", "\u25A4"}},
        {QStringLiteral("doc"), {"text-x-generic", "\u25AF"}},
        {QStringLiteral("arrow.up"), {"go-up", "\u2191"}},
        {QStringLiteral("folder.badge.plus"), {"folder-new", "+"}},
        {QStringLiteral("laptopcomputer"), {"computer", "\u2328"}},
        {QStringLiteral("chevron.right"), {"go-next", "\u203A"}},
        {QStringLiteral("arrow.right.doc.on.clipboard"), {"go-next", "\u2192"}},
        {QStringLiteral("arrow.left.doc.on.clipboard"), {"go-previous", "\u2190"}},
        {QStringLiteral("arrow.up.arrow.down.circle"), {"view-sort", "\u21C5"}},
        {QStringLiteral("arrow.up.circle.fill"), {"go-up", "\u2191"}},
        {QStringLiteral("circle.dotted"), {"content-loading", "\u25CC"}},
        {QStringLiteral("ellipsis.circle"), {"view-more", "\u22EF"}},
        {QStringLiteral("tray"), {"inbox", "\u25AD"}},
    };
    return t;
}

QIcon dibujado(const QString& texto, const QColor& color, int puntos) {
    QIcon icono;
    for (int escala : {1, 2}) {
        QPixmap px(puntos * escala, puntos * escala);
        px.setDevicePixelRatio(escala);
        px.fill(Qt::transparent);
        QPainter p(&px);
        QFont f;
        f.setPixelSize(texto.size() > 1 ? puntos * 2 / 3 : puntos * 7 / 8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(color);
        p.drawText(QRectF(0, 0, puntos, puntos), Qt::AlignCenter, texto);
        p.end();
        icono.addPixmap(px);
    }
    return icono;
}

}  // namespace

QString glifo(const QString& nombre) {
    const auto it = tabla().constFind(nombre);
    return it == tabla().constEnd() ? QString() : QString::fromUtf8(it->glifo);
}

QIcon icono(const QString& nombre, const QColor& color, int puntos) {
    if (nombre.isEmpty()) return {};
    const auto it = tabla().constFind(nombre);
    if (it == tabla().constEnd()) return {};
    const QString tema = QString::fromLatin1(it->tema);
    if (QIcon::hasThemeIcon(tema)) return QIcon::fromTheme(tema);
    return dibujado(QString::fromUtf8(it->glifo), color, puntos);
}

}  // namespace Simbolos
