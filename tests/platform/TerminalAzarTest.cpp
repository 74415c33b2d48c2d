// Whatever bytes a server sends, in whatever read sizes, the terminal keeps only characters in
// its cells and reads them back safely. Malformed UTF-8 shows as xterm shows it. The same tests
// run built with AddressSanitizer and UBSan, where any stray read or write ends the run.
// The random streams take their seed from PELLMORA_SEMILLA_TERMINAL when it is set: a failure
// names the seed of its stream, and setting it replays that stream first.
#include "platform/EmuladorTerminalModelo.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

bool caracterValido(char32_t c) { return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff); }

// Every cell of the lines from `desde` on read back as the view paints them: the cells of the
// line, the text of each cell, how the line is drawn; and the text of the whole range.
void revisar(const EmuladorTerminalModelo& m, const std::string& donde, int desde = 0) {
    ASSERT_GE(m.cursor().fila, 0) << donde;
    ASSERT_LT(m.cursor().fila, m.filas()) << donde;
    ASSERT_GE(m.cursor().columna, 0) << donde;
    ASSERT_LT(m.cursor().columna, m.columnas()) << donde;
    std::vector<CeldaTerminal> t;
    const int total = m.lineasTotales();
    desde = std::clamp(desde, 0, total);
    for (int i = desde; i < total; ++i) {
        int largo = 0;
        const CeldaTerminal* f = m.linea(i, t, &largo);
        ASSERT_GE(largo, m.columnas()) << donde << " line " << i;
        (void)m.lineaDoble(i);
        (void)m.lineaContinua(i);
        for (int c = 0; c < largo; ++c) {
            const CeldaTerminal& celda = f[c];
            if (!(celda.c & CeldaTerminal::kCombinado)) {
                ASSERT_TRUE(caracterValido(celda.c)) << donde << " line " << i << " column " << c << " holds " << std::hex << celda.c;
            }
            const QString texto = m.textoDe(celda);
            if ((celda.c & CeldaTerminal::kCombinado) && !celda.relleno()) {
                ASSERT_GE(texto.size(), 2) << donde << " line " << i << " column " << c;
            }
            for (char32_t x : texto.toUcs4()) ASSERT_TRUE(caracterValido(x)) << donde << " line " << i << " column " << c;
        }
    }
    (void)m.texto(PosicionTerminal{0, desde}, PosicionTerminal{m.columnas() - 1, total - 1});
}

// Streams biased toward what breaks terminals: escapes of every shape, malformed UTF-8,
// combining marks and wide characters, and raw bytes.
class Generador {
public:
    // `cursores`: also the sequences that move the cursor behind the screen's back (a single
    // shift before a C1 control, tab stops set there, cursors saved low and restored after the
    // screen changed size), often.
    explicit Generador(uint32_t semilla, bool cursores = false) : rng_(semilla), cursores_(cursores) {}

    int entre(int a, int b) { return a + int(rng_() % unsigned(b - a + 1)); }

    std::string flujo(std::size_t bytes) {
        std::string s;
        while (s.size() < bytes) pieza(s);
        return s;
    }

private:
    std::mt19937 rng_;
    bool cursores_ = false;

    void cursor(std::string& s) {
        switch (entre(0, 5)) {
        case 0: case 1: {
            // A single shift, a C1 control in UTF-8, and what reads the cursor's column next.
            s += entre(0, 1) ? "\x1bN" : "\x1bO";
            for (int k = entre(1, 3); k > 0; --k) {
                s += "\xc2";
                s.push_back(char(entre(0x80, 0x9f)));
            }
            static const char* const kTras[] = {"\x1bH", "\x1b[3g", "\x1b[g", "\x1b[0g", "\x1b[6n", "\t", "x", "\xe4\xb8\x80", "\x1b[I", "\x1b[Z", ""};
            s += kTras[entre(0, 10)];
            break;
        }
        case 2: {
            // The cursor put low, then saved.
            s += "\x1b[" + std::to_string(entre(1, 60)) + ";" + std::to_string(entre(1, 130)) + "H";
            static const char* const kGuardar[] = {"\x1b" "7", "\x1b[?1048h", "\x1b[?1049h", "\x1b[s"};
            s += kGuardar[entre(0, 3)];
            break;
        }
        case 3: {
            static const char* const kRestaurar[] = {"\x1b" "8", "\x1b[?1048l", "\x1b[?1049l", "\x1b[u", "\x1b[?1047l"};
            s += kRestaurar[entre(0, 4)];
            break;
        }
        case 4: {
            static const char* const kTabuladores[] = {"\x1bH", "\x1b[3g", "\x1b[g", "\t", "\x1b[5I", "\x1b[5Z", "\x1b[6n"};
            s += kTabuladores[entre(0, 6)];
            break;
        }
        default:
            // Wide characters up to the right margin.
            s += "\x1b[" + std::to_string(entre(1, 60)) + ";" + std::to_string(entre(1, 130)) + "H";
            for (int k = entre(1, 4); k > 0; --k) s += entre(0, 2) ? "\xe6\x97\xa5" : "a";
            break;
        }
    }

