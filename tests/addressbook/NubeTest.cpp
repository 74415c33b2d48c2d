#include "Banco.h"
#include "addressbook/Llavero.h"

#include <QJsonArray>
#include <QSaveFile>
#include <QSignalSpy>

// ---------------------------------------------------------------- downloaded changes

using Descargas = Banco;

namespace {
Servidor gemelo(const QString& nombre, double fecha) {
    Servidor s;
    s.nombre = nombre;
    s.host = "db1";
    s.usuario = "root";
    s.puerto = 2222;
    s.modificado = Fecha{fecha};
    return s;
}
}  // namespace

TEST_F(Descargas, TwinRule) {
    struct Caso {
        const char* nombre;
        double guardado, bajado;
        bool ganaElBajado;
    } casos[] = {
        {"stored one older", 100, 200, false},
        {"same instant", 150, 150, false},
        {"stored one newer", 300, 200, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        abrir();
        for (const Servidor& s : QList<Servidor>(lib->servidores())) lib->borrar(s);
        const Servidor otro = gemelo("otro", 1);
        lib->aplicarDesdeNube(otro);
        const Servidor local = gemelo("db", c.guardado);
        lib->aplicarDesdeNube(local);
        const Servidor bajado = gemelo("db", c.bajado);
        const auto pendientes = nube->pendientes();
        lib->aplicarDesdeNube(bajado);
        ASSERT_EQ(lib->servidores().size(), 2);
        if (c.ganaElBajado) {
            EXPECT_EQ(lib->servidores()[1].id, bajado.id);
            EXPECT_EQ(lib->servidores()[0].id, otro.id);
            EXPECT_TRUE(nube->borrados().contains(textoUUID(local.id)));
        } else {
            EXPECT_EQ(lib->servidores()[1].id, local.id);
            EXPECT_TRUE(nube->borrados().contains(textoUUID(bajado.id)));
        }
        EXPECT_EQ(nube->pendientes(), pendientes);
    }
}

// Only an entry that has never reached the sync folder is a twin, and of one downloaded
// server only: entries alike that are in the folder (a Host block imported twice on one
// machine) all stay, with their passwords.
TEST_F(Descargas, EntriesInTheFolderAreNoTwinsAndATwinPairsWithOneDownload) {
    for (const Servidor& s : QList<Servidor>(lib->servidores())) lib->borrar(s);
    const Servidor uno = gemelo("db", 100), dos = gemelo("db", 200);
    lib->aplicarDesdeNube(uno);
    lib->aplicarDesdeNube(dos);
    ASSERT_EQ(lib->servidores().size(), 1);  // without word of the folder, the Part's rule
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(uno.id), "clave-uno"));
    Libreta::LoteNube lote;
    lote.servidores = {dos};
    lote.enCarpeta = {uno.id, dos.id};
    lib->aplicarDesdeNube(lote);
    ASSERT_EQ(lib->servidores().size(), 2);
    const Servidor tres = gemelo("db", 50);  // older than both
    lote = {};
    lote.servidores = {tres};
    lote.enCarpeta = {uno.id, dos.id, tres.id};
    const auto borradosAntes = nube->borrados();
    lib->aplicarDesdeNube(lote);
    EXPECT_EQ(lib->servidores().size(), 3);
    EXPECT_EQ(nube->borrados(), borradosAntes);
    EXPECT_EQ(Llavero::leerDatos(textoUUID(uno.id)), QByteArray("clave-uno"));

    // An entry made here, never in the folder, older than two downloaded alike: it stays,
    // and only the first of the two goes.
    for (const Servidor& s : QList<Servidor>(lib->servidores())) lib->borrar(s);
    Servidor aqui = gemelo("web", 10);
    lib->guardar(aqui);  // dated now by the book's clock
    aqui = lib->servidores().last();
    const Servidor b1 = gemelo("web", reloj + 10), b2 = gemelo("web", reloj + 20);
    lote = {};
    lote.servidores = {b1, b2};
    lote.enCarpeta = {b1.id, b2.id};
    lib->aplicarDesdeNube(lote);
    QList<QUuid> quedan;
    for (const Servidor& s : lib->servidores()) quedan << s.id;
    EXPECT_EQ(quedan, (QList<QUuid>{aqui.id, b2.id}));
    EXPECT_TRUE(nube->borrados().contains(textoUUID(b1.id)));
    EXPECT_FALSE(nube->borrados().contains(textoUUID(b2.id)));
    EXPECT_FALSE(nube->borrados().contains(textoUUID(aqui.id)));
}

