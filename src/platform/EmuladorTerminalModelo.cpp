#include <vterm.h>

#include "platform/EmuladorTerminalModelo.h"

#include "PaqueteConfig.h"

#include <QVector>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <string_view>
#include <locale.h>
#include <malloc.h>
#include <unordered_map>
#include <utility>

namespace {

// The C library's UTF-8 character tables, whatever locale the process runs in; null when neither
// locale is installed.
locale_t localeUtf8() {
    static const locale_t l = [] {
        locale_t r = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (!r) r = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(nullptr));
        return r;
    }();
    return l;
}

// Per-character answers learnt once, for the characters below kTabla. The tables live in static
// storage and 0 means "not learnt yet", so that they cost no memory until a character is first
// met, and then only the pages of the characters a terminal actually shows (a table filled with
// another value up front would be resident whole, a quarter of a megabyte each, from the first
// character beyond ASCII).
constexpr uint32_t kTabla = 0x40000;
using TablaCaracteres = int8_t[kTabla];

// The width the C library gives a character (what the programs on either end lay out their
// lines by) where libvterm 0.1.4's older tables give another: 0, 1 or 2, or -1 when both agree.
// libvterm's own is learnt from a terminal of its own, once per character.
int anchoCorregido(uint32_t cp) {
    const locale_t utf8 = localeUtf8();
    static VTerm* sonda = [] {
        VTerm* vt = vterm_new(1, 8);
        vterm_set_utf8(vt, 1);
        vterm_state_reset(vterm_obtain_state(vt), 1);
        return vt;
    }();
    static TablaCaracteres cache;  // the answer plus 2
    if (cp < kTabla && cache[cp] != 0) return cache[cp] - 2;
    int resultado = -1;
    if (utf8) {
        const locale_t antes = uselocale(utf8);
        const int propio = wcwidth(wchar_t(cp));
        uselocale(antes);
        // After a letter, so that a mark libvterm combines counts as width 0.
        char b[16] = {'\x1b', '[', 'H', 'a'};
        std::size_t n = 4;
        if (cp < 0x800) {
            b[n++] = char(0xc0 | (cp >> 6));
        } else if (cp < 0x10000) {
            b[n++] = char(0xe0 | (cp >> 12));
            b[n++] = char(0x80 | ((cp >> 6) & 0x3f));
        } else {
            b[n++] = char(0xf0 | (cp >> 18));
            b[n++] = char(0x80 | ((cp >> 12) & 0x3f));
            b[n++] = char(0x80 | ((cp >> 6) & 0x3f));
        }
        b[n++] = char(0x80 | (cp & 0x3f));
        vterm_input_write(sonda, b, n);
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(sonda), &pos);
        const int suyo = pos.col - 1;
        // Unassigned and unprintable characters (-1 here) are left as libvterm prints them.
        if (propio >= 0 && propio <= 2 && propio != suyo) resultado = propio;
    }
    if (cp < kTabla) cache[cp] = int8_t(resultado + 2);
    return resultado;
}

// Whether the C library gives a character no width (combining marks, joiners, variation
// selectors).
bool sinAncho(uint32_t cp) {
    const locale_t utf8 = localeUtf8();
    static TablaCaracteres cache;  // 1: of some width, 2: of none
    if (cp < kTabla && cache[cp] != 0) return cache[cp] == 2;
    bool cero = false;
    if (utf8) {
        const locale_t antes = uselocale(utf8);
        cero = wcwidth(wchar_t(cp)) == 0;
        uselocale(antes);
    }
    if (cp < kTabla) cache[cp] = int8_t(cero ? 2 : 1);
    return cero;
}

// The width a character takes when it is written straight into the screen: 1 or 2 where the
// parser would print it so with no correction of the model's (see anchoCorregido), 0 for
// anything else (marks of no width, controls, unassigned characters, corrected widths), which
// is left to the parser.
TablaCaracteres tablaAnchoDirecto;  // the width plus 1

[[gnu::noinline]] int aprenderAnchoDirecto(uint32_t cp) {
    const locale_t utf8 = localeUtf8();
    int propio = -1;
    if (utf8) {
        const locale_t antes = uselocale(utf8);
        propio = wcwidth(wchar_t(cp));
        uselocale(antes);
    }
    const int ancho = anchoCorregido(cp) < 0 && (propio == 1 || propio == 2) ? propio : 0;
    tablaAnchoDirecto[cp] = int8_t(ancho + 1);
    return ancho;
}

// Asked for every such character of the output: the table's answer inline, learnt once.
inline int anchoDirecto(uint32_t cp) {
    if (cp < 0xa0 || cp >= kTabla || (cp >= 0xd800 && cp < 0xe000)) return 0;
    const int8_t r = tablaAnchoDirecto[cp];
    return r != 0 ? r - 1 : aprenderAnchoDirecto(cp);
}

