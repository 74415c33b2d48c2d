/*
 * Lets the widget's strip drag its window. A left press records the global point; movement past
 * the platform's drag distance hands the move to the window system, and a left double-click asks
 * `Ventana::ocuparPantalla` to fill the screen.
 */
#include "app/ArrastreVentana.h"

#include "addressbook/Depuracion.h"
#include "app/Ventana.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

ArrastreVentana::ArrastreVentana(QWidget* padre) : QWidget(padre) {
    setMinimumHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ArrastreVentana::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    Depuracion::marca(QStringLiteral("ArrastreVentana: mouseDown (mueve la ventana)"));
    presion_ = e->globalPosition().toPoint();
    presionado_ = true;
    e->accept();
}

void ArrastreVentana::mouseMoveEvent(QMouseEvent* e) {
    if (!presionado_ || !(e->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(e);
    e->accept();
    // Below the threshold, a click is not a move: with a distance of 10, moving 4 right and 3 down
    // (7) is ignored.
    if ((e->globalPosition().toPoint() - presion_).manhattanLength() < QApplication::startDragDistance()) return;
    presionado_ = false;
    if (QWindow* w = window()->windowHandle()) w->startSystemMove();
}

void ArrastreVentana::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) presionado_ = false;
    QWidget::mouseReleaseEvent(e);
}

void ArrastreVentana::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
    QPointer<QWidget> ventana(window());
    // The zero timer runs this after the event returns. The QPointer passes null if the window has
    // gone by then.
    QTimer::singleShot(0, [ventana] { Ventana::ocuparPantalla(ventana); });
    e->accept();
}
