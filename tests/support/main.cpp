// Every test executable runs its tests with a QApplication on the offscreen platform.
#include "addressbook/ModoAskpass.h"
#include "platform/Palabras.h"
#include "platform/Texto.h"
#include "sessions/Tmux.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // Like the app, a test executable that ssh starts as its password-prompt program answers
    // the prompt and exits: models under test hand ssh their own executable for that.
    const ModoAskpass::Entorno entorno = ModoAskpass::instantanea();
    if (ModoAskpass::corresponde(entorno)) return ModoAskpass::ejecutar(argc, argv, entorno);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    // A tmux server of this executable's own: test executables run side by side (ctest -j)
    // would otherwise share one, and one's kill-server or list of sessions meet the other's.
    QTemporaryDir tmux(QDir::tempPath() + QStringLiteral("/tmux-XXXXXX"));
    if (tmux.isValid()) qputenv("TMUX_TMPDIR", QFile::encodeName(tmux.path()));
    QApplication app(argc, argv);
    Palabras::instalar();
    Texto::instalarTraducciones();
    ::testing::InitGoogleTest(&argc, argv);
    const int estado = RUN_ALL_TESTS();
    if (tmux.isValid())
        if (const auto ruta = Tmux::ruta()) {
            QProcess fin;
            fin.setStandardOutputFile(QProcess::nullDevice());
            fin.setStandardErrorFile(QProcess::nullDevice());
            fin.start(*ruta, Tmux::base() << QStringLiteral("kill-server"));
            fin.waitForFinished(10000);
        }
    return estado;
}
