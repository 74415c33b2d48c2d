// The sessions subsystem bound to the app's shared objects: the settings, the address book,
// the activity log and the launch code of servers. Kept apart so that a model built for a
// test links none of them.
#include "sessions/Sesiones.h"

#include "addressbook/Actividad.h"
#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "platform/Preferencias.h"
#include "sessions/Apariencia.h"
#include "sessions/SesionesTmux.h"
#include "sessions/Tmux.h"

Sesiones::Vecinos Sesiones::Vecinos::delSistema() {
    Vecinos v;
    v.reloj = relojDelSistema();
    v.preferencias = &Preferencias::compartidas();
    v.apariencia = &Apariencia::compartida();
    v.carpeta = [] { return Libreta::carpeta(); };
    v.servidores = [] { return Libreta::compartida().servidores(); };
    v.enlazar([]() -> const Libreta& { return Libreta::compartida(); },
              []() -> Actividad& { return Actividad::compartida(); });
    return v;
}

QStringList Sesiones::Vecinos::faltan() const {
    QStringList r;
    const std::pair<const char*, bool> puestos[] = {
        {"reloj", bool(reloj)},
        {"preferencias", preferencias},
        {"carpeta", bool(carpeta)},
        {"servidores", bool(servidores)},
        {"argumentos", bool(argumentos)},
        {"askpass", bool(askpass)},
        {"actividad", bool(actividad)},
        {"actualizacionPendiente", bool(actualizacionPendiente)},
        {"apariencia", apariencia},
    };
    for (const auto& [nombre, puesto] : puestos)
        if (!puesto) r << QString::fromLatin1(nombre);
    return r;
}

void Sesiones::Vecinos::enlazar(std::function<const Libreta&()> libreta, std::function<Actividad&()> registro) {
    argumentos = [](const Servidor& s) { return s.argumentos(); };
    askpass = [libreta](const Servidor& s) {
        Askpass a;
        if (s.conAskpass(libreta())) {
            // The stored secrets go only to the address they were confirmed for. A server
            // met for the first time since that record began is confirmed as it stands.
            const QString carpeta = libreta().carpetaDeDatos();
            const QString actual = Direcciones::de(s);
            const std::optional<QString> confirmada = Direcciones::confirmada(carpeta, s.id);
            if (!confirmada) {
                Direcciones::confirmar(carpeta, s.id, actual);
            } else if (*confirmada != actual) {
                a.direccionNueva = Direcciones::mostrada(s);
                a.confirmar = [carpeta, id = s.id, actual] { Direcciones::confirmar(carpeta, id, actual); };
                return a;
            }
        }
        const QMap<QString, QString> e = s.askpass(libreta());
        const QString cuenta = e.value(QStringLiteral("PELLMORA_ASKPASS_ID"));
        if (!cuenta.isEmpty() && !Llavero::alcanzable(cuenta)) {
            a.sinLlavero = true;
            return a;
        }
        for (auto it = e.begin(); it != e.end(); ++it) a.entradas << it.key() + QLatin1Char('=') + it.value();
        return a;
    };
    actividad = [registro](const QUuid& id, bool exito) {
        if (exito) registro().entre(id);
        else registro().fallo(id);
    };
}

void Sesiones::enlazarBorrados(Libreta& libreta) {
    // Waits for tmux: the session is gone when the delete returns.
    libreta.fijarTerminarSesion([](const Servidor& s) { Tmux::matar(Tmux::nombreSesion(s.id)); });
}

Sesiones& Sesiones::compartidas() {
    static Sesiones* unicas = [] {
        auto* s = new Sesiones(Vecinos::delSistema());
        Apariencia::compartida().fijarSesiones(s);
        enlazarBorrados(Libreta::compartida());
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
