// The tab-chip scenarios as scripts run them: the real executable in capture mode, one process
// per scenario, side by side. The clicks must land on the chips they name (the session the
// app saves at quit shows the last one's tab active), the geometry report must place every
// chip inside the window, left to right, and the sidebar must take the three toggles.
#include "capture/CorridaCaptura.h"
#include "capture/PantallaVirtual.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QStringList kTitulos = {QStringLiteral("Torvel producción"), QStringLiteral("kelda4 logs"),
                              QStringLiteral("Cantera"),           QStringLiteral("Velor bot"),
                              QStringLiteral("Ferno 17"),          QStringLiteral("NAS"),
                              QStringLiteral("Alvastro"),          QStringLiteral("monitor")};

const QRegularExpression kClic(QRegularExpression::anchoredPattern(
    QStringLiteral(R"(activa=(true|false) key=(true|false) --- clic en ficha (\d+) \((.*)\))")));

// The clicks of one run: chip index and the title the line names, in order.
QList<std::pair<int, QString>> clics(const CorridaCaptura& c) {
    QList<std::pair<int, QString>> r;
    for (const QString& l : c.empiezan(QStringLiteral("activa="))) {
        const QRegularExpressionMatch m = kClic.match(l);
        EXPECT_TRUE(m.hasMatch()) << l.toStdString();
        if (m.hasMatch()) r.append({m.captured(3).toInt(), m.captured(4)});
    }
    return r;
}

struct Ficha {
    int x, y;
};

// A book of three servers: the sidebar shows three rows, so the chip dragged on the eleventh
// tick is a row.
QList<Servidor> tresServidores() {
    QList<Servidor> r{torvel1()};
    for (const char* nombre : {"kelda4", "cantera"}) {
        Servidor s;
        s.nombre = QString::fromLatin1(nombre);
        s.host = QStringLiteral("127.0.0.1");
        s.puerto = 1;
        r << s;
    }
    return r;
}

void preferencias(const CorridaCaptura& c, const QJsonObject& valores) {
    QDir().mkpath(c.configuracion() + QStringLiteral("/Pellmora"));
    QFile f(c.configuracion() + QStringLiteral("/Pellmora/preferencias.json"));
    if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(valores).toJson());
}

// The X server with a window manager for the runs a desktop would show; it goes with the batch.
std::unique_ptr<PantallaVirtual>& pantalla() {
    static std::unique_ptr<PantallaVirtual> p;
    return p;
}

// The double-click run's own: another app's window at the same place would take its clicks.
std::unique_ptr<PantallaVirtual>& pantallaZoom() {
    static std::unique_ptr<PantallaVirtual> p;
    return p;
}

void enPantalla(CorridaCaptura& c, std::unique_ptr<PantallaVirtual>& p = pantalla()) {
    if (!p) p = std::make_unique<PantallaVirtual>(PantallaVirtual::Gestor::openbox);
    if (!p->lista()) return;
    c.entorno().insert(QStringLiteral("DISPLAY"), p->display());
    c.entorno().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
}

const QRegularExpression kVentana(QStringLiteral(R"(^VENTANA (-?\d+) (-?\d+) (\d+) (\d+) )"));

// Once the window has been reported, a double click with the real pointer on the empty top
// strip above the sidebar's search field: the window manager's move must not swallow the
// second click, so the window fills the screen.
void dobleClicArriba(const CorridaCaptura& c) {
    static bool hecho = false;
    if (hecho || !pantallaZoom() || !pantallaZoom()->lista()) return;
    // The first reports may come before the window manager has placed and framed the window:
    // aim at where it stands now, once it is the active window.
    const QStringList ventanas = c.empiezan(QStringLiteral("VENTANA "));
    const QStringList fichas = c.empiezan(QStringLiteral("FICHA 0 "));
    if (ventanas.size() < 3 || fichas.isEmpty() || !ventanas.last().endsWith(QLatin1String(" key=principal"))) return;
    const QRegularExpressionMatch v = kVentana.match(ventanas.last());
    if (!v.hasMatch()) return;
    hecho = true;
    // The tab chips stand in the top strip; 14 px above their centre is the sidebar's strip.
    const int y = fichas.last().split(QLatin1Char(' ')).value(3).toInt() - 14;
    const int x = v.captured(1).toInt() + 130;
    pantallaZoom()->xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x), QString::number(y),
                             QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
}

