#include "addressbook/Depuracion.h"
#include "support/Apoyo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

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
    // The trace goes into a pipe this process reads, so it can run until the probe has spoken
    // (on a busy machine six quiet ticks in a row may take a while), then a little longer in
    // case it speaks twice; what it wrote goes on to the real standard error at the end.
    const int real = ::dup(STDERR_FILENO);
    int tubo[2];
    ASSERT_EQ(::pipe2(tubo, O_NONBLOCK | O_CLOEXEC), 0);
    ::dup2(tubo[1], STDERR_FILENO);
    QByteArray escrito;
    auto leer = [&] {
        char b[4096];
        ssize_t n;
        while ((n = ::read(tubo[0], b, sizeof b)) > 0) escrito.append(b, n);
    };
    Depuracion::releerEntorno();
    Depuracion::reiniciarT0();
    Depuracion::esperarQuieto(0);
    QEventLoop bucle;
    QTimer mirar;
    mirar.callOnTimeout([&] {
        leer();
        if (escrito.contains("hilo principal libre")) bucle.quit();
    });
    mirar.start(20);
    QTimer::singleShot(120000, &bucle, &QEventLoop::quit);
    bucle.exec();
    // Idle ticks after the report would report again.
    QTimer::singleShot(100, &bucle, &QEventLoop::quit);
    bucle.exec();
    leer();
    ::dup2(real, STDERR_FILENO);
    EXPECT_EQ(::write(STDERR_FILENO, escrito.constData(), size_t(escrito.size())), escrito.size());
}