// The character of a complete, well-formed UTF-8 sequence at s[i] (of 2 to 4 bytes) and its
// length; 0 when the bytes there are anything else, which the parser then reads as it does.
inline int leerUtf8Directo(const char* s, std::size_t i, std::size_t n, uint32_t& cp) {
    const auto b0 = uint8_t(s[i]);
    const int largo = b0 >= 0xc2 && b0 < 0xe0 ? 2 : b0 >= 0xe0 && b0 < 0xf0 ? 3 : b0 >= 0xf0 && b0 < 0xf5 ? 4 : 0;
    if (largo == 0 || i + std::size_t(largo) > n) return 0;
    uint32_t v = b0 & (largo == 2 ? 0x1fu : largo == 3 ? 0x0fu : 0x07u);
    for (int k = 1; k < largo; ++k) {
        const auto b = uint8_t(s[i + std::size_t(k)]);
        if ((b & 0xc0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3fu);
    }
    // Overlong forms and surrogates are not well formed.
    if ((largo == 3 && v < 0x800) || (largo == 4 && (v < 0x10000 || v > 0x10ffff)) || (v >= 0xd800 && v < 0xe000)) return 0;
    cp = v;
    return largo;
}

constexpr CeldaTerminal kBlanco{};

// The characters a double-width or double-height row holds at a width of `columnas` cells.
constexpr int anchoDoble(int columnas) { return std::max(1, columnas / 2); }

// Eight bytes at a time, for the scans that run over every byte of the output.
inline uint64_t ocho(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}
constexpr uint64_t kUnos = 0x0101010101010101ull;
constexpr uint64_t kAltos = 0x8080808080808080ull;
// Whether the eight bytes at `p` are all printable ASCII (0x20 to 0x7e): none below 0x20 and
// none above 0x7e (each test exact as to whether any byte is so, not as to which).
inline bool ochoImprimibles(const char* p) {
    const uint64_t x = ocho(p);
    const uint64_t bajos = (x - 0x20 * kUnos) & ~x;
    const uint64_t altos = (x + kUnos) | x;
    return ((bajos | altos) & kAltos) == 0;
}
inline bool ochoAscii(const char* p) { return (ocho(p) & kAltos) == 0; }

// xterm's 256 colours: the 16 of its palette, the 6x6x6 cube and the grey ramp.
std::array<uint32_t, 256> paletaXterm() {
    static constexpr uint32_t k16[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
                                         0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    std::array<uint32_t, 256> p{};
    for (int i = 0; i < 16; ++i) p[std::size_t(i)] = k16[i];
    auto nivel = [](int v) { return uint32_t(v ? 55 + 40 * v : 0); };
    for (int i = 0; i < 216; ++i) p[std::size_t(16 + i)] = (nivel(i / 36) << 16) | (nivel(i / 6 % 6) << 8) | nivel(i % 6);
    for (int i = 0; i < 24; ++i) {
        const uint32_t g = uint32_t(8 + 10 * i);
        p[std::size_t(232 + i)] = (g << 16) | (g << 8) | g;
    }
    return p;
}

// A screen: rows of cells in one block, reached through an order table, so that scrolling a
// full-width region only rotates row numbers instead of moving cells.
constexpr uint8_t kSigue = 1;
constexpr uint8_t kSigueTrasHueco = 2;

struct Pantalla {
    int filas = 0;
    int columnas = 0;
    std::vector<CeldaTerminal> celdas;
    std::vector<int> orden;         // screen row -> physical row
    // Per physical row: the output wrapped into it (kSigue), or wrapped into it because a
    // wide character did not fit in the last column of the row above, which it left empty
    // (kSigueTrasHueco): that column is no part of the text.
    std::vector<uint8_t> continua;
    std::vector<uint8_t> doble;     // per physical row: its LineaDoble

    void dimensionar(int f, int c) {
        filas = f;
        columnas = c;
        celdas.assign(std::size_t(f) * std::size_t(c), kBlanco);
        orden.resize(std::size_t(f));
        for (int i = 0; i < f; ++i) orden[std::size_t(i)] = i;
        continua.assign(std::size_t(f), 0);
        doble.assign(std::size_t(f), 0);
    }
    CeldaTerminal* fila(int r) { return celdas.data() + std::size_t(orden[std::size_t(r)]) * std::size_t(columnas); }
    const CeldaTerminal* fila(int r) const { return celdas.data() + std::size_t(orden[std::size_t(r)]) * std::size_t(columnas); }
    uint8_t& sigue(int r) { return continua[std::size_t(orden[std::size_t(r)])]; }
    uint8_t sigue(int r) const { return continua[std::size_t(orden[std::size_t(r)])]; }
    uint8_t& dobleDe(int r) { return doble[std::size_t(orden[std::size_t(r)])]; }
    uint8_t dobleDe(int r) const { return doble[std::size_t(orden[std::size_t(r)])]; }
};

// A scroll-back line: its runs of attributes, then its characters as text, in one block.
// Plain ASCII takes one byte a cell, other characters their UTF-8; the halves of wide
// characters and the rarer contents are marked in the text (the marks below), so that
// a line of any text keeps a few bytes a character instead of a whole cell's sixteen.
struct Tramo {
    uint16_t celdas;
    uint32_t fg;
    uint32_t bg;  // without the halves' flags, which the text carries
    uint32_t ex;
};

// A run is kept in 1 to 15 bytes: a head byte saying which of fg, bg and ex are not zero
// (bits 0-2) and the count of cells when under 32 (bits 3-7; else two bytes follow), then the
// fields that are not zero. Most runs are a colour on the default background, in five bytes.
std::size_t largoTramo(const Tramo& t) {
    return 1 + (t.celdas < 32 ? 0 : 2) + (t.fg ? 4 : 0) + (t.bg ? 4 : 0) + (t.ex ? 4 : 0);
}

// The run at `w` (largoTramo(t) bytes); where its bytes end.
char* escribirTramo(char* w, const Tramo& t) {
    const uint8_t campos = uint8_t((t.fg ? 1 : 0) | (t.bg ? 2 : 0) | (t.ex ? 4 : 0));
    if (t.celdas < 32) {
        *w++ = char(campos | (t.celdas << 3));
    } else {
        *w++ = char(campos);
        std::memcpy(w, &t.celdas, 2);
        w += 2;
    }
    if (t.fg) { std::memcpy(w, &t.fg, 4); w += 4; }
    if (t.bg) { std::memcpy(w, &t.bg, 4); w += 4; }
    if (t.ex) { std::memcpy(w, &t.ex, 4); w += 4; }
    return w;
}

const uint8_t* leerTramo(const uint8_t* p, Tramo& t) {
    const uint8_t cabeza = *p++;
    t.celdas = uint16_t(cabeza >> 3);
    if (t.celdas == 0) {
        std::memcpy(&t.celdas, p, 2);
        p += 2;
    }
    t.fg = t.bg = t.ex = 0;
    if (cabeza & 1) { std::memcpy(&t.fg, p, 4); p += 4; }
    if (cabeza & 2) { std::memcpy(&t.bg, p, 4); p += 4; }
    if (cabeza & 4) { std::memcpy(&t.ex, p, 4); p += 4; }
    return p;
}

// Marks in a line's text, bytes UTF-8 never uses. The right half of the wide character
// before it (which is then known to be the left half); a cell whose bg says it is a left half,
// or a right half, when it is not in that usual pair; a cell whose content is given as its
// four raw bytes (combined characters, anything beyond Unicode); a character of three or four
// bytes that is a single cell, in a line whose such characters are mostly wide (see `pares`).
constexpr uint8_t kMarcaRelleno = 0xF8;
constexpr uint8_t kMarcaAncho = 0xF9;
constexpr uint8_t kMarcaSoloRelleno = 0xFA;
constexpr uint8_t kMarcaCrudo = 0xFB;
constexpr uint8_t kMarcaEstrecho = 0xFC;

struct LineaHistorial {
    const char* datos = nullptr;  // in a block of the Bitacora: `tramos` runs, then the text
    uint32_t largo = 0;
    uint32_t bloque = 0;          // the Bitacora's number of that block
    uint16_t celdas = 0;
    uint16_t ancho = 0;           // the screen's width when the line left it
    uint16_t tramos = 0;
    bool compleja : 1 = false;    // the text is more than one ASCII byte a cell
    bool continua : 1 = false;
    bool trasHueco : 1 = false;  // it continues the line before past an empty last column
    // Characters of three or four bytes (CJK, emoji) with no mark are the left half of a usual
    // pair, whose right half goes unsaid; those of a single cell (box drawing, most symbols)
    // carry kMarcaEstrecho. Chosen for lines where it saves marks.
    bool pares : 1 = false;
};
static_assert(sizeof(LineaHistorial) == 24);

// Where the scroll-back's lines keep their bytes. Lines come in at the end and leave from the
// front, oldest first, so their bytes are laid one after another in large blocks, and a block
// is freed when the last of its lines has left: a line costs its bytes, with no allocation of
// its own (and none of the allocator's rounding and headers, a sixth of a short line).
class Bitacora {
public:
    // Room for `n` bytes after the last line's, in one piece; `bloque` gets its block's number.
    char* agregar(std::size_t n, uint32_t& bloque) {
        if (bloques_.empty() || bloques_.back().tam - bloques_.back().usado < n) {
            Bloque b;
            b.tam = std::max(kTamBloque, n);
            b.datos.reset(new char[b.tam]);
            bloques_.push_back(std::move(b));
        }
        Bloque& b = bloques_.back();
        char* p = b.datos.get() + b.usado;
        b.usado += n;
        ++b.vivas;
        bloque = primero_ + uint32_t(bloques_.size() - 1);
        return p;
    }

    // A line of block `bloque` has left.
    void soltar(uint32_t bloque) {
        --bloques_[bloque - primero_].vivas;
        while (!bloques_.empty() && bloques_.front().vivas == 0) {
            if (bloques_.size() == 1) {
                // The last block is kept for the lines to come, from its start again.
                bloques_.front().usado = 0;
                break;
            }
            bloques_.pop_front();
            ++primero_;
        }
    }

    void vaciar() {
        bloques_.clear();
        primero_ = 0;
    }

    // What the blocks take, for the lines in them and the room left.
    std::size_t bytes() const {
        std::size_t n = 0;
        for (const Bloque& b : bloques_) n += b.tam;
        return n;
    }

private:
    static constexpr std::size_t kTamBloque = 64 * 1024;
    struct Bloque {
        std::unique_ptr<char[]> datos;
        std::size_t tam = 0;
        std::size_t usado = 0;
        int vivas = 0;  // lines whose bytes are here
    };
    std::deque<Bloque> bloques_;
    uint32_t primero_ = 0;  // the number of bloques_.front()
};

bool esBlancoFinal(const CeldaTerminal& c) {
    return (c.c == 0 || c.c == ' ') && (c.fg & ~CeldaTerminal::kMascaraColor) == 0 && c.colorFondo() == 0 &&
           (c.bg & (CeldaTerminal::kAncho | CeldaTerminal::kRelleno)) == 0 && c.ex == 0;
}

uint32_t colorDe(const VTermColor& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return CeldaTerminal::color(CeldaTerminal::kPorOmision, 0);
    if (VTERM_COLOR_IS_INDEXED(&c)) return CeldaTerminal::color(CeldaTerminal::kIndice, c.indexed.idx);
    return CeldaTerminal::color(CeldaTerminal::kRGB, (uint32_t(c.rgb.red) << 16) | (uint32_t(c.rgb.green) << 8) | c.rgb.blue);
}

// A character's UTF-8 at `w` (room for four bytes); where its bytes end.
inline char* escribirUtf8(char* w, uint32_t c) {
    if (c < 0x80) {
        *w++ = char(c);
    } else if (c < 0x800) {
        *w++ = char(0xc0 | (c >> 6));
        *w++ = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *w++ = char(0xe0 | (c >> 12));
        *w++ = char(0x80 | ((c >> 6) & 0x3f));
        *w++ = char(0x80 | (c & 0x3f));
    } else {
        *w++ = char(0xf0 | (c >> 18));
        *w++ = char(0x80 | ((c >> 12) & 0x3f));
        *w++ = char(0x80 | ((c >> 6) & 0x3f));
        *w++ = char(0x80 | (c & 0x3f));
    }
    return w;
}

void agregarUtf8(std::string& s, uint32_t c) {
    char b[4];
    s.append(b, std::size_t(escribirUtf8(b, c) - b));
}

// Reads the child's bytes as libvterm 0.1.4's parser and state read them, without acting on
// them: enough to tell when a stretch of plain text would land on the screen exactly as written
// (parser at rest, the modes and character sets that change printing at their defaults, the
// UTF-8 decoders without a half-read character), and to keep the parser from sequences it
// cannot hold.
struct Lector {
    enum Fase : uint8_t { Normal, CsiLider, CsiArgs, CsiIntermedio, Esc, Cadena, EscEnCadena, Descarte };
    // What a byte means for whoever feeds the parser.
    enum Paso : uint8_t { Pasar, Imprimible, Cortar, Omitir, Secuencia, Reinicia, C1, Ancho, Dibujo };
    // What the model does itself for the sequence a Secuencia step ends.
    enum Accion : uint8_t {
        Ninguna, Sgr, BorrarHistorial, Guardar, GuardarAlterna, GuardarSco, Restaurar, RestaurarAlterna, RestaurarSco,
        Repetir, Vertical, Lineas, MargenesNulos, Insercion, PedirModo, PedirTamano, PedirVersion, FinCadena,
        Tabulador, PedirAtributos, PedirAtributos3, PedirPosicion, Ajuste, OtraPantalla, Alinear
    };

    static constexpr uint64_t kFalta = 0x7fffffffu;  // an argument not given
    static constexpr int kMaxArgumentos = 16;         // the parser's fixed room for arguments
    static constexpr int kSucio = 99;                 // a decoder whose state is not known

    Fase fase = Normal;
    int intermedios = 0;
    char intermedio[2] = {};
    int lider = 0;
    char lider0 = 0;
    int argi = 0;
    // The arguments; kSub marks one followed by a sub-parameter (a colon).
    static constexpr uint64_t kSub = 0x80000000u;
    uint64_t args[kMaxArgumentos] = {kFalta, kFalta};
    Accion accion = Ninguna;

    int filas = 24;
    bool insercion = false;
    bool nuevaLinea = false;
    bool ajuste = true;
    bool origen = false;
    bool margenes = false;
    bool dobles = false;  // a double-width or double-height line may be on the screen
    int regionArriba = 0;
    int regionAbajo = -1;
    // The left and right margins as DECSLRM gave them (1-based, -1: none given), in effect
    // while `margenes`.
    int margenIzquierdo = 1;
    int margenDerecho = -1;
    // Designations of G0-G3 ('u' UTF-8, '0' line drawing, 'A' UK, 'B' ASCII), the set in GL and
    // a single shift waiting; bytes left of the character each UTF-8 decoder is reading (0-3:
    // the sets', 4: the one for text that starts with a non-ASCII byte).
    char juego[4] = {'u', 'u', 'u', 'u'};
    int gl = 0;
    int gsingle = 0;
    int restantes[5] = {};
    // The character each decoder reads began with 0xC2: it may be a C1 control.
    bool c2[5] = {};
    // The code point each decoder is reading and its length in bytes.
    uint32_t punto[5] = {};
    int largoPunto[5] = {};
    // The byte just read ends a character whose width the model sets itself: the character,
    // its bytes, its width.
    uint32_t puntoAncho = 0;
    int bytesAncho = 0;
    int anchoNuevo = -1;
    // That character has no width for libvterm too, which joins it to the character before it
    // itself, except while the cursor waits at the right margin.
    bool soloEnMargen = false;
    bool reinicio = false;  // a full or soft reset (RIS, DECSTR)
    bool suave = false;     // the soft one, which libvterm 0.1.4 ignores
    bool alineado = false;  // a screen filled with test letters since the last text
    // The decoder of the text run being read, -1 between runs; whether the run reads one
    // character only (a single shift).
    int decodificador = -1;
    bool unSolo = false;
    bool c1 = false;  // the byte just read ends a C1 control written in UTF-8
    // The byte before the sequence being read printed a character: REP repeats only then.
    bool trasTexto = false;
    bool repetible = false;
    bool terminadorBel = false;  // the last string ended with BEL, not ST

    // The next byte is ASCII text that the run's decoder, reading UTF-8 since a non-ASCII
    // character, would print as it is, although the set in GL translates it (line drawing):
    // the run must end before it, so that the byte is read afresh by that set.
    bool partirAntes(uint8_t c) const {
        return fase == Normal && decodificador == 4 && !unSolo && gsingle == 0 && c >= 0x20 && c < 0x7f &&
               restantes[4] == 0 && juego[gl] != 'u' && juego[gl] != 'B';
    }

    void reiniciar() {
        regionArriba = 0;
        regionAbajo = -1;
        margenIzquierdo = 1;
        margenDerecho = -1;
        insercion = nuevaLinea = origen = margenes = dobles = false;
        ajuste = true;
        for (int i = 0; i < 4; ++i) {
            juego[i] = 'u';
            restantes[i] = 0;
        }
        gl = gsingle = 0;
    }

    void redimensionar(int f) {
        filas = f;
        if (regionAbajo > -1) regionAbajo = std::min(regionAbajo, filas);
    }

    // A write to the parser ends here: text after it starts a new run.
    void finEscritura() { decodificador = -1; }

    // The column the left margin stands at (0-based) on a screen of `columnas`, as libvterm
    // 0.1.4 bounds it: a right margin not past the left one sets none.
    int columnaIzquierda(int columnas) const {
        if (!margenes) return 0;
        const int izquierda = std::clamp(margenIzquierdo - 1, 0, columnas);
        const int derecha = std::clamp(margenDerecho, -1, columnas);
        return derecha > -1 && derecha <= izquierda ? 0 : izquierda;
    }

    bool regionCompleta() const { return regionArriba == 0 && (regionAbajo == -1 || regionAbajo == filas); }

    // Plain ASCII would be printed as such, glyph after glyph, by the set in GL.
    bool textoLlano() const {
        return fase == Normal && gsingle == 0 && !insercion && ajuste && !nuevaLinea && !origen && !margenes && !dobles &&
               regionCompleta() && (juego[gl] == 'B' || (juego[gl] == 'u' && restantes[gl] == 0));
    }

    static int argumento(uint64_t a) { return int(a & 0x7fffffffu); }
    static bool falta(uint64_t a) { return (a & 0x7fffffffu) == kFalta; }

    void control(uint8_t c) {
        switch (c) {
        case 0x0e: gl = 1; break;
        case 0x0f: gl = 0; break;
        case 0x8e: gsingle = 2; break;
        case 0x8f: gsingle = 3; break;
        default: break;
        }
        if (c == 0x8e || c == 0x8f)
            for (int i = 0; i < 4; ++i) restantes[i] = kSucio;
    }

    void escape(char final) {
        const char primero = intermedios > 0 ? intermedio[0] : final;
        const int largo = intermedios + 1;
        const char segundo = intermedios > 1 ? intermedio[1] : final;
        switch (primero) {
        case '#':
            if (largo == 2 && (segundo == '3' || segundo == '4' || segundo == '6') && !margenes) dobles = true;
            if (largo == 2 && segundo == '8') {
                alineado = true;
                accion = Alinear;
            }
            break;
        case '(': case ')': case '*': case '+':
            if (largo == 2 && (segundo == '0' || segundo == 'A' || segundo == 'B')) {
                juego[primero - '('] = segundo;
                restantes[primero - '('] = 0;
            }
            break;
        case 'c':
            reiniciar();
            reinicio = largo == 1;
            break;
        case '7': if (largo == 1) accion = Guardar; break;
        case '8': if (largo == 1) accion = Restaurar; break;
        case 'n': gl = 2; break;
        case 'o': gl = 3; break;
        default: break;
        }
    }

    void csi(char final) {
        if (lider > 1 || intermedios > 1) return;
        if (lider == 0 && intermedios == 1 && intermedio[0] == '!' && final == 'p') {
            reinicio = true;
            suave = true;
        }
        if (final == 'c' && intermedios == 0 && argi <= 1 && (falta(args[0]) || argumento(args[0]) == 0)) {
            if (lider == 0) accion = PedirAtributos;
            else if (lider0 == '=') accion = PedirAtributos3;
            if (accion != Ninguna) return;
        }
        if (final == 'g' && lider == 0 && intermedios == 0) accion = Tabulador;
        if (lider == 1 && lider0 != '?' && lider0 != '>') return;
        const char l = lider ? lider0 : 0;
        if (intermedios == 1) {
            if (intermedio[0] == '$' && final == 'p' && l != '>' && argi == 1) accion = PedirModo;
            return;  // none of the other sequences followed here has one
        }
        if (l == 0 && final == 't' && argi >= 1 && (argumento(args[0]) == 14 || argumento(args[0]) == 18)) accion = PedirTamano;
        if (l != '>' && final == 'n' && argi >= 1 && !falta(args[0]) && argumento(args[0]) == 6) accion = PedirPosicion;
        if (l == 0 && final == 's' && margenes) {
            margenIzquierdo = falta(args[0]) ? 1 : argumento(args[0]);
            margenDerecho = argi < 2 || falta(args[1]) ? -1 : argumento(args[1]);
        }
        if (l == '>' && final == 'q' && argi <= 1 && (falta(args[0]) || argumento(args[0]) == 0)) accion = PedirVersion;
        if (l == 0) {
            switch (final) {
            case 'm': accion = Sgr; break;
            case 'b': accion = Repetir; break;
            case 'J': if (argumento(args[0]) == 3 && !falta(args[0])) accion = BorrarHistorial; break;
            case 's': if (!margenes) accion = GuardarSco; break;
            case 'u': accion = RestaurarSco; break;
            case 'A': case 'B': if (!regionCompleta() && !margenes) accion = Vertical; break;
            case 'L': case 'M': accion = Lineas; break;
            default: break;
            }
        }
        if ((final == 'h' || final == 'l') && !falta(args[0])) {
            const bool si = final == 'h';
            const int n = argumento(args[0]);
            if (l == 0) {
                if (n == 4) {
                    insercion = si;
                    accion = Insercion;
                } else if (n == 20) nuevaLinea = si;
            } else if (l == '?') {
                if (n == 6) origen = si;
                else if (n == 7) {
                    ajuste = si;
                    accion = Ajuste;
                }
                else if (n == 1048) accion = si ? Guardar : Restaurar;
                else if (n == 1049) accion = si ? GuardarAlterna : RestaurarAlterna;
                else if (n == 47 || n == 1047) accion = OtraPantalla;
                else if (n == 69) {
                    margenes = si;
                    if (si) dobles = false;
                }
            }
        } else if (final == 'r' && l == 0) {
            // As xterm: a region of less than two lines is no region, and the sequence does
            // nothing (not even homing the cursor).
            const int arriba = std::clamp((falta(args[0]) ? 1 : argumento(args[0])) - 1, 0, filas);
            int abajo = argi < 2 || falta(args[1]) || argumento(args[1]) == 0 ? filas : std::min(argumento(args[1]), filas);
            if (abajo - 1 <= arriba) {
                accion = MargenesNulos;
                return;
            }
            regionArriba = arriba;
            regionAbajo = arriba == 0 && abajo == filas ? -1 : abajo;
        }
    }

    // One byte of text, read by the decoder of its run as libvterm's decoders read it.
    void texto(uint8_t c) {
        alineado = false;
        if (decodificador < 0) {
            unSolo = gsingle != 0;
            decodificador = gsingle ? gsingle : (c < 0x80 ? gl : 4);
        }
        int d = decodificador;
        if (d < 4 && juego[d] != 'u' && c >= 0x80 && !unSolo) {
            // A single-byte set stops at a non-ASCII byte; the parser reads on from it afresh.
            decodificador = d = 4;
        }
        int emitidos = 0;
        if (d == 4 || juego[d] == 'u') {
            int& r = restantes[d];
            if (c < 0x80) {
                emitidos = r ? 2 : 1;
                r = 0;
            } else if (c < 0xc0) {
                if (r) {
                    if (r != kSucio) --r;
                    emitidos = r == 0 ? 1 : 0;
                    punto[d] = (punto[d] << 6) | (c & 0x3f);
                    if (r == 0 && largoPunto[d] > 0) {
                        if (c2[d] && c < 0xa0) {
                            // Also after a single shift: the parser would print it, with a
                            // width of -1, whichever set it reads it in.
                            c1 = true;
                        } else if (!unSolo && punto[d] >= 0x300) {
                            anchoNuevo = anchoCorregido(punto[d]);
                            soloEnMargen = anchoNuevo < 0 && sinAncho(punto[d]);
                            if (soloEnMargen) anchoNuevo = 0;
                            if (anchoNuevo >= 0) {
                                puntoAncho = punto[d];
                                bytesAncho = largoPunto[d];
                            }
                        }
                    }
                } else {
                    emitidos = 1;
                }
            } else if (c < 0xfe) {
                // A decoder a single shift left in doubt has read whole characters only (what
                // reaches the parser is well-formed): it starts this one afresh, emitting
                // nothing before it.
                emitidos = r && !(unSolo && r == kSucio) ? 1 : 0;
                r = c < 0xe0 ? 1 : c < 0xf0 ? 2 : c < 0xf8 ? 3 : c < 0xfc ? 4 : 5;
                c2[d] = c == 0xc2;
                // Overlong and out-of-range forms are libvterm's to replace.
                const bool valido = c >= 0xc2 && c < 0xf5;
                largoPunto[d] = valido ? r + 1 : 0;
                punto[d] = c & (c < 0xe0 ? 0x1fu : c < 0xf0 ? 0x0fu : 0x07u);
            } else {
                emitidos = 1;
            }
        } else {
            emitidos = 1;
        }
        if (unSolo) {
            // Whatever a single shift reads leaves the sets' decoders in doubt, once its
            // character is over (until then the shift's own decoder counts its bytes).
            for (int i = 0; i < 4; ++i)
                if (i != d || emitidos > 0) restantes[i] = kSucio;
            if (c1) {
                // Kept from the parser and printed by nobody (as xterm, which never reads a
                // control out of decoded text): the shift waits for the next character.
                decodificador = -1;
            } else if (emitidos > 0) {
                gsingle = 0;
                decodificador = -1;
            }
        }
    }

    Paso avanzar(uint8_t c) {
        const bool eraTexto = trasTexto;
        if (fase != Normal || c < 0x20 || c == 0x7f) trasTexto = false;
        if (fase == Descarte) {
            if (c == 0x1b || c == 0x18 || c == 0x1a) {
                fase = Normal;
            } else if (c < 0x20 && c != 0) {
                control(c);
                return Pasar;
            } else if (c >= 0x40 && c != 0x7f) {
                fase = Normal;
                return Omitir;
            } else {
                return Omitir;
            }
        }
        if (c == 0x00 || c == 0x7f) {
            if (fase == Normal) decodificador = -1;
            return Pasar;
        }
        if (c == 0x18 || c == 0x1a) {
            fase = Normal;
            decodificador = -1;
            return Pasar;
        }
        if (c == 0x1b) {
            repetible = fase == Normal && eraTexto;
            intermedios = 0;
            fase = fase == Cadena ? EscEnCadena : Esc;
            decodificador = -1;
            return Pasar;
        }
        if (c < 0x20 && !(c == 0x07 && fase == Cadena)) {
            control(c);
            decodificador = -1;
            return Pasar;
        }
        switch (fase) {
        case EscEnCadena:
            if (c == 0x5c) {
                fase = Normal;
                terminadorBel = false;
                accion = FinCadena;
                return Secuencia;
            }
            fase = Esc;
            [[fallthrough]];
        case Esc:
            if (c == 0x50 || c == 0x5d) {
                fase = Cadena;
            } else if (c == 0x5b) {
                lider = 0;
                fase = CsiLider;
            } else if (c >= 0x20 && c <= 0x2f) {
                if (intermedios < 15) {
                    if (intermedios < 2) intermedio[intermedios] = char(c);
                    ++intermedios;
                }
            } else if (intermedios == 0 && c >= 0x40 && c < 0x60) {
                control(uint8_t(c + 0x40));
                fase = Normal;
                // HTS writes at the cursor's column; DECID asks what DA1 asks.
                if (c == 'H' || c == 'Z') {
                    accion = c == 'H' ? Tabulador : PedirAtributos;
                    return Secuencia;
                }
            } else if (c >= 0x30 && c < 0x7f) {
                accion = Ninguna;
                escape(char(c));
                fase = Normal;
                if (std::exchange(reinicio, false)) return Reinicia;
                if (accion != Ninguna) return Secuencia;
            }
            break;
        case CsiLider:
            if (c >= 0x3c && c <= 0x3f) {
                if (lider < 15) {
                    if (lider == 0) lider0 = char(c);
                    ++lider;
                }
                break;
            }
            argi = 0;
            for (uint64_t& a : args) a = kFalta;
            fase = CsiArgs;
            [[fallthrough]];
        case CsiArgs:
            if (c >= '0' && c <= '9') {
                if (argi < kMaxArgumentos) {
                    uint64_t& a = args[argi];
                    if (a == kFalta) a = 0;
                    a = a * 10 + (c - '0');
                }
                break;
            }
            if (c == ':' || c == ';') {
                if (argi + 1 >= kMaxArgumentos) {
                    // libvterm 0.1.4 would write past its arguments: the sequence goes nowhere.
                    fase = Descarte;
                    return Cortar;
                }
                if (c == ':' && argi < kMaxArgumentos) args[argi] |= kSub;
                ++argi;
                break;
            }
            ++argi;
            intermedios = 0;
            fase = CsiIntermedio;
            [[fallthrough]];
        case CsiIntermedio:
            if (c >= 0x20 && c <= 0x2f) {
                if (intermedios < 15) {
                    if (intermedios < 2) intermedio[intermedios] = char(c);
                    ++intermedios;
                }
                break;
            }
            accion = Ninguna;
            if (c >= 0x40 && c <= 0x7e) csi(char(c));
            fase = Normal;
            if (std::exchange(reinicio, false)) return Reinicia;
            if (accion != Ninguna) return Secuencia;
            break;
        case Cadena:
            if (c == 0x07) {
                fase = Normal;
                terminadorBel = true;
                accion = FinCadena;
                return Secuencia;
            }
            break;
        case Normal:
            texto(c);
            trasTexto = true;
            if (std::exchange(c1, false)) return C1;
            if (anchoNuevo >= 0 && bytesAncho > 0) return Ancho;
            // DEC line drawing as xterm draws it: a blank, less-than-or-equal and
            // greater-than-or-equal where libvterm has an underscore and slanted signs.
            if ((c == '_' || c == 'y' || c == 'z') && !unSolo && decodificador >= 0 && decodificador < 4 && juego[decodificador] == '0')
                return Dibujo;
            anchoNuevo = -1;
            soloEnMargen = false;
            return c < 0x7f ? Imprimible : Pasar;
        case Descarte:
            break;
        }
        return Pasar;
    }
};

// Plain text shorter than this goes through the parser: placing the parser's cursor afterwards
// costs about as much as it saves.
constexpr std::size_t kMinimoDirecto = 24;

// A character of the UTF-8 the child writes, read as xterm reads it, before anything else sees
// the bytes: each malformed sequence (a byte that cannot start one, a sequence cut short by any
// other byte, an overlong form, a surrogate, a value past U+10FFFF, U+FFFE and U+FFFF) becomes
// one U+FFFD, and a character cut by the end of a read waits for the next one. libvterm 0.1.4's
// decoders keep a half-read character across control bytes and writes and then emit whatever
// they had accumulated, so the parser is only ever given well-formed text.
class LimpiezaUtf8 {
public:
    // The last read ended inside a character: completar() must take the next bytes first.
    bool cortado() const { return faltan_ > 0; }

    // The rest of the character the last read cut, or what cuts it short: how many bytes of
    // `d` it takes. The character (a replacement if it was cut short) goes into `salida`,
    // which stays empty while more of it is still to come.
    std::size_t completar(const char* d, std::size_t n, std::string& salida) {
        salida.clear();
        std::size_t i = 0;
        while (i < n && faltan_ > 0 && uint8_t(d[i]) >= 0x80 && uint8_t(d[i]) < 0xc0) {
            punto_ = (punto_ << 6) | (uint8_t(d[i]) & 0x3fu);
            pendiente_.push_back(d[i]);
            --faltan_;
            ++i;
        }
        if (faltan_ > 0 && i == n) return i;
        if (faltan_ == 0 && valido()) salida = pendiente_;
        else salida = kReemplazo;
        faltan_ = 0;
        pendiente_.clear();
        return i;
    }

    // The bytes to read for `d`, with no character cut before it (see cortado): `d` itself
    // when nothing needs mending, otherwise `salida`; an unfinished character at the end is
    // held back.
    std::string_view limpiar(const char* d, std::size_t n, std::string& salida) {
        salida.clear();
        bool propio = false;      // the result is in `salida`
        std::size_t copiado = 0;  // d[copiado, i) still to go out as it is
        std::size_t i = 0;
        std::size_t inicio = 0;  // where the character being read starts
        auto reemplazar = [&](std::size_t desde, std::size_t hasta) {
            if (!propio) {
                propio = true;
                salida.reserve(n + 16);
            }
            salida.append(d + copiado, desde - copiado);
            salida += kReemplazo;
            copiado = hasta;
        };
        while (i < n) {
            if (faltan_ == 0) {
                // Plain ASCII, eight bytes at a time.
                while (i + 8 <= n) {
                    uint64_t w;
                    std::memcpy(&w, d + i, 8);
                    if (w & 0x8080808080808080ull) break;
                    i += 8;
                }
                while (i < n && uint8_t(d[i]) < 0x80) ++i;
                if (i >= n) break;
                // A whole, well-formed character, the usual case in text beyond ASCII: taken
                // at once instead of byte by byte.
                uint32_t cp = 0;
                if (const int largo = leerUtf8Directo(d, i, n, cp); largo && cp != 0xfffe && cp != 0xffff) {
                    i += std::size_t(largo);
                    continue;
                }
            }
            const uint8_t b = uint8_t(d[i]);
            if (faltan_ > 0) {
                if (b >= 0x80 && b < 0xc0) {
                    punto_ = (punto_ << 6) | (b & 0x3fu);
                    if (--faltan_ == 0 && !valido()) reemplazar(inicio, i + 1);
                    ++i;
                    continue;
                }
                // Cut short: the byte that cut it is read afresh.
                faltan_ = 0;
                reemplazar(inicio, i);
                continue;
            }
            if (b < 0xc0 || b >= 0xfe) {
                reemplazar(i, i + 1);
                ++i;
                continue;
            }
            total_ = b < 0xe0 ? 2 : b < 0xf0 ? 3 : b < 0xf8 ? 4 : b < 0xfc ? 5 : 6;
            faltan_ = total_ - 1;
            punto_ = b & (0x7fu >> total_);
            inicio = i;
            ++i;
        }
        std::size_t fin = n;
        if (faltan_ > 0) {
            // The rest of the character comes with the next read.
            pendiente_.assign(d + inicio, n - inicio);
            fin = inicio;
        }
        if (!propio) return std::string_view(d + copiado, fin - copiado);
        if (fin > copiado) salida.append(d + copiado, fin - copiado);
        return salida;
    }

    void reiniciar() {
        faltan_ = 0;
        pendiente_.clear();
    }

private:
    static constexpr uint32_t kMinimo[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    static constexpr std::string_view kReemplazo{"\xef\xbf\xbd", 3};
    bool valido() const {
        return punto_ >= kMinimo[total_] && punto_ <= 0x10ffff && (punto_ < 0xd800 || punto_ > 0xdfff) && punto_ != 0xfffe &&
               punto_ != 0xffff;
    }
    int faltan_ = 0;
    int total_ = 0;
    uint32_t punto_ = 0;
    std::string pendiente_;  // the bytes read so far of a character a read cut
};

// What a cell may hold: a character, never a value with the combined-character bit or past
// Unicode's range.
inline uint32_t caracterValido(uint32_t c) {
    return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff) ? c : 0xfffd;
}

}  // namespace

struct EmuladorTerminalModelo::Estado {
    EmuladorTerminalModelo* m = nullptr;
    VTerm* vt = nullptr;
    VTermState* st = nullptr;

    Pantalla principal;
    Pantalla alterna;
    Pantalla* activa = &principal;

    uint32_t penFg = 0;
    uint32_t penBg = 0;
    uint32_t penEx = 0;

    // What DECSC (and its kin) saved beyond what the parser keeps: the whole pen and the
    // character sets. Nothing saved since the last reset: restoring homes the cursor.
    struct Guardado {
        bool hay = false;
        uint32_t fg = 0, bg = 0, ex = 0;
        char juego[4] = {'u', 'u', 'u', 'u'};
        int gl = 0;
        // Where, on which screen: a reflow of the main screen while the alternate one shows
        // moves it with its character (libvterm keeps it where it was).
        VTermPos pos{-1, -1};
        bool principal = true;
    };
    Guardado guardado;
    bool historialBorrado = false;
    // A stand-in glyph being printed for a character (see anchoPropio), and where the last one
    // went: a combining mark that follows it reaches the glyph callback with the stand-in.
    uint32_t sustituto = 0;
    uint32_t marcador = 0;
    VTermPos posSustituto{-1, -1};
    uint32_t puntoSustituto = 0;
    // The last glyph of no width libvterm handed over: where, and its characters.
    struct Cero {
        VTermPos pos{-1, -1};
        const Pantalla* pantalla = nullptr;
        int n = 0;
        uint32_t primero = 0;
    };
    Cero cero;
    // Where the cursor goes after a resize that moved its line.
    VTermPos cursorTrasCambio{-1, -1};

    // The scroll-back: a ring of lines, their bytes in the bitacora.
    std::vector<LineaHistorial> historial;
    Bitacora bitacora;
    int inicio = 0;
    int cuenta = 0;

    std::vector<std::u32string> combinados;
    std::unordered_map<std::u32string, uint32_t> indiceCombinados;

    // The last glyph reached the right margin and the cursor has not moved since: the next
    // glyph at column 0 continues the same line.
    bool finDeFila = false;
    VTermPos ultimoGlifo{-1, -1};
    // Where the parser's cursor stands as far as its callbacks tell, and whether a glyph left
    // it waiting at the right margin: a wide character printed from the last column otherwise
    // wraps past an empty one.
    VTermPos cursorVt{-1, -1};
    bool fantasmaVt = false;

    Lector lector;
    // Insert mode as the parser has it: the reader knows of a change before the parser has
    // printed the text that came before it.
    bool insercionVt = false;
    // Autowrap as the parser has it, for the same reason.
    bool ajusteVt = true;
    // Plain ASCII text is written straight into the screen instead of through the parser.
    bool directa = true;
    // Marks of no width one right after another: where the last one ended in what was written
    // here (bytes counted from the first write), and how many came in a row.
    uint64_t escritos = 0;
    uint64_t finMarca = 0;
    int marcasSeguidas = 0;

    // The row the last glyph went to; forgotten whenever rows move.
    int filaCacheada = -1;
    const Pantalla* pantallaCacheada = nullptr;
    CeldaTerminal* celdasCacheadas = nullptr;
    void olvidarFila() { filaCacheada = -1; }

    // The unfinished tail of an OSC or DCS string, held until its terminator arrives.
    std::string retenido;
    // What reaches the parser is well-formed UTF-8.
    LimpiezaUtf8 limpieza;
    std::string limpio;

    QByteArray salida;
    // What the program is told when it asks: the view's colours and its cell in pixels.
    uint32_t colorTexto = 0xc0caf5;
    uint32_t colorFondo = 0x1a1b26;
    uint32_t colorCursor = 0xc0caf5;
    std::array<uint32_t, 256> paleta = paletaXterm();
    int anchoCelda = 8;
    int altoCelda = 16;
    bool tituloNuevo = false;
    bool directorioNuevo = false;
    bool sono = false;
    bool reiniciando = false;

    // --- scroll-back ---------------------------------------------------------------------

    // `ancho`: the width of the row the line was written in, when not the screen's.
    void guardarEnHistorial(const CeldaTerminal* fila, int columnas, uint8_t sigue, int ancho = -1) {
        const int capacidad = m->capacidad_;
        if (capacidad <= 0) return;
        int pos;
        if (cuenta < capacidad) {
            if (int(historial.size()) < capacidad) historial.resize(std::size_t(capacidad));
            pos = inicio + cuenta;
            if (pos >= capacidad) pos -= capacidad;
            ++cuenta;
        } else {
            pos = inicio;
            if (++inicio == capacidad) inicio = 0;
            ++m->descartadas_;
            bitacora.soltar(historial[std::size_t(pos)].bloque);
        }
        LineaHistorial& l = historial[std::size_t(pos)];
        int n = columnas;
        // Most trailing blanks were never written: all their bytes are zero.
        auto nada = [](const CeldaTerminal& c) { return (ocho(reinterpret_cast<const char*>(&c)) | ocho(reinterpret_cast<const char*>(&c) + 8)) == 0; };
        while (n > 0 && (nada(fila[n - 1]) || esBlancoFinal(fila[n - 1]))) --n;
        l.celdas = uint16_t(n);
        l.ancho = uint16_t(std::min(ancho < 0 ? columnas : ancho, 0xffff));
        l.continua = sigue != 0;
        l.trasHueco = sigue == kSigueTrasHueco;
        l.compleja = false;
        l.pares = false;
        codificar(fila, n, l);
    }

    // A line's text and runs are gathered here first, then laid in the bitacora at their size.
    std::string textoTemporal;
    std::vector<Tramo> tramosTemporales;

    void codificar(const CeldaTerminal* fila, int n, LineaHistorial& l) {
        std::string& d = textoTemporal;
        std::vector<Tramo>& tramos = tramosTemporales;
        tramos.clear();
        constexpr uint32_t kMitades = CeldaTerminal::kAncho | CeldaTerminal::kRelleno;
        uint32_t fg = n > 0 ? fila[0].fg : 0, bg = n > 0 ? fila[0].bg & ~kMitades : 0, ex = n > 0 ? fila[0].ex : 0;
        int desde = 0;
        // Called for every cell of every line that scrolls away: kept inline.
        auto tramo = [&](const CeldaTerminal& c, int i) __attribute__((always_inline)) {
            const uint32_t b = c.bg & ~kMitades;
            // One test for the three fields, most cells being of the run before.
            if (((c.fg ^ fg) | (b ^ bg) | (c.ex ^ ex)) != 0) {
                tramos.push_back(Tramo{uint16_t(i - desde), fg, bg, ex});
                fg = c.fg;
                bg = b;
                ex = c.ex;
                desde = i;
            }
        };
        // Plain ASCII, one byte a cell, as long as it lasts; the rest in the general form.
        d.resize(std::size_t(n));
        char* t = d.data();
        int i = 0;
        for (; i < n; ++i) {
            const CeldaTerminal& c = fila[i];
            if (c.c >= 0x80 || (c.bg & kMitades)) break;
            t[i] = char(c.c);
            tramo(c, i);
        }
        if (i < n) {
            l.compleja = true;
            // The left half of the usual pair of a wide character and its right half, blank.
            auto par = [&](int k) {
                return (fila[k].bg & kMitades) == CeldaTerminal::kAncho && k + 1 < n && fila[k + 1].c == 0 &&
                       (fila[k + 1].bg & kMitades) == CeldaTerminal::kRelleno;
            };
            auto deTresOCuatro = [](uint32_t c) { return c >= 0x800 && c < 0x110000 && !(c >= 0xd800 && c < 0xe000); };
            int anchos = 0, estrechos = 0;
            for (int k = i; k < n; ++k) {
                if (!deTresOCuatro(fila[k].c)) continue;
                if (par(k)) ++anchos;
                else if ((fila[k].bg & kMitades) == 0) ++estrechos;
            }
            const bool pares = anchos > estrechos;
            l.pares = pares;
            // At most three marks and a raw value of five bytes a cell: written in place, the
            // string cut to what was written at the end.
            d.resize(std::size_t(i) + std::size_t(n - i) * 8);
            char* w = d.data() + i;
            bool calla = false;  // this cell is the right half that the character before implies
            for (; i < n; ++i) {
                const CeldaTerminal& c = fila[i];
                tramo(c, i);
                if (std::exchange(calla, false)) continue;
                const uint32_t mitad = c.bg & kMitades;
                // ASCII in a cell of its own, most of the cells here too: its byte.
                if (c.c < 0x80 && mitad == 0) {
                    *w++ = char(c.c);
                    continue;
                }
                if (mitad == CeldaTerminal::kRelleno && c.c == 0 && i > 0 && (fila[i - 1].bg & kMitades) == CeldaTerminal::kAncho) {
                    *w++ = char(kMarcaRelleno);
                    continue;
                }
                const bool enPar = par(i);
                // The usual pair says it with the mark of its right half.
                if ((mitad & CeldaTerminal::kAncho) && !enPar) *w++ = char(kMarcaAncho);
                if (mitad & CeldaTerminal::kRelleno) *w++ = char(kMarcaSoloRelleno);
                if (pares && deTresOCuatro(c.c)) {
                    if (mitad == 0) *w++ = char(kMarcaEstrecho);
                    else if (enPar) calla = true;
                }
                const uint32_t v = c.c;
                if (v < 0x110000 && !(v >= 0xd800 && v < 0xe000)) {
                    w = escribirUtf8(w, v);
                } else {
                    *w++ = char(kMarcaCrudo);
                    std::memcpy(w, &v, sizeof v);
                    w += sizeof v;
                }
            }
            d.resize(std::size_t(w - d.data()));
        }
        if (n > desde) tramos.push_back(Tramo{uint16_t(n - desde), fg, bg, ex});
        // The runs are written straight into the line's place, the text after them.
        std::size_t largoTramos = 0;
        for (const Tramo& tr : tramos) largoTramos += largoTramo(tr);
        const std::size_t total = largoTramos + d.size();
        char* destino = bitacora.agregar(total, l.bloque);
        char* w = destino;
        for (const Tramo& tr : tramos) w = escribirTramo(w, tr);
        std::memcpy(w, d.data(), d.size());
        l.datos = destino;
        l.largo = uint32_t(total);
        l.tramos = uint16_t(tramos.size());
    }

    const LineaHistorial& lineaHistorial(int i) const {
        return historial[std::size_t((inicio + i) % m->capacidad_)];
    }

    int decodificar(const LineaHistorial& l, std::vector<CeldaTerminal>& t, int columnas) const {
        const int n = std::max<int>(l.celdas, columnas);
        t.assign(std::size_t(n), kBlanco);
        const auto* b = reinterpret_cast<const uint8_t*>(l.datos);
        int i = 0;
        for (int k = 0; k < l.tramos; ++k) {
            Tramo tr;
            b = leerTramo(b, tr);
            for (int j = 0; j < tr.celdas && i < n; ++j, ++i) {
                CeldaTerminal& c = t[std::size_t(i)];
                c.fg = tr.fg;
                c.bg = tr.bg;
                c.ex = tr.ex;
            }
        }
        const std::size_t largoTexto = l.largo - std::size_t(b - reinterpret_cast<const uint8_t*>(l.datos));
        if (!l.compleja) {
            for (int k = 0; k < l.celdas; ++k) t[std::size_t(k)].c = b[k];
            return n;
        }
        std::size_t p = 0;
        for (int k = 0; k < l.celdas && p < largoTexto; ++k) {
            CeldaTerminal& c = t[std::size_t(k)];
            uint8_t x = b[p++];
            if (x == kMarcaRelleno) {
                if (k > 0) t[std::size_t(k - 1)].bg |= CeldaTerminal::kAncho;
                c.bg |= CeldaTerminal::kRelleno;
                continue;
            }
            // A character of three or four bytes with none of these marks, in a line of `pares`,
            // is the left half of a usual pair.
            bool implicito = l.pares;
            if (x == kMarcaAncho) {
                c.bg |= CeldaTerminal::kAncho;
                x = b[p++];
                implicito = false;
            }
            if (x == kMarcaSoloRelleno) {
                c.bg |= CeldaTerminal::kRelleno;
                x = b[p++];
                implicito = false;
            }
            if (x == kMarcaEstrecho) {
                x = b[p++];
                implicito = false;
            }
            if (x < 0x80) {
                c.c = x;
            } else if (x == kMarcaCrudo) {
                std::memcpy(&c.c, b + p, 4);
                p += 4;
            } else {
                const int mas = x >= 0xf0 ? 3 : x >= 0xe0 ? 2 : 1;
                uint32_t v = x & (mas == 3 ? 0x07u : mas == 2 ? 0x0fu : 0x1fu);
                for (int j = 0; j < mas; ++j) v = (v << 6) | (b[p++] & 0x3fu);
                c.c = v;
                if (implicito && mas >= 2 && k + 1 < l.celdas) {
                    c.bg |= CeldaTerminal::kAncho;
                    t[std::size_t(++k)].bg |= CeldaTerminal::kRelleno;
                }
            }
        }
        return n;
    }

    // --- screen --------------------------------------------------------------------------

    CeldaTerminal blancoDePluma() const { return CeldaTerminal{0, penFg & CeldaTerminal::kMascaraColor, penBg & CeldaTerminal::kMascaraColor}; }

    void limpiarFila(Pantalla& p, int r, int desde, int hasta, const CeldaTerminal& b) {
        CeldaTerminal* f = p.fila(r);
        // A blank of the default pen, as almost every scrolled-in row: all its bytes are zero.
        if (b == kBlanco) std::memset(static_cast<void*>(f + desde), 0, std::size_t(hasta - desde) * sizeof(CeldaTerminal));
        else std::fill(f + desde, f + hasta, b);
    }

    // A mark joined to the character at `base` (or the wide one whose right half that is);
    // false when there is no character there.
    bool unir(CeldaTerminal* f, int base, uint32_t c) {
        if (base > 0 && (f[base].bg & CeldaTerminal::kRelleno)) --base;
        if (f[base].c == 0) return false;
        std::u32string s = caracteres(f[base].c);
        s += caracteres(c);
        if (s.size() <= VTERM_MAX_CHARS_PER_CELL) f[base].c = internar(s);
        return true;
    }

    // The characters a cell's value stands for; an index the table does not have reads as
    // U+FFFD.
    const std::u32string* combinado(uint32_t c) const {
        const uint32_t i = c & ~CeldaTerminal::kCombinado;
        return i < combinados.size() ? &combinados[i] : nullptr;
    }
    std::u32string caracteres(uint32_t c) const {
        if (c & CeldaTerminal::kCombinado) {
            const std::u32string* s = combinado(c);
            return s ? *s : std::u32string(1, U'\ufffd');
        }
        return c ? std::u32string(1, char32_t(c)) : std::u32string();
    }

    uint32_t internar(const uint32_t* chars) {
        std::u32string s;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && chars[i]; ++i) s.push_back(char32_t(caracterValido(chars[i])));
        return internar(std::move(s));
    }

    uint32_t internar(std::u32string s) {
        auto it = indiceCombinados.find(s);
        if (it != indiceCombinados.end()) return it->second | CeldaTerminal::kCombinado;
        const uint32_t idx = uint32_t(combinados.size());
        combinados.push_back(s);
        indiceCombinados.emplace(std::move(s), idx);
        return idx | CeldaTerminal::kCombinado;
    }

    // Moves the cells of a rectangle: destination cell (r, c) takes source (r + abajo, c + derecha);
    // cells whose source lies outside the rectangle are blanked.
    void moverCeldas(Pantalla& p, VTermRect rect, int abajo, int derecha) {
        const int alto = rect.end_row - rect.start_row;
        const int ancho = rect.end_col - rect.start_col;
        std::vector<CeldaTerminal> copia(std::size_t(alto) * std::size_t(ancho));
        for (int r = 0; r < alto; ++r)
            std::copy_n(p.fila(rect.start_row + r) + rect.start_col, ancho, copia.begin() + std::ptrdiff_t(r) * ancho);
        const CeldaTerminal b = blancoDePluma();
        for (int r = 0; r < alto; ++r) {
            CeldaTerminal* f = p.fila(rect.start_row + r) + rect.start_col;
            const int rs = r + abajo;
            for (int c = 0; c < ancho; ++c) {
                const int cs = c + derecha;
                f[c] = (rs >= 0 && rs < alto && cs >= 0 && cs < ancho) ? copia[std::size_t(rs) * std::size_t(ancho) + std::size_t(cs)] : b;
            }
        }
    }

    // --- libvterm state callbacks --------------------------------------------------------

    // A glyph into its cells, mending the halves of wide characters it writes over.
    void celdas(CeldaTerminal* f, int columnas, int col, uint32_t c, int ancho) {
        if (ancho != 0 && (f[col].bg & CeldaTerminal::kRelleno) && col > 0) {
            // Writing over half of a wide character leaves the other half blank.
            f[col - 1] = CeldaTerminal{' ', f[col - 1].fg & ~CeldaTerminal::kAncho, f[col - 1].bg & ~CeldaTerminal::kAncho, f[col - 1].ex};
        }
        if (ancho == 0) {
            // A mark of no width with no glyph before it in its run (the cursor moved, or the
            // text came in another write): it joins the character left of the cursor. With no
            // character there it is dropped, as xterm drops it.
            unir(f, col > 0 ? col - 1 : col, c);
        } else {
            if ((f[col].bg & CeldaTerminal::kAncho) && ancho == 1 && col + 1 < columnas) f[col + 1] = CeldaTerminal{' ', f[col + 1].fg, f[col + 1].bg & ~CeldaTerminal::kRelleno};
            f[col] = CeldaTerminal{c, penFg, penBg | (ancho > 1 ? CeldaTerminal::kAncho : 0), penEx};
            if (ancho > 1 && col + 1 < columnas) {
                if ((f[col + 1].bg & CeldaTerminal::kAncho) && col + 2 < columnas)
                    f[col + 2] = CeldaTerminal{' ', f[col + 2].fg, f[col + 2].bg & ~CeldaTerminal::kRelleno};
                f[col + 1] = CeldaTerminal{0, penFg, penBg | CeldaTerminal::kRelleno, penEx};
            }
        }
    }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        auto* e = static_cast<Estado*>(user);
        if (e->reimprimiendo) {
            e->cero.n = 0;
            return 1;
        }
        Pantalla& p = *e->activa;
        // A glyph of negative width (the reader keeps every such character from the parser)
        // would be no character at all.
        if (info->width < 0) return 1;
        if (pos.row < 0 || pos.row >= p.filas || pos.col < 0 || pos.col >= p.columnas) return 1;
        // Most glyphs land on the row of the one before.
        if (pos.row != e->filaCacheada || &p != e->pantallaCacheada) {
            e->filaCacheada = pos.row;
            e->pantallaCacheada = &p;
            e->celdasCacheadas = p.fila(pos.row);
        }
        const int col = pos.col;
        const int ancho = info->width;
        uint32_t c = caracterValido(info->chars[0]);
        bool propio = false;
        if (e->marcador && c == e->marcador) {
            if (e->sustituto) {
                e->posSustituto = pos;
                e->puntoSustituto = e->sustituto;
            }
            if (pos.row == e->posSustituto.row && pos.col == e->posSustituto.col) {
                uint32_t chars[VTERM_MAX_CHARS_PER_CELL + 1] = {};
                for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && info->chars[k]; ++k) chars[k] = info->chars[k];
                chars[0] = e->puntoSustituto;
                c = chars[1] ? e->internar(chars) : chars[0];
                propio = true;
            }
        }
        if (ancho == 0 && !propio) {
            // libvterm hands a mark that follows a glyph of no width over again with the marks
            // before it: only the new ones are joined.
            int k = 0;
            while (k < VTERM_MAX_CHARS_PER_CELL && info->chars[k]) ++k;
            int desde = 0;
            if (e->cero.n > 0 && e->cero.pantalla == &p && e->cero.pos.row == pos.row && e->cero.pos.col == pos.col &&
                e->cero.primero == info->chars[0] && k > e->cero.n)
                desde = e->cero.n;
            e->cero = Cero{pos, &p, k, info->chars[0]};
            uint32_t nuevos[VTERM_MAX_CHARS_PER_CELL + 1] = {};
            std::copy(info->chars + desde, info->chars + k, nuevos);
            c = nuevos[1] ? e->internar(nuevos) : caracterValido(nuevos[0]);
            if (c == 0) return 1;
        } else {
            e->cero.n = 0;
            if (!propio && c && info->chars[1]) c = e->internar(info->chars);
        }
        // In insert mode libvterm 0.1.4 makes room for one column only.
        if (ancho > 1 && e->insercionVt && col + 2 < p.columnas)
            e->moverCeldas(p, VTermRect{pos.row, pos.row + 1, col + 1, p.columnas}, 0, -1);
        e->celdas(e->celdasCacheadas, p.columnas, col, c, ancho);
        if (col == 0 && e->finDeFila && !(pos.row == e->ultimoGlifo.row && pos.col == e->ultimoGlifo.col)) p.sigue(pos.row) = kSigue;
        // A wide character that did not fit in the last column wrapped, leaving it empty.
        if (ancho > 1 && col == 0 && !e->fantasmaVt && e->ajusteVt && e->cursorVt.col == p.columnas - 1 &&
            (pos.row == e->cursorVt.row + 1 || pos.row == e->cursorVt.row) && p.dobleDe(pos.row) == 0)
            p.sigue(pos.row) = kSigueTrasHueco;
        e->finDeFila = col + std::max(ancho, 1) >= p.columnas;
        e->ultimoGlifo = pos;
        if (ancho > 0) {
            e->fantasmaVt = col + ancho >= p.columnas;
            // A glyph that reaches the margin leaves the parser's cursor on itself, not on the
            // last column (a wide one ends there, two columns on).
            e->cursorVt = VTermPos{pos.row, col + ancho >= p.columnas ? col : col + ancho};
        }
        return 1;
    }

    // --- the common sequences without the parser ------------------------------------------
    //
    // Printable ASCII, carriage returns, line feeds, SGR, cursor moves (CUP, CUU-CUB) and erases
    // (EL, ED) are acted on here, through the same callbacks and in the same order as the parser
    // would call them, while nothing in effect would make them act otherwise. The parser is told
    // only before it reads anything else: the pen, the last glyph (printed again at its place, so
    // that its memory of the last glyph, which combining characters, REP and a pending wrap read,
    // is the same) and the cursor.

    // The cursor is ours: the parser's is stale.
    bool rapido = false;
    VTermPos cur{0, 0};
    bool fantasma = false;      // at the right margin, the next glyph wraps first
    bool cursorMovido = false;  // the parser's cursor is not `cur`
    bool glifoPendiente = false;
    VTermPos posGlifo{0, 0};
    CeldaTerminal celdaGlifo{};
    bool reimprimiendo = false;  // the glyph is printed again for the parser's memory only
    // The pen as the parser has it; and whether it holds what SGR here does not know
    // (an underline other than single, another font), which keeps SGR with the parser.
    uint32_t penVtFg = 0;
    uint32_t penVtBg = 0;

    // A line feed with the whole screen as scrolling region, as the parser makes it.
    void avanzarFila(int& fila) {
        Pantalla& p = *activa;
        if (fila == p.filas - 1) scrollrect(VTermRect{0, p.filas, 0, p.columnas}, 1, 0, this);
        else if (fila < p.filas - 1) ++fila;
    }

    void moverA(VTermPos nueva) {
        // As the parser: the cursor callback only when the position changes.
        const VTermPos vieja = cur;
        cur = nueva;
        if (nueva.row != vieja.row || nueva.col != vieja.col) movecursor(nueva, vieja, 1, this);
    }

    static void agregarNumero(std::string& s, int n) {
        // Once per line of plain output: without printf's machinery.
        char b[16];
        const auto r = std::to_chars(b, b + sizeof b, n);
        s.append(b, r.ptr);
    }

    static void agregarColor(std::string& s, uint32_t campo, bool fondo) {
        switch (CeldaTerminal::colorTipo(campo)) {
        case CeldaTerminal::kIndice:
            s += fondo ? ";48;5;" : ";38;5;";
            agregarNumero(s, int(CeldaTerminal::colorValor(campo)));
            break;
        case CeldaTerminal::kRGB: {
            const uint32_t v = CeldaTerminal::colorValor(campo);
            s += fondo ? ";48;2;" : ";38;2;";
            agregarNumero(s, int(v >> 16));
            s += ';';
            agregarNumero(s, int((v >> 8) & 0xff));
            s += ';';
            agregarNumero(s, int(v & 0xff));
            break;
        }
        default: break;
        }
    }

    // The SGR that gives the parser exactly this pen.
    static void agregarPluma(std::string& s, uint32_t fg, uint32_t bg) {
        s += "\x1b[0";
        int argumentos = 1;
        for (const auto& [bandera, texto] : {std::pair{CeldaTerminal::kNegrita, ";1"}, std::pair{CeldaTerminal::kCursiva, ";3"},
                                             std::pair{CeldaTerminal::kSubrayado, ";4"}, std::pair{CeldaTerminal::kParpadeo, ";5"},
                                             std::pair{CeldaTerminal::kInverso, ";7"}, std::pair{CeldaTerminal::kTachado, ";9"}}) {
            if (fg & bandera) {
                s += texto;
                ++argumentos;
            }
        }
        auto argumentosColor = [](uint32_t campo) {
            const auto tipo = CeldaTerminal::colorTipo(campo);
            return tipo == CeldaTerminal::kIndice ? 3 : tipo == CeldaTerminal::kRGB ? 5 : 0;
        };
        agregarColor(s, fg & CeldaTerminal::kMascaraColor, false);
        argumentos += argumentosColor(fg & CeldaTerminal::kMascaraColor);
        // libvterm 0.1.4 has room for sixteen arguments and writes past them: a pen that needs
        // more (every attribute and both colours as RGB) is given in two.
        if (argumentos + argumentosColor(bg & CeldaTerminal::kMascaraColor) > Lector::kMaxArgumentos) s += "m\x1b[49";
        agregarColor(s, bg & CeldaTerminal::kMascaraColor, true);
        s += 'm';
    }

    static void agregarCup(std::string& s, VTermPos p) {
        s += "\x1b[";
        agregarNumero(s, p.row + 1);
        s += ';';
        agregarNumero(s, p.col + 1);
        s += 'H';
    }

    // Tells the parser what was done here, before it reads anything else.
    void sincronizar() {
        const bool pluma = penFg != penVtFg || penBg != penVtBg;
        if (!pluma && !(rapido && (glifoPendiente || cursorMovido))) return;
        const uint32_t fg = penFg, bg = penBg;
        // The glyph printed again moves nothing the parser's own path would not have left as is.
        const bool fin = finDeFila;
        std::string s;
        if (rapido && glifoPendiente) {
            // Printed with its own pen, which the glyph callback takes from here. The cell
            // already holds it (or its line has scrolled on since, as in the parser's memory
            // too): the callback leaves the cells alone.
            const CeldaTerminal c = celdaGlifo;
            const uint32_t cFondo = c.bg & CeldaTerminal::kMascaraColor;
            if (c.fg != penVtFg || cFondo != penVtBg) agregarPluma(s, c.fg, cFondo);
            agregarCup(s, posGlifo);
            if (c.c < 0x80) s += char(c.c ? c.c : ' ');
            else agregarUtf8(s, c.c);
            const uint32_t ex = penEx;
            penFg = c.fg;
            penBg = cFondo;
            penEx = c.ex;
            reimprimiendo = true;
            vterm_input_write(vt, s.data(), s.size());
            reimprimiendo = false;
            s.clear();
            penFg = fg;
            penBg = bg;
            penEx = ex;
        }
        if (fg != penVtFg || bg != penVtBg) agregarPluma(s, fg, bg);
        // A pending wrap is the glyph's own, printed again above (or the parser's already).
        // Not when the glyph printed again left the parser's cursor where ours is.
        const bool trasGlifo = glifoPendiente && cur.row == posGlifo.row &&
                               cur.col == posGlifo.col + ((celdaGlifo.bg & CeldaTerminal::kAncho) ? 2 : 1);
        if (rapido && !fantasma && (glifoPendiente || cursorMovido) && !trasGlifo) agregarCup(s, cur);
        olvidarFila();
        if (!s.empty()) vterm_input_write(vt, s.data(), s.size());
        lector.finEscritura();
        finDeFila = fin;
        if (rapido) m->cursor_ = PosicionTerminal{cur.col, cur.row};
        glifoPendiente = false;
        cursorMovido = false;
    }

    // The cursor leaves the parser's hands, placed after the glyph the parser just printed;
    // false, and the parser keeps it, when its cursor is not where that glyph left it.
    bool tomarTrasGlifo() {
        const int columnas = activa->columnas;
        const VTermPos pos = cursorDelParser();
        const bool enMargen = ultimoGlifo.col + 1 >= columnas;
        if (ultimoGlifo.row < 0 || ultimoGlifo.row >= activa->filas || ultimoGlifo.col < 0 || pos.row != ultimoGlifo.row ||
            pos.col != (enMargen ? ultimoGlifo.col : ultimoGlifo.col + 1))
            return false;
        rapido = true;
        cursorMovido = false;
        glifoPendiente = false;
        fantasma = ultimoGlifo.col + 1 >= columnas;
        cur = VTermPos{ultimoGlifo.row, fantasma ? columnas - 1 : ultimoGlifo.col + 1};
        return true;
    }

    VTermPos cursorDelParser() const {
        VTermPos pos;
        vterm_state_get_cursorpos(st, &pos);
        return pos;
    }

    // A C1 control written in UTF-8 is kept from the parser, whose decoder for text that
    // starts beyond ASCII may then still hold a character begun before it (the reader cannot
    // tell): until that decoder next reads a byte that starts a character, such text is left to
    // the parser.
    bool utf8Dudoso = false;
    bool utf8DudosoTras(Lector::Paso paso, uint8_t c) const {
        if (paso == Lector::C1) return true;
        if (lector.fase == Lector::Normal && lector.decodificador == 4 && (c < 0x80 || c >= 0xc0)) return false;
        return utf8Dudoso;
    }

    // Characters beyond ASCII are written here only while the parser's decoders would read
    // them as UTF-8 from a clean start.
    bool multibyteDirecto() const {
        const int gl = lector.gl;
        return !utf8Dudoso && lector.restantes[4] == 0 && (lector.juego[gl] == 'B' || (lector.juego[gl] == 'u' && lector.restantes[gl] == 0));
    }

    // Printable ASCII at `cur`, as the parser prints it: same cells, wraps, scrolls and
    // scroll-back.
    void textoRapido(const char* s, std::size_t largo) {
        int fila = cur.row, col = cur.col;
        bool fan = fantasma;
        CeldaTerminal* f = activa->fila(fila);
        escribirAscii(s, largo, fila, col, fan, f);
        trasTextoRapido(fila, col, fan);
    }

    // Printable ASCII from (fila, col), a wrap pending when `fan`, the row's cells at `f`: the
    // three and `f` are left where the text ends. A row's worth at a time.
    void escribirAscii(const char* s, std::size_t largo, int& fila, int& col, bool& fan, CeldaTerminal*& f) {
        Pantalla& p = *activa;
        const int columnas = p.columnas;
        constexpr uint32_t kMitades = CeldaTerminal::kAncho | CeldaTerminal::kRelleno;
        std::size_t k = 0;
        while (k < largo) {
            if (fan) {
                avanzarFila(fila);
                f = p.fila(fila);
                col = 0;
                fan = false;
            }
            const int cabe = int(std::min<std::size_t>(largo - k, std::size_t(columnas - col)));
            if (col == 0 && finDeFila && !(fila == ultimoGlifo.row && ultimoGlifo.col == 0)) p.sigue(fila) = kSigue;
            const char* t = s + k;
            CeldaTerminal* const destino = f + col;
            // Halves of wide characters under the text are rare: looked for first, so that the
            // usual row takes the text with nothing but stores.
            uint32_t mitades = 0;
            for (int i = 0; i < cabe; ++i) mitades |= destino[i].bg;
            if (mitades & kMitades) {
                for (int i = 0; i < cabe; ++i) {
                    CeldaTerminal& celda = destino[i];
                    const uint32_t ch = uint8_t(t[i]);
                    if (celda.bg & kMitades) celdas(f, columnas, col + i, ch, 1);
                    else celda = CeldaTerminal{ch, penFg, penBg, penEx};
                }
            } else {
                const CeldaTerminal pluma{0, penFg, penBg, penEx};
                for (int i = 0; i < cabe; ++i) {
                    destino[i] = pluma;
                    destino[i].c = uint8_t(t[i]);
                }
            }
            k += std::size_t(cabe);
            ultimoGlifo = VTermPos{fila, col + cabe - 1};
            finDeFila = col + cabe >= columnas;
            if (col + cabe >= columnas) {
                col = columnas - 1;
                fan = true;
            } else {
                col += cabe;
            }
        }
    }

    // Where a direct write of text leaves the cursor and the parser's idea of the last glyph,
    // as printing would have left them.
    void trasTextoRapido(int fila, int col, bool fan) {
        olvidarFila();
        cur = VTermPos{fila, col};
        fantasma = fan;
        cursorVt = cur;
        fantasmaVt = fan;
        glifoPendiente = true;
        posGlifo = ultimoGlifo;
        celdaGlifo = activa->fila(posGlifo.row)[posGlifo.col];
        cursorMovido = true;
        lector.alineado = false;
        m->cursor_ = PosicionTerminal{col, fila};
    }

    // Text with characters beyond ASCII (each complete and of the width anchoDirecto gives) at
    // `cur`, as the parser prints it: same cells and halves of wide characters, wraps (a wide
    // character that does not fit on the line goes whole to the next), scrolls and scroll-back.
    void textoRapidoMixto(const char* s, std::size_t largo) {
        Pantalla& p = *activa;
        const int columnas = p.columnas;
        int fila = cur.row, col = cur.col;
        bool fan = fantasma;
        std::size_t k = 0;
        // The row's cells, fetched again only when the text moves to another row.
        CeldaTerminal* f = p.fila(fila);
        constexpr uint32_t kMitades = CeldaTerminal::kAncho | CeldaTerminal::kRelleno;
        while (k < largo) {
            uint32_t cp = uint8_t(s[k]);
            int ancho = 1;
            if (cp < 0x80) {
                // Most of such text is ASCII between the other characters: a long stretch a
                // row at a time; the short ones (a word between two accents) cost less cell
                // by cell, below, than setting that up.
                if (k + 8 <= largo && ochoAscii(s + k)) {
                    std::size_t fin = k + 8;
                    while (fin + 8 <= largo && ochoAscii(s + fin)) fin += 8;
                    while (fin < largo && uint8_t(s[fin]) < 0x80) ++fin;
                    escribirAscii(s + k, fin - k, fila, col, fan, f);
                    k = fin;
                    continue;
                }
                ++k;
            } else {
                k += std::size_t(leerUtf8Directo(s, k, largo, cp));
                ancho = anchoDirecto(cp);
            }
            const bool hueco = !fan && col + ancho > columnas;
            if (fan || col + ancho > columnas) {
                avanzarFila(fila);
                f = p.fila(fila);
                col = 0;
                fan = false;
            }
            if (col == 0 && finDeFila && !(fila == ultimoGlifo.row && ultimoGlifo.col == 0)) p.sigue(fila) = kSigue;
            if (hueco) p.sigue(fila) = kSigueTrasHueco;
            // A narrow character over a narrow one, the usual case, needs none of the care
            // that halves of wide characters do.
            if (ancho == 1 && !(f[col].bg & kMitades)) f[col] = CeldaTerminal{cp, penFg, penBg, penEx};
            else celdas(f, columnas, col, cp, ancho);
            ultimoGlifo = VTermPos{fila, col};
            finDeFila = col + ancho >= columnas;
            // At the margin the cursor stays on the glyph, the next one wrapping first.
            if (col + ancho >= columnas) fan = true;
            else col += ancho;
        }
        trasTextoRapido(fila, col, fan);
    }

    // SGR as xterm reads it, on a pen: arguments as the reader keeps them (sub-parameters
    // marked), a missing one read as 0. The model keeps the pen itself; the parser is only
    // told the part it knows, before it next prints.
    static void aplicarSgr(uint32_t& fg, uint32_t& bg, uint32_t& ex, const uint64_t* args, int n) {
        auto valor = [&](int k) -> uint32_t {
            if (k >= n || Lector::falta(args[k])) return 0;
            return uint32_t(Lector::argumento(args[k]));
        };
        auto sub = [&](int k) { return k < n && (args[k] & Lector::kSub); };
        auto bandera = [&](uint32_t& campo, uint32_t b, bool si) { campo = si ? (campo | b) : (campo & ~b); };
        auto poner = [](uint32_t& campo, uint32_t color) { campo = (campo & ~CeldaTerminal::kMascaraColor) | color; };
        auto subrayar = [&](int forma) {
            if (forma == 0) {
                fg &= ~CeldaTerminal::kSubrayado;
                ex &= ~CeldaTerminal::kMascaraForma;
            } else if (forma <= 5) {
                fg |= CeldaTerminal::kSubrayado;
                ex = (ex & ~CeldaTerminal::kMascaraForma) | (uint32_t(forma - 1) << CeldaTerminal::kDesplazamientoForma);
            }
        };
        // A colour after 38, 48 or 58: its value, or nothing when malformed; `usados` arguments.
        auto colorExtendido = [&](int k, bool subparametros, int& usados) -> std::optional<uint32_t> {
            const uint32_t tipo = valor(k);
            if (subparametros) {
                int fin = k;
                while (sub(fin)) ++fin;
                usados = fin - k + 1;
                if (tipo == 5 && fin >= k + 1) return valor(k + 1) <= 255 ? std::optional(CeldaTerminal::color(CeldaTerminal::kIndice, valor(k + 1))) : std::nullopt;
                if (tipo == 2 && fin >= k + 3) {
                    // 2:r:g:b, or 2:colour-space:r:g:b.
                    const int r = fin >= k + 4 ? k + 2 : k + 1;
                    if (valor(r) > 255 || valor(r + 1) > 255 || valor(r + 2) > 255) return std::nullopt;
                    return CeldaTerminal::color(CeldaTerminal::kRGB, (valor(r) << 16) | (valor(r + 1) << 8) | valor(r + 2));
                }
                return std::nullopt;
            }
            if (tipo == 5 && k + 1 < n) {
                usados = 2;
                return valor(k + 1) <= 255 ? std::optional(CeldaTerminal::color(CeldaTerminal::kIndice, valor(k + 1))) : std::nullopt;
            }
            if (tipo == 2 && k + 3 < n) {
                usados = 4;
                if (valor(k + 1) > 255 || valor(k + 2) > 255 || valor(k + 3) > 255) return std::nullopt;
                return CeldaTerminal::color(CeldaTerminal::kRGB, (valor(k + 1) << 16) | (valor(k + 2) << 8) | valor(k + 3));
            }
            usados = n - k;
            return std::nullopt;
        };
        if (n == 0) {
            fg = bg = ex = 0;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const uint32_t a = valor(i);
            if (sub(i)) {
                // A parameter with sub-parameters: the underline's shape or a colour; others are
                // skipped whole.
                int usados = 0;
                if (a == 4) {
                    subrayar(int(valor(i + 1)));
                } else if (a == 38 || a == 48 || a == 58) {
                    const auto color = colorExtendido(i + 1, true, usados);
                    if (color) poner(a == 38 ? fg : a == 48 ? bg : ex, *color);
                }
                while (sub(i)) ++i;
                continue;
            }
            switch (a) {
            case 0: fg = bg = ex = 0; break;
            case 1: case 22: bandera(fg, CeldaTerminal::kNegrita, a == 1); if (a == 22) ex &= ~CeldaTerminal::kTenue; break;
            case 2: ex |= CeldaTerminal::kTenue; break;
            case 3: case 23: bandera(fg, CeldaTerminal::kCursiva, a == 3); break;
            case 4: subrayar(1); break;
            case 21: subrayar(2); break;
            case 24: subrayar(0); break;
            case 5: case 25: bandera(fg, CeldaTerminal::kParpadeo, a == 5); break;
            case 7: case 27: bandera(fg, CeldaTerminal::kInverso, a == 7); break;
            case 8: case 28: bandera(ex, CeldaTerminal::kOculto, a == 8); break;
            case 9: case 29: bandera(fg, CeldaTerminal::kTachado, a == 9); break;
            case 53: case 55: bandera(ex, CeldaTerminal::kSobrerrayado, a == 53); break;
            case 39: fg &= ~CeldaTerminal::kMascaraColor; break;
            case 49: bg = 0; break;
            case 59: ex &= ~CeldaTerminal::kMascaraColor; break;
            case 38: case 48: case 58: {
                int usados = 0;
                const auto color = colorExtendido(i + 1, false, usados);
                if (color) poner(a == 38 ? fg : a == 48 ? bg : ex, *color);
                i += usados;
                break;
            }
            default:
                if (a >= 30 && a <= 37) poner(fg, CeldaTerminal::color(CeldaTerminal::kIndice, a - 30));
                else if (a >= 90 && a <= 97) poner(fg, CeldaTerminal::color(CeldaTerminal::kIndice, a - 90 + 8));
                else if (a >= 40 && a <= 47) bg = CeldaTerminal::color(CeldaTerminal::kIndice, a - 40);
                else if (a >= 100 && a <= 107) bg = CeldaTerminal::color(CeldaTerminal::kIndice, a - 100 + 8);
                break;
            }
        }
    }

    // SGR met without the parser.
    bool sgrRapido(const int* args, int n) {
        uint64_t a[Lector::kMaxArgumentos];
        for (int i = 0; i < n; ++i) a[i] = args[i] < 0 ? Lector::kFalta : uint64_t(args[i]);
        aplicarSgr(penFg, penBg, penEx, a, n);
        return true;
    }

    // Where the text written here from d[i] ends (i when it cannot start there): printable
    // ASCII, and characters beyond it while multibyteDirecto. Text that runs on into a
    // non-ASCII byte the parser must read (a mark that joins the character before it, a
    // character of a width of the model's, a malformed sequence) goes on being read by a
    // decoder like the one that read the run (libvterm picks it by the run's first byte, ASCII
    // or not): the parser takes it from the last character that starts as the run did.
    std::size_t finTextoDirecto(const char* d, std::size_t i, std::size_t n, bool& mixto) const {
        std::size_t j = i, ultimo = i;
        const bool ascii = uint8_t(d[i]) < 0x80;
        const bool utf8 = multibyteDirecto();
        while (j < n) {
            if (j + 8 <= n && ochoImprimibles(d + j)) {
                j += 8;
                continue;
            }
            const uint8_t b = uint8_t(d[j]);
            if (b >= 0x20 && b < 0x7f) {
                ++j;
                continue;
            }
            // The last ASCII character of a run that began with one is the one before the
            // first byte that is not.
            if (ascii && j > i && uint8_t(d[j - 1]) >= 0x20 && uint8_t(d[j - 1]) < 0x7f) ultimo = j - 1;
            uint32_t cp = 0;
            const int largo = utf8 && b >= 0xc2 ? leerUtf8Directo(d, j, n, cp) : 0;
            if (largo == 0 || anchoDirecto(cp) == 0) break;
            if (!ascii) ultimo = j;
            j += std::size_t(largo);
            mixto = true;
        }
        if (j < n && uint8_t(d[j]) >= 0x80) j = ultimo;
        return j;
    }

    // One common sequence at d[i], acted on here; where it ends, or i when the parser must
    // read it. `texto`, when not null, is finTextoDirecto's answer for d[i], already asked.
    std::size_t pasoRapido(const char* d, std::size_t i, std::size_t n, const std::pair<std::size_t, bool>* texto = nullptr) {
        Pantalla& p = *activa;
        const uint8_t c = uint8_t(d[i]);
        if ((c >= 0x20 && c < 0x7f) || c >= 0xc2) {
            if (!rapido) return i;
            bool mixto = texto && texto->second;
            const std::size_t j = texto ? texto->first : finTextoDirecto(d, i, n, mixto);
            if (j == i) return i;
            if (mixto) textoRapidoMixto(d + i, j - i);
            else textoRapido(d + i, j - i);
            return j;
        }
        if (c == '\r') {
            // The parser cancels a pending wrap only when the cursor moves: after a glyph as
            // wide as the line, the wrap survives a carriage return.
            if (rapido && fantasma && cur.col == 0) return i + 1;
            if (!rapido && finDeFila && cursorDelParser().col == 0) return i;
            if (!rapido) {
                rapido = true;
                glifoPendiente = false;
                cur = cursorDelParser();
            }
            fantasma = false;
            cursorMovido = true;
            moverA(VTermPos{cur.row, 0});
            return i + 1;
        }
        if (c == '\n') {
            if (!rapido) return i;
            if (cur.row == p.filas - 1) {
                // A pending wrap survives the scroll in the parser, out of the reach of a reprint.
                if (fantasma) return i;
                // The glyph still to print again for the parser keeps its place, as the
                // parser's memory of it would.
                scrollrect(VTermRect{0, p.filas, 0, p.columnas}, 1, 0, this);
            } else {
                fantasma = false;
                cursorMovido = true;
                moverA(VTermPos{cur.row + 1, cur.col});
            }
            return i + 1;
        }
        if (c != 0x1b || i + 2 >= n || d[i + 1] != '[') return i;
        // CSI with plain numeric arguments.
        int args[Lector::kMaxArgumentos];
        int narg = 0;
        bool falta = false;  // some argument not given
        std::size_t j = i + 2;
        int valor = -1;
        for (;; ++j) {
            if (j >= n) return i;
            const char ch = d[j];
            if (ch >= '0' && ch <= '9') {
                valor = (valor < 0 ? 0 : valor) * 10 + (ch - '0');
                if (valor > 65535) return i;
            } else if (ch == ';') {
                if (narg + 1 >= Lector::kMaxArgumentos) return i;
                if (valor < 0) falta = true;
                args[narg++] = valor;
                valor = -1;
            } else {
                break;
            }
        }
        if (valor < 0 && narg > 0) falta = true;
        if (valor >= 0 || narg > 0) args[narg++] = valor;
        const char final = d[j];
        const std::size_t fin = j + 1;
        auto arg = [&](int k, int porOmision) { return k < narg && args[k] >= 0 ? args[k] : porOmision; };
        switch (final) {
        case 'm':
            if (falta) return i;
            if (narg == 0) {
                args[0] = 0;
                narg = 1;
            }
            if (!sgrRapido(args, narg)) return i;
            lector.finEscritura();
            return fin;
        case 'H': {
            const int fila = std::clamp(arg(0, 1) - 1, 0, p.filas - 1);
            const int col = std::clamp(arg(1, 1) - 1, 0, p.columnas - 1);
            if (!rapido) {
                rapido = true;
                glifoPendiente = false;
                cur = cursorDelParser();
            }
            fantasma = false;
            cursorMovido = true;
            moverA(VTermPos{fila, col});
            lector.finEscritura();
            return fin;
        }
        case 'A': case 'B': case 'C': case 'D': {
            const int cuenta = std::max(arg(0, 1), 1);
            if (!rapido) {
                rapido = true;
                glifoPendiente = false;
                cur = cursorDelParser();
            }
            VTermPos nueva = cur;
            if (final == 'A') nueva.row -= cuenta;
            else if (final == 'B') nueva.row += cuenta;
            else if (final == 'C') nueva.col += cuenta;
            else nueva.col -= cuenta;
            nueva.row = std::clamp(nueva.row, 0, p.filas - 1);
            nueva.col = std::clamp(nueva.col, 0, p.columnas - 1);
            fantasma = false;
            cursorMovido = true;
            moverA(nueva);
            lector.finEscritura();
            return fin;
        }
        case 'K': case 'J': {
            const int modo = arg(0, 0);
            if (modo > 2 || narg > 1) return i;
            // The glyph printed again first, before it can be erased.
            if (rapido) sincronizar();
            const VTermPos pos = rapido ? cur : cursorDelParser();
            const int filas = p.filas, columnas = p.columnas;
            if (final == 'K') {
                const VTermRect r = modo == 0 ? VTermRect{pos.row, pos.row + 1, pos.col, columnas}
                                  : modo == 1 ? VTermRect{pos.row, pos.row + 1, 0, pos.col + 1}
                                              : VTermRect{pos.row, pos.row + 1, 0, columnas};
                if (r.end_col > r.start_col) erase(r, 0, this);
            } else if (modo == 0) {
                if (columnas > pos.col) erase(VTermRect{pos.row, pos.row + 1, pos.col, columnas}, 0, this);
                if (filas > pos.row + 1) erase(VTermRect{pos.row + 1, filas, 0, columnas}, 0, this);
            } else if (modo == 1) {
                erase(VTermRect{0, pos.row, 0, columnas}, 0, this);
                erase(VTermRect{pos.row, pos.row + 1, 0, pos.col + 1}, 0, this);
            } else {
                erase(VTermRect{0, filas, 0, columnas}, 0, this);
            }
            lector.finEscritura();
            return fin;
        }
        default:
            return i;
        }
    }

    // Bytes for the parser, past the sequences acted on here and away from sequences it
    // cannot hold.
    void escribir(const char* d, std::size_t n) {
        // Text is written here again once no double-size row is left on the screen.
        if (lector.dobles && !hayLineasDobles()) lector.dobles = false;
        std::size_t hecho = 0;
        // Where the OSC or DCS string being read began in `d`, when it began in it.
        constexpr std::size_t kNinguno = std::size_t(-1);
        std::size_t inicioCadena = kNinguno;
        bool trasImprimible = false;
        auto pasar = [&](std::size_t hasta) {
            if (hasta > hecho) {
                sincronizar();
                rapido = false;
                vterm_input_write(vt, d + hecho, hasta - hecho);
                lector.finEscritura();
            }
            hecho = hasta;
        };
        const bool puede = directa && activa->columnas >= 2;
        std::size_t i = 0;
        while (i < n) {
            if (puede && lector.fase == Lector::Normal && lector.textoLlano()) {
                const uint8_t c = uint8_t(d[i]);
                // A character beyond ASCII starts text here only when it is taken whole; else
                // the parser reads it exactly as it would without this path. Where such text
                // ends is found once.
                std::pair<std::size_t, bool> texto{i, false};
                if (rapido && c >= 0xc2 && c < 0xf5) texto.first = finTextoDirecto(d, i, n, texto.second);
                const bool multibyte = texto.first > i;
                if (c == 0x1b || c == '\r' || (rapido && (c == '\n' || (c >= 0x20 && c < 0x7f))) || multibyte) {
                    pasar(i);
                    const std::size_t fin = pasoRapido(d, i, n, multibyte ? &texto : nullptr);
                    if (fin > i) {
                        // Text or not, for a REP that follows: text that begins beyond ASCII
                        // is text too.
                        lector.trasTexto = (c >= 0x20 && c < 0x7f) || multibyte;
                        hecho = i = fin;
                        trasImprimible = false;
                        continue;
                    }
                } else if (trasImprimible && c >= 0x20 && c < 0x7f && lector.decodificador == lector.gl) {
                    // A long run of text after a glyph the parser printed: the rest is written here.
                    std::size_t j = i;
                    while (j < n && j < i + kMinimoDirecto && uint8_t(d[j]) >= 0x20 && uint8_t(d[j]) < 0x7f) ++j;
                    if (j == i + kMinimoDirecto) {
                        pasar(i);
                        if (tomarTrasGlifo()) continue;
                    }
                }
            }
            if (lector.partirAntes(uint8_t(d[i]))) {
                pasar(i);
                lector.finEscritura();
            }
            if (hecho == i) {
                // The parser reads from here: it must know what was done before.
                sincronizar();
                rapido = false;
            }
            const Lector::Fase faseAntes = lector.fase;
            const Lector::Paso paso = lector.avanzar(uint8_t(d[i]));
            if (lector.fase == Lector::Cadena && faseAntes != Lector::Cadena) inicioCadena = i >= 1 && d[i - 1] == 0x1b ? i - 1 : kNinguno;
            trasImprimible = paso == Lector::Imprimible;
            utf8Dudoso = utf8DudosoTras(paso, uint8_t(d[i]));
            if (paso == Lector::Cortar) {
                pasar(i);
                vterm_input_write(vt, "\x18", 1);
                hecho = i + 1;
            } else if (paso == Lector::Omitir) {
                pasar(i);
                hecho = i + 1;
            } else if (paso == Lector::C1) {
                // A C1 control written in UTF-8 (text mis-converted from a single-byte code):
                // the parser would print it as a glyph of width -1, moving back over text.
                if (i > 0) {
                    pasar(i - 1);
                    hecho = i + 1;
                }
            } else if (paso == Lector::Ancho) {
                anchoPropio(i, hecho, pasar);
            } else if (paso == Lector::Dibujo) {
                pasar(i);
                const uint8_t c = uint8_t(d[i]);
                escribirVt(c == '_' ? " " : c == 'y' ? "\xe2\x89\xa4" : "\xe2\x89\xa5", c == '_' ? 1 : 3);
                hecho = i + 1;
            } else if (paso == Lector::Reinicia) {
                // A reset reports a blinking caret, which is the terminal's default, not an ask.
                pasar(i + 1);
                // A full reset leaves no trace of the alternate screen (shown, the parser has
                // erased it).
                if (std::exchange(lector.suave, false)) reinicioSuave();
                else if (activa != &alterna) limpiarAlterna();
                insercionVt = lector.insercion;
                ajusteVt = lector.ajuste;
                m->cursorParpadea_ = false;
                guardado = Guardado{};
                penEx = 0;
            } else if (paso == Lector::Secuencia && lector.accion == Lector::FinCadena) {
                // The string whole in one write (libvterm 0.1.4 loses one split across two), so
                // that an answer to it goes out with the terminator it came with.
                if (inicioCadena != kNinguno && inicioCadena >= hecho && cadenaPropia(d, inicioCadena, i)) {
                    // What came before it is read first: its answers go out before this one.
                    pasar(inicioCadena);
                    salida.append(kNivelDeConformidad);
                    // The string's ESC, which the parser never reads, ends whatever it was
                    // reading (a stray ESC, an unfinished CSI, perhaps from an earlier write).
                    escribirVt("\x18", 1);
                    hecho = i + 1;
                } else {
                    pasar(i + 1);
                }
                inicioCadena = kNinguno;
            } else if (paso == Lector::Secuencia) {
                secuencia(d, i, hecho, pasar);
            }
            ++i;
        }
        pasar(n);
        escritos += n;
        acotarCursor();
    }

    // Whether a row of the screen shown, or one the parser lays out, is double width or height.
    bool hayLineasDobles() const {
        if (std::any_of(activa->doble.begin(), activa->doble.end(), [](uint8_t d) { return d != 0; })) return true;
        for (int r = 0; r < m->filas_; ++r) {
            const VTermLineInfo* info = vterm_state_get_lineinfo(st, r);
            if (info->doublewidth || info->doubleheight) return true;
        }
        return false;
    }

    // The parser wraps and bounds the cursor by its own record of double-size rows, which it
    // keeps by row number: after the rows moved (a new size), and when the other screen is
    // shown, it is given the model's. Its record is its own memory, not const; only this read
    // hands it out.
    void lineasDoblesAlParser() {
        const Pantalla& p = *activa;
        for (int r = 0; r < p.filas && r < m->filas_; ++r) {
            auto* info = const_cast<VTermLineInfo*>(vterm_state_get_lineinfo(st, r));
            const auto d = LineaDoble(p.dobleDe(r));
            info->doublewidth = d != LineaDoble::No;
            info->doubleheight = d == LineaDoble::AltaArriba ? 1 : d == LineaDoble::AltaAbajo ? 2 : 0;
        }
    }

    // Whether a string (from its ESC to the last byte of its terminator) is answered here instead
    // of by the parser: DECRQSS for the conformance level (DECSCL), which libvterm 0.1.4 calls
    // invalid. The answer (kNivelDeConformidad) is xterm's, set up as a VT420 with 7-bit controls.
    static constexpr const char* kNivelDeConformidad = "\x1bP1$r64;1\"p\x1b\\";
    bool cadenaPropia(const char* d, std::size_t desde, std::size_t fin) {
        const std::size_t cuerpo = desde + 2;
        const std::size_t hasta = lector.terminadorBel ? fin : fin - 1;
        if (hasta < cuerpo || d[desde + 1] != 'P') return false;
        return std::string_view(d + cuerpo, hasta - cuerpo) == "$q\"p";
    }

    // The cursor on the screen, whatever the parser did to it: libvterm 0.1.4 puts a restored
    // cursor back within the screen without reporting it, and a cursor off the screen would
    // have the reflow, the view and the parser's own tab stops read and write out of bounds.
    void acotarCursor() {
        const int filas = m->filas_, columnas = m->columnas_;
        if (rapido) {
            cur.row = std::clamp(cur.row, 0, filas - 1);
            cur.col = std::clamp(cur.col, 0, columnas - 1);
            m->cursor_ = PosicionTerminal{cur.col, cur.row};
            return;
        }
        VTermPos pos = cursorDelParser();
        if (pos.row < 0 || pos.row >= filas || pos.col < 0 || pos.col >= columnas) {
            pos.row = std::clamp(pos.row, 0, filas - 1);
            pos.col = std::clamp(pos.col, 0, columnas - 1);
            // In origin mode rows count from the region's top; the parser keeps a CUP within
            // the region and the margins.
            if (lector.origen) pos.row = std::max(pos.row - lector.regionArriba, 0);
            std::string s;
            agregarCup(s, pos);
            escribirVt(s);
            pos = cursorDelParser();
        }
        m->cursor_ = PosicionTerminal{std::clamp(pos.col, 0, columnas - 1), std::clamp(pos.row, 0, filas - 1)};
    }

    // A character whose width libvterm 0.1.4 has wrong, ending at d[i]: a mark of no width
    // joins the character before it; another is printed by the parser as a stand-in of the
    // right width, which the glyph callback turns back into the character.
    template <typename Pasar>
    void anchoPropio(std::size_t i, std::size_t& hecho, Pasar& pasar) {
        const uint32_t cp = lector.puntoAncho;
        const int ancho = lector.anchoNuevo;
        const std::size_t bytes = std::size_t(lector.bytesAncho);
        const bool soloEnMargen = std::exchange(lector.soloEnMargen, false);
        lector.anchoNuevo = -1;
        lector.bytesAncho = 0;
        if (ancho == 0) {
            marcasSeguidas = escritos + i + 1 - bytes == finMarca ? marcasSeguidas + 1 : 1;
            finMarca = escritos + i + 1;
        }
        // Its first bytes reached the parser in an earlier write: left as it is.
        if (i + 1 < bytes || i + 1 - bytes < hecho) return;
        pasar(i + 1 - bytes);
        if (ancho == 0 && marcasSeguidas > VTERM_MAX_CHARS_PER_CELL) {
            // A cell keeps its character and a few marks: a run this long has filled the one it
            // joins (or joins none), so the rest is dropped, as xterm drops it. libvterm 0.1.4
            // would keep every mark of the run and read them all again at each write.
            hecho = i + 1;
            return;
        }
        if (soloEnMargen) {
            // At the margin libvterm would wrap first and lose it on the next line: it joins the
            // last character here. Elsewhere the parser reads it.
            const VTermPos pos = cursorDelParser();
            if (!finDeFila || pos.row != ultimoGlifo.row || pos.col != ultimoGlifo.col || pos.row < 0 || pos.row >= activa->filas ||
                pos.col < 0 || pos.col >= activa->columnas) {
                // It opens the parser's next write, which picks its decoder by this first byte
                // beyond ASCII: what follows is read as that decoder reads it (ASCII after it
                // stays ASCII only until the run is cut, see Lector::partirAntes).
                lector.decodificador = 4;
                lector.unSolo = false;
                return;
            }
            hecho = i + 1;
            unir(activa->fila(pos.row), pos.col, cp);
            return;
        }
        hecho = i + 1;
        if (ancho == 0) {
            Pantalla& p = *activa;
            const VTermPos pos = cursorDelParser();
            if (pos.row < 0 || pos.row >= p.filas) return;
            // At the margin with a wrap pending, the last glyph is under the cursor.
            const int base = finDeFila && ultimoGlifo.row == pos.row ? ultimoGlifo.col : pos.col - 1;
            if (base >= 0 && base < p.columnas) unir(p.fila(pos.row), base, cp);
            return;
        }
        sustituto = cp;
        marcador = ancho == 2 ? 0x4e00 : 'x';
        escribirVt(ancho == 2 ? "\xe4\xb8\x80" : "x", ancho == 2 ? 3 : 1);
        sustituto = 0;
    }

    // DECSTR as xterm does it: the pen, insert and origin modes, autowrap on, the scrolling
    // region and margins, the character sets, a visible caret and normal cursor keys; the
    // cursor stays where it is.
    void reinicioSuave() {
        const VTermPos pos = cursorDelParser();
        std::string s = "\x1b[m\x1b[4l\x1b[?6l\x1b[?7h\x1b[?69l\x1b[?25h\x1b[?1l\x1b>\x1b[r";
        for (int k = 0; k < 4; ++k) {
            if (lector.juego[k] == 'u' || lector.juego[k] == 'B') continue;
            s += '\x1b';
            s += char('(' + k);
            s += 'B';
            lector.juego[k] = 'B';
            lector.restantes[k] = 0;
        }
        if (lector.gl != 0) s += "\x0f";
        agregarCup(s, pos);
        escribirVt(s);
        lector.insercion = lector.origen = lector.margenes = false;
        lector.ajuste = true;
        lector.regionArriba = 0;
        lector.regionAbajo = -1;
        lector.gl = lector.gsingle = 0;
        penFg = penBg = penEx = 0;
    }

    // Writes bytes of the model's own to the parser (the reader does not see them).
    void escribirVt(const char* s, std::size_t n) {
        vterm_input_write(vt, s, n);
        lector.finEscritura();
    }
    void escribirVt(const std::string& s) { escribirVt(s.data(), s.size()); }

    // Puts the parser's cursor at a screen position, whatever the origin mode.
    void llevarCursor(VTermPos pos) {
        int fila = pos.row;
        if (lector.origen) {
            fila -= lector.regionArriba;
            const int abajo = lector.regionAbajo > -1 ? lector.regionAbajo : m->filas_;
            if (fila < 0 || pos.row >= abajo) return;
        }
        std::string s;
        agregarCup(s, VTermPos{fila, pos.col});
        escribirVt(s);
    }

    // The alternate screen about to show comes as it was left (47, 1047), whatever the parser
    // erases meanwhile.
    bool conservarAlterna = false;

    // The alternate screen emptied, double-size rows included.
    void limpiarAlterna() {
        olvidarFila();
        cero.n = 0;
        alterna.dimensionar(m->filas_, m->columnas_);
        if (activa == &alterna) {
            finDeFila = false;
            lineasDoblesAlParser();
            lector.dobles = hayLineasDobles();
        }
    }

    void alGuardar(bool principal) {
        guardado.hay = true;
        guardado.pos = cursorDelParser();
        guardado.principal = principal;
        guardado.fg = penFg;
        guardado.bg = penBg;
        guardado.ex = penEx;
        std::copy_n(lector.juego, 4, guardado.juego);
        guardado.gl = lector.gl;
    }

    // The sequence the reader has just ended at d[i], done the way xterm does it where
    // libvterm 0.1.4 does otherwise. The bytes of it before d[i] may have reached the parser
    // already: cancelling (CAN) drops them there.
    template <typename Pasar>
    void secuencia(const char* d, std::size_t i, std::size_t& hecho, Pasar& pasar) {
        // Whatever came before is acted on first: what follows reads the state it left.
        pasar(i);
        auto cancelar = [&] {
            vterm_input_write(vt, "\x18", 1);
            hecho = i + 1;
        };
        auto pasarla = [&] { pasar(i + 1); };
        const int n = lector.argi;
        const uint64_t* args = lector.args;
        auto arg = [&](int k, int porOmision) {
            return k < n && !Lector::falta(args[k]) && Lector::argumento(args[k]) > 0 ? Lector::argumento(args[k]) : porOmision;
        };
        switch (lector.accion) {
        case Lector::Sgr: {
            // The parser reads what it knows; sub-parameters and 58 it would misread as other
            // attributes (58;2;1;2;3 as bold and italic), so those never reach it.
            bool conoce = true;
            for (int k = 0; k < n; ++k)
                if ((args[k] & Lector::kSub) || Lector::argumento(args[k]) == 58) conoce = false;
            uint32_t fg = penFg, bg = penBg, ex = penEx;
            if (conoce) pasarla();
            else cancelar();
            aplicarSgr(fg, bg, ex, args, n);
            penFg = fg;
            penBg = bg;
            penEx = ex;
            break;
        }
        case Lector::BorrarHistorial:
            pasarla();
            borrarHistorial();
            break;
        case Lector::GuardarAlterna:
            // Already on the alternate screen: nothing is saved again, nothing cleared.
            if (m->alterna_) {
                cancelar();
                break;
            }
            // Entered cleared (the other forms show the alternate screen as it was left).
            alterna.dimensionar(m->filas_, m->columnas_);
            pasarla();
            alGuardar(true);
            break;
        case Lector::Guardar:
            pasarla();
            alGuardar(!m->alterna_);
            break;
        case Lector::GuardarSco:
            // libvterm 0.1.4 reads it as left and right margins and homes the cursor.
            cancelar();
            escribirVt("\x1b" "7", 2);
            alGuardar(!m->alterna_);
            break;
        case Lector::Restaurar: case Lector::RestaurarAlterna: case Lector::RestaurarSco: {
            if (!guardado.hay) {
                // Nothing saved: libvterm would put back a black-on-black pen and hide the
                // caret. As xterm: home, with the default pen.
                cancelar();
                if (lector.accion == Lector::RestaurarAlterna) escribirVt("\x1b[?1047l", 8);
                escribirVt("\x1b[H\x1b[0m", 7);
                penEx = 0;
                break;
            }
            // The caret's visibility and shape are not part of what is saved.
            const bool visible = m->cursorVisible_;
            const FormaCursor forma = m->formaCursor_;
            const bool parpadea = m->cursorParpadea_;
            if (lector.accion == Lector::RestaurarSco) {
                cancelar();
                escribirVt("\x1b" "8", 2);
            } else {
                pasarla();
            }
            if (m->cursorVisible_ != visible) escribirVt(visible ? "\x1b[?25h" : "\x1b[?25l", 6);
            m->formaCursor_ = forma;
            m->cursorParpadea_ = parpadea;
            penFg = guardado.fg;
            penBg = guardado.bg;
            penEx = guardado.ex;
            // The character sets, which libvterm does not save. UTF-8 and ASCII print the
            // same; ASCII is the one a sequence can designate.
            std::string s;
            for (int k = 0; k < 4; ++k) {
                const char antes = lector.juego[k], ahora = guardado.juego[k];
                const bool iguales = antes == ahora || ((antes == 'u' || antes == 'B') && (ahora == 'u' || ahora == 'B'));
                if (iguales) continue;
                s += '\x1b';
                s += char('(' + k);
                s += ahora == 'u' ? 'B' : ahora;
                lector.juego[k] = ahora == 'u' ? 'B' : ahora;
                lector.restantes[k] = 0;
            }
            if (lector.gl != guardado.gl) {
                static const char* const kCambios[4] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
                s += kCambios[guardado.gl];
                lector.gl = guardado.gl;
            }
            if (!s.empty()) escribirVt(s);
            // libvterm 0.1.4 puts back a cursor saved before the screen shrank as it was,
            // off the screen, and reads and writes past its line table from there.
            VTermPos pos;
            vterm_state_get_cursorpos(st, &pos);
            if (pos.row >= m->filas_ || pos.col >= m->columnas_) {
                char cup[32];
                const int largo = std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", std::min(pos.row, m->filas_ - 1) + 1, std::min(pos.col, m->columnas_ - 1) + 1);
                escribirVt(cup, std::size_t(largo));
            }
            const VTermPos g = guardado.pos;
            if (guardado.principal == !m->alterna_ && g.row >= 0 && g.row < m->filas_ && g.col < m->columnas_) {
                const VTermPos ahora = cursorDelParser();
                if (ahora.row != g.row || ahora.col != g.col) llevarCursor(g);
            }
            break;
        }
        case Lector::Repetir: {
            // The character repeated as many times as asked; libvterm 0.1.4 repeats columns
            // (half as many wide characters), and a glyph of no width forever.
            cancelar();
            if (!lector.repetible || lector.alineado || ultimoGlifo.row < 0 || ultimoGlifo.row >= activa->filas || ultimoGlifo.col >= activa->columnas) break;
            const CeldaTerminal& c = activa->fila(ultimoGlifo.row)[ultimoGlifo.col];
            if (c.c == 0 || (c.bg & CeldaTerminal::kRelleno)) break;
            std::string uno;
            for (char32_t x : caracteres(c.c)) agregarUtf8(uno, uint32_t(x));
            const int veces = std::min(arg(0, 1), activa->filas * activa->columnas);
            std::string todo;
            todo.reserve(uno.size() * std::size_t(veces));
            for (int k = 0; k < veces; ++k) todo += uno;
            escribirVt(todo);
            break;
        }
        case Lector::Vertical: {
            // CUU and CUD stop at the scrolling region's edge when they start inside it.
            cancelar();
            const VTermPos pos = cursorDelParser();
            const int arriba = lector.regionArriba, abajo = (lector.regionAbajo > -1 ? lector.regionAbajo : m->filas_) - 1;
            const int cuenta = arg(0, 1);
            int fila = pos.row;
            if (d[i] == 'A') fila = std::max(pos.row - cuenta, pos.row >= arriba ? arriba : 0);
            else fila = std::min(pos.row + cuenta, pos.row <= abajo ? abajo : m->filas_ - 1);
            llevarCursor(VTermPos{fila, pos.col});
            break;
        }
        case Lector::Lineas: {
            // IL and DL inside the scrolling region leave the cursor at the line's start.
            pasarla();
            const VTermPos pos = cursorDelParser();
            const int arriba = lector.regionArriba, abajo = lector.regionAbajo > -1 ? lector.regionAbajo : m->filas_;
            if (pos.row >= arriba && pos.row < abajo && pos.col != 0) escribirVt("\r", 1);
            break;
        }
        case Lector::MargenesNulos:
            cancelar();
            break;
        case Lector::PedirModo: {
            // DECRQM for the modes libvterm 0.1.4 calls unknown: insert mode, new-line mode and
            // the alternate screen in its three forms.
            const bool dec = lector.lider == 1;
            const int modo = Lector::argumento(args[0]);
            if (Lector::falta(args[0]) || (dec ? modo != 1049 && modo != 1047 && modo != 47 : modo != 4 && modo != 20)) {
                pasarla();
                break;
            }
            cancelar();
            const bool puesto = dec ? m->alterna_ : modo == 4 ? lector.insercion : lector.nuevaLinea;
            char r[32];
            const int n = std::snprintf(r, sizeof r, "\x1b[%s%d;%d$y", dec ? "?" : "", modo, puesto ? 1 : 2);
            salida.append(r, n);
            break;
        }
        case Lector::PedirTamano: {
            // The text area in cells (18) or in pixels (14).
            cancelar();
            char r[48];
            const bool celdas = Lector::argumento(args[0]) == 18;
            const int n = std::snprintf(r, sizeof r, "\x1b[%d;%d;%dt", celdas ? 8 : 4, m->filas_ * (celdas ? 1 : altoCelda),
                                        m->columnas_ * (celdas ? 1 : anchoCelda));
            salida.append(r, n);
            break;
        }
        case Lector::Tabulador: {
            // HTS and TBC set and clear the stop at the cursor's column: on the screen. The
            // parser has read the sequence but its last byte; a cursor to mend first takes
            // the sequence from it, and it is written again after.
            const VTermPos pos = cursorDelParser();
            if (pos.row >= 0 && pos.row < m->filas_ && pos.col >= 0 && pos.col < m->columnas_) {
                pasarla();
                break;
            }
            cancelar();
            acotarCursor();
            escribirVt(d[i] == 'H' ? std::string("\x1bH") : "\x1b[" + std::to_string(arg(0, 0)) + "g");
            break;
        }
        case Lector::PedirPosicion: {
            // CPR and DECXCPR as xterm answers them: in origin mode counted from the region's
            // top and the left margin (libvterm 0.1.4 counts from the screen's corner), and
            // the extended one with its page.
            cancelar();
            const bool dec = lector.lider == 1;
            const VTermPos pos = cursorDelParser();
            int fila = std::clamp(pos.row, 0, m->filas_ - 1), columna = std::clamp(pos.col, 0, m->columnas_ - 1);
            if (lector.origen) {
                fila -= lector.regionArriba;
                columna -= lector.columnaIzquierda(m->columnas_);
            }
            char r[48];
            const int n = std::snprintf(r, sizeof r, "\x1b[%s%d;%d%sR", dec ? "?" : "", std::max(fila, 0) + 1, std::max(columna, 0) + 1,
                                        dec ? ";1" : "");
            salida.append(r, n);
            break;
        }
        case Lector::PedirAtributos:
            // DA1 and DECID, as xterm answers them: a VT420 with xterm's features (libvterm
            // 0.1.4 says VT100).
            cancelar();
            salida.append("\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c");
            break;
        case Lector::PedirAtributos3:
            // DA3: the unit's id, which xterm leaves at zeros.
            cancelar();
            salida.append("\x1bP!|00000000\x1b\\");
            break;
        case Lector::PedirVersion:
            cancelar();
            salida.append("\x1bP>|Pellmora(" PELLMORA_VERSION ")\x1b\\");
            break;
        case Lector::FinCadena:
            pasarla();
            break;
        case Lector::Insercion:
            // Glyphs printed from here on are printed in the new mode; those before it, which the
            // parser prints first, in the old one.
            pasarla();
            insercionVt = lector.insercion;
            break;
        case Lector::Ajuste:
            pasarla();
            ajusteVt = lector.ajuste;
            break;
        case Lector::OtraPantalla: {
            // What follows is read on the screen it is meant for (see settermprop). Leaving,
            // 1047 clears the alternate screen first; 47 clears nothing, and reaches libvterm
            // 0.1.4, which does not know it, as 1047.
            const int modo = Lector::argumento(args[0]);
            if (n != 1) {
                pasarla();
                break;
            }
            if (modo == 1047 && d[i] == 'l' && m->alterna_) limpiarAlterna();
            // libvterm 0.1.4 erases the alternate screen whenever it shows it.
            conservarAlterna = true;
            if (modo == 47) {
                cancelar();
                escribirVt(d[i] == 'h' ? "\x1b[?1047h" : "\x1b[?1047l", 8);
            } else {
                pasarla();
            }
            conservarAlterna = false;
            break;
        }
        case Lector::Alinear: {
            // The parser fills the screen glyph by glyph, row after row, without moving the
            // cursor: that is no output wrapping from one row into the next.
            const VTermPos cursor = cursorVt;
            const bool fantasmaAntes = fantasmaVt;
            pasarla();
            for (int r = 0; r < activa->filas; ++r) activa->sigue(r) = 0;
            finDeFila = false;
            cursorVt = cursor;
            fantasmaVt = fantasmaAntes;
            break;
        }
        case Lector::Ninguna:
            break;
        }
    }

    void vaciarHistorial() {
        if (bitacora.bytes() + historial.size() * sizeof(LineaHistorial) >= kMemoriaQueSeDevuelve) devolver = true;
        historial.clear();
        historial.shrink_to_fit();
        bitacora.vaciar();
    }

    // A large scroll-back emptied, or rebuilt through a copy of all its cells (a reflow), leaves
    // its memory to the allocator in pieces among others still in use, resident for good unless
    // handed back: it is, once the call that freed it is over.
    static constexpr std::size_t kMemoriaQueSeDevuelve = 1u << 20;
    bool devolver = false;
    void devolverMemoria() {
        if (!std::exchange(devolver, false)) return;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    }

    void borrarHistorial() {
        vaciarHistorial();
        m->descartadas_ += cuenta;
        inicio = cuenta = 0;
        historialBorrado = true;
    }

    // The column of the line before `indice` (buffer lines) that a wide character wrapped
    // past into `indice`, or -1.
    int columnaHueco(int indice) const;
    // The width buffer line `indice` was written at: the screen's, half of it for a double-size
    // row, a scroll-back line's own.
    int anchoEscrito(int indice) const;

    static int movecursor(VTermPos pos, VTermPos, int visible, void* user) {
        auto* e = static_cast<Estado*>(user);
        if (e->finDeFila && !(pos.row == e->ultimoGlifo.row && pos.col == e->ultimoGlifo.col)) e->finDeFila = false;
        if (pos.row != e->cursorVt.row || pos.col != e->cursorVt.col) {
            e->cursorVt = pos;
            e->fantasmaVt = false;
        }
        e->m->cursor_ = PosicionTerminal{pos.col, pos.row};
        (void)visible;
        return 1;
    }

    static int scrollrect(VTermRect rect, int abajo, int derecha, void* user) {
        auto* e = static_cast<Estado*>(user);
        e->olvidarFila();
        Pantalla& p = *e->activa;
        rect.start_row = std::max(rect.start_row, 0);
        rect.end_row = std::min(rect.end_row, p.filas);
        rect.start_col = std::max(rect.start_col, 0);
        rect.end_col = std::min(rect.end_col, p.columnas);
        const int alto = rect.end_row - rect.start_row;
        if (alto <= 0 || rect.end_col <= rect.start_col) return 1;
        const bool anchoCompleto = rect.start_col == 0 && rect.end_col == p.columnas;
        const CeldaTerminal b = e->blancoDePluma();
        if (derecha == 0 && anchoCompleto) {
            const int n = std::min(std::abs(abajo), alto);
            if (abajo > 0) {
                if (rect.start_row == 0 && &p == &e->principal)
                    for (int r = 0; r < n; ++r) e->guardarEnHistorial(p.fila(r), p.columnas, p.sigue(r));
                auto a = p.orden.begin() + rect.start_row;
                std::rotate(a, a + n, p.orden.begin() + rect.end_row);
                for (int r = rect.end_row - n; r < rect.end_row; ++r) {
                    e->limpiarFila(p, r, 0, p.columnas, b);
                    p.sigue(r) = 0;
                    p.dobleDe(r) = 0;
                }
            } else {
                auto a = p.orden.begin() + rect.start_row;
                auto z = p.orden.begin() + rect.end_row;
                std::rotate(a, z - n, z);
                for (int r = rect.start_row; r < rect.start_row + n; ++r) {
                    e->limpiarFila(p, r, 0, p.columnas, b);
                    p.sigue(r) = 0;
                    p.dobleDe(r) = 0;
                }
            }
            return 1;
        }
        e->moverCeldas(p, rect, abajo, derecha);
        return 1;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user) {
        auto* e = static_cast<Estado*>(user);
        Pantalla& p = *e->activa;
        const int alto = dest.end_row - dest.start_row;
        const int ancho = dest.end_col - dest.start_col;
        auto dentro = [&](const VTermRect& r) {
            return r.start_row >= 0 && r.start_col >= 0 && r.start_row + alto <= p.filas && r.start_col + ancho <= p.columnas;
        };
        if (alto <= 0 || ancho <= 0 || !dentro(dest) || !dentro(src)) return 1;
        std::vector<CeldaTerminal> copia(std::size_t(alto) * std::size_t(ancho));
        for (int r = 0; r < alto; ++r)
            std::copy_n(p.fila(src.start_row + r) + src.start_col, ancho, copia.begin() + std::ptrdiff_t(r) * ancho);
        for (int r = 0; r < alto; ++r)
            std::copy_n(copia.begin() + std::ptrdiff_t(r) * ancho, ancho, p.fila(dest.start_row + r) + dest.start_col);
        return 1;
    }

    static int erase(VTermRect rect, int, void* user) {
        auto* e = static_cast<Estado*>(user);
        if (e->conservarAlterna) return 1;
        Pantalla& p = *e->activa;
        const CeldaTerminal b = e->blancoDePluma();
        const int c0 = std::max(rect.start_col, 0), c1 = std::min(rect.end_col, p.columnas);
        // libvterm may hand over a cursor past the right edge (a line it takes as double width).
        if (c0 >= c1) return 1;
        for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, p.filas); ++r) {
            // Erasing half of a wide character erases all of it.
            CeldaTerminal* f = p.fila(r);
            if (c0 > 0 && (f[c0].bg & CeldaTerminal::kRelleno)) f[c0 - 1] = b;
            if (c1 < p.columnas && (f[c1 - 1].bg & CeldaTerminal::kAncho)) f[c1] = b;
            e->limpiarFila(p, r, c0, c1, b);
            if (c0 == 0 && c1 == p.columnas) p.sigue(r) = 0;
        }
        return 1;
    }

    static int initpen(void* user) {
        auto* e = static_cast<Estado*>(user);
        e->penFg = e->penVtFg = 0;
        e->penBg = e->penVtBg = 0;
        e->penEx = 0;
        return 1;
    }

    static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
        auto* e = static_cast<Estado*>(user);
        auto bandera = [&](uint32_t b, bool si) { e->penFg = si ? (e->penFg | b) : (e->penFg & ~b); };
        switch (attr) {
        case VTERM_ATTR_BOLD: bandera(CeldaTerminal::kNegrita, val->boolean); break;
        case VTERM_ATTR_UNDERLINE: bandera(CeldaTerminal::kSubrayado, val->number != 0); break;
        case VTERM_ATTR_ITALIC: bandera(CeldaTerminal::kCursiva, val->boolean); break;
        case VTERM_ATTR_BLINK: bandera(CeldaTerminal::kParpadeo, val->boolean); break;
        case VTERM_ATTR_REVERSE: bandera(CeldaTerminal::kInverso, val->boolean); break;
        case VTERM_ATTR_STRIKE: bandera(CeldaTerminal::kTachado, val->boolean); break;
        case VTERM_ATTR_FOREGROUND: e->penFg = (e->penFg & ~CeldaTerminal::kMascaraColor) | colorDe(val->color); break;
        case VTERM_ATTR_BACKGROUND: e->penBg = (e->penBg & ~CeldaTerminal::kMascaraColor) | colorDe(val->color); break;
        default: break;
        }
        // The parser only speaks after it has been told of every change made here.
        e->penVtFg = e->penFg;
        e->penVtBg = e->penBg;
        return 1;
    }

    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* e = static_cast<Estado*>(user);
        EmuladorTerminalModelo* m = e->m;
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE: m->cursorVisible_ = val->boolean; break;
        case VTERM_PROP_ALTSCREEN: {
            e->olvidarFila();
            const bool alt = val->boolean;
            if (alt && !m->alterna_) {
                // The alternate screen keeps what was written on it while the main one showed.
                if (e->alterna.filas != m->filas_ || e->alterna.columnas != m->columnas_)
                    e->alterna.dimensionar(m->filas_, m->columnas_);
                e->activa = &e->alterna;
            } else if (!alt && m->alterna_) {
                e->activa = &e->principal;
            }
            m->alterna_ = alt;
            e->finDeFila = false;
            // Each screen has double-size rows of its own, and libvterm 0.1.4 one record of
            // them for both: it is given the rows of the screen now shown.
            e->lineasDoblesAlParser();
            e->lector.dobles = e->hayLineasDobles();
            break;
        }
        case VTERM_PROP_TITLE: {
            const QString t = QString::fromUtf8(val->string);
            m->titulo_ = t;
            e->tituloNuevo = true;
            break;
        }
        case VTERM_PROP_REVERSE: m->videoInverso_ = val->boolean; break;
        case VTERM_PROP_CURSORBLINK:
            // The reset's own report is not an ask: the caret stays steady until a program asks.
            if (!e->reiniciando) m->cursorParpadea_ = val->boolean;
            break;
        case VTERM_PROP_CURSORSHAPE:
            m->formaCursor_ = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? FormaCursor::Subrayado
                            : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT  ? FormaCursor::Barra
                                                                              : FormaCursor::Bloque;
            break;
        case VTERM_PROP_MOUSE:
            m->modoRaton_ = val->number == VTERM_PROP_MOUSE_CLICK ? ModoRaton::Clic
                          : val->number == VTERM_PROP_MOUSE_DRAG  ? ModoRaton::Arrastre
                          : val->number == VTERM_PROP_MOUSE_MOVE  ? ModoRaton::Movimiento
                                                                  : ModoRaton::Ninguno;
            break;
        default: break;
        }
        return 1;
    }

    static int bell(void* user) {
        static_cast<Estado*>(user)->sono = true;
        return 1;
    }

    // A new size. The main screen and its scroll-back are one text: lines that wrapped join
    // again when the width grows and wrap where it shrinks, the cursor stays on its character,
    // a taller screen brings lines back from the scroll-back and a shorter one sends the top
    // lines there. The alternate screen is cut or padded (its program redraws it).
    static int resize(int filas, int columnas, VTermPos* delta, void* user) {
        auto* e = static_cast<Estado*>(user);
        e->olvidarFila();
        EmuladorTerminalModelo* m = e->m;
        // Whatever was reported last, the cursor the screens are laid out again around is on
        // them.
        const Pantalla& actual = m->alterna_ ? e->alterna : e->principal;
        const PosicionTerminal cursor{std::clamp(m->cursor_.columna, 0, std::max(actual.columnas - 1, 0)),
                                      std::clamp(m->cursor_.fila, 0, std::max(actual.filas - 1, 0))};
        VTermPos nuevo{cursor.fila, cursor.columna};
        // A cursor waiting to wrap stands after the last character, not on it.
        PosicionTerminal logico = cursor;
        if (e->finDeFila && cursor.columna == e->principal.columnas - 1) ++logico.columna;
        if (!m->alterna_) {
            nuevo = e->refluir(filas, columnas, &logico);
        } else if (e->guardado.hay && e->guardado.principal && e->guardado.pos.row >= 0 && e->guardado.pos.row < e->principal.filas &&
                   e->guardado.pos.col < e->principal.columnas) {
            // The cursor the main screen gets back is the one saved on leaving it.
            const PosicionTerminal g{e->guardado.pos.col, e->guardado.pos.row};
            e->guardado.pos = e->refluir(filas, columnas, &g);
        } else {
            e->refluir(filas, columnas, nullptr);
            e->guardado.pos = VTermPos{-1, -1};
        }
        if (m->alterna_) {
            const int quitado = e->recortar(e->alterna, filas, columnas, cursor.fila, false);
            nuevo = VTermPos{cursor.fila - quitado, cursor.columna};
        } else {
            // Kept for when it shows again, cut or padded from its top.
            e->recortar(e->alterna, filas, columnas, 0, false);
        }
        nuevo.row = std::clamp(nuevo.row, 0, filas - 1);
        nuevo.col = std::clamp(nuevo.col, 0, columnas - 1);
        delta->row = nuevo.row - cursor.fila;
        delta->col = nuevo.col - cursor.columna;
        e->cursorTrasCambio = nuevo;
        e->cero.n = 0;
        e->finDeFila = false;
        e->ultimoGlifo = VTermPos{-1, -1};
        e->cursorVt = VTermPos{-1, -1};
        e->fantasmaVt = false;
        return 1;
    }

    // Cuts or pads every row to the new size, the top rows leaving when the screen shrinks
    // below the cursor; how many left.
    int recortar(Pantalla& p, int filas, int columnas, int filaCursor, bool historial) {
        int quitarArriba = 0;
        if (filas < p.filas) quitarArriba = std::clamp(filaCursor - (filas - 1), 0, p.filas - filas);
        if (historial)
            for (int r = 0; r < quitarArriba; ++r) guardarEnHistorial(p.fila(r), p.columnas, p.sigue(r));
        Pantalla n;
        n.dimensionar(filas, columnas);
        const int copiar = std::min(filas, p.filas - quitarArriba);
        const int ancho = std::min(columnas, p.columnas);
        for (int r = 0; r < copiar; ++r) {
            std::copy_n(p.fila(r + quitarArriba), ancho, n.fila(r));
            n.sigue(r) = p.sigue(r + quitarArriba);
            // Cut or padded, the row above no longer ends at the column a wide character
            // wrapped past.
            if (n.sigue(r) == kSigueTrasHueco && columnas != p.columnas) n.sigue(r) = kSigue;
            n.dobleDe(r) = p.dobleDe(r + quitarArriba);
            if (ancho > 0 && (n.fila(r)[ancho - 1].bg & CeldaTerminal::kAncho)) n.fila(r)[ancho - 1] = kBlanco;
        }
        p = std::move(n);
        return quitarArriba;
    }

    // The main screen and scroll-back laid out again at a new size; where the cursor's
    // character went (screen rows), or where the last line with text ends without a cursor.
    VTermPos refluir(int filas, int columnas, const PosicionTerminal* cursor) {
        Pantalla& p = principal;
        if (bitacora.bytes() + historial.size() * sizeof(LineaHistorial) >= kMemoriaQueSeDevuelve) devolver = true;
        // The screen's rows that hold something: to the last written one or the cursor's.
        int ultima = cursor ? cursor->fila : -1;
        for (int r = p.filas - 1; r > ultima; --r) {
            const CeldaTerminal* f = p.fila(r);
            bool vacia = !p.sigue(r);
            for (int c = 0; c < p.columnas && vacia; ++c) vacia = esBlancoFinal(f[c]);
            if (!vacia) {
                ultima = r;
                break;
            }
        }
        const int hist = cuenta;
        // The old scroll-back is read from aside while the new one is written; a logical line
        // is put together from it when needed (twice: to cut it into rows, to fill them), so
        // that at no time is the whole scroll-back held as cells.
        std::vector<LineaHistorial> viejo;
        viejo.swap(historial);
        Bitacora viejaBitacora = std::move(bitacora);
        bitacora.vaciar();
        const int viejoInicio = inicio;
        inicio = cuenta = 0;
        auto viejaLinea = [&](int i) -> const LineaHistorial& { return viejo[std::size_t((viejoInicio + i) % m->capacidad_)]; };
        const int totales = hist + ultima + 1;
        auto sigueLinea = [&](int i) { return i < hist ? viejaLinea(i).continua : p.sigue(i - hist) != 0; };
        // The line before ends in an empty column that a wide character wrapped past.
        auto trasHueco = [&](int i) { return i < hist ? viejaLinea(i).trasHueco : p.sigue(i - hist) == kSigueTrasHueco; };
        // How a line is drawn: the scroll-back's are single.
        auto dobleLinea = [&](int i) { return i < hist ? uint8_t(0) : p.dobleDe(i - hist); };
        // Physical lines to logical ones: a line continues the one before when the output
        // wrapped into it; the one before then counts to its full width. On the screen a
        // double-size line is a line of its own, continued only by rows of its own size (those
        // it was laid in before); its first rows may have gone to the scroll-back meanwhile.
        std::vector<int> inicios;  // the first physical line of each logical one
        for (int i = 0; i < totales; ++i)
            if (i == 0 || !sigueLinea(i) || (i > hist && dobleLinea(i) != dobleLinea(i - 1))) inicios.push_back(i);
        std::vector<CeldaTerminal> t;
        long cursorLogica = -1;
        std::size_t cursorDesde = 0;
        auto armar = [&](std::size_t k, std::vector<CeldaTerminal>& l) {
            l.clear();
            const int fin = k + 1 < inicios.size() ? inicios[k + 1] : totales;
            const bool conCursor = cursorLogica < 0;
            for (int i = inicios[k]; i < fin; ++i) {
                int largo, ancho;
                const CeldaTerminal* f;
                if (i < hist) {
                    const LineaHistorial& v = viejaLinea(i);
                    decodificar(v, t, 0);
                    f = t.data();
                    largo = v.celdas;
                    ancho = v.ancho ? v.ancho : v.celdas;
                } else {
                    f = p.fila(i - hist);
                    // A double-size row holds as many characters as half its cells; what lies
                    // beyond them was never shown.
                    ancho = p.dobleDe(i - hist) ? anchoDoble(p.columnas) : p.columnas;
                    largo = ancho;
                    while (largo > 0 && esBlancoFinal(f[largo - 1])) --largo;
                }
                const bool continua = i + 1 < fin && sigueLinea(i + 1);
                // Without the empty column, which was never part of the text.
                if (continua && trasHueco(i + 1) && ancho > 1) {
                    --ancho;
                    largo = std::min(largo, ancho);
                }
                if (conCursor && cursor && i == hist + cursor->fila) {
                    cursorLogica = long(k);
                    // A cursor the parser left of the screen (a saved one restored) stands at
                    // the line's start.
                    cursorDesde = l.size() + std::size_t(std::max(cursor->columna, 0));
                }
                l.insert(l.end(), f, f + largo);
                if (continua && ancho > largo) l.resize(l.size() + std::size_t(ancho - largo), kBlanco);
            }
        };
        // Logical lines to rows of the new width; a wide character that would straddle the
        // margin goes to the next row, as output would have put it.
        struct Fila {
            std::size_t logica, desde, hasta;
            uint8_t sigue;
            uint8_t doble;
        };
        std::vector<Fila> filasNuevas;
        VTermPos cursorNuevo{0, 0};
        long filaCursor = -1;
        std::vector<CeldaTerminal> l;
        for (std::size_t k = 0; k < inicios.size(); ++k) {
            armar(k, l);
            const std::size_t primera = filasNuevas.size();
            // A line is drawn as its last row is: that one is on the screen if any is.
            const uint8_t doble = dobleLinea((k + 1 < inicios.size() ? inicios[k + 1] : totales) - 1);
            const int ancho = doble ? anchoDoble(columnas) : columnas;
            std::size_t desde = 0;
            bool hueco = false;
            do {
                std::size_t hasta = std::min(l.size(), desde + std::size_t(ancho));
                const uint8_t sigue = desde == 0 ? 0 : hueco ? kSigueTrasHueco : kSigue;
                hueco = hasta < l.size() && hasta > desde + 1 && (l[hasta].bg & CeldaTerminal::kRelleno);
                if (hueco) --hasta;
                filasNuevas.push_back(Fila{k, desde, hasta, sigue, doble});
                desde = hasta;
            } while (desde < l.size());
            if (long(k) != cursorLogica) continue;
            for (std::size_t r = primera; r < filasNuevas.size() && filaCursor < 0; ++r) {
                if (cursorDesde < filasNuevas[r].hasta) {
                    filaCursor = long(r);
                    cursorNuevo.col = int(cursorDesde - filasNuevas[r].desde);
                }
            }
            if (filaCursor < 0) {
                // Past the line's text: on its last row, or on rows the line continues into
                // (a cursor waiting at the margin of a narrower screen stays after its text).
                std::size_t resto = cursorDesde - filasNuevas.back().desde;
                while (resto >= std::size_t(ancho)) {
                    filasNuevas.push_back(Fila{k, l.size(), l.size(), kSigue, doble});
                    resto -= std::size_t(ancho);
                }
                filaCursor = long(filasNuevas.size()) - 1;
                cursorNuevo.col = int(resto);
            }
        }
        // Every row is kept: the screen shows the last ones and those that no longer fit go to
        // the scroll-back, also when they are above the cursor and the lines below it are many.
        const long total = long(filasNuevas.size());
        const long arriba = std::max(0L, total - filas);
        // The scroll-back again, then the screen.
        auto fila = std::vector<CeldaTerminal>(std::size_t(columnas));
        std::size_t armada = std::size_t(-1);
        auto llenar = [&](const Fila& f, CeldaTerminal* destino) {
            if (f.logica != armada) {
                armar(f.logica, l);
                armada = f.logica;
            }
            std::fill(destino, destino + columnas, kBlanco);
            std::copy(l.begin() + std::ptrdiff_t(f.desde), l.begin() + std::ptrdiff_t(f.hasta), destino);
        };
        for (long r = 0; r < arriba; ++r) {
            const Fila& f = filasNuevas[std::size_t(r)];
            llenar(f, fila.data());
            // A double-size row that leaves is single there, as wide as the text it held, so
            // that the rows it was laid in join again without gaps.
            guardarEnHistorial(fila.data(), columnas, f.sigue, f.doble ? anchoDoble(columnas) : columnas);
        }
        Pantalla n;
        n.dimensionar(filas, columnas);
        for (int r = 0; r < filas && arriba + r < total; ++r) {
            const Fila& f = filasNuevas[std::size_t(arriba + r)];
            llenar(f, n.fila(r));
            n.sigue(r) = f.sigue;
            n.dobleDe(r) = f.doble;
        }
        p = std::move(n);
        if (filaCursor < 0) return VTermPos{int(std::min<long>(total - arriba, filas - 1)), 0};
        // A cursor whose line went to the scroll-back waits at the top left.
        if (filaCursor < arriba) return VTermPos{0, 0};
        cursorNuevo.row = int(filaCursor - arriba);
        return cursorNuevo;
    }

    static int setlineinfo(int fila, const VTermLineInfo* nueva, const VTermLineInfo*, void* user) {
        auto* e = static_cast<Estado*>(user);
        Pantalla& p = *e->activa;
        if (fila < 0 || fila >= p.filas) return 1;
        const LineaDoble d = nueva->doubleheight == 1 ? LineaDoble::AltaArriba
                           : nueva->doubleheight == 2 ? LineaDoble::AltaAbajo
                           : nueva->doublewidth       ? LineaDoble::Ancha
                                                      : LineaDoble::No;
        p.dobleDe(fila) = uint8_t(d);
        return 1;
    }

    static void agregarRgb(QByteArray& s, uint32_t rgb) {
        char b[32];
        const int n = std::snprintf(b, sizeof b, "rgb:%04x/%04x/%04x", ((rgb >> 16) & 0xff) * 0x101, ((rgb >> 8) & 0xff) * 0x101, (rgb & 0xff) * 0x101);
        s.append(b, n);
    }

    // OSC 10 and 11 (the text and background colours) and OSC 4 (palette entries) asked with
    // "?": the colours the view draws with, in xterm's form.
    bool responderColor(const char* comando, size_t largo) {
        const std::string_view t(comando, largo);
        const char* fin = lector.terminadorBel ? "\x07" : "\x1b\\";
        if (t == "10;?" || t == "11;?" || t == "12;?") {
            salida.append("\x1b]");
            salida.append(comando, 3);
            agregarRgb(salida, t[1] == '0' ? colorTexto : t[1] == '1' ? colorFondo : colorCursor);
            salida.append(fin);
            return true;
        }
        if (!t.starts_with("4;")) return false;
        // Pairs of an index and "?"; anything else in the list ends it.
        std::size_t i = 2;
        bool alguno = false;
        while (i < t.size()) {
            const std::size_t pc = t.find(';', i);
            if (pc == std::string_view::npos || pc == i || pc - i > 3) break;
            int indice = 0;
            for (std::size_t k = i; k < pc; ++k) {
                if (t[k] < '0' || t[k] > '9') return alguno;
                indice = indice * 10 + (t[k] - '0');
            }
            const std::size_t fv = t.find(';', pc + 1);
            const std::string_view valor = t.substr(pc + 1, fv == std::string_view::npos ? std::string_view::npos : fv - pc - 1);
            if (valor != "?" || indice > 255) break;
            salida.append("\x1b]4;");
            salida.append(QByteArray::number(indice));
            salida.append(';');
            agregarRgb(salida, paleta[std::size_t(indice)]);
            salida.append(fin);
            alguno = true;
            if (fv == std::string_view::npos) break;
            i = fv + 1;
        }
        return alguno;
    }

    static int osc(const char* comando, size_t largo, void* user) {
        auto* e = static_cast<Estado*>(user);
        if (e->responderColor(comando, largo)) return 1;
        // OSC 7: the working folder, usually as a file:// URL.
        if (largo >= 2 && comando[0] == '7' && comando[1] == ';') {
            e->m->directorio_ = QString::fromUtf8(comando + 2, qsizetype(largo - 2));
            e->directorioNuevo = true;
            return 1;
        }
        return 0;
    }

    static void alSalir(const char* s, size_t largo, void* user) {
        static_cast<Estado*>(user)->salida.append(s, qsizetype(largo));
    }
};

