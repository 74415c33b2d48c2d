// The floating balloon: one on screen at a time, placed at the top centre of the screen, never
// taking the focus, and gone by itself after its time.
#include "editors/Globo.h"
#include "support/Apoyo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Closed and deleted: the balloon is gone for good.
bool ido(const QPointer<QWidget>& p) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return p.isNull();
}

TEST(Globo, UnoALaVezArribaAlCentroYSinTomarElFoco) {
    QWidget ventana;
    auto* campo = new QLineEdit(&ventana);
    ventana.show();
    QApplication::setActiveWindow(&ventana);
    campo->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ventana));

    Globo::mostrar(QStringLiteral("corto"), QStringLiteral("copiada al portapapeles"));
    QPointer<QWidget> primero = Globo::actual();
    ASSERT_TRUE(primero);
    EXPECT_TRUE(primero->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &ventana);
    EXPECT_EQ(QApplication::focusWidget(), campo);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(primero->y(), area.top() + 60);
    EXPECT_LE(std::abs(primero->geometry().center().x() - area.center().x()), 1);
    const int anchoCorto = primero->width();

    Globo::mostrar(QStringLiteral("una contraseña bastante más larga"), QStringLiteral("copiada al portapapeles"));
    QPointer<QWidget> segundo = Globo::actual();
    ASSERT_TRUE(segundo);
    EXPECT_NE(segundo, primero);
    // The first one is off the screen at once, without waiting for its fade.
    EXPECT_TRUE(!primero || !primero->isVisible());
    EXPECT_TRUE(segundo->isVisible());
    EXPECT_GT(segundo->width(), anchoCorto);
    EXPECT_LE(std::abs(segundo->geometry().center().x() - area.center().x()), 1);
    EXPECT_EQ(segundo->findChild<QLabel*>(QStringLiteral("texto"))->text(),
              QStringLiteral("una contraseña bastante más larga"));
    EXPECT_EQ(QApplication::focusWidget(), campo);
    EXPECT_TRUE(apoyo::esperar([&] { return ido(primero); }, 1000));
    EXPECT_EQ(Globo::actual(), segundo.data());
}

TEST(Globo, ElReemplazadoNoAcortaAlNuevoYEsteSeVaSolo) {
    QElapsedTimer reloj;
    reloj.start();
    Globo::mostrar(QStringLiteral("a"), QStringLiteral("b"));
    QTest::qWait(1000);
    Globo::mostrar(QStringLiteral("c"), QStringLiteral("d"));
    QElapsedTimer desdeSegundo;
    desdeSegundo.start();
    QPointer<QWidget> segundo = Globo::actual();
    // Past the moment the first one would have faded out and closed.
    while (reloj.elapsed() < Globo::kVisibleMs + Globo::kSalidaMs + 200) QTest::qWait(50);
    ASSERT_TRUE(segundo);
    EXPECT_TRUE(segundo->isVisible());
    EXPECT_EQ(Globo::actual(), segundo.data());

    EXPECT_TRUE(apoyo::esperar([&] { return ido(segundo); }, 5000));
    EXPECT_GE(desdeSegundo.elapsed(), Globo::kVisibleMs);
    EXPECT_EQ(Globo::actual(), nullptr);
}

}  // namespace
