#include "capture/Captura.h"

#include "capture/CanalFotos.h"
#include "capture/Despachador.h"
#include "capture/Entrada.h"
#include "capture/Guion.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

namespace Captura {

const std::optional<QString>& ruta() {
    static const std::optional<QString> r = [] () -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet("PELLMORA_CAPTURA")) return std::nullopt;
        return qEnvironmentVariable("PELLMORA_CAPTURA");
    }();
    return r;
}

const QString& escenario() {
    static const QString e = qEnvironmentVariable("PELLMORA_ESCENARIO");
    return e;
}

int& n() {
    static int cuenta = 0;
    return cuenta;
}

void programar() {
    if (!ruta()) return;
    if (escenario().startsWith(QStringLiteral("web-"))) escucharOrdenesDeFoto();
    const QString r = *ruta();
    // 0.8 s from now, which outside tools count on, and once the main window is on show,
    // whatever the machine's load made that take.
    QTimer::singleShot(800, QCoreApplication::instance(), [r] {
        cuando([] { return mostrada(ventanaPrincipal()); }, kEsperaMaxima, [r](bool) { Despachador::ejecutar(r); });
    });
}

}  // namespace Captura
