// What is written straight into the screen (text, line breaks, SGR, cursor moves, erases) must
// leave exactly what the parser would have left: many generated streams go through two models,
// one with direct writing and one without, cut into the same random pieces and resized between
// pieces, and every cell, line join, cursor and scroll-back line must match.
#include "platform/EmuladorTerminalModelo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

class Generador {
public:
    explicit Generador(uint32_t semilla) : rng_(semilla) {}

    std::string flujo(std::size_t bytes) {
        std::string s;
        while (s.size() < bytes) pieza(s);
        return s;
    }

    int entre(int a, int b) { return a + int(rng_() % unsigned(b - a + 1)); }

private:
    std::mt19937 rng_;

    void texto(std::string& s, int largo) {
        for (int i = 0; i < largo; ++i) s.push_back(entre(0, 9) == 0 ? ' ' : char(entre(0x21, 0x7e)));
    }

    void pieza(std::string& s) {
        const std::string n1 = std::to_string(entre(1, 30)), n2 = std::to_string(entre(1, 90));
        switch (entre(0, 50)) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: texto(s, entre(1, 250)); break;
        case 8: case 9: s += "\r\n"; break;
        case 10: s += "\n"; break;
        case 11: s += "\r"; break;
        case 12: s += entre(0, 1) ? "\t" : "\b"; break;
        case 13: {
            static const char* const kUtf8[] = {"\xc3\xa9", "\xe4\xb8\xad", "\xcc\x83", "n\xcc\x83", "\xf0\x9f\x98\x80", "\xc3", "\xe4\xb8", "\xa9", "\xff"};
            s += kUtf8[entre(0, 8)];
            break;
        }
        case 14: case 15: {
            static const char* const kSgr[] = {"0", "1", "3", "4", "7", "9", "31", "42", "38;5;200", "48;2;1;2;3", "1;4;35", ""};
            s += "\x1b[" + std::string(kSgr[entre(0, 11)]) + "m";
            break;
        }
        case 16: s += "\x1b[" + n1 + ";" + n2 + "H"; break;
        case 17: {
            static const char kMov[] = "ABCDEFGdJKLMPX@STb";
            s += "\x1b[" + std::to_string(entre(0, 5)) + kMov[entre(0, 17)];
            break;
        }
        case 18: s += entre(0, 2) ? "\x1b[" + std::to_string(entre(1, 10)) + ";" + std::to_string(entre(5, 40)) + "r" : std::string("\x1b[r"); break;
        case 19: s += entre(0, 1) ? "\x1b[4h" : "\x1b[4l"; break;
        case 20: s += entre(0, 1) ? "\x1b[?7l" : "\x1b[?7h"; break;
        case 21: {
            static const char* const kJuegos[] = {"\x1b(0", "\x1b(B", "\x1b)0", "\x1b(A", "\x0e", "\x0f", "\x1bN", "\x1bO", "\x1bn", "\x1b*0"};
            s += kJuegos[entre(0, 9)];
            break;
        }
        case 22: s += entre(0, 1) ? "\x1b[?1049h" : "\x1b[?1049l"; break;
        case 23: s += entre(0, 1) ? "\x1b[?6h" : "\x1b[?6l"; break;
        case 24: s += entre(0, 1) ? "\x1b[?69h\x1b[5;30s" : "\x1b[?69l"; break;
        case 25: s += entre(0, 1) ? "\x1b[20h" : "\x1b[20l"; break;
        case 26: {
            // Double-size lines, and what takes them off the screen again; the screen of test
            // letters, which writes every row without wrapping.
            static const char* const kDobles[] = {"\x1b#6", "\x1b#5", "\x1b#3", "\x1b#4", "\x1b[2J", "\x1b[2K", "\x1b#8"};
            s += kDobles[entre(0, 6)];
            break;
        }
        case 27: s += entre(0, 3) ? "\x1b" "7" : "\x1b" "8"; break;
        case 28: s += entre(0, 1) ? "\x1b[4294967300h" : "\x1b[2147483651l"; break;
        case 29: s += "\x1b]0;t\x07"; break;
        case 30: if (entre(0, 5) == 0) s += "\x1b" "c"; break;
        case 31: s += "\x1bM"; break;
        case 32: s += "\x1b[?1047h"; break;
        case 33: s += "\x1b["; s += std::string(std::size_t(entre(10, 25)), ';'); s += "1m"; break;
        case 34: s += "\x1b[" + n1; break;  // cut short by whatever follows
        // The sequences acted on without the parser, in every form they come in.
        case 35: case 36: {
            static const char* const kSgr[] = {"22", "23", "24", "25", "27", "29", "39", "49", "5", "92", "103", "38;2;255;0;10",
                                               "38;5;7;48;5;100", "1;;4", "21", "11", "10", "4:3", "38;5", "48;2;1;2", "0;1;3;4;5;7;9",
                                               "38;5;300", "97;107", ";1", "1;4;24;22"};
            s += "\x1b[" + std::string(kSgr[entre(0, 24)]) + "m";
            break;
        }
        case 37: {
            static const char* const kBorrar[] = {"K", "0K", "1K", "2K", "3K", "J", "0J", "1J", "2J", "3J", ";K", "1;2K"};
            s += "\x1b[" + std::string(kBorrar[entre(0, 11)]);
            break;
        }
        case 38: {
            static const char* const kCup[] = {"H", ";5H", "0;0H", "99;999H", "5H", "3;H", "2;3;4H", "f"};
            s += "\x1b[" + std::string(kCup[entre(0, 7)]);
            break;
        }
        case 39: {
            static const char kMov[] = "ABCD";
            s += "\x1b[" + (entre(0, 2) ? std::to_string(entre(0, 200)) : std::string()) + kMov[entre(0, 3)];
            break;
        }
        case 40: case 41: {
            // Short words between colours, the way coloured output comes.
            for (int k = entre(1, 12); k > 0; --k) {
                s += "\x1b[" + std::to_string(30 + entre(0, 7)) + "m";
                texto(s, entre(1, 9));
                s += "\x1b[0m ";
            }
            break;
        }
        case 42: s += "\xcc\x81"; break;  // a combining mark for whatever glyph came last
        // Full-screen output: a place, then a few letters.
        case 43: s += "\x1b[" + n1 + ";" + n2 + "H"; texto(s, entre(1, 6)); break;
        // What the model does itself: save and restore, the rarer looks, line insertion.
        case 44: {
            static const char* const kPropias[] = {"\x1b[s", "\x1b[u", "\x1b[2;8;53m", "\x1b[58;5;3m", "\x1b[4:3;58:2::1:2:3m", "\x1b[22;28;55;59m",
                                                   "\x1b[2L", "\x1b[M", "\x1b[?1048h", "\x1b[?1048l", "\x1b[3b", "\xe1\xaa\xb0", "\xf0\x9f\x89\xa0"};
            s += kPropias[entre(0, 12)];
            break;
        }
        // A string the model answers itself after a stray ESC or an unfinished sequence.
        case 45: {
            static const char* const kAbiertas[] = {"\x1b", "\x1b[", "\x1b[2", "\x1b[?1;", "\x1b#", "\x1b(", "\x1b[1$", ""};
            s += kAbiertas[entre(0, 7)];
            s += entre(0, 1) ? "\x1bP$q\"p\x1b\\" : "\x1bP$q\"p\x07";
            break;
        }
        // Position reports, in origin mode or not.
        case 46: s += entre(0, 2) ? "\x1b[6n" : "\x1b[?6n"; break;
        // A wide character at the right margin, autowrap turned off or on after it.
        case 47:
            s += "\x1b[" + n1 + ";999H";
            for (int k = entre(1, 3); k > 0; --k) s += "\xe6\x97\xa5";
            s += entre(0, 1) ? "\x1b[?7l" : "\x1b[?7h";
            break;
        // The other screen, in its every form.
        case 48: {
            static const char* const kPantallas[] = {"\x1b[?1049h", "\x1b[?1049l", "\x1b[?1047h", "\x1b[?1047l", "\x1b[?47h", "\x1b[?47l"};
            s += kPantallas[entre(0, 5)];
            break;
        }
        default: texto(s, entre(20, 400)); s += "\r\n"; break;
        }
    }
};

