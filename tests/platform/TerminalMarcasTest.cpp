// Long runs of characters of no width (combining accents, joiners, variation selectors,
// zero-width spaces, Hangul vowels) join the character before them as a run of a few does: the
// cell keeps its character and its first five marks, the rest of the run is dropped, and what
// follows lands where it would without the run. The same by both ways (direct writing and the
// parser alone), whole, in the 4 KiB reads a pty gives and cut anywhere. These tests also run
// under AddressSanitizer and UBSan.
#include "platform/EmuladorTerminalModelo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// What a cell keeps: its character and five marks.
constexpr int kCaracteresPorCelda = 6;

const char* const kAgudo = "\xcc\x81";        // U+0301
const char* const kUnion = "\xe2\x80\x8d";    // U+200D, zero-width joiner
const char* const kSelector = "\xef\xb8\x8f"; // U+FE0F, variation selector 16
const char* const kEspacio = "\xe2\x80\x8b";  // U+200B, zero-width space
const char* const kVocal = "\xe1\x85\xa1";    // U+1161, Hangul vowel A

std::string veces(const std::string& s, int n) {
    std::string r;
    r.reserve(s.size() * std::size_t(n));
    for (int k = 0; k < n; ++k) r += s;
    return r;
}

struct CasoMarcas {
    const char* nombre;
    const char* antes;
    std::string marca;  // the run repeats this
    const char* despues;
    std::string pantalla;  // rows joined by '|', trailing empty rows left out
    int columna, fila;
    int filas = 3;
    int columnas = 10;
    // The run's length at least this for the screen above (marks the cell held already count).
    int minimo = 5;
};

std::vector<CasoMarcas> casos() {
    const std::string a5 = veces(kAgudo, 5);
    return {
        {"agudo_en_medio", "ab", kAgudo, "x", "ab" + a5 + "x", 3, 0},
        {"union", "e", kUnion, "x", "e" + veces(kUnion, 5) + "x", 2, 0},
        {"selector", "e", kSelector, "x", "e" + veces(kSelector, 5) + "x", 2, 0},
        {"espacio_sin_ancho", "e", kEspacio, "x", "e" + veces(kEspacio, 5) + "x", 2, 0},
        {"vocal_hangul", "e", kVocal, "x", "e" + veces(kVocal, 5) + "x", 2, 0},
        {"clases_alternadas", "e", std::string(kAgudo) + kUnion, "x", "e" + veces(std::string(kAgudo) + kUnion, 2) + kAgudo + "x", 2, 0, 3, 10, 3},
        // At the right margin with the wrap pending, and with autowrap off.
        {"en_el_margen", "123456789a", kAgudo, "X", "123456789a" + a5 + "|X", 1, 1},
        {"en_el_margen_sin_ajuste", "\x1b[?7l123456789a", kAgudo, "", "123456789a" + a5, 9, 0},
        {"tras_ancho", "\xe4\xb8\xad", kSelector, "x", "\xe4\xb8\xad" + veces(kSelector, 5) + "x", 3, 0},
        // After a cursor move the run joins the character left of the cursor; with none there
        // it is dropped whole.
        {"tras_mover", "ex\x1b[1;2H", kAgudo, "", "e" + a5 + "x", 1, 0},
        {"sin_caracter_antes", "", kSelector, "x", "x", 1, 0},
        // A cell that held marks already keeps the first ones.
        {"celda_con_marcas", "e\xcc\x82\xcc\x83", kAgudo, "x", "e\xcc\x82\xcc\x83" + veces(kAgudo, 3) + "x", 2, 0, 3, 10, 3},
        // What the pen change between two runs leaves alone: the cell is full.
        {"dos_tandas", "e", kAgudo, "\x1b[1m\xcc\x82\xcc\x82x", "e" + a5 + "x", 2, 0},
        // The line scrolls into the scroll-back and back on the screen as it was.
        {"en_la_ultima_fila", "a\r\nb\r\ne", kVocal, "\r\ny", "b|e" + veces(kVocal, 5) + "|y", 1, 2},
    };
}

std::string pantalla(const EmuladorTerminalModelo& m) {
    QStringList filas = m.textoPantalla().split(QLatin1Char('\n'));
    while (!filas.isEmpty() && filas.last().isEmpty()) filas.removeLast();
    return filas.join(QLatin1Char('|')).toStdString();
}

