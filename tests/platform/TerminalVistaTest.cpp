// The terminal view as a person uses it: what it draws, selecting and copying, typing, scrolling.
#include "platform/EmuladorTerminal.h"
#include "support/Apoyo.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QInputMethodEvent>
#include <QScreen>
#include <QStyleHints>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QFont fuentePrueba() {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(14);
    return f;
}

// Cells of the view, in pixels: `ancho` x `alto` cells from (col, fila).
QRect celdas(const EmuladorTerminal& t, int col, int fila, int ancho, int alto) {
    const QSize c = t.tamanoCelda();
    return QRect(col * c.width(), fila * c.height(), ancho * c.width(), alto * c.height());
}

template <typename F>
int cuenta(const QImage& img, const QRect& r, F cumple) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += cumple(QColor(img.pixel(x, y))) ? 1 : 0;
    return n;
}

// Pixels of light text on the dark background.
int tinta(const QImage& img, const QRect& r) {
    return cuenta(img, r, [](QColor p) { return p.lightness() > 110; });
}

// A shown, focused view of the given size in cells.
struct Vista {
    EmuladorTerminal t;
    explicit Vista(int columnas = 20, int filas = 6) {
        t.fijarFuente(fuentePrueba());
        const QSize c = t.tamanoCelda();
        t.resize(columnas * c.width() + t.findChild<QScrollBar*>()->sizeHint().width(), filas * c.height());
        t.show();
        t.activateWindow();
        t.setFocus();
        QApplication::setActiveWindow(&t);
        apoyo::esperar([&] { return t.hasFocus(); }, 20000);
        // The grid follows the size once the layout has settled.
        apoyo::esperar([&] { return t.columnas() == columnas && t.filas() == filas; }, 20000);
    }
    QPoint centro(int col, int fila) const {
        const QSize c = t.tamanoCelda();
        return QPoint(col * c.width() + c.width() / 2, fila * c.height() + c.height() / 2);
    }
    // Clicks at the given event times (QTest spaces its clicks too far apart to make a triple).
    void clics(QPoint punto, int veces) {
        static ulong reloj = 1000000;
        reloj += 10000;
        for (int i = 0; i < veces; ++i) {
            QMouseEvent pulsa(QEvent::MouseButtonPress, punto, t.mapToGlobal(punto), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            pulsa.setTimestamp(reloj);
            QApplication::sendEvent(&t, &pulsa);
            if (i == 1) {
                QMouseEvent doble(QEvent::MouseButtonDblClick, punto, t.mapToGlobal(punto), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                doble.setTimestamp(reloj);
                QApplication::sendEvent(&t, &doble);
            }
            QMouseEvent suelta(QEvent::MouseButtonRelease, punto, t.mapToGlobal(punto), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            suelta.setTimestamp(reloj + 20);
            QApplication::sendEvent(&t, &suelta);
            reloj += 60;
        }
    }
    void pintar() {
        apoyo::esperar([] { return false; }, 40);  // one frame at the display's rate
        // A loaded machine may take longer to draw it.
        apoyo::esperar([&] { return !t.cuadroPendiente(); }, 20000);
    }
};

TEST(VistaTerminal, GridFollowsTheSize) {
    Vista v(20, 6);
    EXPECT_EQ(v.t.columnas(), 20);
    EXPECT_EQ(v.t.filas(), 6);
}

// A view moved into a new tile goes through several sizes within a few milliseconds: the
// terminal takes only the last, and no line is cut by the ones in between.
TEST(VistaTerminal, OnlyTheSettledSizeReachesTheTerminal) {
    Vista v(60, 6);
    v.t.alimentar(QStringLiteral("%1\r\n$ ").arg(QString(55, QLatin1Char('x'))));
    QSignalSpy tamanos(&v.t.modelo(), &EmuladorTerminalModelo::tamanoCambiado);
    const QSize c = v.t.tamanoCelda();
    const int barra = v.t.findChild<QScrollBar*>()->sizeHint().width();
    // Within one turn of the loop, as a new tile lays out: a busy machine must not stretch
    // "a few milliseconds" past the settling time.
    for (int columnas : {91, 21, 44}) v.t.resize(columnas * c.width() + barra, 6 * c.height());
    ASSERT_TRUE(apoyo::esperar([&] { return v.t.columnas() == 44; }, 20000));
    EXPECT_EQ(tamanos.count(), 1);
    v.t.resize(60 * c.width() + barra, 6 * c.height());
    ASSERT_TRUE(apoyo::esperar([&] { return v.t.columnas() == 60; }, 20000));
    EXPECT_EQ(v.t.texto(PosicionTerminal{0, 0}, PosicionTerminal{59, 0}), QString(55, QLatin1Char('x')));
}

// Faint text is drawn dimmer than plain text, concealed text not at all, and an underline in
// its own colour.
TEST(VistaTerminal, FaintConcealedAndUnderlineColour) {
    Vista v(12, 3);
    v.t.fijarColorFondo(QColor(0, 0, 0));
    v.t.fijarColorTexto(QColor(0xf0, 0xf0, 0xf0));
    v.t.alimentar(QByteArray("\x1b[?25lMMM \x1b[2mMMM\x1b[0m \x1b[8mMMM\x1b[0m\r\n\x1b[4:3;58;2;255;0;0m    \x1b[0m"));
    v.pintar();
    const QImage img = v.t.grab().toImage();
    const QSize c = v.t.tamanoCelda();
    int maxNormal = 0, maxTenue = 0;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < 3 * c.width(); ++x) {
            maxNormal = std::max(maxNormal, img.pixelColor(x, y).lightness());
            maxTenue = std::max(maxTenue, img.pixelColor(4 * c.width() + x, y).lightness());
        }
    EXPECT_GT(maxNormal, 200);
    EXPECT_GT(maxTenue, 40);
    EXPECT_LT(maxTenue, 170);
    EXPECT_EQ(tinta(img, celdas(v.t, 8, 0, 3, 1)), 0);
    EXPECT_GT(cuenta(img, celdas(v.t, 0, 1, 4, 1), [](QColor p) { return p.red() > 120 && p.green() < 80; }), 4);
}

TEST(VistaTerminal, ScreenshotColoursBoldAndCaret) {
    Vista v(12, 3);
    v.t.fijarColorFondo(QColor(0x10, 0x10, 0x10));
    v.t.fijarColorTexto(QColor(0xc0, 0xc0, 0xc0));
    v.t.fijarColorCursor(QColor(0x00, 0xff, 0xff));
    QList<QColor> paleta;
    for (int i = 0; i < 16; ++i) paleta << QColor(i * 10, i * 10, i * 10);
    paleta[1] = QColor(0xff, 0x00, 0x00);
    paleta[2] = QColor(0x00, 0xc0, 0x00);
    v.t.fijarPaleta(paleta);
    // Red text, a green background cell, a regular and a bold M in the same colour, then the caret.
    v.t.alimentar(QByteArray("\x1b[31mRRR\x1b[0m\x1b[42m  \x1b[0mM\x1b[1mM\x1b[0m"));
    v.pintar();
    const QImage img = v.t.grab().toImage();
    const QSize c = v.t.tamanoCelda();
    auto celda = [&](int col, int fila) { return QRect(col * c.width(), fila * c.height(), c.width(), c.height()); };
    auto cuenta = [&](const QRect& r, auto cumple) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += cumple(QColor(img.pixel(x, y))) ? 1 : 0;
        return n;
    };
    auto rojo = [](QColor p) { return p.red() > 150 && p.green() < 80 && p.blue() < 80; };
    auto verde = [](QColor p) { return p.green() > 150 && p.red() < 60 && p.blue() < 60; };
    auto texto = [](QColor p) { return p.red() > 150 && p.green() > 150 && p.blue() > 150; };
    auto cian = [](QColor p) { return p.green() > 200 && p.blue() > 200 && p.red() < 60; };
    auto fondo = [](QColor p) { return p == QColor(0x10, 0x10, 0x10); };

    EXPECT_GT(cuenta(celda(0, 0), rojo), 5);
    EXPECT_EQ(cuenta(celda(0, 1), rojo), 0);
    EXPECT_EQ(cuenta(celda(3, 0), verde), c.width() * c.height());
    EXPECT_EQ(cuenta(celda(4, 0), verde), c.width() * c.height());
    const int regular = cuenta(celda(5, 0), texto);
    const int negrita = cuenta(celda(6, 0), texto);
    EXPECT_GT(regular, 5);
    EXPECT_GT(negrita, regular) << "bold draws heavier strokes";
    // The caret fills the cell after the text, and only it.
    EXPECT_EQ(v.t.modelo().cursor(), (PosicionTerminal{7, 0}));
    EXPECT_EQ(cuenta(celda(7, 0), cian), c.width() * c.height());
    EXPECT_EQ(cuenta(celda(8, 0), cian), 0);
    EXPECT_EQ(cuenta(celda(11, 2), fondo), c.width() * c.height());
}

TEST(VistaTerminal, SelectsAndCopiesAWrappedLine) {
    Vista v(10, 6);
    v.t.alimentar(QByteArray("$ echo\r\nuna linea larga que se parte\r\nsigue"));
    // "una linea " / "larga que " / "se parte"
    ASSERT_TRUE(v.t.modelo().lineaContinua(2));
    // Triple click on the middle row takes the whole line, without the breaks of the wrap.
    v.clics(v.centro(3, 2), 3);
    EXPECT_EQ(v.t.textoSeleccionado(), QStringLiteral("una linea larga que se parte"));
    v.t.copiar();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("una linea larga que se parte"));

