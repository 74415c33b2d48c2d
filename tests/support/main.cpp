// Every test executable runs its tests with a QApplication on the offscreen platform.
#include "addressbook/ModoAskpass.h"
#include "platform/Palabras.h"
#include "platform/Texto.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // Like the app, a test executable that ssh starts as its password-prompt program answers
    // the prompt and exits: models under test hand ssh their own executable for that.
    const ModoAskpass::Entorno entorno = ModoAskpass::instantanea();
    if (ModoAskpass::corresponde(entorno)) return ModoAskpass::ejecutar(argc, argv, entorno);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    Palabras::instalar();
    Texto::instalarTraducciones();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