void compararModelos(const EmuladorTerminalModelo& a, const EmuladorTerminalModelo& b, const std::string& donde) {
    ASSERT_EQ(a.cursor(), b.cursor()) << donde;
    ASSERT_EQ(a.pantallaAlterna(), b.pantallaAlterna()) << donde;
    ASSERT_EQ(a.lineasHistorial(), b.lineasHistorial()) << donde;
    ASSERT_EQ(a.lineasDescartadas(), b.lineasDescartadas()) << donde;
    std::vector<CeldaTerminal> ta, tb;
    for (int i = 0; i < a.lineasTotales(); ++i) {
        int na = 0, nb = 0;
        const CeldaTerminal* ca = a.linea(i, ta, &na);
        const CeldaTerminal* cb = b.linea(i, tb, &nb);
        ASSERT_EQ(na, nb) << donde << " line " << i;
        ASSERT_EQ(a.lineaContinua(i), b.lineaContinua(i)) << donde << " line " << i;
        ASSERT_EQ(a.lineaDoble(i), b.lineaDoble(i)) << donde << " line " << i;
        for (int c = 0; c < na; ++c) {
            ASSERT_EQ(a.textoDe(ca[c]).toStdString(), b.textoDe(cb[c]).toStdString()) << donde << " line " << i << " column " << c;
            ASSERT_EQ(ca[c].fg, cb[c].fg) << donde << " line " << i << " column " << c;
            ASSERT_EQ(ca[c].bg, cb[c].bg) << donde << " line " << i << " column " << c;
        }
    }
}

