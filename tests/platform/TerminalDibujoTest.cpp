// What the terminal view draws for text beyond ASCII is the same whether its glyphs come from
// the view's cache or are shaped afresh on every frame: a fixed screen with every look, wide
// characters, combining marks, other scripts and emoji, drawn both ways, pixel for pixel.
#include "platform/EmuladorTerminal.h"
#include "support/Apoyo.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <gtest/gtest.h>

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
        ASSERT_TRUE(apoyo::esperar([&] { return t.columnas() == 40 && t.filas() == 8; }, 5000));
        t.alimentar(QString::fromUtf8(
            "\x1b[H\x1b[2Jplain \xc3\xb1" "and\xc3\xba conexi\xc3\xb3n \xe2\x82\xac \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xce\xa9mega\r\n"
            "\x1b[1m\xc3\xb1" "and\xc3\xba\x1b[0m \x1b[3mcaf\xc3\xa9\x1b[0m \x1b[1;3m\xc3\xbc" "ber\x1b[0m \x1b[4:3;31m\xc3\xa7\xc3\xa0\x1b[0m \x1b[9;2mna\xc3\xafve\x1b[0m\r\n"
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \x1b[44m\xe4\xb8\xad\xe6\x96\x87\x1b[0m \x1b[7m\xed\x95\x9c\xea\xb8\x80\x1b[0m \x1b[1;32m\xe5\xad\x97\x1b[0m|\r\n"
            "n\xcc\x83 e\xcc\x81\xcc\x82 a\xcc\x8a \xe3\x81\x8b\xe3\x82\x99 x\xe2\x83\x9d \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\r\n"
            "\xf0\x9f\x98\x80 \xf0\x9f\x8e\x89 \xe2\x9d\xa4\xef\xb8\x8f \xe2\x9c\x93 \xe2\x94\x80\xe2\x94\x82\xe2\x94\x8c \xe2\x96\x88\xe2\x96\x91 \xc2\xbd\r\n"
            "\x1b[53;38;5;208m\xc3\xb1\xe6\x97\xa5\x1b[0m \x1b[8mhidden \xc3\xb1\x1b[0m \x1b[38;2;10;200;90;48;2;40;40;40m\xc3\xb1\xe6\x97\xa5x\x1b[0m\r\n"
            "\xe6\x97\xa5"));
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

}  // namespace
