#include "capture/Captura.h"

#include "addressbook/Depuracion.h"

#include <QtGlobal>

namespace Captura {

const std::optional<QString>& ruta() {
    static const std::optional<QString> r = [] () -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet("PELLMORA_CAPTURA")) return std::nullopt;
        return qEnvironmentVariable("PELLMORA_CAPTURA");
    }();
    return r;
}

void programar() {
    if (!ruta()) return;
    // Scenarios are not part of this build yet: capture mode only keeps the interactive
    // start-up work out of the way.
    Depuracion::marca(QStringLiteral("captura: no hay escenarios"));
}

}  // namespace Captura
