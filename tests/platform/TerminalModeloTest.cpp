// The terminal model on its own: what escape sequences leave on the screen.
#include "platform/EmuladorTerminalModelo.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Celda = CeldaTerminal;

QString lineaDe(const EmuladorTerminalModelo& m, int filaPantalla) {
    const int f = m.lineasHistorial() + filaPantalla;
    return m.texto(PosicionTerminal{0, f}, PosicionTerminal{m.columnas() - 1, f});
}

// The cell is returned by value, so it is copied out while t, the vector handed to linea, is still
// alive. The column is not checked against the line's length.
Celda celdaEn(const EmuladorTerminalModelo& m, int col, int filaPantalla) {
    std::vector<Celda> t;
    return m.linea(m.lineasHistorial() + filaPantalla, t)[col];
}

// One escape-sequence case, run on a clear 5 x 10 screen. The cursor is expected in 0-based
// columns and rows: after "hola" it stands at column 4 of row 0.
struct CasoPantalla {
    const char* nombre;
    const char* entrada;
    const char* pantalla;  // rows joined by '|', trailing empty rows left out
    int cursorColumna;
    int cursorFila;
};

// Worked cases: "lf_sin_cr" keeps the column on LF, so "dos" starts at column 3 and the cursor
// ends at 6. "ajuste_de_linea" puts twelve characters on ten columns, so "AB" lands on row 1.
// "rep_de_ancho" has two wide characters of two columns each plus '!', which gives column 5. In
// "region_desplazamiento" the LF after c is at the region's bottom (row 2): b scrolls away, c
// rises to row 1, and d takes row 2.
const CasoPantalla kCasosPantalla[] = {
    {"texto", "hola", "hola", 4, 0},
    {"crlf", "uno\r\ndos", "uno|dos", 3, 1},
    {"lf_sin_cr", "uno\ndos", "uno|   dos", 6, 1},
    {"retroceso", "abc\bX", "abX", 3, 0},
    {"tab", "a\tb", "a       b", 9, 0},
    {"cup", "\x1b[3;5HX", "||    X", 5, 2},
    {"borrar_linea", "abcdef\x1b[3D\x1b[K", "abc", 3, 0},
    {"borrar_pantalla", "abc\r\ndef\x1b[2J", "", 3, 1},
    {"insertar_car", "abcdef\x1b[1;3H\x1b[2@", "ab  cdef", 2, 0},
    {"borrar_car", "abcdef\x1b[1;2H\x1b[2P", "adef", 1, 0},
    {"insertar_linea", "uno\r\ndos\x1b[1;1H\x1b[L", "|uno|dos", 0, 0},
    {"borrar_linea_entera", "uno\r\ndos\r\ntres\x1b[1;1H\x1b[M", "dos|tres", 0, 0},
    {"region_desplazamiento", "\x1b[2;3r\x1b[1;1Ha\r\nb\r\nc\r\nd", "a|c|d", 1, 2},
    {"indice_inverso", "uno\x1b[1;1H\x1bM", "|uno", 0, 0},
    {"ajuste_de_linea", "0123456789AB", "0123456789|AB", 2, 1},
    {"guardar_cursor", "ab\x1b" "7cd\x1b" "8X", "abXd", 3, 0},
    {"ech", "abcdef\x1b[1;2H\x1b[3X", "a   ef", 1, 0},
    {"rep_de_ancho", "\xe4\xb8\xad\xe6\x96\x87!", "\xe4\xb8\xad\xe6\x96\x87!", 5, 0},
    {"combinante", "e\xcc\x81" "x", "e\xcc\x81" "x", 2, 0},
};

class Pantalla : public testing::TestWithParam<CasoPantalla> {};

// Trailing empty rows are dropped before joining, so the expected strings leave them out. Empty
// rows in between stay, as in "||    X".
TEST_P(Pantalla, TextoYCursor) {
    const CasoPantalla& c = GetParam();
    EmuladorTerminalModelo m(5, 10);
    m.alimentar(QByteArray(c.entrada));
    QStringList filas;
    for (int r = 0; r < m.filas(); ++r) filas << lineaDe(m, r);
    while (!filas.isEmpty() && filas.last().isEmpty()) filas.removeLast();
    EXPECT_EQ(filas.join(QLatin1Char('|')), QString::fromUtf8(c.pantalla));
    EXPECT_EQ(m.cursor().columna, c.cursorColumna);
    EXPECT_EQ(m.cursor().fila, c.cursorFila);
}