TEST(EscrituraDirecta, LeavesWhatTheParserLeaves) {
    for (uint32_t semilla = 1; semilla <= 400; ++semilla) {
        Generador g(semilla);
        const int filas = g.entre(1, 30), columnas = g.entre(1, 120);
        EmuladorTerminalModelo directo(filas, columnas), analizado(filas, columnas);
        ASSERT_TRUE(directo.escrituraDirecta());
        analizado.fijarEscrituraDirecta(false);
        directo.fijarCapacidadHistorial(200);
        analizado.fijarCapacidadHistorial(200);
        // The answers to the program's questions too.
        QByteArray respuestasDirecto, respuestasAnalizado;
        QObject::connect(&directo, &EmuladorTerminalModelo::salida, [&](const QByteArray& b) { respuestasDirecto += b; });
        QObject::connect(&analizado, &EmuladorTerminalModelo::salida, [&](const QByteArray& b) { respuestasAnalizado += b; });
        const std::string s = g.flujo(std::size_t(g.entre(2000, 12000)));
        std::size_t i = 0;
        int pieza = 0;
        while (i < s.size()) {
            const std::size_t n = std::min(s.size() - i, std::size_t(g.entre(0, 3) ? g.entre(1, 300) : g.entre(300, 5000)));
            directo.alimentar(s.data() + i, n);
            analizado.alimentar(s.data() + i, n);
            i += n;
            if (g.entre(0, 15) == 0) {
                const int f = g.entre(1, 30), c = g.entre(1, 120);
                directo.redimensionar(f, c);
                analizado.redimensionar(f, c);
            }
            const std::string donde = "seed " + std::to_string(semilla) + " piece " + std::to_string(pieza++);
            ASSERT_NO_FATAL_FAILURE(compararModelos(directo, analizado, donde));
            ASSERT_EQ(respuestasDirecto.toStdString(), respuestasAnalizado.toStdString()) << donde;
        }
    }
}