    // A drag across the wrap.
    QTest::mousePress(&v.t, Qt::LeftButton, Qt::NoModifier, v.centro(4, 1));
    QTest::mouseMove(&v.t, v.centro(0, 2));
    QTest::mouseMove(&v.t, v.centro(4, 2));
    QTest::mouseRelease(&v.t, Qt::LeftButton, Qt::NoModifier, v.centro(4, 2));
    EXPECT_EQ(v.t.textoSeleccionado(), QStringLiteral("linea larga"));

    // A double click takes a word.
    v.clics(v.centro(2, 2), 2);
    EXPECT_EQ(v.t.textoSeleccionado(), QStringLiteral("larga"));
}

TEST(VistaTerminal, SelectionStaysOnItsTextWhileOutputScrolls) {
    Vista v(10, 4);
    v.t.alimentar(QByteArray("uno\r\ndos\r\ntres"));
    v.clics(v.centro(0, 1), 3);
    ASSERT_EQ(v.t.textoSeleccionado(), QStringLiteral("dos"));
    v.t.alimentar(QByteArray("\r\na\r\nb\r\nc\r\nd"));
    EXPECT_EQ(v.t.textoSeleccionado(), QStringLiteral("dos"));
}

TEST(VistaTerminal, WheelAndScrollBarMoveThroughTheScrollback) {
    Vista v(10, 4);
    for (int i = 0; i < 30; ++i) v.t.alimentar(QStringLiteral("linea %1\r\n").arg(i).toUtf8());
    v.pintar();
    auto* barra = v.t.findChild<QScrollBar*>();
    const int hist = v.t.modelo().lineasHistorial();
    ASSERT_GT(hist, 20);
    EXPECT_EQ(barra->maximum(), hist);
    EXPECT_EQ(barra->value(), hist);
    QWheelEvent rueda(QPointF(v.centro(1, 1)), v.t.mapToGlobal(QPointF(v.centro(1, 1))), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&v.t, &rueda);
    EXPECT_EQ(v.t.primeraLineaVisible(), hist - 3);
    EXPECT_EQ(barra->value(), hist - 3);
    barra->setValue(0);
    EXPECT_EQ(v.t.primeraLineaVisible(), 0);
    // New output does not pull the view away from what it shows.
    v.t.alimentar(QByteArray("mas\r\nmas\r\n"));
    v.pintar();
    EXPECT_EQ(v.t.primeraLineaVisible(), 0);
    // Typing returns to the live screen.
    QTest::keyClick(&v.t, Qt::Key_A);
    EXPECT_EQ(v.t.primeraLineaVisible(), v.t.modelo().lineasHistorial());
}