namespace {

// Where the held-back tail of `datos` starts: an OSC or DCS string (ESC ] or ESC P) that has not
// met its terminator (BEL or ESC \), or a lone ESC at the very end. libvterm 0.1.4 drops such a
// string when its terminator comes in a later write.
std::size_t inicioRetenido(const char* datos, std::size_t largo) {
    const void* p = memrchr(datos, 0x1b, largo);
    if (!p) return largo;
    std::size_t i = std::size_t(static_cast<const char*>(p) - datos);
    if (i + 1 == largo) {
        // Perhaps the first half of an ESC \ that ends a string begun earlier.
        const void* q = i > 0 ? memrchr(datos, 0x1b, i) : nullptr;
        if (q) {
            const std::size_t j = std::size_t(static_cast<const char*>(q) - datos);
            if (j + 1 < i && (datos[j + 1] == ']' || datos[j + 1] == 'P') && !std::memchr(datos + j + 2, 0x07, i - j - 2))
                return j;
        }
        return i;
    }
    const char tipo = datos[i + 1];
    if (tipo != ']' && tipo != 'P') return largo;
    if (std::memchr(datos + i + 2, 0x07, largo - i - 2)) return largo;
    return i;
}

// Past this, an unterminated string is let through: it is not a title any more but garbage.
constexpr std::size_t kMaximoRetenido = 64 * 1024;

}  // namespace

