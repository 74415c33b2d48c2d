// The sync engine over the folder store: machines that converge, through one shared folder
// and through a folder copied by hand the way a sync tool copies it; every error with the
// status text it shows; the first sync of an empty book.
#include "Equipo.h"
#include "Faltantes.h"
#include "app/Aviso.h"
#include "app/Delegado.h"
#include "addressbook/Llavero.h"
#include "support/Apoyo.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>
#include <QApplication>
#include <QDialog>
#include <gtest/gtest.h>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

void copiarArchivo(const QString& de, const QString& a, const QString& r, bool aMedias = false) {
    QFile f(de + "/" + r);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray datos = f.readAll();
    if (aMedias) datos.truncate(datos.size() / 2);
    QDir().mkpath(QFileInfo(a + "/" + r).path());
    QFile g(a + "/" + r);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly | QIODevice::Truncate));
    g.write(datos);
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
        {"cannot write",
         [](Sincronia& t, Equipo& e) {
             // (A device folder that is gone, or a file now, is a lost log: the device goes on
             // under a new id. Here the folder stays, and its next files cannot be made.)
             const QString d = t.compartida() + "/" + Nube::carpetaContenedor() + "/Libreta/" + e.nube->almacen()->dispositivo();
             for (int s = 1; s <= 5; ++s) QDir().mkpath(d + QString("/.%1.json.tmp").arg(s, 12, 10, QChar('0')));
         },
         "Sincronización: No se pudo escribir " + QString()},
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

// Two machines whose folders a sync tool copies both ways: the same server edited (or
// deleted) on both while the tool was paused; files arrive one by one in a random order, one
// of them half-copied first. Both end with the later of the two, and say so.
TEST_F(Sincronia, ChangesMadeApartEndWithTheLaterOnBothMachines) {
    struct Caso {
        const char* nombre;
        double cuandoA;  // a's edit, or a's deletion
        bool aBorra;
        double cuandoB;  // b's edit
        bool bPrimero;
        const char* queda;  // the name both end with; "" when the server is gone
    };
    const Caso casos[] = {
        {"b edits later", 2000, false, 2012, false, "de b"},
        {"b edits later, its files first", 2000, false, 2012, true, "de b"},
        {"a edits later", 2012, false, 2000, false, "de a"},
        {"a edits later, b's files first", 2012, false, 2000, true, "de a"},
        {"a deletes after b's edit", 2012, true, 2000, false, ""},
        {"a deletes before b's edit", 2000, true, 2012, true, "de b"},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ++n;
        const QString izq = tmp.archivo(QString("izq%1").arg(n)), der = tmp.archivo(QString("der%1").arg(n));
        auto a = equipo(QString("a%1").arg(n), izq), b = equipo(QString("b%1").arg(n), der);
        QRandomGenerator azar(n);
        Servidor s = servidor("prod", "prod.example");
        a->lib->guardar(s);
        a->lib->guardar(servidor("otro", "otro.example"));
        a->pasar();
        b->pasar();
        for (const QString& r : faltantes(izq, der, azar)) copiarArchivo(izq, der, r);
        for (const QString& r : faltantes(der, izq, azar)) copiarArchivo(der, izq, r);
        a->pasar();
        b->pasar();
        ASSERT_EQ(b->lib->servidores().size(), 2);
        mismosLibros(*a, *b);

        a->reloj = c.cuandoA;
        b->reloj = c.cuandoB;
        auto enA = [&] {
            if (c.aBorra) {
                for (const Servidor& x : QList<Servidor>(a->lib->servidores()))
                    if (x.id == s.id) a->lib->borrar(x);
            } else {
                Servidor x = s;
                x.nombre = "de a";
                a->lib->guardar(x);
            }
            a->pasar();
        };
        auto enB = [&] {
            Servidor x = s;
            x.nombre = "de b";
            b->lib->guardar(x);
            b->pasar();
        };
        if (c.bPrimero) enB(), enA();
        else enA(), enB();
        ASSERT_EQ(a->nube->estado(), kSincronizada);
        ASSERT_EQ(b->nube->estado(), kSincronizada);

        // The side that wrote first travels first.
        const QString origen = c.bPrimero ? der : izq, destino = c.bPrimero ? izq : der;
        const QStringList ida = faltantes(origen, destino, azar), vuelta = faltantes(destino, origen, azar);
        for (qsizetype i = 0; i < std::max(ida.size(), vuelta.size()); ++i) {
            if (i < ida.size()) copiarArchivo(origen, destino, ida[i], i == 0);  // the first one half-way
            a->pasar();
            b->pasar();
            if (i < vuelta.size()) copiarArchivo(destino, origen, vuelta[i]);
            a->pasar();
            b->pasar();
        }
        if (!ida.isEmpty()) copiarArchivo(origen, destino, ida[0]);  // whole at last
        for (int i = 0; i < 2; ++i) {
            a->pasar();
            b->pasar();
        }
        for (Equipo* e : {a.get(), b.get()}) {
            EXPECT_EQ(e->nube->estado(), kSincronizada);
            QStringList nombres;
            for (const Servidor& x : e->lib->servidores()) nombres << x.nombre;
            nombres.sort();
            QStringList esperados{"otro"};
            if (*c.queda) esperados << c.queda;
            esperados.sort();
            EXPECT_EQ(nombres, esperados);
        }
        mismosLibros(*a, *b);
        EXPECT_TRUE(a->nube->pendientes().isEmpty());
        EXPECT_TRUE(b->nube->pendientes().isEmpty());
    }
}

