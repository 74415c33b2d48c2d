// The app as a user installs it (`cmake --install` into a folder of its own), started as the
// user starts it: it speaks Spanish with its own compiled catalogue and Qt's, and puts itself
// in the desktop's launcher.
#include "support/Apoyo.h"
#include "support/CopiaInstalada.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTranslator>
#include <gtest/gtest.h>

TEST(CopiaPropia, TheInstalledCopyLoadsItsCataloguesAndRegistersItsLauncher) {
    REQUIERE_CAJA();  // the app's keyring and settings
    apoyo::CopiaInstalada copia;
    ASSERT_EQ(copia.falla(), QString());
    const QString recursos = copia.prefijo() + QStringLiteral("/share/pellmora");

    // What is installed is what the app loads: the compiled catalogue, no translation sources.
    const QString qm = recursos + QStringLiteral("/pellmora_es.qm");
    ASSERT_TRUE(QFileInfo::exists(qm));
    QStringList fuentes;
    for (QDirIterator it(copia.prefijo(), {QStringLiteral("*.ts")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        fuentes << it.next();
    EXPECT_EQ(fuentes, QStringList());
    QTranslator propio;
    ASSERT_TRUE(propio.load(qm));
    EXPECT_EQ(propio.translate("Pellmora", "Subidos %n archivos · %@", nullptr, 1), QStringLiteral("Subido %n archivo · %@"));
    EXPECT_EQ(propio.translate("Pellmora", "%n servidores", nullptr, 1), QStringLiteral("%n servidor"));

    apoyo::CarpetaTemporal raiz;
    for (const char* sub : {"home", "config", "data/Pellmora", "cache"}) ASSERT_TRUE(QDir().mkpath(raiz.archivo(sub)));
    auto entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert("HOME", raiz.archivo("home"));
    entorno.insert("XDG_CONFIG_HOME", raiz.archivo("config"));
    entorno.insert("XDG_DATA_HOME", raiz.archivo("data"));
    entorno.insert("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    entorno.insert("XDG_CACHE_HOME", raiz.archivo("cache"));
    entorno.insert("PELLMORA_CARPETA", raiz.archivo("data/Pellmora"));
    entorno.insert("QT_QPA_PLATFORM", "offscreen");
    entorno.insert("PELLMORA_DEBUG", "1");
    entorno.insert("LANG", "C.UTF-8");
    entorno.remove("LC_ALL");
    entorno.remove("PELLMORA_CAPTURA");
    entorno.remove("PELLMORA_SIMULAR_ACTUALIZACION");

    QProcess app;
    app.setProcessEnvironment(entorno);
    app.start(copia.prefijo() + QStringLiteral("/bin/pellmora"), {});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray errores;
    const bool lista = apoyo::esperar([&] {
        errores += app.readAllStandardError();
        return errores.contains("ventana: a la vista") || app.state() == QProcess::NotRunning;
    }, 60000);
    app.terminate();
    app.waitForFinished(20000);
    errores += app.readAllStandardError();
    ASSERT_TRUE(lista) << errores.toStdString();

    // Spanish whatever the session's language, with Qt's own catalogue for its dialogs.
    const QString qtbase = QStringLiteral("qtbase_es.qm");
    EXPECT_TRUE(errores.contains(("idioma: es_MX " + qm + " ").toUtf8())) << errores.toStdString();
    EXPECT_TRUE(errores.contains(qtbase.toUtf8())) << errores.toStdString();

    // The launcher entry names this copy.
    const QString entrada = apoyo::leerTexto(raiz.archivo("data/applications/mx.pellmora.Pellmora.desktop"));
    EXPECT_TRUE(entrada.contains(QStringLiteral("\nExec=") + copia.prefijo() + QStringLiteral("/bin/pellmora\n"))) << entrada.toStdString();
    EXPECT_TRUE(entrada.contains(QStringLiteral("\nIcon=") + copia.prefijo() + QStringLiteral("/share/icons/"))) << entrada.toStdString();
}
