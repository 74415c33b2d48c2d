// The record store in a shared folder, on its own: two devices over one folder, the errors
// each situation gives, tokens, batches, compaction, files that arrive late or half-copied,
// the lock and the push.
#include "platform/AlmacenRegistros.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Registro = AlmacenRegistros::Registro;
using Politica = AlmacenRegistros::Politica;
const QString kZona = QStringLiteral("Libreta");
const QString kContenedor = QStringLiteral("prueba.libreta");

Registro reg(const QString& nombre, const QString& valor) {
    Registro r{QStringLiteral("Fragmento"), nombre, {}, {}};
    r.campos.insert(QStringLiteral("texto"), valor);
    r.campos.insert(QStringLiteral("n"), qint64(7));
    r.campos.insert(QStringLiteral("modificado"), Fecha{12.5});
    return r;
}

class Almacen : public ::testing::Test {
protected:
    apoyo::CarpetaTemporal tmp;
    QString compartida() const { return tmp.archivo("compartida"); }
    std::unique_ptr<AlmacenRegistros> abrir(const QString& equipo, const QString& carpeta = {}) {
        QDir().mkpath(carpeta.isEmpty() ? compartida() : carpeta);
        auto a = std::make_unique<AlmacenRegistros>(carpeta.isEmpty() ? compartida() : carpeta, kContenedor,
                                                    tmp.archivo(equipo));
        a->guardarZona(kZona);
        return a;
    }
    // Every record a full fetch gives, by name, with its text.
    static QMap<QString, QString> todo(AlmacenRegistros& a) {
        QMap<QString, QString> m;
        std::optional<QByteArray> token;
        for (;;) {
            const auto c = a.cambios(kZona, token);
            EXPECT_FALSE(c.error) << c.error->descripcion.toStdString();
            if (c.error) return m;
            for (const Registro& r : c.registros) m[r.nombre] = r.texto("texto").value_or("?");
            for (const auto& b : c.borrados) m.remove(b.first);
            if (!c.hayMas) return m;
            token = c.token;
        }
    }
};

TEST_F(Almacen, SavesConflictsOverwritesAndTombstonesAcrossTwoDevices) {
    auto a = abrir("a"), b = abrir("b");
    ASSERT_NE(a->dispositivo(), b->dispositivo());

    auto r = a->modificar(kZona, {reg("X", "uno")}, {}, Politica::SiNoCambio);
    ASSERT_FALSE(r.error);
    ASSERT_FALSE(r.guardados[0]);
    const Registro guardado = r.comoQuedaron[0];
    EXPECT_FALSE(guardado.etiqueta.isEmpty());

    // The other device reads it whole, typed fields included.
    const auto c = b->cambios(kZona, std::nullopt);
    ASSERT_EQ(c.registros.size(), 1);
    EXPECT_EQ(c.registros[0].texto("texto"), "uno");
    EXPECT_EQ(c.registros[0].entero("n"), 7);
    EXPECT_EQ(c.registros[0].fecha("modificado"), Fecha{12.5});
    EXPECT_FALSE(c.registros[0].texto("n"));
    EXPECT_EQ(c.registros[0].etiqueta, guardado.etiqueta);

    // A save without the current tag is refused with the current record; the archived
    // system fields carry the tag that makes the next save pass.
    auto sinEtiqueta = b->modificar(kZona, {reg("X", "dos")}, {}, Politica::SiNoCambio);
    ASSERT_TRUE(sinEtiqueta.guardados[0]);
    EXPECT_EQ(sinEtiqueta.guardados[0]->codigo, AlmacenRegistros::RegistroCambiado);
    ASSERT_TRUE(sinEtiqueta.guardados[0]->delServidor);
    EXPECT_EQ(sinEtiqueta.guardados[0]->delServidor->texto("texto"), "uno");
    auto base = Registro::desdeSistema(c.registros[0].sistema());
    ASSERT_TRUE(base);
    Registro conEtiqueta = *base;
    conEtiqueta.campos = reg("X", "dos").campos;
    auto bien = b->modificar(kZona, {conEtiqueta}, {}, Politica::SiNoCambio);
    ASSERT_FALSE(bien.guardados[0]);

    // The first device's tag is stale now; allKeys takes the record anyway.
    auto viejo = a->modificar(kZona, {Registro{guardado.tipo, "X", guardado.etiqueta, reg("X", "tres").campos}}, {},
                              Politica::SiNoCambio);
    ASSERT_TRUE(viejo.guardados[0]);
    EXPECT_EQ(viejo.guardados[0]->delServidor->texto("texto"), "dos");
    auto todas = a->modificar(kZona, {reg("X", "tres")}, {}, Politica::TodasLasClaves);
    ASSERT_FALSE(todas.guardados[0]);
    EXPECT_EQ(todo(*b).value("X"), "tres");

    // Deleting leaves a tombstone that both read; deleting again, or what never was: 11.
    auto borrado = b->modificar(kZona, {}, {"X", "nunca"}, Politica::SiNoCambio);
    EXPECT_FALSE(borrado.borrados[0]);
    ASSERT_TRUE(borrado.borrados[1]);
    EXPECT_EQ(borrado.borrados[1]->codigo, AlmacenRegistros::NoExiste);
    const auto d = a->cambios(kZona, std::nullopt);
    ASSERT_EQ(d.borrados.size(), 1);
    EXPECT_EQ(d.borrados[0], std::make_pair(QString("X"), QString("Fragmento")));
    EXPECT_EQ(a->modificar(kZona, {}, {"X"}, Politica::SiNoCambio).borrados[0]->codigo, AlmacenRegistros::NoExiste);
    // A save over a tombstone makes the record again.
    EXPECT_FALSE(a->modificar(kZona, {reg("X", "otra vez")}, {}, Politica::SiNoCambio).guardados[0]);
    EXPECT_EQ(todo(*b).value("X"), "otra vez");
}