// The zone's folder removed under a running machine: it notices, forgets what it knew of
// the zone and uploads its whole book once; the other machine does the same; a third that
// joins later gets the whole book.
TEST_F(Sincronia, AZoneDeletedUnderRunningMachinesComesBackWhole) {
    auto a = equipo("a"), b = equipo("b");
    a->lib->guardar(servidor("web", "web.example"));
    b->lib->guardar(servidor("db", "db.example"));
    for (int i = 0; i < 2; ++i) a->pasar(), b->pasar();
    ASSERT_EQ(a->lib->servidores().size(), 2);
    const QString zona = compartida() + "/" + Nube::carpetaContenedor() + "/Libreta";
    ASSERT_TRUE(QDir(zona).removeRecursively());
    a->pasar();
    EXPECT_EQ(a->nube->estado(), kSincronizada);
    b->pasar();
    EXPECT_EQ(b->nube->estado(), kSincronizada);
    // Once: the next passes upload nothing more.
    a->pasar();
    b->pasar();
    EXPECT_TRUE(a->nube->pendientes().isEmpty());
    EXPECT_TRUE(b->nube->pendientes().isEmpty());
    int archivos = 0;
    for (QDirIterator it(zona, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++archivos;
    a->pasar();
    b->pasar();
    int despues = 0;
    for (QDirIterator it(zona, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++despues;
    EXPECT_EQ(archivos, despues);

    auto c = equipo("c");
    c->pasar();
    EXPECT_EQ(c->nube->estado(), kSincronizada);
    EXPECT_EQ(c->lib->servidores().size(), 2);
    mismosLibros(*a, *c);
    mismosLibros(*b, *c);
    // And it keeps working both ways.
    c->lib->guardar(servidor("mail", "mail.example"));
    c->pasar();
    a->pasar();
    b->pasar();
    EXPECT_EQ(a->lib->servidores().size(), 3);
    EXPECT_EQ(b->lib->servidores().size(), 3);
}

// A machine that joins while another runs, its folder copied over by a tool that restores
// folder times (rsync -a): the running machine sees it at its next pass.
TEST_F(Sincronia, AMachineAddedUnderRestoredFolderTimesIsSeen) {
    const QString izq = tmp.archivo("izq"), der = tmp.archivo("der");
    auto a = equipo("a", izq);
    a->lib->guardar(servidor("web", "web.example"));
    a->pasar();
    auto b = equipo("b", der);
    b->lib->guardar(servidor("db", "db.example"));
    b->pasar();
    const QString zonaIzq = izq + "/" + Nube::carpetaContenedor() + "/Libreta";
    const QString propiaB = b->nube->almacen()->dispositivo();
    // Folder times an hour old, as a tool that keeps the source's times leaves them.
    const timespec viejo{::time(nullptr) - 3600, 0};
    const timespec tiempos[2] = {viejo, viejo};
    auto restaurar = [&](const QString& ruta) {
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(ruta).constData(), tiempos, 0), 0);
    };
    restaurar(zonaIzq);
    a->pasar();  // a has seen the zone under these times
    QRandomGenerator azar(7);
    for (const QString& r : faltantes(der, izq, azar)) copiarArchivo(der, izq, r);
    restaurar(zonaIzq + "/" + propiaB);
    restaurar(zonaIzq);
    a->pasar();
    EXPECT_EQ(a->lib->servidores().size(), 2);
    a->pasar();
    // A later file of that machine, under restored times again.
    b->lib->guardar(servidor("mail", "mail.example"));
    b->pasar();
    for (const QString& r : faltantes(der, izq, azar)) copiarArchivo(der, izq, r);
    restaurar(zonaIzq + "/" + propiaB);
    restaurar(zonaIzq);
    a->pasar();
    EXPECT_EQ(a->lib->servidores().size(), 3);
    EXPECT_EQ(a->nube->estado(), kSincronizada);
}

// A full disk while a download is applied: the book cannot be saved, so the token stays
// where it was, the pass says why, and the next pass (with room again) downloads the same
// changes and saves them: after a restart nothing is missing.
TEST_F(Sincronia, ADownloadTheBookCouldNotSaveComesAgain) {
    apoyo::DiscoChico disco(512 * 1024);
    if (!disco.listo()) GTEST_SKIP() << disco.razon().toStdString();
    auto a = equipo("a");
    const QString datosB = disco.ruta() + "/b";
    auto b = std::make_unique<Equipo>(datosB, compartida());
    b->pasar();
    ASSERT_EQ(b->nube->estado(), kSincronizada);
    for (int i = 0; i < 40; ++i) a->lib->guardar(servidor(QString("s%1").arg(i), QString("h%1.example").arg(i)));
    a->pasar();
    {
        QFile lleno(disco.ruta() + "/relleno");
        ASSERT_TRUE(lleno.open(QIODevice::WriteOnly));
        const QByteArray bloque(4096, 'x');
        while (lleno.write(bloque) == bloque.size() && lleno.flush()) {}
        while (lleno.write("x", 1) == 1 && lleno.flush()) {}
    }
    b->pasar();
    EXPECT_EQ(b->nube->estado(),
              "Sincronización: No se pudo guardar la libreta; los cambios se bajarán otra vez");
    QFile::remove(disco.ruta() + "/relleno");
    b->pasar();
    EXPECT_EQ(b->nube->estado(), kSincronizada);
    b.reset();
    Equipo otraVez(datosB, compartida());
    EXPECT_EQ(otraVez.lib->servidores().size(), 40);
}

// A change file that is a link to an endless device, in another machine's folder: the pass
// reads past it at once, ends synchronised, and says once what it left alone.
TEST_F(Sincronia, ALinkToAnEndlessDeviceIsPassedOverAndTold) {
    auto a = equipo("a"), b = equipo("b");
    a->lib->guardar(servidor("web", "web.example"));
    a->pasar();
    const QString propiaA = compartida() + "/" + Nube::carpetaContenedor() + "/Libreta/" + a->nube->almacen()->dispositivo();
    const QStringList archivos = QDir(propiaA).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(archivos.size(), 1);
    const QString siguiente = QString("%1.json").arg(archivos[0].left(12).toLongLong() + 1, 12, 10, QChar('0'));
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(propiaA + "/" + siguiente).constData()), 0);
    QElapsedTimer reloj;
    reloj.start();
    b->pasar();
    b->pasar();
    EXPECT_LT(reloj.elapsed(), 10000);
    EXPECT_EQ(b->nube->estado(), kSincronizada);
    EXPECT_EQ(b->lib->servidores().size(), 1);
    ASSERT_EQ(b->nube->avisos().size(), 1);
    EXPECT_TRUE(b->nube->avisos()[0].contains(siguiente));
}

