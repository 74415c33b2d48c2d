// The record store in a shared folder, on its own: two devices over one folder, the errors
// each situation gives, tokens, batches, compaction, files that arrive late or half-copied,
// the lock and the push.
#include "platform/AlmacenRegistros.h"
#include "Faltantes.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Registro = AlmacenRegistros::Registro;
using Politica = AlmacenRegistros::Politica;
const QString kZona = QStringLiteral("Libreta");
const QString kContenedor = QStringLiteral("prueba.libreta");

Registro reg(const QString& nombre, const QString& valor, double modificado = 12.5) {
    Registro r{QStringLiteral("Fragmento"), nombre, {}, {}};
    r.campos.insert(QStringLiteral("texto"), valor);
    r.campos.insert(QStringLiteral("n"), qint64(7));
    r.campos.insert(QStringLiteral("modificado"), Fecha{modificado});
    return r;
}

// What a sync tool does between two machines: every file of one folder that the other lacks
// is copied over, in a random order.
void copiarFaltantes(const QString& de, const QString& a, QRandomGenerator& azar) {
    for (const QString& r : faltantes(de, a, azar)) {
        QDir().mkpath(QFileInfo(a + "/" + r).path());
        QFile::copy(de + "/" + r, a + "/" + r);
    }
}

void escribirArchivo(const QString& ruta, const QByteArray& datos) {
    QDir().mkpath(QFileInfo(ruta).path());
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(datos);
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

// The archived system fields are the JSON document of type, name and tag, byte for byte
// (engines of every version keep them), and read back whatever the names hold.
TEST(Registro, ArchivedSystemFieldsAreTheirJsonDocument) {
    const std::vector<Registro> casos = {
        {QStringLiteral("Servidor"), QStringLiteral("0E4B1C2D-3F40-4A5B-8C6D-7E8F90A1B2C3"), QStringLiteral("17-AB-CD"), {}},
        {QStringLiteral("Fragmento"), QStringLiteral("x"), QString(), {}},
        {QStringLiteral("Raro"), QStringLiteral("con \"comillas\" y \\"), QStringLiteral("1-a"), {}},
        {QStringLiteral("Grupo"), QStringLiteral("línea\n✓ 𝄞\u007f"), QStringLiteral("2-b"), {}},
        {QStringLiteral("Llave"), QStringLiteral("~/ {}[]:,"), QStringLiteral("3-c\t"), {}},
    };
    for (const Registro& r : casos) {
        SCOPED_TRACE(r.nombre.toStdString());
        const QByteArray esperado = QJsonDocument(QJsonObject{{QStringLiteral("tipo"), r.tipo},
                                                               {QStringLiteral("nombre"), r.nombre},
                                                               {QStringLiteral("etiqueta"), r.etiqueta}})
                                        .toJson(QJsonDocument::Compact);
        EXPECT_EQ(r.sistema().toStdString(), esperado.toStdString());
        const auto vuelta = Registro::desdeSistema(r.sistema());
        ASSERT_TRUE(vuelta);
        EXPECT_EQ(vuelta->tipo, r.tipo);
        EXPECT_EQ(vuelta->nombre, r.nombre);
        EXPECT_EQ(vuelta->etiqueta, r.etiqueta);
    }
}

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
    // A save over another device's tombstone was made apart from that deletion: an edit
    // older than the deletion leaves it deleted, a later one makes the record again.
    EXPECT_FALSE(a->modificar(kZona, {reg("X", "de antes")}, {}, Politica::SiNoCambio).guardados[0]);
    EXPECT_FALSE(todo(*b).contains("X"));
    EXPECT_FALSE(todo(*a).contains("X"));
    const double despues = Fecha::ahora().segundos + 3600;
    EXPECT_FALSE(a->modificar(kZona, {reg("X", "otra vez", despues)}, {}, Politica::SiNoCambio).guardados[0]);
    EXPECT_EQ(todo(*b).value("X"), "otra vez");
    EXPECT_EQ(todo(*a).value("X"), "otra vez");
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
    // A file of a newer format in another device's log: that log is set aside from it on,
    // and told once; the rest is read and written as ever.
    {
        auto a = abrir("a");
        const QString otro = compartida() + "/" + kContenedor + "/" + kZona + "/00000000-0000-0000-0000-0000000000AA";
        QDir().mkpath(otro);
        QFile f(otro + "/000000000001.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"formato":2,"dispositivo":"00000000-0000-0000-0000-0000000000AA","secuencia":1,"cambios":[]})");
        f.close();
        EXPECT_FALSE(a->cambios(kZona, std::nullopt).error);
        EXPECT_FALSE(a->modificar(kZona, {reg("N", "1")}, {}, Politica::SiNoCambio).error);
        EXPECT_EQ(todo(*a).value("N"), "1");
        const QStringList avisos = a->tomarAvisos();
        ASSERT_EQ(avisos.size(), 1) << avisos.join('\n').toStdString();
        EXPECT_TRUE(avisos[0].contains("00000000-0000-0000-0000-0000000000AA"));
        EXPECT_TRUE(avisos[0].contains("versión más nueva"));
        QDir(otro).removeRecursively();
    }
    // ...in this device's own log (a newer Pellmora ran on this data folder): 15, and nothing
    // is written over it.
    {
        const QString propia = [&] {
            auto a = abrir("propio");
            EXPECT_FALSE(a->modificar(kZona, {reg("P", "1")}, {}, Politica::SiNoCambio).error);
            return compartida() + "/" + kContenedor + "/" + kZona + "/" + a->dispositivo();
        }();
        const QString archivo = propia + "/000000000001.json";
        QFile f(archivo);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray datos = f.readAll();
        f.close();
        datos.replace("\"formato\":1", "\"formato\":2");
        escribirArchivo(archivo, datos);
        auto a = abrir("propio");
        EXPECT_EQ(a->cambios(kZona, std::nullopt).error->codigo, AlmacenRegistros::Rechazada);
        EXPECT_EQ(a->modificar(kZona, {reg("Q", "1")}, {}, Politica::SiNoCambio).error->codigo,
                  AlmacenRegistros::Rechazada);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), datos);
        EXPECT_EQ(QDir(propia).entryList(QDir::Files).size(), 1);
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