EmuladorTerminalModelo::EmuladorTerminalModelo(int filas, int columnas, QObject* padre)
    : QObject(padre), e_(std::make_unique<Estado>()), filas_(std::max(filas, 1)), columnas_(std::max(columnas, 1)) {
    e_->m = this;
    static const VTermStateCallbacks retrollamadas = {
        &EmuladorTerminalModelo::Estado::putglyph,
        &EmuladorTerminalModelo::Estado::movecursor,
        &EmuladorTerminalModelo::Estado::scrollrect,
        &EmuladorTerminalModelo::Estado::moverect,
        &EmuladorTerminalModelo::Estado::erase,
        &EmuladorTerminalModelo::Estado::initpen,
        &EmuladorTerminalModelo::Estado::setpenattr,
        &EmuladorTerminalModelo::Estado::settermprop,
        &EmuladorTerminalModelo::Estado::bell,
        &EmuladorTerminalModelo::Estado::resize,
        &EmuladorTerminalModelo::Estado::setlineinfo,
    };

    static const VTermParserCallbacks noReconocidas = {
        nullptr, nullptr, nullptr, nullptr, &EmuladorTerminalModelo::Estado::osc, nullptr, nullptr,
    };

    e_->principal.dimensionar(filas_, columnas_);
    e_->alterna.dimensionar(filas_, columnas_);
    e_->vt = vterm_new(filas_, columnas_);
    vterm_set_utf8(e_->vt, 1);
    vterm_output_set_callback(e_->vt, &Estado::alSalir, e_.get());
    e_->st = vterm_obtain_state(e_->vt);
    vterm_state_set_callbacks(e_->st, &retrollamadas, e_.get());
    vterm_state_set_unrecognised_fallbacks(e_->st, &noReconocidas, e_.get());
    e_->reiniciando = true;
    vterm_state_reset(e_->st, 1);
    e_->reiniciando = false;
    e_->lector.filas = filas_;
}

