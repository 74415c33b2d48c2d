// The file-browser scenarios as scripts run them: the real executable in capture mode
// against the test sshd, its report lines read as they come and checked against a table.
#include "capture/CorridaSSH.h"
#include "capture/PantallaVirtual.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The server of the first name of a case.
enum class Primero {
    demo,      // the demo server, where everything works
    cerrado,   // a closed port of 127.0.0.1: nothing answers
    sinTar,    // a server whose tar fails with a full disk: every transfer fails
};

struct Caso {
    const char* escenario;
    // The address book: the first name for the demo server, a second for another one, or for
    // an entry where no server answers when `caido`.
    QStringList servidores;
    bool caido = false;
    bool depuracion;         // PELLMORA_DEBUG=1, for scenarios that report through the trace
    bool terminaSola;        // ends by itself: its own quit, or its end picture
    QStringList lineas;      // patterns of the lines it must write, in order
    Primero primero = Primero::demo;
    QStringList nunca = {};  // texts no line may hold
};

const QString kUnico = QStringLiteral("[0-9a-f]{16}");

QList<Caso> casos() {
    return {
        {"sftpops", {"Cantera"}, false, false, true,
         {"^PASO listar /tmp: ok · \\d+ entradas$", "^PASO crear carpeta: ok · \\d+ entradas$",
          "^PASO entrar: ok · 0 entradas$", "^PASO subir hola\\.txt: ok · 1 entradas$",
          "^PASO renombrar → \\[\"adios\\.txt\"\\]: ok · 1 entradas$",
          "^PASO carpeta con contenido lista: ok · \\d+ entradas$",
          "^PASO borrar carpeta con contenido → queda ft-prueba: false: ok · \\d+ entradas$"}},
        // These two end with their end picture, after their final wait.
        {"dos", {"Cantera", "torvel1"}, false, true, true, {"izq Cantera: 3 entradas, ruta=/var/lib/cantera, error=-$"}},
        {"orden", {"Cantera"}, false, false, true,
         {"^ORDEN \\[\"grande\\.bin:3000\", \"mediano\\.txt:200\", \"vacio\\.txt:0\", \"carpeta:\\d+\"\\]$"}},
        // No outside tool drags: nothing arrives in the local folder.
        {"sftpdrag", {"Cantera"}, false, false, true,
         {"^FILA \\d+ \\d+ \\S+$", "^DESTINO \\d+ \\d+$", "^CARPETA /", "^RESULTADO local: \\[\\] error=- c\\.error=-$"}},
        // The folder the scenario asks for stays, whenever the pane's own first listing ends.
        {"migas", {"Cantera"}, false, false, false,
         {"^RUTAS local=/\\S+/home/Developer/Pellmora/Sources remoto=/var/lib/cantera$", "^VENTANA -?\\d+ -?\\d+ \\d+ \\d+ ",
          "^RUTAS local=/\\S+/home/Developer/Pellmora/Sources remoto=/var/lib/cantera$"}},
        // Its local pane shows the project folder the test filled with three files.
        {"web-sftp", {"web-01"}, false, true, false, {"local recargar fin \\(3\\)$"}},
        {"avance", {"Cantera"}, false, false, true,
         {"^SUBIDA: .* error=- · remoto tiene ft-avance: true$",
          "^BAJADA: .* error=- · archivos: \\[\"ft-avance\", \"ft-avance/sub\", \"ft-avance/sub/dos con espacios\\.bin\", "
          "\"ft-avance/tres\\.txt\", \"ft-avance/uno\\.bin\"\\]$"}},
        {"arrastre", {"Cantera", "torvel1"}, false, false, true,
         {"^PASO Mac→Cantera: ok · \\[\"ft-local\\.txt\"\\]$", "^PASO Cantera→Mac: \\[\"ft-local\\.txt\"\\]$",
          "^PASO Cantera→torvel1: ok · \\[\"ft-arrastre-" + kUnico + "\"\\]$",
          "^   izq\\.ruta=/tmp/ft-destino-" + kUnico + " entradas=1 error=- c\\.error=-$",
          "^PASO torvel1 relistado: ok · \\[\"ft-arrastre-" + kUnico + "\"\\]$"}},
        // Nothing answers: every line of a step is written all the same, with the reason; there is
        // no folder of the run to remove, so no line of its removal.
        {"sftpops", {"Cantera"}, false, false, true,
         {"^PASO listar /tmp: .*rechazó la conexión.* · 0 entradas$", "^PASO crear carpeta: .*rechazó la conexión.* · 0 entradas$",
          "^PASO entrar: .*rechazó la conexión.* · 0 entradas$", "^PASO subir hola\\.txt: .*rechazó la conexión.* · 0 entradas$",
          "^PASO carpeta con contenido lista: .*rechazó la conexión.* · 0 entradas$"},
         Primero::cerrado, {"PASO renombrar", "PASO borrar"}},
        // The upload is tried all the same: both lines tell its batch's status and reason.
        {"avance", {"Cantera"}, false, false, true,
         {"^SUBIDA: [^?].* error=.*rechazó la conexión.* · remoto tiene ft-avance: false$",
          "^BAJADA: [^?].* error=.*rechazó la conexión.* · archivos: \\[\\]$"},
         Primero::cerrado},
        // The transfers fail on the server: the lines carry the batch's reason.
        {"sftpops", {"Cantera"}, false, false, true,
         {"^PASO listar /tmp: ok · \\d+ entradas$", "^PASO crear carpeta: ok · \\d+ entradas$", "^PASO entrar: ok · 0 entradas$",
          "^PASO subir hola\\.txt: .*no queda espacio en el disco.* · 0 entradas$",
          "^PASO carpeta con contenido lista: ok · \\d+ entradas$",
          "^PASO borrar carpeta con contenido → queda ft-prueba: false: ok · \\d+ entradas$"},
         Primero::sinTar, {"PASO renombrar"}},
        {"avance", {"Cantera"}, false, false, true,
         {"^SUBIDA: [^?].* error=.*no queda espacio en el disco.* · remoto tiene ft-avance: false$",
          "^BAJADA: [^?].* error=.*no queda espacio en el disco.* · archivos: \\[\\]$"},
         Primero::sinTar},
        // Nothing reaches "torvel1": its lines carry the error, and Cantera's folder still goes.
        {"arrastre", {"Cantera", "torvel1"}, true, false, true,
         {"^PASO Mac→Cantera: ok · \\[\"ft-local\\.txt\"\\]$", "^PASO Cantera→Mac: \\[\"ft-local\\.txt\"\\]$",
          "^PASO Cantera→torvel1: .*rechazó la conexión.* · \\[\\]$",
          "^   izq\\.ruta=\\. entradas=0 error=.*rechazó la conexión.* c\\.error=-$",
          "^PASO torvel1 relistado: .*rechazó la conexión.* · \\[\\]$"}},
    };
}