    void numero(std::string& s) {
        switch (entre(0, 6)) {
        case 0: break;
        case 1: s += std::to_string(entre(0, 999999999)); break;
        default: s += std::to_string(entre(0, 120)); break;
        }
    }

    void pieza(std::string& s) {
        if (cursores_ && entre(0, 3) == 0) {
            cursor(s);
            return;
        }
        static const char* const kMarcas[] = {"\xcc\x81", "\xef\xb8\x8f", "\xe2\x80\x8d", "\xe1\xaa\xb0", "\xe2\x80\x8b", "\xd6\xb0", "\xe0\xa4\xbf"};
        static const char* const kAnchos[] = {"\xe4\xb8\x80", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xf0\x9f\x89\xa0", "\xef\xbc\xa1", "\xf0\x97\x80\x80"};
        static const char* const kMalos[] = {"\xc3", "\xe4\xb8", "\xf0\x9f\x98", "\x80", "\xbf\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80",
                                             "\xed\xa0\x80", "\xed\xbf\xbf", "\xef\xbf\xbe", "\xef\xbf\xbf", "\xf4\x90\x80\x80", "\xf7\xbf\xbf\xbf",
                                             "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80", "\xfe", "\xff", "\xee\x03", "\xcf\xd3"};
        switch (entre(0, 30)) {
        case 0: case 1: case 2:
            for (int k = entre(1, 60); k > 0; --k) s.push_back(char(entre(0x20, 0x7e)));
            break;
        case 3: case 4: s += kMarcas[entre(0, 6)]; break;
        case 5: case 6: s += kAnchos[entre(0, 5)]; break;
        case 7: case 8: case 9: s += kMalos[entre(0, 19)]; break;
        case 10: case 11:
            for (int k = entre(1, 16); k > 0; --k) s.push_back(char(entre(0, 255)));
            break;
        case 12: s.push_back(char(entre(0, 0x1f))); break;
        case 13: s += entre(0, 1) ? "\r\n" : "\n"; break;
        case 14: case 15: case 16: {
            // CSI with whatever leader, arguments, intermediate and final.
            s += entre(0, 9) ? "\x1b[" : "\xc2\x9b";
            if (entre(0, 3) == 0) s.push_back("?><="[entre(0, 3)]);
            for (int k = entre(0, 5); k >= 0; --k) {
                numero(s);
                if (k) s.push_back(entre(0, 6) ? ';' : ':');
            }
            if (entre(0, 7) == 0) s.push_back(char(entre(0x20, 0x2f)));
            s.push_back(char(entre(0x40, 0x7e)));
            break;
        }
        case 17: {
            static const char* const kModos[] = {"4", "?7", "?6", "?69", "?1049", "?1047", "?1048", "20", "?25", "?5", "?2004", "?1000", "?3", "?47"};
            s += "\x1b[" + std::string(kModos[entre(0, 13)]) + (entre(0, 1) ? "h" : "l");
            break;
        }
        case 18: {
            static const char* const kVarias[] = {"\x1b#8", "\x1b#3", "\x1b#4", "\x1b#6", "\x1b#5", "\x1b(0", "\x1b(B", "\x1b)0", "\x0e", "\x0f",
                                                  "\x1bN", "\x1bO", "\x1bn", "\x1bo", "\x1b" "7", "\x1b" "8", "\x1bM", "\x1b" "D", "\x1b" "E",
                                                  "\x1b[s", "\x1b[u", "\x1b[!p", "\x1b" "c", "\x1bH", "\x1b[3g"};
            s += kVarias[entre(0, 24)];
            break;
        }
        case 19: {
            // Regions and margins.
            s += "\x1b[" + std::to_string(entre(0, 30)) + ";" + std::to_string(entre(0, 30)) + (entre(0, 1) ? "r" : "s");
            break;
        }
        case 20: s += "\x1b[" + std::to_string(entre(0, 300)) + "b"; break;
        case 21: {
            // OSC and DCS strings, ended, cut short or left open.
            static const char* const kOsc[] = {"0;t\xc3\xadtulo", "2;", "7;file:///tmp", "10;?", "11;?", "4;1;?", "4;300;?", "12;?", "52;c;?", "8;;x", "1337"};
            s += entre(0, 3) ? "\x1b]" : "\x1bP";
            s += kOsc[entre(0, 10)];
            if (entre(0, 5) == 0) s += kMalos[entre(0, 19)];
            const int fin = entre(0, 3);
            s += fin == 0 ? "\x07" : fin == 1 ? "\x1b\\" : fin == 2 ? "\x1b" : "";
            break;
        }
        case 22: s.push_back('\x1b'); s.push_back(char(entre(0x20, 0x7e))); break;
        case 23: s += "\xc2"; s.push_back(char(entre(0x80, 0x9f))); break;
        case 24: {
            // A character at the right margin and a mark after it.
            s += "\x1b[" + std::to_string(entre(1, 30)) + ";999H";
            s += entre(0, 1) ? kAnchos[entre(0, 5)] : "x";
            s += kMarcas[entre(0, 6)];
            break;
        }
        case 25: s += "\x1b[" + std::to_string(entre(1, 30)) + ";" + std::to_string(entre(1, 130)) + "H"; break;
        case 26: {
            static const char* const kSgr[] = {"0", "1", "2", "4:3", "7", "38;5;300", "38;2;1;2;3", "58;2;1;2;3", "48:5:9", "53", ""};
            s += "\x1b[" + std::string(kSgr[entre(0, 10)]) + "m";
            break;
        }
        case 27: s += "\x1b[" + std::string(std::size_t(entre(1, 40)), ';') + "m"; break;
        default: for (int k = entre(1, 30); k > 0; --k) s.push_back(char(entre(0x21, 0x7e))); break;
        }
    }
};

uint32_t semillaBase() {
    const char* v = std::getenv("PELLMORA_SEMILLA_TERMINAL");
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 10)) : 20261215u;
}

