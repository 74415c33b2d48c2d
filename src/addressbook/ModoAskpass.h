#pragma once
// The password-prompt mode: ssh starts this same executable with the prompt as its
// arguments; it answers one prompt from the keyring and exits, without building the app.
//
// ssh hands us prompts that a server wrote too: every keyboard-interactive prompt is the
// server's text behind ssh's own "(user@host) " prefix. So the answer depends on the part
// ssh writes itself, never on the server's words alone:
//   "USER@HOST's password: " (no prefix)               the server's password
//   "(USER@HOST) Password: " (or its PAM translation)   the server's password
//   "Enter passphrase for key 'KEYFILE': " (no prefix)  the library key's passphrase
//   "Enter passphrase for KEYFILE: " (ssh-add's)        the library key's passphrase
//   ssh's question for a host it has never seen         "yes"
//   anything else                                       nothing, exit status 1
// HOST is the server's host as typed or as `ssh -G` resolves it; USER the account ssh logs
// in as for the entry (ssh asks for any account of a host in the same words, and a password
// is one account's); KEYFILE is the file the library key is written to for ssh. All travel
// in the environment the app builds.
// A password or passphrase goes only to the ssh that connects to the server: an ssh that
// runs below another ssh (a jump host's, which inherits this environment and may ask under
// the same host name) gets nothing.
#include <map>
#include <string>
#include <vector>

namespace ModoAskpass {

// One snapshot of the process environment, taken first thing at start.
using Entorno = std::map<std::string, std::string>;
Entorno instantanea();

// Whether the snapshot asks for this mode (PELLMORA_ASKPASS_ID or PELLMORA_ASKPASS_LLAVE present).
bool corresponde(const Entorno& entorno);

// Variables the app sets beside the two that select the mode.
inline constexpr const char* kVariableHost = "PELLMORA_ASKPASS_HOST";            // host as typed
inline constexpr const char* kVariableResuelto = "PELLMORA_ASKPASS_RESUELTO";    // host per `ssh -G`
inline constexpr const char* kVariableArchivo = "PELLMORA_ASKPASS_ARCHIVO";      // the key's file
inline constexpr const char* kVariableUsuario = "PELLMORA_ASKPASS_USUARIO";      // the account ssh logs in as
// A private folder of one connection attempt. The stored password is handed out once per
// attempt: a server that refused it gets nothing more from us (a lockout counts every try),
// and the file left in that folder tells the app that the password was offered.
inline constexpr const char* kVariableIntento = "PELLMORA_ASKPASS_INTENTO";
inline constexpr const char* kMarcaContrasena = "contrasena";
// Another host asked for a password in the same attempt (a jump host: ssh starts the jump's
// own ssh with this environment) and got nothing; the file holds the "user@host" that ssh
// named in that prompt, so the app can say who asked.
inline constexpr const char* kMarcaOtroHost = "otro-host";

// What a prompt is, by the table above.
enum class Caso { Nada, Contrasena, Frase, Si };
Caso clasificar(const std::string& prompt, const Entorno& entorno);

// What the mode answers: the exit status and the bytes for standard output.
struct Respuesta {
    int estado = 1;
    std::string salida;
};
// args: the command-line arguments after the program's own name.
Respuesta responder(const std::vector<std::string>& args, const Entorno& entorno);

// Runs the mode: writes the answer to standard output, nothing to standard error; the exit status.
int ejecutar(int argc, char** argv, const Entorno& entorno);

}  // namespace ModoAskpass
