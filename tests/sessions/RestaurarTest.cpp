#include "Banco.h"

#include "app/Ventana.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

struct Guardado : ::testing::Test {
    Banco b;

    QByteArray archivo() {
        QFile f(b.tmp.archivo("sesion.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void escribir(const QByteArray& json) { b.tmp.escribir(QStringLiteral("sesion.json"), json); }
};

const char* kVacio = R"({
    "limpio": false,
    "mosaico": [
    ],
    "orientacion": "horizontal",
    "panelActivo": 0,
    "paneles": [
    ],
    "ventana": "",
    "vertical": false
}
)";

}  // namespace

TEST_F(Guardado, FirstStartWritesAnEmptyUnmarkedSession) {
    b.s().restauracion().guardar(false);  // before the start nothing is written
    EXPECT_TRUE(archivo().isEmpty());
    b.s().restauracion().arrancar();
    EXPECT_EQ(archivo(), QByteArray(kVacio));
}

TEST_F(Guardado, ExactFileForOpenTabs) {
    const Servidor a = b.local(QStringLiteral("obra"));
    b.s().restauracion().arrancar();
    b.s().abrir(std::nullopt);
    b.s().abrir(a);
    b.s().activar(b.s().pestanas().first());
    // The shells' folders, read from the process table (they send no OSC 7): a plain shell
    // starts in the app's own folder, the saved terminal in its folder (home, having none).
    const QString suelta = QDir::currentPath(), guardada = a.carpetaResuelta();
    ASSERT_TRUE(apoyo::esperar([&] {
        return b.s().pestanas()[0]->directorio() == suelta && b.s().pestanas()[1]->directorio() == guardada;
    })) << b.s().pestanas()[0]->directorio().toStdString() << " " << b.s().pestanas()[1]->directorio().toStdString();
    b.s().restauracion().guardar(false);
    const QString esperado = QStringLiteral(R"({
    "limpio": false,
    "mosaico": [
    ],
    "orientacion": "horizontal",
    "panelActivo": 0,
    "paneles": [
        {
            "activa": 0,
            "pestanas": [
                {
                    "directorio": "%2",
                    "rutaDerecha": "",
                    "rutaIzquierda": "",
                    "sftp": false,
                    "titulo": "Terminal",
                    "tituloManual": false
                },
                {
                    "directorio": "%3",
                    "rutaDerecha": "",
                    "rutaIzquierda": "",
                    "servidor": "%1",
                    "sftp": false,
                    "titulo": "obra",
                    "tituloManual": true
                }
            ]
        }
    ],
    "ventana": "",
    "vertical": false
}
)").arg(textoUUID(a.id), suelta, guardada);
    EXPECT_EQ(QString::fromUtf8(archivo()), esperado);

    // The split is written (never read back) with the direction.
    b.s().soltar(b.s().pestanas().last()->id(), Lado::abajo);
    const QJsonObject o = QJsonDocument::fromJson(archivo()).object();
    EXPECT_EQ(o.value("orientacion").toString(), QStringLiteral("vertical"));
    EXPECT_EQ(o.value("mosaico").toArray().size(), 2);
    EXPECT_EQ(o.value("mosaico").toArray().at(1).toString(), textoUUID(b.s().pestanas().last()->id()));
}

TEST_F(Guardado, CleanQuitRuleBothWays) {
    const Servidor a = b.local(QStringLiteral("obra"));
    Servidor remoto;
    remoto.host = QStringLiteral("h");
    b.libreta << remoto;
    b.tmp.escribir(QStringLiteral("ssh"), "#!/bin/sh\nexec sleep 600\n", 0755);
    Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("ssh")));

    for (bool limpio : {true, false}) {
        SCOPED_TRACE(limpio ? "clean quit" : "unmarked quit");
        b.rehacer();
        b.s().restauracion().arrancar();
        b.s().abrir(std::nullopt);
        b.s().pestanas().last()->fijarTitulo(QStringLiteral("a mano"));
        b.s().pestanas().last()->fijarTituloManual(true);
        b.s().abrir(a);
        b.s().abrir(remoto);
        b.s().abrirSFTP(remoto);
        b.s().activar(b.s().pestanas()[1]);
        b.s().restauracion().guardar(limpio);
        ASSERT_EQ(b.s().restauracion().pendiente().has_value(), !limpio);

        b.rehacer();
        b.s().restauracion().arrancar();
        const QJsonObject o = QJsonDocument::fromJson(archivo()).object();
        EXPECT_FALSE(o.value("limpio").toBool());  // the file is at once unmarked again
        if (limpio) {
            EXPECT_TRUE(b.s().pestanas().isEmpty());
            EXPECT_TRUE(o.value("paneles").toArray().isEmpty());
            continue;
        }
        const QList<Pestana*> t = b.s().pestanas();
        ASSERT_EQ(t.size(), 4);
        EXPECT_EQ(titulos(t), (QStringList{"a mano", "obra", "h", "SFTP · Este equipo · h"}));
        EXPECT_FALSE(t[0]->servidor());
        EXPECT_TRUE(t[0]->tituloManual());
        EXPECT_EQ(t[1]->servidor()->id, a.id);
        EXPECT_EQ(t[2]->servidor()->id, remoto.id);
        EXPECT_EQ(t[2]->ultimoArranque()->nombre, QStringLiteral("ssh"));  // connects again
        EXPECT_EQ(t[3]->tipo(), TipoPestana::sftp);
        EXPECT_FALSE(t[3]->ultimoArranque());
        EXPECT_EQ(b.s().panel()->pestanaActiva(), t[1]);
        EXPECT_EQ(o.value("paneles").toArray().at(0).toObject().value("pestanas").toArray().size(), 4);
    }
}

