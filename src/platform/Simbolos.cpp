#include "platform/Simbolos.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QIconEngine>
#include <QSet>
#include <QStandardPaths>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>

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
        {QStringLiteral("folder.badge.minus"), {"list-remove", "\u2212"}},
        {QStringLiteral("terminal"), {"utilities-terminal", ">_"}},
        {QStringLiteral("key"), {"dialog-password", "\u26BF"}},
        {QStringLiteral("key.fill"), {"dialog-password", "\u26BF"}},
        {QStringLiteral("pin.fill"), {"view-pin", "\u2022"}},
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
        // Drawn here: no freedesktop icon shows a split one way and not the other, nor an
        // arrow in a filled circle (their nearest ones are a cog and a sorting mark).
        {QStringLiteral("rectangle.split.2x1"), {"", "trazo:lados"}},
        {QStringLiteral("rectangle.split.1x2"), {"", "trazo:pisos"}},
        {QStringLiteral("arrow.down.circle.fill"), {"", "trazo:bajar"}},
        {QStringLiteral("sidebar.left"), {"sidebar-show", "\u25A5"}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", "\u26A0"}},
        {QStringLiteral("arrow.clockwise"), {"view-refresh", "\u21BB"}},
        {QStringLiteral("terminal.fill"), {"utilities-terminal", ">_"}},
        {QStringLiteral("server.rack"), {"network-server", "\u2630"}},
        {QStringLiteral("rectangle"), {"view-restore", "\u25AD"}},
        {QStringLiteral("chevron.down.circle"), {"go-down", "\u2304"}},
        {QStringLiteral("plus.rectangle.on.rectangle"), {"tab-new", "\u29C9"}},
        {QStringLiteral("checkmark"), {"object-select", "\u2713"}},
        {QStringLiteral("square.and.arrow.down"), {"document-save", "\u2913"}},
        {QStringLiteral("xmark.square.on.square"), {"window-close", "\u22A0"}},
        {QStringLiteral("arrow.uturn.backward"), {"edit-undo", "\u21B6"}},
        {QStringLiteral("gearshape"), {"preferences-system", "\u2699"}},
        {QStringLiteral("key.horizontal"), {"dialog-password", "\u26BF"}},
        {QStringLiteral("command"), {"preferences-desktop-keyboard-shortcuts", "\u2328"}},
        {QStringLiteral("icloud.fill"), {"emblem-synchronizing", "\u2601"}},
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
        // A document leaving one pane for the other, the way the button sends it.
        {QStringLiteral("arrow.right.doc.on.clipboard"), {"", "trazo:doc-derecha"}},
        {QStringLiteral("arrow.left.doc.on.clipboard"), {"", "trazo:doc-izquierda"}},
        // Transfers both ways.
        {QStringLiteral("arrow.up.arrow.down.circle"), {"", "trazo:subir-bajar"}},
        {QStringLiteral("arrow.up.circle.fill"), {"", "trazo:subir"}},
        {QStringLiteral("circle.dotted"), {"", "trazo:punteado"}},
        {QStringLiteral("ellipsis.circle"), {"view-more", "\u22EF"}},
        {QStringLiteral("tray"), {"mail-read", "\u25AD"}},
    };
    return t;
}

// An icon of side `puntos` painted by `pintar` (in points) at scales 1 and 2, so it stays sharp
// on a high-density screen.
QIcon enDosEscalas(int puntos, const std::function<void(QPainter&)>& pintar) {
    QIcon icono;
    for (int escala : {1, 2}) {
        QPixmap px(puntos * escala, puntos * escala);
        px.setDevicePixelRatio(escala);
        px.fill(Qt::transparent);
        QPainter p(&px);
        pintar(p);
        p.end();
        icono.addPixmap(px);
    }
    return icono;
}

