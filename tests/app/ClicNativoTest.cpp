/*
 * Tests a click-and-drag wrapper for widgets (ClicNativo with its Vista) and a delayed bubble
 * shown under a tab chip (GloboPestana). The fixture builds a window holding a chip view and a
 * drop-only zone. The chip counts clicks and double clicks and carries the tab's uuid when
 * dragged. The zone records dropped text and each hover change. Drag state lives in the session
 * that Banco provides, and setting its drag mark decides whether the zone takes mouse events. The
 * bubble tests share one bubble through GloboPestana::compartido, so each test resets its state
 * and waits on its timing constants.
 */
#include "app/ClicNativo.h"
#include "app/GloboPestana.h"
#include "sessions/Banco.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A window with a tab chip on the left and a drop-only zone on the right.
struct Mesa {
    // Declared before ventana so that it is destroyed after it: both views keep a pointer to
    // banco.s() until the window's children are deleted.
    Banco banco;
    QWidget ventana;
    // Child of ventana, which owns and deletes it; the same holds for zona through fondo.
    ClicNativo::Vista* ficha = nullptr;
    ClicNativo::Vista* zona = nullptr;
    QUuid tab = QUuid::createUuid();
    QStringList soltados;
    // One entry per hover change, in order: true on entering, false on leaving or dropping.
    QList<bool> sobre;
    int clics = 0, dobles = 0;

