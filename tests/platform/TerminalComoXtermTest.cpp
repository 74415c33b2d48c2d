// Byte sequences and the screen xterm shows for them. Each case goes through the model with
// direct writing and without it, whole, byte by byte and cut at random places: the screen must
// never depend on the way or on where a read happened to break.
#include "platform/EmuladorTerminalModelo.h"

#include "PaqueteConfig.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Celda = CeldaTerminal;

constexpr uint32_t idx(uint32_t i) { return Celda::color(Celda::kIndice, i); }
constexpr uint32_t rgb(uint32_t v) { return Celda::color(Celda::kRGB, v); }
constexpr uint32_t forma(Celda::FormaSubrayado f) { return uint32_t(f) << Celda::kDesplazamientoForma; }

struct Caso {
    const char* nombre;
    const char* entrada;
    const char* pantalla;  // rows joined by '|', trailing empty rows left out
    int cursorColumna;
    int cursorFila;
    int filas = 5;
    int columnas = 10;
    int historial = -1;   // lines in the scroll-back, when it matters
    int visible = -1;     // whether the caret shows, when it matters
    // Then the window takes this size (0: stays), and the cell at (celdaColumna, 0) has this look.
    int nuevasFilas = 0;
    int nuevasColumnas = 0;
    int celdaColumna = -1;
    uint32_t fg = 0, bg = 0, ex = 0;
    const char* despues = "";  // written after the new size
    // What a copy of every line of the buffer gives (lines joined where output wrapped), when
    // it matters; trailing empty lines left out.
    const char* copia = nullptr;
};

Caso caso(const char* n, const char* e, const char* p, int c, int f) { return Caso{n, e, p, c, f}; }
Caso conHistorial(Caso c, int h) { c.historial = h; return c; }
Caso conVisible(Caso c, bool v) { c.visible = v; return c; }
Caso conTamano(Caso c, int f, int col) { c.filas = f; c.columnas = col; return c; }
Caso luego(Caso c, int f, int col) { c.nuevasFilas = f; c.nuevasColumnas = col; return c; }
Caso despues(Caso c, const char* d) { c.despues = d; return c; }
Caso celda(Caso c, int col, uint32_t fg, uint32_t bg, uint32_t ex) { c.celdaColumna = col; c.fg = fg; c.bg = bg; c.ex = ex; return c; }
Caso conCopia(Caso c, const char* t) { c.copia = t; return c; }

#define E10 "EEEEEEEEEE"
#define CAJA_ARRIBA "\xe2\x94\x8c"
#define CAJA_LINEA "\xe2\x94\x80"
#define CAJA_DERECHA "\xe2\x94\x90"