// A pass over a folder whose every open the kernel holds back (a slow cloud mount): the
// window's thread keeps serving its events all along, the spinner shows, and the pass ends
// with the other machine's servers.
TEST_F(Sincronia, APassOnASlowFolderLeavesTheWindowThreadFree) {
    apoyo::DiscoChico disco(16 * 1024 * 1024);
    if (!disco.listo()) GTEST_SKIP() << disco.razon().toStdString();
    const QString carpeta = disco.ruta() + "/Sync";
    auto a = equipo("a", carpeta);
    for (int i = 0; i < 4; ++i) {
        a->lib->guardar(servidor(QString("s%1").arg(i), QString("h%1.example").arg(i)));
        a->pasar();
    }
    auto b = equipo("b", carpeta);
    apoyo::CarpetaLenta lenta(disco.ruta(), 300);
    if (!lenta.listo()) GTEST_SKIP() << lenta.razon().toStdString();

    QElapsedTimer reloj;
    qint64 ultimo = 0, mayorHueco = 0;
    bool giraba = false;
    QTimer tic;
    tic.setInterval(20);
    QObject::connect(&tic, &QTimer::timeout, [&] {
        const qint64 t = reloj.elapsed();
        mayorHueco = std::max(mayorHueco, t - ultimo);
        ultimo = t;
        giraba = giraba || b->nube->ocupada();
    });
    reloj.start();
    tic.start();
    b->pasar();
    const qint64 duro = reloj.elapsed();
    tic.stop();
    EXPECT_GT(lenta.aperturas(), 3);
    EXPECT_GT(duro, 1000) << "the folder was slow";
    EXPECT_LT(mayorHueco, 250) << "the window's thread waited for the folder";
    EXPECT_TRUE(giraba);
    EXPECT_FALSE(b->nube->ocupada());
    EXPECT_EQ(b->nube->estado(), kSincronizada);
    EXPECT_EQ(b->lib->servidores().size(), 4);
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

// A machine with an empty book starting on an empty sync folder (a first set-up) sends
// nothing, so it has no folder of its own there: the first files of another machine that
// come later are still heard within seconds, not at the two-minute poll.
TEST_F(Sincronia, AnEmptyStartHearsTheFirstFilesOfAnotherMachine) {
    auto b = equipo("b");
    Delegado::Entorno en;
    en.sincronizar = [n = b->nube.get()] { n->sincronizar(); };
    Delegado delegado(en);
    QObject::connect(b->nube.get(), &Nube::notificacionRemota, &delegado, &Delegado::notificacionRemota);
    b->nube->arrancar();
    ASSERT_TRUE(apoyo::esperar([&] { return b->nube->estado() == kSincronizada && !b->nube->ocupada(); }));
    const QString zona = compartida() + "/" + Nube::carpetaContenedor() + "/Libreta";
    ASSERT_TRUE(QFileInfo(zona).isDir());
    EXPECT_TRUE(QDir(zona).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    auto a = equipo("a");
    a->lib->guardar(servidor("web", "web.example"));
    a->pasar();
    ASSERT_EQ(a->nube->estado(), kSincronizada);
    // Far below the poll's two minutes.
    EXPECT_TRUE(apoyo::esperar([&] { return b->lib->servidores().size() == 1; }, 30000));
    // And that machine's next change as well.
    a->lib->guardar(servidor("db", "db.example"));
    a->pasar();
    EXPECT_TRUE(apoyo::esperar([&] { return b->lib->servidores().size() == 2; }, 30000));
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

// One machine runs a newer Pellmora whose change files this build cannot read: its log is set
// aside from that file on, the notice names it, and every other machine keeps syncing, with
// what that machine wrote before the newer file.
TEST_F(Sincronia, AMachineWritingANewerFormatIsSetAsideAndTheRestGoOn) {
    auto a = equipo("a"), b = equipo("b");
    a->lib->guardar(servidor("web", "web.example"));
    a->pasar();
    b->pasar();
    const QString nueva = "00000000-0000-0000-0000-0000000000AA";
    const QString carpetaNueva = compartida() + "/" + Nube::carpetaContenedor() + "/Libreta/" + nueva;
    ASSERT_TRUE(QDir().mkpath(carpetaNueva));
    auto cambio = [&](int secuencia, int formato, const QString& nombre) {
        const QJsonObject campos{{"nombre", QJsonObject{{"t", nombre}}},
                                 {"host", QJsonObject{{"t", nombre + ".example"}}},
                                 {"usuario", QJsonObject{{"t", "root"}}},
                                 {"puerto", QJsonObject{{"i", "22"}}},
                                 {"modificado", QJsonObject{{"f", 1500.0}}}};
        const QJsonObject c{{"reloj", 100 + secuencia},
                            {"tipo", "Servidor"},
                            {"nombre", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                            {"base", QJsonObject{{nueva, secuencia}}},
                            {"campos", campos}};
        QFile f(carpetaNueva + QString("/%1.json").arg(secuencia, 12, 10, QChar('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"formato", formato}, {"dispositivo", nueva}, {"secuencia", secuencia},
                                          {"cambios", QJsonArray{c}}})
                    .toJson(QJsonDocument::Compact));
    };
    cambio(1, 1, "antes");
    cambio(2, 2, "nuevo-formato");
    cambio(3, 1, "despues");

    a->lib->guardar(servidor("db", "db.example"));
    a->pasar();
    b->lib->guardar(servidor("mail", "mail.example"));
    b->pasar();
    a->pasar();
    b->pasar();
    for (Equipo* e : {a.get(), b.get()}) {
        EXPECT_EQ(e->nube->estado(), kSincronizada);
        QStringList nombres;
        for (const Servidor& x : e->lib->servidores()) nombres << x.nombre;
        nombres.sort();
        EXPECT_EQ(nombres, (QStringList{"antes", "db", "mail", "web"}));
        ASSERT_EQ(e->nube->avisos().size(), 1) << e->nube->avisos().join('\n').toStdString();
        EXPECT_TRUE(e->nube->avisos()[0].contains(nueva)) << e->nube->avisos()[0].toStdString();
        EXPECT_TRUE(e->nube->avisos()[0].contains("versión más nueva")) << e->nube->avisos()[0].toStdString();
    }
    mismosLibros(*a, *b);
    // A third machine joining later reads the same, and is told the same once.
    auto c = equipo("c");
    c->pasar();
    c->pasar();
    EXPECT_EQ(c->nube->estado(), kSincronizada);
    mismosLibros(*a, *c);
    EXPECT_EQ(c->nube->avisos().size(), 1);
}

// Several machines whose folders a sync tool copies between them (every file one lacks, in a
// random order): what each machine sees of the others.
class Carpetas {
public:
    explicit Carpetas(QStringList carpetas) : carpetas_(std::move(carpetas)) {}
    void copiar() {
        for (const QString& de : carpetas_)
            for (const QString& a : carpetas_)
                if (de != a)
                    for (const QString& r : faltantes(de, a, azar_)) copiarArchivo(de, a, r);
    }

private:
    QStringList carpetas_;
    QRandomGenerator azar_{99};
};

// One machine holds two entries alike in name, host, user and port (a config with a Host
// block twice), both already in the folder, each with its password. Machines that join later,
// or that hold such pairs themselves, never delete either: an entry that is in the folder is
// nobody's twin. Only an entry made apart on a machine, never yet in the folder, pairs with
// one downloaded alike, and then the older of the two stays everywhere.
TEST_F(Sincronia, EntriesAlreadyInTheFolderAreNeverTwinsOnAnyMachine) {
    const QString da = tmp.archivo("fa"), db = tmp.archivo("fb"), dc = tmp.archivo("fc");
    Carpetas herramienta({da, db, dc});
    auto a = equipo("a", da), b = equipo("b", db);
    Servidor uno = servidor("web", "web.example"), dos = servidor("web", "web.example");
    a->lib->guardar(uno);
    a->reloj = 1100;  // the later edit: the one the old rule dropped
    a->lib->guardar(dos);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(uno.id), "clave-uno"));
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(dos.id), "clave-dos"));
    auto ids = [](Equipo& e) {
        QStringList r;
        for (const Servidor& s : e.lib->servidores()) r << textoUUID(s.id);
        r.sort();
        return r;
    };
    const QStringList ambos = QStringList{textoUUID(uno.id), textoUUID(dos.id)};
    auto rondas = [&](std::initializer_list<Equipo*> equipos) {
        for (int i = 0; i < 3; ++i) {
            for (Equipo* e : equipos) e->pasar();
            herramienta.copiar();
        }
    };
    rondas({a.get()});
    rondas({a.get(), b.get()});
    QStringList esperados = ambos;
    esperados.sort();
    EXPECT_EQ(ids(*b), esperados);
    EXPECT_EQ(ids(*a), esperados);
    EXPECT_TRUE(a->nube->borrados().isEmpty());
    EXPECT_TRUE(b->nube->borrados().isEmpty());

    // b adds a third alike (the same config imported there), edits one of a's; a third
    // machine joins with an entry alike made on its own, later than a's: it pairs with one
    // downloaded entry, and being the later, it is the one that goes.
    b->reloj = 2000;
    Servidor tres = servidor("web", "web.example");
    b->lib->guardar(tres);
    Servidor editado = dos;
    editado.notas = "editado en b";
    editado.modificado = Fecha{2000};
    b->lib->guardar(editado);
    auto c = equipo("c", dc);
    c->reloj = 3000;
    Servidor deC = servidor("web", "web.example");
    c->lib->guardar(deC);
    rondas({a.get(), b.get(), c.get()});
    rondas({a.get(), b.get(), c.get()});
    esperados << textoUUID(tres.id);
    esperados.sort();
    for (Equipo* e : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(ids(*e), esperados);
        EXPECT_EQ(e->nube->estado(), kSincronizada);
    }
    mismosLibros(*a, *b);
    mismosLibros(*a, *c);
    // The machine that made them keeps their passwords.
    EXPECT_EQ(Llavero::leerDatos(textoUUID(uno.id)), QByteArray("clave-uno"));
    EXPECT_EQ(Llavero::leerDatos(textoUUID(dos.id)), QByteArray("clave-dos"));

    // Two entries made apart on two machines: a's, still unsent, meets b's in the pass that
    // first sends it. The older stays everywhere, the other goes everywhere.
    a->reloj = 4000;
    Servidor viejo = servidor("db", "db.example");
    a->lib->guardar(viejo);
    b->reloj = 4100;
    Servidor nuevo = servidor("db", "db.example");
    b->lib->guardar(nuevo);
    b->pasar();
    herramienta.copiar();
    rondas({a.get(), b.get(), c.get()});
    rondas({b.get(), a.get(), c.get()});
    for (Equipo* e : {a.get(), b.get(), c.get()}) {
        QStringList db;
        for (const Servidor& s : e->lib->servidores())
            if (s.nombre == "db") db << textoUUID(s.id);
        EXPECT_EQ(db, QStringList{textoUUID(viejo.id)});
    }
    mismosLibros(*a, *b);
    mismosLibros(*a, *c);
}

