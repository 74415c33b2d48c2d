#include "app/PellmoraApp.h"
#include "support/Apoyo.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QProcess>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <memory>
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

TEST(PellmoraApp, TheMainWindowCarriesTheMenusAtTheEndOfItsTabStrip) {
    REQUIERE_CAJA();  // the app's shared address book and settings
    std::unique_ptr<QWidget> ventana(PellmoraApp::hacerVentanaPrincipal());
    EXPECT_EQ(ventana->minimumSize(), QSize(900, 560));
    EXPECT_EQ(ventana->windowTitle(), QStringLiteral("Pellmora"));
    auto* boton = ventana->findChild<QToolButton*>(QStringLiteral("botonMenu"));
    ASSERT_NE(boton, nullptr);
    EXPECT_EQ(boton->parentWidget()->objectName(), QStringLiteral("barraPestanas"));
    ASSERT_NE(boton->menu(), nullptr);
    QStringList menus;
    for (QAction* a : boton->menu()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"Pellmora", "Archivo", "Edición", "Ver", "Servidor"}));
    // Every command is the window's too, so its keys work without opening a menu.
    for (QAction* menu : boton->menu()->actions())
        for (QAction* a : menu->menu()->actions()) {
            if (a->isSeparator()) continue;
            EXPECT_TRUE(ventana->actions().contains(a)) << a->text().toStdString();
        }
}
