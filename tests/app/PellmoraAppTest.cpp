#include "app/PellmoraApp.h"
#include "support/Apoyo.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

TEST(PellmoraApp, DarkAppearanceWhateverTheSystemUses) {
    QApplication::setPalette(QPalette(Qt::white));  // a light system palette
    PellmoraApp::aplicarAparienciaOscura();
    const QPalette p = QApplication::palette();
    EXPECT_LT(p.color(QPalette::Window).lightness(), 60);
    EXPECT_LT(p.color(QPalette::Base).lightness(), 60);
    EXPECT_GT(p.color(QPalette::WindowText).lightness(), 200);
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

TEST(PellmoraApp, WithoutPromptVariablesTheAppRuns) {
    // The app mode keeps running (a window is up) until it is asked to quit; it writes
    // no answer to standard output.
    QProcess p;
    auto e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("PELLMORA_ASKPASS_ID"));
    e.remove(QStringLiteral("PELLMORA_ASKPASS_LLAVE"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(e);
    p.start(apoyo::ejecutablePellmora(), {QStringLiteral("contraseña:")});
    ASSERT_TRUE(p.waitForStarted());
    EXPECT_FALSE(p.waitForFinished(1500));
    p.terminate();
    p.waitForFinished(3000);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}