// The places the scenarios list on "Cantera": /root with files of three sizes and a folder,
// /var/lib with the folder "cantera". Only the demo server sees them there.
struct Demo {
    apoyo::CarpetaTemporal dir;
    std::unique_ptr<ServidorSSH> servidor;

    Demo() {
        const auto abierta = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        for (const char* c : {"root", "root/carpeta", "varlib", "varlib/cantera"}) {
            QDir().mkpath(dir.archivo(QLatin1String(c)));
            QFile::setPermissions(dir.archivo(QLatin1String(c)), abierta);
        }
        const struct {
            const char* ruta;
            int bytes;
        } archivos[] = {{"root/mediano.txt", 200}, {"root/grande.bin", 3000}, {"root/vacio.txt", 0},
                        {"varlib/cantera/uno", 1}, {"varlib/cantera/dos", 2}, {"varlib/cantera/tres", 3}};
        for (const auto& a : archivos) dir.escribir(QLatin1String(a.ruta), QByteArray(a.bytes, 'x'));
        servidor = ServidorSSH::conCarpetas(
            {{dir.archivo("root"), QStringLiteral("/root")}, {dir.archivo("varlib"), QStringLiteral("/var/lib")}});
    }
};

// A server whose tar ends as on a full disk, for every transfer to or from it.
struct SinTar {
    apoyo::CarpetaTemporal dir;
    std::unique_ptr<ServidorSSH> servidor;