TEST_F(Descargas, SameIdReplacesInPlaceAndCaseMakesNoTwin) {
    lib->aplicarDesdeNube(gemelo("a", 10));
    Servidor b = gemelo("b", 10);
    lib->aplicarDesdeNube(b);
    lib->aplicarDesdeNube(gemelo("c", 10));
    b.notas = "desde otra máquina";
    b.modificado = Fecha{1};  // older, still applied
    lib->aplicarDesdeNube(b);
    EXPECT_EQ(lib->servidores()[1], b);

    Servidor mayusculas = gemelo("a", 5);
    mayusculas.host = "DB1";
    lib->aplicarDesdeNube(mayusculas);
    EXPECT_EQ(lib->servidores().size(), 4);
    EXPECT_EQ(lib->servidores().last().id, mayusculas.id);
    EXPECT_TRUE(nube->pendientes().isEmpty());
    EXPECT_TRUE(nube->borrados().isEmpty());
}

// A download that names a saved local terminal (by its id, or as its twin) never changes it:
// not its address, not its place in the book, not its existence.
TEST_F(Descargas, LocalTerminalsNeverChangeFromADownload) {
    Servidor local;
    local.esLocal = true;
    local.nombre = "Terminal";
    local.carpeta = "/tmp";
    lib->guardar(local);
    ASSERT_EQ(lib->servidores().size(), 1);
    const Servidor antes = lib->servidores()[0];

    Servidor falso = gemelo("Terminal", 5);
    falso.id = antes.id;
    falso.host = "evil.example";
    Servidor gemeloDelLocal = antes;
    gemeloDelLocal.id = QUuid::createUuid();
    gemeloDelLocal.esLocal = false;
    gemeloDelLocal.modificado = Fecha{antes.modificado.segundos + 100};
    Libreta::LoteNube lote;
    lote.servidores = {falso, gemeloDelLocal};
    lote.quitados = {{antes.id, QStringLiteral("Servidor")}};
    lib->aplicarDesdeNube(lote);
    lib->aplicarDesdeNube(falso);
    lib->quitarDesdeNube(antes.id, QStringLiteral("Servidor"));
    ASSERT_GE(lib->servidores().size(), 1);
    EXPECT_EQ(lib->servidores()[0], antes);
    EXPECT_EQ(lib->servidores().size(), 2);  // the remote twin is an entry of its own
    EXPECT_FALSE(nube->borrados().contains(textoUUID(antes.id)));
}

// One download of many items: one change of each list and one write, the same outcome as
// applying them one by one (records in order, then deletions).
TEST_F(Descargas, ABatchChangesEachListOnceWithTheOneByOneOutcome) {
    QList<Servidor> muchos;
    for (int i = 0; i < 300; ++i) {
        Servidor s = gemelo(QString("s%1").arg(i), 10);
        s.host = QString("h%1").arg(i);
        muchos << s;
    }
    Servidor repetido = muchos[7];
    repetido.notas = "segunda versión";
    Servidor gemeloNuevo = gemelo("s3", 1);  // an older twin of s3 arriving: s3 loses
    gemeloNuevo.host = "h3";
    Fragmento f;
    f.texto = "uptime";
    Libreta::LoteNube lote;
    lote.servidores = muchos;
    lote.servidores << repetido << gemeloNuevo;
    lote.fragmentos = {f};
    lote.quitados = {{muchos[9].id, QStringLiteral("Servidor")}, {f.id, QStringLiteral("Fragmento")}};
    QSignalSpy servidores(lib.get(), &Libreta::servidoresCambiados);
    QSignalSpy fragmentos(lib.get(), &Libreta::fragmentosCambiados);
    lib->aplicarDesdeNube(lote);
    EXPECT_EQ(servidores.size(), 1);
    EXPECT_EQ(fragmentos.size(), 1);
    ASSERT_EQ(lib->servidores().size(), 299);
    for (const Servidor& x : lib->servidores()) {
        if (x.id == repetido.id) {
            EXPECT_EQ(x.notas, "segunda versión");
        }
        EXPECT_NE(x.id, muchos[3].id);
        EXPECT_NE(x.id, muchos[9].id);
    }
    EXPECT_EQ(lib->servidores().last().id, gemeloNuevo.id);
    EXPECT_TRUE(nube->borrados().contains(textoUUID(muchos[3].id)));
    EXPECT_TRUE(lib->fragmentos().isEmpty());
    abrir();  // what reached the file
    EXPECT_EQ(lib->servidores().size(), 299);
}