// Eight tab chips alone; the same with the sidebar's torvel1 row in front of them; with three
// rows, whose second the eleventh tick drags, offscreen and on a desktop; the geometry report
// with that row, and with the sidebar put away; the three toggles.
struct Corridas {
    CorridaCaptura* clicsSolas = nullptr;
    CorridaCaptura* clicsConFila = nullptr;
    CorridaCaptura* clicsFilas = nullptr;
    CorridaCaptura* clicsFilasX11 = nullptr;
    CorridaCaptura* fichas = nullptr;
    CorridaCaptura* fichasSinBarra = nullptr;
    CorridaCaptura* zoom = nullptr;
    CorridaCaptura* barra = nullptr;
};

Corridas& corridas() {
    static Corridas c;
    return c;
}

[[maybe_unused]] const bool registradas = LoteCaptura::registrar([] {
    Corridas& c = corridas();
    // clics quits by itself on its fourteenth tick, about 22 s after its start.
    c.clicsSolas = &LoteCaptura::nueva(QStringLiteral("clics"));
    c.clicsSolas->entorno().insert(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1"));
    // Up to the click whose index has no tab.
    c.clicsConFila = &LoteCaptura::nueva(QStringLiteral("clics"), [](const CorridaCaptura& r) {
        return r.empiezan(QStringLiteral("activa=")).size() >= 9;
    });
    c.clicsConFila->conServidores({torvel1()});
    // These end by themselves: the row's drag must not hold them.
    c.clicsFilas = &LoteCaptura::nueva(QStringLiteral("clics"));
    c.clicsFilas->conServidores(tresServidores());
    c.clicsFilasX11 = &LoteCaptura::nueva(QStringLiteral("clics"));
    c.clicsFilasX11->conServidores(tresServidores());
    enPantalla(*c.clicsFilasX11);
    c.fichasSinBarra = &LoteCaptura::nueva(QStringLiteral("fichas"), [](const CorridaCaptura& r) {
        return r.empiezan(QStringLiteral("VENTANA ")).size() >= 2;
    });
    c.fichasSinBarra->conServidores(tresServidores());
    preferencias(*c.fichasSinBarra, {{QStringLiteral("barraOculta"), true}});
    c.zoom = &LoteCaptura::nueva(
        QStringLiteral("fichas"),
        [](const CorridaCaptura& r) {
            for (const QString& l : r.empiezan(QStringLiteral("VENTANA ")))
                if (kVentana.match(l).captured(3) == QLatin1String("1280")) return true;
            return r.empiezan(QStringLiteral("VENTANA ")).size() >= 25;
        },
        dobleClicArriba);
    enPantalla(*c.zoom, pantallaZoom());
    // Two reports and their pictures.
    c.fichas = &LoteCaptura::nueva(QStringLiteral("fichas"), [](const CorridaCaptura& r) {
        return r.empiezan(QStringLiteral("VENTANA ")).size() >= 2 && QFile::exists(r.foto().replace(".png", "-t2.png"));
    });
    c.fichas->conServidores({torvel1()});
    c.barra = &LoteCaptura::nueva(QStringLiteral("barra"));
});

TEST(EscenariosFichas, ClicksGeometryAndSidebarToggles) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    const CorridaCaptura& clicsSolas = *corridas().clicsSolas;
    const CorridaCaptura& clicsConFila = *corridas().clicsConFila;
    const CorridaCaptura& fichas = *corridas().fichas;
    const CorridaCaptura& barra = *corridas().barra;
    for (const CorridaCaptura* c : {&clicsSolas, &clicsConFila, &fichas, &barra}) {
        EXPECT_TRUE(c->termino()) << c->escenario().toStdString();
        EXPECT_TRUE(c->salioBien()) << c->escenario().toStdString();
    }

    {
        SCOPED_TRACE("clics, tab chips alone");
        const QList<std::pair<int, QString>> l = clics(clicsSolas);
        ASSERT_EQ(l.size(), 14) << clicsSolas.lineas().join('\n').toStdString();
        for (int n = 1; n <= 14; ++n) {
            EXPECT_EQ(l[n - 1].first, n % 8) << n;
            EXPECT_FALSE(l[n - 1].second.isEmpty()) << n;
        }
        // Before the drag of tick 11 nothing has moved: the titles are the demo titles.
        for (int n = 1; n <= 11; ++n) EXPECT_EQ(l[n - 1].second, kTitulos[n % 8]) << n;
        EXPECT_EQ(clicsSolas.empiezan(QStringLiteral("--- ")).size(), 0);
        // The drag moved a chip, never the window.
        EXPECT_TRUE(clicsSolas.lineas().join('\n').contains(QStringLiteral("] ventana NO se movió al arrastrar ✓")))
            << clicsSolas.lineas().join('\n').toStdString();
        // The last click landed: the session saved at quit has its tab active.
        const QJsonObject panel = leerJson(clicsSolas.datos() + QStringLiteral("/sesion.json"))
                                      .value(QStringLiteral("paneles")).toArray().first().toObject();
        const int activa = panel.value(QStringLiteral("activa")).toInt(-1);
        EXPECT_EQ(activa, l.last().first);
        EXPECT_EQ(panel.value(QStringLiteral("pestanas")).toArray().at(activa).toObject()
                      .value(QStringLiteral("titulo")).toString(), l.last().second);
        // It quit by itself, before the end picture.
        EXPECT_FALSE(QFile::exists(clicsSolas.foto()));
    }
    {
        SCOPED_TRACE("clics, the sidebar row first");
        // Ten chips (the row and nine tabs): the index counts the row, the title does not.
        const QList<std::pair<int, QString>> l = clics(clicsConFila);
        ASSERT_GE(l.size(), 9);
        for (int n = 1; n <= 7; ++n) EXPECT_EQ(l[n - 1], std::make_pair(n, kTitulos[n])) << n;
        EXPECT_EQ(l[7], std::make_pair(8, QStringLiteral("SFTP · Este equipo · torvel1")));
        EXPECT_EQ(l[8], std::make_pair(9, QStringLiteral("?")));
    }
    for (const CorridaCaptura* c : {corridas().clicsFilas, corridas().clicsFilasX11}) {
        SCOPED_TRACE(c == corridas().clicsFilas ? "clics, three rows, offscreen" : "clics, three rows, on a desktop");
        if (c == corridas().clicsFilasX11) {
            ASSERT_TRUE(pantalla() && pantalla()->lista()) << (pantalla() ? pantalla()->razon().toStdString() : "");
        }
        // Three rows and nine tabs; the drag of the eleventh tick takes the second row, and
        // the run still ends by itself after the fourteenth click.
        const QList<std::pair<int, QString>> l = clics(*c);
        ASSERT_EQ(l.size(), 14) << c->lineas().join('\n').toStdString();
        for (int n = 1; n <= 14; ++n) EXPECT_EQ(l[n - 1].first, n % 12) << n;
        EXPECT_TRUE(c->salioBien()) << c->estado();
        EXPECT_FALSE(QFile::exists(c->foto())) << "ended at the end picture's limit instead";
    }
    {
        SCOPED_TRACE("fichas, a double click on the top strip under a window manager");
        ASSERT_TRUE(pantallaZoom() && pantallaZoom()->lista()) << (pantallaZoom() ? pantallaZoom()->razon().toStdString() : "");
        const QStringList ventanas = corridas().zoom->empiezan(QStringLiteral("VENTANA "));
        ASSERT_FALSE(ventanas.isEmpty());
        // Maximised, the frame may hang a border's width past the screen's edges.
        EXPECT_LT(kVentana.match(ventanas.first()).captured(3).toInt(), 1280) << "filled the screen before the click";
        EXPECT_GE(kVentana.match(ventanas.last()).captured(3).toInt(), 1280) << ventanas.join('\n').toStdString();
    }
    {
        SCOPED_TRACE("fichas, the sidebar put away");
        const CorridaCaptura& f = *corridas().fichasSinBarra;
        const QStringList& todas = f.lineas();
        const qsizetype inicio = todas.indexOf(f.empiezan(QStringLiteral("VENTANA ")).value(0));
        ASSERT_GE(inicio, 0) << todas.join('\n').toStdString();
        const QRegularExpression reVentana(QStringLiteral(R"(^VENTANA (-?\d+) (-?\d+) (\d+) (\d+) )"));
        const QRegularExpressionMatch v = reVentana.match(todas[inicio]);
        ASSERT_TRUE(v.hasMatch());
        const QRect marco(v.captured(1).toInt(), v.captured(2).toInt(), v.captured(3).toInt(), v.captured(4).toInt());
        const QRegularExpression reFicha(QRegularExpression::anchoredPattern(QStringLiteral(R"(FICHA (\d+) (-?\d+) (-?\d+))")));
        int cuantas = 0;
        for (qsizetype k = inicio + 1; k < todas.size(); ++k) {
            const QRegularExpressionMatch m = reFicha.match(todas[k]);
            if (!m.hasMatch()) break;
            ++cuantas;
            EXPECT_TRUE(marco.contains(m.captured(2).toInt(), m.captured(3).toInt())) << todas[k].toStdString();
        }
        // The nine tabs only: the put-away sidebar's rows wait outside the window.
        EXPECT_EQ(cuantas, 9) << todas.join('\n').toStdString();
    }
    {
        SCOPED_TRACE("fichas");
        const QStringList ventanas = fichas.empiezan(QStringLiteral("VENTANA "));
        ASSERT_GE(ventanas.size(), 2);
        const QRegularExpression reVentana(QRegularExpression::anchoredPattern(QStringLiteral(
            R"(VENTANA (-?\d+) (-?\d+) (\d+) (\d+) paneles=1 mosaico=0 orientacion=horizontal activa=8 pares= key=(principal|otra|ninguna))")));
        const QRegularExpressionMatch v = reVentana.match(ventanas.first());
        ASSERT_TRUE(v.hasMatch()) << ventanas.first().toStdString();
        const QRect marco(v.captured(1).toInt(), v.captured(2).toInt(), v.captured(3).toInt(), v.captured(4).toInt());
        // Each report is one write: its chip lines follow its window line at once.
        const QStringList& todasLineas = fichas.lineas();
        const qsizetype inicio = todasLineas.indexOf(ventanas.first());
        QList<Ficha> chips;
        const QRegularExpression reFicha(QRegularExpression::anchoredPattern(QStringLiteral(R"(FICHA (\d+) (-?\d+) (-?\d+))")));
        for (qsizetype k = inicio + 1; k < todasLineas.size(); ++k) {
            const QRegularExpressionMatch f = reFicha.match(todasLineas[k]);
            if (!f.hasMatch()) break;
            EXPECT_EQ(f.captured(1).toInt(), chips.size());
            chips.append({f.captured(2).toInt(), f.captured(3).toInt()});
        }
        // The torvel1 row, the eight demo tabs and the file browser.
        ASSERT_EQ(chips.size(), 10) << todasLineas.join('\n').toStdString();
        for (int i = 0; i < chips.size(); ++i) {
            EXPECT_TRUE(marco.contains(chips[i].x, chips[i].y)) << i << ": " << chips[i].x << " " << chips[i].y;
            if (i > 0) {
                EXPECT_LT(chips[i - 1].x, chips[i].x) << i;
            }
        }
        // The tab chips stand in one row, below the top of the window.
        for (int i = 2; i < chips.size(); ++i) EXPECT_EQ(chips[i].y, chips[1].y) << i;
        for (const char* nombre : {"foto-t1.png", "foto-t2.png"}) {
            const QString ruta = fichas.foto().replace(QStringLiteral("foto.png"), QString::fromLatin1(nombre));
            const QImage foto(ruta, "PNG");
            EXPECT_GE(foto.width(), 900) << nombre;
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(ruta).constData(), &st), 0) << nombre;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << nombre;
        }
    }
    {
        SCOPED_TRACE("barra");
        EXPECT_EQ(barra.empiezan(QStringLiteral("--- ")),
                  QStringList({QStringLiteral("--- alternar barra 1"), QStringLiteral("--- alternar barra 2"),
                               QStringLiteral("--- alternar barra 3")}));
        // Shown, hidden, slid in, slid out: it ends hidden, and the app keeps that.
        EXPECT_TRUE(leerJson(barra.configuracion() + QStringLiteral("/Pellmora/preferencias.json"))
                        .value(QStringLiteral("barraOculta")).toBool());
        EXPECT_FALSE(QImage(barra.foto(), "PNG").isNull());
    }
}

}  // namespace
