// The menu, update, About, narrow-sidebar, web-terminal, sidebar and schema scenarios, each
// run as the real executable in capture mode: its report lines, how it ends, and what it
// leaves in the data and settings files.
#include "CorridaEscenario.h"

#include "addressbook/Modelos.h"
#include "capture/EscenariosBarra.h"
#include "capture/EscenariosMenus.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using captura::Corrida;

namespace {

Servidor servidor(const QString& nombre, const QString& grupo) {
    Servidor s;
    s.nombre = nombre;
    s.host = QStringLiteral("127.0.0.1");
    s.puerto = 1;
    s.grupo = grupo;
    return s;
}

// Three servers in "Alfa", two in "Beta", "Cantera" among them.
QList<Servidor> cinco() {
    return {servidor("a1", "Alfa"), servidor("Cantera", "Alfa"), servidor("a3", "Alfa"), servidor("b1", "Beta"),
            servidor("b2", "Beta")};
}

QJsonObject preferenciasEscritas(const Corrida& c) {
    QFile f(c.raiz() + "/config/Pellmora/preferencias.json");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QString grupoDe(const QJsonObject& libreta, const QString& nombre) {
    for (const QJsonValue& v : libreta.value("servidores").toArray())
        if (v.toObject().value("nombre").toString() == nombre) return v.toObject().value("grupo").toString();
    return QStringLiteral("?");
}

int pestanasGuardadas(const QJsonObject& sesion) {
    int n = 0;
    for (const QJsonValue& p : sesion.value("paneles").toArray()) n += int(p.toObject().value("pestanas").toArray().size());
    return n;
}

// Where the sidebar's ground ends along a row of the window's picture, below its contents.
int finDeLaBarra(const QImage& ventana) {
    const int y = ventana.height() - 120;
    const QRgb fondo = ventana.pixel(5, y);
    for (int x = 5; x < ventana.width(); ++x)
        if (ventana.pixel(x, y) != fondo) return x;
    return -1;
}

struct Caso {
    const char* nombre;
    const char* escenario;
    std::vector<QString> lineas;  // whole-line patterns, in this order
    // The exit status of a run that must end by itself; none: ended once it is ready.
    std::optional<int> estado;
    std::function<void(Corrida&)> preparar = {};
    std::function<void(const Corrida&)> comprobar = {};
    // Ready to be ended (runs without an exit status): by default, once the lines are there.
    std::function<bool(const Corrida&)> listo = {};
};

const QString kRegularMenu = QStringLiteral("MENU  › [^›]+( › [^›]+)+ = \\S+ mods=\\d+");

std::vector<Caso> casos() {
    std::vector<Caso> r;
    r.push_back({"menus", "menus",
                 {"MENU  › Pellmora › Salir de Pellmora = Q mods=100663296",        // Ctrl+Shift
                  "MENU  › Archivo › Nueva terminal guardada… = L mods=234881024",  // Ctrl+Shift+Alt
                  "MENU  › Archivo › Pestaña 1 = 1 mods=134217728",                 // Alt
                  "MENU  › Servidor › Llaves… = K mods=100663296"},
                 0, {},
                 [](const Corrida& c) {
                     for (const QString& l : c.lineas())
                         if (l.startsWith("MENU")) EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(kRegularMenu)).match(l).hasMatch()) << l.toStdString();
                 }});
    r.push_back({"actualizacion", "actualizacion",
                 {"ACTUALIZACION pendiente=9\\.9\\.9 pestanas=1", "ACTUALIZACION instalada conservarPestanas=false"},
                 0, {},
                 [](const Corrida& c) {
                     // The badge alone, drawn at twice its size: small, and wider than high.
                     const QImage badge(c.foto(), "PNG");
                     ASSERT_FALSE(badge.isNull());
                     EXPECT_GT(badge.width(), badge.height());
                     EXPECT_LT(badge.height(), 200);
                     EXPECT_GE(badge.height(), 40);
                     // Its dark ground at the corner.
                     EXPECT_EQ(badge.pixel(1, 1), QColor::fromRgbF(0.06f, 0.07f, 0.09f).rgb());
                 }});
    // The tab bar's install keeps the tabs for the next start; an ordinary quit follows the
    // setting, here off.
    r.push_back({"actualizacion-reiniciar", "actualizacion-reiniciar", {"ACTUALIZACION saliendo pestanas=1"}, 0,
                 [](Corrida& c) { c.preferencias({{"reabrirPestanas", false}}); },
                 [](const Corrida& c) {
                     const QJsonObject s = c.leerSesion();
                     EXPECT_FALSE(s.value("limpio").toBool(true));
                     EXPECT_EQ(pestanasGuardadas(s), 1);
                 }});
    r.push_back({"actualizacion-salir", "actualizacion-salir", {"ACTUALIZACION saliendo pestanas=1"}, 0,
                 [](Corrida& c) { c.preferencias({{"reabrirPestanas", false}}); },
                 [](const Corrida& c) { EXPECT_TRUE(c.leerSesion().value("limpio").toBool(false)); }});
    r.push_back({"acerca", "acerca", {}, 0, {}, [](const Corrida& c) {
                     const QImage vista(c.foto(), "PNG");
                     ASSERT_FALSE(vista.isNull());
                     EXPECT_GE(vista.width(), 400);  // the About view at twice its size, not a window grab
                     EXPECT_LT(vista.width(), 1600);
                 }});
    // The divider follows PELLMORA_ANCHO when it is a number, else it goes to 225.
    for (const auto& [valor, ancho] : {std::pair{"300", 300}, std::pair{"300px", 225}})
        r.push_back({"angosta", "angosta", {}, 0, [valor](Corrida& c) { c.entorno().insert("PELLMORA_ANCHO", valor); },
                     [ancho](const Corrida& c) {
                         const QImage ventana(c.foto(), "PNG");
                         ASSERT_FALSE(ventana.isNull());
                         EXPECT_EQ(finDeLaBarra(ventana), ancho);
                     }});
    r.push_back({"web-terminal", "web-terminal", {}, std::nullopt, {},
                 [](const Corrida& c) {
                     const QJsonObject s = c.leerSesion();
                     EXPECT_EQ(s.value("mosaico").toArray().size(), 2);
                     EXPECT_EQ(pestanasGuardadas(s), 3);
                 },
                 // The split reaches the saved session within its 3 s save.
                 [](const Corrida& c) { return c.leerSesion().value("mosaico").toArray().size() == 2; }});
    r.push_back({"plegar", "plegar",
                 {"PLEGAR antes: 5 filas visibles, 2 encabezados", "PLEGAR 1er clic: 2 filas ✓ se plegó; gruposCerrados=Alfa",
                  "PLEGAR 2º clic: 5 filas ✓ se desplegó; gruposCerrados=«»", "PLEGAR ✓ hoja de grupos abierta"},
                 0, [](Corrida& c) { c.libreta(cinco()); },
                 [](const Corrida& c) {
                     // It was missing before the run, so it is missing after.
                     EXPECT_FALSE(preferenciasEscritas(c).contains("gruposCerrados"));
                     EXPECT_FALSE(QImage(c.raiz() + "/foto-plegado.png", "PNG").isNull());
                     EXPECT_FALSE(QImage(c.raiz() + "/foto-grupos.png", "PNG").isNull());
                 }});
    // An empty group on top: its click hides no row, and the self-test fails.
    r.push_back({"plegar, grupo vacío arriba", "plegar",
                 {"PLEGAR antes: 2 filas visibles, 2 encabezados",
                  "PLEGAR 1er clic: 2 filas ✗ no se plegó; gruposCerrados=Aaa\\|Zeta",
                  "PLEGAR 2º clic: 2 filas ✓ se desplegó; gruposCerrados=«Zeta»", "PLEGAR ✓ hoja de grupos abierta"},
                 1,
                 [](Corrida& c) {
                     c.libreta({servidor("b1", "Beta"), servidor("b2", "Beta")}, {Grupo("Aaa")});
                     c.preferencias({{"gruposCerrados", "Zeta"}});
                 },
                 [](const Corrida& c) { EXPECT_EQ(preferenciasEscritas(c).value("gruposCerrados").toString(), "Zeta"); }});
    r.push_back({"grupos", "grupos",
                 {"vistas=\\d+ visibles=\\d+ conArrastre=5 destinos=\\d+",
                  "FILA -?\\d+ -?\\d+ marco=\\(-?[0-9.]+, -?[0-9.]+, [0-9.]+, [0-9.]+\\) key=(true|false) activa=(true|false)",
                  "ENCABEZADO -?\\d+ -?\\d+", "RESULTADO grupo de Cantera = Alfa"},
                 0,
                 [](Corrida& c) {
                     c.libreta(cinco());
                     c.preferencias({{"barraOculta", true}});  // its toggle brings in the temporary sidebar
                 },
                 [](const Corrida& c) {
                     const QJsonObject l = c.leerLibreta();
                     EXPECT_TRUE(captura::gruposDe(l).isEmpty());
                     EXPECT_EQ(grupoDe(l, "Cantera"), "Alfa");
                     for (const char* e : {"antes", "durante", "despues"})
                         EXPECT_FALSE(QImage(c.raiz() + "/foto-" + e + ".png", "PNG").isNull()) << e;
                 }});
    // The test group's name already taken by the user: that group is the user's and stays.
    r.push_back({"grupos, grupo del usuario", "grupos", {"ENCABEZADO -?\\d+ -?\\d+", "RESULTADO grupo de Cantera = Alfa"}, 0,
                 [](Corrida& c) {
                     c.libreta(cinco(), {Grupo("Prueba arrastre")});
                     c.preferencias({{"barraOculta", true}});
                 },
                 [](const Corrida& c) { EXPECT_EQ(captura::gruposDe(c.leerLibreta()), QStringList{"Prueba arrastre"}); }});
    // A snippet of the same name left from before is the user's: only the scenario's own goes.
    r.push_back({"esquema", "esquema",
                 {"ESQUEMA alta: Sincronizada con la carpeta compartida", "ESQUEMA baja: Sincronizada con la carpeta compartida"},
                 0,
                 [](Corrida& c) {
                     Fragmento viejo;
                     viejo.nombre = QStringLiteral("Esquema temporal");
                     viejo.texto = QStringLiteral("df -h");
                     c.libreta({}, {}, {viejo});
                     c.preferencias({{"carpetaNube", c.nube()}});
                 },
                 [](const Corrida& c) {
                     const QJsonObject l = c.leerLibreta();
                     EXPECT_TRUE(captura::gruposDe(l).isEmpty());
                     ASSERT_EQ(captura::fragmentosDe(l), QStringList{"Esquema temporal"});
                     EXPECT_EQ(l.value("fragmentos").toArray()[0].toObject().value("texto").toString(), "df -h");
                 }});
    r.push_back({"esquema sin carpeta de sincronización", "esquema",
                 {"ESQUEMA alta: Sin carpeta de sincronización", "ESQUEMA baja: Sin carpeta de sincronización"}, 0, {},
                 [](const Corrida& c) {
                     const QJsonObject l = c.leerLibreta();
                     EXPECT_TRUE(captura::gruposDe(l).isEmpty());
                     EXPECT_TRUE(captura::fragmentosDe(l).isEmpty());
                 }});
    // Without a data folder of their own they change nothing and say why.
    for (const char* e : {"esquema", "grupos", "plegar"})
        r.push_back({e, e, {QStringLiteral("RECHAZADO ") + e + ": .*PELLMORA_CARPETA.*"}, 1,
                     [](Corrida& c) { c.entorno().remove("PELLMORA_CARPETA"); },
                     [](const Corrida& c) {
                         EXPECT_TRUE(captura::gruposDe(c.leerLibreta()).isEmpty());
                         EXPECT_FALSE(c.errores().contains("ESQUEMA"));
                         EXPECT_FALSE(c.errores().contains("PLEGAR"));
                         EXPECT_FALSE(c.errores().contains("FILA"));
                     }});
    return r;
}

