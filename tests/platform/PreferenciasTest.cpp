/*
 * Tests for the settings store and two small helpers. Preferencias writes nothing until a value is
 * set, and each set emits cambio with its key. Its typed readers return the caller's default when
 * the stored value has another JSON type. Fecha keeps seconds as a double that survives a JSON
 * round trip. Programas has a table of executable paths whose defaults an override replaces until
 * it is cleared with an empty string.
 */
#include "platform/Fecha.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "support/Apoyo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(Preferencias, NothingWrittenUntilAValueIsSet) {
    apoyo::CarpetaTemporal tmp;
    const QString archivo = tmp.archivo(QStringLiteral("sub/preferencias.json"));
    Preferencias p(archivo);
    EXPECT_FALSE(p.contiene(QStringLiteral("tema")));
    EXPECT_EQ(p.texto(QStringLiteral("tema"), QStringLiteral("vidrio-oscuro")), QStringLiteral("vidrio-oscuro"));
    EXPECT_FALSE(QFile::exists(archivo));

    // The spy sees each cambio with the key that changed as its first argument.
    QSignalSpy cambios(&p, &Preferencias::cambio);
    p.fijar(QStringLiteral("fuente"), 15);
    ASSERT_EQ(cambios.count(), 1);
    EXPECT_EQ(cambios.at(0).at(0).toString(), QStringLiteral("fuente"));
    // The first set creates the file and the missing sub folder.
    EXPECT_TRUE(QFile::exists(archivo));

    Preferencias otra(archivo);
    EXPECT_EQ(otra.numero(QStringLiteral("fuente")), 15);
}

TEST(Preferencias, TypedReadsFallBackOnOtherTypes) {
    apoyo::CarpetaTemporal tmp;
    // Each key holds a type that its reader in the test does not expect, except ok.
    tmp.escribir(QStringLiteral("p.json"), R"({"b": "yes", "n": true, "t": 3, "ok": false})");
    Preferencias p(tmp.archivo(QStringLiteral("p.json")));
    EXPECT_TRUE(p.booleano(QStringLiteral("b"), true));   // not a Boolean: the default
    EXPECT_EQ(p.numero(QStringLiteral("n"), 13), 13);
    EXPECT_EQ(p.texto(QStringLiteral("t"), QStringLiteral("x")), QStringLiteral("x"));
    // A stored false wins over a default of true.
    EXPECT_FALSE(p.booleano(QStringLiteral("ok"), true));
    p.quitar(QStringLiteral("ok"));
    EXPECT_FALSE(p.contiene(QStringLiteral("ok")));
}

TEST(Fecha, SecondsSince2001RoundTrip) {
    const Fecha f{694224000.123456};  // 2023-01-01 00:00:00.123456 UTC
    EXPECT_EQ(f.aQDateTime().toString(Qt::ISODateWithMs), QStringLiteral("2023-01-01T00:00:00.123Z"));
    // The value goes through JSON text and back, and equality below is exact.
    const QJsonDocument doc = QJsonDocument::fromJson(QJsonDocument(QJsonObject{{QStringLiteral("d"), f.segundos}}).toJson());
    EXPECT_EQ(Fecha{doc.object().value(QStringLiteral("d")).toDouble()}, f);
    EXPECT_LT(Fecha{1}, Fecha{2});
}

TEST(Programas, TableDefaultsAndOverrides) {
    EXPECT_EQ(Programas::ruta(QStringLiteral("ssh")), QStringLiteral("/usr/bin/ssh"));
    Programas::fijar(QStringLiteral("ssh"), QStringLiteral("/tmp/otro"));
    EXPECT_EQ(Programas::ruta(QStringLiteral("ssh")), QStringLiteral("/tmp/otro"));
    // An empty path clears the override and brings the default back.
    Programas::fijar(QStringLiteral("ssh"), QString());
    EXPECT_EQ(Programas::ruta(QStringLiteral("ssh")), QStringLiteral("/usr/bin/ssh"));
    EXPECT_EQ(Programas::tmux(), QStringLiteral("/usr/bin/tmux"));
}
