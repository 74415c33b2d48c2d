// The keyring's reading half: all that the password-prompt program needs of it.
#include "addressbook/Llavero.h"
#include "addressbook/LlaveroBase.h"

#include "platform/Paquete.h"
#include "platform/Secretos.h"
#include "platform/Texto.h"

namespace Llavero {
namespace base {

Secretos::Consulta consulta(const QString& cuenta, bool nube) { return {Paquete::identificador(), cuenta, nube}; }

bool& nubeSigue() {
    static bool sigue = true;
    return sigue;
}

}  // namespace base

bool enICloud() { return base::nubeSigue(); }
void restablecer() { base::nubeSigue() = true; }

std::optional<QByteArray> leerDatos(const QString& cuenta) {
    for (bool nube : {true, false}) {
        QByteArray datos;
        const int st = Secretos::leer(base::consulta(cuenta, nube), &datos);
        if (st == Secretos::kExito) return datos;
        if (st == Secretos::kSinDerecho && nube) base::nubeSigue() = false;
    }
    return std::nullopt;
}

bool alcanzable(const QString& cuenta) {
    for (bool nube : {true, false}) {
        const int st = Secretos::leer(base::consulta(cuenta, nube), nullptr);
        if (st == Secretos::kExito || st == Secretos::kNoEncontrado) return true;
    }
    return false;
}

std::optional<bool> tiene(const QString& cuenta) {
    bool sinRespuesta = false;
    for (bool nube : {true, false}) {
        const int st = Secretos::leer(base::consulta(cuenta, nube), nullptr);
        if (st == Secretos::kExito) return true;
        if (st == Secretos::kSinDerecho && nube) {
            base::nubeSigue() = false;
            continue;
        }
        // A variant that did not answer may hold it: "none" would be a guess.
        if (st != Secretos::kNoEncontrado) sinRespuesta = true;
    }
    if (sinRespuesta) return std::nullopt;
    return false;
}

std::optional<QString> leerFrase(const QString& id) {
    auto datos = leerDatos(id + QStringLiteral(".frase"));
    if (!datos) return std::nullopt;
    return Texto::desdeUtf8(*datos);
}

}  // namespace Llavero
