#include "app/Zoom.h"

#include "app/Ventana.h"
#include "platform/Preferencias.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>

namespace Zoom {
namespace {

const QString kClave = QStringLiteral("ventanaPrevia");
constexpr int kAnchoMinimo = 300;

// Puts a window's outer frame (title bar and borders included, when it has them) on `marco`.
void ponerMarco(QWidget* ventana, const QRect& marco) {
    const QRect dentro = ventana->geometry(), fuera = ventana->frameGeometry();
    const QMargins bordes(dentro.left() - fuera.left(), dentro.top() - fuera.top(), fuera.right() - dentro.right(),
                          fuera.bottom() - dentro.bottom());
    ventana->setGeometry(marco.marginsRemoved(bordes));
}

}  // namespace

QString texto(const QRect& marco) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(marco.x()).arg(marco.y()).arg(marco.width()).arg(marco.height());
}

std::optional<QRect> leer(const QString& t) {
    static const QRegularExpression forma(QStringLiteral(
        R"(^\s*\{\s*\{\s*(-?[0-9.]+)\s*,\s*(-?[0-9.]+)\s*\}\s*,\s*\{\s*(-?[0-9.]+)\s*,\s*(-?[0-9.]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch m = forma.match(t);
    if (!m.hasMatch()) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = m.captured(i + 1).toDouble(&ok);
        if (!ok) return std::nullopt;
    }
    return QRect(qRound(v[0]), qRound(v[1]), qRound(v[2]), qRound(v[3]));
}

std::optional<QRect> guardado(const Preferencias& preferencias) {
    const std::optional<QRect> r = leer(preferencias.texto(kClave));
    if (!r || r->width() <= kAnchoMinimo) return std::nullopt;
    return r;
}

QRect destino(const QRect& marco, const QRect& visible, Preferencias& preferencias) {
    if (marco == visible)
        if (const std::optional<QRect> previo = guardado(preferencias)) return *previo;
    preferencias.fijar(kClave, texto(marco));
    return visible;
}

void ocuparPantalla(QWidget* ventana, Preferencias& preferencias) {
    if (!ventana) ventana = QApplication::activeWindow();
    if (!ventana) ventana = Ventana::principal();
    if (!ventana) return;
    QScreen* pantalla = ventana->screen();
    if (!pantalla) pantalla = QGuiApplication::primaryScreen();
    if (!pantalla) return;
    const QRect visible = pantalla->availableGeometry();

    // Filling the visible area is the window system's maximised state: it knows the panels
    // and docks better than any frame worked out here. A maximised window counts as filling it.
    const QRect marco = ventana->isMaximized() ? visible : ventana->frameGeometry();
    const QRect meta = destino(marco, visible, preferencias);
    if (meta == visible) {
        ventana->showMaximized();
        return;
    }
    if (ventana->isMaximized()) ventana->showNormal();
    ponerMarco(ventana, meta);
}

}  // namespace Zoom
