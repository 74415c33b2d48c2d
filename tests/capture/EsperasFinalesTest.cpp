// The end of a capture run as an outside tool counts on it: the end picture comes no earlier
// than the scenario's final wait, measured from the dispatcher's run, and the run ends by
// itself with its pictures. A "web-" run lasts its long wait with the photo channel open.
// The steps a scenario times come no earlier than their time either, on the app's own clock,
// and a run that has nothing left to wait for ends at its time, as does one whose steps wait
// for what never comes: a server that never answers, a view the window settled without.
#include "capture/Corrida.h"
#include "capture/CorridaCaptura.h"
#include "sessions/Restaurar.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace {

// How much shorter than the final wait a told span may read: timers' rounding, with room.
constexpr qint64 kHolgura = 1000;

struct Caso {
    const char* escenario;
    double espera;  // seconds
    int fotos;      // pictures of the end snapshot: the main window, then a sheet
};

const Caso kCasos[] = {
    {"", 3.5, 1},
    // No scenario has this name (wrong case): only the end picture.
    {"Local", 3.5, 1},
    // The sheet is on show with the keyboard in its field by then.
    {"terminal", 3.5, 2},
    {"barra", 8, 1},
};

std::vector<CorridaCaptura*>& corridas() {
    static std::vector<CorridaCaptura*> c;
    return c;
}

// The photo channel's folder of the run, its own.
QString canal(const CorridaCaptura& c) { return c.casa() + "/run/pellmora-demo"; }

CorridaCaptura*& web() {
    static CorridaCaptura* c = nullptr;
    return c;
}

// Once the dispatcher has run, asks the running web-demo for a picture, once.
void pedirFoto(const CorridaCaptura& c) {
    static bool pedida = false;
    if (pedida || c.momentoDe(QStringLiteral("] captura: despachador")) < 0) return;
    pedida = true;
    const QString carpeta = canal(c);
    ASSERT_TRUE(QDir().mkpath(carpeta));
    ASSERT_EQ(::chmod(QFile::encodeName(carpeta).constData(), 0700), 0);
    const QByteArray orden = "foto " + QFile::encodeName(c.casa() + "/pedida.png");
    QFile f(carpeta + "/orden.nueva");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(orden), orden.size());
    f.close();
    ASSERT_EQ(std::rename(QFile::encodeName(carpeta + "/orden.nueva").constData(),
                          QFile::encodeName(carpeta + "/orden").constData()),
              0);
}

bool respondida(const CorridaCaptura& c) { return !c.empiezan(QStringLiteral("FOTO ")).isEmpty(); }

// --- steps timed by their scenario ---

// A moment of a run as the app's trace stamps it, and the least time it may come at: counted
// from the dispatcher's run, or from an earlier stamp of the same run.
struct Momento {
    const char* sello;  // "paso barra 1", "salida", "foto final", "fin"...
    qint64 minimo;      // ms
    const char* desde = nullptr;
    // When set, the latest it may come at, counted the same way.
    qint64 maximo = 0;
};

// How much later than its time a step or end picture that waits for nothing may come: far
// beyond what a loaded machine delays the app's own timers, and far below the 20 s that a
// wait for a server's first word or for a view lasts before it gives up.
constexpr qint64 kGracia = 8000;

// A server that accepts and never answers: the kernel takes every connection into the
// listening queue, so ssh connects, and nothing is ever read or written there. It lives as
// long as the test executable.
int puertoMudo() {
    static const int puerto = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo) != 0)
            return 0;
        return int(ntohs(a.sin_port));
    }();
    return puerto;
}

Servidor mudo(const QString& nombre) {
    Servidor s;
    s.nombre = nombre;
    s.host = QStringLiteral("127.0.0.1");
    s.puerto = puertoMudo();
    return s;
}

// The end picture at the final wait, for the server that never said a word; nothing earlier.
std::vector<Momento> callado(const char* sello, qint64 espera) { return {{sello, espera}, {"foto final", espera}}; }