// What a tab may show as its very first bytes, or after other output: a stray ESC or an
// unfinished sequence before a DECRQSS that the model answers itself, position reports in
// origin mode, a wide character wrapped just before autowrap is turned off, double-width rows
// and the alternate screen, a new size while a full-screen program runs. Whole, byte by byte
// and in random pieces, at sizes from a single cell up: the cursor never leaves the screen
// (the same test runs under AddressSanitizer, where no write may land outside it), and both
// ways leave the same screen and give the same answers.
TEST(EscrituraDirecta, FirstBytesOfEveryShapeStayOnTheScreen) {
    const std::string letras(40, 'A');
    struct Caso {
        const char* nombre;
        std::string antes;
        std::string despues;  // after a new size
    };
    const Caso casos[] = {
        {"dcs_tras_esc", "\x1b\x1bP$q\"p\x1b\\" + letras, ""},
        {"dcs_con_bel_tras_esc", "\x1b\x1bP$q\"p\x07" + letras, ""},
        {"dcs_tras_csi", "\x1b[2\x1bP$q\"p\x1b\\J" + letras, ""},
        {"dcs_tras_csi_privada", "\x1b[?1;\x1bP$q\"p\x1b\\h" + letras, ""},
        {"dcs_tras_esc_numeral", "\x1b#\x1bP$q\"p\x1b\\8" + letras, ""},
        {"dos_dcs_tras_esc", "\x1b\x1bP$q\"p\x1b\\\x1bP$q\"p\x1b\\" + letras, letras},
        {"origen_y_posicion", "\x1b[2;4r\x1b[?6h\x1b[3;1H" + letras + "\x1b[6n\x1b[?6n", "\x1b[6n" + letras},
        {"ancho_y_sin_ajuste", "abc\xe6\x97\xa5\x1b[?7l" + letras + "\xe6\x97\xa5" + letras, "\x1b[?7h" + letras},
        {"doble_y_alterna", "\x1b#6AB\x1b[?1049h" + letras + "\x1b[?1049l" + letras, letras},
        {"alterna_con_doble", "\x1b[?1049h\x1b#6" + letras + "\x1b[?1049l" + letras, letras},
        {"nuevo_tamano_en_la_alterna", "\x1b#6AB\r\n\x1b[?1049h" + letras, "\x1b[?1049l\x1b[1;3H" + letras},
    };
    const std::pair<int, int> tamanos[] = {{1, 1}, {1, 2}, {2, 3}, {3, 7}, {5, 10}, {24, 80}};
    std::mt19937 rng(11);
    for (const Caso& c : casos) {
        for (const std::string previo : {"", "hola\r\nmundo\x1b[31m \xc3\xa9"}) {
            for (const auto& [filas, columnas] : tamanos) {
                for (int modo = 0; modo < 3; ++modo) {
                    const std::string donde = std::string(c.nombre) + (previo.empty() ? ", first" : ", after other output") + ", " +
                                              std::to_string(filas) + "x" + std::to_string(columnas) +
                                              (modo == 0 ? ", whole" : modo == 1 ? ", byte by byte" : ", random pieces");
                    EmuladorTerminalModelo directo(filas, columnas), analizado(filas, columnas);
                    analizado.fijarEscrituraDirecta(false);
                    QByteArray respuestasDirecto, respuestasAnalizado;
                    QObject::connect(&directo, &EmuladorTerminalModelo::salida, [&](const QByteArray& b) { respuestasDirecto += b; });
                    QObject::connect(&analizado, &EmuladorTerminalModelo::salida, [&](const QByteArray& b) { respuestasAnalizado += b; });
                    auto alimentar = [&](const std::string& s) {
                        std::size_t i = 0;
                        while (i < s.size()) {
                            const std::size_t n = modo == 0 ? s.size() : modo == 1 ? 1 : 1 + rng() % 7;
                            const std::size_t k = std::min(n, s.size() - i);
                            directo.alimentar(s.data() + i, k);
                            analizado.alimentar(s.data() + i, k);
                            i += k;
                            for (const EmuladorTerminalModelo* m : {&directo, &analizado}) {
                                ASSERT_GE(m->cursor().fila, 0) << donde;
                                ASSERT_LT(m->cursor().fila, m->filas()) << donde;
                                ASSERT_GE(m->cursor().columna, 0) << donde;
                                ASSERT_LT(m->cursor().columna, m->columnas()) << donde;
                            }
                        }
                    };
                    ASSERT_NO_FATAL_FAILURE(alimentar(previo));
                    ASSERT_NO_FATAL_FAILURE(alimentar(c.antes));
                    ASSERT_NO_FATAL_FAILURE(compararModelos(directo, analizado, donde + ", before the new size"));
                    directo.redimensionar(filas + 2, columnas + 3);
                    analizado.redimensionar(filas + 2, columnas + 3);
                    ASSERT_NO_FATAL_FAILURE(alimentar(c.despues));
                    ASSERT_NO_FATAL_FAILURE(compararModelos(directo, analizado, donde));
                    ASSERT_EQ(respuestasDirecto.toStdString(), respuestasAnalizado.toStdString()) << donde;
                }
            }
        }
    }
}