INSTANTIATE_TEST_SUITE_P(Secuencias, Pantalla, testing::ValuesIn(kCasosPantalla),
                         [](const testing::TestParamInfo<CasoPantalla>& i) { return std::string(i.param.nombre); });

// fg carries the colour and the attribute flags ORed together, as in kNegrita | kSubrayado |
// idx(5). bg carries the background colour only.
struct CasoAtributos {
    const char* nombre;
    const char* sgr;
    uint32_t fg;  // colour field with attributes
    uint32_t bg;  // colour field
};

// Colour-field values tagged with their kind. "brillante" shows the bright range: SGR 94 gives
// index 12 (8 + 4) and SGR 103 gives index 11 (8 + 3). "reset_parcial" undoes bold with 22 and the
// colour with 39, so both fields end at 0.
constexpr uint32_t idx(uint32_t i) { return Celda::color(Celda::kIndice, i); }
constexpr uint32_t rgb(uint32_t v) { return Celda::color(Celda::kRGB, v); }

const CasoAtributos kCasosAtributos[] = {
    {"nada", "", 0, 0},
    {"negrita", "1", Celda::kNegrita, 0},
    {"cursiva", "3", Celda::kCursiva, 0},
    {"subrayado", "4", Celda::kSubrayado, 0},
    {"inverso", "7", Celda::kInverso, 0},
    {"tachado", "9", Celda::kTachado, 0},
    {"rojo", "31", idx(1), 0},
    {"fondo_verde", "42", 0, idx(2)},
    {"brillante", "94;103", idx(12), idx(11)},
    {"256", "38;5;208;48;5;17", idx(208), idx(17)},
    {"rgb", "38;2;1;2;3;48;2;250;128;0", rgb(0x010203), rgb(0xfa8000)},
    {"combinado", "1;4;35", Celda::kNegrita | Celda::kSubrayado | idx(5), 0},
    {"reset_parcial", "1;31;22;39", 0, 0},
};

class Atributos : public testing::TestWithParam<CasoAtributos> {};

// X is written with the pen under test, then SGR 0, then Y. Y's zero fields show that the reset
// returns both colours and all attributes to their defaults.
TEST_P(Atributos, DeLaPlumaALaCelda) {
    const CasoAtributos& c = GetParam();
    EmuladorTerminalModelo m(3, 10);
    m.alimentar(QByteArray("\x1b[") + c.sgr + "mX\x1b[0mY");
    const Celda x = celdaEn(m, 0, 0);
    EXPECT_EQ(x.c, uint32_t('X'));
    EXPECT_EQ(x.fg, c.fg);
    EXPECT_EQ(x.bg, c.bg);
    const Celda y = celdaEn(m, 1, 0);
    EXPECT_EQ(y.fg, 0u);
    EXPECT_EQ(y.bg, 0u);
}

INSTANTIATE_TEST_SUITE_P(SGR, Atributos, testing::ValuesIn(kCasosAtributos),
                         [](const testing::TestParamInfo<CasoAtributos>& i) { return std::string(i.param.nombre); });

// The caret as DECSCUSR asks for it: shape and blink, steady until a program asks.
struct CasoCursor {
    const char* nombre;
    const char* entrada;
    EmuladorTerminalModelo::FormaCursor forma;
    bool parpadea;
};

using Forma = EmuladorTerminalModelo::FormaCursor;
// DECSCUSR parameters 0 and 1 give a blinking block, 2 a steady block, 3 and 4 an underline, and 5
// and 6 a bar. Odd numbers blink and even ones are steady. After ESC c the caret is a steady block
// again. The soft reset (CSI ! p) keeps the bar but ends the blinking.
const CasoCursor kCasosCursor[] = {
    {"inicial", "", Forma::Bloque, false},
    {"cero_bloque_parpadeante", "\x1b[0 q", Forma::Bloque, true},
    {"bloque_parpadeante", "\x1b[1 q", Forma::Bloque, true},
    {"bloque_fijo", "\x1b[1 q\x1b[2 q", Forma::Bloque, false},
    {"subrayado_parpadeante", "\x1b[3 q", Forma::Subrayado, true},
    {"subrayado_fijo", "\x1b[4 q", Forma::Subrayado, false},
    {"barra_parpadeante", "\x1b[5 q", Forma::Barra, true},
    {"barra_fija", "\x1b[6 q", Forma::Barra, false},
    {"reinicio_total", "\x1b[5 q\x1b" "c", Forma::Bloque, false},
    {"reinicio_suave", "\x1b[5 q\x1b[!p", Forma::Barra, false},
    {"tras_reinicio", "\x1b" "c\x1b[3 q", Forma::Subrayado, true},
};