struct Pasos {
    const char* nombre;
    const char* escenario;
    std::vector<Momento> momentos;
    // Ends by itself (its own quit, or its end picture): the last stamp then comes well within
    // this bound, far beyond what its steps take on a busy machine but far below what a wait
    // for something that never comes would take. Zero: a long run, ended once its stamps are in.
    qint64 terminaAntes;
    std::function<void(CorridaCaptura&)> preparar = {};
    std::function<void(const CorridaCaptura&)> comprobar = {};
};

void escribirArchivo(const QString& ruta, const QByteArray& datos) {
    QDir().mkpath(QFileInfo(ruta).path());
    QSaveFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(datos);
    ASSERT_TRUE(f.commit());
}

void preferencias(const CorridaCaptura& c, const QJsonObject& valores) {
    escribirArchivo(c.configuracion() + "/Pellmora/preferencias.json", QJsonDocument(valores).toJson());
}

Servidor conGrupo(const QString& nombre, const QString& grupo) {
    Servidor s = torvel1();
    s.nombre = nombre;
    s.grupo = grupo;
    return s;
}

// "Cantera" where no server answers: its pane fails, and its listing holds no file.
Servidor canteraCaida() {
    Servidor s = torvel1();
    s.nombre = QStringLiteral("Cantera");
    return s;
}