// Plain lines that scroll, in the shapes real output has, also cut at every size.
TEST(EscrituraDirecta, PlainScrollingLinesAtEveryCut) {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "linea " + std::to_string(i) + std::string(std::size_t(i % 97), char('a' + i % 26)) + (i % 3 ? "\r\n" : "\n\r");
    for (std::size_t trozo = 1; trozo <= 200; trozo += 7) {
        EmuladorTerminalModelo directo(10, 40), analizado(10, 40);
        analizado.fijarEscrituraDirecta(false);
        for (std::size_t i = 0; i < s.size(); i += trozo) {
            directo.alimentar(s.data() + i, std::min(trozo, s.size() - i));
            analizado.alimentar(s.data() + i, std::min(trozo, s.size() - i));
        }
        ASSERT_NO_FATAL_FAILURE(compararModelos(directo, analizado, "piece size " + std::to_string(trozo)));
        EXPECT_GT(directo.lineasHistorial(), 100);
    }
}

// Text of every script, written straight into the screen where the parser would print it
// alike: accented Latin, CJK and emoji between ASCII words and colours, at every width (wide
// characters meeting the margin), cut at random places (characters split between writes), with
// what makes the parser take over between them (marks that join the character before, widths
// the model sets itself, malformed bytes, cursor moves, erases, SGR).
TEST(EscrituraDirecta, MixedTextLeavesWhatTheParserLeaves) {
    static const char* const kPalabras[] = {
        "hola", "ssh", "\xc3\xb1" "and\xc3\xba", "conexi\xc3\xb3n", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xe4\xb8\xad",
        "\xe2\x82\xac", "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", "\xce\xa9", "\xc2\xa0", "\xc2\xad",
        "\xea\xb0\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x8e\x89", "n\xcc\x83", "\xcc\x81", "\xe2\x9d\xa4\xef\xb8\x8f", "\xe2\x80\x8b",
        "\xc3", "\xe4\xb8", "\xff", "\xc0\xaf", "\xed\xa0\x80",
        "\xef\xbc\xa1", "\xe3\x80\x80", "\xf0\xa0\x80\x80",
        "\x1b[31m", "\x1b[1;44m", "\x1b[0m", "\x1b[H", "\x1b[5G", "\x1b[K", "\r\n", "\r\n", "\n", "\r", "\b", "\t"};
    for (uint32_t semilla = 1; semilla <= 70; ++semilla) {
        Generador g(semilla);
        const int filas = g.entre(2, 12), columnas = g.entre(2, 40);
        EmuladorTerminalModelo directo(filas, columnas), analizado(filas, columnas);
        analizado.fijarEscrituraDirecta(false);
        directo.fijarCapacidadHistorial(100);
        analizado.fijarCapacidadHistorial(100);
        std::string s;
        while (s.size() < 3000) {
            s += kPalabras[g.entre(0, int(std::size(kPalabras)) - 1)];
            if (g.entre(0, 2)) s += ' ';
        }
        std::size_t i = 0;
        int pieza = 0;
        while (i < s.size()) {
            const std::size_t n = std::min(s.size() - i, std::size_t(g.entre(0, 2) ? g.entre(1, 40) : g.entre(40, 900)));
            directo.alimentar(s.data() + i, n);
            analizado.alimentar(s.data() + i, n);
            i += n;
            const std::string donde = "seed " + std::to_string(semilla) + " piece " + std::to_string(pieza++);
            ASSERT_NO_FATAL_FAILURE(compararModelos(directo, analizado, donde));
        }
    }
}

