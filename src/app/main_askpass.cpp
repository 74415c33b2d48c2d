// The password-prompt program that ssh runs (SSH_ASKPASS): one answer from the keyring and an
// exit. Built apart from the app so that answering a prompt loads Qt Core and libsecret only,
// not the windowing libraries; the rules are the ones the app's own entry uses.
#include "addressbook/ModoAskpass.h"

int main(int argc, char** argv) {
    const ModoAskpass::Entorno entorno = ModoAskpass::instantanea();
    // Started without the variables that say what to answer: nothing to answer.
    if (!ModoAskpass::corresponde(entorno)) return 1;
    return ModoAskpass::ejecutar(argc, argv, entorno);
}