// Two machines edit one record while their sync tool is paused, then the tool copies both
// ways in either order: on both, the later edit is current, whichever device or stamp made
// it; a deletion against an edit made apart is settled by date the same way.
TEST_F(Almacen, ChangesMadeApartAreSettledByDateWhateverTheOrder) {
    struct Caso {
        const char* nombre;
        double fechaA;        // a's edit, or when a deleted
        bool aBorra;
        double fechaB;        // b's edit
        bool bPrimero;        // b writes (and its files travel) first
        const char* gana;     // the text both read, "" for a deletion
    };
    const Caso casos[] = {
        {"later edit on b", 100, false, 200, false, "b"},
        {"later edit on a", 300, false, 200, false, "a"},
        {"later edit on a, b first", 300, false, 200, true, "a"},
        {"later edit on b, b first", 100, false, 200, true, "b"},
        {"deletion after the edit", 300, true, 200, false, ""},
        {"deletion before the edit", 100, true, 200, true, "b"},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QString izq = tmp.archivo(QString("izq%1").arg(n)), der = tmp.archivo(QString("der%1").arg(n));
        auto a = abrir(QString("a%1").arg(n), izq), b = abrir(QString("b%1").arg(n), der);
        ++n;
        QRandomGenerator azar(n);
        ASSERT_FALSE(a->modificar(kZona, {reg("X", "origen", 50)}, {}, Politica::SiNoCambio).error);
        copiarFaltantes(izq, der, azar);
        const auto visto = b->cambios(kZona, std::nullopt);
        ASSERT_EQ(visto.registros.size(), 1);
        const auto vistoA = a->cambios(kZona, std::nullopt);

        auto editaA = [&] {
            if (c.aBorra) {
                EXPECT_FALSE(a->modificar(kZona, {}, {"X"}, Politica::SiNoCambio, {Fecha{c.fechaA}}).borrados[0]);
            } else {
                Registro r = vistoA.registros[0];
                r.campos = reg("X", "a", c.fechaA).campos;
                EXPECT_FALSE(a->modificar(kZona, {r}, {}, Politica::SiNoCambio).guardados[0]);
            }
        };
        auto editaB = [&] {
            Registro r = visto.registros[0];
            r.campos = reg("X", "b", c.fechaB).campos;
            EXPECT_FALSE(b->modificar(kZona, {r}, {}, Politica::SiNoCambio).guardados[0]);
        };
        // Apart: each only knows its own edit, so neither save is refused.
        if (c.bPrimero) editaB(), editaA();
        else editaA(), editaB();
        if (c.bPrimero) copiarFaltantes(der, izq, azar), copiarFaltantes(izq, der, azar);
        else copiarFaltantes(izq, der, azar), copiarFaltantes(der, izq, azar);
        for (auto* x : {a.get(), b.get()}) {
            const auto todoX = todo(*x);
            if (*c.gana) EXPECT_EQ(todoX.value("X"), c.gana);
            else EXPECT_FALSE(todoX.contains("X"));
        }
        // A later edit on top of the settled state covers both versions, even with an older
        // date: it saw both. A deletion leaves no record to build on: the record made again
        // is one made apart from it, and stands when it is the later.
        const auto d = b->cambios(kZona, std::nullopt);
        Registro r = d.registros.isEmpty() ? reg("X", "") : d.registros[0];
        r.campos = reg("X", "después", d.registros.isEmpty() ? 1000 : 10).campos;
        EXPECT_FALSE(b->modificar(kZona, {r}, {}, Politica::SiNoCambio).guardados[0]);
        copiarFaltantes(der, izq, azar);
        EXPECT_EQ(todo(*a).value("X"), "después");
        EXPECT_EQ(todo(*b).value("X"), "después");
    }
}