class Cursor : public testing::TestWithParam<CasoCursor> {};

TEST_P(Cursor, FormaYParpadeo) {
    const CasoCursor& c = GetParam();
    EmuladorTerminalModelo m(5, 10);
    m.alimentar(QByteArray(c.entrada));
    EXPECT_EQ(m.formaCursor(), c.forma);
    EXPECT_EQ(m.cursorParpadea(), c.parpadea);
}

INSTANTIATE_TEST_SUITE_P(DECSCUSR, Cursor, testing::ValuesIn(kCasosCursor),
                         [](const testing::TestParamInfo<CasoCursor>& i) { return std::string(i.param.nombre); });

// Double-width and double-height lines are reported per line; they move with the line when
// the screen scrolls, and a line that scrolls in or is erased whole is single again.
TEST(ModeloTerminal, DoubleLinesFollowTheirLines) {
    using D = EmuladorTerminalModelo::LineaDoble;
    EmuladorTerminalModelo m(4, 20);
    // ESC # 6 makes a line double width, ESC # 3 the top half of a double-height line, and ESC # 4
    // its bottom half. The fourth line is left single.
    m.alimentar(QByteArray("\x1b#6ancha\r\n\x1b#3alta\r\n\x1b#4alta\r\nsimple"));
    const int h = m.lineasHistorial();
    EXPECT_EQ(m.lineaDoble(h + 0), D::Ancha);
    EXPECT_EQ(m.lineaDoble(h + 1), D::AltaArriba);
    EXPECT_EQ(m.lineaDoble(h + 2), D::AltaAbajo);
    EXPECT_EQ(m.lineaDoble(h + 3), D::No);
    // ESC # 5 on screen row 1 (line h + 1) turns that line back to single.
    m.alimentar(QByteArray("\x1b[2;1H\x1b#5"));
    EXPECT_EQ(m.lineaDoble(m.lineasHistorial() + 1), D::No);
    // A CRLF on the bottom row scrolls one line into the scroll-back. The old top line ("ancha")
    // reads single there, and the AltaAbajo line moves up to screen row 1.
    m.alimentar(QByteArray("\x1b[4;1H\r\n"));
    const int h2 = m.lineasHistorial();
    ASSERT_EQ(h2, h + 1);
    EXPECT_EQ(m.lineaDoble(h2 - 1), D::No) << "scroll-back lines are single";
    EXPECT_EQ(m.lineaDoble(h2 + 0), D::No);
    EXPECT_EQ(m.lineaDoble(h2 + 1), D::AltaAbajo);
    EXPECT_EQ(m.lineaDoble(h2 + 3), D::No);
    // Erasing the whole screen leaves every row single.
    m.alimentar(QByteArray("\x1b[2J"));
    for (int r = 0; r < m.filas(); ++r) EXPECT_EQ(m.lineaDoble(m.lineasHistorial() + r), D::No) << r;
}

// EL 2 fills row 0 with the current background, idx(4), out to column 9. Row 1 is never touched,
// so its background stays 0.
TEST(ModeloTerminal, EraseKeepsTheBackgroundColour) {
    EmuladorTerminalModelo m(3, 10);
    m.alimentar(QByteArray("\x1b[44m\x1b[2K"));
    EXPECT_EQ(celdaEn(m, 9, 0).colorFondo(), idx(4));
    EXPECT_EQ(celdaEn(m, 9, 1).colorFondo(), 0u);
}

