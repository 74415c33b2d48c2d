// A line that scrolls into the scroll-back comes back from it as it was on the screen: every
// character (wide, combined, beyond the basic plane), both halves of wide characters, every
// colour and look, blanks never written and blanks written.
#include "platform/EmuladorTerminalModelo.h"

#include <gtest/gtest.h>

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

}  // namespace
