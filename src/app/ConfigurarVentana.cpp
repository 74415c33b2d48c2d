#include "app/ConfigurarVentana.h"

#include "addressbook/Depuracion.h"
#include "app/Ventana.h"

ConfigurarVentana::ConfigurarVentana(QWidget* padre) : QWidget(padre) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
}

void ConfigurarVentana::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    QWidget* w = window();
    if (!w || w == this || Ventana::principal() == w) return;
    Ventana::fijarPrincipal(w);
    // The window system never moves a Qt window by its background, framed or not.
    Depuracion::marca(QStringLiteral("configurando ventana (venía movible=false)"));
    if (!w->windowFlags().testFlag(Qt::FramelessWindowHint))
        Depuracion::marca(QStringLiteral("configurando ventana: la ventana conserva su marco"));
}