const std::vector<Pasos>& pasos() {
    static const std::vector<Pasos> t = {
        {"actualizacion", "actualizacion", {{"paso actualizacion", 1200}, {"salida", 1200}}, 60000},
        // Two tabs of an earlier run come back: closing the first leaves tabs, nothing is
        // installed, and the end picture comes at the final wait.
        {"actualizacion, pestañas restauradas", "actualizacion", {{"paso actualizacion", 1200}, {"foto final", 3500}}, 60000,
         [](CorridaCaptura& c) {
             EstadoSesion e;
             e.paneles << EstadoPanel{{EstadoPestana{}, EstadoPestana{}}, 0};
             escribirArchivo(c.datos() + "/sesion.json", e.codificar());
         },
         [](const CorridaCaptura& c) {
             EXPECT_EQ(c.empiezan("ACTUALIZACION "), QStringList{"ACTUALIZACION pendiente=9.9.9 pestanas=3"});
             EXPECT_EQ(c.estado(), 0);
             // The window's picture, over the badge's.
             EXPECT_GE(QImage(c.foto(), "PNG").width(), 900);
         }},
        {"actualizacion-reiniciar", "actualizacion-reiniciar", {{"paso actualizacion", 1500}, {"salida", 1500}}, 60000},
        {"actualizacion-salir", "actualizacion-salir", {{"paso actualizacion", 1500}, {"salida", 1500}}, 60000},
        {"acerca", "acerca", {{"paso acerca", 1200}, {"salida", 1200}}, 60000},
        {"angosta", "angosta", {{"paso angosta", 1200}, {"foto final", 3500}}, 60000},
        {"claves", "claves", {{"salida", 300}, {"salida", 300, "última línea"}}, 60000},
        {"revision", "revision", {{"salida", 300}, {"salida", 300, "última línea"}}, 60000},
        {"llavesio", "llavesio", {{"salida", 500, "última línea"}}, 60000},
        {"esquema", "esquema", {{"paso esquema", 3000}}, 60000},
        {"barra", "barra", {{"paso barra 1", 2000}, {"paso barra 2", 4000}, {"paso barra 3", 6000}, {"foto final", 8000}}, 60000},
        // Nobody drags: the pictures still come at their times.
        {"grupos", "grupos",
         {{"paso grupos", 2000},
          {"paso grupos durante", 4000, "paso grupos"},
          {"paso grupos despues", 8000, "paso grupos durante"},
          {"salida", 0, "paso grupos despues"}},
         60000,
         [](CorridaCaptura& c) {
             c.conServidores({conGrupo("a1", "Alfa"), conGrupo("Cantera", "Alfa"), conGrupo("b1", "Beta")});
             preferencias(c, {{"barraOculta", true}});
         },
         [](const CorridaCaptura& c) { EXPECT_EQ(c.empiezan("RESULTADO "), QStringList{"RESULTADO grupo de Cantera = Alfa"}); }},
        {"web-terminal", "web-terminal", {{"paso web-terminal", 1500}}, 0},
        // Ticks every second, each a picture: a tick that came late never brings the next one
        // nearer than a second to it.
        {"fichas", "fichas",
         {{"tic fichas 1", 1000},
          {"tic fichas 2", 1000, "tic fichas 1"},
          {"tic fichas 3", 1000, "tic fichas 2"},
          {"tic fichas 4", 1000, "tic fichas 3"},
          {"tic fichas 4", 4000}},
         0},
        {"migas", "migas",
         {{"tic migas 1", 1000},
          {"tic migas 2", 1000, "tic migas 1"},
          {"tic migas 3", 1000, "tic migas 2"},
          {"tic migas 4", 1000, "tic migas 3"},
          {"tic migas 4", 4000}},
         0, [](CorridaCaptura& c) { c.conServidores({canteraCaida()}); }},
        {"sftpclics", "sftpclics", {{"paso sftpclics", 1500}}, 0, [](CorridaCaptura& c) { c.conServidores({canteraCaida()}); }},
        // No file in the server's listing: nothing to report a row for, and the run has nothing
        // left to wait for but its end picture.
        {"sftpdrag, ningún archivo", "sftpdrag", {{"paso sftpdrag", 1500}, {"fin", 1500}}, 0,
         [](CorridaCaptura& c) { c.conServidores({canteraCaida()}); },
         [](const CorridaCaptura& c) {
             EXPECT_EQ(c.empiezan("tablas="), QStringList{"tablas=2"});
             EXPECT_TRUE(c.empiezan("RESULTADO").isEmpty());
         }},
        // What never comes does not hold a run past its time: a server that accepts and never
        // answers, the sidebar with no header or with the demo server's row put away.
        {"ssh:, servidor mudo", "ssh:Mudo", callado("sin respuesta de Mudo", 9000), 9000 + kGracia,
         [](CorridaCaptura& c) { c.conServidores({mudo("Mudo")}); }},
        // The file browser opens at its time whatever the terminal does, and its tab is in the
        // session the run leaves.
        {"sftp:, servidor mudo", "sftp:Mudo",
         {{"paso sftp", 1500, nullptr, 1500 + kGracia}, {"sin respuesta de Mudo", 9000}, {"foto final", 9000}}, 9000 + kGracia,
         [](CorridaCaptura& c) { c.conServidores({mudo("Mudo")}); },
         [](const CorridaCaptura& c) {
             int navegadores = 0;
             for (const QJsonValue p : corrida::pestanasEn(c.datos()))
                 if (p.toObject().value("sftp").toBool()) ++navegadores;
             EXPECT_EQ(navegadores, 1);
         }},
        {"dos, servidores mudos", "dos", callado("sin respuesta de Cantera", 9000), 9000 + kGracia,
         [](CorridaCaptura& c) { c.conServidores({mudo("Cantera"), mudo("torvel1")}); }},
        {"orden, servidor mudo", "orden", callado("sin respuesta de Cantera", 14000), 14000 + kGracia,
         [](CorridaCaptura& c) { c.conServidores({mudo("Cantera")}); },
         [](const CorridaCaptura& c) { EXPECT_TRUE(c.empiezan("ORDEN").isEmpty()); }},
        // Each step fails as ssh gives up on the server, and the lines so far say so; the end
        // picture comes at the final wait, before the steps would have run out, while one of the
        // two servers is still waited on.
        {"arrastre, servidores mudos", "arrastre", {{"foto final", 120000}}, 120000 + kGracia,
         [](CorridaCaptura& c) { c.conServidores({mudo("Cantera"), mudo("torvel1")}); },
         [](const CorridaCaptura& c) {
             EXPECT_GE(std::max(c.sello("sin respuesta de Cantera"), c.sello("sin respuesta de torvel1")), 120000);
             const QStringList pasos = c.empiezan("PASO ");
             ASSERT_FALSE(pasos.isEmpty());
             EXPECT_TRUE(pasos[0].startsWith("PASO Mac→Cantera: El servidor no respondió a tiempo.")) << pasos[0].toStdString();
         }},
        {"plegar, sin encabezados", "plegar", {{"salida", 2500}}, 2500 + kGracia, {},
         [](const CorridaCaptura& c) {
             EXPECT_EQ(c.empiezan("PLEGAR "), QStringList{"PLEGAR sin encabezados"});
             EXPECT_EQ(c.estado(), 1);
         }},
        // The toggle puts the docked sidebar away: the row is not on show, and the run ends at
        // its final wait.
        {"grupos, barra oculta", "grupos", {{"paso grupos", 2000, nullptr, 2000 + kGracia}, {"foto final", 60000}}, 60000 + kGracia,
         [](CorridaCaptura& c) { c.conServidores({conGrupo("a1", "Alfa"), conGrupo("Cantera", "Alfa")}); },
         [](const CorridaCaptura& c) {
             EXPECT_EQ(c.empiezan("sin fila de Cantera").size(), 1);
             EXPECT_TRUE(c.empiezan("FILA ").isEmpty());
         }},
    };
    return t;
}

