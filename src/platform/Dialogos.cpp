#include "platform/Dialogos.h"

#include <QApplication>
#include <QWidget>

namespace Dialogos {

void comoDialogo(QWidget* dialogo) {
    if (!dialogo) return;
    dialogo->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

QWidget* padre() {
    if (QWidget* activa = QApplication::activeWindow()) return activa;
    // No window active (the app is behind another one, or a notice arrives at start): the
    // main window, which carries the main style's mark.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->property("pellmoraEstiloPrincipal").toBool()) return w;
    return nullptr;
}

}  // namespace Dialogos