// A machine that is off while the zone is deleted and rebuilt by another, which then deletes
// a server: when it starts again it uploads its old copy, and the later deletion still wins
// on every machine, through one shared folder and through folders a tool copies.
TEST_F(Sincronia, ADeletionAfterAZoneRebuildBeatsTheOldCopyOfAMachineThatWasOff) {
    for (const bool copiando : {false, true}) {
        SCOPED_TRACE(copiando ? "folders copied" : "one shared folder");
        const QString prefijo = copiando ? "copia-" : "una-";
        const QString ca = copiando ? tmp.archivo(prefijo + "fa") : tmp.archivo(prefijo + "Sync");
        const QString cb = copiando ? tmp.archivo(prefijo + "fb") : ca;
        Carpetas herramienta(copiando ? QStringList{ca, cb} : QStringList{});
        auto a = equipo(prefijo + "a", ca), b = equipo(prefijo + "b", cb);
        Servidor x = servidor("viejo", "viejo.example"), y = servidor("sigue", "sigue.example");
        a->lib->guardar(x);
        a->lib->guardar(y);
        for (int i = 0; i < 2; ++i) a->pasar(), herramienta.copiar(), b->pasar(), herramienta.copiar();
        ASSERT_EQ(b->lib->servidores().size(), 2);

        a.reset();  // quit
        for (const QString& c : {ca, cb}) QDir(c + "/" + Nube::carpetaContenedor() + "/Libreta").removeRecursively();
        b->pasar();
        ASSERT_EQ(b->nube->estado(), kSincronizada);
        b->reloj = 5000;
        for (const Servidor& s : QList<Servidor>(b->lib->servidores()))
            if (s.id == x.id) b->lib->borrar(s);
        b->pasar();
        herramienta.copiar();

        a = equipo(prefijo + "a", ca);  // starts again
        ASSERT_EQ(a->lib->servidores().size(), 2);
        for (int i = 0; i < 2; ++i) a->pasar(), herramienta.copiar(), b->pasar(), herramienta.copiar();
        for (Equipo* e : {a.get(), b.get()}) {
            EXPECT_EQ(e->nube->estado(), kSincronizada);
            ASSERT_EQ(e->lib->servidores().size(), 1);
            EXPECT_EQ(e->lib->servidores()[0].id, y.id);
        }
        auto c = equipo(prefijo + "c", ca);
        c->pasar();
        ASSERT_EQ(c->lib->servidores().size(), 1);
        EXPECT_EQ(c->lib->servidores()[0].id, y.id);
    }
}