    Mesa() {
        ventana.resize(400, 200);
        ficha = new ClicNativo::Vista(&ventana, &banco.s());
        // The tests at the drag mark expect exactly this rect, in window coordinates, as the
        // carried chip.
        ficha->setGeometry(10, 10, 100, 30);
        ClicNativo c;
        c.alClic = [this] { ++clics; };
        c.alDobleClic = [this] { ++dobles; };
        c.arrastreId = tab;
        ficha->fijar(c);
        auto* fondo = new QWidget(&ventana);
        // Covers window x 200 to 400, so the window point (300, 100) falls inside the zone.
        fondo->setGeometry(200, 0, 200, 200);
        ClicNativo d;
        d.alClic = [] {};
        // Makes the zone transparent to the mouse except while the session carries a drag, as the
        // test below checks.
        d.soloArrastre = true;
        d.alSoltar = [this](const QString& t) { soltados << t; };
        d.alSobre = [this](bool v) { sobre << v; };
        zona = ClicNativo::sobre(fondo, d, &banco.s());
        ventana.show();
        // Mapping to global coordinates and childAt need the window shown and exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    }

    QPoint global(QWidget* w, QPoint p) { return w->mapToGlobal(p); }
    // Delivers the event to `a` itself, with no hit-test; moves carry no button of their own.
    // `botones` is what stays held: LeftButton while moving, NoButton on release.
    void enviar(QEvent::Type tipo, QWidget* a, QPoint local, Qt::MouseButtons botones) {
        const QPointF g = a->mapToGlobal(QPointF(local));
        const Qt::MouseButton boton = tipo == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(tipo, QPointF(local), g, boton, botones, Qt::NoModifier);
        QApplication::sendEvent(a, &e);
    }
    // Hands the press straight to seguir instead of sending it; the tests show that this counts as
    // a click and starts following unless the chip has a payload prefix.
    void presionar() {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(20, 15), ficha->mapToGlobal(QPointF(20, 15)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        ficha->seguir(&e);
    }
};

}  // namespace

TEST(ClicNativo, ClickThenDoubleClickRunTheirActionsOnce) {
    Mesa m;
    QTest::mouseClick(m.ficha, Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(m.clics, 1);
    EXPECT_EQ(m.dobles, 0);
    // Only the double-click count is checked here, not what the second press does to the click
    // count.
    QTest::mouseDClick(m.ficha, Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(m.dobles, 1);
}

TEST(ClicNativo, DragOnlyZoneLetsTheMouseThroughUntilATabIsDragged) {
    Mesa m;
    EXPECT_TRUE(m.zona->testAttribute(Qt::WA_TransparentForMouseEvents));
    // While transparent, the zone is skipped by hit-testing at its own centre.
    EXPECT_NE(m.ventana.childAt(300, 100), m.zona);
    // Any uuid will do, since the zone only checks whether a drag is under way.
    m.banco.s().fijarArrastrando(QUuid::createUuid());
    EXPECT_FALSE(m.zona->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(m.ventana.childAt(300, 100), m.zona);
    m.banco.s().fijarArrastrando(std::nullopt);
    EXPECT_TRUE(m.zona->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(ClicNativo, TabChipFollowedToADropZoneHandsItsIdText) {
    Mesa m;
    m.presionar();
    EXPECT_EQ(m.clics, 1);
    ASSERT_TRUE(m.ficha->siguiendo());
    // Within 6 px: still a click.
    m.enviar(QEvent::MouseMove, m.ficha, QPoint(24, 17), Qt::LeftButton);
    EXPECT_FALSE(m.banco.s().arrastrando());
    EXPECT_FALSE(QGuiApplication::overrideCursor());
    // 40 px from the press: now a drag, carrying the tab's uuid.
    m.enviar(QEvent::MouseMove, m.ficha, QPoint(60, 15), Qt::LeftButton);
    EXPECT_EQ(m.banco.s().arrastrando(), m.tab);
    // The hand closes on the chip while it is carried.
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    ASSERT_TRUE(m.banco.s().fichaArrastrada());
    EXPECT_EQ(*m.banco.s().fichaArrastrada(), QRectF(10, 10, 100, 30));
    // Over the zone (now live), then released there.
    m.enviar(QEvent::MouseMove, &m.ventana, QPoint(300, 100), Qt::LeftButton);
    EXPECT_EQ(m.sobre, QList<bool>{true});
    // Released over the zone: it gets the uuid text, hears that the hover ended, and the cursor is
    // restored.
    m.enviar(QEvent::MouseButtonRelease, &m.ventana, QPoint(300, 100), Qt::NoButton);
    EXPECT_EQ(m.soltados, QStringList{textoUUID(m.tab)});
    EXPECT_EQ(m.sobre, (QList<bool>{true, false}));
    EXPECT_FALSE(m.ficha->siguiendo());
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

TEST(ClicNativo, TabChipReleasedElsewhereEndsTheDragMark) {
    Mesa m;
    m.presionar();
    // Window point (100, 150) lies below the chip and left of the zone, so nothing can take the
    // drop.
    m.enviar(QEvent::MouseMove, &m.ventana, QPoint(100, 150), Qt::LeftButton);
    EXPECT_TRUE(m.banco.s().arrastrando());
    EXPECT_TRUE(QGuiApplication::overrideCursor());
    m.enviar(QEvent::MouseButtonRelease, &m.ventana, QPoint(100, 150), Qt::NoButton);
    EXPECT_FALSE(m.banco.s().arrastrando());
    EXPECT_TRUE(m.soltados.isEmpty());
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

// The app's own events (capture mode's drags) carry a row without a system drag, which would
// wait for a button the window system never saw: the target under the release gets the
// payload, and a target passed over hears of it.
TEST(ClicNativo, ARowDraggedByTheAppsOwnEventsDropsWithoutASystemDrag) {
    Mesa m;
    // Copies the current settings, so the click callbacks and drag id survive the change of
    // prefix.
    ClicNativo c = m.ficha->campos();
    c.arrastrePrefijo = QStringLiteral("srv:");
    m.ficha->fijar(c);
    auto* cabecera = new ClicNativo::Vista(&m.ventana, &m.banco.s());
    // Window points (60, 115) fall inside this header; (300, 60) falls outside both it and the
    // chip.
    cabecera->setGeometry(10, 100, 150, 30);
    QStringList recibidos;
    QList<bool> encima;
    ClicNativo d;
    d.alSoltar = [&](const QString& t) { recibidos << t; };
    d.alSobre = [&](bool v) { encima << v; };
    cabecera->fijar(d);
    cabecera->show();
    const QString carga = QStringLiteral("srv:") + textoUUID(m.tab);

    struct Caso {
        const char* nombre;
        QPoint suelta;  // in the window
        QStringList recibidos;
        QList<bool> encima;
    };
    const Caso casos[] = {
        {"released on the header", QPoint(60, 115), {carga}, {true, false}},
        {"over the header, released beside it", QPoint(300, 60), {}, {true, false}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        recibidos.clear();
        encima.clear();
        // Lives for one case only; the check after the loop shows that destroying it ends the
        // simulated mode.
        const ClicNativo::EntradaSimulada propia;
        m.presionar();
        // The press lands at window (30, 25), so this move is 10 px across and 5 px down, beyond
        // the click threshold.
        m.enviar(QEvent::MouseMove, &m.ventana, QPoint(40, 30), Qt::LeftButton);
        m.enviar(QEvent::MouseMove, &m.ventana, QPoint(60, 115), Qt::LeftButton);
        EXPECT_FALSE(ClicNativo::Vista::hayArrastreDeSistema());
        m.enviar(QEvent::MouseMove, &m.ventana, caso.suelta, Qt::LeftButton);
        m.enviar(QEvent::MouseButtonRelease, &m.ventana, caso.suelta, Qt::NoButton);
        EXPECT_EQ(recibidos, caso.recibidos);
        EXPECT_EQ(encima, caso.encima);
        // Flushes queued work from one case before the next case presses again.
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(ClicNativo::EntradaSimulada::activa());
}

TEST(ClicNativo, RowsDoNotFollowTheMouseAndCarryAPrefixedPayload) {
    Mesa m;
    ClicNativo c = m.ficha->campos();
    c.arrastrePrefijo = QStringLiteral("srv:");
    m.ficha->fijar(c);
    m.presionar();
    EXPECT_FALSE(m.ficha->siguiendo());
    // The caller owns the returned mime data.
    std::unique_ptr<QMimeData> datos(m.ficha->datosArrastre());
    ASSERT_TRUE(datos);
    // The payload is the prefix followed by the uuid, uppercase and without braces.
    EXPECT_EQ(datos->text(), QStringLiteral("srv:") + m.tab.toString(QUuid::WithoutBraces).toUpper());
}

TEST(ClicNativo, DropTargetTakesTextOnly) {
    Mesa m;
    m.banco.s().fijarArrastrando(QUuid::createUuid());  // make the zone hit-testable
    QMimeData texto;
    texto.setText(QStringLiteral("srv:ABC"));
    QDragEnterEvent entra(QPoint(50, 50), Qt::MoveAction | Qt::CopyAction, &texto, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m.zona, &entra);
    // Text payloads are accepted on entry, and the drop hands over the text unchanged.
    EXPECT_TRUE(entra.isAccepted());
    QDropEvent suelta(QPointF(50, 50), Qt::MoveAction | Qt::CopyAction, &texto, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m.zona, &suelta);
    EXPECT_EQ(m.soltados, QStringList{QStringLiteral("srv:ABC")});
    EXPECT_EQ(m.sobre, (QList<bool>{true, false}));

    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp"))});
    QDragEnterEvent otra(QPoint(50, 50), Qt::MoveAction | Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m.zona, &otra);
    // A drag that carries only URLs is refused at the door.
    EXPECT_FALSE(otra.isAccepted());
}

TEST(ClicNativo, ContextMenuFollowsTheEntriesInOrder) {
    Mesa m;
    int corrido = 0;
    ClicNativo c = m.ficha->campos();
    // Each entry holds a label, an icon name and an action; separador stands for a divider.
    c.menu = {{QStringLiteral("Abrir"), QStringLiteral("terminal"), [&] { ++corrido; }}, ClicNativo::Opcion::separador(),
              {QStringLiteral("Borrar"), QStringLiteral("trash"), [] {}}};
    m.ficha->fijar(c);
    std::unique_ptr<QMenu> menu(m.ficha->construirMenu());
    ASSERT_TRUE(menu);
    const auto acciones = menu->actions();
    ASSERT_EQ(acciones.size(), 3);
    EXPECT_EQ(acciones[0]->text(), QStringLiteral("Abrir"));
    // The icon name must resolve to a real icon.
    EXPECT_FALSE(acciones[0]->icon().isNull());
    EXPECT_TRUE(acciones[1]->isSeparator());
    EXPECT_EQ(acciones[2]->text(), QStringLiteral("Borrar"));
    acciones[0]->trigger();
    EXPECT_EQ(corrido, 1);
    c.menu.clear();
    m.ficha->fijar(c);
    // With no entries there is no menu at all, not an empty one.
    EXPECT_EQ(m.ficha->construirMenu(), nullptr);
}

TEST(GloboPestana, ShowsAfterADelayAndAtOnceWhileSweeping) {
    QWidget ventana;
    ventana.resize(300, 100);
    auto* a = new QWidget(&ventana);
    a->setGeometry(0, 0, 100, 30);
    auto* b = new QWidget(&ventana);
    b->setGeometry(100, 0, 100, 30);
    ventana.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    GloboPestana& g = GloboPestana::compartido();

    GloboPestana::programar(a, QStringLiteral("web-1"), QStringLiteral("⌥1"));
    EXPECT_FALSE(g.mostrado());
    EXPECT_TRUE(g.pendiente());
    // Polls for up to 3000 ms until the delayed show happens.
    ASSERT_TRUE(apoyo::esperar([&] { return g.mostrado(); }, 3000));
    EXPECT_EQ(g.titulo(), QStringLiteral("web-1"));
    EXPECT_EQ(g.atajo(), QStringLiteral("⌥1"));

    // Leaving one chip for the next within 0.4 s: no second wait.
    GloboPestana::ocultar();
    EXPECT_FALSE(g.mostrado());
    // Asked again right after hiding, the bubble shows at once and takes the new title; nullopt
    // leaves the shortcut empty.
    GloboPestana::programar(b, QStringLiteral("db"), std::nullopt);
    EXPECT_TRUE(g.mostrado());
    EXPECT_EQ(g.titulo(), QStringLiteral("db"));
    EXPECT_TRUE(g.atajo().isEmpty());

    // A request hidden before its time never shows.
    GloboPestana::ocultar();
    // Waiting past rachaMs ends the sweep, so the next request waits out the full delay.
    QTest::qWait(GloboPestana::rachaMs + 50);
    GloboPestana::programar(a, QStringLiteral("web-1"), std::nullopt);
    GloboPestana::ocultar();
    // Hidden before esperaMs passed, the request is dropped rather than shown late.
    QTest::qWait(GloboPestana::esperaMs + 100);
    EXPECT_FALSE(g.mostrado());
}

// The bubble stands just below its chip, with its tip over the chip's centre; another app
// coming to the front takes it away.
TEST(GloboPestana, PointsAtItsChipAndGoesWhenTheAppIsNoLongerInFront) {
    QWidget ventana;
    ventana.resize(700, 200);
    auto* ficha = new QWidget(&ventana);
    ficha->setGeometry(300, 40, 100, 30);
    ventana.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    // The app must be in front, since the inactive state hides the bubble.
    QApplication::setActiveWindow(&ventana);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    GloboPestana& g = GloboPestana::compartido();
    GloboPestana::ocultar();
    // Clears whatever an earlier test left in the shared bubble, so this show waits out its delay.
    QTest::qWait(GloboPestana::rachaMs + 50);

    GloboPestana::programar(ficha, QStringLiteral("Torvel producción"), QStringLiteral("Alt+1"));
    ASSERT_TRUE(apoyo::esperar([&] { return g.mostrado(); }, 3000));
    const QRect marco(ficha->mapToGlobal(QPoint(0, 0)), ficha->size());
    // Just below the chip: its global bottom edge plus the gap. A chip at global y 40 with height
    // 30 puts the bubble at 70 + separacion.
    EXPECT_EQ(g.y(), marco.y() + marco.height() + GloboPestana::separacion);
    // The tip, at puntaX inside the bubble, stands over the chip's centre to within one pixel.
    EXPECT_NEAR(g.x() + g.puntaX(), marco.x() + marco.width() / 2.0, 1.0);
    // The tip: painted over the chip's centre, in the top rows where the corners are empty.
    const QImage foto = g.grab().toImage();
    const QColor cuerpo = QColor::fromRgbF(0.15f, 0.16f, 0.19f);
    // A pixel counts as bubble body when each channel is within 12 of the body colour.
    auto parecido = [&](QPoint p) {
        const QColor c = foto.pixelColor(p);
        return std::abs(c.red() - cuerpo.red()) < 12 && std::abs(c.green() - cuerpo.green()) < 12 &&
               std::abs(c.blue() - cuerpo.blue()) < 12;
    };
    // Two rows above the tip's base, only the tip is painted; near the top-left corner at x 4 the
    // bubble is empty.
    EXPECT_TRUE(parecido(QPoint(int(g.puntaX()), GloboPestana::puntaAlto - 2)));
    EXPECT_FALSE(parecido(QPoint(4, GloboPestana::puntaAlto - 4)));
    EXPECT_TRUE(parecido(QPoint(g.width() / 2, g.height() - 4)));

    // Another app in front: the bubble goes, and a pending one is dropped.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(g.mostrado());
    GloboPestana::programar(ficha, QStringLiteral("Torvel producción"), std::nullopt);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    // A request still waiting is dropped too, and no late show follows.
    EXPECT_FALSE(g.pendiente());
    QTest::qWait(GloboPestana::esperaMs + 100);
    EXPECT_FALSE(g.mostrado());
}