TEST(MarcasLargas, LaCeldaGuardaSuCaracterYCincoMarcas) {
    std::mt19937 rng(52);
    for (const CasoMarcas& c : casos()) {
        for (bool directa : {true, false}) {
            // Whole and in 4 KiB reads with a long run; byte by byte and in random pieces with a
            // shorter one.
            for (int modo = 0; modo < 4; ++modo) {
                const int largo = modo < 2 ? 20000 : c.minimo + 40;
                const std::string s = c.antes + veces(c.marca, largo) + c.despues;
                const std::string donde = std::string(c.nombre) + (directa ? ", direct" : ", parser") +
                                          (modo == 0 ? ", whole" : modo == 1 ? ", 4 KiB reads" : modo == 2 ? ", byte by byte" : ", random pieces");
                EmuladorTerminalModelo m(c.filas, c.columnas);
                m.fijarEscrituraDirecta(directa);
                std::size_t i = 0;
                while (i < s.size()) {
                    const std::size_t n = modo == 0 ? s.size() : modo == 1 ? 4096 : modo == 2 ? 1 : 1 + rng() % 7;
                    const std::size_t k = std::min(n, s.size() - i);
                    m.alimentar(s.data() + i, k);
                    i += k;
                }
                EXPECT_EQ(pantalla(m), c.pantalla) << donde;
                EXPECT_EQ(m.cursor().columna, c.columna) << donde;
                EXPECT_EQ(m.cursor().fila, c.fila) << donde;
            }
        }
    }
}

// Streams of long runs of marks among text, wide characters, cursor moves, line breaks, pens
// and margins, through two models (one writing directly, one through the parser alone), cut
// into the same pieces (often of 4 KiB) and resized between them: every cell, line join, cursor
// and scroll-back line alike, and no cell holding more than its character and five marks.
TEST(MarcasLargas, DirectoYAnalizadorDejanLoMismo) {
    static const char* const kMarcas[] = {kAgudo, kUnion, kSelector, kEspacio, kVocal, "\xe1\xaa\xb0", "\xd6\xb0", "\xe0\xa4\xbf"};
    static const char* const kOtras[] = {"\r\n", "\r", "\n", "\b", "\t", "\x1b[1;31m", "\x1b[0m", "\x1b[?7l", "\x1b[?7h", "\x1b[K",
                                         "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xc3\xa9", "\x1b[4h", "\x1b[4l", "\x1b[2;4r", "\x1b[r", "\x1b[3b"};
    for (uint32_t semilla = 1; semilla <= 24; ++semilla) {
        std::mt19937 rng(semilla);
        auto entre = [&](int a, int b) { return a + int(rng() % unsigned(b - a + 1)); };
        std::string s;
        while (s.size() < 120000) {
            switch (entre(0, 7)) {
            case 0: case 1: {
                const int largo = entre(0, 5) ? entre(1, 40) : entre(200, 6000);
                const bool una = entre(0, 2) != 0;
                const int clase = entre(0, int(std::size(kMarcas)) - 1);
                for (int k = 0; k < largo; ++k) s += kMarcas[una ? clase : entre(0, int(std::size(kMarcas)) - 1)];
                break;
            }
            case 2: s += kOtras[entre(0, int(std::size(kOtras)) - 1)]; break;
            case 3: s += "\x1b[" + std::to_string(entre(1, 12)) + ";" + std::to_string(entre(1, 50)) + "H"; break;
            default:
                for (int k = entre(1, 30); k > 0; --k) s.push_back(char(entre(0x21, 0x7e)));
                break;
            }
        }
        const int filas = entre(1, 12), columnas = entre(1, 50);
        EmuladorTerminalModelo directo(filas, columnas), analizado(filas, columnas);
        analizado.fijarEscrituraDirecta(false);
        directo.fijarCapacidadHistorial(50);
        analizado.fijarCapacidadHistorial(50);
        std::size_t i = 0;
        int pieza = 0;
        while (i < s.size()) {
            const std::size_t n = std::min(s.size() - i, std::size_t(entre(0, 2) ? 4096 : entre(1, 300)));
            directo.alimentar(s.data() + i, n);
            analizado.alimentar(s.data() + i, n);
            i += n;
            if (entre(0, 12) == 0) {
                const int f = entre(1, 12), c = entre(1, 50);
                directo.redimensionar(f, c);
                analizado.redimensionar(f, c);
            }
            const std::string donde = "seed " + std::to_string(semilla) + " piece " + std::to_string(pieza++);
            ASSERT_EQ(directo.cursor(), analizado.cursor()) << donde;
            ASSERT_EQ(directo.lineasHistorial(), analizado.lineasHistorial()) << donde;
            std::vector<CeldaTerminal> ta, tb;
            for (int l = 0; l < directo.lineasTotales(); ++l) {
                int na = 0, nb = 0;
                const CeldaTerminal* ca = directo.linea(l, ta, &na);
                const CeldaTerminal* cb = analizado.linea(l, tb, &nb);
                ASSERT_EQ(na, nb) << donde << " line " << l;
                ASSERT_EQ(directo.lineaContinua(l), analizado.lineaContinua(l)) << donde << " line " << l;
                for (int c = 0; c < na; ++c) {
                    const QString texto = directo.textoDe(ca[c]);
                    ASSERT_EQ(texto.toStdString(), analizado.textoDe(cb[c]).toStdString()) << donde << " line " << l << " column " << c;
                    ASSERT_LE(texto.toUcs4().size(), kCaracteresPorCelda) << donde << " line " << l << " column " << c;
                    ASSERT_EQ(ca[c].fg, cb[c].fg) << donde << " line " << l << " column " << c;
                    ASSERT_EQ(ca[c].bg, cb[c].bg) << donde << " line " << l << " column " << c;
                }
            }
        }
    }
}

}  // namespace