    SinTar() {
        dir.escribir(QStringLiteral("tar"), "#!/bin/sh\necho 'tar: ft: Cannot write: No space left on device' >&2\nexit 2\n", 0755);
        servidor = ServidorSSH::conCarpetas({{dir.archivo(QStringLiteral("tar")), QStringLiteral("/usr/bin/tar")}});
    }
};

// What the scenarios may make in the servers' /tmp (one machine here), by prefix.
QSet<QString> rastros() {
    static const QRegularExpression nuestro(QStringLiteral("^ft-(prueba|orden|arrastre|destino|avance)-[0-9a-f]{16}(\\.txt)?$"));
    QSet<QString> r;
    for (const QString& n : QDir(QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (nuestro.match(n).hasMatch()) r.insert(n);
    return r;
}

void escribirArchivo(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(datos);
}

// The pointer scenarios: an outside tool clicks and drags with the real pointer, each on an
// X server of its own, at the points they report.
struct Puntero {
    PantallaVirtual pantallaClics;
    PantallaVirtual pantallaArrastre;
    std::unique_ptr<CorridaSSH> clics;
    std::unique_ptr<CorridaSSH> arrastre;

    void arrancar(const apoyo::CarpetaTemporal& dir, const ServidorSSH& cantera) {
        auto correr = [&](const char* escenario, const PantallaVirtual& p) {
            auto c = std::make_unique<CorridaSSH>(dir.archivo(QLatin1String(escenario) + "-x"), QLatin1String(escenario));
            c->agregar(CorridaSSH::entradaDe(cantera, QStringLiteral("Cantera")));
            c->conocer(cantera);
            c->variable(QStringLiteral("DISPLAY"), p.display());
            c->variable(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            EXPECT_TRUE(c->arrancar()) << escenario << ": " << c->motivo().toStdString();
            return c;
        };
        clics = correr("sftpclics", pantallaClics);
        arrastre = correr("sftpdrag", pantallaArrastre);
    }

    void comprobar() {
        const QRegularExpression punto(QStringLiteral("^\\S+ (?:\\d+ )?(\\d+) (\\d+)(?: (.*))?$"));

        // The drag first: the scenario waits for its file a limited time only.
        const QStringList puntos = arrastre->esperar(
            {QRegularExpression("^FILA \\d+ \\d+ .+$"), QRegularExpression("^DESTINO \\d+ \\d+$"), QRegularExpression("^CARPETA /")},
            60000);
        ASSERT_EQ(puntos.size(), 3) << arrastre->texto().toStdString();
        const QRegularExpressionMatch de = punto.match(puntos[0]);
        const QRegularExpressionMatch a = punto.match(puntos[1]);
        ASSERT_TRUE(de.hasMatch() && a.hasMatch());
        const int x0 = de.captured(1).toInt(), y0 = de.captured(2).toInt();
        const int x1 = a.captured(1).toInt(), y1 = a.captured(2).toInt();
        EXPECT_TRUE(pantallaArrastre.arrastrar(x0, y0, x1, y1));

        // A click on the third row selects it, and the window keeps the focus.
        const QStringList fila = clics->esperar({QRegularExpression("^VENTANA "), QRegularExpression("^FILA 2 ")}, 60000);
        ASSERT_EQ(fila.size(), 2) << clics->texto().toStdString();
        const QRegularExpressionMatch m = punto.match(fila[1]);
        ASSERT_TRUE(m.hasMatch()) << fila[1].toStdString();
        EXPECT_TRUE(pantallaClics.xdotool({"mousemove", "--sync", m.captured(1), m.captured(2), "click", "1"}));
        EXPECT_EQ(clics->esperar({QRegularExpression("^T \\d+ seleccion=\\[2\\]$"),
                                  QRegularExpression("^estado key=true activa=true sel=\\[2\\] raton=\\(" + m.captured(1) +
                                                     "\\.0, " + m.captured(2) + "\\.0\\)$")},
                                 30000).size(), 2)
            << clics->texto().toStdString();

        // The row's file arrives in the local folder through the browser's own drop.
        const QString esperado = QStringLiteral("[\"") + de.captured(3) + QStringLiteral("\"]");
        EXPECT_EQ(arrastre->esperar({QRegularExpression("^RESULTADO local: " + QRegularExpression::escape(esperado) +
                                                        " error=- c\\.error=")},
                                    60000).size(), 1)
            << arrastre->texto().toStdString();
        EXPECT_TRUE(arrastre->terminaSola()) << arrastre->texto().toStdString();
    }
};

TEST(EscenariosNavegador, ReportWhatTheModelsHoldAndRemoveWhatTheyMade) {
    REQUIERE_CAJA();
    const Demo demo;
    REQUIERE_SSHD(*demo.servidor);
    const ServidorSSH& cantera = *demo.servidor;
    const std::unique_ptr<ServidorSSH> torvel = ServidorSSH::nuevo();
    REQUIERE_SSHD(*torvel);
    const SinTar sinTar;
    REQUIERE_SSHD(*sinTar.servidor);
    const QSet<QString> antes = rastros();

    apoyo::CarpetaTemporal dir;
    const QList<Caso> tabla = casos();
    std::vector<std::unique_ptr<CorridaSSH>> corridas;
    // Every run side by side, each with folders of its own.
    for (qsizetype i = 0; i < tabla.size(); ++i) {
        const Caso& caso = tabla[i];
        auto c = std::make_unique<CorridaSSH>(dir.archivo(QString::number(i)), QString::fromLatin1(caso.escenario));
        for (qsizetype k = 0; k < caso.servidores.size(); ++k) {
            const ServidorSSH& srv = k > 0 ? *torvel : caso.primero == Primero::sinTar ? *sinTar.servidor : cantera;
            Servidor entrada = CorridaSSH::entradaDe(srv, caso.servidores[k]);
            // Refused at once.
            if ((k > 0 && caso.caido) || (k == 0 && caso.primero == Primero::cerrado)) entrada.puerto = 1;
            c->agregar(entrada);
            c->conocer(srv);
        }
        if (caso.depuracion) c->variable(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1"));
        if (caso.escenario == QLatin1String("web-sftp")) {
            QDir().mkpath(c->home() + "/proyecto");
            for (const char* n : {"index.html", "estilo.css", "app.js"})
                escribirArchivo(c->home() + "/proyecto/" + QLatin1String(n), "x");
        }
        ASSERT_TRUE(c->arrancar()) << caso.escenario << ": " << c->motivo().toStdString();
        corridas.push_back(std::move(c));
    }
    Puntero puntero;
    const bool conPantalla = puntero.pantallaClics.lista() && puntero.pantallaArrastre.lista();
    if (conPantalla) puntero.arrancar(dir, cantera);
    else ADD_FAILURE() << "no X server for the pointer scenarios: " << puntero.pantallaClics.razon().toStdString();

    // First: the pointer scenarios wait for an outside tool a limited time only.
    if (conPantalla) puntero.comprobar();
    for (qsizetype i = 0; i < tabla.size(); ++i) {
        const Caso& caso = tabla[i];
        CorridaSSH& c = *corridas[size_t(i)];
        QList<QRegularExpression> patrones;
        for (const QString& l : caso.lineas) patrones << QRegularExpression(l);
        EXPECT_EQ(c.esperar(patrones).size(), patrones.size()) << caso.escenario << "\n" << c.texto().toStdString();
        if (caso.terminaSola) {
            // The bound only guards against a run that never ends.
            EXPECT_TRUE(c.terminaSola(180000)) << caso.escenario << "\n" << c.texto().toStdString();
        }
        EXPECT_FALSE(c.texto().contains(QLatin1String("PENDIENTE ") + QLatin1String(caso.escenario)))
            << caso.escenario;
        for (const QString& t : caso.nunca) EXPECT_FALSE(c.texto().contains(t)) << caso.escenario << ": " << t.toStdString();
    }
    if (conPantalla) {
        corridas.push_back(std::move(puntero.clics));
        corridas.push_back(std::move(puntero.arrastre));
    }
    // Whether they quit by themselves or are asked to, the runs leave no scenario folder.
    for (const auto& c : corridas) {
        if (!c) continue;
        EXPECT_TRUE(c->terminar()) << c->texto().toStdString();
        EXPECT_EQ(c->restos(), QStringList()) << c->texto().toStdString();
    }
    corridas.clear();
    EXPECT_EQ(rastros() - antes, QSet<QString>());
}

}  // namespace