// Scrolled to the top of a full scroll-back while output streams: the lines shown leave it, and
// a paint that comes before the view's next frame (an exposure, the window activated, a grab)
// must find the view on the oldest line still kept, never above it.
TEST(VistaTerminal, TheTopOfAFullScrollbackFollowsTheOldestLineKeptAtAnyPaint) {
    Vista v(10, 4);
    v.t.modelo().fijarCapacidadHistorial(40);
    for (int i = 0; i < 60; ++i) v.t.alimentar(QStringLiteral("vieja %1\r\n").arg(i).toUtf8());
    v.pintar();
    ASSERT_EQ(v.t.modelo().lineasHistorial(), 40);
    auto* barra = v.t.findChild<QScrollBar*>();
    barra->setValue(0);
    ASSERT_EQ(v.t.primeraLineaVisible(), 0);
    v.pintar();
    for (int tanda = 0; tanda < 3; ++tanda) {
        // More lines than the scroll-back holds, read by read, each one a change of the model.
        for (int i = 0; i < 50; ++i) v.t.alimentar(QStringLiteral("nueva %1 %2\r\n").arg(tanda).arg(i).toUtf8());
        EXPECT_EQ(v.t.primeraLineaVisible(), 0) << tanda;
        // Painted by Qt before any frame of the view's own.
        v.t.repaint();
        const QImage img = v.t.grab().toImage();
        EXPECT_GT(tinta(img, celdas(v.t, 0, 0, 5, 1)), 10) << tanda;
        EXPECT_EQ(v.t.texto(PosicionTerminal{0, 0}, PosicionTerminal{9, 0}), QStringLiteral("nueva %1 7").arg(tanda))
            << tanda;
    }
    // The frame that follows agrees, the scroll bar at its top.
    v.pintar();
    EXPECT_EQ(v.t.primeraLineaVisible(), 0);
    EXPECT_EQ(barra->value(), 0);
    // A smaller scroll-back set while the view is in it moves the view the same way.
    v.t.desplazarA(5);
    v.t.modelo().fijarCapacidadHistorial(3);
    EXPECT_EQ(v.t.primeraLineaVisible(), 0);
    v.t.repaint();
}