QIcon dibujado(const QString& texto, const QColor& color, int puntos) {
    return enDosEscalas(puntos, [&](QPainter& p) {
        QFont f;
        f.setPixelSize(texto.size() > 1 ? puntos * 2 / 3 : puntos * 7 / 8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(color);
        p.drawText(QRectF(0, 0, puntos, puntos), Qt::AlignCenter, texto);
    });
}

// The symbols no icon theme draws as they mean, drawn as lines in a square of side 16.
void trazar(QPainter& p, const QString& forma, const QColor& color) {
    p.setRenderHint(QPainter::Antialiasing);
    QPen pluma(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pluma);
    p.setBrush(Qt::NoBrush);
    auto flecha = [&](QPointF desde, QPointF hasta) {
        p.drawLine(desde, hasta);
        const QPointF d = hasta - desde;
        const qreal largo = std::hypot(d.x(), d.y());
        const QPointF u = d / largo, n(-u.y(), u.x());
        p.drawLine(hasta, hasta - u * 3.5 + n * 3.5);
        p.drawLine(hasta, hasta - u * 3.5 - n * 3.5);
    };
    if (forma == QLatin1String("lados") || forma == QLatin1String("pisos")) {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        if (forma == QLatin1String("lados")) p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
        else p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    } else if (forma == QLatin1String("bajar") || forma == QLatin1String("subir")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        // The arrow is cut out of the disc.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const bool abajo = forma == QLatin1String("bajar");
        flecha(QPointF(8, abajo ? 4 : 12), QPointF(8, abajo ? 12 : 4));
    } else if (forma == QLatin1String("doc-derecha") || forma == QLatin1String("doc-izquierda")) {
        const bool derecha = forma == QLatin1String("doc-derecha");
        const qreal x = derecha ? 1.5 : 8.5;
        QPainterPath hoja;
        hoja.moveTo(x, 1.5);
        hoja.lineTo(x + 4, 1.5);
        hoja.lineTo(x + 6, 3.5);
        hoja.lineTo(x + 6, 10.5);
        hoja.lineTo(x, 10.5);
        hoja.closeSubpath();
        p.drawPath(hoja);
        if (derecha) flecha(QPointF(4, 13.5), QPointF(14.5, 13.5));
        else flecha(QPointF(12, 13.5), QPointF(1.5, 13.5));
    } else if (forma == QLatin1String("subir-bajar")) {
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        auto chica = [&](QPointF desde, QPointF hasta) {
            p.drawLine(desde, hasta);
            const qreal s = hasta.y() < desde.y() ? 1 : -1;
            p.drawLine(hasta, hasta + QPointF(-2, 2 * s));
            p.drawLine(hasta, hasta + QPointF(2, 2 * s));
        };
        chica(QPointF(6, 11.5), QPointF(6, 4.5));
        chica(QPointF(10, 4.5), QPointF(10, 11.5));
    } else if (forma == QLatin1String("punteado")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * M_PI / 4;
            p.drawEllipse(QPointF(8 + 6 * std::cos(a), 8 + 6 * std::sin(a)), 1.1, 1.1);
        }
    }
}

QIcon trazado(const QString& forma, const QColor& color, int puntos) {
    return enDosEscalas(puntos, [&](QPainter& p) {
        p.scale(puntos / 16.0, puntos / 16.0);
        trazar(p, forma, color);
    });
}

// The desktop's icon theme, with Adwaita behind it: a session without a desktop (a bare X
// server, the tests) names no theme at all, and a theme that lacks an icon inherits it.
void prepararTema() {
    static const bool listo = [] {
        // Without a desktop's platform theme (a bare X server, the offscreen platform) Qt
        // knows no folder to look for icon themes in: the XDG data folders hold them.
        QStringList rutas = QIcon::themeSearchPaths();
        for (const QString& d : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            const QString iconos = QDir(d).filePath(QStringLiteral("icons"));
            if (!rutas.contains(iconos) && QFileInfo(iconos).isDir()) rutas << iconos;
        }
        for (const QString& d : {QStringLiteral("/usr/local/share/icons"), QStringLiteral("/usr/share/icons")})
            if (!rutas.contains(d) && QFileInfo(d).isDir()) rutas << d;
        QIcon::setThemeSearchPaths(rutas);
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)listo;
}

// A theme icon drawn in the symbol's colour, as the other platform draws its symbols: the
// symbolic icons of freedesktop themes are dark shapes made for light backgrounds, and a
// full-colour icon next to tinted ones would stand out. The icon's shape (its alpha) is kept.
class Tenido : public QIconEngine {
public:
    Tenido(QIcon base, QColor color) : base_(std::move(base)), color_(std::move(color)) {}

