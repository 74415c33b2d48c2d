// What the terminal view draws for text beyond ASCII is the same whether its glyphs come from
// the view's cache or are shaped afresh on every frame: a fixed screen with every look, wide
// characters, combining marks, other scripts and emoji, drawn both ways, pixel for pixel.
// And a frame that redraws only the rows that changed leaves on screen what drawing the whole
// view would.
#include "platform/EmuladorTerminal.h"
#include "support/Apoyo.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <gtest/gtest.h>

#include <functional>

namespace {

QImage dibujo(EmuladorTerminal& t) {
    t.update();
    QCoreApplication::processEvents();
    return t.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(DibujoTerminal, CachedGlyphsDrawWhatShapedTextDraws) {
    for (const char* familia : {"DejaVu Sans Mono", "Noto Sans Mono"}) {
        EmuladorTerminal t;
        QFont f{QString::fromLatin1(familia)};
        f.setPixelSize(15);
        t.fijarFuente(f);
        const QSize c = t.tamanoCelda();
        t.resize(40 * c.width() + t.findChild<QScrollBar*>()->sizeHint().width(), 8 * c.height());
        t.show();
        ASSERT_TRUE(apoyo::esperar([&] { return t.columnas() == 40 && t.filas() == 8; }, 20000));
        t.alimentar(QString::fromUtf8(
            "\x1b[H\x1b[2Jplain \xc3\xb1" "and\xc3\xba conexi\xc3\xb3n \xe2\x82\xac \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xce\xa9mega\r\n"
            "\x1b[1m\xc3\xb1" "and\xc3\xba\x1b[0m \x1b[3mcaf\xc3\xa9\x1b[0m \x1b[1;3m\xc3\xbc" "ber\x1b[0m \x1b[4:3;31m\xc3\xa7\xc3\xa0\x1b[0m \x1b[9;2mna\xc3\xafve\x1b[0m\r\n"
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \x1b[44m\xe4\xb8\xad\xe6\x96\x87\x1b[0m \x1b[7m\xed\x95\x9c\xea\xb8\x80\x1b[0m \x1b[1;32m\xe5\xad\x97\x1b[0m|\r\n"
            "n\xcc\x83 e\xcc\x81\xcc\x82 a\xcc\x8a \xe3\x81\x8b\xe3\x82\x99 x\xe2\x83\x9d \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\r\n"
            "\xf0\x9f\x98\x80 \xf0\x9f\x8e\x89 \xe2\x9d\xa4\xef\xb8\x8f \xe2\x9c\x93 \xe2\x94\x80\xe2\x94\x82\xe2\x94\x8c \xe2\x96\x88\xe2\x96\x91 \xc2\xbd\r\n"
            "\x1b[53;38;5;208m\xc3\xb1\xe6\x97\xa5\x1b[0m \x1b[8mhidden \xc3\xb1\x1b[0m \x1b[38;2;10;200;90;48;2;40;40;40m\xc3\xb1\xe6\x97\xa5x\x1b[0m\r\n"
            "\xe6\x97\xa5 \x1b[4:2;58;5;33;44m\xc3\xb1\xe6\x97\xa5" "ab e\xcc\x81\xe2\x82\xac\x1b[0m \x1b[1;3;7mx\xc3\xb1\xc3\xa9\x1b[0m"));
        t.seleccionarTodo();
        t.limpiarSeleccion();
        t.fijarGlifosEnCache(false);
        const QImage forma = dibujo(t);
        t.fijarGlifosEnCache(true);
        const QImage cache = dibujo(t);
        // Drawn twice from the cache: what it keeps does not drift.
        const QImage otraVez = dibujo(t);
        ASSERT_EQ(forma.size(), cache.size());
        int distintos = 0;
        for (int y = 0; y < forma.height(); ++y)
            for (int x = 0; x < forma.width(); ++x) distintos += forma.pixel(x, y) != cache.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(distintos, 0) << familia;
        EXPECT_EQ(cache, otraVez) << familia;
        // Something was drawn in the rows of text beyond ASCII.
        int tinta = 0;
        for (int y = 2 * c.height(); y < 5 * c.height(); ++y)
            for (int x = 0; x < 30 * c.width(); ++x) tinta += QColor(cache.pixel(x, y)).lightness() > 110 ? 1 : 0;
        EXPECT_GT(tinta, 200) << familia;
    }
}

// Every look a screen can have: colours of each kind, reverse, faint, blinking, concealed,
// each underline shape and colour, overline, strike-through, bold and italic, lines drawn
// double wide and double high; `ajeno` adds wide characters, combining marks, other scripts and
// glyphs that reach into the rows above and below.
QByteArray todasLasFormas(bool ajeno) {
    QByteArray s =
        "\x1b[H\x1b[2J\x1b[31mred \x1b[1;32mbold \x1b[3;33mitalic \x1b[1;3;34mboth\x1b[0m \x1b[38;5;208m256\x1b[0m "
        "\x1b[38;2;10;200;90;48;2;40;40;40mrgb\x1b[0m\r\n"
        "\x1b[7mreverse\x1b[0m \x1b[2mfaint\x1b[0m \x1b[5mblink\x1b[0m \x1b[8mhidden\x1b[0m \x1b[9mstruck\x1b[0m \x1b[53mover\x1b[0m\r\n"
        "\x1b[4:1mone\x1b[0m \x1b[4:2mtwo\x1b[0m \x1b[4:3mwave\x1b[0m \x1b[4:4mdots\x1b[0m \x1b[4:5mdash\x1b[0m "
        "\x1b[4;58;5;196mred_line\x1b[0m\r\n";
    s += ajeno ? "\xc3\x91" "and\xc3\xba \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \x1b[44m\xe4\xb8\xad\xe6\x96\x87\x1b[0m \x1b[7m\xed\x95\x9c\x1b[0m "
                 "\xce\xa9 \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xd7\xa9\xd7\x9c \xe2\x82\xac \x1b[1m|\x1b[0m\r\n"
                 "n\xcc\x83 E\xcc\x81\xcc\x82 a\xcc\x8a \xe3\x81\x8b\xe3\x82\x99 \x1b[1;4m\xc3\xa7\xc3\xa0\xe6\x97\xa5x\x1b[0m \xe2\x94\x80\xe2\x94\x82 \xe2\x96\x88\r\n"
               : "\x1b[44mblue\x1b[0m \x1b[7mrev\x1b[0m words (and) [more]\r\n"
                 "\x1b[1;4mbold under\x1b[0m \x1b[3mslanted\x1b[0m x\r\n";
    s += "\x1b#6wide line\r\n"
         "\x1b#3tall one\r\n"
         "\x1b#4tall one\r\n"
         "plain text to type over\r\n"
         "$ ";
    return s;
}

// The text area, without the scroll bar (which draws itself, on its own schedule).
QRect areaDeTexto(QWidget& w) { return QRect(0, 0, w.width() - w.findChild<QScrollBar*>()->width(), w.height()); }

// What is on screen: the window's stored pixels, as the last frames left them, where the view
// lies in its window.
QImage enPantalla(QWidget& w) {
    QWidget* ventana = w.window();
    return ventana->screen()
        ->grabWindow(ventana->winId())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32)
        .copy(areaDeTexto(w).translated(w.mapTo(ventana, QPoint(0, 0))));
}

// The view drawn whole, afresh, as it stands.
QImage entero(QWidget& w) { return w.grab(areaDeTexto(w)).toImage().convertToFormat(QImage::Format_ARGB32); }

// Cells of the view, in pixels: `ancho` x `alto` cells from (col, fila).
QRect celdas(const EmuladorTerminal& t, int col, int fila, int ancho, int alto) {
    const QSize c = t.tamanoCelda();
    return QRect(col * c.width(), fila * c.height(), ancho * c.width(), alto * c.height());
}

int distintos(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
}

// A screen of every look, then small changes one at a time: after each one's frame, what is
// on screen is what drawing the whole view shows, and the frame drew the rows that changed.
// With `ajeno`, glyphs reach past their rows: the rows next to a change are drawn too, for
// what reaches into it.
void cambiosPequenos(bool ajeno) {
    // No blinking: what a frame draws is only what each step changed.
    const int parpadeoAntes = QGuiApplication::styleHints()->cursorFlashTime();
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    struct Restaurar {
        int ms;
        ~Restaurar() { QGuiApplication::styleHints()->setCursorFlashTime(ms); }
    } restaurar{parpadeoAntes};

    constexpr int kFilas = 12;
    EmuladorTerminal t;
    // At this size every ASCII glyph of the face, in every style, stays within its row.
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(ajeno ? 15 : 14);
    t.fijarFuente(f);
    const QSize c = t.tamanoCelda();
    t.resize(40 * c.width() + t.findChild<QScrollBar*>()->sizeHint().width(), kFilas * c.height());
    t.show();
    t.activateWindow();
    t.setFocus();
    QApplication::setActiveWindow(&t);
    ASSERT_TRUE(apoyo::esperar([&] { return t.hasFocus() && t.columnas() == 40 && t.filas() == kFilas; }, 20000));
    t.alimentar(todasLasFormas(ajeno));
    ASSERT_TRUE(apoyo::esperar([&] { return distintos(enPantalla(t), entero(t)) == 0; }, 20000));
    // What the first frames drew, and the glyphs met, settle before the changes are counted.
    const qint64 inicio = t.cuadros();
    t.alimentar(QByteArray("\x1b[12;3H"));
    ASSERT_TRUE(apoyo::esperar([&] { return t.cuadros() > inicio; }, 20000));

    auto escribir = [&](const char* bytes) { return std::function<void()>([&t, bytes] { t.alimentar(QByteArray(bytes)); }); };
    const int todas = -1;  // the whole view changed
    struct Caso {
        const char* nombre;
        std::function<void()> hacer;
        int filas;  // that changed
    } casos[] = {
        {"a character typed at the prompt", escribir("l"), 1},
        {"another, in a new colour", escribir("\x1b[35ms\x1b[0m"), 1},
        {"the caret moved to another row", escribir("\x1b[11;7H"), 2},
        {"a character typed over plain text", escribir("X"), 1},
        {"a cell's colour changed", escribir("\x1b[1;1H\x1b[32mr\x1b[0m"), 2},
        {"a combining mark added to a cell", escribir("\x1b[11;1Hp\xcc\x81"), 2},
        {"a wide character replaced by a narrow one", escribir("\x1b[4;7Hz"), 2},
        {"a narrow one by a wide one", escribir("\x1b[11;12H\xe5\xad\x97"), 2},
        {"text on a double-width line", escribir("\x1b[6;2HW"), 2},
        {"the caret's shape: underline", escribir("\x1b[4 q"), 1},
        {"the caret's shape: bar", escribir("\x1b[6 q"), 1},
        {"the caret's shape: block again", escribir("\x1b[2 q"), 1},
        {"the caret hidden", escribir("\x1b[?25l"), 1},
        {"the caret shown", escribir("\x1b[?25h"), 1},
        {"a line erased, above glyphs that reach up", escribir("\x1b[3;1H\x1b[2K"), 2},
        {"a character typed below a glyph that reaches down", escribir("\x1b[5;30Hy"), 2},
        {"the focus lost", [&] { t.clearFocus(); }, 1},
        {"typing while unfocused", escribir("q"), 1},
        {"the focus back", [&] { t.setFocus(); }, 1},
        {"everything selected", [&] { t.seleccionarTodo(); }, todas},
        {"a character typed in the selection", escribir("w"), 1},
        {"the selection dropped", [&] { t.limpiarSeleccion(); }, todas},
        {"reverse video", escribir("\x1b[?5h"), todas},
        {"typing in reverse video", escribir("v"), 1},
        {"normal video", escribir("\x1b[?5l"), todas},
        {"the screen scrolled by a line", escribir("\x1b[12;1H\r\nnew last line"), todas},
        {"a view into the scroll-back", [&] { t.desplazarA(t.primeraLineaVisible() - 1); }, todas},
        {"output while looking back, on the row below the view", escribir("k"), 0},
        {"back to the live screen", [&] { t.desplazarA(t.modelo().lineasHistorial()); }, todas},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const qint64 antes = t.cuadros();
        caso.hacer();
        ASSERT_TRUE(apoyo::esperar([&] { return t.cuadros() > antes; }, 20000));
        const int filas = t.filasUltimoCuadro();
        if (caso.filas == 0) {
            // Nothing shown changed: no row is drawn.
            EXPECT_EQ(filas, 0);
        } else {
            if (caso.filas == todas) EXPECT_GT(filas, kFilas / 2);
            else if (ajeno) EXPECT_TRUE(filas >= caso.filas && filas <= 3 * caso.filas) << filas;
            else EXPECT_EQ(filas, caso.filas);
        }
        EXPECT_EQ(distintos(enPantalla(t), entero(t)), 0);
    }

    // Blinking text: each half of the blink is a frame of its own that draws the rows holding
    // such text (the caret keeps steady). Slow enough that no other half comes between a frame
    // and the pictures taken after it.
    QGuiApplication::styleHints()->setCursorFlashTime(3000);
    const qint64 antes = t.cuadros();
    t.alimentar(QByteArray("b"));
    ASSERT_TRUE(apoyo::esperar([&] { return t.cuadros() > antes; }, 20000));
    for (int medio = 0; medio < 2; ++medio) {
        SCOPED_TRACE(medio);
        const qint64 previos = t.cuadros();
        ASSERT_TRUE(apoyo::esperar([&] { return t.cuadros() > previos; }, 10000));
        const int filas = t.filasUltimoCuadro();
        if (ajeno) EXPECT_TRUE(filas >= 1 && filas <= 3) << filas;
        else EXPECT_EQ(filas, 1);
        EXPECT_EQ(distintos(enPantalla(t), entero(t)), 0);
    }
}

TEST(DibujoTerminal, FramesRedrawOnlyTheRowsThatChanged) { cambiosPequenos(false); }

TEST(DibujoTerminal, FramesRedrawTheRowsThatGlyphsReachFromAChange) { cambiosPequenos(true); }

// Between two frames Qt may paint the view on its own: the window was resized, or uncovered.
// That paint shows the model as it stands at that moment (a screen reflowed narrower while the
// window is dragged, the caret on another row, a selection), and by the next frame the model
// may be back to what the frame before it drew. The next frame still leaves on screen what
// drawing the whole view shows. The view sits in a window, as in a tile.
TEST(DibujoTerminal, WhatQtPaintsBetweenFramesIsDrawnOverByTheNext) {
    const int parpadeoAntes = QGuiApplication::styleHints()->cursorFlashTime();
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    struct Restaurar {
        int ms;
        ~Restaurar() { QGuiApplication::styleHints()->setCursorFlashTime(ms); }
    } restaurar{parpadeoAntes};

    constexpr int kFilas = 12;
    constexpr int kColumnas = 40;
    QWidget ventana;
    auto* t = new EmuladorTerminal(&ventana);
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(15);
    t->fijarFuente(f);
    const QSize c = t->tamanoCelda();
    const QSize tamano(kColumnas * c.width() + t->findChild<QScrollBar*>()->sizeHint().width(), kFilas * c.height());
    t->setGeometry(QRect(QPoint(0, 0), tamano));
    ventana.resize(tamano);
    ventana.show();
    ventana.activateWindow();
    QApplication::setActiveWindow(&ventana);
    t->setFocus();
    ASSERT_TRUE(apoyo::esperar([&] { return t->hasFocus() && t->columnas() == kColumnas && t->filas() == kFilas; }, 20000));
    // Every look and script, and lines that a narrower screen wraps. No line drawn double
    // size: a screen that holds one is cut, not reflowed, when it narrows.
    t->alimentar(todasLasFormas(true).replace("\x1b#6", "").replace("\x1b#3", "").replace("\x1b#4", ""));
    t->alimentar(QByteArray("\x1b[8;1H\x1b[2K\x1b[1;33mun rengl\xc3\xb3n largo\x1b[0m que \xe6\x97\xa5\xe6\x9c\xac \x1b[44mdobla\x1b[0m otro ancho\x1b[12;3H"));
    ASSERT_TRUE(apoyo::esperar([&] { return distintos(enPantalla(*t), entero(*t)) == 0; }, 20000));
    const qint64 inicio = t->cuadros();
    t->alimentar(QByteArray("\x1b[12;3H"));
    ASSERT_TRUE(apoyo::esperar([&] { return t->cuadros() > inicio; }, 20000));

    auto escribir = [&](const char* bytes) { t->alimentar(QByteArray(bytes)); };
    struct Caso {
        const char* nombre;
        std::function<void()> entretanto;
    } casos[] = {
        {"the window narrowed and widened again", [&] {
             t->resize(tamano.width() - 17 * c.width(), tamano.height());
             // The size the view hands its terminal once the layout settles, taken at once.
             t->modelo().redimensionar(kFilas, kColumnas - 17);
             t->resize(tamano);
             // What the window system is shown of the view before the terminal is widened.
             t->repaint();
             t->modelo().redimensionar(kFilas, kColumnas);
         }},
        {"uncovered in part while the caret was on another row", [&] {
             escribir("\x1b[5;20H");
             t->repaint(celdas(*t, 0, 3, kColumnas, 3));
             escribir("\x1b[12;3H");
         }},
        {"uncovered while everything was selected", [&] {
             t->seleccionarTodo();
             t->repaint();
             t->limpiarSeleccion();
         }},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const QString antes = t->modelo().textoPantalla();
        const qint64 cuadros = t->cuadros();
        caso.entretanto();
        // All of it within one frame: the model is back where the last frame left it.
        ASSERT_EQ(t->cuadros(), cuadros);
        ASSERT_EQ(t->modelo().textoPantalla(), antes);
        ASSERT_TRUE(apoyo::esperar([&] { return t->cuadros() > cuadros; }, 20000));
        EXPECT_EQ(distintos(enPantalla(*t), entero(*t)), 0);
    }
}

}  // namespace