TEST(EscenariosShell, EachRunWritesItsLinesAndEndsAsItShould) {
    REQUIERE_CAJA();
    std::vector<Caso> tabla = casos();
    std::vector<std::unique_ptr<Corrida>> corridas;
    for (Caso& c : tabla) {
        auto corrida = std::make_unique<Corrida>(QString::fromUtf8(c.escenario));
        if (c.preparar) c.preparar(*corrida);
        corrida->arrancar();
        corridas.push_back(std::move(corrida));
    }
    const auto listo = [&](size_t i) {
        const Corrida& c = *corridas[i];
        if (c.terminada()) return true;
        if (tabla[i].estado) return false;
        return tabla[i].listo ? tabla[i].listo(c) : c.tiene(tabla[i].lineas);
    };
    // The longest run ("grupos") ends by itself about 15 s after its start; the bound only
    // stops a run that never would.
    apoyo::esperar(
        [&] {
            for (size_t i = 0; i < corridas.size(); ++i)
                if (!listo(i)) return false;
            return true;
        },
        120000);
    for (size_t i = 0; i < corridas.size(); ++i) {
        Corrida& c = *corridas[i];
        const Caso& caso = tabla[i];
        SCOPED_TRACE(caso.nombre);
        if (caso.estado) {
            ASSERT_TRUE(c.terminada());
            EXPECT_EQ(c.proceso().exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(c.proceso().exitCode(), *caso.estado) << c.errores().constData();
        } else {
            EXPECT_FALSE(c.terminada()) << "ended before it was ready";
            c.terminar();
        }
        EXPECT_TRUE(c.tiene(caso.lineas)) << c.errores().constData();
        EXPECT_TRUE(c.proceso().readAllStandardOutput().isEmpty());
        if (caso.comprobar) caso.comprobar(c);
    }
}

// --- the pieces that need no process ---

TEST(EscenariosShell, MenuLinesWalkEverySubmenuWithTheirFullPath) {
    QMenu raiz;
    QMenu* app = raiz.addMenu("App");
    app->addAction("Sin teclas");
    app->addSeparator();
    app->addAction("Salir")->setShortcut(QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Q));
    // A submenu without keys of its own whose own submenu has some.
    QMenu* medio = app->addMenu("Medio");
    QAction* desactivada = medio->addMenu("Hondo")->addAction("Abajo");
    desactivada->setShortcut(QKeySequence(Qt::AltModifier | Qt::Key_Down));
    desactivada->setEnabled(false);
    EXPECT_EQ(EscenariosMenus::lineasMenu(&raiz, QString()),
              (QStringList{"MENU  › App › Salir = Q mods=100663296", "MENU  › App › Medio › Hondo › Abajo = Down mods=134217728"}));
    EXPECT_TRUE(EscenariosMenus::lineasMenu(nullptr, QString()).isEmpty());
}

