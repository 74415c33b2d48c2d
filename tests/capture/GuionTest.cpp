// The pieces the file-browser scenarios share: their scripts of awaited steps, and the only
// places their clean-up may remove.
#include "capture/Guion.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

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
// A step timed from the dispatcher's run never comes earlier, even when what it needs holds
// from the start; it waits for what it needs past that time, and at its limit goes on told so.
TEST(Guion, ATimedStepComesNoEarlierThanItsTimeAndWaitsForItsCondition) {
    Captura::marcarArranque();
    const qint64 inicio = Captura::desdeArranque();
    qint64 cuandoListo = -1, cuandoTarde = -1;
    bool yaListo = false, yaTarde = true;
    bool disponible = false;
    Captura::cuandoTras(int(inicio) + 300, [] { return true; }, Captura::kEsperaMaxima, [&](bool ya) {
        cuandoListo = Captura::desdeArranque();
        yaListo = ya;
    });
    Captura::cuandoTras(int(inicio) + 100, [&] { return disponible; }, 200, [&](bool ya) {
        cuandoTarde = Captura::desdeArranque();
        yaTarde = ya;
    });
    ASSERT_TRUE(apoyo::esperar([&] { return cuandoListo >= 0 && cuandoTarde >= 0; }));
    EXPECT_GE(cuandoListo - inicio, 300);
    EXPECT_TRUE(yaListo);
    EXPECT_GE(cuandoTarde - inicio, 300);  // its time and then its limit
    EXPECT_FALSE(yaTarde);

    // Past its time it goes on as soon as the condition holds.
    qint64 cuando = -1;
    Captura::cuandoTras(0, [&] { return disponible; }, Captura::kEsperaMaxima, [&](bool ya) {
        if (ya) cuando = Captura::desdeArranque();
    });
    apoyo::esperar([] { return false; }, 100);
    EXPECT_EQ(cuando, -1);
    disponible = true;
    ASSERT_TRUE(apoyo::esperar([&] { return cuando >= 0; }));

    // A pause timed from now, long enough for a coarse timer (which may fire 5 % early).
    const qint64 ahora = Captura::desdeArranque();
    qint64 tras = -1;
    Captura::trasPausa(2100, [] { return true; }, Captura::kEsperaMaxima, [&](bool) { tras = Captura::desdeArranque(); });
    ASSERT_TRUE(apoyo::esperar([&] { return tras >= 0; }));
    EXPECT_GE(tras - ahora, 2100);
}

// The value before an action is read before it: an action that changes it at once is seen to
// have taken effect, after the pause, not at the limit.
TEST(Guion, AChangeMadeAtOnceByTheActionCounts) {
    QString valor = QStringLiteral("antes");
    std::optional<bool> cambio;
    QElapsedTimer reloj;
    reloj.start();
    qint64 tras = -1;
    Captura::trasCambio([&] { return valor; }, [&] { valor = QStringLiteral("Alfa"); }, [] { return true; }, 150, 5000,
                        [&](bool ya) {
                            cambio = ya;
                            tras = reloj.elapsed();
                        });
    EXPECT_EQ(valor, QStringLiteral("Alfa"));  // the action ran at once
    ASSERT_TRUE(apoyo::esperar([&] { return cambio.has_value(); }));
    EXPECT_TRUE(*cambio);
    EXPECT_GE(tras, 150);
    EXPECT_LT(tras, 5000);

    // An action that changes nothing goes on at the limit, told so; one that is not settled yet waits.
    std::optional<bool> nada;
    Captura::trasCambio([&] { return valor; }, [] {}, [] { return true; }, 0, 100, [&](bool ya) { nada = ya; });
    ASSERT_TRUE(apoyo::esperar([&] { return nada.has_value(); }));
    EXPECT_FALSE(*nada);
    bool asentado = false;
    std::optional<bool> luego;
    Captura::trasCambio([&] { return valor; }, [&] { valor = QStringLiteral("Beta"); }, [&] { return asentado; }, 0, 5000,
                        [&](bool ya) { luego = ya; });
    apoyo::esperar([] { return false; }, 100);
    EXPECT_FALSE(luego.has_value());
    asentado = true;
    ASSERT_TRUE(apoyo::esperar([&] { return luego.has_value(); }));
    EXPECT_TRUE(*luego);
}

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

    // No output looked for: a line the shell cannot parse has run once the prompt is back under it.
    const QString rara = QStringLiteral("echo panel \\(Int.random(in: 1...9)); uptime");
    const struct {
        const char* caso;
        QString pantalla;
        bool terminada;
    } sinSalida[] = {
        {"typed, not run yet", prompt + " " + rara + "\n", false},
        {"the shell's complaint, the prompt not back", prompt + " " + rara + "\nbash: syntax error near unexpected token `('\n", false},
        {"the complaint, then the prompt", prompt + " " + rara + "\nbash: syntax error near unexpected token `('\n" + prompt + " ",
         true},
    };
    for (const auto& c : sinSalida) EXPECT_EQ(Captura::ordenTerminadaEn(c.pantalla, rara, QString(), prompt), c.terminada) << c.caso;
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