// A folder written by an earlier version (no version vectors) is read as it was, its
// changes ordered by stamp; the next change builds on it.
TEST_F(Almacen, LogsOfTheEarlierFormatAreReadAndBuiltOn) {
    const QString viejo = "00000000-0000-0000-0000-0000000000B1";
    const QString ruta = compartida() + "/" + kContenedor + "/" + kZona + "/" + viejo;
    auto cambio = [](int reloj, const char* texto) {
        return QJsonObject{{"reloj", reloj}, {"tipo", "Fragmento"}, {"nombre", "X"},
                           {"campos", QJsonObject{{"texto", QJsonObject{{"t", texto}}},
                                                  {"modificado", QJsonObject{{"f", 5.0}}}}}};
    };
    escribirArchivo(ruta + "/000000000001.json",
                    QJsonDocument(QJsonObject{{"formato", 1}, {"dispositivo", viejo}, {"secuencia", 1},
                                              {"cambios", QJsonArray{cambio(1, "uno")}}})
                        .toJson());
    escribirArchivo(ruta + "/000000000002.json",
                    QJsonDocument(QJsonObject{{"formato", 1}, {"dispositivo", viejo}, {"secuencia", 2},
                                              {"cambios", QJsonArray{cambio(2, "dos")}}})
                        .toJson());
    auto a = abrir("a");
    const auto c = a->cambios(kZona, std::nullopt);
    ASSERT_EQ(c.registros.size(), 1);
    EXPECT_EQ(c.registros[0].texto("texto"), "dos");
    Registro r = c.registros[0];
    r.campos = reg("X", "tres", 1).campos;
    ASSERT_FALSE(a->modificar(kZona, {r}, {}, Politica::SiNoCambio).guardados[0]);
    EXPECT_EQ(todo(*abrir("b")).value("X"), "tres");
    EXPECT_EQ(QDir(ruta).entryList(QDir::Files).size(), 2) << "the old log stays as it was";
}