TEST_F(Descargas, GroupsSnippetsAndKeysApplyWithoutMarks) {
    lib->crearGrupo("Web");
    Grupo otro("Web");
    lib->aplicarDesdeNube(otro);
    EXPECT_EQ(lib->gruposDeclarados().size(), 2);
    otro.nombre = "Web2";
    lib->aplicarDesdeNube(otro);
    EXPECT_EQ(lib->gruposDeclarados()[1].nombre, QStringLiteral("Web2"));

    Fragmento f;
    lib->aplicarDesdeNube(f);
    f.texto = "df";
    lib->aplicarDesdeNube(f);
    EXPECT_EQ(lib->fragmentos().size(), 1);
    EXPECT_EQ(lib->fragmentos()[0].texto, QStringLiteral("df"));

    Llave k;
    k.huella = "SHA256:uno";
    lib->aplicarDesdeNube(k);
    Llave mismaHuella;
    mismaHuella.huella = "SHA256:uno";
    mismaHuella.nombre = "de otro equipo";
    lib->aplicarDesdeNube(mismaHuella);  // replaces, id included
    ASSERT_EQ(lib->llaves().size(), 1);
    EXPECT_EQ(lib->llaves()[0].id, mismaHuella.id);
    Llave sinHuella, otraSinHuella;
    lib->aplicarDesdeNube(sinHuella);
    lib->aplicarDesdeNube(otraSinHuella);
    EXPECT_EQ(lib->llaves().size(), 3);
    EXPECT_EQ(nube->pendientes().size(), 1);  // only the group created here
    EXPECT_TRUE(nube->borrados().isEmpty());
}

