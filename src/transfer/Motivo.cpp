#include "transfer/Motivo.h"

#include "platform/Texto.h"
#include "transfer/Remoto.h"

#include <cerrno>
#include <cstring>

namespace Motivo {

QString yaExiste(const QString& nombre) {
    return Texto::rellenar(Texto::t("ya hay un elemento llamado «%@» en esta carpeta."), {Remoto::visible(nombre)});
}

QString deSistema(int numero, const QString& nombre) {
    switch (numero) {
    case EEXIST:
    case ENOTEMPTY: return yaExiste(nombre);
    case ENOENT: return Texto::t("ya no está en esta carpeta.");
    case EACCES:
    case EPERM: return Texto::t("no hay permiso para cambiar esta carpeta.");
    case EROFS: return Texto::t("el disco es de solo lectura.");
    case ENOSPC:
    case EDQUOT: return Texto::t("no queda espacio en el disco.");
    case ENAMETOOLONG: return Texto::t("el nombre es demasiado largo.");
    case EINVAL: return Texto::t("una carpeta no puede ir dentro de sí misma.");
    case EBUSY: return Texto::t("el sistema lo está usando.");
    default: return QString::fromLocal8Bit(std::strerror(numero)) + QLatin1Char('.');
    }
}

QString dePapelera(int numero, const QString& nombre) {
    switch (numero) {
    case EACCES:
    case EPERM: return Texto::t("no hay permiso para moverlo de esta carpeta.");
    // No Trash of this user's on that disk (Rutas::aLaPapelera looks for one).
    case EXDEV: return Texto::t("ese disco no tiene papelera.");
    case EINVAL: return Texto::t("ya está en la papelera.");
    default: return deSistema(numero, nombre);
    }
}

QString deServidor(quint32 codigo, const QString& delServidor) {
    // The codes of the protocol's version 3.
    switch (codigo) {
    case 2: return Texto::t("ya no está en el servidor.");
    case 3: return Texto::t("el servidor no lo permite.");
    case 6:
    case 7: return Texto::t("se perdió la conexión con el servidor.");
    case 8: return Texto::t("el servidor no admite esta orden.");
    default: break;
    }
    if (delServidor.isEmpty() || delServidor == QLatin1String("Failure")) return Texto::t("el servidor lo rechazó sin decir por qué.");
    return Texto::rellenar(Texto::t("el servidor dice: %@"), {delServidor});
}

QString alRenombrar(const QString& nombre, const QString& razon) {
    return Texto::rellenar(Texto::t("No se pudo renombrar «%@»: %@"), {Remoto::visible(nombre), razon});
}

QString alCrearCarpeta(const QString& nombre, const QString& razon) {
    return Texto::rellenar(Texto::t("No se pudo crear la carpeta «%@»: %@"), {Remoto::visible(nombre), razon});
}

}  // namespace Motivo
