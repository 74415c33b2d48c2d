/*
 * Tests for Zoom. It turns rectangles into text of the form "{{x, y}, {w, h}}" and reads them
 * back. It also toggles a window between filling its screen's available area and its earlier
 * frame. That earlier frame is kept as text in Preferencias under kClave, so it survives into a
 * later run. When no window is passed, it works on the active window.
 */
#include "app/Zoom.h"
#include "platform/Preferencias.h"
#include "support/Apoyo.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

const QString kClave = QStringLiteral("ventanaPrevia");

// Each instance gets its own temporary folder and preferences file, so saved frames never carry
// over between tests.
struct Ventana1 {
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};
    QWidget w;
    QRect visible;
    Ventana1() {
        w.setWindowFlag(Qt::FramelessWindowHint);
        w.setGeometry(100, 80, 640, 400);
        w.show();
        // Read after show(), so this is the available area of whichever screen the window actually
        // lands on.
        visible = w.screen()->availableGeometry();
    }
    void zoom() {
        Zoom::ocuparPantalla(&w, prefs);
        // Processing events lets the window system apply the new geometry before a test reads it
        // back.
        QApplication::processEvents();
    }
    // Filling means both maximized and with a frame exactly equal to the area captured at
    // construction.
    bool llena() { return w.isMaximized() && w.frameGeometry() == visible; }
};

}  // namespace

TEST(Zoom, RectangleText) {
    EXPECT_EQ(Zoom::texto(QRect(10, -20, 800, 600)), QStringLiteral("{{10, -20}, {800, 600}}"));
    EXPECT_EQ(Zoom::leer(QStringLiteral("{{10, -20}, {800, 600}}")), QRect(10, -20, 800, 600));
    // A fractional width of 1440.5 comes back as 1441, so decimals are rounded rather than
    // rejected.
    EXPECT_EQ(Zoom::leer(QStringLiteral("{{0,0},{1440.5,875}}")), QRect(0, 0, 1441, 875));
    for (const char* malo : {"", "{{0, 0}, {800}}", "0 0 800 600", "{{a, 0}, {800, 600}}"})
        EXPECT_FALSE(Zoom::leer(QString::fromLatin1(malo))) << malo;
}

TEST(Zoom, TogglesBetweenTheVisibleAreaAndTheFrameBefore) {
    Ventana1 v;
    const QRect antes = v.w.frameGeometry();
    v.zoom();
    EXPECT_TRUE(v.llena());
    EXPECT_EQ(v.prefs.texto(kClave), Zoom::texto(antes));
    v.zoom();
    EXPECT_FALSE(v.w.isMaximized());
    EXPECT_EQ(v.w.frameGeometry(), antes);
    EXPECT_EQ(v.prefs.texto(kClave), Zoom::texto(antes));  // kept after the way back
}

TEST(Zoom, AFrameThatOnlyNearlyFillsTheScreenFillsItAndIsSaved) {
    Ventana1 v;
    // One pixel narrower than the available area, so it does not count as filling; zooming still
    // fills the screen and saves this frame.
    const QRect casi = v.visible.adjusted(0, 0, -1, 0);
    v.w.setGeometry(casi);
    QApplication::processEvents();
    v.zoom();
    EXPECT_TRUE(v.llena());
    EXPECT_EQ(v.prefs.texto(kClave), Zoom::texto(casi));
}

TEST(Zoom, AlreadyFillingWithoutAUsableSavedFrameStaysAndSavesIt) {
    // No saved value, text that does not parse, and a parsable frame: in all three cases the
    // window keeps filling the screen.
    for (const char* guardado : {"", "basura", "{{0, 0}, {300, 500}}"}) {
        Ventana1 v;
        if (*guardado) v.prefs.fijar(kClave, QString::fromLatin1(guardado));
        v.w.setGeometry(v.visible);
        QApplication::processEvents();
        v.zoom();
        EXPECT_EQ(v.w.frameGeometry(), v.visible) << guardado;
        EXPECT_EQ(v.prefs.texto(kClave), Zoom::texto(v.visible)) << guardado;
        v.zoom();  // and from then on it keeps filling the screen
        EXPECT_EQ(v.w.frameGeometry(), v.visible) << guardado;
    }
}

TEST(Zoom, TheSavedFrameOutlivesTheRun) {
    apoyo::CarpetaTemporal tmp;
    const QString archivo = tmp.archivo(QStringLiteral("preferencias.json"));
    const QRect antes(50, 60, 700, 450);
    {
        Preferencias prefs(archivo);
        QWidget w;
        w.setWindowFlag(Qt::FramelessWindowHint);
        w.setGeometry(antes);
        w.show();
        // Nothing is processed here. The frame is saved to the file before prefs goes out of
        // scope, so the second Preferencias on the same path reads it back.
        Zoom::ocuparPantalla(&w, prefs);
    }
    Preferencias prefs(archivo);
    QWidget w;
    w.setWindowFlag(Qt::FramelessWindowHint);
    w.show();
    w.setGeometry(w.screen()->availableGeometry());  // the next run starts filling the screen
    QApplication::processEvents();
    Zoom::ocuparPantalla(&w, prefs);
    QApplication::processEvents();
    EXPECT_EQ(w.frameGeometry(), antes);
}

TEST(Zoom, WithoutAWindowItTakesTheActiveOneOrNothing) {
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs(tmp.archivo(QStringLiteral("preferencias.json")));
    // With no active window, a null argument has nothing to fall back on.
    QApplication::setActiveWindow(nullptr);
    Zoom::ocuparPantalla(nullptr, prefs);  // no window at all: nothing happens
    EXPECT_FALSE(prefs.contiene(kClave));

    QWidget w;
    w.setWindowFlag(Qt::FramelessWindowHint);
    w.setGeometry(100, 100, 500, 400);
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(apoyo::esperar([&] { return QApplication::activeWindow() == &w; }, 2000));
    Zoom::ocuparPantalla(nullptr, prefs);
    EXPECT_TRUE(w.isMaximized());
}
