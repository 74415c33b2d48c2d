// The menu, update, About, narrow-sidebar, web-terminal, sidebar and schema scenarios, each
// run as the real executable in capture mode: its report lines, how it ends, and what it
// leaves in the data and settings files.
#include "capture/CorridaCaptura.h"
#include "capture/PantallaVirtual.h"
#include "support/Apoyo.h"

#include "addressbook/Modelos.h"
#include "capture/EscenariosBarra.h"
#include "capture/EscenariosMenus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Corrida = CorridaCaptura;

void escribirJson(const QString& ruta, const QJsonObject& o) {
    QDir().mkpath(QFileInfo(ruta).path());
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(o).toJson());
}

// The address book and the settings a run starts with.
void libreta(const Corrida& c, const QList<Servidor>& servidores, const QList<Grupo>& grupos = {},
             const QList<Fragmento>& fragmentos = {}) {
    QJsonArray s, g, f;
    for (const Servidor& x : servidores) s.append(x.aJson());
    for (const Grupo& x : grupos) g.append(x.aJson());
    for (const Fragmento& x : fragmentos) f.append(x.aJson());
    escribirJson(c.datos() + "/libreta.json", {{"servidores", s}, {"grupos", g}, {"fragmentos", f}, {"llaves", QJsonArray()}});
}

void preferencias(const Corrida& c, const QJsonObject& valores) {
    escribirJson(c.configuracion() + "/Pellmora/preferencias.json", valores);
}

QJsonObject leerLibreta(const Corrida& c) { return leerJson(c.datos() + "/libreta.json"); }
QJsonObject leerSesion(const Corrida& c) { return leerJson(c.datos() + "/sesion.json"); }
QJsonObject preferenciasEscritas(const Corrida& c) { return leerJson(c.configuracion() + "/Pellmora/preferencias.json"); }

QStringList nombres(const QJsonObject& libreta, const char* lista) {
    QStringList r;
    for (const QJsonValue& v : libreta.value(QLatin1String(lista)).toArray()) r << v.toObject().value("nombre").toString();
    return r;
}
QStringList gruposDe(const QJsonObject& libreta) { return nombres(libreta, "grupos"); }
QStringList fragmentosDe(const QJsonObject& libreta) { return nombres(libreta, "fragmentos"); }

QString sincronizada(const Corrida& c) { return c.casa() + "/nube"; }

// Whether each pattern matched a whole line of the run's, in this order.
bool tiene(const Corrida& c, const std::vector<QString>& patrones) {
    const QStringList& l = c.lineas();
    qsizetype desde = 0;
    for (const QString& p : patrones) {
        const QRegularExpression re(QRegularExpression::anchoredPattern(p));
        while (desde < l.size() && !re.match(l[desde]).hasMatch()) ++desde;
        if (desde == l.size()) return false;
        ++desde;
    }
    return true;
}

QString fotoDe(const Corrida& c, const char* etiqueta) { return EscenariosBarra::rutaFoto(c.foto(), etiqueta); }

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


QString grupoDe(const QJsonObject& libreta, const QString& nombre) {
    for (const QJsonValue& v : libreta.value("servidores").toArray())
        if (v.toObject().value("nombre").toString() == nombre) return v.toObject().value("grupo").toString();
    return QStringLiteral("?");
}

// Where the tab strip over the content starts along its middle row: the first point from the
// left of the strip's own colour, as it shows near the right edge.
int inicioDeLaFranja(const QImage& ventana) {
    const int y = 18;
    const QRgb franja = ventana.pixel(ventana.width() - 60, y);
    for (int x = 5; x < ventana.width(); ++x)
        if (ventana.pixel(x, y) == franja) return x;
    return -1;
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
    std::function<void(Corrida&)> preparar = {};  // before the start
    std::function<void(const Corrida&)> comprobar = {};
    // Ready to be ended (runs without an exit status of their own): by default, once the lines
    // are there.
    std::function<bool(const Corrida&)> listo = {};
    LoteCaptura::Mientras mientras = {};  // while the run goes
};

// The X server of the run driven with the real pointer; it goes once the batch is over.
std::unique_ptr<PantallaVirtual>& pantalla() {
    static std::unique_ptr<PantallaVirtual> p;
    return p;
}