// Random streams in random read sizes, with width and height changes between reads; every
// cell is read back after every read.
TEST(TerminalAzar, FlujosAlAzarNoDejanBasuraEnLasCeldas) {
    const uint32_t base = semillaBase();
    for (uint32_t k = 0; k < 60; ++k) {
        const uint32_t semilla = base + k;
        Generador g(semilla);
        EmuladorTerminalModelo m(g.entre(1, 30), g.entre(1, 100));
        m.fijarCapacidadHistorial(g.entre(0, 60));
        if (g.entre(0, 3) == 0) m.fijarEscrituraDirecta(false);
        const std::string s = g.flujo(std::size_t(g.entre(1000, 12000)));
        std::size_t i = 0;
        int lectura = 0;
        while (i < s.size()) {
            const std::size_t n = std::min(s.size() - i, std::size_t(g.entre(0, 4) ? g.entre(1, 24) : g.entre(25, 3000)));
            m.alimentar(s.data() + i, n);
            i += n;
            if (g.entre(0, 25) == 0) m.redimensionar(g.entre(1, 30), g.entre(1, 100));
            const std::string donde = "seed " + std::to_string(semilla) + ", read " + std::to_string(lectura++);
            ASSERT_NO_FATAL_FAILURE(revisar(m, donde));
        }
    }
}