TEST_F(Guardado, TolerantReadingAndClamping) {
    const Servidor a = b.local(QStringLiteral("A"));
    const Servidor c = b.local(QStringLiteral("C"));
    const QString tab = QStringLiteral(R"({"servidor": "%1", "otra": 1})");
    const QString borrado = QStringLiteral(R"({"servidor": "%1"})").arg(textoUUID(QUuid::createUuid()));
    struct Caso { const char* nombre; QString json; QStringList titulos; const char* activa; Orientacion orientacion; };
    const QString dos = tab.arg(textoUUID(a.id)) + "," + borrado + "," + tab.arg(textoUUID(c.id));
    const Caso casos[] = {
        {"activa beyond the end", "{\"paneles\":[{\"pestanas\":[" + dos + "],\"activa\":7}],\"orientacion\":\"vertical\",\"desconocida\":[1]}",
         {"A", "C"}, "C", Orientacion::vertical},
        {"negative activa", "{\"paneles\":[{\"pestanas\":[" + dos + "],\"activa\":-2}],\"orientacion\":\"Vertical\"}",
         {"A", "C"}, "A", Orientacion::horizontal},
        {"position counts rebuilt tabs", "{\"paneles\":[{\"pestanas\":[" + dos + "],\"activa\":1}],\"limpio\":null}",
         {"A", "C"}, "C", Orientacion::horizontal},
        {"a key of the wrong type", "{\"paneles\":[{\"pestanas\":[" + dos + "],\"activa\":\"1\"}]}", {}, "-", Orientacion::horizontal},
        {"a bad UUID", R"({"paneles":[{"pestanas":[{"servidor":"nope"}]}]})", {}, "-", Orientacion::horizontal},
        {"a browser tab without servers", R"({"paneles":[{"pestanas":[{"sftp":true}]}]})", {}, "-", Orientacion::horizontal},
        {"all panels empty", R"({"paneles":[{"pestanas":[]},{}]})", {}, "-", Orientacion::horizontal},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nombre);
        escribir(k.json.toUtf8());
        b.rehacer();
        b.s().restauracion().arrancar();
        EXPECT_EQ(titulos(b.s().pestanas()), k.titulos);
        Pestana* act = b.s().panel()->pestanaActiva();
        EXPECT_EQ(act ? act->titulo() : QStringLiteral("-"), QString::fromLatin1(k.activa));
        EXPECT_EQ(b.s().orientacion(), k.orientacion);
        EXPECT_TRUE(b.s().mosaico().isEmpty());
    }
}

TEST_F(Guardado, OnlyTabsStillRunningAreSavedAndPositionsCountThem) {
    Servidor remoto;
    remoto.host = QStringLiteral("h");
    b.libreta << remoto;
    b.tmp.escribir(QStringLiteral("ssh"), "#!/bin/sh\nexit 1\n", 0755);
    Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("ssh")));
    b.s().restauracion().arrancar();
    b.s().abrir(remoto);  // fails at once and stays open, ended
    ASSERT_TRUE(apoyo::esperar([&] { return b.s().pestanas().first()->falla().has_value(); }));
    b.s().abrir(b.local(QStringLiteral("B")));
    b.s().restauracion().guardar(false);
    const QJsonObject o = QJsonDocument::fromJson(archivo()).object();
    const QJsonArray paneles = o.value("paneles").toArray();
    ASSERT_EQ(paneles.size(), 1);
    EXPECT_EQ(paneles[0].toObject().value("pestanas").toArray().size(), 1);
    EXPECT_EQ(paneles[0].toObject().value("activa").toInt(), 0);
}

TEST_F(Guardado, UnchangedSavesWriteOnceAndAFailedWriteIsRetried) {
    b.s().restauracion().arrancar();
    b.s().abrir(std::nullopt);
    QFile::remove(b.tmp.archivo("sesion.json"));
    b.s().restauracion().guardar(false);
    EXPECT_TRUE(archivo().isEmpty());  // same text as the last save: not written again
    b.s().restauracion().guardar(true);  // the mark differs
    EXPECT_FALSE(archivo().isEmpty());

    // The data folder cannot be made (its parent is a file): nothing reaches the disk, and
    // the same session is written once the folder can be.
    b.tmp.escribir(QStringLiteral("archivo"), "x");
    QString carpeta = b.tmp.archivo(QStringLiteral("archivo/datos"));
    b.vecinos.carpeta = [&carpeta] { return carpeta; };
    b.rehacer();
    b.s().restauracion().arrancar();
    b.s().abrir(std::nullopt);
    EXPECT_FALSE(QFile::exists(carpeta + QStringLiteral("/sesion.json")));
    carpeta = b.tmp.archivo(QStringLiteral("otra"));
    b.s().restauracion().guardar(false);
    EXPECT_TRUE(QFile::exists(carpeta + QStringLiteral("/sesion.json")));
}