// The layout is 'a' at column 0, the wide character at 1 with its filler half at 2, 'b' at 3, and
// n plus tilde sharing column 4. That leaves the cursor at 5.
TEST(ModeloTerminal, WideAndCombiningCharacters) {
    EmuladorTerminalModelo m(3, 6);
    m.alimentar(QByteArray("a\xe4\xb8\xad" "b" "n\xcc\x83"));
    EXPECT_TRUE(celdaEn(m, 1, 0).ancho());
    EXPECT_TRUE(celdaEn(m, 2, 0).relleno());
    EXPECT_EQ(m.textoDe(celdaEn(m, 4, 0)), QString::fromUtf8("n\xcc\x83"));
    EXPECT_EQ(m.cursor().columna, 5);
    // Writing over half of a wide character blanks its other half.
    m.alimentar(QByteArray("\x1b[1;3HZ"));
    EXPECT_EQ(lineaDe(m, 0), QString::fromUtf8("a Zbn\xcc\x83"));
    // A wide character that does not fit at the margin goes whole to the next line.
    m.alimentar(QByteArray("\x1b[2;6H\xe4\xb8\xad"));
    EXPECT_EQ(lineaDe(m, 1), QString());
    EXPECT_EQ(lineaDe(m, 2), QString::fromUtf8("\xe4\xb8\xad"));
}

TEST(ModeloTerminal, AlternateScreenKeepsTheMainOne) {
    EmuladorTerminalModelo m(3, 10);
    m.alimentar(QByteArray("principal"));
    m.alimentar(QByteArray("\x1b[?1049h"));
    EXPECT_TRUE(m.pantallaAlterna());
    EXPECT_EQ(lineaDe(m, 0), QString());
    // Five lines on three rows scroll the alternate screen, yet nothing reaches the scroll-back.
    m.alimentar(QByteArray("\x1b[Hvim\r\n1\r\n2\r\n3\r\n4"));
    EXPECT_EQ(m.lineasHistorial(), 0);  // the alternate screen keeps no scroll-back
    // Leaving the alternate screen brings back the main text and the cursor after "principal", at
    // column 9.
    m.alimentar(QByteArray("\x1b[?1049l"));
    EXPECT_FALSE(m.pantallaAlterna());
    EXPECT_EQ(lineaDe(m, 0), QStringLiteral("principal"));
    EXPECT_EQ(m.cursor().columna, 9);
    EXPECT_EQ(m.lineasHistorial(), 0);
}

TEST(ModeloTerminal, ScrollbackAndCellRangeAfterScrolling) {
    EmuladorTerminalModelo m(3, 8);
    // Each line is "lN", a '*' in colour N % 8, then CRLF. Ten such lines plus the empty line at
    // the cursor make 11, and with 3 rows on screen, 8 go to the scroll-back.
    for (int i = 0; i < 10; ++i) m.alimentar(QStringLiteral("l%1\x1b[3%2m*\x1b[0m\r\n").arg(i).arg(i % 8).toUtf8());
    // Ten lines and an empty one at the cursor: eight went to the scroll-back.
    EXPECT_EQ(m.lineasHistorial(), 8);
    EXPECT_EQ(m.lineasTotales(), 11);
    EXPECT_EQ(m.texto(PosicionTerminal{0, 0}, PosicionTerminal{7, 2}), QStringLiteral("l0*\nl1*\nl2*"));
    EXPECT_EQ(m.texto(PosicionTerminal{1, 7}, PosicionTerminal{1, 9}), QStringLiteral("7*\nl8*\nl9"));
    // Attributes survive the trip to the scroll-back.
    std::vector<Celda> t;
    const Celda* f = m.linea(3, t);
    EXPECT_EQ(f[2].colorTexto(), idx(3));
    EXPECT_EQ(f[3].c, 0u);

    // Lowering the capacity to 4 drops the four oldest lines, l0 to l3, and lineasDescartadas
    // counts them. Three more lines later make the total 7, and the oldest line kept is then l7.
    m.fijarCapacidadHistorial(4);
    EXPECT_EQ(m.lineasHistorial(), 4);
    EXPECT_EQ(m.lineasDescartadas(), 4);
    EXPECT_EQ(m.texto(PosicionTerminal{0, 0}, PosicionTerminal{7, 0}), QStringLiteral("l4*"));
    for (int i = 10; i < 13; ++i) m.alimentar(QStringLiteral("l%1\r\n").arg(i).toUtf8());
    EXPECT_EQ(m.lineasHistorial(), 4);
    EXPECT_EQ(m.lineasDescartadas(), 7);
    EXPECT_EQ(m.texto(PosicionTerminal{0, 0}, PosicionTerminal{7, 0}), QStringLiteral("l7*"));
}