// A long log is taken strictly in order however much of it is read ahead: a file cut short
// or missing stops the reading there, a large file is read in its turn, and what follows
// comes once the gap is filled.
TEST_F(Almacen, ALongLogIsTakenInOrderUpToItsFirstGap) {
    auto a = abrir("a");
    constexpr int kArchivos = 75;
    const QString grande(5 * 1024 * 1024, QChar('g'));
    for (int i = 1; i <= kArchivos; ++i)
        ASSERT_FALSE(a->modificar(kZona, {reg(QString("R%1").arg(i), i == 10 ? grande : QString("v%1").arg(i))}, {},
                                  Politica::SiNoCambio)
                         .error);
    const QString ruta = compartida() + "/" + kContenedor + "/" + kZona + "/" + a->dispositivo();
    auto archivo = [&](int s) { return ruta + QString("/%1.json").arg(s, 12, 10, QChar('0')); };
    auto hasta = [](int n) {
        QStringList l;
        for (int i = 1; i <= n; ++i) l << QString("R%1").arg(i);
        l.sort();
        return l;
    };
    QFile f40(archivo(40));
    ASSERT_TRUE(f40.open(QIODevice::ReadOnly));
    const QByteArray entero = f40.readAll();
    f40.close();
    ASSERT_TRUE(f40.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f40.write(entero.left(entero.size() / 2));
    f40.close();
    ASSERT_TRUE(QFile::rename(archivo(50), ruta + "/aparte"));

    auto b = abrir("b");
    auto leidos = todo(*b);
    EXPECT_EQ(leidos.keys(), hasta(39));
    EXPECT_EQ(leidos.value("R10"), grande);
    EXPECT_EQ(leidos.value("R39"), "v39");

    ASSERT_TRUE(f40.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f40.write(entero);
    f40.close();
    EXPECT_EQ(todo(*b).keys(), hasta(49));
    ASSERT_TRUE(QFile::rename(ruta + "/aparte", archivo(50)));
    leidos = todo(*b);
    EXPECT_EQ(leidos.keys(), hasta(kArchivos));
    EXPECT_EQ(leidos.value("R50"), "v50");
    EXPECT_EQ(leidos.value(QString("R%1").arg(kArchivos)), QString("v%1").arg(kArchivos));
    EXPECT_TRUE(b->tomarAvisos().isEmpty());
}

// Whatever another device (or anyone who can write the folder) puts there: links, devices,
// FIFOs, huge files are never read, the log goes on after them, each is told once.
TEST_F(Almacen, HostileFilesAreNeverReadAndToldOnce) {
    auto a = abrir("a");
    for (int i = 1; i <= 6; ++i) a->modificar(kZona, {reg(QString("R%1").arg(i), "v")}, {}, Politica::SiNoCambio);
    const QString ruta = compartida() + "/" + kContenedor + "/" + kZona + "/" + a->dispositivo();
    auto archivo = [&](int s) { return ruta + QString("/%1.json").arg(s, 12, 10, QChar('0')); };
    // 1: a link to an endless device; 2: a FIFO nobody writes; 3: a sparse file past the cap;
    // 4: a link to a real change file of the log; 5 and 6 stay real.
    QFile::remove(archivo(1));
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(archivo(1)).constData()), 0);
    QFile::remove(archivo(2));
    ASSERT_EQ(::mkfifo(QFile::encodeName(archivo(2)).constData(), 0644), 0);
    {
        QFile f(archivo(3));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(AlmacenRegistros::kMaxArchivo + 1));
    }
    QFile::rename(archivo(4), ruta + "/guardado");
    ASSERT_EQ(::symlink(QFile::encodeName(ruta + "/guardado").constData(), QFile::encodeName(archivo(4)).constData()), 0);

    auto b = abrir("b");
    QElapsedTimer reloj;
    reloj.start();
    const auto leidos = todo(*b);
    EXPECT_LT(reloj.elapsed(), 5000);
    EXPECT_EQ(leidos.keys(), (QStringList{"R5", "R6"}));
    const QStringList avisos = b->tomarAvisos();
    EXPECT_EQ(avisos.size(), 4) << avisos.join("\n").toStdString();
    for (int s = 1; s <= 4; ++s)
        EXPECT_EQ(avisos.filter(archivo(s)).size(), 1) << s;
    todo(*b);
    EXPECT_TRUE(b->tomarAvisos().isEmpty()) << "told once";
    // A device folder that is a link is no device.
    const QString falso = compartida() + "/" + kContenedor + "/" + kZona + "/00000000-0000-0000-0000-0000000000C3";
    ASSERT_EQ(::symlink(QFile::encodeName(ruta).constData(), QFile::encodeName(falso).constData()), 0);
    EXPECT_EQ(todo(*abrir("c")).keys(), (QStringList{"R5", "R6"}));
}