TEST_F(Almacen, TokensGiveOnlyNewChangesInBatchesAndSurviveARestart) {
    auto a = abrir("a");
    QList<Registro> diez;
    for (int i = 0; i < 10; ++i) diez << reg(QString("R%1").arg(i), "v");
    for (int i = 0; i < 10; ++i) a->modificar(kZona, {diez[i]}, {}, Politica::SiNoCambio);

    auto b = abrir("b");
    b->fijarLote(3);
    std::optional<QByteArray> token;
    int lotes = 0;
    QSet<QString> vistos;
    for (;;) {
        const auto c = b->cambios(kZona, token);
        ASSERT_FALSE(c.error);
        ++lotes;
        for (const Registro& r : c.registros) vistos << r.nombre;
        token = c.token;
        if (!c.hayMas) break;
    }
    EXPECT_EQ(vistos.size(), 10);
    EXPECT_GE(lotes, 4);

    // Nothing new: nothing comes.
    EXPECT_TRUE(b->cambios(kZona, token).registros.isEmpty());
    a->modificar(kZona, {reg("R3", "nuevo")}, {}, Politica::TodasLasClaves);
    // A fresh store over the same folders (a restart) takes the old token.
    b.reset();
    auto b2 = abrir("b");
    const auto c = b2->cambios(kZona, token);
    ASSERT_FALSE(c.error);
    ASSERT_EQ(c.registros.size(), 1);
    EXPECT_EQ(c.registros[0].texto("texto"), "nuevo");
    EXPECT_EQ(b2->dispositivo(), b2->dispositivo());
}

TEST_F(Almacen, CompactionKeepsTheStateAndExpiresOlderTokens) {
    auto a = abrir("a"), b = abrir("b");
    a->modificar(kZona, {reg("X", "1"), reg("Y", "1")}, {}, Politica::SiNoCambio);
    const QByteArray viejo = b->cambios(kZona, std::nullopt).token;
    const QByteArray propio = a->cambios(kZona, std::nullopt).token;
    a->modificar(kZona, {reg("X", "2")}, {}, Politica::TodasLasClaves);
    a->modificar(kZona, {}, {"Y"}, Politica::SiNoCambio);
    ASSERT_FALSE(a->compactar(kZona));
    const QDir propia(compartida() + "/" + kContenedor + "/" + kZona + "/" + a->dispositivo());
    EXPECT_EQ(propia.entryList(QDir::Files).size(), 1) << propia.entryList(QDir::Files).join(",").toStdString();

    const auto caducado = b->cambios(kZona, viejo);
    ASSERT_TRUE(caducado.error);
    EXPECT_EQ(caducado.error->codigo, AlmacenRegistros::TokenCaducado);
    // The device that compacted keeps reading from its own older token.
    const auto propios = a->cambios(kZona, propio);
    EXPECT_FALSE(propios.error);
    EXPECT_EQ(propios.borrados.size(), 1);
    auto nuevo = abrir("c");
    EXPECT_EQ(todo(*nuevo), (QMap<QString, QString>{{"X", "2"}}));
    // Writing goes on after the base.
    a->modificar(kZona, {reg("Z", "1")}, {}, Politica::SiNoCambio);
    EXPECT_EQ(todo(*nuevo), (QMap<QString, QString>{{"X", "2"}, {"Z", "1"}}));
}

