#include "browser/PedirNombre.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Answers the next name prompt as a person would, once its modal loop runs.
void responder(std::function<void(QDialog*)> accion) {
    auto* reloj = new QTimer;
    reloj->setInterval(5);
    QObject::connect(reloj, &QTimer::timeout, [reloj, accion] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || d->objectName() != QLatin1String("pedirNombre") || !d->isVisible()) return;
        reloj->stop();
        reloj->deleteLater();
        accion(d);
    });
    reloj->start();
}

QPushButton* boton(QDialog* d, const QString& texto) {
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == texto) return b;
    return nullptr;
}

enum class Respuesta { Aceptar, Cancelar, Intro, Escape };

struct Caso {
    const char* nombre;
    QString inicial;
    std::optional<QString> escrito;  // replaces the field's text when set
    Respuesta respuesta;
    std::optional<QString> esperado;
};

class PedirNombreTest : public ::testing::TestWithParam<Caso> {};

TEST_P(PedirNombreTest, DevuelveLoQueElUsuarioAcepta) {
    const Caso& c = GetParam();
    QString mensaje, visto;
    bool aceptarPorDefecto = false;
    responder([&](QDialog* d) {
        auto* campo = d->findChild<QLineEdit*>(QStringLiteral("nombre"));
        ASSERT_NE(campo, nullptr);
        visto = campo->text();
        mensaje = d->findChild<QLabel*>(QStringLiteral("mensaje"))->text();
        auto* aceptar = boton(d, QStringLiteral("Aceptar"));
        ASSERT_NE(aceptar, nullptr);
        ASSERT_NE(boton(d, QStringLiteral("Cancelar")), nullptr);
        aceptarPorDefecto = aceptar->isDefault();
        if (c.escrito) {
            campo->selectAll();
            QTest::keyClick(campo, Qt::Key_Backspace);
            QTest::keyClicks(campo, *c.escrito);
        }
        switch (c.respuesta) {
        case Respuesta::Aceptar: QTest::mouseClick(aceptar, Qt::LeftButton); break;
        case Respuesta::Cancelar: QTest::mouseClick(boton(d, QStringLiteral("Cancelar")), Qt::LeftButton); break;
        case Respuesta::Intro: QTest::keyClick(campo, Qt::Key_Return); break;
        case Respuesta::Escape: QTest::keyClick(campo, Qt::Key_Escape); break;
        }
    });
    const std::optional<QString> r = pedirNombre(QStringLiteral("Nuevo nombre para «x»"), c.inicial);
    EXPECT_EQ(mensaje, QStringLiteral("Nuevo nombre para «x»"));
    EXPECT_EQ(visto, c.inicial);
    EXPECT_TRUE(aceptarPorDefecto);
    EXPECT_EQ(r, c.esperado);
}

const Caso casos[] = {
    {"SinEditarDevuelveElInicialRecortado", QStringLiteral(" \tprod \t"), std::nullopt, Respuesta::Aceptar, QStringLiteral("prod")},
    {"BlancosExterioresFueraInterioresQuedan", QString(), QStringLiteral("  mi grupo  "), Respuesta::Aceptar, QStringLiteral("mi grupo")},
    {"IntroAcepta", QStringLiteral("a"), QStringLiteral("web"), Respuesta::Intro, QStringLiteral("web")},
    {"CampoVacioNoDevuelveNada", QStringLiteral("prod"), QString(), Respuesta::Aceptar, std::nullopt},
    {"SoloBlancosNoDevuelveNada", QStringLiteral("prod"), QStringLiteral("   "), Respuesta::Aceptar, std::nullopt},
    {"CancelarNoDevuelveNada", QStringLiteral("prod"), QStringLiteral("otro"), Respuesta::Cancelar, std::nullopt},
    {"EscapeNoDevuelveNada", QStringLiteral("prod"), std::nullopt, Respuesta::Escape, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Casos, PedirNombreTest, ::testing::ValuesIn(casos),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST(PedirNombre, ElCampoTieneElFocoAlAbrir) {
    bool foco = false;
    responder([&](QDialog* d) {
        // The window's own focus child: what receives the keys as soon as the dialog is active.
        foco = d->focusWidget() == d->findChild<QLineEdit*>(QStringLiteral("nombre"));
        d->reject();
    });
    EXPECT_EQ(pedirNombre(QStringLiteral("Nombre"), QStringLiteral("previo")), std::nullopt);
    EXPECT_TRUE(foco);
}

}  // namespace
