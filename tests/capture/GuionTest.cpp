// The pieces the file-browser scenarios share: their scripts of awaited steps, and the only
// places their clean-up may remove.
#include "capture/Guion.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(Guion, StepsRunInOrderEachOnceAndAStepThatDoesNotGoOnEndsTheScript) {
    QStringList hechos;
    bool esperando = true;
    Captura::correrGuion({
        Captura::hacer([&] { hechos << "uno"; }),
        // A step that goes on later, from the event loop.
        [](const Captura::Sigue& sigue) { QTimer::singleShot(30, sigue); },
        // A model that calls back twice must not run the rest twice.
        [&](const Captura::Sigue& sigue) {
            hechos << "dos";
            QTimer::singleShot(0, [sigue] {
                sigue();
                sigue();
            });
        },
        Captura::hacer([&] { hechos << "tres"; }),
        [&](const Captura::Sigue&) {
            hechos << "fin";
            esperando = false;
        },
        Captura::hacer([&] { hechos << "nunca"; }),
    });
    // Nothing runs before the event loop turns.
    EXPECT_TRUE(hechos.isEmpty());
    ASSERT_TRUE(apoyo::esperar([&] { return !esperando; }));
    apoyo::esperar([] { return false; }, 50);
    EXPECT_EQ(hechos, (QStringList{"uno", "dos", "tres", "fin"}));
}

// A wait goes on once its condition holds, told so, and only once; one whose condition never
// holds goes on at its limit, told that it did not. The end of a scenario is marked once its
// own condition holds.
TEST(Guion, AWaitGoesOnWhenItsConditionHoldsOrAtItsLimit) {
    int miradas = 0;
    bool abierta = false;
    QList<bool> avisos;
    Captura::cuando([&] { return ++miradas, abierta; }, Captura::kEsperaMaxima, [&](bool ya) { avisos << ya; });
    ASSERT_TRUE(apoyo::esperar([&] { return miradas >= 3; }));
    EXPECT_TRUE(avisos.isEmpty());
    abierta = true;
    ASSERT_TRUE(apoyo::esperar([&] { return !avisos.isEmpty(); }));
    const int vistas = miradas;
    apoyo::esperar([] { return false; }, 200);
    EXPECT_EQ(avisos, QList<bool>{true});
    EXPECT_EQ(miradas, vistas) << "looked again after it went on";

    avisos.clear();
    Captura::cuando([] { return false; }, 100, [&](bool ya) { avisos << ya; });
    ASSERT_TRUE(apoyo::esperar([&] { return !avisos.isEmpty(); }));
    EXPECT_EQ(avisos, QList<bool>{false});

    bool listo = false;
    EXPECT_FALSE(Captura::terminado());
    Captura::finCuando([&] { return listo; });
    apoyo::esperar([] { return false; }, 200);
    EXPECT_FALSE(Captura::terminado());
    listo = true;
    EXPECT_TRUE(apoyo::esperar([] { return Captura::terminado(); }));
}

// A typed command has run to its end once the screen shows it, its output after it, and the
// prompt again last, however the terminal's width wrapped the lines.
TEST(Guion, ACommandHasRunOnceItsOutputAndThePromptFollowIt) {
    const QString prompt = QStringLiteral("root@vm:/tmp/run-dividir#");
    const QString orden = QStringLiteral("echo panel 8; uptime");
    const struct {
        const char* caso;
        QString pantalla;
        bool terminada;
    } casos[] = {
        {"only the prompt yet", prompt + "   \n\n", false},
        {"typed, not run yet", prompt + " echo panel 8; uptime\n", false},
        {"the output, the prompt not back", prompt + " echo panel 8; uptime\npanel 8\n", false},
        {"ended", prompt + " echo panel 8; uptime\npanel 8\n 08:20:52 up 3:16, 0 user\n" + prompt + " \n\n", true},
        {"ended, wrapped at 36 columns",
         "root@vm:/tmp/run-div\nidir# echo panel 8; uptime\npanel 8\n 08:20 up\nroot@vm:/tmp/run-div\nidir# \n", true},
        // The command's own echo holds its output's text: that alone is no output.
        {"echo only, then the prompt", prompt + " echo panel 8; uptime\n" + prompt, false},
        {"another number's output", prompt + " echo panel 8; uptime\npanel 3\n" + prompt, false},
        {"an earlier command's output", "panel 8\n" + prompt + " echo panel 8; uptime\n" + prompt, false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(Captura::ordenTerminadaEn(c.pantalla, orden, QStringLiteral("panel 8"), prompt), c.terminada) << c.caso;
    // Without a prompt to wait for there is no end to see.
    EXPECT_FALSE(Captura::ordenTerminadaEn(casos[3].pantalla, orden, QStringLiteral("panel 8"), QString()));
}

TEST(Guion, ClearingUpRemovesOnlyInsideTheRunsPrivateFolderAndNeverThroughALink) {
    const QString privada = Captura::carpetaPrivada();
    ASSERT_FALSE(privada.isEmpty());
    EXPECT_EQ(QFileInfo(privada).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    apoyo::CarpetaTemporal fuera;
    ASSERT_TRUE(QDir().mkpath(fuera.archivo("ajeno")));
    ASSERT_TRUE(fuera.escribir("ajeno/dato", "x"));
    const QString ajeno = fuera.archivo("ajeno");
    // A path outside, directly or climbing out of the private folder.
    Captura::borrarPrivada(ajeno);
    Captura::borrarPrivada(Captura::enPrivada(QStringLiteral("../") + QDir(privada).relativeFilePath(ajeno)));
    Captura::carpetaNueva(ajeno);
    EXPECT_TRUE(QFile::exists(fuera.archivo("ajeno/dato")));

    // A link inside to a folder outside: the link goes, what it points at stays.
    const QString enlace = Captura::enPrivada(QStringLiteral("enlace"));
    ASSERT_TRUE(QFile::link(ajeno, enlace));
    Captura::borrarPrivada(enlace);
    EXPECT_FALSE(QFileInfo(enlace).isSymLink());
    EXPECT_TRUE(QFile::exists(fuera.archivo("ajeno/dato")));

    // A folder made afresh is empty.
    const QString carpeta = Captura::enPrivada(QStringLiteral("ft-x/sub"));
    Captura::carpetaNueva(carpeta);
    Captura::escribirArchivo(carpeta + QStringLiteral("/viejo.txt"), "v");
    Captura::carpetaNueva(carpeta);
    EXPECT_TRUE(QFileInfo(carpeta).isDir());
    EXPECT_TRUE(QDir(carpeta).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    Captura::borrarPrivada(Captura::enPrivada(QStringLiteral("ft-x")));
    EXPECT_FALSE(QFile::exists(Captura::enPrivada(QStringLiteral("ft-x"))));
}

TEST(Guion, NamesMadeForAServerAreUniquePerCall) {
    QSet<QString> vistos;
    for (int i = 0; i < 50; ++i) {
        const QString n = Captura::nombreUnico(QStringLiteral("ft-prueba"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ft-prueba-[0-9a-f]{16}$")).match(n).hasMatch()) << n.toStdString();
        vistos.insert(n);
    }
    EXPECT_EQ(vistos.size(), 50);
}

}  // namespace