TEST(VistaTerminal, KeysReachTheChild) {
    Vista v(40, 6);
    bool fin = false;
    struct D : EmuladorTerminal::Delegado {
        bool* f;
        void procesoTerminado(EmuladorTerminal*, std::optional<int>) override { *f = true; }
    } d;
    d.f = &fin;
    v.t.fijarDelegado(&d);
    ASSERT_TRUE(v.t.arrancarProceso(QStringLiteral("/bin/sh"),
                                    {QStringLiteral("-c"), QStringLiteral("stty raw -echo; echo listo; head -c 10 | od -An -tx1")},
                                    {QStringLiteral("PATH=/usr/bin:/bin")}, QStringLiteral("sh")));
    ASSERT_TRUE(apoyo::esperar([&] { return v.t.modelo().textoPantalla().contains(QStringLiteral("listo")); }));
    QTest::keyClick(&v.t, Qt::Key_Up);                        // ESC [ A
    QTest::keyClick(&v.t, Qt::Key_C, Qt::ControlModifier);    // 03
    QTest::keyClick(&v.t, Qt::Key_B, Qt::AltModifier);        // ESC b
    QTest::keyClick(&v.t, Qt::Key_Tab);                       // 09, not a focus move
    QApplication::clipboard()->setText(QStringLiteral("p\nq"));
    QTest::keyClick(&v.t, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);  // p CR q
    ASSERT_TRUE(apoyo::esperar([&] { return fin; }));
    EXPECT_TRUE(v.t.modelo().textoPantalla().contains(QStringLiteral("1b 5b 41 03 1b 62 09 70 0d 71"))) << qPrintable(v.t.modelo().textoPantalla());
}