TEST(EscenariosShell, SidebarWidthReadsOnlyAWholeNumber) {
    const struct {
        std::optional<QString> valor;
        double ancho;
    } casos[] = {
        {std::nullopt, 225}, {QString("300"), 300}, {QString("300.5"), 300.5}, {QString("300px"), 225},
        {QString(" 300"), 225}, {QString(""), 225},  {QString("nan"), 225},     {QString("1e3"), 1000},
    };
    for (const auto& c : casos) EXPECT_EQ(EscenariosMenus::ancho(c.valor), c.ancho) << c.valor.value_or("(unset)").toStdString();
}

TEST(EscenariosShell, SnapshotNamesAndGroupOrder) {
    EXPECT_EQ(EscenariosBarra::rutaFoto("/tmp/a.png", "antes"), "/tmp/a-antes.png");
    EXPECT_EQ(EscenariosBarra::rutaFoto("/tmp/a.png.png", "x"), "/tmp/a-x.png-x.png");
    EXPECT_EQ(EscenariosBarra::rutaFoto("/tmp/a", "x"), "/tmp/a");
    // Servers without a group are "Sin grupo", last; each name once; case ignored in the order.
    EXPECT_EQ(EscenariosBarra::nombresDeGrupos({"beta", "", "Alfa", "beta"}, {"Prueba arrastre", "alfa", "Alfa"}),
              (QStringList{"Alfa", "alfa", "beta", "Prueba arrastre", "Sin grupo"}));
}

}  // namespace