    QPixmap pixmap(const QSize& tamano, QIcon::Mode modo, QIcon::State estado) override {
        const QString clave = QStringLiteral("%1x%2-%3-%4").arg(tamano.width()).arg(tamano.height()).arg(int(modo)).arg(int(estado));
        if (auto it = hechos_.constFind(clave); it != hechos_.constEnd()) return *it;
        QPixmap px = base_.pixmap(tamano, 1.0, QIcon::Normal, estado);
        if (px.isNull()) return px;
        QColor c = color_;
        if (modo == QIcon::Disabled) c.setAlphaF(c.alphaF() * 0.4f);
        QPainter p(&px);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(px.rect(), c);
        p.end();
        hechos_.insert(clave, px);
        return px;
    }
    void paint(QPainter* p, const QRect& r, QIcon::Mode modo, QIcon::State estado) override {
        const qreal escala = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        QPixmap px = pixmap(r.size() * escala, modo, estado);
        px.setDevicePixelRatio(escala);
        p->drawPixmap(r, px);
    }
    QSize actualSize(const QSize& tamano, QIcon::Mode modo, QIcon::State estado) override {
        return base_.actualSize(tamano, modo, estado);
    }
    QIconEngine* clone() const override { return new Tenido(base_, color_); }
    QString key() const override { return QStringLiteral("Simbolos::Tenido"); }

private:
    QIcon base_;
    QColor color_;
    QHash<QString, QPixmap> hechos_;
};

QSet<QString>& pedidosSinSimbolo() {
    static QSet<QString> s;
    return s;
}

}  // namespace

QString glifo(const QString& nombre) {
    const auto it = tabla().constFind(nombre);
    return it == tabla().constEnd() ? QString() : QString::fromUtf8(it->glifo);
}

QString delTema(const QString& nombre) {
    const auto it = tabla().constFind(nombre);
    if (it == tabla().constEnd()) return {};
    static QHash<QString, QString> hallados;
    if (auto h = hallados.constFind(nombre); h != hallados.constEnd()) return *h;
    prepararTema();
    const QString tema = QString::fromLatin1(it->tema);
    if (tema.isEmpty()) return {};
    QString hallado;
    // The symbolic form first: it is the one-colour shape the symbol stands for. An icon the
    // theme lists but cannot draw (an SVG without Qt's SVG icon engine) does not count.
    for (const QString& n : {tema + QStringLiteral("-symbolic"), tema}) {
        if (QIcon::hasThemeIcon(n) && !QIcon::fromTheme(n).pixmap(16, 16).isNull()) {
            hallado = n;
            break;
        }
    }
    hallados.insert(nombre, hallado);
    return hallado;
}

QIcon icono(const QString& nombre, const QColor& color, int puntos) {
    if (nombre.isEmpty()) return {};
    const auto it = tabla().constFind(nombre);
    if (it == tabla().constEnd()) {
        pedidosSinSimbolo().insert(nombre);
        return {};
    }
    // Rows of a file list ask for the same few icons over and over.
    // Kept for the whole run and never destroyed: pixmaps must not outlive the application.
    static auto& hechos = *new QHash<QString, QIcon>;
    const QString clave = nombre + QLatin1Char('/') + QString::number(color.rgba(), 16) + QLatin1Char('/') + QString::number(puntos);
    if (auto h = hechos.constFind(clave); h != hechos.constEnd()) return *h;
    const QString tema = delTema(nombre);
    const QString glifo = QString::fromUtf8(it->glifo);
    QIcon r = glifo.startsWith(QLatin1String("trazo:")) ? trazado(glifo.mid(6), color, puntos)
              : tema.isEmpty()                        ? dibujado(glifo, color, puntos)
                                                      : QIcon(new Tenido(QIcon::fromTheme(tema), color));
    hechos.insert(clave, r);
    return r;
}

QStringList nombres() {
    QStringList r = tabla().keys();
    r.sort();
    return r;
}

QStringList desconocidos() {
    QStringList r(pedidosSinSimbolo().cbegin(), pedidosSinSimbolo().cend());
    r.sort();
    return r;
}

}  // namespace Simbolos