TEST(ModeloTerminal, WrappedLinesJoinInText) {
    EmuladorTerminalModelo m(4, 5);
    // On five columns "abcdefgh ij" fills rows 0 to 2 by wrapping. lineaContinua marks the rows
    // that carry on the row above, and texto joins such rows without a newline.
    m.alimentar(QByteArray("abcdefgh ij\r\nfin"));
    EXPECT_FALSE(m.lineaContinua(0));
    EXPECT_TRUE(m.lineaContinua(1));
    EXPECT_TRUE(m.lineaContinua(2));
    EXPECT_FALSE(m.lineaContinua(3));
    EXPECT_EQ(m.texto(PosicionTerminal{0, 0}, PosicionTerminal{4, 3}), QStringLiteral("abcdefgh ij\nfin"));
    // Text that only reaches the margin and then moves on explicitly is not a wrap.
    EmuladorTerminalModelo n(3, 5);
    // "abcde" fills the row exactly and then CRLF moves on. That is no wrap, so texto keeps the
    // newline.
    n.alimentar(QByteArray("abcde\r\nfg"));
    EXPECT_FALSE(n.lineaContinua(1));
    EXPECT_EQ(n.texto(PosicionTerminal{0, 0}, PosicionTerminal{4, 1}), QStringLiteral("abcde\nfg"));
}

TEST(ModeloTerminal, TitleAndWorkingFolderSplitAtEveryByte) {
    struct Caso {
        QByteArray flujo;
        QString titulo;
        QString carpeta;
    };
    // OSC 0 and 2 set the title and OSC 7 gives the working folder. Each ends with BEL or with ESC
    // \. The folder is reported as written, percent signs included.
    const Caso casos[] = {
        {QByteArray("ab\x1b]0;T\xc3\xadtulo uno\x07" "cd"), QString::fromUtf8("T\xc3\xadtulo uno"), {}},
        {QByteArray("ab\x1b]2;dos\x1b\\" "cd"), QStringLiteral("dos"), {}},
        {QByteArray("ab\x1b]7;file://anfitri\xc3\xb3n/tmp/a%20b\x1b\\" "cd"), {}, QString::fromUtf8("file://anfitri\xc3\xb3n/tmp/a%20b")},
        {QByteArray("ab\x1b]7;/srv/x\x07" "cd"), {}, QStringLiteral("/srv/x")},
    };
    for (const Caso& c : casos) {
        // Every split point, inside the UTF-8 or the terminator, must still give exactly one
        // signal. It must also leave only "abcd" on the screen, so none of the OSC's bytes is
        // printed.
        for (int corte = 1; corte < c.flujo.size(); ++corte) {
            EmuladorTerminalModelo m(3, 20);
            QSignalSpy titulos(&m, &EmuladorTerminalModelo::tituloCambiado);
            QSignalSpy carpetas(&m, &EmuladorTerminalModelo::directorioCambiado);
            m.alimentar(c.flujo.left(corte));
            m.alimentar(c.flujo.mid(corte));
            const QString donde = QString::fromLatin1(c.flujo.toPercentEncoding()) + QStringLiteral(" @") + QString::number(corte);
            // An empty expected value means that signal is not checked in this case.
            if (!c.titulo.isEmpty()) {
                ASSERT_EQ(titulos.count(), 1) << qPrintable(donde);
                EXPECT_EQ(titulos.at(0).at(0).toString(), c.titulo) << qPrintable(donde);
                EXPECT_EQ(m.titulo(), c.titulo);
            }
            if (!c.carpeta.isEmpty()) {
                ASSERT_EQ(carpetas.count(), 1) << qPrintable(donde);
                EXPECT_EQ(carpetas.at(0).at(0).toString(), c.carpeta) << qPrintable(donde);
            }
            EXPECT_EQ(lineaDe(m, 0), QStringLiteral("abcd")) << qPrintable(donde);
        }
    }
}