EmuladorTerminalModelo::~EmuladorTerminalModelo() {
    vterm_free(e_->vt);
}

void EmuladorTerminalModelo::alimentar(const char* bytes, std::size_t cuantos) {
    if (cuantos == 0) return;
    Estado& e = *e_;
    auto leer = [&e](const char* datos, std::size_t largo) {
        if (largo == 0) {
            // Only the first bytes of a character: nothing changes yet.
        } else if (!e.retenido.empty()) {
            e.retenido.append(datos, largo);
            std::string todo;
            todo.swap(e.retenido);
            std::size_t corte = inicioRetenido(todo.data(), todo.size());
            if (corte < todo.size() && todo.size() - corte < kMaximoRetenido) e.retenido.assign(todo, corte, std::string::npos);
            else corte = todo.size();
            if (corte > 0) e.escribir(todo.data(), corte);
        } else {
            std::size_t corte = inicioRetenido(datos, largo);
            if (corte < largo && largo - corte < kMaximoRetenido) e.retenido.assign(datos + corte, largo - corte);
            else corte = largo;
            if (corte > 0) e.escribir(datos, corte);
        }
    };
    // A character the last read cut (reads of text beyond ASCII often end inside one) is read
    // on its own, so that the rest is read where it lies instead of copied after it.
    if (e.limpieza.cortado()) {
        const std::size_t usado = e.limpieza.completar(bytes, cuantos, e.limpio);
        leer(e.limpio.data(), e.limpio.size());
        bytes += usado;
        cuantos -= usado;
    }
    if (cuantos > 0) {
        const std::string_view limpio = e.limpieza.limpiar(bytes, cuantos, e.limpio);
        leer(limpio.data(), limpio.size());
    }
    // Malformed text is read from a mended copy: one of a large read is not kept for good.
    if (e.limpio.capacity() > 16 * 1024) std::string().swap(e.limpio);

    e.devolverMemoria();
    // Reports leave after the write, so that a listener never runs inside the parser.
    const QByteArray respuesta = std::exchange(e.salida, QByteArray());
    const bool titulo = std::exchange(e.tituloNuevo, false);
    const bool directorio = std::exchange(e.directorioNuevo, false);
    const bool sono = std::exchange(e.sono, false);
    const bool borrado = std::exchange(e.historialBorrado, false);
    if (!respuesta.isEmpty()) Q_EMIT salida(respuesta);
    if (borrado) Q_EMIT historialBorrado();
    if (titulo) Q_EMIT tituloCambiado(titulo_);
    if (directorio && directorio_) Q_EMIT directorioCambiado(*directorio_);
    if (sono) Q_EMIT campana();
    Q_EMIT cambio();
}