TEST(VistaTerminal, PaintingIsCoalescedToTheDisplayRate) {
    Vista v(20, 6);
    int pintados = 0;
    struct Contador : QObject {
        int* n;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*n;
            return false;
        }
    } contador;
    contador.n = &pintados;
    v.pintar();
    v.t.installEventFilter(&contador);
    // However long the flood takes on a loaded machine, frames come at most once a display
    // period (plus the first, drawn at once), never once per write.
    QElapsedTimer reloj;
    reloj.start();
    for (int i = 0; i < 500; ++i) {
        v.t.alimentar(QStringLiteral("linea %1\r\n").arg(i).toUtf8());
        QCoreApplication::processEvents();
    }
    const qint64 ms = reloj.elapsed();
    const qreal hz = v.t.screen() && v.t.screen()->refreshRate() > 1 ? v.t.screen()->refreshRate() : 60;
    const int pintadosDuranteFlujo = pintados;
    EXPECT_LE(pintadosDuranteFlujo, 2 + int(ms * hz / 1000)) << ms << " ms";
    EXPECT_LT(pintadosDuranteFlujo, 250);
    // The last of it is drawn soon after, without anything else happening.
    ASSERT_TRUE(apoyo::esperar([&] { return pintados > pintadosDuranteFlujo; }, 10000));
    EXPECT_TRUE(v.t.modelo().textoPantalla().contains(QStringLiteral("linea 499")));
    EXPECT_TRUE(apoyo::esperar([&] { return tinta(v.t.grab().toImage(), celdas(v.t, 0, 4, 9, 1)) > 0; }, 20000));
}

// A child that echoes typed bytes as hex, for checking what reaches it.
struct Eco {
    bool fin = false;
    struct D : EmuladorTerminal::Delegado {
        bool* f;
        void procesoTerminado(EmuladorTerminal*, std::optional<int>) override { *f = true; }
    } d;
    bool arrancar(EmuladorTerminal& t, int bytes) {
        d.f = &fin;
        t.fijarDelegado(&d);
        return t.arrancarProceso(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), QStringLiteral("stty raw -echo; echo listo; head -c %1 | od -An -tx1 | tr -d '\\n'").arg(bytes)},
                                 {QStringLiteral("PATH=/usr/bin:/bin")}, QStringLiteral("sh")) &&
               apoyo::esperar([&] { return t.modelo().textoPantalla().contains(QStringLiteral("listo")); });
    }
};

// What the input method asks of the widget, as it asks it.
QVariant consulta(const QWidget& w, Qt::InputMethodQuery q) { return w.inputMethodQuery(q); }

