#include "app/UpdateController.h"

#include "addressbook/Depuracion.h"
#include "app/Aviso.h"
#include "app/Ventana.h"
#include "platform/Texto.h"

#include <QWidget>

UpdateController::UpdateController() { Depuracion::marca(QStringLiteral("actualizaciones: sin actualizador en esta versión")); }

UpdateController& UpdateController::shared() {
    static UpdateController* unico = new UpdateController;
    return *unico;
}

void UpdateController::checkForUpdates() {
    ++comprobaciones_;
    if (QWidget* w = Ventana::principal()) w->activateWindow();
    Aviso::mostrar(Texto::t("Esta versión de Pellmora todavía no busca actualizaciones."));
}