// Numbers from the folder are bounded: a file with a huge sequence in this device's own
// folder, which it never wrote, neither moves its numbering nor stops its sync; a huge
// clock neither breaks the stamps nor wins.
TEST_F(Almacen, HugeSequencesAndClocksFromTheFolderAreBounded) {
    auto a = abrir("a");
    ASSERT_FALSE(a->modificar(kZona, {reg("X", "1")}, {}, Politica::SiNoCambio).error);
    const QString propia = compartida() + "/" + kContenedor + "/" + kZona + "/" + a->dispositivo();
    const QString extrano = "/999999999999999999.json";   // 18 digits
    const QString largo = "/9999999999999999999.json";    // 19 digits
    const QString cercano = "/000000000007.json";
    for (const QString& n : {extrano, largo, cercano})
        escribirArchivo(propia + n, QJsonDocument(QJsonObject{{"formato", 1}, {"dispositivo", a->dispositivo()},
                                                             {"secuencia", 7}, {"cambios", QJsonArray{}}}).toJson());
    // Another device stamps a record with a clock past what a JSON number holds exactly.
    const QString otro = "00000000-0000-0000-0000-0000000000D4";
    escribirArchivo(compartida() + "/" + kContenedor + "/" + kZona + "/" + otro + "/000000000001.json",
                    QString(R"({"formato":1,"dispositivo":"%1","secuencia":1,"cambios":[)"
                            R"({"reloj":9.3e18,"tipo":"Fragmento","nombre":"X","campos":{"texto":{"t":"enorme"}}},)"
                            R"({"reloj":9007199254740993,"tipo":"Fragmento","nombre":"Y","campos":{"texto":{"t":"enorme"}}}]})")
                        .arg(otro)
                        .toUtf8());
    a.reset();
    a = abrir("a");  // a restart reads its own folder afresh
    auto b = abrir("b");
    const auto c = a->cambios(kZona, std::nullopt);
    ASSERT_FALSE(c.error);
    for (int i = 0; i < 3; ++i) {
        Registro r = todo(*a).contains("X") ? a->cambios(kZona, std::nullopt).registros.value(0) : reg("X", "");
        r.campos = reg("X", QString("edit %1").arg(i)).campos;
        const auto res = a->modificar(kZona, {r}, {}, Politica::TodasLasClaves);
        ASSERT_FALSE(res.error) << res.error->descripcion.toStdString();
        EXPECT_EQ(todo(*b).value("X"), QString("edit %1").arg(i));
    }
    EXPECT_FALSE(todo(*b).contains("Y"));
    QStringList propios = QDir(propia).entryList(QDir::Files, QDir::Name);
    EXPECT_TRUE(propios.contains("000000000004.json")) << propios.join(",").toStdString();
    const QStringList avisos = a->tomarAvisos();
    EXPECT_EQ(avisos.filter(propia + extrano).size(), 1) << avisos.join("\n").toStdString();
    EXPECT_EQ(avisos.filter(propia + cercano).size(), 1) << avisos.join("\n").toStdString();
    EXPECT_EQ(avisos.filter(propia + largo).size(), 1) << avisos.join("\n").toStdString();
}

// A full disk in the store's own writes says so (it is no other instance), and the device
// file is never left empty.
TEST_F(Almacen, AFullDiskIsToldAndTheDeviceFileStaysWhole) {
    apoyo::DiscoChico disco(64 * 1024);
    if (!disco.listo()) GTEST_SKIP() << disco.razon().toStdString();
    const QString datos = disco.ruta() + "/datos";
    QString id;
    QDir().mkpath(compartida());
    {
        AlmacenRegistros a(compartida(), kContenedor, datos);
        ASSERT_FALSE(a.guardarZona(kZona));
        id = a.dispositivo();
        ASSERT_FALSE(a.modificar(kZona, {reg("X", "1")}, {}, Politica::SiNoCambio).error);
    }
    // Fill the disk to the last byte.
    {
        QFile lleno(disco.ruta() + "/relleno");
        ASSERT_TRUE(lleno.open(QIODevice::WriteOnly));
        const QByteArray bloque(4096, 'x');
        while (lleno.write(bloque) == bloque.size() && lleno.flush()) {}
        lleno.write("x");
        lleno.flush();
    }
    const QByteArray antes = [&] {
        QFile f(datos + "/nube-dispositivo.json");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    ASSERT_FALSE(antes.isEmpty());
    {
        AlmacenRegistros a(compartida(), kContenedor, datos);
        EXPECT_EQ(a.dispositivo(), id);
        // A new subscription has to be written down: it fails, the file stays as it was.
        a.guardarSuscripcion(kZona, "libreta-cambios");
        QFile f(datos + "/nube-dispositivo.json");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), antes);
    }
    // A data folder whose lock cannot be made on the full disk.
    const QString otra = disco.ruta() + "/otra";
    QDir().mkpath(otra);
    AlmacenRegistros b(compartida(), kContenedor, otra);
    const auto r = b.modificar(kZona, {reg("Y", "1")}, {}, Politica::SiNoCambio);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->codigo, AlmacenRegistros::FallaDeRed);
    EXPECT_FALSE(r.error->descripcion.contains("Otra instancia")) << r.error->descripcion.toStdString();
    EXPECT_TRUE(r.error->descripcion.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << r.error->descripcion.toStdString();
    QFile::remove(disco.ruta() + "/relleno");
    EXPECT_FALSE(b.modificar(kZona, {reg("Y", "1")}, {}, Politica::SiNoCambio).error);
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
    // (The device folders watched are those a read found: the store never lists the shared
    // folder on its own thread. The app reads at once after a start.)
    ASSERT_FALSE(b2->cambios(kZona, std::nullopt).error);
    QSignalSpy otra(b2.get(), &AlmacenRegistros::notificacion);
    a->modificar(kZona, {reg("tras reinicio", "1")}, {}, Politica::SiNoCambio);
    EXPECT_TRUE(otra.wait(5000));
}

