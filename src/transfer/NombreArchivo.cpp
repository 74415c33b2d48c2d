#include "transfer/NombreArchivo.h"

#include "platform/Texto.h"

namespace NombreArchivo {

std::optional<QString> problema(const QString& nombre) {
    if (nombre.isEmpty()) return Texto::t("Escribe un nombre.");
    if (nombre == QLatin1String(".") || nombre == QLatin1String(".."))
        return Texto::rellenar(Texto::t("«%@» no sirve como nombre: es la carpeta misma o la de arriba."), {nombre});
    if (nombre.contains(QLatin1Char('/')))
        return Texto::rellenar(Texto::t("«%@» no sirve como nombre: un nombre no puede llevar «/»."), {nombre});
    // A NUL would cut the name short on its way to the system.
    if (nombre.contains(QChar(0)))
        return Texto::t("Un nombre no puede llevar el carácter nulo.");
    return std::nullopt;
}

}  // namespace NombreArchivo
