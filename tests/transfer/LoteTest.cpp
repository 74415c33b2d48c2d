// Transfer batches: progress, speed over the last two seconds, time left and summaries.
#include "transfer/Lote.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <limits>

namespace {

struct Reloj_ {
    double t = 1000;
    Reloj reloj() { return [this] { return Fecha{t}; }; }
};

QList<Transferencia*> archivos(std::initializer_list<std::pair<const char*, qint64>> l) {
    QList<Transferencia*> r;
    for (const auto& [n, t] : l) r << new Transferencia(QString::fromUtf8(n), t);
    return r;
}

TEST(Lote, FractionAndPercentages) {
    Reloj_ r;
    Lote vacio(Lote::Sentido::subida, "/d", "srv", {}, r.reloj());
    EXPECT_EQ(vacio.fraccion(), 0.0);
    vacio.fijarTerminado(true);
    EXPECT_EQ(vacio.fraccion(), 1.0);

    Lote l(Lote::Sentido::bajada, "/d", "srv", archivos({{"a", 100}, {"b", 0}}), r.reloj());
    EXPECT_EQ(l.total(), 100);
    l.avanzar(29);
    EXPECT_EQ(l.porcentaje(), 29);  // 0.29 * 100 in floating point truncates to 28
    l.avanzar(250);  // a file that grew on its way
    EXPECT_EQ(l.fraccion(), 1.0);
    // Something is left while the batch runs: 100 % is its end's alone.
    EXPECT_EQ(l.porcentaje(), 99);
    EXPECT_TRUE(l.resumen().contains(QStringLiteral("(99 %)"))) << l.resumen().toStdString();
    l.fijarTerminado(true);
    EXPECT_EQ(l.porcentaje(), 100);

    Transferencia* a = l.archivos()[0];
    Transferencia* b = l.archivos()[1];
    a->fijarHecho(29);
    EXPECT_EQ(a->porcentaje(), 29);
    EXPECT_NEAR(a->fraccion(), 0.29, 1e-12);
    EXPECT_EQ(b->fraccion(), 0.0);
    b->fijarEstado(Transferencia::Estado::error("x"));
    EXPECT_EQ(b->fraccion(), 0.0);
    b->fijarEstado(Transferencia::Estado::lista());
    EXPECT_EQ(b->fraccion(), 1.0);
    EXPECT_EQ(Transferencia::Estado::error("x"), Transferencia::Estado::error("x"));
    EXPECT_NE(Transferencia::Estado::error("x"), Transferencia::Estado::error("y"));
    EXPECT_EQ(a->parent(), &l);
}

TEST(Lote, SpeedOverTheLastTwoSeconds) {
    Reloj_ r;
    Lote l(Lote::Sentido::subida, "/d", "srv", archivos({{"a", 10000}}), r.reloj());
    QSignalSpy hecho(&l, &Lote::hechoCambio);
    l.avanzar(100);
    EXPECT_EQ(l.velocidad(), 0.0);  // one sample
    EXPECT_FALSE(l.restante());
    l.avanzar(200);                 // same instant
    EXPECT_EQ(l.velocidad(), 0.0);
    r.t += 1.0;
    l.avanzar(1100);
    r.t += 1.0;
    l.avanzar(2100);  // the first two samples are exactly 2.0 s old: kept
    EXPECT_EQ(l.muestras().size(), 4);
    EXPECT_EQ(l.velocidad(), 1000.0);
    ASSERT_TRUE(l.restante());
    EXPECT_EQ(*l.restante(), 7.9);
    r.t += 0.01;
    l.avanzar(2110);  // now 2.01 s old: dropped
    EXPECT_EQ(l.muestras().size(), 3);
    EXPECT_NEAR(l.velocidad(), (2110.0 - 1100.0) / 1.01, 1e-9);
    EXPECT_EQ(hecho.count(), 5);

    l.avanzar(20000);  // past the total: no bytes left, never a negative time
    ASSERT_TRUE(l.restante());
    EXPECT_EQ(*l.restante(), 0.0);
}

TEST(Lote, SizesBeyondSixtyFourBitsStayAtTheLargest) {
    Lote l(Lote::Sentido::subida, "/d", "srv",
           archivos({{"a", std::numeric_limits<qint64>::max()}, {"b", 10}}));
    EXPECT_EQ(l.total(), std::numeric_limits<qint64>::max());
    l.avanzar(std::numeric_limits<qint64>::max() / 2);
    EXPECT_EQ(l.porcentaje(), 49);
}

TEST(Lote, TimeText) {
    const std::pair<double, const char*> casos[] = {{0, "0 s"},     {42.7, "42 s"},   {59.9, "59 s"},
                                                    {60, "1:00"},   {187.9, "3:07"}, {3600, "60:00"},
                                                    {1e30, "153722867280912930:07"}};
    for (const auto& [s, t] : casos) EXPECT_EQ(Lote::tiempo(s), QString::fromUtf8(t)) << s;
}

TEST(Lote, Summaries) {
    Reloj_ r;
    Lote l(Lote::Sentido::bajada, "/d", "srv", archivos({{"a", 100}, {"dir/b", 200}}), r.reloj());
    EXPECT_EQ(l.resumen(), QStringLiteral("Bajando 0/2 · 0 bytes de 300 bytes (0 %)"));
    l.archivos()[0]->fijarEstado(Transferencia::Estado::lista());
    l.archivos()[1]->fijarEstado(Transferencia::Estado::activa());
    l.archivos()[1]->fijarHecho(58);
    l.avanzar(0);
    r.t += 2;
    l.avanzar(150);
    EXPECT_EQ(l.resumen(), QStringLiteral("Bajando 2/2 · dir/b 29 % · 150 bytes de 300 bytes (50 %) · 75 bytes/s · faltan 2 s"));

    l.fijarError(QStringLiteral("tar: algo falló"));
    // What failed, on which item (the one that had not arrived), and why.
    EXPECT_EQ(l.resumen(), QStringLiteral("No se pudo bajar «dir»: tar: algo falló"));

    Lote s(Lote::Sentido::subida, "/d", "srv", archivos({{"a", 1500}}), r.reloj());
    s.fijarTerminado(true);
    EXPECT_EQ(s.resumen(), QStringLiteral("Subido 1 archivo · 2 KB"));
    s.fijarError(QStringLiteral("sin espacio"));  // failed: the error, not the finished text
    EXPECT_EQ(s.resumen(), QStringLiteral("No se pudo subir «a»: sin espacio"));

    Lote ninguno(Lote::Sentido::subida, "/d", "srv", {}, r.reloj());
    ninguno.fijarTerminado(true);
    EXPECT_EQ(ninguno.resumen(), QStringLiteral("Subidos 0 archivos · 0 bytes"));
    Lote varios(Lote::Sentido::bajada, "/d", "srv", archivos({{"a", 1'500'000}, {"b", 0}}), r.reloj());
    varios.fijarTerminado(true);
    EXPECT_EQ(varios.resumen(), QStringLiteral("Bajados 2 archivos · 1.5 MB"));
}

TEST(Lote, CancelIsInstalledByThePump) {
    Lote l(Lote::Sentido::subida, "/d", "srv", {});
    EXPECT_FALSE(l.cancelar());
    int veces = 0;
    l.fijarCancelar([&] { ++veces; });
    l.cancelar()();
    EXPECT_EQ(veces, 1);
}

// A batch the user stopped reads as stopped once it has ended: not as done, not as failed.
// One whose files all arrived anyway, or that had ended already, reads as done; a failure
// of its own still reads as the failure.
TEST(Lote, AStoppedBatchReadsAsStopped) {
    struct Caso {
        Lote::Sentido sentido;
        bool antesDelFin;  // stopped while it ran
        int llegan;        // files that arrived, of two
        const char* error;
        const char* resumen;
        bool detenido;
    };
    const Caso casos[] = {
        {Lote::Sentido::bajada, true, 0, nullptr, "Bajada cancelada", true},
        {Lote::Sentido::subida, true, 1, nullptr, "Subida cancelada", true},
        {Lote::Sentido::bajada, true, 2, nullptr, "Bajados 2 archivos · 300 bytes", false},
        {Lote::Sentido::subida, false, 1, nullptr, "Subidos 2 archivos · 300 bytes", false},
        {Lote::Sentido::bajada, true, 1, "sin espacio", "No se pudo bajar «b»: sin espacio", false},
    };
    for (const Caso& c : casos) {
        Lote l(c.sentido, "/d", "srv", archivos({{"a", 100}, {"b", 200}}));
        int paradas = 0;
        l.fijarCancelar([&] { ++paradas; });
        if (!c.antesDelFin) l.fijarTerminado(true);
        l.cancelar()();
        EXPECT_EQ(paradas, 1);
        EXPECT_EQ(l.cancelado(), c.antesDelFin);
        for (int i = 0; i < c.llegan; ++i) l.archivos()[i]->fijarEstado(Transferencia::Estado::lista());
        if (c.error) l.fijarError(QString::fromUtf8(c.error));
        EXPECT_FALSE(l.detenido()) << "not before it has ended";
        l.fijarTerminado(true);
        EXPECT_EQ(l.resumen(), QString::fromUtf8(c.resumen));
        EXPECT_EQ(l.detenido(), c.detenido) << c.resumen;
    }
    // The action may outlive its batch (a copy held by a view): calling it then only stops.
    std::function<void()> copia;
    int paradas = 0;
    {
        Lote l(Lote::Sentido::bajada, "/d", "srv", {});
        l.fijarCancelar([&] { ++paradas; });
        copia = l.cancelar();
    }
    copia();
    EXPECT_EQ(paradas, 1);
}

}  // namespace
