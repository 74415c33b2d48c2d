// Every test executable runs its tests with a QApplication on the offscreen platform.
#include "addressbook/ModoAskpass.h"
#include "platform/Palabras.h"
#include "platform/Idioma.h"
#include "platform/Texto.h"
#include "sessions/Tmux.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

int main(int argc, char** argv) {
    // Like the app, a test executable that ssh starts as its password-prompt program answers
    // the prompt and exits: models under test hand ssh their own executable for that.
    const ModoAskpass::Entorno entorno = ModoAskpass::instantanea();
    if (ModoAskpass::corresponde(entorno)) return ModoAskpass::ejecutar(argc, argv, entorno);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    // Test executables run side by side (ctest -j) in one sandbox. Each takes folders of its
    // own for what the others would meet: its tmux server (one's kill-server or list of
    // sessions would meet another's), its temporary and runtime folders, and in the sandbox
    // its home (~/.ssh, counted by key scans and config imports), settings and data folders. Children of a test executable
    // (a test run again in its own process) stay with their parent's.
    QTemporaryDir propias(QDir::tempPath() + QStringLiteral("/ejecutable-XXXXXX"));
    std::optional<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("PELLMORA_PRUEBAS_PROPIAS") && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        runtime.emplace(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/e-XXXXXX"));
    const bool raiz = qEnvironmentVariableIsEmpty("PELLMORA_PRUEBAS_PROPIAS") && propias.isValid();
    if (raiz) {
        qputenv("PELLMORA_PRUEBAS_PROPIAS", "1");
        auto carpeta = [&](const char* nombre) {
            const QString ruta = propias.filePath(QString::fromLatin1(nombre));
            QDir().mkpath(ruta);
            QFile::setPermissions(ruta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            return QFile::encodeName(ruta);
        };
        qputenv("TMUX_TMPDIR", carpeta("tmux"));
        qputenv("TMPDIR", carpeta("tmp"));  // tests that count what is left in it
        // Private folders of key generation, connection attempts and control sockets go to
        // the runtime folder when there is one: tests count what is left in it too. Its own
        // stays a short path inside the shared one, for the sockets' length limit.
        if (runtime && runtime->isValid()) {
            QFile::setPermissions(runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        }
        if (qEnvironmentVariable("PELLMORA_SANDBOX") == QLatin1String("1")) {
            qputenv("HOME", carpeta("home"));
            qputenv("XDG_CONFIG_HOME", carpeta("config"));
            qputenv("XDG_DATA_HOME", carpeta("data"));
            qputenv("XDG_CACHE_HOME", carpeta("cache"));
            qputenv("PELLMORA_CARPETA", carpeta("data") + "/Pellmora");
        }
    }
    QApplication app(argc, argv);
    Palabras::instalar();
    Idioma::instalar();
    ::testing::InitGoogleTest(&argc, argv);
    const int estado = RUN_ALL_TESTS();
    if (raiz)
        if (const auto ruta = Tmux::ruta()) {
            QProcess fin;
            fin.setStandardOutputFile(QProcess::nullDevice());
            fin.setStandardErrorFile(QProcess::nullDevice());
            fin.start(*ruta, Tmux::base() << QStringLiteral("kill-server"));
            fin.waitForFinished(10000);
        }
    return estado;
}
