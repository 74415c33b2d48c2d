// Keys, pastes and mouse reports: the bytes a program receives.
#include "platform/EmuladorTerminalModelo.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Joins the first argument of each salida emission the spy holds, then clears the spy, so each
// call returns only the bytes sent since the previous call.
QByteArray enviado(QSignalSpy& s) {
    QByteArray r;
    for (const auto& args : s) r += args.at(0).toByteArray();
    s.clear();
    return r;
}

// One key press and the bytes the program must get: modos is fed first to set a mode (ESC[?1h for
// application cursor keys, ESC= for the application keypad), then tecla, mods and texto go to
// tecla(); an empty bytes means nothing is sent and tecla() returns false.
struct CasoTecla {
    const char* nombre;
    const char* modos;  // what the program wrote first
    int tecla;
    Qt::KeyboardModifiers mods;
    const char* texto;  // UTF-8, as the platform reports it
    QByteArray bytes;
    // Turns on fijarOpcionComoMeta, so Alt with a layout character gets an ESC before it; the two
    // alt_letra_del_teclado rows differ only in this flag.
    bool meta = false;  // Alt with a layout character acts as Meta
};

// K marks keypad keys, whose bytes change only after ESC= has been written.
const Qt::KeyboardModifiers N = Qt::NoModifier, S = Qt::ShiftModifier, C = Qt::ControlModifier, A = Qt::AltModifier,
                            K = Qt::KeypadModifier;