// A glyph as wide as the line leaves the cursor where it is, with a wrap pending that a carriage
// return (which then moves nothing) does not cancel: the next glyph still wraps first.
TEST(EscrituraDirecta, CarriageReturnAfterAGlyphAsWideAsTheLine) {
    struct Caso {
        int columnas;
        std::string flujo;
    };
    const Caso casos[] = {
        {2, "\x1b[H\xe4\xb8\xad\r x"},
        {2, "\x1b[3;1H\xf0\x9f\x8e\x89\rab\xe4\xb8\xad\r\r\xc3\xa9"},
        {2, "\r\n\n\n\xe6\x97\xa5\xe6\x9c\xac\r\n\xe8\xaa\x9e\rz"},
        {1, "\x1b[2;1Hab\rc\r\r\xc3\xb1\rd"},
        {3, "\x1b[H\xe4\xb8\xadx\ry\xe4\xb8\xad\r\xe4\xb8\xad"},
    };
    for (const Caso& c : casos) {
        // Whole and cut at every byte.
        for (std::size_t trozo : {c.flujo.size(), std::size_t(1)}) {
            EmuladorTerminalModelo directo(3, c.columnas), analizado(3, c.columnas);
            analizado.fijarEscrituraDirecta(false);
            for (std::size_t i = 0; i < c.flujo.size(); i += trozo) {
                directo.alimentar(c.flujo.data() + i, std::min(trozo, c.flujo.size() - i));
                analizado.alimentar(c.flujo.data() + i, std::min(trozo, c.flujo.size() - i));
            }
            ASSERT_NO_FATAL_FAILURE(compararModelos(directo, analizado, std::to_string(c.columnas) + " columns, pieces of " + std::to_string(trozo)));
        }
    }
}

// A wide character that does not fit in the last column goes whole to the next line, which
// continues the line (copying joins them, the empty column left out), at any width and whatever
// brought the cursor to that column: text, or a move off a wide glyph that filled the line.
TEST(EscrituraDirecta, WideCharacterThatDoesNotFitContinuesTheLine) {
    struct Caso {
        int columnas;
        std::string flujo;
        std::string texto;  // of the first two rows
    };
    const Caso casos[] = {
        {4, "ab\xea\xb0\x80\x1b[4G\xe6\x97\xa5", "ab\xea\xb0\x80\xe6\x97\xa5"},
        {4, "abc\xe6\x97\xa5", "abc\xe6\x97\xa5"},
        {4, "\xe4\xb8\xad\xe4\xb8\xad\x1b[D\x1b[C\x1b[C\xe6\x97\xa5x", "\xe4\xb8\xad\xe4\xb8\xad\xe6\x97\xa5x"},
        {2, "a\xe4\xb8\xad", "a\xe4\xb8\xad"},
        {2, "\xe4\xb8\xad\x1b[2G\xe6\x97\xa5", "\xe4\xb8\xad\xe6\x97\xa5"},
        {3, "\xe4\xb8\xad\x1b[3G\xe6\x97\xa5", "\xe4\xb8\xad\xe6\x97\xa5"},
        // Autowrap turned off just after: the wrap had happened.
        {4, "abc\xe6\x97\xa5\x1b[?7l", "abc\xe6\x97\xa5"},
        {4, "abc\xe6\x97\xa5\x1b[?7lx", "abc\xe6\x97\xa5x"},
    };
    for (const Caso& c : casos) {
        for (std::size_t trozo : {c.flujo.size(), std::size_t(1)}) {
            const std::string donde = std::to_string(c.columnas) + " columns, pieces of " + std::to_string(trozo);
            EmuladorTerminalModelo directo(3, c.columnas), analizado(3, c.columnas);
            analizado.fijarEscrituraDirecta(false);
            for (std::size_t i = 0; i < c.flujo.size(); i += trozo) {
                directo.alimentar(c.flujo.data() + i, std::min(trozo, c.flujo.size() - i));
                analizado.alimentar(c.flujo.data() + i, std::min(trozo, c.flujo.size() - i));
            }
            ASSERT_NO_FATAL_FAILURE(compararModelos(directo, analizado, donde));
            for (const EmuladorTerminalModelo* m : {&directo, &analizado}) {
                EXPECT_TRUE(m->lineaContinua(1)) << donde;
                EXPECT_EQ(m->texto(PosicionTerminal{0, 0}, PosicionTerminal{c.columnas - 1, 1}).toStdString(), c.texto) << donde;
            }
        }
    }
}