TEST_F(Almacen, ErrorsEachSituationGives) {
    // Zone gone: 26 for a fetch, per item for a save.
    {
        auto a = abrir("a");
        a->modificar(kZona, {reg("X", "1")}, {}, Politica::SiNoCambio);
        const QByteArray token = a->cambios(kZona, std::nullopt).token;
        QDir(compartida() + "/" + kContenedor + "/" + kZona).removeRecursively();
        EXPECT_EQ(a->cambios(kZona, token).error->codigo, AlmacenRegistros::ZonaNoExiste);
        const auto r = a->modificar(kZona, {reg("Y", "1")}, {}, Politica::SiNoCambio);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.guardados[0]->codigo, AlmacenRegistros::ZonaNoExiste);
    }
    // History the token had read deleted: 28.
    {
        auto a = abrir("a"), b = abrir("b");
        b->modificar(kZona, {reg("B", "1")}, {}, Politica::SiNoCambio);
        const QByteArray token = a->cambios(kZona, std::nullopt).token;
        QDir(compartida() + "/" + kContenedor + "/" + kZona + "/" + b->dispositivo()).removeRecursively();
        EXPECT_EQ(a->cambios(kZona, token).error->codigo, AlmacenRegistros::ZonaBorrada);
    }
    // A file of a newer format: 15.
    {
        auto a = abrir("a");
        const QString otro = compartida() + "/" + kContenedor + "/" + kZona + "/00000000-0000-0000-0000-0000000000AA";
        QDir().mkpath(otro);
        QFile f(otro + "/000000000001.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"formato":2,"dispositivo":"00000000-0000-0000-0000-0000000000AA","secuencia":1,"cambios":[]})");
        f.close();
        EXPECT_EQ(a->cambios(kZona, std::nullopt).error->codigo, AlmacenRegistros::Rechazada);
        EXPECT_EQ(a->modificar(kZona, {reg("X", "1")}, {}, Politica::SiNoCambio).error->codigo,
                  AlmacenRegistros::Rechazada);
        QDir(otro).removeRecursively();
    }
    // The folder cannot be written (here: where the device's folder goes lies a file).
    {
        auto a = abrir("nuevo");
        const QString propia = compartida() + "/" + kContenedor + "/" + kZona + "/" + a->dispositivo();
        QDir(propia).removeRecursively();
        QFile f(propia);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        const auto r = a->modificar(kZona, {reg("X", "1")}, {}, Politica::SiNoCambio);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->codigo, AlmacenRegistros::FallaDeRed);
        QFile::remove(propia);
    }
    // Two instances on one data folder: the second may read but not write.
    {
        auto a = abrir("mismo"), b = abrir("mismo");
        EXPECT_EQ(a->dispositivo(), b->dispositivo());
        EXPECT_FALSE(a->modificar(kZona, {reg("L", "1")}, {}, Politica::SiNoCambio).error);
        const auto r = b->modificar(kZona, {reg("L", "2")}, {}, Politica::TodasLasClaves);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->codigo, AlmacenRegistros::Ocupada);
        EXPECT_FALSE(b->cambios(kZona, std::nullopt).error);
    }
    // The account: missing folder, a file, a folder.
    EXPECT_EQ(AlmacenRegistros(tmp.archivo("no-esta"), kContenedor, tmp.archivo("x")).cuenta(), AlmacenRegistros::SinCuenta);
    ASSERT_TRUE(tmp.escribir("archivo", "x"));
    EXPECT_EQ(AlmacenRegistros(tmp.archivo("archivo"), kContenedor, tmp.archivo("x")).cuenta(), AlmacenRegistros::Restringida);
    EXPECT_EQ(AlmacenRegistros(compartida(), kContenedor, tmp.archivo("x")).cuenta(), AlmacenRegistros::Disponible);
}

