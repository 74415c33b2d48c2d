#pragma once
// The password-prompt mode: ssh starts this same executable with the prompt as its
// arguments; it answers one prompt from the keyring and exits, without building the app.
#include <map>
#include <string>
#include <vector>

namespace ModoAskpass {

// One snapshot of the process environment, taken first thing at start.
using Entorno = std::map<std::string, std::string>;
Entorno instantanea();

// Whether the snapshot asks for this mode (PELLMORA_ASKPASS_ID or PELLMORA_ASKPASS_LLAVE present).
bool corresponde(const Entorno& entorno);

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