// Text that comes before a change of insert mode, in the same write, is printed in the mode
// it came in: a wide character before IRM is set writes over what was there, and one before
// it is reset makes room, whether the text is written directly or by the parser.
TEST(EscrituraDirecta, TextBeforeAChangeOfInsertModeIsPrintedInTheModeItCameIn) {
    struct Caso {
        std::string flujo;
        std::string fila;  // the first row
    };
    const Caso casos[] = {
        {"abcdefgh\x1b[H\xe4\xb8\xad\x1b[4h", "\xe4\xb8\xad" "cdefgh"},
        {"abcdefgh\x1b[H\xe4\xb8\xad\xe6\x97\xa5\x1b[4hx", "\xe4\xb8\xad\xe6\x97\xa5xefgh"},
        {"abcdefgh\x1b[4h\x1b[H\xe4\xb8\xad\x1b[4l", "\xe4\xb8\xad" "abcdefgh"},
        {"abcdefgh\x1b[H\xf0\x9f\x98\x80\x1b[3G\x1b[4h\xe4\xb8\xad", "\xf0\x9f\x98\x80\xe4\xb8\xad" "cdefgh"},
    };
    for (const Caso& c : casos) {
        for (bool directa : {true, false}) {
            for (std::size_t trozo : {c.flujo.size(), std::size_t(1)}) {
                EmuladorTerminalModelo m(2, 10);
                m.fijarEscrituraDirecta(directa);
                for (std::size_t i = 0; i < c.flujo.size(); i += trozo) m.alimentar(c.flujo.data() + i, std::min(trozo, c.flujo.size() - i));
                EXPECT_EQ(m.textoPantalla().section(QLatin1Char('\n'), 0, 0).toStdString(), c.fila)
                    << (directa ? "direct" : "parser") << ", pieces of " << trozo;
            }
        }
    }
}

// A pen with every attribute and both colours given as RGB takes more arguments than the
// parser has room for when the model tells it the pen in one SGR: it is told in two, and text
// after it, printed by either path, has all of that pen.
TEST(EscrituraDirecta, APenOfMoreArgumentsThanTheParserHoldsReachesIt) {
    const std::string flujo = "\x1b[0;1;3;4;5;7;9m\x1b[38;2;255;0;10m\x1b[48;2;1;2;3mab\x1b" "7c\x1b[?25hde";
    for (bool directa : {true, false}) {
        EmuladorTerminalModelo m(4, 80);
        m.fijarEscrituraDirecta(directa);
        m.alimentar(flujo.data(), flujo.size());
        std::vector<CeldaTerminal> t;
        const CeldaTerminal* f = m.linea(0, t);
        constexpr uint32_t kTodos = CeldaTerminal::kNegrita | CeldaTerminal::kCursiva | CeldaTerminal::kSubrayado | CeldaTerminal::kParpadeo |
                                    CeldaTerminal::kInverso | CeldaTerminal::kTachado;
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(f[c].c, uint32_t("abcde"[c])) << c;
            EXPECT_EQ(f[c].fg & kTodos, kTodos) << c;
            EXPECT_EQ(f[c].colorTexto(), CeldaTerminal::color(CeldaTerminal::kRGB, 0xff000a)) << c;
            EXPECT_EQ(f[c].colorFondo(), CeldaTerminal::color(CeldaTerminal::kRGB, 0x010203)) << c;
        }
    }
}

// libvterm 0.1.4 repeats a glyph of no width forever, and has room for sixteen arguments and writes past them: such a sequence is
// dropped, and what follows it is read as usual.
TEST(EscrituraDirecta, SequencesThatWouldBreakTheParserAreDropped) {
    for (bool directa : {true, false}) {
        EmuladorTerminalModelo m(4, 20);
        m.fijarEscrituraDirecta(directa);
        m.alimentar(QByteArray("\x1b[") + QByteArray(400, ';') + "31m" + QByteArray(200, '9') + "\x1b[H\x1b[2Jok\x1b[1mX");
        EXPECT_EQ(m.textoPantalla().section(QLatin1Char('\n'), 0, 0).toStdString(), "okX");
        std::vector<CeldaTerminal> t;
        const CeldaTerminal* f = m.linea(m.lineasHistorial(), t);
        EXPECT_EQ(f[0].colorTexto(), 0u);
        EXPECT_TRUE(f[2].negrita());

        EmuladorTerminalModelo r(4, 20);
        r.fijarEscrituraDirecta(directa);
        r.alimentar(QByteArray("\x1b[3b\xe2\x80\x8b\x1b[2b\x1b#8\x1b[b\x1b[Hab\x1b[2b"));
        EXPECT_EQ(r.textoPantalla().section(QLatin1Char('\n'), 0, 0).toStdString(), "abbbEEEEEEEEEEEEEEEE");
    }
}

}  // namespace