// What a sync tool does: files of another machine arrive one by one, late, out of order,
// first under temporary names, some cut short, next to its conflict copies.
TEST_F(Almacen, FilesArrivingOutOfOrderHalfCopiedOrAsConflictCopiesWait) {
    const QString lejos = tmp.archivo("lejos"), cerca = tmp.archivo("cerca");
    auto a = abrir("a", lejos);
    for (int i = 1; i <= 3; ++i) a->modificar(kZona, {reg(QString("R%1").arg(i), "v")}, {}, Politica::SiNoCambio);
    auto b = abrir("b", cerca);
    const QString origen = lejos + "/" + kContenedor + "/" + kZona + "/" + a->dispositivo();
    const QString destino = cerca + "/" + kContenedor + "/" + kZona + "/" + a->dispositivo();
    QDir().mkpath(destino);
    auto copiar = [&](const QString& nombre, const QString& como, qint64 hasta = -1) {
        QFile f(origen + "/" + nombre);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray datos = f.readAll();
        if (hasta >= 0) datos.truncate(hasta);
        QFile g(destino + "/" + como);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
        g.write(datos);
    };
    const QStringList archivos = QDir(origen).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(archivos.size(), 3);

    copiar(archivos[2], archivos[2]);                                  // the third first
    copiar(archivos[0], ".syncthing." + archivos[0] + ".tmp");          // the first, under way
    copiar(archivos[1], archivos[1].chopped(5) + ".sync-conflict-20260101-000000-ABCDEFG.json");
    auto c = b->cambios(kZona, std::nullopt);
    ASSERT_FALSE(c.error);
    EXPECT_TRUE(c.registros.isEmpty());

    copiar(archivos[0], archivos[0], 20);  // cut short under its real name
    EXPECT_TRUE(b->cambios(kZona, std::nullopt).registros.isEmpty());
    copiar(archivos[0], archivos[0]);      // now whole (rewritten in place: the folder time may not move)
    c = b->cambios(kZona, std::nullopt);
    ASSERT_EQ(c.registros.size(), 1);
    EXPECT_EQ(c.registros[0].nombre, "R1");
    const QByteArray token = c.token;

    copiar(archivos[1], archivos[1]);
    c = b->cambios(kZona, token);
    QStringList nombres;
    for (const Registro& r : c.registros) nombres << r.nombre;
    nombres.sort();
    EXPECT_EQ(nombres, (QStringList{"R2", "R3"}));
}

TEST_F(Almacen, PushAnnouncesOtherDevicesChangesNotOwnOnes) {
    auto a = abrir("a"), b = abrir("b");
    a->modificar(kZona, {reg("primero", "1")}, {}, Politica::SiNoCambio);  // a's folder exists
    ASSERT_FALSE(b->guardarSuscripcion(kZona, "libreta-cambios"));
    QSignalSpy push(b.get(), &AlmacenRegistros::notificacion);

    b->modificar(kZona, {reg("propio", "1")}, {}, Politica::SiNoCambio);
    for (int i = 0; i < 5; ++i) a->modificar(kZona, {reg(QString("r%1").arg(i), "1")}, {}, Politica::SiNoCambio);
    ASSERT_TRUE(push.wait(5000));
    QTest::qWait(600);
    EXPECT_EQ(push.size(), 1) << "a burst of changes makes one push";
    const QVariantMap ck = push.at(0).at(0).toMap().value("ck").toMap();
    EXPECT_EQ(ck.value("sid"), "libreta-cambios");
    EXPECT_EQ(ck.value("zid"), kZona);

    // The subscription outlives a restart.
    b.reset();
    auto b2 = abrir("b");
    QSignalSpy otra(b2.get(), &AlmacenRegistros::notificacion);
    a->modificar(kZona, {reg("tras reinicio", "1")}, {}, Politica::SiNoCambio);
    EXPECT_TRUE(otra.wait(5000));
}

}  // namespace