// A subscription on a zone whose folder is not there yet (an empty sync folder, or the sync
// folder itself still missing): the nearest folder that exists is watched, so the first
// files another device brings are heard, and that device's later files too.
TEST_F(Almacen, AZoneNotThereYetIsHeardWhenAnotherDeviceBringsIt) {
    const struct {
        const char* nombre;
        QString carpeta;
    } casos[] = {
        {"empty sync folder", compartida() + "/vacia"},
        {"sync folder not there yet", compartida() + "/aun/no"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        QDir().mkpath(QFileInfo(c.carpeta).path());
        if (QString(c.nombre) == "empty sync folder") QDir().mkpath(c.carpeta);
        AlmacenRegistros b(c.carpeta, kContenedor, tmp.archivo(QString("b-") + c.nombre));
        ASSERT_FALSE(b.guardarSuscripcion(kZona, "libreta-cambios"));
        ASSERT_FALSE(QFileInfo(c.carpeta + "/" + kContenedor).exists());
        QSignalSpy push(&b, &AlmacenRegistros::notificacion);

        auto a = abrir(QString("a-") + c.nombre, c.carpeta);
        ASSERT_FALSE(a->modificar(kZona, {reg("primero", "1")}, {}, Politica::SiNoCambio).error);
        ASSERT_TRUE(apoyo::esperar([&] { return !push.isEmpty(); }, 20000));
        EXPECT_EQ(push.at(0).at(0).toMap().value("ck").toMap().value("zid"), kZona);

        // What the engine does on a push: read, then watch what the read found.
        const auto r = b.cambios(kZona, std::nullopt);
        ASSERT_FALSE(r.error);
        EXPECT_EQ(r.registros.size(), 1);
        b.vigilarAhora();
        push.clear();
        ASSERT_FALSE(a->modificar(kZona, {reg("segundo", "1")}, {}, Politica::SiNoCambio).error);
        EXPECT_TRUE(apoyo::esperar([&] { return !push.isEmpty(); }, 20000));
    }
}

// Every file under a folder, by path inside it.
QSet<QString> archivosBajo(const QString& carpeta) {
    QSet<QString> l;
    QDirIterator it(carpeta, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) l << QDir(carpeta).relativeFilePath(it.next());
    return l;
}

// A folder made a copy of another (`enlaces`: as hard links, cp -al).
void copiarCarpeta(const QString& de, const QString& a, bool enlaces = false) {
    QDir(a).removeRecursively();
    for (const QString& r : archivosBajo(de)) {
        QDir().mkpath(QFileInfo(a + "/" + r).path());
        if (enlaces) EXPECT_EQ(::link(QFile::encodeName(de + "/" + r), QFile::encodeName(a + "/" + r)), 0);
        else EXPECT_TRUE(QFile::copy(de + "/" + r, a + "/" + r));
    }
}

// Two holders of one data folder, each writing to a sync folder of its own before the two
// meet: a copy made file by file, one made as hard links (cp -al), and the folder restored from
// a backup (with its sync folder) after it went on writing elsewhere; the backup made file by
// file or as hard links (rsnapshot, rsync --link-dest), and put back by copying, by linking into
// a new folder, or by moving the backup's folder into place. Their new files never share a
// name, and a data folder that stayed where it was keeps its id across restarts, whatever
// backups of it link to its files.
TEST_F(Almacen, TwoHoldersOfOneDataFolderNeverWriteOneName) {
    enum Como { Copia, Enlaces, Respaldo };
    enum Vuelta { Copiada, Enlazada, Movida };
    const struct {
        const char* nombre;
        Como como;
        bool respaldoEnlazado = false;  // the backup made as hard links
        Vuelta vuelta = Copiada;        // how a backup is put back
    } casos[] = {
        {"copied file by file", Copia},
        {"copied as hard links", Enlaces},
        {"restored from a backup", Respaldo},
        {"restored from a hard-link backup, copied back", Respaldo, true, Copiada},
        {"restored from a hard-link backup, linked back", Respaldo, true, Enlazada},
        {"restored from a hard-link backup moved into place", Respaldo, true, Movida},
    };
    int n = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const QString raiz = QString("titulares%1/").arg(++n);
        const QString d1 = raiz + "datos1", d2 = raiz + "datos2";
        const QString s1 = tmp.archivo(raiz + "sync1"), s2 = tmp.archivo(raiz + "sync2");
        auto a = abrir(d1, s1);
        ASSERT_FALSE(a->modificar(kZona, {reg("X", "1")}, {}, Politica::SiNoCambio).error);
        const QString id = a->dispositivo();
        a.reset();
        QSet<QString> nuevos1, nuevos2;
        if (caso.como != Respaldo) {
            copiarCarpeta(tmp.archivo(d1), tmp.archivo(d2), caso.como == Enlaces);
            copiarCarpeta(s1, s2);
            const QSet<QString> antes = archivosBajo(s1);
            a = abrir(d1, s1);
            auto b = abrir(d2, s2);
            ASSERT_FALSE(a->modificar(kZona, {reg("Y", "1")}, {}, Politica::SiNoCambio).error);
            ASSERT_FALSE(b->modificar(kZona, {reg("Z", "1")}, {}, Politica::SiNoCambio).error);
            EXPECT_EQ(a->dispositivo(), id) << "the folder that stayed where it was";
            EXPECT_NE(b->dispositivo(), id);
            nuevos1 = archivosBajo(s1) - antes;
            nuevos2 = archivosBajo(s2) - antes;
        } else {
            const QString respaldo = tmp.archivo(raiz + "respaldo/datos");
            copiarCarpeta(tmp.archivo(d1), respaldo, caso.respaldoEnlazado);
            copiarCarpeta(s1, tmp.archivo(raiz + "respaldo/sync"));
            const QSet<QString> antes = archivosBajo(s1);
            // Backups come and go beside the live folder, which goes on as itself.
            for (int vez = 0; vez < 2; ++vez) {
                a = abrir(d1, s1);
                ASSERT_FALSE(a->modificar(kZona, {reg(QString("Y%1").arg(vez), "1")}, {}, Politica::SiNoCambio).error);
                EXPECT_EQ(a->dispositivo(), id) << "write " << vez;
                a.reset();
            }
            EXPECT_EQ(QDir(s1 + "/" + kContenedor + "/" + kZona).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1)
                << "one device folder";
            // What it wrote since the backup lives on in another machine's folder only.
            copiarCarpeta(s1, s2);
            switch (caso.vuelta) {
            case Copiada: copiarCarpeta(respaldo, tmp.archivo(d1)); break;
            case Enlazada: copiarCarpeta(respaldo, tmp.archivo(d1), true); break;
            case Movida:
                ASSERT_TRUE(QDir(tmp.archivo(d1)).removeRecursively());
                ASSERT_TRUE(QDir().rename(respaldo, tmp.archivo(d1)));
                break;
            }
            copiarCarpeta(tmp.archivo(raiz + "respaldo/sync"), s1);
            a = abrir(d1, s1);
            ASSERT_FALSE(a->modificar(kZona, {reg("Z", "1")}, {}, Politica::SiNoCambio).error);
            EXPECT_NE(a->dispositivo(), id);
            nuevos1 = archivosBajo(s1) - antes;
            nuevos2 = archivosBajo(s2) - antes;
        }
        ASSERT_EQ(nuevos1.size(), 1);
        ASSERT_EQ(nuevos2.size(), caso.como == Respaldo ? 2 : 1);
        EXPECT_TRUE((nuevos1 & nuevos2).isEmpty());
    }
}

}  // namespace