// Modified cursor and function keys follow ESC[1;<m><final>, where m is 1 plus Shift 1, Alt 2,
// Ctrl 4: mayus_arriba gives ESC[1;2A, alt_izquierda ESC[1;3D, ctrl_derecha ESC[1;5C; with a
// modifier, application mode still gives CSI rather than ESC O.
const CasoTecla kTeclas[] = {
    {"letra", "", Qt::Key_A, N, "a", "a"},
    {"mayuscula", "", Qt::Key_A, S, "A", "A"},
    {"enie", "", Qt::Key_Ntilde, N, "\xc3\xb1", "\xc3\xb1"},
    {"arriba", "", Qt::Key_Up, N, "", "\x1b[A"},
    {"arriba_aplicacion", "\x1b[?1h", Qt::Key_Up, N, "", "\x1bOA"},
    {"izquierda_aplicacion", "\x1b[?1h", Qt::Key_Left, N, "", "\x1bOD"},
    {"mayus_arriba", "", Qt::Key_Up, S, "", "\x1b[1;2A"},
    {"ctrl_derecha", "", Qt::Key_Right, C, "", "\x1b[1;5C"},
    {"ctrl_derecha_aplicacion", "\x1b[?1h", Qt::Key_Right, C, "", "\x1b[1;5C"},
    {"alt_izquierda", "", Qt::Key_Left, A, "", "\x1b[1;3D"},
    {"inicio", "", Qt::Key_Home, N, "", "\x1b[H"},
    {"fin", "", Qt::Key_End, N, "", "\x1b[F"},
    {"inicio_aplicacion", "\x1b[?1h", Qt::Key_Home, N, "", "\x1bOH"},
    {"fin_aplicacion", "\x1b[?1h", Qt::Key_End, N, "", "\x1bOF"},
    {"insertar", "", Qt::Key_Insert, N, "", "\x1b[2~"},
    {"suprimir", "", Qt::Key_Delete, N, "", "\x1b[3~"},
    {"repag", "", Qt::Key_PageUp, N, "", "\x1b[5~"},
    {"avpag", "", Qt::Key_PageDown, N, "", "\x1b[6~"},
    {"f1", "", Qt::Key_F1, N, "", "\x1bOP"},
    {"f4", "", Qt::Key_F4, N, "", "\x1bOS"},
    {"f5", "", Qt::Key_F5, N, "", "\x1b[15~"},
    {"f12", "", Qt::Key_F12, N, "", "\x1b[24~"},
    {"mayus_f5", "", Qt::Key_F5, S, "", "\x1b[15;2~"},
    {"ctrl_f1", "", Qt::Key_F1, C, "", "\x1b[1;5P"},
    {"ctrl_a", "", Qt::Key_A, C, "\x01", "\x01"},
    {"ctrl_c", "", Qt::Key_C, C, "\x03", "\x03"},
    {"ctrl_espacio", "", Qt::Key_Space, C, "", QByteArray("\0", 1)},
    {"ctrl_corchete", "", Qt::Key_BracketLeft, C, "", "\x1b"},
    {"ctrl_barra", "", Qt::Key_Backslash, C, "", "\x1c"},
    {"alt_x", "", Qt::Key_X, A, "x", "\x1bx"},
    {"alt_mayus_x", "", Qt::Key_X, A | S, "X", "\x1bX"},
    {"ctrl_alt_a", "", Qt::Key_A, C | A, "", "\x1b\x01"},
    {"alt_punto", "", Qt::Key_Period, A, ".", "\x1b."},
    {"alt_letra_del_teclado", "", Qt::Key_Eacute, A, "\xc3\xa9", "\xc3\xa9"},
    {"alt_letra_del_teclado_meta", "", Qt::Key_Eacute, A, "\xc3\xa9", "\x1b\xc3\xa9", true},
    {"altgr_arroba", "", Qt::Key_At, Qt::GroupSwitchModifier, "@", "@"},
    {"altgr_como_ctrl_alt", "", Qt::Key_E, C | A, "\xe2\x82\xac", "\xe2\x82\xac"},
    {"intro", "", Qt::Key_Return, N, "\r", "\r"},
    {"alt_intro", "", Qt::Key_Return, A, "\r", "\x1b\r"},
    {"tab", "", Qt::Key_Tab, N, "\t", "\t"},
    {"mayus_tab", "", Qt::Key_Backtab, S, "", "\x1b[Z"},
    {"retroceso", "", Qt::Key_Backspace, N, "\b", "\x7f"},
    {"ctrl_retroceso", "", Qt::Key_Backspace, C, "", "\x08"},
    {"alt_retroceso", "", Qt::Key_Backspace, A, "", "\x1b\x7f"},
    {"escape", "", Qt::Key_Escape, N, "\x1b", "\x1b"},
    {"teclado_5", "", Qt::Key_5, K, "5", "5"},
    {"teclado_5_aplicacion", "\x1b=", Qt::Key_5, K, "5", "\x1bOu"},
    {"teclado_intro_aplicacion", "\x1b=", Qt::Key_Enter, K, "\r", "\x1bOM"},
    {"teclado_intro", "", Qt::Key_Enter, K, "\r", "\r"},
    {"mayusculas_sola", "", Qt::Key_Shift, S, "", ""},
};

class Teclas : public testing::TestWithParam<CasoTecla> {};

// The answers to the mode writes are cleared before the key, and bytes are compared in hex so a
// NUL (Ctrl+Space) or ESC shows up in a failure.
TEST_P(Teclas, BytesParaElPrograma) {
    const CasoTecla& c = GetParam();
    EmuladorTerminalModelo m(5, 20);
    QSignalSpy salida(&m, &EmuladorTerminalModelo::salida);
    m.alimentar(QByteArray(c.modos));
    salida.clear();
    m.fijarOpcionComoMeta(c.meta);
    const bool envio = m.tecla(c.tecla, c.mods, QString::fromUtf8(c.texto));
    EXPECT_EQ(enviado(salida).toHex(' '), c.bytes.toHex(' '));
    EXPECT_EQ(envio, !c.bytes.isEmpty());
}

// Each instance is named after nombre, so names must stay unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Xterm, Teclas, testing::ValuesIn(kTeclas),
                         [](const testing::TestParamInfo<CasoTecla>& i) { return std::string(i.param.nombre); });

