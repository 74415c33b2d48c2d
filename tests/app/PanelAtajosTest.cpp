#include "app/Atajos.h"
#include "app/CapturaAtajo.h"
#include "app/PanelAtajos.h"
#include "platform/Preferencias.h"
#include "support/Apoyo.h"
#include "support/TextoPintado.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Comando = Atajos::Comando;

namespace {

class PanelAtajosT : public ::testing::Test {
protected:
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};
    Atajos atajos{prefs};
    PanelAtajos panel{atajos};

    void SetUp() override {
        panel.resize(680, 560);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
    QString texto(Comando c) { return panel.findChild<QLabel*>("texto." + Atajos::id(c))->text(); }
    bool restaurable(Comando c) { return !panel.findChild<QToolButton*>("restaurar." + Atajos::id(c))->isHidden(); }
    CapturaAtajo* campo(Comando c) { return panel.findChild<CapturaAtajo*>("captura." + Atajos::id(c)); }
    // Clicks the shortcut cell (through the text over it) and types a combination; ⌘ is Ctrl+Shift here.
    void teclear(Comando c, Qt::Key k, Qt::KeyboardModifiers m) {
        CapturaAtajo* f = campo(c);
        panel.activateWindow();
        QTest::mouseClick(f, Qt::LeftButton, {}, f->rect().center());
        ASSERT_TRUE(f->capturando());
        QTest::keyClick(f, k, m);
    }
    static constexpr Qt::KeyboardModifiers kCmd = Qt::ControlModifier | Qt::ShiftModifier;
};

}  // namespace

TEST_F(PanelAtajosT, ListsEveryCommandWithItsEffectiveShortcut) {
    for (Comando c : Atajos::todos()) {
        EXPECT_EQ(texto(c), atajos.atajo(c).texto());
        EXPECT_FALSE(restaurable(c));
        EXPECT_EQ(panel.findChild<QToolButton*>("restaurar." + Atajos::id(c))->toolTip(),
                  "Volver al de fábrica (" + Atajos::porOmision(c).texto() + ")");
    }
    EXPECT_EQ(texto(Comando::abrirEnTerminal), "—");
    EXPECT_EQ(panel.aviso(), "");
}

TEST_F(PanelAtajosT, TakingAnotherCommandsShortcutMovesItAndSaysSo) {
    teclear(Comando::terminalLocal, Qt::Key_N, kCmd);
    EXPECT_EQ(panel.aviso(), "Control+Mayúsculas+N ya lo usa «Nuevo servidor…»; se lo quité a ese.");
    EXPECT_FALSE(panel.findChild<QLabel*>("aviso")->isHidden());
    EXPECT_EQ(texto(Comando::terminalLocal), "Control+Mayúsculas+N");
    EXPECT_EQ(texto(Comando::nuevoServidor), "—");
    EXPECT_TRUE(restaurable(Comando::nuevoServidor));
    EXPECT_TRUE(restaurable(Comando::terminalLocal));
    const QJsonObject guardados = prefs.valor("atajos")->toObject();
    EXPECT_EQ(guardados.value("nuevoServidor").toString(), "");
    EXPECT_EQ(guardados.value("terminalLocal").toString(), "cmd+n");

    // Restoring one command checks nothing: both now show ⌘N, and the notice goes.
    panel.findChild<QToolButton*>("restaurar.nuevoServidor")->click();
    EXPECT_EQ(texto(Comando::nuevoServidor), "Control+Mayúsculas+N");
    EXPECT_EQ(texto(Comando::terminalLocal), "Control+Mayúsculas+N");
    EXPECT_EQ(panel.aviso(), "");
    EXPECT_TRUE(panel.findChild<QLabel*>("aviso")->isHidden());
}

TEST_F(PanelAtajosT, AKeyTheAppHoldsForGoodIsRefusedAndSaysSo) {
    // ⌘Q quits and ⌘C copies in the terminal: the command keeps its shortcut, nothing is stored.
    const std::pair<Qt::Key, const char*> casos[] = {{Qt::Key_Q, "Salir de Pellmora"}, {Qt::Key_C, "Copiar"}};
    for (const auto& [tecla, titulo] : casos) {
        teclear(Comando::llaves, tecla, kCmd);
        EXPECT_TRUE(panel.aviso().endsWith(QStringLiteral("ya lo usa «") + QString::fromUtf8(titulo) + QStringLiteral("»; elige otra.")))
            << panel.aviso().toStdString();
        EXPECT_EQ(texto(Comando::llaves), "Control+Mayúsculas+K");
        EXPECT_FALSE(restaurable(Comando::llaves));
        EXPECT_FALSE(prefs.valor("atajos").has_value());
    }
}

TEST_F(PanelAtajosT, ItsOwnShortcutIsNoClashButBecomesACustomEntry) {
    teclear(Comando::terminalLocal, Qt::Key_N, kCmd);
    ASSERT_NE(panel.aviso(), "");
    teclear(Comando::llaves, Qt::Key_K, kCmd);
    EXPECT_EQ(panel.aviso(), "");
    EXPECT_EQ(texto(Comando::llaves), "Control+Mayúsculas+K");
    EXPECT_TRUE(restaurable(Comando::llaves));
}

