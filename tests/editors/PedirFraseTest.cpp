/*
 * Tests the passphrase prompt: an answer registered under "pedirFrase" checks the dialog as it
 * opens, types the case's text into its empty field and clicks the named button, then the test
 * compares what pedirFrase returned and checks the field was masked and focused.
 */
#include "editors/PedirFrase.h"
#include "support/Modales.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Caso {
    const char* nombre;
    QString explicacion;
    QString escrito;
    const char* boton;
    // std::nullopt stands for a cancelled prompt, while an empty QString is an accepted empty
    // phrase.
    std::optional<QString> esperado;
};

class PedirFraseTest : public ::testing::TestWithParam<Caso> {};

TEST_P(PedirFraseTest, DevuelveLaFraseTalCual) {
    const Caso& c = GetParam();
    bool enmascarada = false, conExplicacion = false, foco = false;
    apoyo::responder(QStringLiteral("pedirFrase"), [&](QWidget* d) {
        auto* campo = d->findChild<QLineEdit*>(QStringLiteral("frase"));
        enmascarada = campo->echoMode() == QLineEdit::Password;
        foco = d->focusWidget() == campo;
        conExplicacion = d->findChild<QLabel*>(QStringLiteral("explicacion")) != nullptr;
        EXPECT_TRUE(campo->text().isEmpty());
        campo->insert(c.escrito);
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text() == QLatin1String(c.boton)) QTest::mouseClick(b, Qt::LeftButton);
    });
    EXPECT_EQ(pedirFrase(QStringLiteral("Frase de mía"), c.explicacion), c.esperado);
    EXPECT_TRUE(enmascarada);
    EXPECT_TRUE(foco);
    EXPECT_EQ(conExplicacion, !c.explicacion.isEmpty());
    // Zero pending answers shows the dialog really opened and used the registered answer.
    EXPECT_EQ(apoyo::pendientes(), 0u);
}

const Caso casos[] = {
    {"VaciaEsUnaRespuesta", QString(), QString(), "Aceptar", QString()},
    {"BlancosAlrededorSeQuedan", QStringLiteral("Puedes dejarlo vacío."), QStringLiteral("  mi frase ñ "), "Aceptar",
     QStringLiteral("  mi frase ñ ")},
    {"CancelarNoDevuelveNada", QString(), QStringLiteral("escrita"), "Cancelar", std::nullopt},
};

// Test names come from each case's nombre, so every nombre must be unique and valid as a test
// name.
INSTANTIATE_TEST_SUITE_P(Casos, PedirFraseTest, ::testing::ValuesIn(casos),
                         [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