void EmuladorTerminalModelo::reiniciar() {
    Estado& e = *e_;
    e.olvidarFila();
    e.rapido = e.glifoPendiente = e.cursorMovido = false;
    e.retenido.clear();
    e.limpieza.reiniciar();
    e.activa = &e.principal;
    alterna_ = false;
    e.principal.dimensionar(filas_, columnas_);
    e.alterna.dimensionar(filas_, columnas_);
    e.vaciarHistorial();
    descartadas_ += e.cuenta;
    e.inicio = e.cuenta = 0;
    e.finDeFila = false;
    e.cursorVt = VTermPos{-1, -1};
    e.fantasmaVt = false;
    e.cero.n = 0;
    e.reiniciando = true;
    vterm_state_reset(e.st, 1);
    e.reiniciando = false;
    e.lector.reiniciar();
    e.insercionVt = false;
    e.ajusteVt = true;
    e.guardado = Estado::Guardado{};
    e.penEx = 0;
    cursor_ = PosicionTerminal{};
    e.salida.clear();
    cursorVisible_ = true;
    videoInverso_ = false;
    modoRaton_ = ModoRaton::Ninguno;
    formaCursor_ = FormaCursor::Bloque;
    cursorParpadea_ = false;
    e.devolverMemoria();
    Q_EMIT cambio();
}

