#include "capture/Captura.h"

#include "capture/CanalFotos.h"
#include "capture/Despachador.h"
#include "capture/Entrada.h"
#include "capture/Guion.h"
#include "capture/Limpieza.h"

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

void interrumpir(int senal) {
    sello(QStringLiteral("señal %1").arg(senal));
    // The quit undoes what the run made (Limpieza), after the session's save.
    salir(128 + senal);
}

void programar() {
    if (!ruta()) return;
    Limpieza::vigilar();
    if (escenario().startsWith(QStringLiteral("web-"))) escucharOrdenesDeFoto();
    const QString r = *ruta();
    // 0.8 s, which outside tools count on, from the moment the main window is on show: this
    // runs while the window is being shown, and what the start-up still does before the event
    // loop comes round (restored tabs, a loaded machine) must not eat into the 0.8 s. So the
    // time counts from the loop's first look at the window on show, which comes after the
    // app's own "on show" moment, posted once the show is over.
    QTimer::singleShot(0, QCoreApplication::instance(), [r] {
        cuando([] { return mostrada(ventanaPrincipal()); }, kEsperaMaxima,
               [r](bool) { tras(800, [r] { Despachador::ejecutar(r); }); });
    });
}

}  // namespace Captura
