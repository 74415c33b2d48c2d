// Process entry. The mode is chosen from one environment snapshot before anything else:
// ssh starting us as its password-prompt program gets one answer and an exit, with no
// application object, window, data folder or settings file.
#include "addressbook/ModoAskpass.h"
#include "app/PellmoraApp.h"
#include "platform/Paquete.h"

#include <csignal>

int main(int argc, char** argv) {
    const ModoAskpass::Entorno entorno = ModoAskpass::instantanea();
    if (ModoAskpass::corresponde(entorno)) return ModoAskpass::ejecutar(argc, argv, entorno);

    Paquete::fijarArgumentoCero(argc > 0 ? argv[0] : nullptr);
    // A child that goes away mid-write must fail the write, not end the app.
    std::signal(SIGPIPE, SIG_IGN);
    return PellmoraApp::ejecutar(argc, argv);
}
