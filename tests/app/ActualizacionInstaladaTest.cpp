// The app as a user installs it (`cmake --install` into a folder of its own) updating itself:
// the real executable, started from the installed copy whose "firmantes" lists a key made for
// the test, finds a newer version in a list served from 127.0.0.1, downloads and verifies it,
// and installs it: at once when no tab is open (then the new version starts), at quit when a
// tab is open. The new version is a tiny release whose executable only records its start.
#include "sessions/Restaurar.h"
#include "support/Apoyo.h"
#include "support/CopiaInstalada.h"
#include "support/ServidorHTTP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

TEST(ActualizacionInstalada, TheInstalledAppFindsVerifiesAndInstallsANewerVersion) {
    REQUIERE_CAJA();  // the app's keyring and settings
    struct Caso {
        const char* nombre;
        bool conPestana;
    };
    const Caso casos[] = {{"no tab open: installed at once and started", false}, {"a tab open: installed at quit", true}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        apoyo::CopiaInstalada copia;
        ASSERT_EQ(copia.falla(), QString());
        ServidorHTTP http;
        const auto p = copia.publicar(QStringLiteral("0.2.0"), 2);
        http.poner(QStringLiteral("/pellmora-0.2.0.tar.gz"), p.archivo);
        http.poner(QStringLiteral("/versiones.json"),
                   apoyo::CopiaInstalada::feed({apoyo::CopiaInstalada::entrada(QStringLiteral("0.2.0"), 2,
                                                                               QStringLiteral("pellmora-0.2.0.tar.gz"), p)}));

        // The user's folders, the list's address in the settings, and for one case a saved tab.
        apoyo::CarpetaTemporal raiz;
        for (const char* sub : {"home", "config/Pellmora", "data/Pellmora", "cache"}) ASSERT_TRUE(QDir().mkpath(raiz.archivo(sub)));
        ASSERT_TRUE(raiz.escribir(QStringLiteral("config/Pellmora/preferencias.json"),
                                  QJsonDocument(QJsonObject{{QStringLiteral("feedActualizaciones"),
                                                             http.url(QStringLiteral("/versiones.json")).toString()}})
                                      .toJson()));
        ASSERT_TRUE(raiz.escribir(QStringLiteral("espera"), "#!/bin/sh\nexec sleep 600\n", 0755));
        if (c.conPestana) {
            EstadoSesion e;
            EstadoPanel panel;
            EstadoPestana t;
            t.titulo = QStringLiteral("abierta");
            panel.pestanas << t;
            e.paneles << panel;
            ASSERT_TRUE(raiz.escribir(QStringLiteral("data/Pellmora/sesion.json"), e.codificar()));
        }
        auto entorno = QProcessEnvironment::systemEnvironment();
        entorno.insert("HOME", raiz.archivo("home"));
        entorno.insert("XDG_CONFIG_HOME", raiz.archivo("config"));
        entorno.insert("XDG_DATA_HOME", raiz.archivo("data"));
        entorno.insert("XDG_CACHE_HOME", raiz.archivo("cache"));
        entorno.insert("PELLMORA_CARPETA", raiz.archivo("data/Pellmora"));
        entorno.insert("SHELL", raiz.archivo("espera"));
        entorno.insert("QT_QPA_PLATFORM", "offscreen");
        entorno.insert("PELLMORA_DEBUG", "1");
        entorno.remove("PELLMORA_CAPTURA");
        entorno.remove("PELLMORA_SIMULAR_ACTUALIZACION");

        QProcess app;
        app.setProcessEnvironment(entorno);
        app.start(copia.prefijo() + QStringLiteral("/bin/pellmora"), {});
        ASSERT_TRUE(app.waitForStarted());
        const QString descargada = raiz.archivo("cache/Pellmora/actualizaciones/pellmora-2.tar.gz");
        auto termino = [&] { return app.state() == QProcess::NotRunning; };

        if (c.conPestana) {
            // Verified and kept for the quit; the running copy stays as it is meanwhile.
            ASSERT_TRUE(apoyo::esperar([&] { return QFile::exists(descargada) || termino(); }, 60000));
            ASSERT_FALSE(termino()) << app.readAllStandardError().toStdString();
            EXPECT_EQ(apoyo::leerTexto(copia.marca()), QString());
            app.terminate();
        }
        ASSERT_TRUE(apoyo::esperar(termino, 60000));
        const QByteArray errores = app.readAllStandardError();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errores.toStdString();
        EXPECT_EQ(app.exitCode(), 0) << errores.toStdString();
        EXPECT_EQ(http.pedidos(), (QStringList{"/versiones.json", "/pellmora-0.2.0.tar.gz"}));
        EXPECT_EQ(apoyo::leerTexto(copia.marca()), QStringLiteral("0.2.0")) << errores.toStdString();
        EXPECT_EQ(copia.vecinos(), QStringList());
        EXPECT_FALSE(QFile::exists(descargada));
        if (c.conPestana) {
            EXPECT_TRUE(errores.contains("actualizaciones: lista 0.2.0")) << errores.toStdString();
            apoyo::esperar([] { return false; }, 300);
            EXPECT_FALSE(QFile::exists(copia.arrancada())) << "an install at quit starts nothing";
        } else {
            EXPECT_TRUE(apoyo::esperar([&] { return QFileInfo(copia.arrancada()).size() > 0; }, 10000)) << "the new version was not started";
        }
    }
}