void EmuladorTerminalModelo::redimensionar(int filas, int columnas) {
    filas = std::max(filas, 1);
    columnas = std::clamp(columnas, 1, 0xffff);
    if (filas == filas_ && columnas == columnas_) return;
    Estado& e = *e_;
    if (filas != filas_) {
        // A new height ends the scrolling region, as in xterm; libvterm 0.1.4 would keep a top
        // margin below the new bottom and scroll memory that is not there, or a bottom margin
        // that was the screen's last line and is not any more. The cursor stays.
        if (e.lector.fase != Lector::Normal) e.escribir("\x18", 1);
        char orden[48];
        const int n = std::snprintf(orden, sizeof orden, "\x1b[r\x1b[%d;%dH", cursor_.fila + 1, cursor_.columna + 1);
        e.escribir(orden, std::size_t(n));
    }
    // The parser resizes its own cursor: it must have it.
    e.sincronizar();
    e.rapido = false;
    e.cursorTrasCambio = VTermPos{-1, -1};
    vterm_set_size(e_->vt, filas, columnas);
    e_->lector.redimensionar(filas);
    filas_ = filas;
    columnas_ = columnas;
    e.lineasDoblesAlParser();
    VTermPos pos;
    vterm_state_get_cursorpos(e_->st, &pos);
    if (e.cursorTrasCambio.row >= 0 && (pos.row != e.cursorTrasCambio.row || pos.col != e.cursorTrasCambio.col)) {
        // libvterm moves a cursor waiting to wrap on by itself: it goes where its line went.
        e.llevarCursor(e.cursorTrasCambio);
        vterm_state_get_cursorpos(e_->st, &pos);
    }
    cursor_ = PosicionTerminal{std::clamp(pos.col, 0, columnas_ - 1), std::clamp(pos.row, 0, filas_ - 1)};
    e.devolverMemoria();
    Q_EMIT tamanoCambiado(columnas_, filas_);
    Q_EMIT cambio();
}

