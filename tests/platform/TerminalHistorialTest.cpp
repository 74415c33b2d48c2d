// A line that scrolls into the scroll-back comes back from it as it was on the screen: every
// character (wide, combined, beyond the basic plane), both halves of wide characters, every
// colour and look, blanks never written and blanks written. Lines where wide characters of
// three or four bytes outnumber single-cell ones are kept in another form than the rest.
#include "platform/EmuladorTerminalModelo.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct CasoHistorial {
    const char* nombre;
    const char* entrada;  // written on a clear 6 x 24 screen
};

const CasoHistorial kCasos[] = {
    {"ascii_y_colores", "plain \x1b[31mred\x1b[0m \x1b[1;4;38;2;1;2;3;48;5;200mmixed\x1b[0m  \x1b[44m  \x1b[0m"},
    {"latin_cjk_emoji", "\xc3\xb1" "and\xc3\xba " "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" " \xf0\x9f\x98\x80" "!\r\nconexi\xc3\xb3n \xe2\x82\xac \xd0\xba"},
    {"anchos_con_color", "\x1b[7m\xe4\xb8\xad\x1b[0;32m\xe6\x96\x87\x1b[0m|\x1b[4:3m\xe5\xad\x97\x1b[0m"},
    {"marcas_combinadas", "n\xcc\x83o e\xcc\x81\xcc\x82 \xe6\x97\xa5\xe3\x82\x99 x\xe2\x83\x9d"},
    {"mitad_pisada", "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\x1b[1;2HX\x1b[1;6HY"},
    {"ancho_en_el_margen", "\x1b[1;23H\xe4\xb8\xad\xe6\x96\x87"},
    {"huecos_sin_escribir", "a\x1b[1;10Hb\x1b[1;20H\x1b[45m \x1b[0m"},
    {"estilos_raros", "\x1b[2mfaint\x1b[0m \x1b[8mhidden\x1b[0m \x1b[53;58;5;9;4:2mover\x1b[0m \x1b[9;5;3mx\x1b[0m"},
    {"pares_con_estrechos", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe2\x94\x80\xe2\x82\xac\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\x1b[31m\xe6\x97\xa5\x1b[0m\xe2\x94\x80\xe2\x94\xbc\xf0\x9f\x98\x80"},
    {"estrechos_con_un_ancho", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\xbc\xe2\x94\x80\xe2\x94\x80\xe2\x94\x82\xe2\x82\xac \xe6\x97\xa5 \xe2\x94\x80\xe2\x94\x80"},
    {"pares_pisados", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\x1b[1;2HX\x1b[1;5H\xe2\x94\x80\x1b[2;1H\xe4\xb8\xad\xcc\x81\xe6\x96\x87\xe5\xad\x97\x1b[2;3H\xe2\x82\xac"},
    {"fuera_de_unicode_basico", "\xf0\x9d\x90\x80\xf0\xa0\x80\x80 \xef\xbf\xbd \xc2\xa0|"},
};

class Historial : public ::testing::TestWithParam<CasoHistorial> {};

TEST_P(Historial, LineasVuelvenComoEstaban) {
    EmuladorTerminalModelo m(6, 24);
    m.fijarCapacidadHistorial(100);
    m.alimentar(GetParam().entrada, std::strlen(GetParam().entrada));
    std::vector<std::vector<CeldaTerminal>> antes;
    std::vector<CeldaTerminal> t;
    for (int r = 0; r < m.filas(); ++r) {
        int largo = 0;
        const CeldaTerminal* f = m.linea(m.lineasHistorial() + r, t, &largo);
        antes.emplace_back(f, f + largo);
    }
    const std::vector<QString> textos = [&] {
        std::vector<QString> v;
        for (int r = 0; r < m.filas(); ++r) v.push_back(m.texto(PosicionTerminal{0, r}, PosicionTerminal{m.columnas() - 1, r}));
        return v;
    }();
    // Every row of the screen scrolls up into the scroll-back.
    const std::string bajar = "\x1b[0m\x1b[6;1H" + std::string(std::size_t(m.filas()), '\n');
    m.alimentar(bajar.data(), bajar.size());
    ASSERT_EQ(m.lineasHistorial(), m.filas());
    for (int r = 0; r < m.filas(); ++r) {
        int largo = 0;
        const CeldaTerminal* f = m.linea(r, t, &largo);
        ASSERT_GE(largo, m.columnas());
        // The blanks a line ends with come back as blanks never written.
        auto blanco = [](const CeldaTerminal& x) { return (x.c == 0 || x.c == ' ') && x.fg == 0 && x.bg == 0 && x.ex == 0; };
        int fin = m.columnas();
        while (fin > 0 && blanco(antes[std::size_t(r)][std::size_t(fin - 1)])) --fin;
        for (int c = 0; c < m.columnas(); ++c) {
            const CeldaTerminal& a = antes[std::size_t(r)][std::size_t(c)];
            const CeldaTerminal& b = f[c];
            if (c >= fin) {
                EXPECT_EQ(b, CeldaTerminal{}) << "row " << r << " col " << c;
                continue;
            }
            EXPECT_EQ(b.c, a.c) << "row " << r << " col " << c;
            EXPECT_EQ(b.fg, a.fg) << "row " << r << " col " << c;
            EXPECT_EQ(b.bg, a.bg) << "row " << r << " col " << c;
            EXPECT_EQ(b.ex, a.ex) << "row " << r << " col " << c;
            EXPECT_EQ(m.textoDe(b), m.textoDe(a)) << "row " << r << " col " << c;
        }
        EXPECT_EQ(m.texto(PosicionTerminal{0, r}, PosicionTerminal{m.columnas() - 1, r}), textos[std::size_t(r)]) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(ModeloTerminal, Historial, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<CasoHistorial>& i) { return std::string(i.param.nombre); });

// A ring slot that held a long line of wide characters and then a short one keeps the short
// one's content only; lines going round the ring many times come back as written.
TEST(ModeloTerminal, ScrollbackRingReusesSlotsWithoutMixingLines) {
    EmuladorTerminalModelo m(3, 30);
    m.fijarCapacidadHistorial(4);
    const std::string largo = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\n";
    for (int vuelta = 0; vuelta < 5; ++vuelta) {
        for (int i = 0; i < 4; ++i) {
            const std::string corta = "l" + std::to_string(vuelta) + std::to_string(i) + "\r\n";
            m.alimentar(largo.data(), largo.size());
            m.alimentar(corta.data(), corta.size());
        }
    }
    ASSERT_EQ(m.lineasHistorial(), 4);
    for (int r = 0; r < 4; ++r) {
        const QString t = m.texto(PosicionTerminal{0, r}, PosicionTerminal{m.columnas() - 1, r});
        if (r % 2 == 0) EXPECT_EQ(t, QString::fromUtf8("日本語日本語日本語")) << r;
        else EXPECT_EQ(t, QStringLiteral("l4%1").arg(r / 2 + 1)) << r;
    }
}

// A line asked for above the oldest one kept (by a view whose lines just left a full
// scroll-back) reads as a blank line of the screen's width, never as memory before the ring's;
// the dropped lines are told as dropped, and as a change.
TEST(ModeloTerminal, LinesAboveTheOldestKeptReadBlank) {
    EmuladorTerminalModelo m(3, 12);
    m.fijarCapacidadHistorial(5);
    for (int i = 0; i < 40; ++i) m.alimentar(QStringLiteral("\x1b[31mlinea %1\r\n").arg(i).toUtf8());
    ASSERT_EQ(m.lineasHistorial(), 5);
    std::vector<CeldaTerminal> t(1);
    for (int indice : {-1, -5, -6, -40}) {
        int largo = -1;
        const CeldaTerminal* f = m.linea(indice, t, &largo);
        ASSERT_EQ(largo, m.columnas()) << indice;
        for (int c = 0; c < largo; ++c) EXPECT_EQ(f[c], CeldaTerminal{}) << indice << " " << c;
    }
    QSignalSpy cambio(&m, &EmuladorTerminalModelo::cambio);
    const qint64 descartadas = m.lineasDescartadas();
    m.fijarCapacidadHistorial(2);
    EXPECT_EQ(m.lineasDescartadas(), descartadas + 3);
    EXPECT_EQ(cambio.count(), 1);
}

// Line `i` of a long stream: its number, then pieces of accented Latin, CJK, emoji and ASCII
// in a colour, of a length that changes from line to line (up to about a hundred columns).
struct LineaFlujo {
    std::string bytes;
    QString texto;
};
LineaFlujo lineaFlujo(int i) {
    static const char* const kPiezas[] = {"\xe6\x97\xa5\xe6\x9c\xac", "\xc3\xb1" "and\xc3\xba", "\xf0\x9f\x98\x80", "abc", "\xc3\xa9"};
    LineaFlujo l;
    std::string texto = "L";
    texto += std::to_string(i);
    texto += ':';
    l.bytes = texto + "\x1b[3" + std::to_string(i % 8) + "m";
    const int piezas = (i * 7) % 20;
    for (int k = 0; k < piezas; ++k) {
        if (k == piezas / 2) l.bytes += "\x1b[1;4m";
        l.bytes += kPiezas[(i + k) % 5];
        texto += kPiezas[(i + k) % 5];
    }
    l.bytes += "\x1b[0m\r\n";
    l.texto = QString::fromStdString(texto);
    return l;
}

// The scroll-back's lines keep their bytes one after another in large blocks that are freed as
// their lines leave. Through a stream many times larger than the scroll-back, capacity changes,
// reflows and clearing, every line kept reads back as it was written.
TEST(ModeloTerminal, ScrollbackKeepsEveryLineWhileLinesComeAndGo) {
    EmuladorTerminalModelo m(3, 120);
    m.fijarCapacidadHistorial(500);
    int escritas = 0;
    auto escribir = [&](int n) {
        std::string bloque;
        for (int k = 0; k < n; ++k) bloque += lineaFlujo(escritas++).bytes;
        m.alimentar(bloque.data(), bloque.size());
    };
    // The screen holds the last two lines and the cursor's row; the scroll-back, those before.
    auto comprobar = [&](int esperadas, const char* paso) {
        ASSERT_EQ(m.lineasHistorial(), esperadas) << paso;
        const int primera = escritas - 2 - esperadas;
        for (int r = 0; r < esperadas; ++r) {
            const QString t = m.texto(PosicionTerminal{0, r}, PosicionTerminal{m.columnas() - 1, r});
            ASSERT_EQ(t.toStdString(), lineaFlujo(primera + r).texto.toStdString()) << paso << ", row " << r;
        }
    };
    // Every line still in the buffer, in order and whole: a reflow keeps them, and the rows
    // that no longer fit leave from the top (the oldest line may have lost its first rows).
    // A wide character that does not fit at the margin of a narrower screen leaves a blank
    // there, read as a space; the lines written have none of their own.
    auto comprobarLogicas = [&](const char* paso) {
        const QStringList lineas = m.texto(PosicionTerminal{0, 0}, PosicionTerminal{m.columnas() - 1, m.lineasTotales() - 1})
                                       .remove(QLatin1Char(' '))
                                       .split(QLatin1Char('\n'));
        ASSERT_GE(lineas.size(), 300) << paso;
        EXPECT_EQ(lineas.back(), QString()) << paso;
        const int n = int(lineas.size()) - 1;
        for (int k = 0; k < n; ++k) {
            const QString esperada = lineaFlujo(escritas - n + k).texto;
            if (k == 0) EXPECT_TRUE(esperada.endsWith(lineas[0])) << paso << ": " << lineas[0].toStdString();
            else ASSERT_EQ(lineas[k].toStdString(), esperada.toStdString()) << paso << ", line " << k;
        }
    };

    escribir(3000);
    comprobar(500, "stream");
    m.fijarCapacidadHistorial(200);
    comprobar(200, "capacity lowered");
    escribir(777);
    comprobar(200, "stream after lowering");
    m.fijarCapacidadHistorial(1000);
    escribir(1500);
    comprobar(1000, "capacity raised");
    m.redimensionar(3, 50);
    comprobarLogicas("narrower");
    m.redimensionar(3, 120);
    comprobarLogicas("wider again");
    escribir(1100);
    comprobar(1000, "stream after reflow");
    m.alimentar("\x1b[3J", 4);
    ASSERT_EQ(m.lineasHistorial(), 0);
    escribir(40);
    comprobar(40, "after clearing");
}

// A line whose bytes outgrow a block of the scroll-back gets a block of its own.
TEST(ModeloTerminal, ScrollbackKeepsLinesLargerThanItsBlocks) {
    const int columnas = 30000;
    EmuladorTerminalModelo m(2, columnas);
    m.fijarCapacidadHistorial(3);
    std::vector<QString> escritas;
    for (int i = 0; i < 8; ++i) {
        std::string linea;
        // Emoji, each of two columns and four bytes (and a mark for its right half); or ASCII.
        for (int c = 0; c + 2 <= columnas; c += 2) linea += i % 2 ? "ab" : "\xf0\x9f\x98\x80";
        linea = "\x1b[3" + std::to_string(i % 8) + "m" + linea + "\x1b[0m\r\n";
        m.alimentar(linea.data(), linea.size());
        escritas.push_back(QString::fromUtf8(linea.substr(5, linea.size() - 5 - 6)));
    }
    ASSERT_EQ(m.lineasHistorial(), 3);
    for (int r = 0; r < 3; ++r) {
        // The screen holds the last line and the cursor's row.
        const QString t = m.texto(PosicionTerminal{0, r}, PosicionTerminal{columnas - 1, r});
        EXPECT_TRUE(t == escritas[std::size_t(4 + r)]) << "row " << r << ": " << t.left(20).toStdString() << "... of " << t.size();
    }
}

}  // namespace