// A sync folder that is not there when the engine starts (the sync tool has not made it yet)
// is taken up as soon as it appears, well before the two-minute poll.
TEST_F(Sincronia, AFolderThatAppearsLaterIsSyncedAtOnce) {
    const QString carpeta = tmp.archivo("todavia/no/Sync");
    Equipo e(tmp.archivo("tarde"), carpeta);
    e.lib->guardar(servidor("web", "web.example"));
    e.nube->arrancar();
    ASSERT_TRUE(apoyo::esperar([&] {
        return e.nube->estado() == "Conecta la carpeta de sincronización para sincronizar" && !e.nube->ocupada();
    }));
    ASSERT_TRUE(QDir().mkpath(tmp.archivo("todavia/no")));
    ASSERT_TRUE(QDir().mkpath(carpeta));
    EXPECT_TRUE(apoyo::esperar([&] { return e.nube->estado() == kSincronizada; }, 30000)) << e.nube->estado().toStdString();
    EXPECT_TRUE(QFileInfo(carpeta + "/" + Nube::carpetaContenedor() + "/Libreta").isDir());
    EXPECT_TRUE(apoyo::esperar([&] { return e.nube->pendientes().isEmpty(); }));
}

// Every file under a folder, by path inside it, with its bytes.
QMap<QString, QByteArray> archivosDe(const QString& carpeta) {
    QMap<QString, QByteArray> m;
    QDirIterator it(carpeta, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString ruta = it.next();
        QFile f(ruta);
        m.insert(QDir(carpeta).relativeFilePath(ruta), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?"));
    }
    return m;
}

// A backup of a data folder, or its restore: the folder becomes a copy of the other (`enlaces`:
// made of hard links to the other's files, as rsnapshot and cp -al make backups).
void copiarCarpeta(const QString& de, const QString& a, bool enlaces = false) {
    QDir(a).removeRecursively();
    const QMap<QString, QByteArray> archivos = archivosDe(de);
    for (auto it = archivos.cbegin(); it != archivos.cend(); ++it) {
        QDir().mkpath(QFileInfo(a + "/" + it.key()).path());
        if (enlaces) {
            ASSERT_EQ(::link(QFile::encodeName(de + "/" + it.key()).constData(),
                             QFile::encodeName(a + "/" + it.key()).constData()),
                      0);
            continue;
        }
        QFile f(a + "/" + it.key());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(it.value());
    }
}

QStringList servidoresDe(Equipo& e) {
    QStringList r;
    for (const Servidor& s : e.lib->servidores()) r << s.nombre;
    r.sort();
    return r;
}

void borrarServidor(Equipo& e, const QString& nombre) {
    for (const Servidor& s : QList<Servidor>(e.lib->servidores()))
        if (s.nombre == nombre) e.lib->borrar(s);
}

// The folder of the log a machine writes now.
QString carpetaPropia(const QString& compartida, const QString& datos) {
    QFile f(datos + "/nube-dispositivo.json");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString id = QJsonDocument::fromJson(f.readAll()).object().value("dispositivo").toString();
    return compartida + "/" + Nube::carpetaContenedor() + "/Libreta/" + id;
}

// A machine whose data folder comes back from a backup has, in the shared folder, changes it
// no longer remembers writing, which the others have read. Its next change still reaches them,
// what it wrote after the backup holds for it too, nothing read is ever written over, and a
// machine that joins afterwards ends with the same book.
TEST_F(Sincronia, ARestoredDataFolderLosesNoChangeOnAnyMachine) {
    auto a = equipo("a"), b = equipo("b");
    for (const char* n : {"uno", "dos", "tres"}) a->lib->guardar(servidor(n, QString(n) + ".example"));
    a->pasar();
    b->pasar();
    ASSERT_EQ(servidoresDe(*b), (QStringList{"dos", "tres", "uno"}));

    a.reset();
    copiarCarpeta(tmp.archivo("a"), tmp.archivo("a-respaldo"));
    a = equipo("a");
    a->reloj = 2000;
    borrarServidor(*a, "tres");
    a->pasar();
    b->pasar();
    ASSERT_EQ(servidoresDe(*b), (QStringList{"dos", "uno"}));
    const QMap<QString, QByteArray> leidos = archivosDe(compartida());

    a.reset();
    copiarCarpeta(tmp.archivo("a-respaldo"), tmp.archivo("a"));
    a = equipo("a");
    ASSERT_EQ(servidoresDe(*a), (QStringList{"dos", "tres", "uno"}));
    a->reloj = 3000;
    borrarServidor(*a, "uno");
    for (int i = 0; i < 2; ++i) a->pasar(), b->pasar();
    auto c = equipo("c");
    c->pasar();
    for (Equipo* e : {a.get(), b.get(), c.get()}) {
        EXPECT_EQ(servidoresDe(*e), QStringList{"dos"});
        EXPECT_EQ(e->nube->estado(), kSincronizada);
    }
    mismosLibros(*a, *b);
    mismosLibros(*a, *c);
    const QMap<QString, QByteArray> ahora = archivosDe(compartida());
    for (auto it = leidos.cbegin(); it != leidos.cend(); ++it)
        EXPECT_EQ(ahora.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(a->nube->avisos().filter("no escribió").size(), 1) << a->nube->avisos().join('\n').toStdString();
}

// A file in a machine's own log that it did not write, at the number it would write next,
// which another machine has already read: a change of a copy of its data folder on another
// machine, text no reader can take, a link. The machine's next change still reaches the
// other, and every machine, a new one too, holds the same book.
TEST_F(Sincronia, AStrangersFileInAMachinesOwnLogHidesNoLaterChange) {
    const QString ajeno = textoUUID(QUuid::createUuid());
    struct Caso {
        const char* nombre;
        bool esCambio;  // a change every reader takes (else one no reader ever takes)
        bool enlace;
    } casos[] = {
        {"a change another copy wrote", true, false},
        {"text no reader takes", false, false},
        {"a link", false, true},
    };
    int n = 0;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const QString carpeta = tmp.archivo(QString("extrano%1").arg(++n));
        auto a = equipo(QString("a%1").arg(n), carpeta), b = equipo(QString("b%1").arg(n), carpeta);
        a->lib->guardar(servidor("antes", "antes.example"));
        a->pasar();
        b->pasar();
        ASSERT_EQ(servidoresDe(*b), QStringList{"antes"});

        const QString propia = carpetaPropia(carpeta, tmp.archivo(QString("a%1").arg(n)));
        const QString id = QFileInfo(propia).fileName();
        qint64 ultimo = 0;
        for (const QString& f : QDir(propia).entryList(QDir::Files)) ultimo = std::max(ultimo, f.chopped(5).toLongLong());
        ASSERT_GT(ultimo, 0);
        const qint64 siguiente = ultimo + 1;
        const QString archivo = propia + QString("/%1.json").arg(siguiente, 12, 10, QChar('0'));
        if (caso.enlace) {
            ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(archivo).constData()), 0);
        } else {
            QFile f(archivo);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            if (caso.esCambio)
                f.write(QString(R"({"formato":1,"dispositivo":"%1","secuencia":%2,"cambios":[)"
                                R"({"reloj":1,"tipo":"Fragmento","nombre":"%3","base":{"%1":%2},)"
                                R"("campos":{"nombre":{"t":"de fuera"},"texto":{"t":"df"},"modificado":{"f":1500}}}]})")
                            .arg(id)
                            .arg(siguiente)
                            .arg(ajeno)
                            .toUtf8());
            else
                f.write("{\"formato\":1,");
        }
        b->pasar();
        EXPECT_EQ(b->lib->fragmentos().size(), caso.esCambio ? 1 : 0);

        a->reloj = 2000;
        a->lib->guardar(servidor("despues", "despues.example"));
        a->pasar();
        b->pasar();
        EXPECT_EQ(servidoresDe(*b), (QStringList{"antes", "despues"}));
        auto c = equipo(QString("c%1").arg(n), carpeta);
        c->pasar();
        a->pasar();
        for (Equipo* e : {a.get(), b.get(), c.get()}) {
            EXPECT_EQ(servidoresDe(*e), (QStringList{"antes", "despues"}));
            EXPECT_EQ(e->lib->fragmentos().size(), caso.esCambio ? 1 : 0);
            EXPECT_EQ(e->nube->estado(), kSincronizada);
        }
        mismosLibros(*a, *b);
        mismosLibros(*a, *c);
        if (!caso.enlace) {
            QFile f(archivo);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll().startsWith("{\"formato\":1,"), true) << "never written over";
        }
    }
}