const Caso kCasos[] = {
    // clear: the scroll-back goes with the screen.
    conHistorial(caso("ed3_vacia_el_historial", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\x1b[H\x1b[2J\x1b[3J", "", 0, 0), 0),
    conHistorial(caso("ed3_deja_la_pantalla", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\x1b[3J", "c|d|e|f|g", 1, 4), 0),
    // Restoring what was never saved: home, default pen, the caret as it was.
    celda(caso("restaurar_sin_guardar", "\x1b[31mab\x1b" "8X", "Xb", 1, 0), 0, 0, 0, 0),
    caso("rmcup_sin_guardar", "ab\x1b[?1049lX", "Xb", 1, 0),
    conVisible(caso("restaurar_deja_el_caret_oculto", "\x1b[?25lab\x1b" "8", "ab", 0, 0), false),
    conVisible(caso("restaurar_deja_el_caret_visible", "\x1b[?25l\x1b" "7\x1b[?25hab\x1b" "8", "ab", 0, 0), true),
    conVisible(caso("restaurar_tras_reinicio", "\x1b" "7\x1b" "c\x1b[?25lab\x1b" "8", "ab", 0, 0), false),
    // CSI s / CSI u.
    caso("csi_s_u", "ab\x1b[scd\x1b[uX", "abXd", 3, 0),
    celda(caso("csi_u_restaura_la_pluma", "\x1b[1;35m\x1b[s\x1b[0mab\x1b[uX", "Xb", 1, 0), 0, Celda::kNegrita | idx(5), 0, 0),
    // DECSC and DECRC keep the character sets and the shift state.
    caso("decrc_juego_g0", "\x1b(0\x1b" "7\x1b(Bq\x1b" "8q", "\xe2\x94\x80", 1, 0),
    caso("decrc_desplazamiento", "\x1b)0\x0e\x1b" "7\x0fq\x1b" "8q", "\xe2\x94\x80", 1, 0),
    caso("decrc_vuelve_a_ascii", "\x1b" "7\x1b(0q\x1b" "8q", "q", 1, 0),
    // Margins.
    caso("cuu_para_en_el_margen", "\x1b[2;4r\x1b[3;1H\x1b[5AX", "|X", 1, 1),
    caso("cud_para_en_el_margen", "\x1b[2;4r\x1b[2;1H\x1b[9BX", "|||X", 1, 3),
    caso("cud_bajo_el_margen", "\x1b[2;3r\x1b[4;1H\x1b[9BX", "||||X", 1, 4),
    caso("il_vuelve_al_principio", "abc\x1b[L", "|abc", 0, 0),
    caso("dl_vuelve_al_principio", "ab\r\ncd\x1b[1;2H\x1b[M", "cd", 0, 0),
    caso("decstbm_invertido_no_hace_nada", "\x1b[3;3HX\x1b[4;2rY", "||  XY", 4, 2),
    caso("decstbm_de_una_linea_no_hace_nada", "\x1b[3;3HX\x1b[3;3rY\r\n\r\nZ", "||  XY||Z", 1, 4),
    // Line drawing goes on after a non-ASCII character in the same read.
    caso("lineas_tras_utf8", "\x1b(0\xc3\xa9qq", "\xc3\xa9\xe2\x94\x80\xe2\x94\x80", 3, 0),
    // A second ?1049h saves nothing and clears nothing.
    caso("segundo_1049h", "\x1b[2;3H\x1b[?1049h\x1b[4;4H\x1b[?1049hX\x1b[?1049lY", "|  Y", 3, 1),
    // C1 controls in UTF-8 never move the cursor back.
    caso("c1_en_utf8", "ab\xc2\x8d" "c\xc2\x85" "d", "abcd", 4, 0),
    // One replacement character per malformed sequence, wherever the reads break.
    caso("utf8_incompleto", "a\xe4\xb8" "b", "a\xef\xbf\xbd" "b", 3, 0),
    caso("utf8_largo_de_mas", "a\xc0\xaf" "b", "a\xef\xbf\xbd" "b", 3, 0),
    caso("utf8_entero", "a\xf0\x9f\x98\x80" "b", "a\xf0\x9f\x98\x80" "b", 4, 0),
    // Wide characters.
    caso("rep_repite_caracteres", "\xe4\xb8\xad\x1b[2b", "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad", 6, 0),
    caso("rep_de_ascii", "ab\x1b[3b", "abbbb", 5, 0),
    caso("insercion_ancha", "abc\x1b[1;1H\x1b[4h\xe4\xb8\xad", "\xe4\xb8\xad" "abc", 2, 0),
    caso("ech_sobre_la_mitad_derecha", "\xe4\xb8\xad\xe6\x96\x87\x1b[1;2H\x1b[X", "  \xe6\x96\x87", 1, 0),
    caso("ech_sobre_la_mitad_izquierda", "\xe4\xb8\xad\xe6\x96\x87\x1b[1;3H\x1b[X", "\xe4\xb8\xad", 2, 0),
    caso("el_desde_la_mitad_derecha", "ab\xe4\xb8\xad\x1b[1;4H\x1b[K", "ab", 3, 0),
    // Insert mode makes room for a wide character's two columns, in one read or many.
    caso("insercion_ancha_en_medio", "abcdef\x1b[1;2H\x1b[4h\xe6\x97\xa5", "a\xe6\x97\xa5" "bcdef", 3, 0),
    conTamano(caso("insercion_dos_anchas", "abcd\x1b[H\x1b[4h\xe6\x97\xa5\xe6\x97\xa5", "\xe6\x97\xa5\xe6\x97\xa5" "ab", 4, 0), 5, 6),
    // A character of no width while the cursor waits at the right margin joins the last
    // character, whichever read it comes in; with nothing before it, it is dropped.
    caso("marca_en_el_margen", "123456789a\xef\xb8\x8fX", "123456789a\xef\xb8\x8f|X", 1, 1),
    caso("zwj_en_el_margen", "123456789a\xe2\x80\x8dX", "123456789a\xe2\x80\x8d|X", 1, 1),
    caso("marca_tras_ancho_en_el_margen", "12345678\xe6\x97\xa5\xef\xb8\x8fX", "12345678\xe6\x97\xa5\xef\xb8\x8f|X", 1, 1),
    caso("marca_en_el_margen_sin_ajuste", "\x1b[?7l123456789a\xcc\x81", "123456789a\xcc\x81", 9, 0),
    caso("marcas_sueltas", "\xef\xb8\x8f\xef\xb8\x8f", "", 0, 0),
    caso("marcas_sueltas_tras_mover", "ab\x1b[1;5H\xef\xb8\x8f\xef\xb8\x8f", "ab", 4, 0),
    conTamano(caso("insercion_ancha_a_80", "abcdef\x1b[1;2H\x1b[4h\xe6\x97\xa5", "a\xe6\x97\xa5" "bcdef", 3, 0), 24, 80),
    caso("dos_marcas_tras_mover", "ex\x1b[1;2H\xcc\x81\xcc\x81", "e\xcc\x81\xcc\x81x", 1, 0),
    // REP repeats only the character printed just before it: not after another REP, a
    // control or another sequence.
    caso("rep_tras_rep", "+\x1b[b\x1b[b", "++", 2, 0),
    caso("rep_tras_rep_con_cuenta", "+\x1b[3b\x1b[2b", "++++", 4, 0),
    caso("rep_tras_sgr", "+\x1b[31m\x1b[b", "+", 1, 0),
    caso("rep_tras_crlf", "+\r\n\x1b[b", "+", 0, 1),
    caso("rep_tras_cuf", "+\x1b[C\x1b[b", "+", 2, 0),
    // A soft reset puts the pen back, and the modes with it.
    celda(caso("decstr_pluma", "\x1b[1;4;31;42m\x1b[!pX", "X", 1, 0), 0, 0, 0, 0),
    caso("decstr_insercion", "abc\x1b[4h\x1b[!p\x1b[HX", "Xbc", 1, 0),
    // DEC line drawing as xterm draws it.
    caso("dibujo_dec", "\x1b(0_yz`qx\x1b(B_yz", " \xe2\x89\xa4\xe2\x89\xa5\xe2\x97\x86\xe2\x94\x80\xe2\x94\x82_yz", 9, 0),
    caso("dibujo_dec_en_g1", "\x1b)0\x0e_y\x0f_y", " \xe2\x89\xa4_y", 4, 0),
    // Widths as the C library has them: newer combining marks join their character, newer
    // wide symbols take two columns.
    caso("marca_nueva", "a\xe1\xaa\xb0" "b", "a\xe1\xaa\xb0" "b", 2, 0),
    caso("marca_nueva_en_el_margen", "123456789a\xe1\xaa\xb0", "123456789a\xe1\xaa\xb0", 9, 0),
    caso("simbolo_ancho_nuevo", "\xf0\x9f\x89\xa0" "b", "\xf0\x9f\x89\xa0" "b", 3, 0),
    caso("simbolo_ancho_nuevo_y_marca", "\xf0\x9f\x89\xa0\xcc\x81" "b", "\xf0\x9f\x89\xa0\xcc\x81" "b", 3, 0),
    caso("tangut", "\xf0\x97\x80\x80" "b", "\xf0\x97\x80\x80" "b", 3, 0),
    // A combining mark after a cursor move joins the character before it.
    caso("combinante_tras_mover", "ex\x1b[1;2H\xcc\x81", "e\xcc\x81x", 1, 0),
    // The looks xterm keeps in the cell.
    celda(caso("tenue", "\x1b[2mX", "X", 1, 0), 0, 0, 0, Celda::kTenue),
    celda(caso("tenue_y_negrita_fuera", "\x1b[1;2;22mX", "X", 1, 0), 0, 0, 0, 0),
    celda(caso("oculto", "\x1b[8mX\x1b[28m", "X", 1, 0), 0, 0, 0, Celda::kOculto),
    celda(caso("sobrerrayado", "\x1b[53mX", "X", 1, 0), 0, 0, 0, Celda::kSobrerrayado),
    celda(caso("sobrerrayado_fuera", "\x1b[53;55mX", "X", 1, 0), 0, 0, 0, 0),
    celda(caso("ondulado", "\x1b[4:3mX", "X", 1, 0), 0, Celda::kSubrayado, 0, forma(Celda::kOndulado)),
    celda(caso("punteado", "\x1b[4:4mX", "X", 1, 0), 0, Celda::kSubrayado, 0, forma(Celda::kPunteado)),
    celda(caso("discontinuo", "\x1b[4:5mX", "X", 1, 0), 0, Celda::kSubrayado, 0, forma(Celda::kDiscontinuo)),
    celda(caso("doble", "\x1b[21mX", "X", 1, 0), 0, Celda::kSubrayado, 0, forma(Celda::kDoble)),
    celda(caso("doble_por_subparametro", "\x1b[4:2mX", "X", 1, 0), 0, Celda::kSubrayado, 0, forma(Celda::kDoble)),
    celda(caso("subrayado_fuera_con_cero", "\x1b[4:3;4:0mX", "X", 1, 0), 0, 0, 0, 0),
    celda(caso("subrayado_sencillo_tras_ondulado", "\x1b[4:3;4mX", "X", 1, 0), 0, Celda::kSubrayado, 0, 0),
    celda(caso("color_de_subrayado_rgb", "\x1b[4;58;2;1;2;3mX", "X", 1, 0), 0, Celda::kSubrayado, 0, rgb(0x010203)),
    celda(caso("color_de_subrayado_indice", "\x1b[58:5:9mX", "X", 1, 0), 0, 0, 0, idx(9)),
    celda(caso("color_de_subrayado_fuera", "\x1b[58:2::1:2:3;59mX", "X", 1, 0), 0, 0, 0, 0),
    celda(caso("color_con_dos_puntos", "\x1b[38:2::10:20:30;48:5:3mX", "X", 1, 0), 0, rgb(0x0a141e), idx(3), 0),
    celda(caso("reinicio_de_pluma", "\x1b[2;8;53;4:3;58;5;1m\x1b[mX", "X", 1, 0), 0, 0, 0, 0),
    // A taller window brings lines back from the scroll-back; the cursor goes down with its line.
    conHistorial(luego(conTamano(caso("mas_alta", "1\r\n2\r\n3\r\n4\r\n5", "1|2|3|4|5", 1, 4), 3, 10), 5, 10), 0),
    conHistorial(luego(conTamano(caso("mas_alta_en_parte", "1\r\n2\r\n3\r\n4\r\n5", "2|3|4|5", 1, 3), 3, 10), 4, 10), 1),
    conHistorial(luego(caso("mas_baja", "1\r\n2\r\n3\r\n4", "2|3|4", 1, 2), 3, 10), 1),
    // Width changes reflow the main screen, the cursor on its character.
    luego(caso("mas_ancha_une", "0123456789abcde", "0123456789abcde", 15, 0), 5, 20),
    luego(caso("mas_estrecha_parte", "0123456789abcde\x1b[1;3H", "01234|56789|abcde", 2, 0), 5, 5),
    luego(caso("mas_estrecha_sigue_el_cursor", "0123456789abc\x1b[2;2H", "0123|4567|89ab|c", 3, 2), 5, 4),
    luego(caso("esperando_el_salto", "0123456789", "0123456789", 10, 0), 5, 20),
    despues(luego(caso("esperando_el_salto_escribe_despues", "0123456789", "0123456789X", 11, 0), 5, 20), "X"),
    luego(caso("ancha_a_la_orilla", "ab\xe4\xb8\xad", "ab|\xe4\xb8\xad", 2, 1), 5, 3),
    despues(luego(caso("vuelta_de_la_alterna", "0123456789abc\x1b[?1049hzz", "0123456789abcX", 14, 0), 5, 20), "\x1b[?1049lX"),
    luego(caso("alterna_sin_reflujo", "\x1b[?1049h0123456789abc", "0123456789|abc", 3, 1), 5, 20),
    luego(caso("alterna_recortada", "\x1b[?1049h0123456789abc", "01234|abc", 3, 1), 5, 5),
    // REP repeats a character beyond ASCII as any other, whatever came before it.
    conTamano(caso("rep_tras_no_ascii_al_principio", "\x1b[H\x1b[2J\xe2\x94\x80\x1b[10b|",
                   "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80|", 12, 0), 5, 20),
    caso("rep_tras_no_ascii_tras_cr", "ab\r\xc3\xa9\x1b[3b", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4, 0),
    caso("rep_tras_no_ascii_tras_lf", "\x1b[H\n\xe2\x94\x80\x1b[2b", "|\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80", 3, 1),
    // Once the double-size lines are gone, text and REP go on as on any screen.
    caso("rep_tras_lineas_dobles_borradas", "\x1b#6AB\r\n\x1b#3CD\x1b[2J\x1b[Habc\xe2\x94\x80\x1b[2b",
         "abc\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80", 6, 0),
    caso("rep_tras_reinicio_con_linea_doble", "\x1b#4AB\x1b" "cabc\xc3\xa9\x1b[2b", "abc\xc3\xa9\xc3\xa9\xc3\xa9", 6, 0),
    // A narrower screen with a double-width line: the ordinary lines reflow around it, and the
    // parser lays out what follows on the rows where each line went (a row that was double is
    // single now, and the other way round).
    despues(luego(caso("doble_y_reflujo_escribe_en_la_sencilla", "0123456789\r\n\x1b#6AB\r\nxyz", "01234|abcd9|AB|xyz", 4, 1), 5, 5),
            "\x1b[2;1Habcd"),
    despues(luego(caso("doble_y_reflujo_escribe_en_la_doble", "0123456789\r\n\x1b#6AB\r\nxyz", "01234|56789|CD|Eyz", 1, 3), 5, 5),
            "\x1b[3;1HCDE"),
    // A string answered by the model ends whatever sequence was open before it, as its ESC
    // does: the next character is printed, never read as the end of that sequence.
    caso("dcs_tras_esc_suelto", "\x1b\x1bP$q\"p\x1b\\AAAAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAA|AAAAAAAAAA|AAAAA", 5, 2),
    caso("dcs_tras_csi_sin_terminar", "xy\x1b[2\x1bP$q\"p\x1b\\J", "xyJ", 3, 0),
    caso("dcs_tras_esc_numeral", "\x1b#\x1bP$q\"p\x1b\\8", "8", 1, 0),
    // Each screen has its own double-width rows: those of one never narrow the other, and the
    // main screen's keep their width through a full-screen program and a new size meanwhile.
    caso("doble_no_pasa_a_la_alterna", "\x1b#6AB\x1b[?1049h\x1b[1;1H0123456789", "0123456789", 9, 0),
    caso("doble_de_la_alterna_se_queda_en_ella", "\x1b[?1049h\x1b#6AB\x1b[?1049l\x1b[1;1H0123456789", "0123456789", 9, 0),
    caso("doble_vuelve_de_la_alterna", "\x1b#6AB\x1b[?1049h\x1b[2J\x1b[?1049l\x1b[1;3HCDEFGH", "ABCDE|FGH", 3, 1),
    despues(luego(caso("doble_tras_nueva_altura_en_la_alterna", "\x1b#6AB\x1b[?1049hzz", "ABCDE|FGH", 3, 1), 6, 10),
            "\x1b[?1049l\x1b[1;3HCDEFGH"),
    despues(luego(caso("doble_tras_nuevo_ancho_en_la_alterna", "\x1b#6AB\x1b[?1049hzz", "ABCDEFG|HIJ", 3, 1), 5, 14),
            "\x1b[?1049l\x1b[1;3HCDEFGHIJ"),
    // The alternate screen in its three forms: 47 switches and clears nothing, 1047 clears the
    // alternate screen on leaving it, 1049 saves the cursor and clears it on entering. Until
    // then the alternate screen keeps what was written on it.
    caso("47_devuelve_la_principal", "main0\x1b[?47h\x1b[2J\x1b[HALT\x1b[?47l", "main0", 3, 0),
    caso("smcup_con_47", "ab\x1b" "7\x1b[?47h\x1b[HALT\x1b[2J\x1b[?47l\x1b" "8X", "abX", 3, 0),
    caso("47_no_borra_la_alterna", "\x1b[?47hALT\x1b[?47lmain\x1b[?47h", "ALT", 7, 0),
    caso("47_no_mueve_el_cursor", "\x1b[2;3H\x1b[?47hX\x1b[?47lY", "|   Y", 4, 1),
    caso("1047_borra_al_salir", "\x1b[?1047hALT\x1b[?1047l\x1b[?47h", "", 3, 0),
    caso("1047_entra_sin_borrar", "\x1b[?47hALT\x1b[?47l\x1b[?1047h", "ALT", 3, 0),
    caso("1049_borra_al_entrar", "\x1b[?47hALT\x1b[?47l\x1b[?1049h", "", 3, 0),
    caso("1049_sale_sin_borrar", "\x1b[?1049hALT\x1b[?1049l\x1b[?47h", "ALT", 0, 0),
    caso("1047l_en_la_principal_no_borra", "main\x1b[?1047l", "main", 4, 0),
    despues(luego(caso("47_conserva_la_alterna_tras_nuevo_tamano", "\x1b[?47hALT\x1b[?47l", "ALT", 3, 0), 5, 20), "\x1b[?47h"),
    // ... and its own double-width rows, as the main screen keeps its own.
    caso("doble_no_pasa_a_la_alterna_47", "\x1b#6AB\x1b[?47h\x1b[2J\x1b[1;1H0123456789", "0123456789", 9, 0),
    caso("doble_vuelve_de_la_alterna_47", "\x1b#6AB\x1b[?47h\x1b[2J\x1b[?47l\x1b[1;3HCDEFGH", "ABCDE|FGH", 3, 1),
    caso("doble_se_queda_en_la_alterna_47", "\x1b[?47h\x1b#6AB\x1b[?47l\x1b[1;1H0123456789\x1b[?47h\x1b[1;3HCDEFGH", "ABCDE|FGH", 3, 1),
    // Line drawing goes on after a character of no width in the same read, in G0 or shifted
    // into G1: a mark libvterm knows, one only the C library knows, a variation selector, a
    // mark joined at the right margin; and after a wide character whose width the model sets.
    caso("lineas_tras_marca", "\x1b(0lqq\xcc\x81qk\x1b(B\n", CAJA_ARRIBA CAJA_LINEA CAJA_LINEA "\xcc\x81" CAJA_LINEA CAJA_DERECHA, 5, 1),
    caso("lineas_tras_marca_en_g1", "\x1b)0\x0elqq\xcc\x81qk\x0f\n", CAJA_ARRIBA CAJA_LINEA CAJA_LINEA "\xcc\x81" CAJA_LINEA CAJA_DERECHA, 5, 1),
    caso("lineas_tras_marca_nueva", "\x1b(0q\xe1\xaa\xb0qk", CAJA_LINEA "\xe1\xaa\xb0" CAJA_LINEA CAJA_DERECHA, 3, 0),
    caso("lineas_tras_selector", "\x1b(0q\xef\xb8\x8fqk", CAJA_LINEA "\xef\xb8\x8f" CAJA_LINEA CAJA_DERECHA, 3, 0),
    caso("lineas_tras_marca_en_el_margen", "\x1b(0qqqqqqqqqq\xcc\x81qk",
         CAJA_LINEA CAJA_LINEA CAJA_LINEA CAJA_LINEA CAJA_LINEA CAJA_LINEA CAJA_LINEA CAJA_LINEA CAJA_LINEA CAJA_LINEA "\xcc\x81|" CAJA_LINEA CAJA_DERECHA, 2, 1),
    caso("lineas_tras_ancho_nuevo", "\x1b(0q\xf0\x9f\x89\xa0qk", CAJA_LINEA "\xf0\x9f\x89\xa0" CAJA_LINEA CAJA_DERECHA, 5, 0),
    // The screen of test letters is no wrapped output: each row stays a line of its own, at a
    // wider width and in a copy; output that wraps on it afterwards still joins.
    conCopia(caso("decaln_filas_sueltas", "\x1b#8", E10 "|" E10 "|" E10 "|" E10 "|" E10, 0, 0), E10 "\n" E10 "\n" E10 "\n" E10 "\n" E10),
    luego(caso("decaln_mas_ancha", "\x1b#8", E10 "|" E10 "|" E10 "|" E10 "|" E10, 0, 0), 5, 20),
    conCopia(luego(caso("decaln_y_luego_ajuste", "\x1b#8\x1b[2;1H0123456789ab", E10 "|0123456789abEEEEEEEE|" E10 "|" E10, 12, 1), 5, 20),
             E10 "\n0123456789abEEEEEEEE\n" E10 "\n" E10),
};

void alimentarEnTrozos(EmuladorTerminalModelo& m, const std::string& s, int modo, std::mt19937& rng) {
    if (modo == 0) {
        m.alimentar(s.data(), s.size());
        return;
    }
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = modo == 1 ? 1 : 1 + rng() % 4;
        const std::size_t k = std::min(n, s.size() - i);
        m.alimentar(s.data() + i, k);
        i += k;
    }
}

class ComoXterm : public testing::TestWithParam<Caso> {};

TEST_P(ComoXterm, MismaPantallaPorCualquierCamino) {
    const Caso& c = GetParam();
    std::mt19937 rng(7);
    for (bool directa : {true, false}) {
        for (int modo = 0; modo < 6; ++modo) {
            const std::string donde = std::string(directa ? "direct" : "parser") + (modo == 0 ? ", whole" : modo == 1 ? ", byte by byte" : ", random pieces");
            EmuladorTerminalModelo m(c.filas, c.columnas);
            m.fijarEscrituraDirecta(directa);
            alimentarEnTrozos(m, c.entrada, modo, rng);
            if (c.nuevasFilas) m.redimensionar(c.nuevasFilas, c.nuevasColumnas);
            m.alimentar(QByteArray(c.despues));
            QStringList filas = m.textoPantalla().split(QLatin1Char('\n'));
            while (!filas.isEmpty() && filas.last().isEmpty()) filas.removeLast();
            EXPECT_EQ(filas.join(QLatin1Char('|')).toStdString(), std::string(c.pantalla)) << donde;
            EXPECT_EQ(m.cursor().columna, c.cursorColumna) << donde;
            EXPECT_EQ(m.cursor().fila, c.cursorFila) << donde;
            if (c.historial >= 0) {
                EXPECT_EQ(m.lineasHistorial(), c.historial) << donde;
            }
            if (c.visible >= 0) {
                EXPECT_EQ(m.cursorVisible(), c.visible != 0) << donde;
            }
            if (c.copia) {
                QString t = m.texto(PosicionTerminal{0, 0}, PosicionTerminal{m.columnas() - 1, m.lineasTotales() - 1});
                while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
                EXPECT_EQ(t.toStdString(), std::string(c.copia)) << donde;
            }
            if (c.celdaColumna >= 0) {
                std::vector<Celda> t;
                const Celda x = m.linea(m.lineasHistorial(), t)[c.celdaColumna];
                EXPECT_EQ(x.fg, c.fg) << donde;
                EXPECT_EQ(x.bg, c.bg) << donde;
                EXPECT_EQ(x.ex, c.ex) << donde;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Secuencias, ComoXterm, testing::ValuesIn(kCasos),
                         [](const testing::TestParamInfo<Caso>& i) { return std::string(i.param.nombre); });

// Queries real programs send, and xterm's answers: the colours the view draws with (vim and
// neovim choose a light or dark scheme by them), modes libvterm does not know, the size.
struct Consulta {
    const char* nombre;
    const char* pregunta;
    const char* respuesta;
};

const Consulta kConsultas[] = {
    {"color_de_texto", "\x1b]10;?\x07", "\x1b]10;rgb:1212/3434/5656\x07"},
    {"color_de_fondo_con_st", "\x1b]11;?\x1b\\", "\x1b]11;rgb:fefe/dcdc/baba\x1b\\"},
    {"paleta", "\x1b]4;1;?\x07", "\x1b]4;1;rgb:aaaa/0000/0000\x07"},
    {"paleta_dos", "\x1b]4;1;?;196;?\x07", "\x1b]4;1;rgb:aaaa/0000/0000\x07\x1b]4;196;rgb:ffff/0000/0000\x07"},
    {"modo_insercion_fuera", "\x1b[4$p", "\x1b[4;2$y"},
    {"modo_insercion_puesto", "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
    {"pantalla_alterna_fuera", "\x1b[?1049$p", "\x1b[?1049;2$y"},
    {"pantalla_alterna_puesta", "\x1b[?1049h\x1b[?1049$p", "\x1b[?1049;1$y"},
    {"otro_modo_sigue", "\x1b[?7$p", "\x1b[?7;1$y"},
    {"tamano_en_celdas", "\x1b[18t", "\x1b[8;5;10t"},
    {"tamano_en_pixeles", "\x1b[14t", "\x1b[4;85;90t"},
    {"version", "\x1b[>q", "\x1bP>|Pellmora(" PELLMORA_VERSION ")\x1b\\"},
    {"version_con_cero", "\x1b[>0q", "\x1bP>|Pellmora(" PELLMORA_VERSION ")\x1b\\"},
    {"atributos_primarios", "\x1b[c", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
    {"atributos_primarios_con_cero", "\x1b[0c", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
    {"identificacion_decid", "\x1bZ", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
    {"atributos_terciarios", "\x1b[=c", "\x1bP!|00000000\x1b\\"},
    {"atributos_terciarios_con_cero", "\x1b[=0c", "\x1bP!|00000000\x1b\\"},
    {"modo_nueva_linea_fuera", "\x1b[20$p", "\x1b[20;2$y"},
    {"modo_nueva_linea_puesto", "\x1b[20h\x1b[20$p", "\x1b[20;1$y"},
    {"color_del_cursor", "\x1b]12;?\x07", "\x1b]12;rgb:0a0a/0b0b/0c0c\x07"},
    {"color_del_cursor_con_st", "\x1b]12;?\x1b\\", "\x1b]12;rgb:0a0a/0b0b/0c0c\x1b\\"},
    {"nivel_de_conformidad", "\x1bP$q\"p\x1b\\", "\x1bP1$r64;1\"p\x1b\\"},
    {"nivel_de_conformidad_con_bel", "\x1bP$q\"p\x07", "\x1bP1$r64;1\"p\x1b\\"},
    {"nivel_tras_texto", "ab\x1bP$q\"p\x1b\\cd\x1b[6n", "\x1bP1$r64;1\"p\x1b\\\x1b[1;5R"},
    {"nivel_tras_esc_suelto", "\x1b\x1bP$q\"p\x1b\\x\x1b[6n", "\x1bP1$r64;1\"p\x1b\\\x1b[1;2R"},
    {"nivel_tras_csi_sin_terminar", "\x1b[1$\x1bP$q\"p\x1b\\x\x1b[6n", "\x1bP1$r64;1\"p\x1b\\\x1b[1;2R"},
    // In origin mode the position counts from the region's top and the margin's left edge.
    {"posicion_sin_origen", "\x1b[2;4r\x1b[3;2Hx\x1b[6n", "\x1b[3;3R"},
    {"posicion_con_origen", "\x1b[2;4r\x1b[?6h\x1b[3;1Hab\x1b[6n", "\x1b[3;3R"},
    {"posicion_con_origen_y_margenes", "\x1b[?69h\x1b[3;8s\x1b[2;4r\x1b[?6h\x1b[3;2Hx\x1b[6n", "\x1b[3;3R"},
    {"posicion_extendida_con_origen", "\x1b[2;4r\x1b[?6h\x1b[3;2Hx\x1b[?6n", "\x1b[?3;3;1R"},
    // Answers leave in the order of the questions, whoever answers each.
    {"estado_y_luego_nivel", "\x1b[5n\x1bP$q\"p\x1b\\", "\x1b[0n\x1bP1$r64;1\"p\x1b\\"},
    {"modo_y_luego_nivel", "\x1b[?7$p\x1bP$q\"p\x1b\\\x1b[5n", "\x1b[?7;1$y\x1bP1$r64;1\"p\x1b\\\x1b[0n"},
    {"nivel_entre_dos", "\x1b[5n\x1bP$q\"p\x07\x1b[18t", "\x1b[0n\x1bP1$r64;1\"p\x1b\\\x1b[8;5;10t"},
    {"texto_estado_y_nivel", "abc\x1b[5ndef\x1bP$q\"p\x1b\\", "\x1b[0n\x1bP1$r64;1\"p\x1b\\"},
    // The alternate screen without the saved cursor is known too.
    {"pantalla_47_puesta", "\x1b[?47h\x1b[?47$p", "\x1b[?47;1$y"},
    {"pantalla_47_fuera", "\x1b[?47h\x1b[?47l\x1b[?47$p", "\x1b[?47;2$y"},
    {"pantalla_1047_puesta", "\x1b[?1047h\x1b[?1047$p", "\x1b[?1047;1$y"},
};

class Consultas : public testing::TestWithParam<Consulta> {};

TEST_P(Consultas, RespondeComoXterm) {
    const Consulta& c = GetParam();
    const std::string s = c.pregunta;
    std::mt19937 rng(11);
    for (bool directa : {true, false}) {
        for (int modo = 0; modo < 6; ++modo) {
            const std::string donde = std::string(directa ? "direct" : "parser") + (modo == 0 ? ", whole" : modo == 1 ? ", byte by byte" : ", random pieces");
            EmuladorTerminalModelo m(5, 10);
            m.fijarEscrituraDirecta(directa);
            m.fijarColoresConsulta(0x123456, 0xfedcba);
            m.fijarColorCursorConsulta(0x0a0b0c);
            m.fijarColorPaleta(1, 0xaa0000);
            m.fijarTamanoCelda(9, 17);
            QSignalSpy salida(&m, &EmuladorTerminalModelo::salida);
            alimentarEnTrozos(m, s, modo, rng);
            QByteArray todo;
            for (const QList<QVariant>& l : salida) todo += l.at(0).toByteArray();
            EXPECT_EQ(todo.toStdString(), std::string(c.respuesta)) << donde;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Xterm, Consultas, testing::ValuesIn(kConsultas),
                         [](const testing::TestParamInfo<Consulta>& i) { return std::string(i.param.nombre); });

// The secondary attributes, which libvterm answers, then the conformance level, which the model
// answers: the answers leave in that order, whatever the pieces the questions come in.
TEST(Consultas, AtributosSecundariosYNivelEnOrden) {
    const std::string s = "\x1b[>c\x1bP$q\"p\x1b\\";
    const std::string nivel = "\x1bP1$r64;1\"p\x1b\\";
    std::mt19937 rng(5);
    for (bool directa : {true, false}) {
        for (int modo = 0; modo < 6; ++modo) {
            EmuladorTerminalModelo m(5, 10);
            m.fijarEscrituraDirecta(directa);
            QByteArray todo;
            QObject::connect(&m, &EmuladorTerminalModelo::salida, [&](const QByteArray& b) { todo += b; });
            alimentarEnTrozos(m, s, modo, rng);
            const std::string r = todo.toStdString();
            EXPECT_TRUE(r.starts_with("\x1b[>") && r.ends_with("c" + nivel)) << (directa ? "direct " : "parser ") << modo << ": " << testing::PrintToString(r);
        }
    }
}

// Every line of the buffer, scroll-back included, as text.
QString todo(const EmuladorTerminalModelo& m) {
    return m.texto(PosicionTerminal{0, 0}, PosicionTerminal{m.columnas() - 1, m.lineasTotales() - 1});
}

// Narrowing and widening again gives back every line whole, scroll-back included, and the
// cursor comes back to its character.
TEST(Reflujo, IdaYVueltaNoPierdeTexto) {
    for (bool directa : {true, false}) {
        EmuladorTerminalModelo m(6, 40);
        m.fijarEscrituraDirecta(directa);
        std::string s;
        for (int i = 0; i < 30; ++i) s += "linea " + std::to_string(i) + " " + std::string(std::size_t(i % 37), char('a' + i % 26)) + "\r\n";
        s += "$ orden";
        m.alimentar(s.data(), s.size());
        const QString antes = todo(m);
        const PosicionTerminal cursor = m.cursor();
        for (int ancho : {21, 7, 91, 13, 40}) {
            m.redimensionar(6, ancho);
            EXPECT_EQ(todo(m).remove(QLatin1Char('\n')), QString(antes).remove(QLatin1Char('\n'))) << ancho;
        }
        EXPECT_EQ(todo(m), antes);
        EXPECT_EQ(m.cursor(), cursor);
        // The cursor stays after the prompt at every width, and output goes on from there.
        m.redimensionar(6, 5);
        EXPECT_EQ(m.texto(PosicionTerminal{0, m.lineasHistorial() + m.cursor().fila - 1},
                          PosicionTerminal{m.cursor().columna - 1, m.lineasHistorial() + m.cursor().fila}),
                  QStringLiteral("$ orden"));
        m.alimentar(QByteArray("X"));
        m.redimensionar(6, 40);
        EXPECT_TRUE(todo(m).endsWith(QStringLiteral("$ ordenX"))) << todo(m).toStdString();
    }
}

// A narrower window with the cursor moved up above its output (a prompt redrawn, a progress
// display): the lines below the cursor that no longer fit push the lines above into the
// scroll-back; none is lost, narrowing or widening again.
TEST(Reflujo, AnchoNuncaPierdeLineas) {
    struct Caso {
        const char* nombre;
        int filas;
        const char* subir;
        int estrecho;
    };
    for (const Caso& c : {Caso{"cursor_en_la_fila_3", 12, "\x1b[3;1H", 40}, Caso{"progreso_10_arriba", 12, "\x1b[10A", 30},
                          Caso{"pantalla_baja", 4, "\x1b[1;1H", 25}}) {
        for (bool directa : {true, false}) {
            EmuladorTerminalModelo m(c.filas, 80);
            m.fijarEscrituraDirecta(directa);
            std::string s;
            for (int i = 0; i < 10; ++i) {
                s += "L" + std::to_string(i) + ":";
                for (int k = 0; k < 41 + i; ++k) s.push_back(char('a' + (i + k) % 26));
                s += "\r\n";
            }
            s += c.subir;
            m.alimentar(s.data(), s.size());
            const QString antes = todo(m);
            for (int ancho : {c.estrecho, 80}) {
                m.redimensionar(c.filas, ancho);
                const QString ahora = todo(m);
                for (int i = 0; i < 10; ++i) EXPECT_TRUE(ahora.contains(QStringLiteral("L%1:").arg(i))) << c.nombre << " " << ancho << " " << i;
                EXPECT_EQ(QString(ahora).remove(QLatin1Char('\n')), QString(antes).remove(QLatin1Char('\n'))) << c.nombre << " at " << ancho;
            }
            // Blank rows below the cursor are not kept; every line with text is.
            auto sinBlancasAlFinal = [](QString t) {
                while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
                return t.toStdString();
            };
            EXPECT_EQ(sinBlancasAlFinal(todo(m)), sinBlancasAlFinal(antes)) << c.nombre;
            // Output goes on from the cursor, which is on the screen.
            EXPECT_LT(m.cursor().fila, m.filas());
        }
    }
}

// When the lines below the cursor fit, the cursor stays on its character.
TEST(Reflujo, CursorSobreSuCaracterConLineasDebajo) {
    EmuladorTerminalModelo m(12, 80);
    std::string s;
    for (int i = 0; i < 5; ++i) s += "fila " + std::to_string(i) + " " + std::string(45, char('a' + i)) + "\r\n";
    s += "\x1b[2;3H";
    m.alimentar(s.data(), s.size());
    m.redimensionar(12, 40);
    EXPECT_EQ(m.lineasHistorial(), 0);
    EXPECT_EQ(m.cursor(), (PosicionTerminal{2, 2}));
    m.alimentar(QByteArray("X"));
    EXPECT_TRUE(todo(m).contains(QStringLiteral("fiXa 1"))) << todo(m).toStdString();
}

// A cursor saved on a one-column screen with a double-width line, the alternate screen shown
// over it, then a wider window: the main screen is laid out again around the saved cursor in
// bounded time and memory, and output goes on.
TEST(Reflujo, CursorGuardadoEnUnaColumnaConLineaDoble) {
    EmuladorTerminalModelo m(6, 1);
    m.fijarCapacidadHistorial(200);
    const std::string s = ";;;\x9f\x98\x80\x1b#6e\\ik~\n\x1b[l\x1b" "7\x1b[?1047h";
    m.alimentar(s.data(), s.size());
    m.redimensionar(21, 32);
    EXPECT_EQ(m.filas(), 21);
    EXPECT_EQ(m.columnas(), 32);
    EXPECT_LE(m.lineasHistorial(), 200);
    m.alimentar(QByteArray("\x1b[?1047l\x1b" "8ok"));
    EXPECT_LT(m.cursor().fila, m.filas());
    EXPECT_TRUE(todo(m).contains(QStringLiteral("ok"))) << todo(m).toStdString();
}

// A double-width or double-height line on the screen: the ordinary lines still reflow when the
// window narrows and join again when it widens; the double-size line is laid in rows of its own
// size, as many as its text needs, and comes back whole.
TEST(Reflujo, LineaDobleNoCortaLasDemas) {
    using Doble = EmuladorTerminalModelo::LineaDoble;
    struct Caso {
        const char* secuencia;
        Doble doble;
    };
    // The buffer's text without the blank rows below the last line.
    auto texto = [](const EmuladorTerminalModelo& m) {
        QString t = todo(m);
        while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
        return t.toStdString();
    };
    for (const Caso& c : {Caso{"\x1b#6", Doble::Ancha}, Caso{"\x1b#3", Doble::AltaArriba}, Caso{"\x1b#4", Doble::AltaAbajo}}) {
        for (bool directa : {true, false}) {
            const std::string donde = std::string(c.secuencia + 1) + (directa ? " direct" : " parser");
            EmuladorTerminalModelo m(8, 20);
            m.fijarEscrituraDirecta(directa);
            const std::string s = std::string("0123456789abcdefghijKLM\r\n") + c.secuencia + "ABCDEFGH\r\nxyz";
            m.alimentar(s.data(), s.size());
            const std::string antes = texto(m);
            ASSERT_EQ(antes, "0123456789abcdefghijKLM\nABCDEFGH\nxyz") << donde;
            m.redimensionar(8, 6);
            EXPECT_EQ(m.textoPantalla().toStdString(), "012345\n6789ab\ncdefgh\nijKLM\nABC\nDEF\nGH\nxyz") << donde;
            const int hist = m.lineasHistorial();
            EXPECT_EQ(hist, 0) << donde;
            for (int r = 0; r < 8; ++r) EXPECT_EQ(m.lineaDoble(hist + r), r >= 4 && r <= 6 ? c.doble : Doble::No) << donde << " row " << r;
            EXPECT_EQ(m.cursor(), (PosicionTerminal{3, 7})) << donde;
            // Narrower than the double-size line's rows: none of its characters is lost.
            m.redimensionar(8, 3);
            EXPECT_EQ(QString(todo(m)).remove(QLatin1Char('\n')).toStdString(), "0123456789abcdefghijKLMABCDEFGHxyz") << donde;
            m.redimensionar(8, 20);
            EXPECT_EQ(texto(m), antes) << donde;
            EXPECT_EQ(m.lineaDoble(m.lineasHistorial() + m.cursor().fila - 1), c.doble) << donde;
            EXPECT_EQ(m.lineaDoble(m.lineasHistorial() + m.cursor().fila), Doble::No) << donde;
            // Output goes on after the last line.
            m.alimentar(QByteArray("!"));
            EXPECT_EQ(texto(m), antes + "!") << donde;
        }
    }
}

// ED 3 tells the view that the scroll-back is gone.
TEST(Reflujo, BorrarHistorialAvisa) {
    EmuladorTerminalModelo m(3, 10);
    QSignalSpy aviso(&m, &EmuladorTerminalModelo::historialBorrado);
    m.alimentar(QByteArray("1\r\n2\r\n3\r\n4\r\n5"));
    ASSERT_EQ(m.lineasHistorial(), 2);
    m.alimentar(QByteArray("\x1b[3J"));
    EXPECT_EQ(aviso.count(), 1);
    EXPECT_EQ(m.lineasHistorial(), 0);
    EXPECT_EQ(todo(m), QStringLiteral("3\n4\n5"));
}

}  // namespace

// A wide character that does not fit in the last column goes to the next row, which then
// continues the line as after any wrap: the empty column is no part of the text, whether the
// line is copied, selected as a whole or laid out again at another width, on the screen or in
// the scroll-back.
TEST(Reflujo, AnchoQueNoCabeContinuaLaLinea) {
    const QString linea = QString::fromUtf8("abcdefghi\xe6\x97\xa5\xe6\x9c\xac");  // 9 narrow, then two wide
    for (bool directa : {true, false}) {
        for (bool porByte : {false, true}) {
            const std::string modo = std::string(directa ? "direct" : "parser") + (porByte ? ", byte by byte" : "");
            EmuladorTerminalModelo m(4, 10);
            m.fijarEscrituraDirecta(directa);
            const std::string s = "$ cat\r\n" + linea.toStdString() + "\r\nfin";
            if (porByte)
                for (char b : s) m.alimentar(&b, 1);
            else
                m.alimentar(s.data(), s.size());
            const int h = m.lineasHistorial();
            ASSERT_EQ(m.textoPantalla().split(QLatin1Char('\n')).mid(0, 4),
                      QStringList({QStringLiteral("$ cat"), QStringLiteral("abcdefghi"), QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"), QStringLiteral("fin")}))
                << modo;
            EXPECT_FALSE(m.lineaContinua(h + 1)) << modo;
            EXPECT_TRUE(m.lineaContinua(h + 2)) << modo;
            EXPECT_FALSE(m.lineaContinua(h + 3)) << modo;
            // Copying the two rows gives the line whole, without a blank where the column was.
            EXPECT_EQ(m.texto(PosicionTerminal{0, h + 1}, PosicionTerminal{9, h + 2}), linea) << modo;
            const QString antes = todo(m);
            EXPECT_TRUE(antes.contains(linea + QLatin1Char('\n'))) << modo;
            // Wider: one row, no blank inside; narrower and back: the same rows and text (a
            // screen with fewer rows in use ends in empty ones).
            auto escrito = [&] {
                QString t = todo(m);
                while (t.endsWith(QLatin1Char('\n'))) t.chop(1);
                return t;
            };
            m.redimensionar(4, 20);
            EXPECT_TRUE(m.textoPantalla().contains(linea)) << modo << ": " << m.textoPantalla().toStdString();
            EXPECT_EQ(escrito(), antes) << modo;
            for (int ancho : {7, 10}) {
                m.redimensionar(4, ancho);
                EXPECT_EQ(escrito(), antes) << modo << " at " << ancho;
            }
            EXPECT_EQ(m.textoPantalla().split(QLatin1Char('\n')).mid(1, 2),
                      QStringList({QStringLiteral("abcdefghi"), QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac")}))
                << modo;
            // The same once the rows are in the scroll-back.
            m.alimentar(QByteArray("\r\n\r\n\r\n\r\n"));
            ASSERT_GE(m.lineasHistorial(), 3) << modo;
            EXPECT_EQ(todo(m).left(antes.size()), antes) << modo;
            m.redimensionar(4, 20);
            m.redimensionar(4, 10);
            EXPECT_EQ(todo(m).left(antes.size()), antes) << modo;
        }
    }
}

// Only a wrap continues a line: a line break before a wide character, or a wide character
// that filled the last two columns, leaves nothing out and joins nothing.
TEST(Reflujo, SoloElAjusteContinuaLaLinea) {
    struct Caso {
        const char* entrada;
        const char* texto;  // of the first two rows
        bool continua;
    };
    const Caso casos[] = {
        {"abcdefghi\r\n\xe6\x97\xa5", "abcdefghi\n\xe6\x97\xa5", false},
        {"abcdefgh\xe6\x97\xa5\xe6\x9c\xac", "abcdefgh\xe6\x97\xa5\xe6\x9c\xac", true},
        {"abcdefghij\xe6\x97\xa5", "abcdefghij\xe6\x97\xa5", true},
    };
    for (const Caso& c : casos) {
        for (bool directa : {true, false}) {
            EmuladorTerminalModelo m(3, 10);
            m.fijarEscrituraDirecta(directa);
            m.alimentar(QByteArray(c.entrada));
            EXPECT_EQ(m.lineaContinua(1), c.continua) << c.entrada;
            EXPECT_EQ(m.texto(PosicionTerminal{0, 0}, PosicionTerminal{9, 1}).toStdString(), std::string(c.texto)) << c.entrada << (directa ? "" : ", parser");
        }
    }
}
