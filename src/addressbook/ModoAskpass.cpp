#include "addressbook/ModoAskpass.h"

#include "addressbook/Llavero.h"
#include "platform/Secretos.h"
#include "platform/Texto.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace ModoAskpass {
namespace {
const char* const kId = "PELLMORA_ASKPASS_ID";
const char* const kLlave = "PELLMORA_ASKPASS_LLAVE";

// ssh's own prompts, as it writes them.
constexpr std::string_view kClave = "'s password: ";
constexpr std::string_view kFraseAntes = "Enter passphrase for key '";
constexpr std::string_view kFraseDespues = "': ";
// ssh-add's own, for a file it loads into an agent: the whole path, unquoted.
constexpr std::string_view kFraseAgenteAntes = "Enter passphrase for ";
constexpr std::string_view kFraseAgenteDespues = ": ";
constexpr std::string_view kHostNuevoAntes = "The authenticity of host '";
constexpr std::string_view kHostNuevoDespues = "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
// ssh cuts the key's path at 100 bytes in its prompt.
constexpr size_t kLargoRutaEnPrompt = 100;

const std::string* buscar(const Entorno& e, const char* nombre) {
    auto it = e.find(nombre);
    return it == e.end() ? nullptr : &it->second;
}

bool empieza(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(0, p.size()) == p; }
bool termina(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string comparable(std::string_view host) {
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // ssh lower-cases the host it names; a host is ASCII where it matters.
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return h;
}

// Whether a host named by ssh is this server's: as typed (after a "user@" the field may
// hold) or as ssh's configuration resolves it.
bool esEsteHost(std::string_view nombrado, const Entorno& e) {
    if (nombrado.empty()) return false;
    const std::string n = comparable(nombrado);
    for (const char* variable : {kVariableHost, kVariableResuelto}) {
        const std::string* v = buscar(e, variable);
        if (!v || v->empty()) continue;
        const std::string_view host = std::string_view(*v).substr(v->rfind('@') == std::string::npos ? 0 : v->rfind('@') + 1);
        if (!host.empty() && comparable(host) == n) return true;
    }
    return false;
}

// Whether the "user@host" that ssh names is this entry's own account: the user ssh logs in
// as for it (ssh takes what precedes the destination's last "@" as the user, so a user may
// hold an "@" itself), at one of its hosts. User names are compared exactly: they are.
// ssh clients before 8.0 cut the user of their one-line password prompt to 30 bytes: there a
// user of exactly 30 bytes that begins a longer one of this entry's is that one.
bool esEstaCuenta(std::string_view quien, const Entorno& e, bool formaDeUnaLinea = false) {
    constexpr size_t kUsuarioCortado = 30;
    const size_t arroba = quien.rfind('@');
    if (arroba == std::string_view::npos || arroba == 0) return false;
    const std::string* usuario = buscar(e, kVariableUsuario);
    if (!usuario || usuario->empty()) return false;
    const std::string_view nombrado = quien.substr(0, arroba);
    const bool cortado = formaDeUnaLinea && nombrado.size() == kUsuarioCortado && usuario->size() > kUsuarioCortado &&
                         std::string_view(*usuario).substr(0, kUsuarioCortado) == nombrado;
    if (nombrado != *usuario && !cortado) return false;
    return esEsteHost(quien.substr(arroba + 1), e);
}

// The host of "user@host": what follows the last "@"; empty when there is none.
std::string_view hostDe(std::string_view usuarioHost) {
    const size_t arroba = usuarioHost.rfind('@');
    if (arroba == std::string_view::npos || arroba == 0) return {};
    return usuarioHost.substr(arroba + 1);
}

// A server's keyboard-interactive text that is the plain password question, as an sshd's
// PAM writes it in the usual locales ("Password: ", "Contraseña: "...). Anything more is a
// question of its own: "One-time password (OTP):", "Password for ana:", a PIN, a code.
bool preguntaPorContrasena(std::string_view texto) {
    QString t = QString::fromUtf8(texto.data(), qsizetype(texto.size())).trimmed().toLower();
    if (!t.endsWith(QLatin1Char(':'))) return false;
    t.chop(1);
    t = t.trimmed();
    for (const char* palabra : {"password", "passwort", "contraseña", "mot de passe"})
        if (t == QString::fromUtf8(palabra)) return true;
    return false;
}

// Whether this attempt may still have the password: the first answer takes the attempt's
// mark, created exclusively, so a second question in the same attempt finds it taken. A
// mark that cannot be made (the folder gone, not ours) answers no.
bool primeraVezEnElIntento(const Entorno& e) {
    const std::string* carpeta = buscar(e, kVariableIntento);
    if (!carpeta) return true;
    if (carpeta->empty()) return false;
    const std::string marca = *carpeta + "/" + kMarcaContrasena;
    const int fd = ::open(marca.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The "user@host" of a password prompt of ssh's own form; empty for any other prompt.
std::string_view quienPideContrasena(std::string_view prompt) {
    std::string_view quien;
    if (empieza(prompt, "(")) {
        const size_t cierre = prompt.find(") ");
        if (cierre == std::string_view::npos || !preguntaPorContrasena(prompt.substr(cierre + 2))) return {};
        quien = prompt.substr(1, cierre - 1);
    } else if (termina(prompt, kClave) && prompt.find('\n') == std::string_view::npos) {
        quien = prompt.substr(0, prompt.size() - kClave.size());
    } else {
        return {};
    }
    return hostDe(quien).empty() ? std::string_view() : quien;
}

// The "user@host" of a password prompt of ssh's own form for an account that is not this
// entry's; empty for any other prompt.
std::string_view contrasenaAjena(std::string_view prompt, const Entorno& e) {
    const std::string_view quien = quienPideContrasena(prompt);
    if (quien.empty() || esEstaCuenta(quien, e, !empieza(prompt, "("))) return {};
    return quien;
}

// One process as /proc tells it: its command name and its parent. The stat file is there to
// read for every process, also those that may not be traced (ssh may be one).
struct Proceso {
    std::string nombre;
    pid_t padre = 0;
};

std::optional<Proceso> leerProceso(pid_t pid) {
    const std::string ruta = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses, so it ends at
    // the last ")".
    const std::string_view s(buf, size_t(n));
    const size_t abre = s.find('(');
    const size_t cierra = s.rfind(')');
    if (abre == std::string_view::npos || cierra == std::string_view::npos || cierra < abre || cierra + 4 >= s.size())
        return std::nullopt;
    Proceso p;
    p.nombre = std::string(s.substr(abre + 1, cierra - abre - 1));
    size_t i = cierra + 4;  // past ") S "
    long padre = 0;
    bool cifras = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && padre < (1L << 30)) {
        padre = padre * 10 + (s[i] - '0');
        cifras = true;
        ++i;
    }
    if (!cifras) return std::nullopt;
    p.padre = pid_t(padre);
    return p;
}

// The program a process runs; empty where /proc does not say (a process we may not trace).
std::string programaDe(pid_t pid) {
    const std::string ruta = "/proc/" + std::to_string(pid) + "/exe";
    char buf[4096];
    const ssize_t n = ::readlink(ruta.c_str(), buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return {};
    return std::string(buf, size_t(n));
}

// Whether the ssh that asks runs below another ssh: a jump host's.
//
// ssh's prompts name "user@host" without the port, and a gateway on port 22 in front of a
// server on another port of the same name is a common layout, so the prompt cannot tell the
// jump's ssh from the target's. Nor can the environment: ssh hands it whole to the command
// that reaches a jump host, and that command is another ssh (ProxyJump starts one; a
// ProxyCommand mostly runs one, through "exec" or a shell). What does tell is where that ssh
// stands: ssh starts us itself, so our parent is the ssh asking; a jump's ssh is started by
// the target's ssh and so has an ssh above it, while the ssh the app starts (on its own or
// under sftp, scp or ssh-add) has none. Walked up to the first process, so a shell between
// the two ssh's (a ProxyCommand that is not a bare command) changes nothing.
bool preguntaUnSalto() {
    const pid_t quien = ::getppid();
    const std::string programa = programaDe(quien);
    std::optional<Proceso> p = leerProceso(quien);
    for (int paso = 0; p && p->padre > 1 && paso < 256; ++paso) {
        const pid_t arriba = p->padre;
        p = leerProceso(arriba);
        if (!p) break;
        if (p->nombre == "ssh") return true;
        if (!programa.empty() && programaDe(arriba) == programa) return true;
    }
    return false;
}

// Leaves who asked in the attempt's folder (the last one to ask wins); nothing without one.
void anotarAjena(std::string_view quien, const Entorno& e) {
    const std::string* carpeta = buscar(e, kVariableIntento);
    if (!carpeta || carpeta->empty()) return;
    const std::string marca = *carpeta + "/" + kMarcaOtroHost;
    const int fd = ::open(marca.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string_view texto = quien.substr(0, 512);
    size_t hecho = 0;
    while (hecho < texto.size()) {
        const ssize_t n = ::write(fd, texto.data() + hecho, texto.size() - hecho);
        if (n <= 0) break;
        hecho += size_t(n);
    }
    ::close(fd);
}

}  // namespace

Entorno instantanea() {
    Entorno e;
    for (char** p = environ; p && *p; ++p) {
        const char* igual = std::strchr(*p, '=');
        if (!igual) continue;
        e.emplace(std::string(*p, size_t(igual - *p)), std::string(igual + 1));
    }
    return e;
}

bool corresponde(const Entorno& entorno) { return buscar(entorno, kId) || buscar(entorno, kLlave); }

Caso clasificar(const std::string& texto, const Entorno& e) {
    const std::string_view prompt(texto);

    // "(user@host) " is ssh's; the rest is the server's. A prompt of ssh's own never starts
    // with "(", so one that does and has no such prefix is nobody's to answer.
    if (empieza(prompt, "(")) {
        const size_t cierre = prompt.find(") ");
        if (cierre == std::string_view::npos) return Caso::Nada;
        const std::string_view resto = prompt.substr(cierre + 2);
        if (esEstaCuenta(prompt.substr(1, cierre - 1), e) && preguntaPorContrasena(resto)) return Caso::Contrasena;
        return Caso::Nada;
    }

    // ssh's own password prompt is one line: "user@host's password: ".
    if (termina(prompt, kClave) && prompt.find('\n') == std::string_view::npos)
        return esEstaCuenta(prompt.substr(0, prompt.size() - kClave.size()), e, true) ? Caso::Contrasena : Caso::Nada;

    if (empieza(prompt, kFraseAntes) && termina(prompt, kFraseDespues)) {
        const std::string* archivo = buscar(e, kVariableArchivo);
        if (!archivo || archivo->empty()) return Caso::Nada;
        const std::string_view nombrado =
            prompt.substr(kFraseAntes.size(), prompt.size() - kFraseAntes.size() - kFraseDespues.size());
        return nombrado == std::string_view(*archivo).substr(0, kLargoRutaEnPrompt) ? Caso::Frase : Caso::Nada;
    }

    // ssh-add loading the key's own file into a copy's agent. A retry ("Bad passphrase,
    // try again for ...") gets nothing: the stored passphrase did not open it.
    if (empieza(prompt, kFraseAgenteAntes) && termina(prompt, kFraseAgenteDespues) && prompt.find('\n') == std::string_view::npos) {
        const std::string* archivo = buscar(e, kVariableArchivo);
        if (!archivo || archivo->empty()) return Caso::Nada;
        const std::string_view nombrado = prompt.substr(
            kFraseAgenteAntes.size(), prompt.size() - kFraseAgenteAntes.size() - kFraseAgenteDespues.size());
        return nombrado == *archivo ? Caso::Frase : Caso::Nada;
    }

    // ssh asks this only for a host it has never seen; a changed key it refuses outright.
    if (empieza(prompt, kHostNuevoAntes) && termina(prompt, kHostNuevoDespues)) return Caso::Si;

    return Caso::Nada;
}

Respuesta responder(const std::vector<std::string>& args, const Entorno& entorno) {
    std::string prompt;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) prompt += ' ';
        prompt += args[i];
    }

    std::string cuenta;
    const Caso caso = clasificar(prompt, entorno);
    // The server's secrets go to the ssh that connects to it, never to a jump host's on the
    // way, whatever name that one asks under.
    if ((caso == Caso::Contrasena || caso == Caso::Frase) && preguntaUnSalto()) {
        if (const std::string_view quien = quienPideContrasena(prompt); !quien.empty()) anotarAjena(quien, entorno);
        return {};
    }
    switch (caso) {
    case Caso::Nada:
        // Another account of this very host is no jump host unless a jump's ssh asks: the
        // attempt names only those.
        if (const std::string_view quien = contrasenaAjena(prompt, entorno);
            !quien.empty() && (!esEsteHost(hostDe(quien), entorno) || preguntaUnSalto()))
            anotarAjena(quien, entorno);
        return {};
    case Caso::Si:
        return {0, "yes\n"};
    case Caso::Frase: {
        const std::string* llave = buscar(entorno, kLlave);
        if (!llave) return {};
        cuenta = *llave + ".frase";
        break;
    }
    case Caso::Contrasena: {
        const std::string* id = buscar(entorno, kId);
        if (!id) return {};
        cuenta = *id;
        break;
    }
    }

    auto datos = Llavero::leerDatos(QString::fromStdString(cuenta));
    if (!datos) return {};
    const bool utf8 = Texto::desdeUtf8(*datos).has_value();
    Respuesta r;
    if (utf8 && (caso != Caso::Contrasena || primeraVezEnElIntento(entorno))) r = {0, datos->toStdString() + "\n"};
    std::fill(datos->begin(), datos->end(), '\0');
    return r;
}

int ejecutar(int argc, char** argv, const Entorno& entorno) {
    // Before any secret is in memory: no core file, and no other process of this user may
    // read our memory through /proc or a debugger.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    Secretos::silenciarRegistros();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    Respuesta r = responder(args, entorno);
    size_t hecho = 0;
    int estado = r.estado;
    while (hecho < r.salida.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, r.salida.data() + hecho, r.salida.size() - hecho);
        if (n <= 0) {
            estado = 1;
            break;
        }
        hecho += size_t(n);
    }
    std::fill(r.salida.begin(), r.salida.end(), '\0');
    return estado;
}

}  // namespace ModoAskpass