// What a sync tool makes of machines' folders that meet: every file reaches every folder, and
// of files of one name that differ it keeps one on every side (the first folder's, or the
// last's, as the tool happens to choose), put in place under a temporary name, as tools write.
// How many names held two different files.
int fusionar(const QStringList& carpetas, bool ganaLaPrimera) {
    QList<QMap<QString, QByteArray>> de;
    for (const QString& c : carpetas) de << archivosDe(c);
    QMap<QString, QByteArray> queda;
    int choques = 0;
    for (qsizetype k = 0; k < de.size(); ++k) {
        const auto& archivos = de.at(ganaLaPrimera ? k : de.size() - 1 - k);
        for (auto it = archivos.cbegin(); it != archivos.cend(); ++it) {
            if (!queda.contains(it.key())) queda.insert(it.key(), it.value());
            else if (queda.value(it.key()) != it.value()) ++choques;
        }
    }
    for (qsizetype k = 0; k < carpetas.size(); ++k) {
        for (auto it = queda.cbegin(); it != queda.cend(); ++it) {
            if (de.at(k).value(it.key()) == it.value() && de.at(k).contains(it.key())) continue;
            const QString ruta = carpetas.at(k) + "/" + it.key();
            const QString temporal = QFileInfo(ruta).path() + "/.syncthing." + QFileInfo(ruta).fileName() + ".tmp";
            QDir().mkpath(QFileInfo(ruta).path());
            QFile f(temporal);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(it.value());
            f.close();
            EXPECT_EQ(::rename(QFile::encodeName(temporal).constData(), QFile::encodeName(ruta).constData()), 0);
        }
    }
    return choques;
}