// The same streams with the cursor moved where the parser may lose track of it, and the screen
// made taller, shorter, wider and narrower often: the cursor stays on the screen, the buffer
// within the scroll-back's capacity.
TEST(TerminalAzar, CursorSiempreEnPantallaConCambiosDeTamano) {
    const uint32_t base = semillaBase();
    for (uint32_t k = 0; k < 40; ++k) {
        const uint32_t semilla = base + 1000 + k;
        Generador g(semilla, true);
        EmuladorTerminalModelo m(g.entre(1, 60), g.entre(1, 130));
        m.fijarCapacidadHistorial(g.entre(0, 200));
        if (g.entre(0, 3) == 0) m.fijarEscrituraDirecta(false);
        const std::string s = g.flujo(std::size_t(g.entre(2000, 9000)));
        // The parser's own idea of the cursor, which it reports when asked (CPR), in the read
        // that asked: on the screen too.
        QByteArray respuestas;
        QObject::connect(&m, &EmuladorTerminalModelo::salida, [&](const QByteArray& b) { respuestas += b; });
        const QRegularExpression cpr(QStringLiteral("\x1b\\[(-?\\d+);(-?\\d+)R"));
        std::size_t i = 0;
        int lectura = 0;
        while (i < s.size()) {
            const std::size_t n = std::min(s.size() - i, std::size_t(g.entre(0, 4) ? g.entre(1, 40) : g.entre(41, 2000)));
            respuestas.clear();
            m.alimentar(s.data() + i, n);
            i += n;
            for (const QRegularExpressionMatch& r : cpr.globalMatch(QString::fromLatin1(respuestas))) {
                const int fila = r.captured(1).toInt(), columna = r.captured(2).toInt();
                ASSERT_TRUE(fila >= 1 && fila <= m.filas() && columna >= 1 && columna <= m.columnas())
                    << "seed " << semilla << ", read " << lectura << ": reported " << r.captured(0).mid(1).toStdString() << " on "
                    << m.filas() << "x" << m.columnas();
            }
            if (g.entre(0, 4) == 0) {
                // Mostly the height alone, or the width alone, as a window's edge is dragged.
                const int forma = g.entre(0, 2);
                m.redimensionar(forma == 1 ? m.filas() : g.entre(1, 60), forma == 2 ? m.columnas() : g.entre(1, 130));
            }
            const std::string donde = "seed " + std::to_string(semilla) + ", read " + std::to_string(lectura++);
            ASSERT_NO_FATAL_FAILURE(revisar(m, donde, m.lineasHistorial()));
            ASSERT_LE(m.lineasHistorial(), m.capacidadHistorial()) << donde;
        }
        ASSERT_NO_FATAL_FAILURE(revisar(m, "seed " + std::to_string(semilla) + " at the end"));
    }
}

// Sequences that once walked the cursor off the screen: a single shift before a C1 control in
// UTF-8 (a glyph of negative width to the parser), and a cursor saved low on a tall screen,
// restored after the screen was made shorter. Each is followed by a change of width (the
// reflow reads the cursor's row) and by text; the cursor stays on the screen, its position
// report within it, the buffer within the scroll-back's capacity.
struct CasoCursor {
    const char* nombre;
    int filas, columnas;       // the screen at first
    const char* antes;
    int filasLuego;            // the height, then, before `despues`
    const char* despues;
    const char* respuesta;     // the position report after it all, when known
    const char* primeraLinea;  // the first row after `despues` and "ab", when known
};

const CasoCursor kCasosCursor[] = {
    {"ss2_csi_y_tabulador", 24, 80, "\x1bN\xc2\x9b\x1bH", 24, "", "\x1b[1;1R", "ab"},
    {"ss3_csi_y_tabulador", 24, 80, "\x1bO\xc2\x9b\x1bH\x1b[3g", 24, "", "\x1b[1;1R", "ab"},
    {"ss2_varios_c1", 24, 80, "abc\x1bN\xc2\x9b\xc2\x85\xc2\x9f\x1bH", 24, "", "\x1b[1;4R", "abcab"},
    {"ss2_c1_y_luego_texto", 24, 80, "abcde\x1bN\xc2\x9b", 24, "f", "\x1b[1;7R", "abcdefab"},
    {"ss2_c1_y_estrechar", 24, 80, "\x1bN\xc2\x9b", 24, "", "\x1b[1;1R", "ab"},
    {"decsc_bajo_y_mas_corta", 40, 80, "\x1b[32;5H\x1b" "7", 14, "\x1b" "8", nullptr, nullptr},
    {"alterna_bajo_y_mas_corta", 40, 80, "\x1b[32;5H\x1b[?1049h", 14, "\x1b[?1049l", nullptr, nullptr},
    {"guardado_1048_bajo_y_mas_corta", 40, 80, "\x1b[32;5H\x1b[?1048h", 14, "\x1b[?1048l", nullptr, nullptr},
    {"programa_a_pantalla_completa_sale", 40, 80, "\x1b[32;5H\x1b[?1049h\x1b[40;1Hx", 14, "\x1b[?1049l", nullptr, nullptr},
    {"alterna_guardada_y_1048", 40, 80, "\x1b[?1049h\x1b[35;9H\x1b[?1048h", 14, "\x1b[?1048l", nullptr, nullptr},
};

