#include "addressbook/ModoAskpass.h"

#include "addressbook/Llavero.h"
#include "platform/Secretos.h"
#include "platform/Texto.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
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

// The host of "user@host": what follows the last "@"; empty when there is none.
std::string_view hostDe(std::string_view usuarioHost) {
    const size_t arroba = usuarioHost.rfind('@');
    if (arroba == std::string_view::npos || arroba == 0) return {};
    return usuarioHost.substr(arroba + 1);
}

// A server's keyboard-interactive text that asks for the account's password, in the words
// an sshd's PAM uses in the usual locales. A one-time code, a PIN or anything else is not.
bool preguntaPorContrasena(std::string_view texto) {
    const QString t = QString::fromUtf8(texto.data(), qsizetype(texto.size())).toLower();
    for (const char* palabra : {"password", "passwort", "contraseña", "mot de passe"})
        if (t.contains(QString::fromUtf8(palabra))) return true;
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

// The "user@host" of a password prompt of ssh's own form for a host that is not this
// server's; empty for any other prompt.
std::string_view contrasenaAjena(std::string_view prompt, const Entorno& e) {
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
    const std::string_view host = hostDe(quien);
    if (host.empty() || esEsteHost(host, e)) return {};
    return quien;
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
        const std::string_view host = hostDe(prompt.substr(1, cierre - 1));
        const std::string_view resto = prompt.substr(cierre + 2);
        if (esEsteHost(host, e) && preguntaPorContrasena(resto)) return Caso::Contrasena;
        return Caso::Nada;
    }

    // ssh's own password prompt is one line: "user@host's password: ".
    if (termina(prompt, kClave) && prompt.find('\n') == std::string_view::npos) {
        const std::string_view host = hostDe(prompt.substr(0, prompt.size() - kClave.size()));
        return esEsteHost(host, e) ? Caso::Contrasena : Caso::Nada;
    }

    if (empieza(prompt, kFraseAntes) && termina(prompt, kFraseDespues)) {
        const std::string* archivo = buscar(e, kVariableArchivo);
        if (!archivo || archivo->empty()) return Caso::Nada;
        const std::string_view nombrado =
            prompt.substr(kFraseAntes.size(), prompt.size() - kFraseAntes.size() - kFraseDespues.size());
        return nombrado == std::string_view(*archivo).substr(0, kLargoRutaEnPrompt) ? Caso::Frase : Caso::Nada;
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
    switch (caso) {
    case Caso::Nada:
        if (const std::string_view quien = contrasenaAjena(prompt, entorno); !quien.empty()) anotarAjena(quien, entorno);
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