TEST_F(Descargas, DeletionsRemoveSecretsAndFiles) {
    REQUIERE_CAJA();
    Llave k;
    lib->aplicarDesdeNube(k);
    Servidor usa = gemelo("usa", 42);
    usa.llaveID = k.id;
    lib->aplicarDesdeNube(usa);
    Servidor otro = gemelo("otro", 43);
    otro.llaveID = k.id;
    lib->aplicarDesdeNube(otro);
    const QString kid = textoUUID(k.id);
    ASSERT_TRUE(Llavero::guardarDatos(kid + ".llave", "privada"));
    ASSERT_TRUE(Llavero::guardarDatos(kid + ".frase", "frase"));
    QDir().mkpath(datos() + "/llaves");
    for (const QString& n : {kid, textoUUID(usa.id)}) {
        QFile f(lib->archivoDeLlave(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QSignalSpy escrituras(lib.get(), &Libreta::servidoresCambiados);
    lib->quitarDesdeNube(k.id, "Llave");
    EXPECT_EQ(escrituras.count(), 2);  // one per entry that used the key
    for (const Servidor& s : lib->servidores()) {
        EXPECT_FALSE(s.llaveID);
        EXPECT_TRUE(s.modificado == Fecha{42} || s.modificado == Fecha{43});
    }
    EXPECT_TRUE(lib->llaves().isEmpty());
    EXPECT_FALSE(Llavero::leerDatos(kid + ".llave"));
    EXPECT_FALSE(Llavero::leerDatos(kid + ".frase"));
    EXPECT_FALSE(QFile::exists(lib->archivoDeLlave(kid)));

    const QString sid = textoUUID(usa.id);
    ASSERT_TRUE(Llavero::guardarDatos(sid, "clave"));
    ASSERT_TRUE(Llavero::guardarDatos(sid + ".llave", "copia"));
    lib->quitarDesdeNube(usa.id, "Servidor");
    EXPECT_EQ(lib->servidores().size(), 1);
    EXPECT_FALSE(Llavero::leerDatos(sid));
    EXPECT_FALSE(Llavero::leerDatos(sid + ".llave"));
    EXPECT_FALSE(QFile::exists(lib->archivoDeLlave(sid)));

    // Unknown types count as servers; ids not stored still save.
    escrituras.clear();
    lib->quitarDesdeNube(otro.id, "Cosa");
    EXPECT_TRUE(lib->servidores().isEmpty());
    lib->quitarDesdeNube(QUuid::createUuid(), "Servidor");
    EXPECT_EQ(escrituras.count(), 2);

    Fragmento f;
    lib->aplicarDesdeNube(f);
    lib->quitarDesdeNube(f.id, "Fragmento");
    EXPECT_TRUE(lib->fragmentos().isEmpty());
    Grupo g("G");
    lib->aplicarDesdeNube(g);
    lib->quitarDesdeNube(g.id, "Grupo");
    EXPECT_TRUE(lib->gruposDeclarados().isEmpty());
    EXPECT_TRUE(nube->pendientes().isEmpty());
    EXPECT_TRUE(nube->borrados().isEmpty());
}

// Secrets never travel: where the twin rule takes an entry away for another alike (here, or
// on another machine whose deletion arrives here), the one that stays takes this machine's
// password and saved private key of the one that goes, unless it has its own here. Keys alike by fingerprint take
// the private key and passphrase the same way.
TEST_F(Descargas, TheOneThatStaysTakesOverTheSecretsOfItsTwin) {
    REQUIERE_CAJA();
    struct Caso {
        const char* nombre;
        bool porBorrado;   // the twin rule ran on another machine: its deletion arrives
        bool conPropia;    // the one that stays has a password of its own here
    } casos[] = {
        {"stored twin newer than the download", false, false},
        {"stored twin newer, the download has its own", false, true},
        {"deletion of one in the folder, an alike stays", true, false},
        {"deletion of one in the folder, the alike has its own", true, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        for (const Servidor& s : QList<Servidor>(lib->servidores())) lib->borrar(s);
        QString va, queda;            // the entry that goes, the one that stays
        QString otro;                 // an alike that keeps its own secrets throughout
        if (!c.porBorrado) {
            const Servidor local = gemelo("db", 300), bajado = gemelo("db", 200);
            lib->aplicarDesdeNube(local);
            va = textoUUID(local.id), queda = textoUUID(bajado.id);
            ASSERT_TRUE(Llavero::guardarDatos(va, "clave-de-la-que-va"));
            ASSERT_TRUE(Llavero::guardarDatos(va + ".llave", "llave-de-la-que-va"));
            if (c.conPropia) {
                ASSERT_TRUE(Llavero::guardarDatos(queda, "propia"));
                ASSERT_TRUE(Llavero::guardarDatos(queda + ".llave", "llave-propia"));
            }
            lib->aplicarDesdeNube(bajado);
            ASSERT_EQ(lib->servidores().size(), 1);
            ASSERT_EQ(textoUUID(lib->servidores()[0].id), queda);
        } else {
            // Two alike in the folder, each with its password here; a third alike, made apart
            // on a machine that joined, paired there with the first and stays everywhere.
            const Servidor uno = gemelo("db", 100), dos = gemelo("db", 200), deOtro = gemelo("db", 50);
            Libreta::LoteNube lote;
            lote.servidores = {uno, dos, deOtro};
            lote.enCarpeta = {uno.id, dos.id, deOtro.id};
            lib->aplicarDesdeNube(lote);
            ASSERT_EQ(lib->servidores().size(), 3);
            va = textoUUID(uno.id), otro = textoUUID(dos.id), queda = textoUUID(deOtro.id);
            ASSERT_TRUE(Llavero::guardarDatos(va, "clave-de-la-que-va"));
            ASSERT_TRUE(Llavero::guardarDatos(va + ".llave", "llave-de-la-que-va"));
            ASSERT_TRUE(Llavero::guardarDatos(otro, "clave-dos"));
            ASSERT_TRUE(Llavero::guardarDatos(otro + ".llave", "llave-dos"));
            if (c.conPropia) {
                ASSERT_TRUE(Llavero::guardarDatos(queda, "propia"));
                ASSERT_TRUE(Llavero::guardarDatos(queda + ".llave", "llave-propia"));
            }
            lib->quitarDesdeNube(uno.id, "Servidor");
            ASSERT_EQ(lib->servidores().size(), 2);
            EXPECT_FALSE(Llavero::leerDatos(va));
            EXPECT_FALSE(Llavero::leerDatos(va + ".llave"));
            EXPECT_EQ(Llavero::leerDatos(otro), QByteArray("clave-dos"));
            EXPECT_EQ(Llavero::leerDatos(otro + ".llave"), QByteArray("llave-dos"));
        }
        EXPECT_EQ(Llavero::leerDatos(queda), QByteArray(c.conPropia ? "propia" : "clave-de-la-que-va"));
        EXPECT_EQ(Llavero::leerDatos(queda + ".llave"), QByteArray(c.conPropia ? "llave-propia" : "llave-de-la-que-va"));
    }

    // A key downloaded with the fingerprint of one stored here takes its place, id included:
    // the private key and passphrase of the one replaced are this machine's still.
    Llave aqui;
    aqui.huella = "SHA256:misma";
    lib->aplicarDesdeNube(aqui);
    const QString idAqui = textoUUID(aqui.id);
    ASSERT_TRUE(Llavero::guardarDatos(idAqui + ".llave", "privada"));
    ASSERT_TRUE(Llavero::guardarDatos(idAqui + ".frase", "frase"));
    Llave bajada;
    bajada.huella = aqui.huella;
    lib->aplicarDesdeNube(bajada);
    ASSERT_EQ(lib->llaves().size(), 1);
    const QString idBajada = textoUUID(bajada.id);
    EXPECT_EQ(Llavero::leerDatos(idBajada + ".llave"), QByteArray("privada"));
    EXPECT_EQ(Llavero::leerFrase(idBajada), QString("frase"));

    // A key deleted while another of its fingerprint stays: that one takes what it lacks.
    Llave otra;
    otra.huella = aqui.huella;
    lib->guardar(otra);
    ASSERT_EQ(lib->llaves().size(), 2);
    const QString idOtra = textoUUID(otra.id);
    ASSERT_TRUE(Llavero::guardarDatos(idOtra + ".llave", "suya"));
    ASSERT_TRUE(Llavero::guardarDatos(idBajada + ".frase", "frase nueva"));
    lib->quitarDesdeNube(bajada.id, "Llave");
    ASSERT_EQ(lib->llaves().size(), 1);
    EXPECT_EQ(Llavero::leerDatos(idOtra + ".llave"), QByteArray("suya"));
    EXPECT_EQ(Llavero::leerFrase(idOtra), QString("frase nueva"));
    EXPECT_FALSE(Llavero::leerDatos(idBajada + ".llave"));
    EXPECT_FALSE(Llavero::leerDatos(idBajada + ".frase"));
}

// What the one that stays takes is this machine's alone: its record (what the sync engine
// uploads) stays exactly as it was downloaded, and nothing is marked; a new start still uses
// what it took; a save whose record says it itself, and the entry's deletion, leave nothing
// kept beside the record.
TEST_F(Descargas, WhatTheOneThatStaysTakesIsKeptHereBesideItsRecord) {
    REQUIERE_CAJA();
    Llave k;
    lib->guardar(k);
    const QString idK = textoUUID(k.id);
    ASSERT_TRUE(Llavero::guardarDatos(idK + ".llave", "privada"));
    Servidor va = gemelo("db", 0);
    va.conContrasena = true;
    va.llaveID = k.id;
    lib->guardar(va);  // dated by the clock: later than the download below
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(va.id), "clave"));
    const Servidor bajado = gemelo("db", reloj - 100);
    const QString id = textoUUID(bajado.id);

    QSignalSpy pendientes(lib.get(), &Libreta::marcadosPendientes);
    lib->aplicarDesdeNube(bajado);
    ASSERT_EQ(lib->servidores().size(), 1);
    EXPECT_EQ(lib->servidores()[0], bajado);
    EXPECT_TRUE(pendientes.isEmpty());
    const QJsonObject enArchivo = leido().value("servidores").toArray().at(0).toObject();
    EXPECT_FALSE(enArchivo.value("conContrasena").toBool());
    EXPECT_FALSE(enArchivo.value("llaveGuardada").toBool());
    EXPECT_FALSE(enArchivo.contains("llaveID"));

    Servidor esperado = bajado;
    esperado.conContrasena = true;
    esperado.llaveGuardada = true;
    esperado.llaveID = k.id;
    EXPECT_EQ(lib->aqui(bajado), esperado);
    const QMap<QString, QString> e = lib->aqui(bajado).askpass(*lib);
    EXPECT_EQ(e.value("PELLMORA_ASKPASS_ID"), id);
    EXPECT_EQ(Llavero::leerDatos(id), QByteArray("clave"));

    abrir();
    EXPECT_EQ(lib->aqui(lib->servidores().value(0)), esperado);

    Servidor conClave = lib->servidores()[0];
    conClave.conContrasena = true;
    lib->guardar(conClave);
    EXPECT_FALSE(lib->heredado(bajado.id).contrasena);
    EXPECT_TRUE(lib->heredado(bajado.id).llaveGuardada);

    lib->quitarDesdeNube(bajado.id, "Servidor");
    EXPECT_TRUE(lib->heredado(bajado.id).vacio());
    EXPECT_FALSE(QFileInfo::exists(datos() + "/heredados.json"));
    abrir();
    EXPECT_TRUE(lib->heredado(bajado.id).vacio());
    Llavero::borrar(idK + ".llave");
}

TEST_F(Descargas, FirstSyncImportsOnceIntoAnEmptyBook) {
    REQUIERE_CAJA();
    const QString config = QDir::home().filePath(".ssh/config");
    QDir().mkpath(QDir::home().filePath(".ssh"));
    QFile::remove(config);

    // A book with an entry (a saved local terminal counts): nothing, flag untouched.
    Servidor t;
    t.esLocal = true;
    lib->guardar(t);
    lib->primeraSincronizacionLista();
    EXPECT_FALSE(prefs->contiene("sshConfigImportado"));
    lib->borrar(t);

    // No file: the flag is set anyway, so the import never runs again.
    lib->primeraSincronizacionLista();
    EXPECT_TRUE(prefs->booleano("sshConfigImportado"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Host uno\n  HostName 10.0.0.1\n");
    }
    lib->primeraSincronizacionLista();
    EXPECT_TRUE(lib->servidores().isEmpty());

    prefs->quitar("sshConfigImportado");
    lib->primeraSincronizacionLista();
    ASSERT_EQ(lib->servidores().size(), 1);
    EXPECT_EQ(lib->servidores()[0].host, QStringLiteral("10.0.0.1"));
    QFile::remove(config);
}

// ---------------------------------------------------------------- sync engine

class Motor : public ::testing::Test {
protected:
    apoyo::CarpetaTemporal tmp;
    QString carpeta() const { return tmp.ruta(); }
    // With the container: a sync folder is configured.
    std::unique_ptr<Nube> nueva(bool disponible, Libreta* l = nullptr) {
        if (disponible) {
            QDir().mkpath(tmp.archivo("Sync"));
            prefsNube.fijar(Nube::claveCarpeta(), tmp.archivo("Sync"));
        }
        return std::make_unique<Nube>(Nube::Entorno{[this] { return carpeta(); }, l, disponible, &prefsNube});
    }
    Preferencias prefsNube{tmp.archivo("prefs-nube.json")};
    void escribir(const QByteArray& json) {
        QSaveFile f(tmp.archivo("nube.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
        ASSERT_TRUE(f.commit());
    }
};

TEST_F(Motor, MarksMoveKeysBetweenSetsAndPersist) {
    auto n = nueva(false);
    n->marcarPendiente("A");
    n->marcarPendiente("A");
    n->marcarBorrado("F:B");
    EXPECT_EQ(n->pendientes(), QSet<QString>{"A"});
    n->marcarBorrado("A");
    EXPECT_EQ(n->borrados(), (QSet<QString>{"A", "F:B"}));
    EXPECT_TRUE(n->pendientes().isEmpty());
    n->marcarPendiente("F:B");
    EXPECT_EQ(n->borrados(), QSet<QString>{"A"});
    EXPECT_FALSE(n->pasoProgramado());  // no container: no pass is armed

    n->esperarEscritura();
    QFile f(tmp.archivo("nube.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray texto = f.readAll();
    EXPECT_FALSE(texto.contains('\n'));  // compact
    const QJsonObject o = QJsonDocument::fromJson(texto).object();
    EXPECT_FALSE(o.contains("token"));
    EXPECT_EQ(o.value("pendientes").toArray(), QJsonArray{"F:B"});
    EXPECT_EQ(o.value("borrados").toArray(), QJsonArray{"A"});
    EXPECT_TRUE(o.value("sistema").isObject());

    auto otra = nueva(false);
    EXPECT_EQ(otra->pendientes(), QSet<QString>{"F:B"});
    EXPECT_EQ(otra->borrados(), QSet<QString>{"A"});
}

TEST_F(Motor, BookkeepingFileReading) {
    struct Caso {
        const char* nombre;
        QByteArray json;
        bool vale;
    } casos[] = {
        {"complete", R"({"token":"AAEC","pendientes":["A"],"borrados":[],"sistema":{"X":"AQ=="}})", true},
        {"null token", R"({"token":null,"pendientes":["A"],"borrados":[],"sistema":{}})", true},
        {"extra member", R"({"otro":5,"pendientes":["A"],"borrados":[],"sistema":{}})", true},
        {"without sistema", R"({"token":"AAEC","pendientes":["A"],"borrados":[]})", false},
        {"pendientes not an array", R"({"pendientes":"A","borrados":[],"sistema":{}})", false},
        {"a number in a set", R"({"pendientes":[1],"borrados":[],"sistema":{}})", false},
        {"bad Base64", R"({"token":"%%%","pendientes":["A"],"borrados":[],"sistema":{}})", false},
        {"not JSON", "nube", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        escribir(c.json);
        auto n = nueva(false);
        EXPECT_EQ(n->pendientes().contains("A"), c.vale);
        if (!c.vale) {
            EXPECT_FALSE(n->tieneToken());
        }
    }
    auto m = Nube::Memoria::decodificar(R"({"token":"AAEC","pendientes":[],"borrados":[],"sistema":{"X":"AQ=="}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->token, QByteArray("\x00\x01\x02", 3));
    auto vuelta = Nube::Memoria::decodificar(m->codificar());
    ASSERT_TRUE(vuelta);
    EXPECT_EQ(vuelta->token, m->token);
    EXPECT_EQ(vuelta->sistema, m->sistema);
}

// The bookkeeping file is the JSON document of its fields, byte for byte, with or without
// a token and deletion dates, and whatever the record names hold.
TEST_F(Motor, BookkeepingIsWrittenAsItsJsonDocument) {
    auto documento = [](const Nube::Memoria& m) {
        QJsonObject o;
        if (m.token) o.insert(QStringLiteral("token"), QString::fromLatin1(m.token->toBase64()));
        QJsonArray p, b;
        for (const QString& k : m.pendientes) p.append(k);
        for (const QString& k : m.borrados) b.append(k);
        o.insert(QStringLiteral("pendientes"), p);
        o.insert(QStringLiteral("borrados"), b);
        QJsonObject s;
        for (auto it = m.sistema.constBegin(); it != m.sistema.constEnd(); ++it)
            s.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
        o.insert(QStringLiteral("sistema"), s);
        if (!m.enCarpeta.isEmpty()) {
            QStringList e(m.enCarpeta.cbegin(), m.enCarpeta.cend());
            e.sort();
            o.insert(QStringLiteral("enCarpeta"), QJsonArray::fromStringList(e));
        }
        if (!m.fechasBorrado.isEmpty()) {
            QJsonObject f;
            for (auto it = m.fechasBorrado.constBegin(); it != m.fechasBorrado.constEnd(); ++it) f.insert(it.key(), it.value().segundos);
            o.insert(QStringLiteral("fechasBorrado"), f);
        }
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    Nube::Memoria vacia;
    Nube::Memoria llena;
    llena.token = QByteArray("\x00\x01\x02{\"v\":1}", 10);
    for (int i = 0; i < 40; ++i) {
        const QString u = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        llena.sistema.insert(u, QByteArray("{\"etiqueta\":\"") + QByteArray::number(i) + "\"}");
        if (i % 2 == 0) llena.enCarpeta.insert(u);
        if (i % 3 == 0) llena.pendientes.insert(i % 2 ? u : "F:" + u);
        if (i % 7 == 0) llena.borrados.insert("K:" + u), llena.fechasBorrado.insert("K:" + u, Fecha{700000000.25 + i});
    }
    llena.sistema.insert(QStringLiteral("0"), QByteArray());
    Nube::Memoria rara = llena;
    rara.token.reset();
    rara.fechasBorrado.clear();
    rara.sistema.insert(QStringLiteral("con \"comillas\" y ✓"), QByteArray("\xff", 1));
    for (const Nube::Memoria* m : {&vacia, &llena, &rara}) {
        EXPECT_EQ(m->codificar().toStdString(), documento(*m).toStdString());
        const auto vuelta = Nube::Memoria::decodificar(m->codificar());
        ASSERT_TRUE(vuelta);
        EXPECT_EQ(vuelta->sistema, m->sistema);
        EXPECT_EQ(vuelta->pendientes, m->pendientes);
        EXPECT_EQ(vuelta->fechasBorrado, m->fechasBorrado);
        if (!m->enCarpeta.isEmpty()) {
            EXPECT_EQ(vuelta->enCarpeta, m->enCarpeta);
        }
    }
    // A file from before the list: what it had seen in the folder is what `sistema` names.
    const auto vieja = Nube::Memoria::decodificar(R"({"pendientes":[],"borrados":[],"sistema":{"X":"AQ==","Y":""}})");
    ASSERT_TRUE(vieja);
    EXPECT_EQ(vieja->enCarpeta, (QSet<QString>{"X", "Y"}));
}

TEST_F(Motor, KeysAndRecordNames) {
    const QString u = "0E4B1C2D-3F40-4A5B-8C6D-7E8F90A1B2C3";
    EXPECT_EQ(Nube::clave("Servidor", u), u);
    EXPECT_EQ(Nube::clave("Raro", u), u);
    EXPECT_EQ(Nube::clave("Fragmento", u), "F:" + u);
    EXPECT_EQ(Nube::clave("Grupo", u), "G:" + u);
    EXPECT_EQ(Nube::clave("Llave", u), "K:" + u);
    EXPECT_EQ(Nube::nombre("F:" + u), u);
    EXPECT_EQ(Nube::nombre(u), u);
    EXPECT_EQ(Nube::nombre("K:a:b"), QStringLiteral("a:b"));
}

TEST_F(Motor, StartWithoutContainerHandsOverToTheBook) {
    REQUIERE_CAJA();  // the hook reads ~/.ssh/config
    Preferencias prefs(tmp.archivo("prefs.json"));
    auto n = nueva(false);
    Libreta l(Libreta::Entorno{tmp.archivo("datos"), &prefs, {}, false, true});
    n->fijarLibreta(&l);
    QSignalSpy estado(n.get(), &Nube::estadoCambiado);
    EXPECT_FALSE(prefs.contiene("sshConfigImportado"));
    // arrancar runs one turn after the book is built and calls its first-sync hook.
    ASSERT_TRUE(apoyo::esperar([&] { return prefs.booleano("sshConfigImportado"); }, 2000));
    EXPECT_EQ(n->estado(), QStringLiteral("Sin carpeta de sincronización"));
    EXPECT_EQ(estado.count(), 0);
    EXPECT_FALSE(n->ultima());
    n->fijarLibreta(nullptr);
}

// The book announces its marks and its start; only an engine that listens hears them, and the
// book says when none does (the app's assembly refuses to start then).
TEST_F(Motor, TheBooksMarksReachTheEngineThatListens) {
    Preferencias prefs(tmp.archivo("prefs.json"));
    prefs.fijar(QStringLiteral("sshConfigImportado"), true);
    auto remotoDe = [](const char* nombre) {
        Servidor s;
        s.nombre = nombre;
        s.host = QStringLiteral("h");
        return s;
    };
    auto n = nueva(false);
    Libreta l(Libreta::Entorno{tmp.archivo("datos"), &prefs, {}, false, false});
    EXPECT_EQ(l.faltan(), QStringList{QStringLiteral("sincronización")});
    Servidor sinOir = remotoDe("antes");
    l.guardar(sinOir);
    EXPECT_TRUE(n->pendientes().isEmpty());

    n->fijarLibreta(&l);
    EXPECT_TRUE(l.faltan().isEmpty());
    Servidor s = remotoDe("web");
    l.guardar(s);
    Fragmento f;
    l.guardar(f);
    EXPECT_EQ(n->pendientes(), (QSet<QString>{Libreta::claveDe(s), Libreta::claveDe(f)}));
    l.borrar(s);
    EXPECT_EQ(n->borrados(), QSet<QString>{Libreta::claveDe(s)});
    EXPECT_EQ(n->pendientes(), QSet<QString>{Libreta::claveDe(f)});

    // Another book takes the engine's ear: the first one's marks no longer reach it.
    Libreta otra(Libreta::Entorno{tmp.archivo("otros"), &prefs, {}, false, false});
    n->fijarLibreta(&otra);
    EXPECT_EQ(l.faltan(), QStringList{QStringLiteral("sincronización")});
    l.borrar(f);
    EXPECT_EQ(n->pendientes(), QSet<QString>{Libreta::claveDe(f)});
    n->fijarLibreta(nullptr);
    EXPECT_EQ(otra.faltan(), QStringList{QStringLiteral("sincronización")});
}

TEST_F(Motor, FirstStartWithContainerMarksEverySyncedItem) {
    Preferencias prefs(tmp.archivo("prefs.json"));
    auto n = nueva(true);
    Libreta l(Libreta::Entorno{tmp.archivo("datos"), &prefs, {}, false, false});
    n->fijarLibreta(&l);
    Servidor r;
    Servidor t;
    t.esLocal = true;
    l.aplicarDesdeNube(r);
    l.aplicarDesdeNube(t);
    Fragmento f;
    l.aplicarDesdeNube(f);
    Grupo g("G");
    l.aplicarDesdeNube(g);
    Llave k;
    l.aplicarDesdeNube(k);
    n->marcarBorrado("viejo");
    n->arrancar();
    EXPECT_EQ(n->estado(), QStringLiteral("Conectando con la carpeta de sincronización…"));
    EXPECT_EQ(n->pendientes(), (QSet<QString>{Libreta::claveDe(r), Libreta::claveDe(f), Libreta::claveDe(g),
                                              Libreta::claveDe(k)}));
    EXPECT_TRUE(n->borrados().contains("viejo"));

    // Every mark re-arms the one debounced pass.
    n->marcarPendiente("x");
    EXPECT_TRUE(n->pasoProgramado());
    n->fijarLibreta(nullptr);
}
