#include "addressbook/ModoAskpass.h"

#include "addressbook/Llavero.h"
#include "platform/Secretos.h"

#include "platform/Texto.h"

#include <cstring>

#include <algorithm>
#include <cctype>
#include <unistd.h>

extern char** environ;

namespace ModoAskpass {
namespace {
const char* const kId = "PELLMORA_ASKPASS_ID";
const char* const kLlave = "PELLMORA_ASKPASS_LLAVE";
const char* const kHost = "PELLMORA_ASKPASS_HOST";

std::string minusculas(std::string s) {
    // ssh's prompts are ASCII where it matters ("passphrase", "frase", "yes/no").
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The host a password prompt names, when it names one: ssh writes "user@host's password: ",
// and prefixes keyboard-interactive prompts with "(user@host) ". Empty when it names none.
std::string hostDelPrompt(const std::string& prompt) {
    const size_t fin = prompt.find("'s password");
    if (fin != std::string::npos) {
        const size_t arroba = prompt.rfind('@', fin);
        if (arroba != std::string::npos) return prompt.substr(arroba + 1, fin - arroba - 1);
    }
    if (!prompt.empty() && prompt[0] == '(') {
        const size_t cierre = prompt.find(") ");
        const size_t arroba = prompt.rfind('@', cierre);
        if (cierre != std::string::npos && arroba != std::string::npos) return prompt.substr(arroba + 1, cierre - arroba - 1);
    }
    return {};
}

std::string sinCorchetes(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

const std::string* buscar(const Entorno& e, const char* nombre) {
    auto it = e.find(nombre);
    return it == e.end() ? nullptr : &it->second;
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

Respuesta responder(const std::vector<std::string>& args, const Entorno& entorno) {
    std::string prompt;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) prompt += ' ';
        prompt += args[i];
    }
    prompt = minusculas(prompt);

    // A question such as "continue connecting (yes/no/[fingerprint])?" never gets a secret:
    // answering it with the password would send the password as the answer.
    if (prompt.find("(yes/no") != std::string::npos) return {};

    std::string cuenta;
    if (prompt.find("passphrase") != std::string::npos || prompt.find("frase") != std::string::npos) {
        const std::string* llave = buscar(entorno, kLlave);
        if (!llave) return {};
        cuenta = *llave + ".frase";
    } else {
        const std::string* id = buscar(entorno, kId);
        if (!id) return {};
        // A prompt for another host (the jump host's own, say) never gets this server's password.
        if (const std::string* host = buscar(entorno, kHost)) {
            const std::string pedido = hostDelPrompt(prompt);
            if (!pedido.empty() && sinCorchetes(pedido) != sinCorchetes(minusculas(*host))) return {};
        }
        cuenta = *id;
    }

    auto datos = Llavero::leerDatos(QString::fromStdString(cuenta));
    if (!datos) return {};
    if (!Texto::desdeUtf8(*datos)) return {};
    return {0, datos->toStdString() + "\n"};
}

int ejecutar(int argc, char** argv, const Entorno& entorno) {
    Secretos::silenciarRegistros();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const Respuesta r = responder(args, entorno);
    size_t hecho = 0;
    while (hecho < r.salida.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, r.salida.data() + hecho, r.salida.size() - hecho);
        if (n <= 0) return 1;
        hecho += size_t(n);
    }
    return r.estado;
}

}  // namespace ModoAskpass