// Once the run has reported the row's and the header's points, drags the one onto the other
// with the real pointer: pressed on the row, moved there in steps (a drag starts only past
// 6 px), released on the header.
void arrastrarFilaAlEncabezado(const Corrida& c) {
    static bool hecho = false;
    if (hecho || !pantalla() || !pantalla()->lista()) return;
    const QRegularExpression fila(QStringLiteral("^FILA (-?\\d+) (-?\\d+) "));
    const QRegularExpression encabezado(QStringLiteral("^ENCABEZADO (-?\\d+) (-?\\d+)$"));
    QRegularExpressionMatch de, a;
    for (const QString& l : c.lineas()) {
        if (const auto m = fila.match(l); m.hasMatch()) de = m;
        if (const auto m = encabezado.match(l); m.hasMatch()) a = m;
    }
    if (!de.hasMatch() || !a.hasMatch()) return;
    hecho = true;
    const int x0 = de.captured(1).toInt(), y0 = de.captured(2).toInt();
    const int x1 = a.captured(1).toInt(), y1 = a.captured(2).toInt();
    EXPECT_TRUE(pantalla()->arrastrar(x0, y0, x1, y1));
}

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
                         if (l.startsWith("MENU")) {
                             EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(kRegularMenu)).match(l).hasMatch()) << l.toStdString();
                         }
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
                 [](Corrida& c) { preferencias(c, {{"reabrirPestanas", false}}); },
                 [](const Corrida& c) {
                     const QJsonObject s = leerSesion(c);
                     EXPECT_FALSE(s.value("limpio").toBool(true));
                     EXPECT_EQ(pestanasGuardadas(s), 1);
                 }});
    r.push_back({"actualizacion-salir", "actualizacion-salir", {"ACTUALIZACION saliendo pestanas=1"}, 0,
                 [](Corrida& c) { preferencias(c, {{"reabrirPestanas", false}}); },
                 [](const Corrida& c) { EXPECT_TRUE(leerSesion(c).value("limpio").toBool(false)); }});
    r.push_back({"acerca", "acerca", {}, 0, {}, [](const Corrida& c) {
                     const QImage vista(c.foto(), "PNG");
                     ASSERT_FALSE(vista.isNull());
                     EXPECT_GE(vista.width(), 400);  // the About view at twice its size, not a window grab
                     EXPECT_LT(vista.width(), 1600);
                 }});
    // The divider follows PELLMORA_ANCHO when it is a number, else it goes to 225; no further
    // than the sidebar's greatest width (400), with the content right beside it.
    for (const auto& [valor, ancho] : {std::pair{"300", 300}, std::pair{"300px", 225}, std::pair{"1e9", 400}})
        r.push_back({"angosta", "angosta", {}, 0, [valor](Corrida& c) { c.entorno().insert("PELLMORA_ANCHO", valor); },
                     [ancho](const Corrida& c) {
                         const QImage ventana(c.foto(), "PNG");
                         ASSERT_FALSE(ventana.isNull());
                         EXPECT_EQ(finDeLaBarra(ventana), ancho);
                         // Past the divider's one point, the content.
                         EXPECT_LE(inicioDeLaFranja(ventana), ancho + 2);
                     }});
    r.push_back({"web-terminal", "web-terminal", {}, std::nullopt, {},
                 [](const Corrida& c) {
                     const QJsonObject s = leerSesion(c);
                     EXPECT_EQ(s.value("mosaico").toArray().size(), 2);
                     EXPECT_EQ(pestanasGuardadas(s), 3);
                 },
                 // The split reaches the saved session within its 3 s save; each side's shell runs
                 // its demo command.
                 [](const Corrida& c) {
                     const QStringList corridas = c.ordenesCorridas();
                     return leerSesion(c).value("mosaico").toArray().size() == 2 &&
                            corridas.contains("git log --oneline") && corridas.contains("cat config.yml");
                 }});
    r.push_back({"plegar", "plegar",
                 {"PLEGAR antes: 5 filas visibles, 2 encabezados", "PLEGAR 1er clic: 2 filas ✓ se plegó; gruposCerrados=Alfa",
                  "PLEGAR 2º clic: 5 filas ✓ se desplegó; gruposCerrados=«»", "PLEGAR ✓ hoja de grupos abierta"},
                 0, [](Corrida& c) { libreta(c, cinco()); },
                 [](const Corrida& c) {
                     // It was missing before the run, so it is missing after.
                     EXPECT_FALSE(preferenciasEscritas(c).contains("gruposCerrados"));
                     EXPECT_FALSE(QImage(fotoDe(c, "plegado"), "PNG").isNull());
                     EXPECT_FALSE(QImage(fotoDe(c, "grupos"), "PNG").isNull());
                 }});
    // An empty group on top: its click hides no row, and the self-test fails.
    r.push_back({"plegar, grupo vacío arriba", "plegar",
                 {"PLEGAR antes: 2 filas visibles, 2 encabezados",
                  "PLEGAR 1er clic: 2 filas ✗ no se plegó; gruposCerrados=Aaa\\|Zeta",
                  "PLEGAR 2º clic: 2 filas ✓ se desplegó; gruposCerrados=«Zeta»", "PLEGAR ✓ hoja de grupos abierta"},
                 1,
                 [](Corrida& c) {
                     libreta(c, {servidor("b1", "Beta"), servidor("b2", "Beta")}, {Grupo("Aaa")});
                     preferencias(c, {{"gruposCerrados", "Zeta"}});
                 },
                 [](const Corrida& c) { EXPECT_EQ(preferenciasEscritas(c).value("gruposCerrados").toString(), "Zeta"); }});
    r.push_back({"grupos", "grupos",
                 {"vistas=\\d+ visibles=\\d+ conArrastre=5 destinos=\\d+",
                  "FILA -?\\d+ -?\\d+ marco=\\(-?[0-9.]+, -?[0-9.]+, [0-9.]+, [0-9.]+\\) key=(true|false) activa=(true|false)",
                  "ENCABEZADO -?\\d+ -?\\d+", "RESULTADO grupo de Cantera = Alfa"},
                 0,
                 [](Corrida& c) {
                     libreta(c, cinco());
                     preferencias(c, {{"barraOculta", true}});  // its toggle brings in the temporary sidebar
                 },
                 [](const Corrida& c) {
                     const QJsonObject l = leerLibreta(c);
                     EXPECT_TRUE(gruposDe(l).isEmpty());
                     EXPECT_EQ(grupoDe(l, "Cantera"), "Alfa");
                     for (const char* e : {"antes", "durante", "despues"})
                         EXPECT_FALSE(QImage(fotoDe(c, e), "PNG").isNull()) << e;
                 }});
    // Shown on an X server of its own and dragged with the real pointer: the server lands in the
    // test group, and the run puts it back and takes the group away.
    r.push_back({"grupos, arrastre con el puntero", "grupos",
                 {"FILA -?\\d+ -?\\d+ marco=.*", "ENCABEZADO -?\\d+ -?\\d+", "RESULTADO grupo de Cantera = Prueba arrastre"},
                 0,
                 [](Corrida& c) {
                     libreta(c, cinco());
                     preferencias(c, {{"barraOculta", true}});
                     pantalla() = std::make_unique<PantallaVirtual>();
                     if (!pantalla()->lista()) return;
                     c.entorno().insert("DISPLAY", pantalla()->display());
                     c.entorno().insert("QT_QPA_PLATFORM", "xcb");
                 },
                 [](const Corrida& c) {
                     EXPECT_TRUE(pantalla() && pantalla()->lista())
                         << "no X server: " << (pantalla() ? pantalla()->razon().toStdString() : std::string());
                     const QJsonObject l = leerLibreta(c);
                     EXPECT_TRUE(gruposDe(l).isEmpty());
                     EXPECT_EQ(grupoDe(l, "Cantera"), "Alfa");
                     EXPECT_FALSE(QImage(fotoDe(c, "durante"), "PNG").isNull());
                 },
                 {}, arrastrarFilaAlEncabezado});
    // The test group's name already taken by the user: that group is the user's and stays.
    r.push_back({"grupos, grupo del usuario", "grupos", {"ENCABEZADO -?\\d+ -?\\d+", "RESULTADO grupo de Cantera = Alfa"}, 0,
                 [](Corrida& c) {
                     libreta(c, cinco(), {Grupo("Prueba arrastre")});
                     preferencias(c, {{"barraOculta", true}});
                 },
                 [](const Corrida& c) { EXPECT_EQ(gruposDe(leerLibreta(c)), QStringList{"Prueba arrastre"}); }});
    // A snippet of the same name left from before is the user's: only the scenario's own goes.
    r.push_back({"esquema", "esquema",
                 {"ESQUEMA alta: Sincronizada con la carpeta compartida", "ESQUEMA baja: Sincronizada con la carpeta compartida"},
                 0,
                 [](Corrida& c) {
                     Fragmento viejo;
                     viejo.nombre = QStringLiteral("Esquema temporal");
                     viejo.texto = QStringLiteral("df -h");
                     libreta(c, {}, {}, {viejo});
                     preferencias(c, {{"carpetaNube", sincronizada(c)}});
                 },
                 [](const Corrida& c) {
                     const QJsonObject l = leerLibreta(c);
                     EXPECT_TRUE(gruposDe(l).isEmpty());
                     ASSERT_EQ(fragmentosDe(l), QStringList{"Esquema temporal"});
                     EXPECT_EQ(l.value("fragmentos").toArray()[0].toObject().value("texto").toString(), "df -h");
                 }});
    r.push_back({"esquema sin carpeta de sincronización", "esquema",
                 {"ESQUEMA alta: Sin carpeta de sincronización", "ESQUEMA baja: Sin carpeta de sincronización"}, 0, {},
                 [](const Corrida& c) {
                     const QJsonObject l = leerLibreta(c);
                     EXPECT_TRUE(gruposDe(l).isEmpty());
                     EXPECT_TRUE(fragmentosDe(l).isEmpty());
                 }});
    // Without a data folder of their own they change nothing and say why.
    for (const char* e : {"esquema", "grupos", "plegar"})
        r.push_back({e, e, {QStringLiteral("RECHAZADO ") + e + ": .*PELLMORA_CARPETA.*"}, 1,
                     [](Corrida& c) { c.entorno().remove("PELLMORA_CARPETA"); },
                     [](const Corrida& c) {
                         EXPECT_TRUE(gruposDe(leerLibreta(c)).isEmpty());
                         const QString todo = c.lineas().join('\n');
                         for (const char* otra : {"ESQUEMA", "PLEGAR", "FILA"}) EXPECT_FALSE(todo.contains(otra)) << otra;
                     }});
    return r;
}