// Two holders of one data folder change the book before their sync folders meet: a laptop set
// up from a copy of another's data folder (its sync folder filled by the tool first), and a
// data folder restored from a backup that held its sync folder too, before the tool has brought
// back what the machine wrote after that backup; each also with the copy, or the backup and its
// restore, made of hard links. No two files of one name ever differ, so whichever the tool keeps,
// every machine, and one that joins afterwards, ends with every change; and the folder that stayed
// where it was goes on under its own id.
TEST_F(Sincronia, TwoHoldersOfOneDataFolderLoseNoChangeWhicheverFileTheToolKeeps) {
    const struct Caso {
        const char* nombre;
        bool restaurada;
        bool ganaLaPrimera;
        bool enlaces = false;  // the copy, or the backup and its restore, made of hard links
    } casos[] = {
        {"copied data folder, the original's file kept", false, true},
        {"copied data folder, the copy's file kept", false, false},
        {"restored data folder, the restored machine's file kept", true, true},
        {"restored data folder, the other machine's file kept", true, false},
        {"data folder copied as hard links, the copy's file kept", false, false, true},
        {"restored from a hard-link backup, the restored machine's file kept", true, true, true},
        {"restored from a hard-link backup, the other machine's file kept", true, false, true},
    };
    int n = 0;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const QString raiz = QString("titulares%1/").arg(++n);
        const QString fa = tmp.archivo(raiz + "sync-a"), fb = tmp.archivo(raiz + "sync-b"),
                      fc = tmp.archivo(raiz + "sync-c");
        const QString da = raiz + "a", db = raiz + "b";
        QStringList esperados;
        std::unique_ptr<Equipo> a, b;
        if (!caso.restaurada) {
            a = equipo(da, fa);
            a->lib->guardar(servidor("uno", "uno.example"));
            a->pasar();
            a.reset();
            const QString suya = carpetaPropia(fa, tmp.archivo(da));
            copiarCarpeta(tmp.archivo(da), tmp.archivo(db), caso.enlaces);
            EXPECT_EQ(fusionar({fa, fb}, true), 0);
            a = equipo(da, fa);
            b = equipo(db, fb);
            a->reloj = 2000;
            a->lib->guardar(servidor("dos", "dos.example"));
            a->pasar();
            EXPECT_EQ(carpetaPropia(fa, tmp.archivo(da)), suya) << "the original goes on as itself";
            b->reloj = 2100;
            b->lib->guardar(servidor("tres", "tres.example"));
            b->pasar();
            esperados = QStringList{"dos", "tres", "uno"};
        } else {
            a = equipo(da, fa);
            b = equipo(db, fb);
            a->lib->guardar(servidor("uno", "uno.example"));
            a->pasar();
            EXPECT_EQ(fusionar({fa, fb}, true), 0);
            b->pasar();
            ASSERT_EQ(servidoresDe(*b), QStringList{"uno"});
            a.reset();
            const QString suya = carpetaPropia(fa, tmp.archivo(da));
            copiarCarpeta(tmp.archivo(da), tmp.archivo(raiz + "respaldo/datos"), caso.enlaces);
            copiarCarpeta(fa, tmp.archivo(raiz + "respaldo/sync"));
            a = equipo(da, fa);
            a->reloj = 2000;
            a->lib->guardar(servidor("dos", "dos.example"));
            a->pasar();
            EXPECT_EQ(carpetaPropia(fa, tmp.archivo(da)), suya) << "a backup beside it changes nothing";
            EXPECT_EQ(fusionar({fa, fb}, true), 0);
            b->pasar();
            ASSERT_EQ(servidoresDe(*b), (QStringList{"dos", "uno"}));
            a.reset();
            copiarCarpeta(tmp.archivo(raiz + "respaldo/datos"), tmp.archivo(da), caso.enlaces);
            copiarCarpeta(tmp.archivo(raiz + "respaldo/sync"), fa);
            a = equipo(da, fa);
            ASSERT_EQ(servidoresDe(*a), QStringList{"uno"});
            a->reloj = 3000;
            a->lib->guardar(servidor("tres", "tres.example"));
            a->pasar();
            esperados = QStringList{"dos", "tres", "uno"};
        }
        EXPECT_EQ(fusionar({fa, fb}, caso.ganaLaPrimera), 0) << "two holders wrote one name";
        auto c = equipo(raiz + "c", fc);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fusionar({fa, fb, fc}, caso.ganaLaPrimera), 0);
            for (Equipo* e : {a.get(), b.get(), c.get()}) e->pasar();
        }
        for (Equipo* e : {a.get(), b.get(), c.get()}) {
            EXPECT_EQ(servidoresDe(*e), esperados);
            EXPECT_EQ(e->nube->estado(), kSincronizada);
        }
        mismosLibros(*a, *b);
        mismosLibros(*a, *c);
    }
}

