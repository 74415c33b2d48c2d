#include "addressbook/Llavero.h"
#include "platform/Paquete.h"
#include "platform/Preferencias.h"
#include "platform/Secretos.h"
#include "support/Apoyo.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

QString cuentaNueva() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

Secretos::Consulta local(const QString& cuenta) { return {Paquete::identificador(), cuenta, false}; }
Secretos::Consulta nube(const QString& cuenta) { return {Paquete::identificador(), cuenta, true}; }

class LlaveroTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIERE_CAJA();
        Llavero::restablecer();
        Paquete::fijarDerechos({});
    }
    void TearDown() override {
        Paquete::fijarDerechos({});
        Llavero::restablecer();
    }
};

}  // namespace

TEST_F(LlaveroTest, WithoutEntitlementWritesGoToTheLocalVariant) {
    const QString cuenta = cuentaNueva();
    EXPECT_TRUE(Llavero::enICloud());
    ASSERT_TRUE(Llavero::guardarDatos(cuenta, "uno"));
    EXPECT_FALSE(Llavero::enICloud());  // the first synchronised attempt learned there is no right to it
    QByteArray d;
    EXPECT_EQ(Secretos::leer(local(cuenta), &d), Secretos::kExito);
    EXPECT_EQ(d, QByteArray("uno"));
    EXPECT_EQ(Llavero::leerDatos(cuenta), QByteArray("uno"));

    // A second write replaces the secret; never a duplicate.
    ASSERT_TRUE(Llavero::guardarDatos(cuenta, "dos"));
    EXPECT_EQ(Llavero::leerDatos(cuenta), QByteArray("dos"));
    QList<Secretos::Elemento> todos;
    Secretos::todos(Paquete::identificador(), false, &todos);
    EXPECT_EQ(std::count_if(todos.begin(), todos.end(), [&](const auto& e) { return e.cuenta == cuenta; }), 1);

    Llavero::borrar(cuenta);
    EXPECT_FALSE(Llavero::leerDatos(cuenta));
}

TEST_F(LlaveroTest, EntitledWritesGoToTheSynchronisedVariantAndReadsFallBack) {
    Paquete::fijarDerechos({{}, true});
    const QString soloLocal = cuentaNueva();
    ASSERT_EQ(Secretos::reemplazar(local(soloLocal), "viejo"), Secretos::kExito);
    EXPECT_EQ(Llavero::leerDatos(soloLocal), QByteArray("viejo"));  // the synchronised lookup missed

    ASSERT_TRUE(Llavero::guardarDatos(soloLocal, "nuevo"));
    EXPECT_TRUE(Llavero::enICloud());
    QByteArray d;
    EXPECT_EQ(Secretos::leer(nube(soloLocal), &d), Secretos::kExito);
    EXPECT_EQ(d, QByteArray("nuevo"));
    EXPECT_EQ(Secretos::leer(local(soloLocal), &d), Secretos::kExito);  // left as it was
    EXPECT_EQ(d, QByteArray("viejo"));
    EXPECT_EQ(Llavero::leerDatos(soloLocal), QByteArray("nuevo"));     // the synchronised one wins

    Llavero::borrar(soloLocal);
    EXPECT_EQ(Secretos::leer(nube(soloLocal), nullptr), Secretos::kNoEncontrado);
    EXPECT_EQ(Secretos::leer(local(soloLocal), nullptr), Secretos::kNoEncontrado);
}

TEST_F(LlaveroTest, BinarySecretsAndPassphrases) {
    const QString id = cuentaNueva();
    EXPECT_FALSE(Llavero::leerFrase(id));
    const QByteArray binario("\x00\xff\xfe-clave\n", 9);
    ASSERT_TRUE(Llavero::guardarDatos(id + QStringLiteral(".llave"), binario));
    EXPECT_EQ(Llavero::leerDatos(id + QStringLiteral(".llave")), binario);

    ASSERT_TRUE(Llavero::guardarDatos(id + QStringLiteral(".frase"), QStringLiteral("añejo secreto").toUtf8()));
    EXPECT_EQ(Llavero::leerFrase(id), QStringLiteral("añejo secreto"));
    ASSERT_TRUE(Llavero::guardarDatos(id + QStringLiteral(".frase"), QByteArray("\xc3\x28", 2)));
    EXPECT_FALSE(Llavero::leerFrase(id));  // not UTF-8
    Llavero::borrar(id + QStringLiteral(".llave"));
    Llavero::borrar(id + QStringLiteral(".frase"));
}

TEST_F(LlaveroTest, PredecessorSecretsAreCopiedOnceWithoutOverwriting) {
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs(tmp.archivo(QStringLiteral("prefs.json")));
    const QString nuevo = cuentaNueva(), existente = cuentaNueva();
    const QString antiguo = Paquete::identificadorPredecesor();
    ASSERT_EQ(Secretos::reemplazar({antiguo, nuevo, false}, "del-predecesor"), Secretos::kExito);
    ASSERT_EQ(Secretos::reemplazar({antiguo, existente, false}, "no-debe-ganar"), Secretos::kExito);
    ASSERT_TRUE(Llavero::guardarDatos(existente, "propio"));

    EXPECT_EQ(Llavero::mudarDeMistrune(prefs), 1);
    EXPECT_TRUE(prefs.booleano(QStringLiteral("llaveroMudado")));
    EXPECT_EQ(Llavero::leerDatos(nuevo), QByteArray("del-predecesor"));
    EXPECT_EQ(Llavero::leerDatos(existente), QByteArray("propio"));
    // The predecessor's items stay where they were.
    EXPECT_EQ(Secretos::leer({antiguo, nuevo, false}, nullptr), Secretos::kExito);

    // Second run: the flag says it is done, nothing is read or copied.
    ASSERT_EQ(Secretos::reemplazar({antiguo, cuentaNueva(), false}, "tarde"), Secretos::kExito);
    EXPECT_EQ(Llavero::mudarDeMistrune(prefs), 0);

    for (const auto& c : {nuevo, existente}) {
        Llavero::borrar(c);
        Secretos::borrar({antiguo, c, false});
    }
}

// Another program adds and deletes items of its own all the while: a listing still answers,
// with every item that stays.
TEST_F(LlaveroTest, AListingAnswersWhileAnotherProgramDeletesItems) {
    const QString servicio = QStringLiteral("pellmora-prueba-") + cuentaNueva();
    const QString queda = cuentaNueva();
    ASSERT_EQ(Secretos::reemplazar({servicio, queda, false}, "queda"), Secretos::kExito);
    std::atomic<bool> fin{false};
    std::thread otro([&] {
        while (!fin) {
            const QString cuenta = cuentaNueva();
            Secretos::reemplazar({servicio, cuenta, false}, "pasa");
            Secretos::borrar({servicio, cuenta, false});
        }
    });
    for (int i = 0; i < 60; ++i) {
        QList<Secretos::Elemento> lista;
        EXPECT_EQ(Secretos::todos(servicio, false, &lista), Secretos::kExito) << "listing " << i;
        EXPECT_TRUE(std::any_of(lista.begin(), lista.end(), [&](const auto& e) {
            return e.cuenta == queda && e.datos == QByteArray("queda");
        })) << "listing " << i;
    }
    fin = true;
    otro.join();
    Secretos::borrar({servicio, queda, false});
}