const std::vector<Caso>& tabla() {
    static const std::vector<Caso> t = casos();
    return t;
}

// One run per case, in the table's order, in the batch of every capture run of this executable.
std::vector<Corrida*>& corridas() {
    static std::vector<Corrida*> c;
    return c;
}

[[maybe_unused]] const bool registradas = LoteCaptura::registrar([] {
    for (const Caso& caso : tabla()) {
        LoteCaptura::Basta basta;
        if (!caso.estado)
            basta = [&caso](const Corrida& c) { return caso.listo ? caso.listo(c) : tiene(c, caso.lineas); };
        Corrida& c = LoteCaptura::nueva(QString::fromUtf8(caso.escenario), basta, caso.mientras);
        QDir().mkpath(sincronizada(c));
        if (caso.preparar) caso.preparar(c);
        corridas().push_back(&c);
    }
});

TEST(EscenariosShell, EachRunWritesItsLinesAndEndsAsItShould) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    struct Fin {
        ~Fin() { pantalla().reset(); }
    } fin;  // the X server stops with the test, not at the executable's exit
    ASSERT_EQ(corridas().size(), tabla().size());
    for (size_t i = 0; i < tabla().size(); ++i) {
        const Corrida& c = *corridas()[i];
        const Caso& caso = tabla()[i];
        SCOPED_TRACE(caso.nombre);
        const std::string todo = c.lineas().join('\n').toStdString();
        EXPECT_TRUE(c.termino());
        // A run without a status of its own was ended once it was ready, through the quit path
        // of a signal, unless it ended by itself first.
        if (caso.estado) {
            EXPECT_EQ(c.estado(), *caso.estado) << todo;
        } else {
            EXPECT_TRUE(c.salioBien()) << c.estado() << " " << todo;
        }
        EXPECT_TRUE(tiene(c, caso.lineas)) << todo;
        if (!caso.estado && caso.listo) {
            EXPECT_TRUE(caso.listo(c));
        }
        EXPECT_TRUE(c.salida().isEmpty());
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
