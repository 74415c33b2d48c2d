#include "app/ArrastreVentana.h"

#include "addressbook/Depuracion.h"
#include "app/Ventana.h"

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
    if (QWindow* w = window()->windowHandle()) w->startSystemMove();
    e->accept();
}

void ArrastreVentana::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
    QPointer<QWidget> ventana(window());
    QTimer::singleShot(0, [ventana] { Ventana::ocuparPantalla(ventana); });
    e->accept();
}
