// The terminal and tab scenarios run as scripts run them: the real executable in capture mode,
// one process per scenario, side by side, each with folders of its own. Their report lines
// are the test: the lines of each scenario's tags must be exactly the expected ones, in order.
// What the scenarios type is checked in the shells' own command log. Every run ends by
// itself, as a script sees it end: by its own quit, or by its end picture no earlier than
// its final wait, whatever its tabs still run.
#include "capture/CorridaCaptura.h"
#include "sessions/Tmux.h"
#include "support/Apoyo.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

const char* const kSftp = "--- cambio a SFTP · Este equipo · torvel1";

// The address book holds no entry of this id prefix (the tmux session name's).
void sinEntrada(const CorridaCaptura& c, const QString& sesion) {
    const QString prefijo = sesion.mid(QStringLiteral("pellmora-").size());
    ASSERT_EQ(prefijo.size(), 8) << sesion.toStdString();
    QFile f(c.datos() + QStringLiteral("/libreta.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray libreta = f.readAll().toLower();
    EXPECT_FALSE(libreta.contains(prefijo.toUtf8())) << libreta.constData();
    EXPECT_FALSE(libreta.contains("guardada")) << libreta.constData();
}

// How a run ends by itself.
// How much earlier than the real moment a line or the end can be read: the reading's delay on
// a loaded machine.
constexpr qint64 kHolgura = 1000;

enum class Fin {
    foto,    // the end picture after the final wait
    propia,  // its own quit (or refusal), before any picture
};

struct Caso {
    const char* escenario;
    const char* etiquetas;  // the report lines looked at: those that start like this
    std::vector<const char*> lineas;  // each a whole line, as a regular expression
    double espera;  // the final wait, in seconds: the end picture comes no earlier
    Fin fin = Fin::foto;
    bool conTorvel = false;
    bool sinCarpeta = false;  // no PELLMORA_CARPETA: the data folder of a real install
    // Checks after the end, given the run and its report lines.
    std::function<void(const CorridaCaptura&, const QStringList&)> revisar = {};
};

const QString kGuardada = QStringLiteral(R"(GUARDAR sesion=(pellmora-[0-9a-f]{8}) viva=true)");

void revisarGuardar(const CorridaCaptura& c, const QStringList& lineas) {
    const QRegularExpressionMatch m = QRegularExpression(QRegularExpression::anchoredPattern(kGuardada)).match(lineas.last());
    ASSERT_TRUE(m.hasMatch());
    const QString sesion = m.captured(1);
    sinEntrada(c, sesion);
    EXPECT_FALSE(Tmux::viva(sesion)) << sesion.toStdString();
    // A failed run must not leave its tmux server behind for the next test either.
    if (Tmux::viva(sesion)) Tmux::matar(sesion);
    // The last-folder setting its save wrote is taken back.
    EXPECT_FALSE(leerJson(c.configuracion() + QStringLiteral("/Pellmora/preferencias.json"))
                     .contains(QStringLiteral("ultimaCarpetaTerminal")));
}

const std::vector<Caso>& casos() {
    static const std::vector<Caso> k = {
        {"local", "PENDIENTE", {}, 3.5, Fin::foto, false, false,
         [](const CorridaCaptura& c, const QStringList&) {
             const QStringList o = c.ordenesCorridas();
             for (const char* orden : {"uname -a", "echo hola desde Pellmora", "ls -la ~", "head -5"})
                 EXPECT_TRUE(o.contains(QString::fromUtf8(orden))) << orden << " " << o.join('|').toStdString();
             const QImage foto(c.foto(), "PNG");
             EXPECT_FALSE(foto.isNull());
         }},
        // Two local tabs and the file browser: tabs 1, 2, 0, 1, 2, 0, 1, 2, then the quit.
        {"cambios", "--- ",
         {"--- cambio a Terminal", kSftp, "--- cambio a Terminal", "--- cambio a Terminal", kSftp,
          "--- cambio a Terminal", "--- cambio a Terminal", kSftp},
         60, Fin::propia, true, false,
         [](const CorridaCaptura& c, const QStringList&) {
             // It quit by itself, so no end picture.
             EXPECT_FALSE(QFile::exists(c.foto()));
         }},
        // Typed into the two terminals, not into the file browser, exactly as the text stands:
        // no number put in place of what stands between the parentheses.
        {"dividir", "PENDIENTE", {}, 9, Fin::foto, true, false,
         [](const CorridaCaptura& c, const QStringList&) {
             const QStringList t = c.tecleadas();
             EXPECT_EQ(t, QStringList(2, QStringLiteral("echo panel \\(Int.random(in: 1...9)); uptime"))) << t.join('|').toStdString();
         }},
        {"titulos", "TITULOS ",
         {R"(TITULOS divididas areas=\["Torvel producción", "Cantera"\] celdaActiva=1 activa=Cantera)",
          R"(TITULOS ⇧⌘← \(entra kelda4 al área activa\) areas=\["Torvel producción", "kelda4 logs"\] celdaActiva=1 activa=kelda4 logs)",
          R"(TITULOS ⇧⌘← otra vez \(Torvel ya está en la otra área: pasa el foco\) areas=\["Torvel producción", "kelda4 logs"\] celdaActiva=0 activa=Torvel producción)"},
         9},
        {"falla", "FALLA ", {"FALLA pestanas=1 terminada=true titulo=Servidor que falla"}, 9},
        // The reopened tab comes back with its title; with nothing left to reopen nothing changes.
        {"reabrir", "REABRIR ",
         {"REABRIR antes n=2 activa=segunda local=true", "REABRIR tras cerrar n=1 activa=Terminal local=true",
          "REABRIR tras reabrir n=2 activa=segunda local=true",
          "REABRIR reabrir sin nada que reabrir n=2 activa=segunda local=true"},
         3.5},
        // An idle shell: the old tab closes. Nothing of the run stays behind.
        {"guardar", "GUARDAR ",
         {R"(GUARDAR antes pestanas=\["Terminal\[suelta\]"\] activa=Terminal)",
          R"(GUARDAR después pestanas=\["Guardada\[guardada\]"\] activa=Guardada)", "GUARDAR sesion=.*"},
         9, Fin::foto, false, false, revisarGuardar},
        // A busy shell keeps its tab, after the saved terminal.
        {"guardar-ocupada", "GUARDAR ",
         {R"(GUARDAR antes pestanas=\["Terminal\[suelta\]"\] activa=Terminal)",
          R"(GUARDAR después pestanas=\["Guardada\[guardada\]", "Terminal\[suelta\]"\] activa=Guardada)",
          "GUARDAR sesion=.*"},
         9, Fin::foto, false, false,
         [](const CorridaCaptura& c, const QStringList& l) {
             revisarGuardar(c, l);
             EXPECT_TRUE(c.ordenesCorridas().contains(QStringLiteral("sleep 300")));
         }},
        // Without a data folder of its own it changes nothing.
        {"guardar", "RECHAZADO ", {"RECHAZADO guardar: necesita PELLMORA_CARPETA; no corre sobre la carpeta de datos del usuario"},
         9, Fin::propia, false, true,
         [](const CorridaCaptura& c, const QStringList&) {
             EXPECT_EQ(c.estado(), 1);
             EXPECT_TRUE(c.empiezan("GUARDAR").isEmpty());
             const QJsonObject libreta = leerJson(c.datos() + QStringLiteral("/libreta.json"));
             EXPECT_TRUE(libreta.value(QStringLiteral("servidores")).toArray().isEmpty());
         }},
        // The focused area is the one kept.
        {"unir", "UNIR ",
         {R"(UNIR areas=\["izq", "der"\] celda=1)",
          R"(UNIR izq superview=true enVentana=true frame=\(\d+\.0, \d+\.0, \d+\.0, \d+\.0\))",
          R"(UNIR der superview=false enVentana=false frame=\(\d+\.0, \d+\.0, \d+\.0, \d+\.0\))",
          R"(UNIR activa=izq visibles=\["izq"\])"},
         9},
        {"unir-der", "UNIR ",
         {R"(UNIR areas=\["izq", "der"\] celda=1)",
          R"(UNIR izq superview=false enVentana=false frame=\(\d+\.0, \d+\.0, \d+\.0, \d+\.0\))",
          R"(UNIR der superview=true enVentana=true frame=\(\d+\.0, \d+\.0, \d+\.0, \d+\.0\))",
          R"(UNIR activa=der visibles=\["der"\])"},
         9},
        // Closing the other area's tab leaves one area too.
        {"unir-cerrar", "UNIR ",
         {R"(UNIR areas=\["izq", "der"\] celda=1)",
          R"(UNIR izq superview=true enVentana=true frame=\(\d+\.0, \d+\.0, \d+\.0, \d+\.0\))",
          R"(UNIR der superview=false enVentana=false frame=\(\d+\.0, \d+\.0, \d+\.0, \d+\.0\))",
          R"(UNIR activa=izq visibles=\["izq"\])"},
         9},
    };
    return k;
}

QStringList suyas(const CorridaCaptura& c, const Caso& caso) {
    QStringList r;
    for (const QString& l : c.lineas())
        if (l.startsWith(QString::fromUtf8(caso.etiquetas))) r << l;
    return r;
}

// One run per case, in the table's order.
std::vector<CorridaCaptura*>& corridas() {
    static std::vector<CorridaCaptura*> c;
    return c;
}

[[maybe_unused]] const bool registradas = LoteCaptura::registrar([] {
    for (const Caso& caso : casos()) {
        CorridaCaptura& c = LoteCaptura::nueva(QString::fromUtf8(caso.escenario));
        c.conTraza();
        if (caso.conTorvel) c.conServidores({torvel1()});
        if (caso.sinCarpeta) c.entorno().remove(QStringLiteral("PELLMORA_CARPETA"));
        corridas().push_back(&c);
    }
});

TEST(EscenariosTerminal, EachScenarioWritesItsLinesAndLeavesNothingBehind) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    ASSERT_EQ(corridas().size(), casos().size());
    for (size_t i = 0; i < casos().size(); ++i) {
        const CorridaCaptura& c = *corridas()[i];
        const Caso& caso = casos()[i];
        SCOPED_TRACE(caso.escenario);
        EXPECT_TRUE(c.termino());
        // A refused scenario says so in its status too.
        EXPECT_EQ(c.estado(), caso.sinCarpeta ? 1 : 0);
        EXPECT_TRUE(c.salida().isEmpty());
        EXPECT_FALSE(c.lineas().join('\n').contains(QStringLiteral("PENDIENTE"))) << c.lineas().join('\n').toStdString();
        const QStringList lineas = suyas(c, caso);
        ASSERT_EQ(size_t(lineas.size()), caso.lineas.size()) << lineas.join('\n').toStdString();
        for (size_t k = 0; k < caso.lineas.size(); ++k) {
            const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromUtf8(caso.lineas[k])));
            EXPECT_TRUE(re.match(lineas[qsizetype(k)]).hasMatch())
                << "line " << k << ": " << lineas[qsizetype(k)].toStdString();
        }
        if (caso.revisar) caso.revisar(c, lineas);
        // The span comes from the app's own clock; the margin only covers how its timers
        // round, never a whole step.
        if (caso.fin == Fin::foto) {
            EXPECT_TRUE(QFile::exists(c.foto()));
            const qint64 duro = c.desdeDespachador();
            EXPECT_GE(duro, qint64(caso.espera * 1000) - kHolgura) << duro << " ms";
        } else if (!caso.sinCarpeta) {
            EXPECT_FALSE(QFile::exists(c.foto()));
        }
    }
}

// cambios switches the tab every 2 s from the dispatcher's run: eight switches, then its quit.
// The gaps are the app's own stamps: the harness may read a line late, which would shorten
// the gap after it.
TEST(EscenariosTerminal, TabSwitchesKeepTheirPace) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    const auto cual = std::find_if(casos().begin(), casos().end(), [](const Caso& c) { return c.escenario == std::string("cambios"); });
    ASSERT_NE(cual, casos().end());
    const CorridaCaptura& c = *corridas()[size_t(cual - casos().begin())];
    static const QRegularExpression forma(QStringLiteral("\\] captura: cambio a ([0-9]+) ms del despachador$"));
    qint64 antes = 0;
    int cambios = 0, sellos = 0;
    for (const QString& l : c.lineas()) {
        if (l.startsWith(QStringLiteral("--- cambio a "))) ++cambios;
        const QRegularExpressionMatch m = forma.match(l);
        if (!m.hasMatch()) continue;
        ++sellos;
        const qint64 ahora = m.captured(1).toLongLong();
        EXPECT_GE(ahora - antes, 2000 - kHolgura) << "switch " << sellos;
        antes = ahora;
    }
    EXPECT_EQ(cambios, 8);
    EXPECT_EQ(sellos, cambios);
}

}  // namespace
