/*
 * Turns failures into the short translated reasons shown to the user. It reads system error
 * numbers, trash errors, SFTP status codes, lines ssh wrote and rm's complaints on a server. Most
 * reasons are lower-case clauses ending in a period, meant to follow a colon in sentences such as
 * alRenombrar's; deSsh's are full sentences unless asked for the follow-on form. Item names go
 * through Remoto::visible before they are shown.
 */
#include "transfer/Motivo.h"

#include "platform/Texto.h"
#include "transfer/QuejasRm.h"
#include "transfer/Remoto.h"

#include <cerrno>
#include <cstring>

namespace Motivo {

QString yaExiste(const QString& nombre) {
    return Texto::rellenar(Texto::t("ya hay un elemento llamado «%@» en esta carpeta."), {Remoto::visible(nombre)});
}

// Error numbers with no wording of their own fall to the system's text. EINVAL is read as a folder
// moved inside itself, the case in which rename gives it.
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
    // strerror's text is in the locale's encoding, hence fromLocal8Bit, and a period is added so
    // it ends like the other reasons.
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
    // Everything else reads as any other change to a folder would.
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
    // Other codes show the server's own text, except when it is empty or the bare generic
    // "Failure", which says nothing.
    if (delServidor.isEmpty() || delServidor == QLatin1String("Failure")) return Texto::t("el servidor lo rechazó sin decir por qué.");
    return Texto::rellenar(Texto::t("el servidor dice: %@"), {delServidor});
}

// A case-sensitive substring search over the table. A line with none of the wordings gives no
// reason, so the caller can fall back. With `tras`, "…port 22: Connection refused" gives "el
// servidor rechazó la conexión."
std::optional<QString> deSsh(const QString& linea, bool tras) {
    struct Razon {
        const char* dice;
        const char* razon;  // a sentence of its own, as the card has it
    };
    // ssh's usual wordings, in the order they are tried: the first one a line holds wins.
    static const Razon razones[] = {
        {"Permission denied", QT_TRANSLATE_NOOP("Pellmora", "El servidor no aceptó el acceso.")},
        {"Too many authentication failures", QT_TRANSLATE_NOOP("Pellmora", "El servidor no aceptó el acceso.")},
        {"Connection refused", QT_TRANSLATE_NOOP("Pellmora", "El servidor rechazó la conexión.")},
        {"Could not resolve hostname", QT_TRANSLATE_NOOP("Pellmora", "No se encontró el servidor con ese nombre.")},
        {"Name or service not known", QT_TRANSLATE_NOOP("Pellmora", "No se encontró el servidor con ese nombre.")},
        {"timed out", QT_TRANSLATE_NOOP("Pellmora", "El servidor no respondió a tiempo.")},
        {"No route to host", QT_TRANSLATE_NOOP("Pellmora", "No hay ruta de red hasta el servidor.")},
        {"Network is unreachable", QT_TRANSLATE_NOOP("Pellmora", "No hay ruta de red hasta el servidor.")},
        {"Host key verification failed", QT_TRANSLATE_NOOP("Pellmora", "No se pudo comprobar la llave del servidor.")},
        {"Connection reset", QT_TRANSLATE_NOOP("Pellmora", "El servidor cortó la conexión.")},
        {"Connection closed", QT_TRANSLATE_NOOP("Pellmora", "El servidor cortó la conexión.")},
        {"Broken pipe", QT_TRANSLATE_NOOP("Pellmora", "Se perdió la conexión con el servidor.")},
    };
    for (const Razon& r : razones) {
        if (!linea.contains(QLatin1String(r.dice))) continue;
        QString t = Texto::t(r.razon);
        // After the colon of a longer message the sentence goes on in lower case.
        if (tras && !t.isEmpty()) t[0] = t[0].toLower();
        return t;
    }
    return std::nullopt;
}

namespace {

// Why rm on a server could not remove an item, from the system's English text for it
// ("Permission denied"): the reasons the server pane gives for its other changes.
QString deRm(const QString& porque) {
    // Denied permission takes the server pane's code-3 wording, so both panes say the same.
    if (porque == QLatin1String("Permission denied") || porque == QLatin1String("Operation not permitted"))
        return deServidor(3, {});
    if (porque == QLatin1String("Read-only file system")) return Texto::t("el disco es de solo lectura.");
    if (porque == QLatin1String("Device or resource busy")) return Texto::t("el sistema lo está usando.");
    if (porque == QLatin1String("Input/output error")) return Texto::t("el disco no respondió bien.");
    // Something was put inside while its contents went.
    if (porque == QLatin1String("Directory not empty")) return Texto::t("la carpeta no quedó vacía.");
    // Whatever else the server wrote is shown as written, but inert and bounded.
    return deServidor(0, Remoto::visible(porque).left(200));
}

}  // namespace

QString alRenombrar(const QString& nombre, const QString& razon) {
    return Texto::rellenar(Texto::t("No se pudo renombrar «%@»: %@"), {Remoto::visible(nombre), razon});
}

QString alCrearCarpeta(const QString& nombre, const QString& razon) {
    return Texto::rellenar(Texto::t("No se pudo crear la carpeta «%@»: %@"), {Remoto::visible(nombre), razon});
}

QString alBorrar(const QString& errores, const QString& carpeta, const QString& descripcion) {
    // Without any complaint read from rm's errors, only the caller's description is left to show.
    const QList<QuejasRm::Queja> quejas = QuejasRm::leer(errores);
    if (quejas.isEmpty()) return Texto::rellenar(Texto::t("No pude borrar: %@"), {descripcion});
    // The trailing slash makes only whole components strip: folder "/srv/a" turns "/srv/a/b/c"
    // into "b/c" but leaves "/srv/ab" as it is.
    const QString dentro = carpeta.endsWith(QLatin1Char('/')) ? carpeta : carpeta + QLatin1Char('/');
    QString nombre = quejas.first().ruta;
    // The size test keeps a path equal to the folder plus its slash from becoming an empty name.
    if (nombre.startsWith(dentro) && nombre.size() > dentro.size()) nombre = nombre.mid(dentro.size());
    QString texto = Texto::rellenar(Texto::t("No pude borrar «%@»: %@"), {Remoto::visible(nombre), deRm(quejas.first().porque)});
    QStringList otras;
    // Other complaints about the first path, and repeats of any path, are not counted among the
    // others.
    for (const QuejasRm::Queja& q : quejas)
        if (q.ruta != quejas.first().ruta && !otras.contains(q.ruta)) otras << q.ruta;
    if (!otras.isEmpty()) texto += QLatin1Char(' ') + Texto::tn("Tampoco se borraron otros %n elementos.", otras.size());
    return texto;
}

}  // namespace Motivo
