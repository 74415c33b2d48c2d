#include "capture/Resguardo.h"

#include "capture/Guion.h"
#include "capture/Reporte.h"

#include <QCoreApplication>
#include <QtGlobal>

namespace Resguardo {

bool carpetaDePrueba(const QString& escenario) {
    if (!qEnvironmentVariable("PELLMORA_CARPETA").isEmpty()) return true;
    // The same line and status as the key self-tests' refusal.
    Reporte::di(QStringLiteral("RECHAZADO ") + escenario +
                QStringLiteral(": necesita PELLMORA_CARPETA; no corre sobre la carpeta de datos del usuario"));
    Captura::salir(1);
    return false;
}

}  // namespace Resguardo