TEST_F(PanelAtajosT, EscapeAndKeysWithoutCommandChangeNothing) {
    teclear(Comando::terminalLocal, Qt::Key_N, kCmd);
    const QString aviso = panel.aviso();
    const QJsonValue antes = *prefs.valor("atajos");

    teclear(Comando::llaves, Qt::Key_Escape, {});
    EXPECT_FALSE(campo(Comando::llaves)->capturando());
    teclear(Comando::llaves, Qt::Key_J, Qt::AltModifier);  // no ⌘: refused, still recording
    EXPECT_TRUE(campo(Comando::llaves)->capturando());
    QTest::keyClick(campo(Comando::llaves), Qt::Key_Escape);
    EXPECT_EQ(panel.aviso(), aviso);
    EXPECT_EQ(*prefs.valor("atajos"), antes);
    EXPECT_EQ(texto(Comando::llaves), "Control+Mayúsculas+K");
}

TEST_F(PanelAtajosT, RestoreAllRemovesEveryEntryAndTheNotice) {
    teclear(Comando::terminalLocal, Qt::Key_N, kCmd);
    teclear(Comando::abrirEnTerminal, Qt::Key_O, kCmd | Qt::AltModifier);
    EXPECT_EQ(texto(Comando::abrirEnTerminal), "Control+Alt+Mayúsculas+O");
    panel.findChild<QPushButton*>("restaurarTodos")->click();
    EXPECT_EQ(panel.aviso(), "");
    for (Comando c : Atajos::todos()) {
        EXPECT_FALSE(restaurable(c));
        EXPECT_EQ(texto(c), Atajos::porOmision(c).texto());
    }
    EXPECT_TRUE(prefs.valor("atajos")->toObject().isEmpty());
}

// Every shortcut reads whole in Qt's Spanish key names, the longest a combination can have
// included: the text's own width fits inside its cell, the cells make one column, and the
// rows stay inside the settings window's width.
TEST_F(PanelAtajosT, EveryKeyTextFitsItsCell) {
    ASSERT_EQ(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L).toString(QKeySequence::NativeText), "Control+Mayúsculas+L")
        << "Qt's Spanish catalogue is not loaded";
    auto revisar = [&](const char* cuando) {
        int ancho = -1;
        for (Comando c : Atajos::todos()) {
            auto* etiqueta = panel.findChild<QLabel*>("texto." + Atajos::id(c));
            CapturaAtajo* celda = campo(c);
            const QString t = etiqueta->text();
            const qreal necesita = QFontMetricsF(etiqueta->font()).horizontalAdvance(t);
            EXPECT_LE(necesita, etiqueta->contentsRect().width()) << cuando << ": " << t.toStdString();
            EXPECT_TRUE(celda->rect().contains(etiqueta->geometry())) << cuando << ": " << t.toStdString();
            EXPECT_EQ(apoyo::lineasPintadas(etiqueta), QStringList{t}) << cuando;
            if (ancho >= 0) {
                EXPECT_EQ(celda->width(), ancho) << cuando << ": one column";
            }
            ancho = celda->width();
            EXPECT_LE(celda->mapTo(&panel, QPoint(celda->width(), 0)).x(), panel.width()) << cuando;
        }
    };
    revisar("factory");
    teclear(Comando::letraMasGrande, Qt::Key_Backspace, kCmd | Qt::AltModifier);
    EXPECT_EQ(texto(Comando::letraMasGrande), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_Backspace).toString(QKeySequence::NativeText));
    revisar("recorded");
}

// At one and a half times the font the hint over the list is read whole, on as many lines as
// the pane's width needs.
TEST(PanelAtajosFuente, TheHintIsWholeAtALargerFont) {
    const QFont antes = QApplication::font();
    QFont grande = antes;
    if (antes.pointSizeF() > 0) grande.setPointSizeF(antes.pointSizeF() * 1.5);
    else grande.setPixelSize(int(antes.pixelSize() * 1.5));
    QApplication::setFont(grande);
    {
        apoyo::CarpetaTemporal tmp;
        Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};
        Atajos atajos{prefs};
        PanelAtajos panel{atajos};
        panel.resize(680, 560);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QLabel* pista = nullptr;
        for (QLabel* l : panel.findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("Haz clic en la combinación"))) pista = l;
        ASSERT_TRUE(pista);
        EXPECT_LE(pista->x() + pista->width(), panel.width());
        const QMargins m = pista->contentsMargins();
        const QFontMetrics fm(pista->font());
        // Every word is inside the label's width and its lines fit its height.
        EXPECT_GE(pista->height(), pista->heightForWidth(pista->width()));
        EXPECT_GT(pista->heightForWidth(pista->width()), fm.height() + m.top() + m.bottom() - 1);
        EXPECT_TRUE(pista->wordWrap());
    }
    QApplication::setFont(antes);
}