TEST(VistaTerminal, InputMethodComposesAtTheCaretAndCommitsToTheChild) {
    Vista v(40, 6);
    Eco eco;
    ASSERT_TRUE(eco.arrancar(v.t, 3));
    v.pintar();
    const QPoint caret(v.t.modelo().cursor().columna, v.t.modelo().cursor().fila);
    const QRect celdaCaret = celdas(v.t, caret.x(), caret.y(), 1, 1);
    EXPECT_EQ(consulta(v.t, Qt::ImCursorRectangle).toRect(), celdaCaret);
    EXPECT_TRUE(consulta(v.t, Qt::ImEnabled).toBool());

    // Composing: the text shows at the caret, the input method's caret after its first letter.
    QInputMethodEvent compone(QStringLiteral("ka"), {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1)});
    QApplication::sendEvent(&v.t, &compone);
    v.pintar();
    EXPECT_GT(tinta(v.t.grab().toImage(), celdas(v.t, caret.x(), caret.y(), 2, 1)), 10);
    const QRect enComposicion = consulta(v.t, Qt::ImCursorRectangle).toRect();
    EXPECT_GT(enComposicion.x(), celdaCaret.x());
    EXPECT_LE(enComposicion.x(), celdaCaret.x() + 2 * v.t.tamanoCelda().width());
    EXPECT_EQ(enComposicion.y(), celdaCaret.y());

    // Committed: the composition goes away and the child gets the text.
    QInputMethodEvent confirma;
    confirma.setCommitString(QStringLiteral("\u00f1x"));
    QApplication::sendEvent(&v.t, &confirma);
    ASSERT_TRUE(apoyo::esperar([&] { return eco.fin; }));
    EXPECT_TRUE(v.t.modelo().textoPantalla().contains(QStringLiteral("c3 b1 78"))) << qPrintable(v.t.modelo().textoPantalla());
}

TEST(VistaTerminal, SelectionIsThePrimaryAndAMiddleClickPastesItBracketed) {
    Vista v(80, 6);
    Eco eco;
    ASSERT_TRUE(eco.arrancar(v.t, 16));
    v.t.alimentar(QByteArray("\x1b[?2004h\x1b[3;1Hecho hola"));
    QTest::mousePress(&v.t, Qt::LeftButton, Qt::NoModifier, v.centro(5, 2));
    QTest::mouseMove(&v.t, v.centro(8, 2));
    QTest::mouseRelease(&v.t, Qt::LeftButton, Qt::NoModifier, v.centro(8, 2));
    ASSERT_EQ(v.t.textoSeleccionado(), QStringLiteral("hola"));
    if (QApplication::clipboard()->supportsSelection()) {
        EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("hola"));
    }
    QTest::mouseClick(&v.t, Qt::MiddleButton, Qt::NoModifier, v.centro(1, 1));
    ASSERT_TRUE(apoyo::esperar([&] { return eco.fin; }));
    // ESC [ 2 0 0 ~ h o l a ESC [ 2 0 1 ~
    EXPECT_TRUE(v.t.modelo().textoPantalla().contains(QStringLiteral("1b 5b 32 30 30 7e 68 6f 6c 61 1b 5b 32 30 31 7e")))
        << qPrintable(v.t.modelo().textoPantalla());
}

TEST(VistaTerminal, DraggingPastTheTopKeepsScrollingWhileThePointerRests) {
    Vista v(10, 4);
    for (int i = 0; i < 40; ++i) v.t.alimentar(QStringLiteral("linea %1\r\n").arg(i).toUtf8());
    v.pintar();
    ASSERT_GT(v.t.primeraLineaVisible(), 30);
    QTest::mousePress(&v.t, Qt::LeftButton, Qt::NoModifier, v.centro(3, 2));
    QTest::mouseMove(&v.t, v.centro(3, 1));
    QTest::mouseMove(&v.t, QPoint(v.centro(3, 0).x(), -4));
    // No more events from the pointer: the view scrolls on its own to the first line.
    EXPECT_TRUE(apoyo::esperar([&] { return v.t.primeraLineaVisible() == 0; }, 10000)) << v.t.primeraLineaVisible();
    QTest::mouseRelease(&v.t, Qt::LeftButton, Qt::NoModifier, QPoint(v.centro(3, 0).x(), -4));
    EXPECT_TRUE(v.t.textoSeleccionado().startsWith(QStringLiteral("ea 0\nlinea 1\n"))) << qPrintable(v.t.textoSeleccionado());
    // Back to the live screen it goes the same way, and stops when the pointer comes back in.
    QTest::mousePress(&v.t, Qt::LeftButton, Qt::NoModifier, v.centro(3, 1));
    QTest::mouseMove(&v.t, QPoint(v.centro(3, 0).x(), v.t.height() + 30));
    EXPECT_TRUE(apoyo::esperar([&] { return v.t.primeraLineaVisible() >= 8; }, 10000));
    QTest::mouseMove(&v.t, v.centro(3, 2));
    const int quieta = v.t.primeraLineaVisible();
    v.pintar();
    v.pintar();
    EXPECT_EQ(v.t.primeraLineaVisible(), quieta);
    QTest::mouseRelease(&v.t, Qt::LeftButton, Qt::NoModifier, v.centro(3, 2));
}

