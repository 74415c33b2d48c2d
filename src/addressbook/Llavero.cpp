#include "addressbook/Llavero.h"

#include "addressbook/Depuracion.h"
#include "addressbook/LlaveroBase.h"
#include "platform/Paquete.h"
#include "platform/Preferencias.h"
#include "platform/Secretos.h"
#include "platform/Texto.h"

namespace Llavero {
using base::consulta;
using base::nubeSigue;

bool guardarDatos(const QString& cuenta, const QByteArray& datos) {
    const bool variantes[] = {true, false};
    for (bool nube : variantes) {
        if (nube && !nubeSigue()) continue;
        // Replace in place: the old secret stays readable if this write fails.
        const int st = Secretos::reemplazar(consulta(cuenta, nube), datos);
        if (st == Secretos::kExito) return true;
        if (st == Secretos::kSinDerecho && nube) {
            nubeSigue() = false;
            Depuracion::marca(QStringLiteral("llavero: sin entitlement de iCloud, uso el local"));
            continue;
        }
        Depuracion::marca(QStringLiteral("llavero: no pude guardar %1: %2").arg(cuenta).arg(st));
        return false;
    }
    return false;
}

void borrar(const QString& cuenta) {
    Secretos::borrar(consulta(cuenta, true));
    Secretos::borrar(consulta(cuenta, false));
}

int mudarDeMistrune() { return mudarDeMistrune(Preferencias::compartidas()); }

int mudarDeMistrune(Preferencias& preferencias) {
    const QString clave = QStringLiteral("llaveroMudado");
    if (preferencias.booleano(clave)) return 0;
    int copiados = 0;
    // Done only once the keyring has answered both searches and taken every copy: a keyring
    // that could not be reached (no session bus, locked and refused) is asked again at the
    // next start instead of being taken for an empty one.
    bool respondio = true;
    for (bool nube : {true, false}) {
        QList<Secretos::Elemento> elementos;
        const int st = Secretos::todos(Paquete::identificadorPredecesor(), nube, &elementos);
        if (st != Secretos::kExito && st != Secretos::kNoEncontrado && st != Secretos::kSinDerecho) respondio = false;
        for (const auto& e : elementos) {
            if (e.cuenta.isEmpty()) continue;
            if (leerDatos(e.cuenta)) continue;  // nothing here is overwritten
            if (guardarDatos(e.cuenta, e.datos)) ++copiados;
            else respondio = false;
        }
    }
    if (!respondio) {
        Depuracion::marca(QStringLiteral("llavero: sin respuesta del llavero; mudados %1 secretos de Mistrune, sigue pendiente")
                              .arg(copiados));
        return copiados;
    }
    preferencias.fijar(clave, true);
    Depuracion::marca(QStringLiteral("llavero: mudados %1 secretos de Mistrune").arg(copiados));
    return copiados;
}

}  // namespace Llavero