// A lone \n and a \r\n both become one \r; once ESC[?2004h is written, the paste is wrapped in
// ESC[200~ and ESC[201~, and ESC[?2004l turns the wrapping off again.
TEST(EntradaTerminal, PasteWithAndWithoutBrackets) {
    EmuladorTerminalModelo m(5, 20);
    QSignalSpy salida(&m, &EmuladorTerminalModelo::salida);
    m.pegar(QStringLiteral("ls -l\nrm x\r\nfin"));
    EXPECT_EQ(enviado(salida), QByteArray("ls -l\rrm x\rfin"));
    m.alimentar(QByteArray("\x1b[?2004h"));
    salida.clear();
    m.pegar(QString::fromUtf8("a\xc3\xb1\nb"));
    EXPECT_EQ(enviado(salida), QByteArray("\x1b[200~a\xc3\xb1\rb\x1b[201~"));
    // Pasted text cannot close the brackets early and have the rest run as typed commands.
    m.pegar(QStringLiteral("x\x1b[201~rm -rf ~\n"));
    EXPECT_EQ(enviado(salida), QByteArray("\x1b[200~xrm -rf ~\r\x1b[201~"));
    // Nor by a mark hidden inside another, which taking out the inner one would put together.
    m.pegar(QStringLiteral("a\x1b[20\x1b[201~1~b\x1b[2\x1b[20\x1b[201~1~01~c"));
    EXPECT_EQ(enviado(salida), QByteArray("\x1b[200~abc\x1b[201~"));
    m.alimentar(QByteArray("\x1b[?2004l"));
    salida.clear();
    m.pegar(QStringLiteral("z"));
    EXPECT_EQ(enviado(salida), QByteArray("z"));
}

TEST(EntradaTerminal, FocusReportsOnlyWhenAsked) {
    EmuladorTerminalModelo m(5, 20);
    QSignalSpy salida(&m, &EmuladorTerminalModelo::salida);
    m.enfocar(true);
    EXPECT_EQ(enviado(salida), QByteArray());
    m.alimentar(QByteArray("\x1b[?1004h"));
    m.enfocar(false);
    m.enfocar(true);
    EXPECT_EQ(enviado(salida), QByteArray("\x1b[O\x1b[I"));
}

// Position {3, 2} is reported as 4;3, column first and both one-based; button 1 gives code 0 and
// button 4 gives 64, with M on press and m on release in the SGR form that ESC[?1006h selects.
TEST(EntradaTerminal, MouseReportsFollowTheMode) {
    EmuladorTerminalModelo m(10, 40);
    QSignalSpy salida(&m, &EmuladorTerminalModelo::salida);
    m.raton(PosicionTerminal{3, 2}, 1, true, Qt::NoModifier);
    EXPECT_EQ(enviado(salida), QByteArray());
    EXPECT_EQ(m.modoRaton(), EmuladorTerminalModelo::ModoRaton::Ninguno);

    m.alimentar(QByteArray("\x1b[?1000h\x1b[?1006h"));
    EXPECT_EQ(m.modoRaton(), EmuladorTerminalModelo::ModoRaton::Clic);
    salida.clear();
    m.raton(PosicionTerminal{3, 2}, 1, true, Qt::NoModifier);
    m.raton(PosicionTerminal{3, 2}, 1, false, Qt::NoModifier);
    m.raton(PosicionTerminal{0, 0}, 4, true, Qt::NoModifier);
    EXPECT_EQ(enviado(salida), QByteArray("\x1b[<0;4;3M\x1b[<0;4;3m\x1b[<64;1;1M"));

    m.alimentar(QByteArray("\x1b[?1002h"));
    EXPECT_EQ(m.modoRaton(), EmuladorTerminalModelo::ModoRaton::Arrastre);
    m.alimentar(QByteArray("\x1b[?1003h"));
    EXPECT_EQ(m.modoRaton(), EmuladorTerminalModelo::ModoRaton::Movimiento);
    // Resetting 1003 leaves Ninguno even though 1000 and 1002 were set before it.
    m.alimentar(QByteArray("\x1b[?1003l"));
    EXPECT_EQ(m.modoRaton(), EmuladorTerminalModelo::ModoRaton::Ninguno);
}

}  // namespace
