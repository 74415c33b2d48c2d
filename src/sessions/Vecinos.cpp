// The sessions subsystem bound to the app's shared objects: the settings, the address book,
// the activity log and the launch code of servers. Kept apart so that a model built for a
// test links none of them.
#include "sessions/Sesiones.h"

#include "addressbook/Actividad.h"
#include "addressbook/Libreta.h"
#include "platform/Preferencias.h"
#include "sessions/Apariencia.h"
#include "sessions/SesionesTmux.h"

Sesiones::Vecinos Sesiones::Vecinos::delSistema() {
    Vecinos v;
    v.reloj = relojDelSistema();
    v.preferencias = &Preferencias::compartidas();
    v.apariencia = &Apariencia::compartida();
    v.carpeta = [] { return Libreta::carpeta(); };
    v.servidores = [] { return Libreta::compartida().servidores(); };
    v.argumentos = [](const Servidor& s) { return s.argumentos(); };
    v.askpass = [](const Servidor& s) {
        QStringList entradas;
        const auto e = s.askpass();
        for (auto it = e.begin(); it != e.end(); ++it) entradas << it.key() + QLatin1Char('=') + it.value();
        return entradas;
    };
    v.actividad = [](const QUuid& id, bool exito) {
        if (exito) Actividad::compartida().entre(id);
        else Actividad::compartida().fallo(id);
    };
    return v;
}

Sesiones& Sesiones::compartidas() {
    static Sesiones* unicas = [] {
        auto* s = new Sesiones(Vecinos::delSistema());
        Apariencia::compartida().fijarSesiones(s);
        return s;
    }();
    return *unicas;
}

Restauracion& Restauracion::compartida() { return Sesiones::compartidas().restauracion(); }

Apariencia& Apariencia::compartida() {
    static Apariencia* unica = new Apariencia(Preferencias::compartidas());
    return *unica;
}

SesionesTmux& SesionesTmux::compartidas() {
    static SesionesTmux* unicas = new SesionesTmux([] { return Libreta::compartida().servidores(); });
    return *unicas;
}
