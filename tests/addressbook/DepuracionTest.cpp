#include "addressbook/Depuracion.h"
#include "support/Apoyo.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

TEST(Depuracion, SwitchIsExactlyOne) {
    struct Caso { const char* valor; bool activa; } casos[] = {{"1", true}, {"true", false}, {"01", false}, {"", false}, {nullptr, false}};
    for (const auto& c : casos) {
        if (c.valor) qputenv("PELLMORA_DEBUG", c.valor);
        else qunsetenv("PELLMORA_DEBUG");
        Depuracion::releerEntorno();
        EXPECT_EQ(Depuracion::activa(), c.activa) << (c.valor ? c.valor : "(unset)");
    }
    qunsetenv("PELLMORA_DEBUG");
    Depuracion::releerEntorno();
}

TEST(Depuracion, StampIsMillisecondsSinceTheOrigin) {
    Depuracion::fijarT0(0);
    // With no timed action yet the stamp counts from 2001-01-01.
    EXPECT_EQ(Depuracion::linea(QStringLiteral("hola"), 1.5), QStringLiteral("[1500.0 ms] hola\n"));
    Depuracion::fijarT0(1000.0);
    EXPECT_EQ(Depuracion::linea(QStringLiteral("pestaña activa"), 1001.25), QStringLiteral("[1250.0 ms] pestaña activa\n"));
    Depuracion::fijarT0(0);
}

TEST(Depuracion, IdleProbeReportsOnceAfterSixQuietTicks) {
    // Runs in a child so the trace goes to a standard error we can read.
    auto entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1"));
    entorno.insert(QStringLiteral("PELLMORA_PRUEBA_SONDA"), QStringLiteral("1"));
    auto r = apoyo::correr(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--gtest_filter=Depuracion.SondaHija")}, entorno);
    ASSERT_EQ(r.estado, 0) << r.salida.constData();
    const QString err = QString::fromUtf8(r.errores);
    EXPECT_EQ(err.count(QStringLiteral("hilo principal libre (descontando la espera: ")), 1) << err.toStdString();
}

TEST(Depuracion, SondaHija) {
    if (qEnvironmentVariable("PELLMORA_PRUEBA_SONDA") != QLatin1String("1")) GTEST_SKIP() << "run by IdleProbeReportsOnceAfterSixQuietTicks";
    Depuracion::releerEntorno();
    Depuracion::reiniciarT0();
    Depuracion::esperarQuieto(0);
    apoyo::esperar([] { return false; }, 300);
}