TEST_F(Guardado, WindowFrameIsKeptAndBroughtBack) {
    const QRect pantalla = QGuiApplication::primaryScreen()->geometry();
    QWidget ventana;
    ventana.setGeometry(10, 20, 640, 400);
    ventana.show();
    Ventana::fijarPrincipal(&ventana);
    b.s().restauracion().arrancar();
    b.s().abrir(std::nullopt);
    const QString marco = QJsonDocument::fromJson(archivo()).object().value("ventana").toString();
    EXPECT_EQ(marco, QStringLiteral("{{10, %1}, {640, 400}}").arg(pantalla.height() - 420));

    // Saved on a bigger screen: it comes back whole inside this one.
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QJsonObject o = QJsonDocument::fromJson(archivo()).object();
        o.insert("ventana", textoDeMarco(QRect(area.x() - 40, area.y() - 300, area.width() + 570, area.height() + 280)));
        escribir(QJsonDocument(o).toJson());
        b.rehacer();
        b.s().restauracion().arrancar();
        QCoreApplication::processEvents();
        // The window manager's frame (the offscreen platform draws one too) stays inside it.
        const QRect f = ventana.frameGeometry(), g = ventana.geometry();
        const QMargins borde(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
        EXPECT_EQ(ventana.geometry(), area.marginsRemoved(borde));
        EXPECT_TRUE(area.contains(ventana.frameGeometry()));
    }

    for (const auto& [texto, aplica] : {std::pair{marco, true},
                                        std::pair{QStringLiteral("{{10, 10}, {250, 400}}"), false},
                                        std::pair{QStringLiteral("{{90000, 10}, {640, 400}}"), false}}) {
        ventana.setGeometry(50, 60, 700, 500);
        QJsonObject o = QJsonDocument::fromJson(archivo()).object();
        o.insert("ventana", texto);
        escribir(QJsonDocument(o).toJson());
        b.rehacer();
        b.s().restauracion().arrancar();
        QCoreApplication::processEvents();
        EXPECT_EQ(ventana.geometry(), aplica ? QRect(10, 20, 640, 400) : QRect(50, 60, 700, 500)) << texto.toStdString();
    }
    Ventana::fijarPrincipal(nullptr);
}

// A saved frame is fitted into the available area of the screen it lands on: its size first,
// then its place; a frame that fits stays as it was.
TEST(EncajarMarco, FramesComeBackWholeOnTheScreenTheyLandOn) {
    const QRect chica(0, 0, 1280, 690);           // 1280×720 with a panel at the bottom
    const QRect grande(1280, 0, 1920, 1080);      // a second screen to its right
    const QRect arriba(0, -1080, 1920, 1050);     // a screen above the first
    const QMargins titulo(2, 30, 2, 2);           // a window manager's title bar and edges
    struct Caso {
        const char* nombre;
        QRect marco;
        QList<QRect> areas;
        QMargins borde;
        QRect esperado;
    };
    const Caso casos[] = {
        {"fits already", {100, 100, 800, 500}, {chica}, {}, {100, 100, 800, 500}},
        {"larger and above the screen", {-40, -300, 1850, 1000}, {chica}, {}, {0, 0, 1280, 690}},
        {"the title bar stays on the screen", {-40, -300, 1850, 1000}, {chica}, titulo, {2, 30, 1276, 658}},
        {"small but half off the bottom right", {900, 500, 640, 400}, {chica}, {}, {640, 290, 640, 400}},
        {"only the size is cut", {10, 20, 1400, 600}, {chica}, {}, {0, 20, 1280, 600}},
        {"on the second screen, kept", {1500, 100, 800, 600}, {chica, grande}, {}, {1500, 100, 800, 600}},
        {"mostly on the second screen", {1100, 50, 1000, 600}, {chica, grande}, {}, {1280, 50, 1000, 600}},
        {"larger than the second screen it lands on", {1300, -100, 2500, 1400}, {chica, grande}, {}, grande},
        {"off the right of every screen", {90000, 10, 640, 400}, {chica, grande}, {}, {2560, 10, 640, 400}},
        {"off every screen, nearest one above", {300, -3000, 800, 500}, {chica, arriba}, {}, {300, -1080, 800, 500}},
        {"no screens: as it was", {-40, -300, 1850, 1000}, {}, {}, {-40, -300, 1850, 1000}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QRect r = encajarMarco(c.marco, c.areas, c.borde);
        EXPECT_EQ(r, c.esperado);
        // Whatever the case, with screens the frame and its border lie inside one of them.
        if (!c.areas.isEmpty()) {
            bool dentro = false;
            for (const QRect& a : c.areas) dentro = dentro || a.contains(r.marginsAdded(c.borde));
            EXPECT_TRUE(dentro);
        }
    }
}
