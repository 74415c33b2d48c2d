#include "capture/Reporte.h"

#include <gtest/gtest.h>

namespace {

struct CasoLista {
    QStringList textos;
    const char* escrito;
};

const CasoLista kListas[] = {
    {{}, "[]"},
    {{"a"}, "[\"a\"]"},
    {{"a", "b c"}, "[\"a\", \"b c\"]"},
    {{""}, "[\"\"]"},
    {{"di \"hola\""}, "[\"di \\\"hola\\\"\"]"},
    {{"it's"}, "[\"it\\'s\"]"},
    {{"C:\\x"}, "[\"C:\\\\x\"]"},
    {{"a\nb\rc\td"}, "[\"a\\nb\\rc\\td\"]"},
    {{QString(QChar(0)) + "x"}, "[\"\\0x\"]"},
    {{"\x1b[0m"}, "[\"\\u{1b}[0m\"]"},
    {{"\x01\x7f"}, "[\"\\u{01}\\u{7f}\"]"},
    // Characters above the ASCII range stay as they are.
    {{"Torvel producción", "ß→✓"}, "[\"Torvel producción\", \"ß→✓\"]"},
};

TEST(Reporte, ListsQuoteAndEscapeEachText) {
    for (const CasoLista& c : kListas)
        EXPECT_EQ(Reporte::lista(c.textos), QString::fromUtf8(c.escrito)) << c.escrito;
}

struct CasoRect {
    QRectF r;
    const char* escrito;
};

const CasoRect kRects[] = {
    {{0, 25, 1440, 875}, "(0.0, 25.0, 1440.0, 875.0)"},
    {{0.5, -3.25, 0.1, 1e-3}, "(0.5, -3.25, 0.1, 0.001)"},
    {{-0.0, 1.0 / 3, 100.125, 2}, "(-0.0, 0.3333333333333333, 100.125, 2.0)"},
};

TEST(Reporte, RectanglesAndPointsInShortestDecimals) {
    for (const CasoRect& c : kRects) EXPECT_EQ(Reporte::rectangulo(c.r), QString::fromLatin1(c.escrito));
    EXPECT_EQ(Reporte::punto({12, -7.5}), QStringLiteral("(12.0, -7.5)"));
    EXPECT_EQ(Reporte::booleano(true), QStringLiteral("true"));
    EXPECT_EQ(Reporte::booleano(false), QStringLiteral("false"));
}

TEST(Reporte, ScreenPointsAreWholeNumbersFromTheFirstScreensTopEdge) {
    const QRectF pantalla(0, 0, 1440, 900);
    EXPECT_EQ(Reporte::puntoPantalla({100.9, 200.99}, pantalla), QStringLiteral("100 200"));
    // Truncated toward zero, not floored.
    EXPECT_EQ(Reporte::puntoPantalla({-0.5, -10.7}, pantalla), QStringLiteral("0 -10"));
    // A first screen that does not start at the top of the desktop.
    EXPECT_EQ(Reporte::puntoPantalla({10, 130}, QRectF(0, 100, 800, 600)), QStringLiteral("10 30"));
}

}  // namespace
