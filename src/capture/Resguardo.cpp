#include "capture/Resguardo.h"

#include "capture/Reporte.h"

#include <QCoreApplication>
#include <QtGlobal>

namespace Resguardo {

bool carpetaDePrueba(const QString& escenario) {
    if (!qEnvironmentVariable("PELLMORA_CARPETA").isEmpty()) return true;
    Reporte::di(QStringLiteral("RECHAZO ") + escenario +
                QStringLiteral(": cambia la libreta y solo corre con PELLMORA_CARPETA (una carpeta de datos de prueba)"));
    QCoreApplication::exit(2);
    return false;
}

}  // namespace Resguardo
