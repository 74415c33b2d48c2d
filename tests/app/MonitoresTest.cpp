#include "app/ClicNativo.h"
#include "app/Monitores.h"
#include "sessions/Banco.h"
#include "sessions/Sesiones.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// A widget that counts the presses it is given, standing for a list under its rows.
struct Lista : QWidget {
    int presiones = 0;
    using QWidget::QWidget;
    void mousePressEvent(QMouseEvent* e) override {
        ++presiones;
        e->accept();
    }
};

struct Escena {
    Banco banco;
    MonitoresVentana monitores{banco.s()};
    QWidget ventana;
    Lista* lista = new Lista(&ventana);
    ClicNativo::Vista* fila = nullptr;
    QLineEdit* campo = new QLineEdit(&ventana);
    int clics = 0, dobles = 0, menu = 0;

    Escena() {
        ventana.resize(400, 300);
        lista->setGeometry(0, 60, 400, 200);
        campo->setGeometry(10, 265, 100, 25);
        fila = new ClicNativo::Vista(lista, &banco.s());
        fila->setGeometry(0, 10, 400, 30);
        ClicNativo c;
        c.alClic = [this] { ++clics; };
        c.alDobleClic = [this] { ++dobles; };
        c.arrastreId = QUuid::createUuid();
        c.arrastrePrefijo = QStringLiteral("srv:");
        c.menu = {{QStringLiteral("Conectar"), QString(), [this] { ++menu; }}};
        fila->fijar(c);
        ventana.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    }
    // Presses as the window system delivers them: to the window first.
    void enviar(QEvent::Type tipo, QPoint donde, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWindow* w = ventana.windowHandle();
        const Qt::MouseButtons botones = tipo == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(tipo, QPointF(donde), w->mapToGlobal(QPointF(donde)), Qt::LeftButton, botones, mods);
        QApplication::sendEvent(w, &e);
    }
    void clic(QPoint donde, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        enviar(QEvent::MouseButtonPress, donde, mods);
        enviar(QEvent::MouseButtonRelease, donde, mods);
    }
    void dobleClic(QPoint donde) {
        clic(donde);
        enviar(QEvent::MouseButtonDblClick, donde);
        enviar(QEvent::MouseButtonRelease, donde);
    }
};

}  // namespace

TEST(Monitores, RowPressGoesToItsBridgeAndNotToTheList) {
    Escena s;
    s.clic(QPoint(50, 80));
    EXPECT_EQ(s.clics, 1);
    EXPECT_EQ(s.lista->presiones, 0);
    s.dobleClic(QPoint(50, 80));
    EXPECT_EQ(s.clics, 2);
    EXPECT_EQ(s.dobles, 1);
    // Below the rows the list gets its click.
    s.clic(QPoint(50, 200));
    EXPECT_EQ(s.lista->presiones, 1);
}

TEST(Monitores, ControlClickIsPassedOnAndOpensTheRowsMenu) {
    Escena s;
    s.enviar(QEvent::MouseButtonPress, QPoint(50, 80), Qt::ControlModifier);
    EXPECT_EQ(s.clics, 0);
    ASSERT_TRUE(apoyo::esperar([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 2000));
    auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_EQ(m->actions().size(), 1);
    EXPECT_EQ(m->actions().first()->text(), QStringLiteral("Conectar"));
    m->close();
}

TEST(Monitores, DoubleClickInTheTopStripZoomsUnlessATextIsBeingEdited) {
    Escena s;
    s.campo->clearFocus();
    s.dobleClic(QPoint(200, 10));
    EXPECT_TRUE(apoyo::esperar([&] { return s.ventana.isMaximized(); }, 2000));
    s.dobleClic(QPoint(200, 10));
    EXPECT_TRUE(apoyo::esperar([&] { return !s.ventana.isMaximized(); }, 2000));
    s.dobleClic(QPoint(200, 50));  // below the strip
    QTest::qWait(50);
    EXPECT_FALSE(s.ventana.isMaximized());
    s.ventana.activateWindow();
    s.campo->setFocus();
    ASSERT_TRUE(apoyo::esperar([&] { return s.campo->hasFocus(); }, 2000));
    s.dobleClic(QPoint(200, 10));
    QTest::qWait(50);
    EXPECT_FALSE(s.ventana.isMaximized());
}

// Two panels side by side: a click into the one that is not active makes it active and
// still reaches what lies under it; a click where no panel is changes nothing.
TEST(Monitores, AClickIntoAPanelMakesItTheActiveOne) {
    Escena s;
    auto* izquierdo = new Panel;
    auto* derecho = new Panel;
    auto* caja = new Lista(&s.ventana);
    caja->setGeometry(0, 100, 200, 100);
    auto* otra = new Lista(&s.ventana);
    otra->setGeometry(200, 100, 200, 100);
    caja->show();
    otra->show();
    izquierdo->fijarContenedor(caja);
    derecho->fijarContenedor(otra);
    s.banco.s().reemplazarPaneles({izquierdo, derecho}, izquierdo->id(), Orientacion::horizontal);
    int cambios = 0;
    QObject::connect(&s.banco.s(), &Sesiones::cambio, [&] { ++cambios; });

    s.clic(QPoint(300, 150));
    EXPECT_EQ(s.banco.s().panelActivo(), derecho->id());
    EXPECT_EQ(cambios, 1);
    EXPECT_EQ(otra->presiones, 1);
    s.clic(QPoint(300, 150));  // already active: nothing to announce
    EXPECT_EQ(cambios, 1);
    s.clic(QPoint(200, 30));  // no panel there
    EXPECT_EQ(s.banco.s().panelActivo(), derecho->id());
    s.clic(QPoint(50, 150));
    EXPECT_EQ(s.banco.s().panelActivo(), izquierdo->id());
    EXPECT_EQ(caja->presiones, 1);
}

TEST(Monitores, ADragMarkLeftAfterTheButtonComesUpIsCleared) {
    Escena s;
    s.banco.s().fijarArrastrando(QUuid::createUuid());
    s.enviar(QEvent::MouseButtonRelease, QPoint(300, 200));
    EXPECT_TRUE(s.banco.s().arrastrando());
    EXPECT_TRUE(apoyo::esperar([&] { return !s.banco.s().arrastrando(); }, 2000));
}

// Escape goes on to the widget with the focus, whatever the window is called: an open list or
// an edit takes it first, and the settings window closes itself on one nothing inside took.
TEST(Monitores, EscapeGoesOnToTheFocusedWidget) {
    Escena s;
    struct Campo : QLineEdit {
        int escapes = 0;
        void keyPressEvent(QKeyEvent* e) override {
            if (e->key() == Qt::Key_Escape) ++escapes;
            QLineEdit::keyPressEvent(e);
        }
    };
    QWidget ajustes;
    ajustes.setObjectName(QStringLiteral("ajustes"));
    ajustes.setWindowTitle(QStringLiteral("Ajustes"));
    auto* campo = new Campo;
    campo->setParent(&ajustes);
    ajustes.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ajustes));
    QApplication::setActiveWindow(&ajustes);
    campo->setFocus();
    ASSERT_TRUE(apoyo::esperar([&] { return campo->hasFocus(); }, 2000));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(ajustes.windowHandle(), &esc);
    EXPECT_EQ(campo->escapes, 1);
    EXPECT_TRUE(ajustes.isVisible());
}
