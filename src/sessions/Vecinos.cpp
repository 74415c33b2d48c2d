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

#include <algorithm>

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
        {"sucesor", bool(sucesor)},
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
    askpass = [libreta](const Servidor& delLibro) {
        Askpass a;
        // With what this machine holds for it that its synced record does not say, and without
        // the password its record names where this machine's keyring has none: ssh then asks
        // in the terminal, as for an entry without one.
        bool guardada = false;
        const Servidor s = libreta().paraConectar(delLibro, &guardada);
        if (!(s == delLibro)) a.aqui = s;
        // Where the server points, what runs there and what proves who the user is go only
        // where they were confirmed to go, whatever logs it in; anything else, and a record
        // that cannot be read, is asked about first. An answer given already (here, or for a
        // file-browser pane of the same server) holds until the next change.
        bool aceptada = false;
        // An entry of the book is what sync can change; a record from elsewhere is asked
        // about when it would take stored secrets along.
        const QList<Servidor>& libro = libreta().servidores();
        const bool enLibro = std::any_of(libro.cbegin(), libro.cend(), [&](const Servidor& x) { return x.id == s.id; });
        if (!s.esLocal && (enLibro || s.conAskpass(libreta()))) {
            const QString carpeta = libreta().carpetaDeDatos();
            if (const std::optional<Direcciones::Pendiente> p = Direcciones::pendiente(carpeta, s)) {
                a.sinConfirmar = Direcciones::sinLoNoConfirmado(s, p->revision);
                if (p->rechazada) {
                    a.rechazada = true;
                    return a;
                }
                a.pregunta = Direcciones::pregunta(s, p->revision, libreta());
                a.usar = Direcciones::botonUsar(s);
                a.sinElla = Direcciones::botonSinElla(s);
                a.confirmar = [carpeta, s] { Direcciones::aceptar(carpeta, s); };
                a.rechazar = [s] { Direcciones::rechazar(s); };
                // The entries are for a tab whose user says yes; one that says no drops them.
                aceptada = true;
            }
        }
        const QMap<QString, QString> e = aceptada ? Direcciones::askpassAceptado(s, libreta()) : s.askpass(libreta());
        const QString cuenta = e.value(QStringLiteral("PELLMORA_ASKPASS_ID"));
        // A keyring that just said it holds the password answers for it: not asked twice.
        if (!cuenta.isEmpty() && !guardada && !Llavero::alcanzable(cuenta)) {
            a.sinLlavero = true;
            return a;
        }
        for (auto it = e.begin(); it != e.end(); ++it) a.entradas << it.key() + QLatin1Char('=') + it.value();
        return a;
    };
    sucesor = [libreta](const Servidor& s) { return libreta().sucesor(s.id); };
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
