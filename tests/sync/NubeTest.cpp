// The sync engine over the folder store: machines that converge, through one shared folder
// and through a folder copied by hand the way a sync tool copies it; every error with the
// status text it shows; the first sync of an empty book.
#include "Equipo.h"
#include "app/Delegado.h"
#include "support/Apoyo.h"

#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>

namespace {

Servidor servidor(const QString& nombre, const QString& host) {
    Servidor s;
    s.nombre = nombre;
    s.host = host;
    s.usuario = "root";
    return s;
}

// What both books hold, compared without the order of the lists.
template <typename T>
QList<T> ordenados(QList<T> l) {
    std::sort(l.begin(), l.end(), [](const T& a, const T& b) { return a.id.toString() < b.id.toString(); });
    return l;
}

QList<Servidor> remotos(const Libreta& l) {
    QList<Servidor> out;
    for (const Servidor& s : l.servidores())
        if (!s.esLocal) out << s;
    return out;
}

void mismosLibros(Equipo& a, Equipo& b) {
    EXPECT_EQ(ordenados(remotos(*a.lib)), ordenados(remotos(*b.lib)));
    EXPECT_EQ(ordenados(a.lib->fragmentos()), ordenados(b.lib->fragmentos()));
    EXPECT_EQ(ordenados(a.lib->gruposDeclarados()), ordenados(b.lib->gruposDeclarados()));
    EXPECT_EQ(ordenados(a.lib->llaves()), ordenados(b.lib->llaves()));
}

class Sincronia : public ::testing::Test {
public:
    apoyo::CarpetaTemporal tmp;
    QString compartida() const { return tmp.archivo("Sync"); }
    std::unique_ptr<Equipo> equipo(const QString& nombre, QString carpeta = {}) {
        if (carpeta.isNull()) carpeta = compartida();
        QDir().mkpath(carpeta);
        return std::make_unique<Equipo>(tmp.archivo(nombre), carpeta);
    }
    const QString kSincronizada = QStringLiteral("Sincronizada con la carpeta compartida");
};

TEST_F(Sincronia, TwoMachinesConvergeOnEditsDeletionsAndConflicts) {
    auto a = equipo("a"), b = equipo("b");
    // a: two servers, a snippet, a group, a key record; b: a server of its own.
    Servidor s1 = servidor("web", "web.example"), s2 = servidor("db", "db.example");
    a->lib->guardar(s1);
    a->lib->guardar(s2);
    Fragmento f;
    f.nombre = "uptime";
    f.texto = "uptime\n";
    a->lib->guardar(f);
    ASSERT_TRUE(a->lib->crearGrupo("Producción"));
    Llave k;
    k.nombre = "clave";
    k.huella = "SHA256:abc";
    k.publica = "ssh-ed25519 AAAA";
    a->lib->guardar(k);
    Servidor local = Servidor::terminal(QString());
    a->lib->guardar(local);  // saved local terminals stay on their machine
    b->lib->guardar(servidor("b-solo", "b.example"));

    a->pasar();
    b->pasar();
    a->pasar();
    EXPECT_EQ(a->nube->estado(), kSincronizada);
    EXPECT_EQ(b->nube->estado(), kSincronizada);
    EXPECT_TRUE(a->nube->pendientes().isEmpty());
    EXPECT_EQ(b->lib->servidores().size(), 3);
    EXPECT_EQ(a->lib->servidores().size(), 4);
    for (const Servidor& s : b->lib->servidores()) EXPECT_FALSE(s.esLocal);
    EXPECT_EQ(b->lib->fragmentos().size(), 1);
    EXPECT_EQ(b->lib->gruposDeclarados().size(), 1);
    EXPECT_EQ(b->lib->llaves().size(), 1);

    // Deletions of each type travel.
    const Fragmento fa = a->lib->fragmentos()[0];
    const Llave ka = a->lib->llaves()[0];
    a->lib->borrar(fa);
    a->lib->borrarGrupo("Producción");
    a->lib->borrar(ka);
    a->lib->borrar(s2);
    a->pasar();
    b->pasar();
    EXPECT_TRUE(b->lib->fragmentos().isEmpty());
    EXPECT_TRUE(b->lib->gruposDeclarados().isEmpty());
    EXPECT_TRUE(b->lib->llaves().isEmpty());
    EXPECT_EQ(b->lib->servidores().size(), 2);

    // Conflicting edits: the later "modificado" wins, whichever machine uploads first.
    Servidor enA = s1, enB = s1;
    enA.notas = "de a";
    enB.notas = "de b";
    a->reloj = 5000;
    b->reloj = 6000;
    a->lib->guardar(enA);
    b->lib->guardar(enB);
    b->pasar();
    a->pasar();
    b->pasar();
    ASSERT_EQ(a->nube->estado(), kSincronizada);
    for (Equipo* e : {a.get(), b.get()})
        for (const Servidor& s : e->lib->servidores())
            if (s.id == s1.id) {
                EXPECT_EQ(s.notas, "de b");
            }
    // Equal dates: the copy already in the store wins.
    enA.notas = "a, mismo instante";
    enB.notas = "b, mismo instante";
    a->reloj = b->reloj = 7000;
    a->lib->guardar(enA);
    b->lib->guardar(enB);
    a->pasar();
    b->pasar();
    a->pasar();
    for (Equipo* e : {a.get(), b.get()})
        for (const Servidor& s : e->lib->servidores())
            if (s.id == s1.id) {
                EXPECT_EQ(s.notas, "a, mismo instante");
            }
    mismosLibros(*a, *b);
    EXPECT_TRUE(a->nube->pendientes().isEmpty());
    EXPECT_TRUE(b->nube->pendientes().isEmpty());
}

// Nothing secret travels: the store's files hold no password, key or passphrase, and a synced
// server arrives without its password (it only says one exists on the other machine).
TEST_F(Sincronia, SecretsNeverReachTheFolder) {
    auto a = equipo("a"), b = equipo("b");
    Servidor s = servidor("web", "web.example");
    s.conContrasena = true;
    a->lib->guardar(s);
    a->pasar();
    b->pasar();
    ASSERT_EQ(b->lib->servidores().size(), 1);
    EXPECT_TRUE(b->lib->servidores()[0].conContrasena);
    QDirIterator it(compartida(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray datos = f.readAll();
        EXPECT_FALSE(datos.contains("PRIVATE KEY"));
        EXPECT_FALSE(datos.contains("contrasena\""));
    }
}

// A sync tool between two folders: every file of one side reaches the other late, one at a
// time, in random order, some first half-written; passes run on both sides in between.
TEST_F(Sincronia, FoldersCopiedFileByFileInRandomOrderConverge) {
    const QString izq = tmp.archivo("izq"), der = tmp.archivo("der");
    auto a = equipo("a", izq), b = equipo("b", der);
    QList<Servidor> deA, deB;
    for (int i = 0; i < 6; ++i) {
        Servidor s = servidor(QString("a%1").arg(i), QString("a%1.example").arg(i));
        a->lib->guardar(s);
        deA << s;
        Servidor t = servidor(QString("b%1").arg(i), QString("b%1.example").arg(i));
        b->lib->guardar(t);
        deB << t;
        a->pasar();  // one change file a pass
        b->pasar();
    }
    a->reloj = b->reloj = 2000;
    a->lib->borrar(deA[0]);
    b->lib->borrar(deB[1]);
    Servidor editado = deA[2];
    editado.notas = "editado en b";
    b->lib->guardar(editado);
    a->pasar();
    b->pasar();

    QRandomGenerator azar(1234);
    auto copiarUnoAUno = [&](const QString& de, const QString& a_) {
        QStringList faltan;
        QDirIterator it(de, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString r = QDir(de).relativeFilePath(it.next());
            if (!QFileInfo::exists(a_ + "/" + r)) faltan << r;
        }
        std::shuffle(faltan.begin(), faltan.end(), azar);
        return faltan;
    };
    const QStringList aDer = copiarUnoAUno(izq, der), aIzq = copiarUnoAUno(der, izq);
    ASSERT_FALSE(aDer.isEmpty());
    ASSERT_FALSE(aIzq.isEmpty());
    auto copiar = [](const QString& de, const QString& a_, const QString& r, bool aMedias) {
        QFile f(de + "/" + r);
        f.open(QIODevice::ReadOnly);
        QByteArray datos = f.readAll();
        if (aMedias) datos.truncate(datos.size() / 2);
        QDir().mkpath(QFileInfo(a_ + "/" + r).path());
        QFile g(a_ + "/" + r);
        g.open(QIODevice::WriteOnly | QIODevice::Truncate);
        g.write(datos);
    };
    for (qsizetype i = 0; i < std::max(aDer.size(), aIzq.size()); ++i) {
        if (i < aDer.size()) copiar(izq, der, aDer[i], i == 0);  // the first one half-way
        if (i < aIzq.size()) copiar(der, izq, aIzq[i], false);
        a->pasar();
        b->pasar();
        EXPECT_NE(a->nube->estado().left(14), "Sincronizació") << a->nube->estado().toStdString();
    }
    copiar(izq, der, aDer[0], false);  // the half-copied one is whole at last
    for (int i = 0; i < 2; ++i) {
        a->pasar();
        b->pasar();
    }
    EXPECT_EQ(a->nube->estado(), kSincronizada);
    mismosLibros(*a, *b);
    QStringList nombres;
    for (const Servidor& s : a->lib->servidores()) nombres << s.nombre;
    nombres.sort();
    EXPECT_EQ(nombres, (QStringList{"a1", "a2", "a3", "a4", "a5", "b0", "b2", "b3", "b4", "b5"}));
    for (const Servidor& s : a->lib->servidores())
        if (s.id == editado.id) {
            EXPECT_EQ(s.notas, "editado en b");
        }
}

// A remote deletion of an item edited here since keeps the edit, which goes up again; a
// pending mark whose item a download deleted is dropped instead of waiting forever.
TEST_F(Sincronia, RemoteDeletionKeepsALocalEditAndDropsOrphanMarks) {
    auto a = equipo("a"), b = equipo("b");
    Servidor s = servidor("web", "web.example");
    a->lib->guardar(s);
    a->pasar();
    b->pasar();
    ASSERT_EQ(b->lib->servidores().size(), 1);
    const Servidor enB = b->lib->servidores()[0];
    b->lib->borrar(enB);
    Fragmento f;
    f.nombre = "efímero";
    b->lib->guardar(f);
    b->pasar();
    b->lib->borrar(f);
    b->pasar();

    Servidor editado = s;
    editado.notas = "sigue aquí";
    a->reloj = 3000;
    a->lib->guardar(editado);
    const QString huerfana = Libreta::claveDe(f);
    a->nube->marcarPendiente(huerfana);  // pending here, its item never arrived and is gone
    a->pasar();
    EXPECT_EQ(a->nube->estado(), kSincronizada);
    ASSERT_EQ(a->lib->servidores().size(), 1);
    EXPECT_EQ(a->lib->servidores()[0].notas, "sigue aquí");
    EXPECT_FALSE(a->nube->pendientes().contains(huerfana));
    EXPECT_TRUE(a->nube->pendientes().isEmpty());
    b->pasar();
    ASSERT_EQ(b->lib->servidores().size(), 1);
    EXPECT_EQ(b->lib->servidores()[0].notas, "sigue aquí");
}

TEST_F(Sincronia, ErrorsShowTheirStatusTexts) {
    struct Caso {
        const char* nombre;
        std::function<void(Sincronia&, Equipo&)> preparar;
        QString estado;
    } casos[] = {
        {"folder missing", [](Sincronia& t, Equipo& e) { e.prefs->fijar("carpetaNube", t.tmp.archivo("no-esta")); },
         "Conecta la carpeta de sincronización para sincronizar"},
        {"a file, not a folder",
         [](Sincronia& t, Equipo& e) {
             t.tmp.escribir("un-archivo", "x");
             e.prefs->fijar("carpetaNube", t.tmp.archivo("un-archivo"));
         },
         "Carpeta de sincronización no disponible (2)"},
        {"newer format",
         [](Sincronia& t, Equipo&) {
             const QString d = t.compartida() + "/" + Nube::carpetaContenedor() + "/Libreta/00000000-0000-0000-0000-0000000000AA";
             QDir().mkpath(d);
             QFile f(d + "/000000000001.json");
             f.open(QIODevice::WriteOnly);
             f.write(R"({"formato":9,"dispositivo":"00000000-0000-0000-0000-0000000000AA","secuencia":1})");
         },
         "Sincronización: la carpeta tiene datos de una versión más nueva de Pellmora (actualiza Pellmora en este "
         "equipo)"},
        {"cannot write",
         [](Sincronia& t, Equipo& e) {
             const QString d = t.compartida() + "/" + Nube::carpetaContenedor() + "/Libreta/" + e.nube->almacen()->dispositivo();
             QDir(d).removeRecursively();
             QDir().mkpath(QFileInfo(d).path());
             QFile f(d);
             f.open(QIODevice::WriteOnly);
         },
         "Sincronización: No se pudo crear " + QString()},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        QDir(compartida()).removeRecursively();
        auto e = equipo(QString("e-") + c.nombre);
        e->lib->guardar(servidor("web", "web.example"));
        e->pasar();  // a first pass prepares the zone and keeps a token
        ASSERT_EQ(e->nube->estado(), kSincronizada);
        e->lib->guardar(servidor("otro", "otro.example"));
        c.preparar(*this, *e);
        const auto ultima = e->nube->ultima();
        QSignalSpy estado(e->nube.get(), &Nube::estadoCambiado);
        e->pasar();
        EXPECT_TRUE(e->nube->estado().startsWith(c.estado)) << e->nube->estado().toStdString();
        EXPECT_FALSE(e->nube->estado().contains("iCloud"));
        EXPECT_FALSE(e->nube->ocupada());
        EXPECT_EQ(e->nube->ultima(), ultima);
    }
}

TEST_F(Sincronia, LostHistoryResetsOnceAndUploadsEverythingAgain) {
    auto a = equipo("a"), b = equipo("b");
    a->lib->guardar(servidor("web", "web.example"));
    a->pasar();
    b->pasar();
    // The zone removed by hand (26), then a device's history removed (28), then a
    // compacted log (21): each pass resets and ends synchronised, the book whole.
    QDir(compartida() + "/" + Nube::carpetaContenedor() + "/Libreta").removeRecursively();
    a->pasar();
    EXPECT_EQ(a->nube->estado(), kSincronizada);
    b->pasar();
    EXPECT_EQ(b->nube->estado(), kSincronizada);
    EXPECT_EQ(b->lib->servidores().size(), 1);

    b->lib->guardar(servidor("db", "db.example"));
    b->pasar();
    a->pasar();
    b->lib->guardar(servidor("mail", "mail.example"));
    b->pasar();
    ASSERT_FALSE(b->nube->almacen()->compactar("Libreta"));
    a->pasar();
    EXPECT_EQ(a->nube->estado(), kSincronizada);
    EXPECT_EQ(a->lib->servidores().size(), 3);
    mismosLibros(*a, *b);

    // A store that loses the history again during the reset fails the pass.
    QDir(compartida() + "/" + Nube::carpetaContenedor() + "/Libreta/" + b->nube->almacen()->dispositivo())
        .removeRecursively();
    QFile bloqueo(compartida() + "/" + Nube::carpetaContenedor());
    QDir(compartida() + "/" + Nube::carpetaContenedor()).removeRecursively();
    ASSERT_TRUE(bloqueo.open(QIODevice::WriteOnly));  // the zone cannot be made again
    bloqueo.close();
    a->pasar();
    EXPECT_TRUE(a->nube->estado().startsWith("Sincronización: ")) << a->nube->estado().toStdString();
}

TEST_F(Sincronia, TwoInstancesOnOneDataFolderDoNotBothWrite) {
    auto a = equipo("mismo");
    a->lib->guardar(servidor("web", "web.example"));
    a->pasar();
    ASSERT_EQ(a->nube->estado(), kSincronizada);
    Equipo otra(tmp.archivo("mismo"), compartida());
    otra.lib->guardar(servidor("db", "db.example"));
    otra.pasar();
    EXPECT_EQ(otra.nube->estado(), "Sincronización: Otra instancia de Pellmora sincroniza ya esta carpeta de datos");
}

TEST_F(Sincronia, WithoutAFolderNothingSyncsUntilOneIsChosen) {
    Equipo e(tmp.archivo("solo"), QString());
    e.lib->guardar(servidor("web", "web.example"));
    EXPECT_FALSE(e.nube->disponible());
    EXPECT_EQ(e.nube->estado(), "Sin carpeta de sincronización");
    e.nube->arrancar();
    e.pasar();
    EXPECT_FALSE(e.nube->pasoProgramado());
    EXPECT_EQ(e.nube->estado(), "Sin carpeta de sincronización");

    QDir().mkpath(compartida());
    QSignalSpy estado(e.nube.get(), &Nube::estadoCambiado);
    e.prefs->fijar(Nube::claveCarpeta(), compartida());
    EXPECT_TRUE(e.nube->disponible());
    ASSERT_TRUE(apoyo::esperar([&] { return e.nube->estado() == kSincronizada; }));
    EXPECT_TRUE(e.nube->ultima().has_value());
    EXPECT_TRUE(e.nube->pendientes().isEmpty());

    e.prefs->fijar(Nube::claveCarpeta(), QString());
    EXPECT_FALSE(e.nube->disponible());
    EXPECT_EQ(e.nube->estado(), "Sin carpeta de sincronización");
}

// The push reaches the app's delegate, wired as the app wires it, which runs a pass.
TEST_F(Sincronia, AnotherMachinesChangePushesAPass) {
    auto a = equipo("a"), b = equipo("b");
    a->lib->guardar(servidor("web", "web.example"));
    a->pasar();
    b->pasar();
    Delegado::Entorno en;
    en.sincronizar = [n = b->nube.get()] { n->sincronizar(); };
    Delegado delegado(en);
    QObject::connect(b->nube.get(), &Nube::notificacionRemota, &delegado, &Delegado::notificacionRemota);
    a->lib->guardar(servidor("db", "db.example"));
    a->pasar();
    EXPECT_TRUE(apoyo::esperar([&] { return b->lib->servidores().size() == 2; }));
}

TEST_F(Sincronia, FirstSyncOfAnEmptyBookImportsSshConfig) {
    REQUIERE_CAJA();
    const QString ssh = QDir::home().filePath(".ssh");
    QDir().mkpath(ssh);
    QFile cfg(ssh + "/config");
    const bool habia = cfg.exists();
    QByteArray antes;
    if (habia && cfg.open(QIODevice::ReadOnly)) antes = cfg.readAll(), cfg.close();
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfg.write("Host juguete\n  HostName juguete.example\n  User ana\n");
    cfg.close();

    auto e = equipo("vacio");
    e->prefs->fijar("sshConfigImportado", false);
    e->nube->arrancar();
    ASSERT_TRUE(apoyo::esperar([&] { return e->nube->estado() == kSincronizada; }));
    ASSERT_EQ(e->lib->servidores().size(), 1);
    EXPECT_EQ(e->lib->servidores()[0].host, "juguete.example");
    EXPECT_TRUE(e->prefs->booleano("sshConfigImportado"));
    // The import is marked, and the next pass takes it up.
    EXPECT_TRUE(apoyo::esperar([&] { return e->nube->pendientes().isEmpty(); }));

    if (habia) {
        cfg.open(QIODevice::WriteOnly | QIODevice::Truncate);
        cfg.write(antes);
    } else {
        QFile::remove(ssh + "/config");
    }
}

}  // namespace
