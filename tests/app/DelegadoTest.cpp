#include "app/ActualizacionPendiente.h"
#include "app/Aviso.h"
#include "app/Delegado.h"
#include "sessions/Banco.h"
#include "sessions/Restaurar.h"

#include <QCoreApplication>
#include <QMap>
#include <gtest/gtest.h>

namespace {

struct Arranque {
    Banco b;
    ActualizacionPendiente pendiente;
    QMap<QString, QString> variables;
    bool captura = false;
    int controlador = 0;
    int pasadas = 0;

    Delegado::Entorno entorno() {
        Delegado::Entorno e;
        e.captura = [this] { return captura; };
        e.variable = [this](const QString& n) -> std::optional<QString> {
            if (!variables.contains(n)) return std::nullopt;
            return variables.value(n);
        };
        e.pendiente = &pendiente;
        e.restauracion = &b.s().restauracion();
        e.arrancarActualizaciones = [this] { ++controlador; };
        e.sincronizar = [this] { ++pasadas; };
        return e;
    }
};

}  // namespace

TEST(Delegado, LaunchStartsTheUpdaterAndAnnouncesTheSimulatedUpdate) {
    struct Caso {
        bool captura;
        std::optional<QString> simular;
        int controlador;
        std::optional<QString> version;
    };
    const Caso casos[] = {
        {false, std::nullopt, 1, std::nullopt},
        {false, QStringLiteral("9.9"), 1, QStringLiteral("9.9")},
        {false, QString(), 1, QString()},  // set but empty still announces one
        {true, QStringLiteral("9.9"), 0, std::nullopt},
    };
    for (const Caso& c : casos) {
        Arranque a;
        a.captura = c.captura;
        if (c.simular) a.variables.insert(QStringLiteral("PELLMORA_SIMULAR_ACTUALIZACION"), *c.simular);
        Delegado d(a.entorno());
        d.arranqueTerminado();
        EXPECT_EQ(a.controlador, c.controlador);
        EXPECT_EQ(a.pendiente.version(), c.version);
        EXPECT_EQ(bool(a.pendiente.instalar()), c.version.has_value());
    }
}

TEST(Delegado, TheSimulatedInstallOnlyTellsAndKeepsRunning) {
    Arranque a;
    a.variables.insert(QStringLiteral("PELLMORA_SIMULAR_ACTUALIZACION"), QStringLiteral("9.9"));
    Delegado d(a.entorno());
    d.arranqueTerminado();
    QStringList avisos;
    Aviso::fijarDestino([&](const QString& t) { avisos << t; });
    a.b.s().restauracion().fijarConservarAlSalir(true);
    a.pendiente.instalar()();
    Aviso::fijarDestino({});
    EXPECT_EQ(avisos, QStringList{QStringLiteral("Simulación: aquí Pellmora se reiniciaría para instalar la 9.9")});
    EXPECT_FALSE(a.b.s().restauracion().conservarAlSalir());
}

TEST(Delegado, OnlyCloudPushesStartASyncPass) {
    Arranque a;
    Delegado d(a.entorno());
    d.notificacionRemota({{QStringLiteral("aps"), QVariantMap{{QStringLiteral("content-available"), 1}}}});
    d.notificacionRemota({});
    QVariantMap ck{{QStringLiteral("ce"), 2}, {QStringLiteral("cid"), QStringLiteral("iCloud.mx.pellmora.Pellmora")}};
    d.notificacionRemota({{QStringLiteral("ck"), ck}});
    EXPECT_EQ(a.pasadas, 0);  // not inside the callback
    ASSERT_TRUE(apoyo::esperar([&] { return a.pasadas > 0; }, 2000));
    QCoreApplication::processEvents();
    EXPECT_EQ(a.pasadas, 1);
    EXPECT_TRUE(Delegado::esDeLaNube({{QStringLiteral("ck"), ck}}));
    EXPECT_FALSE(Delegado::esDeLaNube({{QStringLiteral("ck"), QStringLiteral("x")}}));
}