std::vector<CorridaCaptura*>& corridasPasos() {
    static std::vector<CorridaCaptura*> c;
    return c;
}

// Whether every stamp of the case is in.
bool sellados(const Pasos& p, const CorridaCaptura& c) {
    for (const Momento& m : p.momentos)
        if (c.sello(QString::fromUtf8(m.sello)) < 0 || (m.desde && c.sello(QString::fromUtf8(m.desde)) < 0)) return false;
    return true;
}

[[maybe_unused]] const bool registradas = LoteCaptura::registrar([] {
    for (const Caso& caso : kCasos) {
        CorridaCaptura& c = LoteCaptura::nueva(QString::fromUtf8(caso.escenario));
        c.conTraza();
        corridas().push_back(&c);
    }
    // Its 600 s are not waited for: once the channel has answered after the dispatcher ran,
    // it is ended through the quit path of a signal, as the channel has no command to end it.
    CorridaCaptura& w = LoteCaptura::nueva(QStringLiteral("web-demo"), respondida, pedirFoto);
    w.conTraza();
    const QString run = w.casa() + "/run";
    QDir().mkpath(run);
    ::chmod(QFile::encodeName(run).constData(), 0700);
    w.entorno().insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    web() = &w;
    for (const Pasos& p : pasos()) {
        LoteCaptura::Basta basta;
        if (p.terminaAntes == 0) basta = [&p](const CorridaCaptura& c) { return sellados(p, c); };
        CorridaCaptura& c = LoteCaptura::nueva(QString::fromUtf8(p.escenario), basta);
        c.conTraza();
        if (p.preparar) p.preparar(c);
        corridasPasos().push_back(&c);
    }
});

TEST(EsperasFinales, TheEndPictureComesNoEarlierThanTheFinalWaitAndTheRunEndsByItself) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    ASSERT_EQ(corridas().size(), std::size(kCasos));
    for (size_t i = 0; i < std::size(kCasos); ++i) {
        const Caso& caso = kCasos[i];
        const CorridaCaptura& c = *corridas()[i];
        SCOPED_TRACE(caso.escenario);
        const std::string todo = c.lineas().join('\n').toStdString();
        EXPECT_TRUE(c.termino());
        EXPECT_EQ(c.estado(), 0) << todo;
        EXPECT_TRUE(c.salida().isEmpty());
        const qint64 duro = c.desdeDespachador();
        ASSERT_GE(duro, 0) << todo;
        EXPECT_GE(duro, qint64(caso.espera * 1000) - kHolgura) << duro << " ms";
        // The pictures of the visible windows, and no more.
        const QImage principal(c.foto(), "PNG");
        EXPECT_FALSE(principal.isNull());
        EXPECT_GE(principal.width(), 900);  // the main window at its least size or more
        const QString ultima = QFileInfo(c.foto()).path() + QStringLiteral("/foto-%1.png");
        for (int k = 1; k < caso.fotos; ++k) EXPECT_FALSE(QImage(ultima.arg(k), "PNG").isNull()) << k;
        EXPECT_FALSE(QFile::exists(ultima.arg(caso.fotos)));
    }
}