TEST(ModeloTerminal, SeveralTitlesInOneWriteReportTheLast) {
    EmuladorTerminalModelo m(3, 20);
    QSignalSpy titulos(&m, &EmuladorTerminalModelo::tituloCambiado);
    // Two titles in one write give a single tituloCambiado, carrying the later title.
    m.alimentar(QByteArray("\x1b]0;uno\x07x\x1b]2;dos\x1b\\"));
    ASSERT_EQ(titulos.count(), 1);
    EXPECT_EQ(titulos.at(0).at(0).toString(), QStringLiteral("dos"));
}

TEST(ModeloTerminal, ResizeKeepsTheCursorLineAndFeedsTheScrollback) {
    EmuladorTerminalModelo m(5, 10);
    QSignalSpy tam(&m, &EmuladorTerminalModelo::tamanoCambiado);
    m.alimentar(QByteArray("1\r\n2\r\n3\r\n4\r\n5"));
    // Going from five rows to three pushes rows "1" and "2" into the scroll-back, so the cursor's
    // line stays visible on row 2. The signal's arguments are the columns first, then the rows: 6
    // and 3.
    m.redimensionar(3, 6);
    ASSERT_EQ(tam.count(), 1);
    EXPECT_EQ(tam.at(0).at(0).toInt(), 6);
    EXPECT_EQ(tam.at(0).at(1).toInt(), 3);
    EXPECT_EQ(m.textoPantalla(), QStringLiteral("3\n4\n5"));
    EXPECT_EQ(m.lineasHistorial(), 2);
    EXPECT_EQ(m.cursor().fila, 2);
    // Widened to 12 columns, a twelve-character line fits on one row without wrapping.
    m.redimensionar(4, 12);
    m.alimentar(QByteArray("\r\n0123456789AB"));
    EXPECT_EQ(lineaDe(m, 3), QStringLiteral("0123456789AB"));
}

TEST(ModeloTerminal, AnswersQueriesAndReportsBell) {
    EmuladorTerminalModelo m(5, 10);
    QSignalSpy salida(&m, &EmuladorTerminalModelo::salida);
    QSignalSpy campana(&m, &EmuladorTerminalModelo::campana);
    // CSI 6 n is answered through salida with the cursor position, 1-based, as row;column. BEL
    // raises campana once.
    m.alimentar(QByteArray("\x1b[2;3H\x1b[6n\a"));
    ASSERT_EQ(salida.count(), 1);
    EXPECT_EQ(salida.at(0).at(0).toByteArray(), QByteArray("\x1b[2;3R"));
    EXPECT_EQ(campana.count(), 1);
}

TEST(ModeloTerminal, ResetClearsScreenScrollbackAndModes) {
    EmuladorTerminalModelo m(3, 10);
    m.alimentar(QByteArray("a\r\nb\r\nc\r\nd\x1b[?1000h\x1b[?25l\x1b[31m"));
    ASSERT_GT(m.lineasHistorial(), 0);
    m.reiniciar();
    EXPECT_EQ(m.lineasHistorial(), 0);
    EXPECT_EQ(m.textoPantalla().trimmed(), QString());
    EXPECT_EQ(m.modoRaton(), EmuladorTerminalModelo::ModoRaton::Ninguno);
    EXPECT_TRUE(m.cursorVisible());
    m.alimentar(QByteArray("x"));
    EXPECT_EQ(celdaEn(m, 0, 0).fg, 0u);
}

}  // namespace

TEST(ModeloTerminal, CharactersSplitAcrossWritesArriveWhole) {
    // pty reads cut multi-byte characters anywhere; each cut must give the screen of one write.
    const QByteArray textos[] = {
        QStringLiteral("abc é fin").toUtf8(),
        QStringLiteral("ab漢字cd").toUtf8(),
        QStringLiteral("x😀y ñandú").toUtf8(),
        QByteArray("\x1b[31mrojo ") + QStringLiteral("ó\x1b[0m").toUtf8(),
    };
    // One whole write of each text gives the reference screen. Every split into two writes, with
    // cuts inside multi-byte characters and inside the escape sequence, must give the same screen.
    for (const QByteArray& t : textos) {
        EmuladorTerminalModelo entero(4, 30);
        entero.alimentar(t);
        for (int corte = 1; corte < t.size(); ++corte) {
            EmuladorTerminalModelo m(4, 30);
            m.alimentar(t.left(corte));
            m.alimentar(t.mid(corte));
            EXPECT_EQ(m.textoPantalla(), entero.textoPantalla()) << t.constData() << " cut at " << corte;
        }
    }
}