class CursorEnPantalla : public testing::TestWithParam<CasoCursor> {};

TEST_P(CursorEnPantalla, TrasCambiosDeTamano) {
    const CasoCursor& c = GetParam();
    auto dentro = [](const EmuladorTerminalModelo& m, const std::string& donde) {
        ASSERT_NO_FATAL_FAILURE(revisar(m, donde));
        ASSERT_LE(m.lineasHistorial(), m.capacidadHistorial()) << donde;
    };
    for (bool directa : {true, false}) {
        for (bool porByte : {false, true}) {
            const std::string modo = std::string(directa ? "direct" : "parser") + (porByte ? ", byte by byte" : "");
            EmuladorTerminalModelo m(c.filas, c.columnas);
            m.fijarEscrituraDirecta(directa);
            m.fijarCapacidadHistorial(100);
            auto alimentar = [&](const std::string& s) {
                if (porByte)
                    for (char b : s) m.alimentar(&b, 1);
                else
                    m.alimentar(s.data(), s.size());
            };
            alimentar(c.antes);
            ASSERT_NO_FATAL_FAILURE(dentro(m, modo + ", before"));
            m.redimensionar(c.filasLuego, c.columnas);
            ASSERT_NO_FATAL_FAILURE(dentro(m, modo + ", new height"));
            alimentar(c.despues);
            ASSERT_NO_FATAL_FAILURE(dentro(m, modo + ", after"));
            QByteArray respuesta;
            QObject::connect(&m, &EmuladorTerminalModelo::salida, [&](const QByteArray& b) { respuesta += b; });
            alimentar("\x1b[6n");
            if (c.respuesta) {
                EXPECT_EQ(respuesta.toStdString(), std::string(c.respuesta)) << modo;
            }
            const PosicionTerminal antes = m.cursor();
            EXPECT_EQ(respuesta.toStdString(), "\x1b[" + std::to_string(antes.fila + 1) + ";" + std::to_string(antes.columna + 1) + "R") << modo;
            alimentar("ab");
            if (c.primeraLinea) {
                EXPECT_EQ(m.textoPantalla().section(QLatin1Char('\n'), 0, 0).toStdString(), std::string(c.primeraLinea)) << modo;
            }
            // Narrower, then wider again: the reflow starts from the cursor's row.
            m.redimensionar(m.filas(), c.columnas / 2);
            ASSERT_NO_FATAL_FAILURE(dentro(m, modo + ", narrower"));
            m.redimensionar(std::max(1, m.filas() / 2), c.columnas / 3);
            ASSERT_NO_FATAL_FAILURE(dentro(m, modo + ", smaller"));
            m.redimensionar(c.filas, c.columnas);
            ASSERT_NO_FATAL_FAILURE(dentro(m, modo + ", back"));
            alimentar("\x1bH\x1b[3gcd\r\n");
            ASSERT_NO_FATAL_FAILURE(dentro(m, modo + ", at the end"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Secuencias, CursorEnPantalla, testing::ValuesIn(kCasosCursor),
                         [](const testing::TestParamInfo<CasoCursor>& i) { return std::string(i.param.nombre); });

// Executables: long stretches of every byte value, as `cat` of a binary gives them.
TEST(TerminalAzar, EjecutablesEnPantalla) {
    int leidos = 0;
    for (const char* ruta : {"/usr/bin/tmux", "/usr/bin/ssh", "/bin/bash"}) {
        QFile f(QString::fromLatin1(ruta));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray datos = f.read(1200 * 1024);
        ++leidos;
        std::mt19937 rng(semillaBase());
        EmuladorTerminalModelo m(24, 80);
        m.fijarCapacidadHistorial(500);
        qsizetype i = 0;
        int lectura = 0;
        while (i < datos.size()) {
            const qsizetype n = std::min<qsizetype>(datos.size() - i, 1 + qsizetype(rng() % 4096));
            m.alimentar(datos.constData() + i, std::size_t(n));
            i += n;
            if (rng() % 40 == 0) m.redimensionar(int(5 + rng() % 40), int(10 + rng() % 150));
            const std::string donde = std::string(ruta) + " at byte " + std::to_string(i);
            // The screen after every read, the whole scroll-back now and then.
            ASSERT_NO_FATAL_FAILURE(revisar(m, donde, ++lectura % 50 ? m.lineasHistorial() - 2 : 0));
        }
    }
    EXPECT_GT(leidos, 0);
}

// Malformed UTF-8 as xterm shows it: one U+FFFD per malformed sequence; a byte that cuts a
// sequence short is read afresh. The same screen whole, byte by byte and cut anywhere in two.
struct CasoUtf8 {
    const char* nombre;
    const char* entrada;
    const char* pantalla;
};

const CasoUtf8 kCasosUtf8[] = {
    {"los_nueve_bytes", ",h\x99\xee\x03~\xcf\xd3V", ",h\xef\xbf\xbd\xef\xbf\xbd~\xef\xbf\xbd\xef\xbf\xbdV"},
    {"continuaciones_sueltas", "a\x80\xbf" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
    {"cortado_por_otra_cabeza", "a\xe4\xb8\xe4\xb8\xad", "a\xef\xbf\xbd\xe4\xb8\xad"},
    {"cortado_por_escape", "a\xe4\x1b[1mb", "a\xef\xbf\xbd" "b"},
    {"cortado_por_control", "a\xf0\x9f\x98\rb", "b\xef\xbf\xbd"},
    {"largo_de_mas", "a\xe0\x80\xaf" "b", "a\xef\xbf\xbd" "b"},
    {"sustituto", "a\xed\xa0\x80" "b", "a\xef\xbf\xbd" "b"},
    {"no_caracteres", "\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"mas_alla_de_unicode", "\xf4\x90\x80\x80" "b", "\xef\xbf\xbd" "b"},
    {"cinco_y_seis_bytes", "\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"fe_ff", "\xfe\xff", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"c1_crudo", "a\x9b" "31mb", "a\xef\xbf\xbd" "31mb"},
    {"marca_tras_reemplazo", "\xff\xcc\x81", "\xef\xbf\xbd\xcc\x81"},
};

class Utf8Malo : public testing::TestWithParam<CasoUtf8> {};

TEST_P(Utf8Malo, UnReemplazoPorSecuencia) {
    const CasoUtf8& c = GetParam();
    const std::string s = c.entrada;
    auto pantalla = [](const EmuladorTerminalModelo& m) { return m.textoPantalla().section(QLatin1Char('\n'), 0, 0).toStdString(); };
    for (bool directa : {true, false}) {
        EmuladorTerminalModelo entero(3, 20);
        entero.fijarEscrituraDirecta(directa);
        entero.alimentar(s.data(), s.size());
        EXPECT_EQ(pantalla(entero), c.pantalla) << "whole";
        EmuladorTerminalModelo uno(3, 20);
        uno.fijarEscrituraDirecta(directa);
        for (char b : s) uno.alimentar(&b, 1);
        EXPECT_EQ(pantalla(uno), c.pantalla) << "byte by byte";
        EXPECT_EQ(uno.cursor(), entero.cursor());
        for (std::size_t corte = 1; corte < s.size(); ++corte) {
            EmuladorTerminalModelo m(3, 20);
            m.fijarEscrituraDirecta(directa);
            m.alimentar(s.data(), corte);
            m.alimentar(s.data() + corte, s.size() - corte);
            EXPECT_EQ(pantalla(m), c.pantalla) << "cut at " << corte;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Secuencias, Utf8Malo, testing::ValuesIn(kCasosUtf8),
                         [](const testing::TestParamInfo<CasoUtf8>& i) { return std::string(i.param.nombre); });

// A character cut by the end of a read shows once the rest arrives, and not before.
TEST(TerminalAzar, CaracterCortadoEsperaSuResto) {
    EmuladorTerminalModelo m(3, 20);
    m.alimentar(QByteArray("a\xf0\x9f"));
    EXPECT_EQ(m.textoPantalla().section(QLatin1Char('\n'), 0, 0), QStringLiteral("a"));
    EXPECT_EQ(m.cursor().columna, 1);
    m.alimentar(QByteArray("\x98"));
    m.alimentar(QByteArray("\x80" "b"));
    EXPECT_EQ(m.textoPantalla().section(QLatin1Char('\n'), 0, 0).toStdString(), "a\xf0\x9f\x98\x80" "b");
    EXPECT_EQ(m.cursor().columna, 4);
}

}  // namespace