// A trace line's stamp: milliseconds on the trace's clock, which nothing before the dispatcher
// of these runs moves; -1 without the line.
double estampa(const CorridaCaptura& c, const QString& texto) {
    const QRegularExpression forma(QStringLiteral("^\\[(-?[0-9]+\\.[0-9]) ms\\] ") + QRegularExpression::escape(texto) +
                                   QStringLiteral("$"));
    for (const QString& l : c.lineas())
        if (const QRegularExpressionMatch m = forma.match(l); m.hasMatch()) return m.captured(1).toDouble();
    return -1;
}

// The dispatcher starts 0.8 s after the main window is on show, whatever the start-up still
// did once the window was shown.
TEST(EsperasFinales, TheScenarioStartsNoEarlierThanItsTimeAfterTheWindowIsOnShow) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    for (size_t i = 0; i < corridas().size(); ++i) {
        const CorridaCaptura& c = *corridas()[i];
        SCOPED_TRACE(kCasos[i].escenario);
        const std::string todo = c.lineas().join('\n').toStdString();
        const double vista = estampa(c, QStringLiteral("ventana: a la vista"));
        const double despachador = estampa(c, QStringLiteral("captura: despachador"));
        ASSERT_FALSE(vista == -1 || despachador == -1) << todo;
        // The trace stamps on the system's clock, to a tenth of a millisecond: the rounding of
        // two stamps, and no more, is allowed for.
        EXPECT_GE(despachador - vista, 800 - 0.2) << todo;
    }
}

TEST(EsperasFinales, AWebRunLastsWithItsPhotoChannelOpen) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    ASSERT_TRUE(web());
    const CorridaCaptura& c = *web();
    const std::string todo = c.lineas().join('\n').toStdString();
    // Still running after the dispatcher: the channel took the command and answered it.
    const QStringList respuestas = c.empiezan(QStringLiteral("FOTO "));
    ASSERT_EQ(respuestas.size(), 1) << todo;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^FOTO ok .*/pedida\\.png \\d+x\\d+$")).match(respuestas[0]).hasMatch())
        << respuestas[0].toStdString();
    EXPECT_FALSE(QImage(c.casa() + "/pedida.png", "PNG").isNull());
    // Nothing of the end picture: the run was ended long before its wait was over, and its
    // status says so, as a shell's for a command SIGTERM ended.
    EXPECT_FALSE(QFile::exists(c.foto()));
    EXPECT_EQ(c.estado(), 128 + SIGTERM) << todo;
}

}  // namespace

namespace {

TEST(EsperasFinales, TimedStepsComeNoEarlierThanTheirTimeAndRunsEndAtTheirs) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    ASSERT_EQ(corridasPasos().size(), pasos().size());
    for (size_t i = 0; i < pasos().size(); ++i) {
        const Pasos& p = pasos()[i];
        const CorridaCaptura& c = *corridasPasos()[i];
        SCOPED_TRACE(p.nombre);
        const std::string todo = c.lineas().join('\n').toStdString();
        EXPECT_TRUE(c.termino());
        EXPECT_TRUE(sellados(p, c)) << todo;
        qint64 ultimo = 0;
        for (const Momento& m : p.momentos) {
            SCOPED_TRACE(m.sello);
            const qint64 cuando = c.sello(QString::fromUtf8(m.sello));
            const qint64 desde = m.desde ? c.sello(QString::fromUtf8(m.desde)) : 0;
            ASSERT_GE(cuando, 0) << todo;
            ASSERT_GE(desde, 0) << todo;
            EXPECT_GE(cuando - desde, m.minimo) << (m.desde ? m.desde : "despachador") << " " << todo;
            if (m.maximo > 0) {
                EXPECT_LE(cuando - desde, m.maximo) << (m.desde ? m.desde : "despachador") << " " << todo;
            }
            ultimo = std::max(ultimo, cuando);
        }
        if (p.terminaAntes > 0) {
            EXPECT_LT(ultimo, p.terminaAntes) << todo;
        }
        if (p.comprobar) p.comprobar(c);
    }
}

}  // namespace
