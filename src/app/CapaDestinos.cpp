/*
 * Draws the split targets shown while a tab chip is dragged. CapaDestinos is an overlay holding
 * two Destino boxes side by side, one for side-by-side and one for top-and-bottom. Each box reads
 * the dropped id and passes it to Sesiones::soltar with its side. The overlay lets mouse events
 * through except while fijarActiva(true) is set. It moves the pair of boxes to follow the dragged
 * chip horizontally, repositioning on each resize, move and activation call.
 */
#include "app/CapaDestinos.h"

#include "app/ClicNativo.h"

#include "addressbook/Modelos.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/Sesiones.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// --- Destino ---

Destino::Destino(QString texto, QString icono, Sesiones& sesiones, std::function<void(const QUuid&)> alSoltar,
                 QWidget* padre)
    : QWidget(padre), texto_(std::move(texto)), icono_(std::move(icono)), alSoltar_(std::move(alSoltar)) {
    // A drop target only, and transparent to the mouse unless a tab chip is being dragged.
    ClicNativo campos;
    // The click handler is empty: this view only accepts drags, while hover and drop drive
    // highlighting and splitting.
    campos.alClic = [] {};
    campos.soloArrastre = true;
    campos.alSobre = [this](bool v) { sobre(v); };
    campos.alSoltar = [this](const QString& t) { soltar(t); };
    ClicNativo::sobre(this, std::move(campos), &sesiones);
}

// Going inactive also clears the hover, so the next drag does not start highlighted.
void Destino::fijarActivo(bool v) {
    if (v == activo_) return;
    activo_ = v;
    if (!v) encima_ = false;
    update();
}

void Destino::fijarClaro(bool claro) {
    if (claro == claro_) return;
    claro_ = claro;
    update();
}

void Destino::sobre(bool v) {
    if (v == encima_) return;
    encima_ = v;
    update();
}

void Destino::soltar(const QString& texto) {
    QString resto = texto;
    // Takes a tab's id as it is, or a server entry's id after a "srv:" prefix. Text that does not
    // read as a UUID is ignored.
    if (resto.startsWith(QLatin1String("srv:"))) resto = resto.mid(4);
    const std::optional<QUuid> id = leerUUID(resto);
    if (!id) return;
    if (alSoltar_) alSoltar_(*id);
}

void Destino::paintEvent(QPaintEvent*) {
    // Draws nothing while inactive, so the box is invisible over the tiles.
    if (!activo_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(5, 5, -5, -5);
    QPainterPath forma;
    forma.addRoundedRect(r, 12, 12);
    QColor acento = palette().color(QPalette::Highlight);
    QColor relleno = acento;
    // The box is fully lit, with fill 0.32 and border 0.9, only while the drag hovers over it.
    relleno.setAlphaF(encima_ ? 0.32f : 0.1f);
    p.fillPath(forma, relleno);
    QColor borde = acento;
    borde.setAlphaF(encima_ ? 0.9f : 0.5f);
    QPen pluma(borde, 1.5);
    // Dash lengths are in units of pen width, so 4 and 2.67 at width 1.5 give 6 px dashes with 4
    // px gaps.
    pluma.setDashPattern({6 / 1.5, 4 / 1.5});
    p.setPen(pluma);
    p.drawPath(forma);

    // White at 0.9 over a dark tile; over a light one white would vanish, so black there.
    const QColor blanco = claro_ ? QColor(0, 0, 0, int(0.85 * 255)) : QColor(255, 255, 255, int(0.9 * 255));
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    const QFontMetrics fm(f);
    // The icon and the label are centred together: 34 px of icon plus a 10 px gap plus one line of
    // text.
    const int alto = (icono_.isEmpty() ? 0 : 34 + 10) + fm.height();
    int y = int(r.center().y()) - alto / 2;
    if (!icono_.isEmpty()) {
        Simbolos::icono(icono_, blanco, 34).paint(&p, QRect(int(r.center().x()) - 17, y, 34, 34));
        y += 44;
    }
    p.setFont(f);
    p.setPen(blanco);
    p.drawText(QRect(int(r.left()), y, int(r.width()), fm.height()), Qt::AlignCenter, texto_);
}

// --- CapaDestinos ---

CapaDestinos::CapaDestinos(Sesiones& sesiones, QSizeF caja, QWidget* padre)
    : QWidget(padre), sesiones_(sesiones), caja_(caja) {
    setObjectName(QStringLiteral("capaDestinos"));
    // Starts transparent to the mouse, matching `activa_` being false, until fijarActiva turns it
    // on.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    contenedor_ = new QWidget(this);
    auto* fila = new QHBoxLayout(contenedor_);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(12);
    ladoALado_ = new Destino(Texto::t("Lado a lado"), QStringLiteral("rectangle.split.2x1"), sesiones_,
                             [this](const QUuid& id) { sesiones_.soltar(id, Lado::derecha); }, contenedor_);
    arribaYAbajo_ = new Destino(Texto::t("Arriba y abajo"), QStringLiteral("rectangle.split.1x2"), sesiones_,
                                [this](const QUuid& id) { sesiones_.soltar(id, Lado::abajo); }, contenedor_);
    fila->addWidget(ladoALado_, 1);
    fila->addWidget(arribaYAbajo_, 1);
    recolocar();
}

void CapaDestinos::fijarClaro(bool claro) {
    ladoALado_->fijarClaro(claro);
    arribaYAbajo_->fijarClaro(claro);
}

void CapaDestinos::fijarActiva(bool v) {
    if (v != activa_) {
        activa_ = v;
        // Transparent to the mouse while nothing is dragged: clicks reach the tiles and the
        // welcome view under it.
        setAttribute(Qt::WA_TransparentForMouseEvents, !v);
        ladoALado_->fijarActivo(v);
        arribaYAbajo_->fijarActivo(v);
    }
    // Repositions on every call, even when the state is unchanged, so repeated calls during a drag
    // keep the boxes under the moving chip.
    recolocar();
}

// `ficha` is taken in the same window coordinates as `capa`, and subtracting capa.left() makes the
// centre local. With a 1000 px layer and a 300 px box, the centre is held within 158..842, so a
// chip centred at 50 places the box's left edge at 8. Without a chip the layer's centre is used. A
// layer no wider than the box plus 16 centres it. The box's top is always 10 px down.
QRectF CapaDestinos::colocar(const QRectF& capa, const std::optional<QRectF>& ficha, const QSizeF& caja) {
    const double ancho = capa.width();
    const QRectF c = ficha.value_or(capa);
    const double x0 = c.center().x() - capa.left();
    double x;
    if (ancho > caja.width() + 16) {
        const double m = caja.width() / 2 + 8;
        x = std::min(std::max(x0, m), ancho - m);
    } else {
        x = ancho / 2;
    }
    const QPointF centro(x, caja.height() / 2 + 10);
    return QRectF(centro.x() - caja.width() / 2, centro.y() - caja.height() / 2, caja.width(), caja.height());
}

QRect CapaDestinos::marcoCaja() const { return contenedor_->geometry(); }

void CapaDestinos::recolocar() {
    const QWidget* ventana = window();
    // The layer's rectangle is expressed in window coordinates so it can be compared with the
    // dragged chip's rectangle.
    const QPoint origen = ventana ? mapTo(ventana, QPoint(0, 0)) : QPoint(0, 0);
    const QRectF capa(origen, QSizeF(size()));
    contenedor_->setGeometry(colocar(capa, sesiones_.fichaArrastrada(), caja_).toRect());
}

void CapaDestinos::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    recolocar();
}

void CapaDestinos::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    recolocar();
}
