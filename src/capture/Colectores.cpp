/*
 * Finds click views by walking a widget tree, places views within their window, and supplies the
 * orderings and address-book counts that scenarios use to pick and sort targets. recorre and
 * vistasClic share one depth-first walk that stops at the first click view on each branch.
 * rectEnVentana turns a view's bounds into bottom-left-origin window coordinates, and esVisible
 * and both position orders read that rectangle. Nothing here changes the interface or the address
 * book.
 */
#include "capture/Colectores.h"

#include "addressbook/Libreta.h"
#include "capture/Entrada.h"

#include <QCollator>
#include <QLocale>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace Captura {

namespace {

// A match is appended and its subtree skipped, so a click view inside another is never listed;
// children that are not widgets are passed over.
void juntar(QWidget* vista, QList<ClicNativo::Vista*>& hallados) {
    if (auto* v = dynamic_cast<ClicNativo::Vista*>(vista)) {
        hallados << v;
        return;
    }
    for (QObject* hijo : vista->children())
        if (auto* w = qobject_cast<QWidget*>(hijo)) juntar(w, hallados);
}

const QString& sinGrupo() {
    static const QString s = QStringLiteral("Sin grupo");
    return s;
}

}  // namespace

QList<ClicNativo::Vista*> recorre(QWidget* vista) {
    QList<ClicNativo::Vista*> r;
    if (vista) juntar(vista, r);
    return r;
}

QList<ClicNativo::Vista*> vistasClic() { return recorre(ventanaPrincipal()); }

QRectF rectEnVentana(QWidget* vista) {
    if (!vista) return {};
    QWidget* ventana = vista->window();
    const QRectF r(vista->mapTo(ventana, QPointF(0, 0)), QSizeF(vista->size()));
    // Flips y: a view 20 tall whose top is 10 below the top of a 500-tall window has its bottom at
    // 30, so its flipped y is 500 - 30 = 470.
    return QRectF(r.x(), ventana->height() - r.bottom(), r.width(), r.height());
}

bool esVisible(QWidget* vista) {
    if (!vista || !vista->window()->windowHandle()) return false;
    // Only the left edge is tested: a view slid left out of the window gets a negative x, while
    // one past the right, top or bottom edge still counts.
    return rectEnVentana(vista).left() >= 0;
}

bool aLaVista(QWidget* vista) {
    if (!vista || !vista->isVisible() || !vista->window()->windowHandle()) return false;
    QRect r = vista->rect();
    // Each pass moves the rectangle into the parent's coordinates and clips it there; a 100-wide
    // view at x = -150 in a 400-wide parent clips to nothing and fails.
    for (QWidget* w = vista; !w->isWindow(); w = w->parentWidget()) {
        r = r.translated(w->pos()).intersected(w->parentWidget()->rect());
        if (r.isEmpty()) return false;
    }
    return true;
}

bool deIzquierdaADerecha(QWidget* a, QWidget* b) { return rectEnVentana(a).left() < rectEnVentana(b).left(); }

// With y growing upwards, the larger centre y is the higher view.
bool deArribaAbajo(QWidget* a, QWidget* b) { return rectEnVentana(a).center().y() > rectEnVentana(b).center().y(); }

bool ordenGrupos(const QString& a, const QString& b) {
    // "Sin grupo" is never before anything, itself included, so it sorts last and two of them
    // compare as equivalent.
    if (a == sinGrupo()) return false;
    if (b == sinGrupo()) return true;
    QCollator c{QLocale()};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c.compare(a, b) < 0;
}

bool ordenTexto(const QString& a, const QString& b) {
    // NFC first, so a precomposed letter and its decomposed form become the same code points; no
    // locale is consulted.
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

bool llavePresente(const QUuid& id) {
    const QList<Llave>& llaves = Libreta::compartida().llaves();
    return std::any_of(llaves.begin(), llaves.end(), [&](const Llave& k) { return k.id == id; });
}

int servidoresConRutaLlave() {
    const QList<Servidor>& s = Libreta::compartida().servidores();
    return int(std::count_if(s.begin(), s.end(), [](const Servidor& x) { return x.rutaLlave().has_value(); }));
}

}  // namespace Captura