void EmuladorTerminalModelo::fijarColoresConsulta(uint32_t texto, uint32_t fondo) {
    e_->colorTexto = texto & 0xffffffu;
    e_->colorFondo = fondo & 0xffffffu;
}

void EmuladorTerminalModelo::fijarColorCursorConsulta(uint32_t cursor) {
    e_->colorCursor = cursor & 0xffffffu;
}

void EmuladorTerminalModelo::fijarColorPaleta(int indice, uint32_t color) {
    if (indice >= 0 && indice < 256) e_->paleta[std::size_t(indice)] = color & 0xffffffu;
}

void EmuladorTerminalModelo::fijarTamanoCelda(int ancho, int alto) {
    e_->anchoCelda = std::max(ancho, 1);
    e_->altoCelda = std::max(alto, 1);
}

void EmuladorTerminalModelo::fijarEscrituraDirecta(bool directa) {
    e_->sincronizar();
    e_->rapido = false;
    e_->directa = directa;
}

bool EmuladorTerminalModelo::escrituraDirecta() const { return e_->directa; }

int EmuladorTerminalModelo::lineasHistorial() const {
    return alterna_ ? 0 : e_->cuenta;
}

void EmuladorTerminalModelo::fijarCapacidadHistorial(int lineas) {
    lineas = std::max(lineas, 0);
    Estado& e = *e_;
    std::vector<LineaHistorial> nuevo;
    const int guardar = std::min(e.cuenta, lineas);
    const int antes = e.cuenta;
    nuevo.reserve(std::size_t(guardar));
    const std::size_t bytes = e.bitacora.bytes() + e.historial.size() * sizeof(LineaHistorial);
    for (int i = 0; i < e.cuenta - guardar; ++i) e.bitacora.soltar(e.historial[std::size_t((e.inicio + i) % capacidad_)].bloque);
    for (int i = e.cuenta - guardar; i < e.cuenta; ++i) nuevo.push_back(std::move(e.historial[std::size_t((e.inicio + i) % capacidad_)]));
    descartadas_ += e.cuenta - guardar;
    e.historial = std::move(nuevo);
    e.inicio = 0;
    e.cuenta = guardar;
    capacidad_ = lineas;
    if (bytes >= e.bitacora.bytes() + e.historial.size() * sizeof(LineaHistorial) + Estado::kMemoriaQueSeDevuelve) e.devolver = true;
    e.devolverMemoria();
    // A view into the lines dropped must move to those still kept.
    if (e.cuenta < antes) Q_EMIT cambio();
}

const CeldaTerminal* EmuladorTerminalModelo::linea(int indice, std::vector<CeldaTerminal>& temporal, int* largo) const {
    const Estado& e = *e_;
    const int hist = lineasHistorial();
    if (indice < 0) {
        // Before the oldest line kept there is nothing: a blank line, never memory before the
        // scroll-back's.
        temporal.assign(std::size_t(columnas_), CeldaTerminal{});
        if (largo) *largo = columnas_;
        return temporal.data();
    }
    if (indice < hist) {
        const int n = e.decodificar(e.lineaHistorial(indice), temporal, columnas_);
        if (largo) *largo = n;
        return temporal.data();
    }
    const int r = std::clamp(indice - hist, 0, filas_ - 1);
    if (largo) *largo = columnas_;
    return e.activa->fila(r);
}

EmuladorTerminalModelo::LineaDoble EmuladorTerminalModelo::lineaDoble(int indice) const {
    const Estado& e = *e_;
    const int r = indice - lineasHistorial();
    if (r < 0 || r >= filas_) return LineaDoble::No;
    return LineaDoble(e.activa->dobleDe(r));
}

int EmuladorTerminalModelo::Estado::anchoEscrito(int indice) const {
    const int hist = m->lineasHistorial();
    if (indice < hist) {
        const LineaHistorial& l = lineaHistorial(indice);
        return l.ancho ? l.ancho : std::max<int>(l.celdas, m->columnas_);
    }
    const int r = indice - hist;
    return r < activa->filas && activa->dobleDe(r) ? anchoDoble(m->columnas_) : m->columnas_;
}

int EmuladorTerminalModelo::Estado::columnaHueco(int indice) const {
    const int hist = m->lineasHistorial();
    if (indice <= 0 || indice >= hist + m->filas_) return -1;
    if (indice < hist) {
        if (!lineaHistorial(indice).trasHueco) return -1;
        const LineaHistorial& antes = lineaHistorial(indice - 1);
        return (antes.ancho ? antes.ancho : m->columnas_) - 1;
    }
    if (activa->sigue(indice - hist) != kSigueTrasHueco) return -1;
    if (indice - 1 < hist) {
        const LineaHistorial& antes = lineaHistorial(indice - 1);
        return (antes.ancho ? antes.ancho : m->columnas_) - 1;
    }
    return anchoEscrito(indice - 1) - 1;
}

bool EmuladorTerminalModelo::lineaContinua(int indice) const {
    const Estado& e = *e_;
    const int hist = lineasHistorial();
    if (indice < 0) return false;
    if (indice < hist) return e.lineaHistorial(indice).continua;
    if (indice - hist >= filas_) return false;
    return e.activa->sigue(indice - hist);
}

QString EmuladorTerminalModelo::textoDe(const CeldaTerminal& celda) const {
    if (celda.relleno() || celda.c == 0) return {};
    if (celda.c & CeldaTerminal::kCombinado) {
        const std::u32string* s = e_->combinado(celda.c);
        return s ? QString::fromUcs4(s->data(), qsizetype(s->size())) : QString(QChar(0xfffd));
    }
    const char32_t c = caracterValido(celda.c);
    return QString::fromUcs4(&c, 1);
}

QString EmuladorTerminalModelo::texto(PosicionTerminal inicio, PosicionTerminal fin) const {
    const int total = lineasTotales();
    if (total <= 0) return {};
    if (fin.fila < inicio.fila || (fin.fila == inicio.fila && fin.columna < inicio.columna)) std::swap(inicio, fin);
    if (inicio.fila < 0) inicio = PosicionTerminal{0, 0};
    if (fin.fila >= total) fin = PosicionTerminal{columnas_ - 1, total - 1};
    QString resultado;
    std::vector<CeldaTerminal> temporal;
    for (int r = inicio.fila; r <= fin.fila; ++r) {
        int largo = 0;
        const CeldaTerminal* f = linea(r, temporal, &largo);
        const int desde = r == inicio.fila ? std::max(inicio.columna, 0) : 0;
        const bool sigue = r < fin.fila && lineaContinua(r + 1);
        // A line that wrapped holds text up to the width it was written at (half the cells of
        // a double-size row); blanks beyond were never part of it.
        const int ancho = sigue ? e_->anchoEscrito(r) : largo;
        const int hasta = r == fin.fila ? std::min(fin.columna, largo - 1) : std::min(largo, ancho) - 1;
        // The empty last column a wide character wrapped past is no part of the text.
        const int hueco = sigue ? e_->columnaHueco(r + 1) : -1;
        std::string utf8;
        for (int c = desde; c <= hasta; ++c) {
            if (c == hueco) continue;
            const CeldaTerminal& celda = f[c];
            if (celda.relleno()) continue;
            if (celda.c == 0) utf8.push_back(' ');
            else if (celda.c & CeldaTerminal::kCombinado)
                for (char32_t x : e_->caracteres(celda.c)) agregarUtf8(utf8, x);
            else agregarUtf8(utf8, caracterValido(celda.c));
        }
        // A line that merely wrapped keeps its blanks: they belong to the text that follows.
        if (!sigue)
            while (!utf8.empty() && utf8.back() == ' ') utf8.pop_back();
        resultado += QString::fromStdString(utf8);
        if (r < fin.fila && !sigue) resultado += QLatin1Char('\n');
    }
    return resultado;
}

QString EmuladorTerminalModelo::textoPantalla() const {
    QStringList filas;
    const int hist = lineasHistorial();
    for (int r = 0; r < filas_; ++r) filas << texto(PosicionTerminal{0, hist + r}, PosicionTerminal{columnas_ - 1, hist + r});
    return filas.join(QLatin1Char('\n'));
}

// --- input ---------------------------------------------------------------------------------

namespace {

VTermModifier modificadoresDe(Qt::KeyboardModifiers m) {
    int r = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier) r |= VTERM_MOD_SHIFT;
    if (m & Qt::AltModifier) r |= VTERM_MOD_ALT;
    if (m & Qt::ControlModifier) r |= VTERM_MOD_CTRL;
    return VTermModifier(r);
}

VTermKey teclaEspecial(int k, bool teclado) {
    if (teclado) {
        switch (k) {
        case Qt::Key_0: return VTERM_KEY_KP_0;
        case Qt::Key_1: return VTERM_KEY_KP_1;
        case Qt::Key_2: return VTERM_KEY_KP_2;
        case Qt::Key_3: return VTERM_KEY_KP_3;
        case Qt::Key_4: return VTERM_KEY_KP_4;
        case Qt::Key_5: return VTERM_KEY_KP_5;
        case Qt::Key_6: return VTERM_KEY_KP_6;
        case Qt::Key_7: return VTERM_KEY_KP_7;
        case Qt::Key_8: return VTERM_KEY_KP_8;
        case Qt::Key_9: return VTERM_KEY_KP_9;
        case Qt::Key_Asterisk: return VTERM_KEY_KP_MULT;
        case Qt::Key_Plus: return VTERM_KEY_KP_PLUS;
        case Qt::Key_Comma: return VTERM_KEY_KP_COMMA;
        case Qt::Key_Minus: return VTERM_KEY_KP_MINUS;
        case Qt::Key_Period: return VTERM_KEY_KP_PERIOD;
        case Qt::Key_Slash: return VTERM_KEY_KP_DIVIDE;
        case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
        case Qt::Key_Equal: return VTERM_KEY_KP_EQUAL;
        default: break;
        }
    }
    switch (k) {
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return VTermKey(VTERM_KEY_FUNCTION(k - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

// Ctrl with a key: the C0 control xterm sends, or -1.
int control(int k) {
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return k - Qt::Key_A + 1;
    switch (k) {
    case Qt::Key_Space: case Qt::Key_2: case Qt::Key_At: return 0;
    case Qt::Key_BracketLeft: case Qt::Key_3: return 0x1b;
    case Qt::Key_Backslash: case Qt::Key_4: return 0x1c;
    case Qt::Key_BracketRight: case Qt::Key_5: return 0x1d;
    case Qt::Key_AsciiCircum: case Qt::Key_6: return 0x1e;
    case Qt::Key_Underscore: case Qt::Key_Minus: case Qt::Key_7: case Qt::Key_Slash: return 0x1f;
    case Qt::Key_8: case Qt::Key_Question: return 0x7f;
    default: return -1;
    }
}

}  // namespace

bool EmuladorTerminalModelo::tecla(int k, Qt::KeyboardModifiers mods, const QString& texto) {
    Estado& e = *e_;
    const bool alt = mods & Qt::AltModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    // Ctrl+Alt with a printable character is how some layouts report AltGr: the character wins.
    const bool altGr = (mods & Qt::GroupSwitchModifier) ||
                       (ctrl && alt && texto.size() == 1 && texto.at(0).isPrint() && texto.at(0).unicode() >= 0x80);
    const QByteArray esc = (alt && !altGr) ? QByteArray("\x1b") : QByteArray();

    QByteArray bytes;
    switch (k) {
    case Qt::Key_Return:
        if (!(mods & Qt::KeypadModifier)) {
            if (alt) bytes = esc + '\r';
            else vterm_keyboard_key(e.vt, VTERM_KEY_ENTER, VTERM_MOD_NONE);
            break;
        }
        [[fallthrough]];
    case Qt::Key_Enter:
        vterm_keyboard_key(e.vt, VTERM_KEY_KP_ENTER, VTermModifier(alt ? VTERM_MOD_ALT : VTERM_MOD_NONE));
        // In numeric keypad mode libvterm sends a line feed; xterm, like the main Enter, a return.
        if (e.salida.endsWith('\n')) e.salida[e.salida.size() - 1] = '\r';
        break;
    case Qt::Key_Tab: bytes = shift ? QByteArray("\x1b[Z") : esc + '\t'; break;
    case Qt::Key_Backtab: bytes = "\x1b[Z"; break;
    case Qt::Key_Backspace: bytes = esc + (ctrl ? '\x08' : '\x7f'); break;
    case Qt::Key_Escape: bytes = esc + '\x1b'; break;
    default: {
        const VTermKey v = teclaEspecial(k, mods & Qt::KeypadModifier);
        if (v != VTERM_KEY_NONE) {
            vterm_keyboard_key(e.vt, v, modificadoresDe(mods));
            break;
        }
        if (ctrl && !altGr) {
            const int c = control(k);
            if (c >= 0) {
                bytes = esc + char(c);
                break;
            }
        }
        if (texto.isEmpty()) break;
        // Keep control characters the platform put in the text out of it unless nothing else
        // describes the key.
        const QByteArray utf8 = texto.toUtf8();
        bool ascii = true;
        for (char ch : utf8) ascii = ascii && uint8_t(ch) < 0x80;
        if (alt && !altGr && (ascii || opcionComoMeta_)) bytes = esc + utf8;
        else bytes = utf8;
        break;
    }
    }
    bytes.prepend(std::exchange(e.salida, QByteArray()));
    if (bytes.isEmpty()) return false;
    Q_EMIT salida(bytes);
    return true;
}

void EmuladorTerminalModelo::pegar(const QString& texto) {
    Estado& e = *e_;
    QString t = texto;
    t.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    t.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // A pasted end-of-paste mark would let the rest of the text run as typed commands; removing
    // one can join the text around it into another ("\e[20\e[201~1~"), so until none is left.
    const QLatin1String finPegado("\x1b[201~");
    while (t.contains(finPegado)) t.remove(finPegado);
    vterm_keyboard_start_paste(e.vt);
    e.salida.append(t.toUtf8());
    vterm_keyboard_end_paste(e.vt);
    const QByteArray bytes = std::exchange(e.salida, QByteArray());
    if (!bytes.isEmpty()) Q_EMIT salida(bytes);
}

void EmuladorTerminalModelo::enfocar(bool dentro) {
    if (dentro) vterm_state_focus_in(e_->st);
    else vterm_state_focus_out(e_->st);
    const QByteArray bytes = std::exchange(e_->salida, QByteArray());
    if (!bytes.isEmpty()) Q_EMIT salida(bytes);
}

void EmuladorTerminalModelo::raton(PosicionTerminal celda, int boton, bool pulsado, Qt::KeyboardModifiers mods) {
    if (modoRaton_ == ModoRaton::Ninguno) return;
    vterm_mouse_move(e_->vt, std::clamp(celda.fila, 0, filas_ - 1), std::clamp(celda.columna, 0, columnas_ - 1), modificadoresDe(mods));
    vterm_mouse_button(e_->vt, boton, pulsado, modificadoresDe(mods));
    const QByteArray bytes = std::exchange(e_->salida, QByteArray());
    if (!bytes.isEmpty()) Q_EMIT salida(bytes);
}

void EmuladorTerminalModelo::ratonMovido(PosicionTerminal celda, Qt::KeyboardModifiers mods) {
    if (modoRaton_ == ModoRaton::Ninguno) return;
    vterm_mouse_move(e_->vt, std::clamp(celda.fila, 0, filas_ - 1), std::clamp(celda.columna, 0, columnas_ - 1), modificadoresDe(mods));
    const QByteArray bytes = std::exchange(e_->salida, QByteArray());
    if (!bytes.isEmpty()) Q_EMIT salida(bytes);
}