// A notice that opens while a pass waits for the sync folder (one the pass brought about, as
// a failed save's, or any other) holds no pass: the pass ends under the notice, and the
// triggers that come while it is open (here the one after a change) run passes whose changes
// reach the folder before anyone closes it.
TEST_F(Sincronia, ANoticeOpenDuringAPassHoldsNoPass) {
    auto a = equipo("a");
    a->pasar();
    ASSERT_EQ(a->nube->estado(), kSincronizada);
    const QString propia = carpetaPropia(compartida(), a->datos);
    const qsizetype antes = QDir(propia).entryList(QDir::Files).size();

    // The notice opens on the turn after the pass starts: inside whatever waits for it.
    bool abierta = false;
    const QMetaObject::Connection c = QObject::connect(a->nube.get(), &Nube::ocupadaCambiada, [&] {
        if (!a->nube->ocupada() || std::exchange(abierta, true)) return;
        QTimer::singleShot(0, [] { Aviso::mostrar(QStringLiteral("Importado 1 servidor de ~/.ssh/config")); });
    });
    // What happens while it is open, looked at from inside its loop.
    enum { Paso, Cambio, Listo } fase = Paso;
    bool terminoBajoElAviso = false, otroPasoBajoElAviso = false, hubo = false;
    QElapsedTimer reloj;
    reloj.start();
    QTimer vigia;
    vigia.setInterval(20);
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        auto* aviso = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!aviso) return;
        hubo = true;
        if (fase == Paso && !a->nube->ocupada()) {
            terminoBajoElAviso = a->nube->estado() == kSincronizada;
            a->reloj = 2000;
            a->lib->guardar(servidor("bajo el aviso", "aviso.example"));
            fase = Cambio;
        } else if (fase == Cambio && !a->nube->ocupada() && a->nube->pendientes().isEmpty()) {
            otroPasoBajoElAviso = QDir(propia).entryList(QDir::Files).size() > antes + 1;
            fase = Listo;
        }
        // Closed once everything is seen, or after a while, so the test ends either way.
        if (fase == Listo || reloj.elapsed() > 60000) aviso->done(0);
    });
    vigia.start();
    a->lib->guardar(servidor("antes del aviso", "antes.example"));
    a->pasar();
    apoyo::esperar([&] { return hubo && !QApplication::activeModalWidget(); }, 90000);
    vigia.stop();
    QObject::disconnect(c);
    EXPECT_TRUE(hubo) << "the notice never opened";
    EXPECT_TRUE(terminoBajoElAviso) << "the pass waited for the notice";
    EXPECT_TRUE(otroPasoBajoElAviso) << "no pass ran while the notice was open";
    auto b = equipo("b");
    b->pasar();
    EXPECT_EQ(servidoresDe(*b), (QStringList{"antes del aviso", "bajo el aviso"}));
}

// A pass asked for and waited on while another runs (one a timer started) comes after it: what
// changed meanwhile is in the folder when the call returns.
TEST_F(Sincronia, APassAskedForWhileAnotherRunsFollowsIt) {
    auto a = equipo("a");
    a->pasar();
    ASSERT_EQ(a->nube->estado(), kSincronizada);
    a->lib->guardar(servidor("primero", "uno.example"));
    a->nube->empezarPaso();
    ASSERT_TRUE(a->nube->ocupada());
    a->reloj = 2000;
    a->lib->guardar(servidor("durante el paso", "dos.example"));
    a->pasar();
    EXPECT_FALSE(a->nube->ocupada());
    EXPECT_TRUE(a->nube->pendientes().isEmpty());
    auto b = equipo("b");
    b->pasar();
    EXPECT_EQ(servidoresDe(*b), (QStringList{"durante el paso", "primero"}));
}

}  // namespace
