#include "addressbook/Libreta.h"
#include "app/Aviso.h"
#include "app/PellmoraApp.h"
#include "platform/AvisosDeArchivos.h"
#include "platform/Preferencias.h"
#include "sessions/Tmux.h"
#include "support/Apoyo.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPalette>
#include <QProcess>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <memory>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/types.h>

TEST(PellmoraApp, DarkAppearanceWhateverTheSystemUses) {
    QApplication::setPalette(QPalette(Qt::white));  // a light system palette
    PellmoraApp::aplicarAparienciaOscura();
    const QPalette p = QApplication::palette();
    EXPECT_LT(p.color(QPalette::Window).lightness(), 60);
    EXPECT_LT(p.color(QPalette::Base).lightness(), 60);
    EXPECT_GT(p.color(QPalette::WindowText).lightness(), 200);
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

TEST(PellmoraApp, WithoutPromptVariablesTheAppRuns) {
    // The app mode keeps running (a window is up) until it is asked to quit; it writes
    // no answer to standard output.
    // A data folder of its own: a copy of the app that another test runs beside this one on
    // the shared folder would have this start hand over to it.
    apoyo::CarpetaTemporal tmp;
    QProcess p;
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PELLMORA_CARPETA"), tmp.archivo(QStringLiteral("datos")));
    e.remove(QStringLiteral("PELLMORA_ASKPASS_ID"));
    e.remove(QStringLiteral("PELLMORA_ASKPASS_LLAVE"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(e);
    p.start(apoyo::ejecutablePellmora(), {QStringLiteral("contraseña:")});
    ASSERT_TRUE(p.waitForStarted());
    EXPECT_FALSE(p.waitForFinished(1500));
    p.terminate();
    p.waitForFinished(3000);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}

// SIGTERM, SIGINT and SIGHUP take the normal quit path of the real executable: the last save
// runs (with "reabrirPestanas" off it marks the session clean), a saved terminal's tmux
// session stays, the shell of a plain saved terminal ends, and the app exits normally. The
// plain terminal runs a program in its foreground, about which a quit at the user's hand
// would ask: a signal asks nothing.
TEST(PellmoraApp, TerminationSignalsQuitTheNormalWay) {
    REQUIERE_CAJA();  // private tmux server
    if (!Tmux::ruta()) GTEST_SKIP() << "no tmux";
    for (const int senal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(senal));
        apoyo::CarpetaTemporal tmp;
        const QString datos = tmp.archivo(QStringLiteral("datos"));
        const QString pid = tmp.archivo(QStringLiteral("pid"));
        // The shell of every terminal: records its pid once, then waits for sleep, which job
        // control makes the terminal's foreground program.
        tmp.escribir(QStringLiteral("shell"),
                     "#!/bin/bash\nset -m\n[ -n \"$TMUX\" ] || echo $$ > '" + pid.toUtf8() + "'\nsleep 600\n", 0755);
        QDir().mkpath(tmp.archivo(QStringLiteral("config/Pellmora")));
        tmp.escribir(QStringLiteral("config/Pellmora/preferencias.json"), "{\"reabrirPestanas\": false}");

        Servidor simple, viva;
        for (Servidor* x : {&simple, &viva}) {
            x->esLocal = true;
            x->alArrancar = true;
            x->carpeta = tmp.ruta();
        }
        viva.sesionViva = true;
        {
            Preferencias prefs(tmp.archivo(QStringLiteral("otras.json")));
            Libreta libreta(Libreta::Entorno{datos, &prefs, {}, false, false});
            libreta.guardar(simple);
            libreta.guardar(viva);
            libreta.esperarEscritura();
        }
        const QString sesionTmux = Tmux::nombreSesion(viva.id);

        QProcess app;
        auto e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("PELLMORA_CARPETA"), datos);
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.archivo(QStringLiteral("config")));
        e.insert(QStringLiteral("SHELL"), tmp.archivo(QStringLiteral("shell")));
        e.remove(QStringLiteral("PELLMORA_SIMULAR_ACTUALIZACION"));
        app.setProcessEnvironment(e);
        app.start(apoyo::ejecutablePellmora(), {});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(apoyo::esperar([&] { return QFile::exists(pid) && Tmux::viva(sesionTmux); }, 20000));
        QFile f(pid);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const int hijo = f.readAll().trimmed().toInt();
        ASSERT_GT(hijo, 0);
        ASSERT_TRUE(apoyo::esperar([&] {
            return apoyo::correr(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("-P"), QString::number(hijo), QStringLiteral("sleep")})
                       .estado == 0;
        }));

        ::kill(pid_t(app.processId()), senal);
        ASSERT_TRUE(app.waitForFinished(20000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        const QJsonObject sesion = QJsonDocument::fromJson([&] {
            QFile s(datos + QStringLiteral("/sesion.json"));
            return s.open(QIODevice::ReadOnly) ? s.readAll() : QByteArray();
        }()).object();
        EXPECT_TRUE(sesion.value(QStringLiteral("limpio")).toBool());
        EXPECT_TRUE(Tmux::viva(sesionTmux));
        EXPECT_TRUE(apoyo::esperar([&] { return ::kill(pid_t(hijo), 0) != 0; }, 10000));
        Tmux::matar(sesionTmux);
    }
}

// What the files have to say (a failed save, a file kept aside) reaches the user through the
// main window's alert, also when it was said before the window existed.
TEST(PellmoraApp, FileNoticesReachTheAlertOfTheMainWindow) {
    REQUIERE_CAJA();
    QStringList vistos;
    Aviso::fijarDestino([&](const QString& t) { vistos << t; });
    AvisosDeArchivos::compartidos().avisar(QStringLiteral("antes de la ventana"));
    std::unique_ptr<QWidget> ventana(PellmoraApp::hacerVentanaPrincipal());
    EXPECT_TRUE(apoyo::esperar([&] { return vistos.contains(QStringLiteral("antes de la ventana")); }, 2000));
    AvisosDeArchivos::compartidos().informar(QStringLiteral("/lleno/libreta.json"), false, QStringLiteral("No space left on device"));
    EXPECT_TRUE(apoyo::esperar([&] { return vistos.size() >= 2; }, 2000));
    EXPECT_TRUE(vistos.last().contains(QStringLiteral("/lleno"))) << vistos.last().toStdString();
    AvisosDeArchivos::compartidos().informar(QStringLiteral("/lleno/libreta.json"), true, {});
    AvisosDeArchivos::compartidos().fijarDestino({});
    Aviso::fijarDestino({});
}

// The launcher entry shows once in a desktop's menu: one main category, and nothing for the
// desktop's own checker to say.
TEST(PellmoraApp, TheLauncherEntryHasOneMainCategory) {
    const QString entrada = apoyo::carpetaFuentes() + QStringLiteral("/resources/mx.pellmora.Pellmora.desktop");
    QStringList categorias;
    for (const QString& linea : apoyo::leerTexto(entrada).split(QLatin1Char('\n')))
        if (linea.startsWith(QLatin1String("Categories=")))
            categorias = linea.mid(11).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QStringList principales{"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics",
                                  "Network", "Office", "Science", "Settings", "System", "Utility"};
    int cuantas = 0;
    for (const QString& c : categorias) cuantas += principales.contains(c) ? 1 : 0;
    EXPECT_EQ(cuantas, 1) << categorias.join(QLatin1Char(';')).toStdString();
    const QString validador = QStringLiteral("/usr/bin/desktop-file-validate");
    if (QFile::exists(validador)) {
        const apoyo::Resultado r = apoyo::correr(validador, {entrada});
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(r.salida + r.errores, QByteArray());
    }
}