// Blinking: the caret a program asked to blink, and blinking text, each go off and on again
// while the window is active; while it is not, everything is drawn steadily.
TEST(VistaTerminal, CaretAndTextBlinkOnlyWhileTheWindowIsActive) {
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    QGuiApplication::styleHints()->setCursorFlashTime(160);
    struct Caso {
        const char* nombre;
        const char* entrada;
        int columna;  // the cell that blinks, on row 0
        bool caret;
    };
    const Caso casos[] = {
        {"caret", "ab\x1b[1 q", 2, true},
        {"texto", "\x1b[2 q\x1b[5mXX\x1b[25m\r\n", 0, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Vista v(12, 3);
        v.t.fijarColorCursor(QColor(0x00, 0xff, 0xff));
        v.t.alimentar(QByteArray(c.entrada));
        const QRect celda = celdas(v.t, c.columna, 0, 1, 1);
        auto encendida = [&] {
            const QImage img = v.t.grab().toImage();
            return c.caret ? cuenta(img, celda, [](QColor p) { return p.green() > 200 && p.blue() > 200 && p.red() < 60; }) > 0
                           : tinta(img, celda) > 0;
        };
        EXPECT_TRUE(apoyo::esperar([&] { return !encendida(); }, 20000));
        EXPECT_TRUE(apoyo::esperar([&] { return encendida(); }, 20000));

        QWidget otra;
        otra.show();
        QApplication::setActiveWindow(&otra);
        ASSERT_TRUE(apoyo::esperar([&] { return !v.t.isActiveWindow(); }, 20000));
        for (int i = 0; i < 8; ++i) {
            v.pintar();
            EXPECT_TRUE(encendida()) << i;
        }
    }
    QGuiApplication::styleHints()->setCursorFlashTime(flash);
}

TEST(VistaTerminal, ScreenshotDoubleWidthAndDoubleHeightLines) {
    Vista v(12, 6);
    v.t.fijarColorFondo(QColor(0x10, 0x10, 0x10));
    v.t.alimentar(QByteArray("MM\r\n\x1b#6MM\r\n\x1b#3MM\r\n\x1b#4MM\r\n\x1b[?25l"));
    v.pintar();
    const QImage img = v.t.grab().toImage();
    img.save(QDir::temp().filePath(QStringLiteral("pellmora-lineas-dobles.png")));
    const int simple = tinta(img, celdas(v.t, 0, 0, 2, 1));
    ASSERT_GT(simple, 10);
    EXPECT_EQ(tinta(img, celdas(v.t, 2, 0, 2, 1)), 0);
    // Double width: two Ms over four cells, about twice the ink.
    EXPECT_GT(tinta(img, celdas(v.t, 2, 1, 2, 1)), simple / 2);
    EXPECT_GT(tinta(img, celdas(v.t, 0, 1, 4, 1)), simple * 3 / 2);
    EXPECT_EQ(tinta(img, celdas(v.t, 4, 1, 8, 1)), 0);
    // Double height: the top half on one row, the bottom half below, four times the ink.
    EXPECT_GT(tinta(img, celdas(v.t, 0, 2, 4, 1)), simple);
    EXPECT_GT(tinta(img, celdas(v.t, 0, 3, 4, 1)), simple);
    EXPECT_GT(tinta(img, celdas(v.t, 0, 2, 4, 2)), simple * 3);
}

}  // namespace
