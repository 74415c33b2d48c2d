// Downloads from a stand-in ssh that plays a broken or hostile server: only the names asked
// for arrive, sizes come from the inventory, nothing takes an old item's place before it is
// whole, and what a killed app leaves is gone at the next start. Also a server that accepts
// the connection and never says a word, and children that die with the app.
#include "transfer/Transferencias.h"

#include "addressbook/Libreta.h"
#include "platform/Comillas.h"
#include "platform/Programas.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using apoyo::arbol;
using apoyo::esperarHecho;

QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<falta>");
}

bool escribir(const QString& ruta, const QByteArray& datos) {
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) && f.write(datos) == datos.size();
}

// Arrival folders left in a target.
QStringList restos(const QString& carpeta) {
    return QDir(carpeta).entryList({QStringLiteral(".pellmora-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

QString notas() { return QDir(Libreta::carpeta()).filePath(QStringLiteral("bajadas")); }

// A server made of a script: `ssh` prints, on its error output, the mark's line, an inventory
// (given as lines, written as the NUL-ended records a server writes) and the empty record that
// ends it, then a tar stream made here (all of it, or its first bytes) on its output, and
// exits with the given status.
struct ServidorFingido {
    apoyo::CarpetaTemporal tmp;
    QString marca = QStringLiteral("fingido-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString carpeta = tmp.archivo(marca);

    ServidorFingido() { QDir().mkpath(carpeta); }
    ~ServidorFingido() {
        Programas::fijar(QStringLiteral("ssh"), QString());
        Programas::fijar(QStringLiteral("sftp"), QString());
    }

    QString fuente(const QString& rel) const { return carpeta + QStringLiteral("/fuente/") + rel; }

    // `cola` ends the script: an exit status, or a command that keeps it running. With
    // `literales`, tar keeps the names as given (leading "/" and ".." included), as a
    // hostile server's stream may carry them.
    void fingir(const QStringList& nombres, const QByteArray& inventario, qint64 bytes, const QString& cola, bool literales = false) {
        const QString flujo = carpeta + QStringLiteral("/flujo.tar");
        QStringList args{QStringLiteral("cf"), flujo, QStringLiteral("--no-unquote"), QStringLiteral("-C"),
                         carpeta + QStringLiteral("/fuente")};
        if (literales) args << QStringLiteral("--absolute-names");
        args << QStringLiteral("--");
        ASSERT_EQ(apoyo::correr(QStringLiteral("/usr/bin/tar"), args + nombres).estado, 0);
        ASSERT_TRUE(escribir(carpeta + QStringLiteral("/inventario"), QByteArray(inventario).replace('\n', '\0')));
        const QString corte = bytes < 0 ? QStringLiteral("cat ") + Comillas::shell(flujo)
                                        : QStringLiteral("head -c %1 ").arg(bytes) + Comillas::shell(flujo);
        const QString guion = carpeta + QStringLiteral("/ssh");
        // The mark that the app's command names comes back before the inventory.
        ASSERT_TRUE(escribir(guion, (QStringLiteral("#!/bin/bash\n[[ \"$*\" =~ (\\*\\*pellmora-[0-9A-F-]+-inventario) ]]\n"
                                                    "{ printf '%s\\n' \"${BASH_REMATCH[1]}\"; cat ") +
                                     Comillas::shell(carpeta + QStringLiteral("/inventario")) + QStringLiteral("; printf '\\0'; } >&2\n") + corte +
                                     QLatin1Char('\n') + cola + QLatin1Char('\n'))
                                        .toUtf8()));
        ::chmod(QFile::encodeName(guion).constData(), 0755);
        Programas::fijar(QStringLiteral("ssh"), guion);
    }
};

Remoto entrada(const QString& nombre, bool esDir = false) {
    Remoto r;
    r.nombre = nombre;
    r.ruta = QStringLiteral("/casa/u/") + nombre;
    r.esDir = esDir;
    return r;  // no size: a dragged entry carries none
}

class Llegada : public ::testing::Test {
protected:
    void SetUp() override {
        Servidor s;
        s.host = QStringLiteral("fingido.invalid");
        s.usuario = QStringLiteral("u");
        cliente = std::make_unique<ClienteSFTP>(s);
        destino = srv.tmp.archivo(QStringLiteral("destino"));
        QDir().mkpath(destino);
        Transferencias::mostrador() = [](const QStringList&) {};
    }
    Lote* bajar(const QList<Remoto>& entradas) {
        const qsizetype antes = cliente->lotes().size();
        EXPECT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, entradas, QUrl::fromLocalFile(destino), true, h); }));
        return cliente->lotes().size() > antes ? cliente->lotes().last() : nullptr;
    }

    ServidorFingido srv;
    std::unique_ptr<ClienteSFTP> cliente;
    QString destino;
};

TEST_F(Llegada, SoloLlegaLoPedidoConSuTamano) {
    // The pane asked for one file; the stream also carries the account's keys and more.
    ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("pedido.txt")), QByteArray(8000, 'p')));
    ASSERT_TRUE(escribir(srv.fuente(QStringLiteral(".ssh/authorized_keys")), "ssh-ed25519 AAAA intruso\n"));
    ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("pedido.txt.bak")), "no"));
    srv.fingir({QStringLiteral(".ssh"), QStringLiteral("pedido.txt"), QStringLiteral("pedido.txt.bak")},
               "8000\t./pedido.txt\n", -1, QStringLiteral("exit 0"));
    Lote* l = bajar({entrada(QStringLiteral("pedido.txt"))});
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    EXPECT_EQ(QDir(destino).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("pedido.txt")});
    EXPECT_EQ(leer(destino + QStringLiteral("/pedido.txt")), QByteArray(8000, 'p'));
    // The size comes from the inventory, not from the entry that had none.
    ASSERT_EQ(l->archivos().size(), 1);
    EXPECT_EQ(l->archivos().first()->tamano(), 8000);
    EXPECT_EQ(l->total(), 8000);
    EXPECT_EQ(l->archivos().first()->hecho(), 8000);
    EXPECT_FALSE(l->resumen().contains(QStringLiteral("0 bytes"))) << l->resumen().toStdString();
}

// A hostile stream: what it tries is refused, nothing lands outside the target folder or
// takes a place in it, and the batch says why in the user's words.
TEST_F(Llegada, UnFlujoHostilSeRechazaConSuRazon) {
    const QString fuera = srv.carpeta + QStringLiteral("/fuera");
    ASSERT_TRUE(QDir().mkpath(fuera));
    struct Caso {
        const char* nombre;
        std::function<void()> preparar;  // the server's side, under fuente/
        QStringList enFlujo;             // what its tar puts in the stream
        bool literales;
        Remoto pedida;
        QString razon;
        bool trepa = false;   // the case puts trepa.txt (holding "fuera") beside fuente/
        bool conPw = false;   // the case puts pw (holding "x") in fuera/
    };
    auto enlace = [&](const QString& rel, const QString& destino) {
        QDir().mkpath(QFileInfo(srv.fuente(rel)).absolutePath());
        return ::symlink(QFile::encodeName(destino).constData(), QFile::encodeName(srv.fuente(rel)).constData()) == 0;
    };
    auto listada = [](const QString& nombre, const QString& permisos) {
        Remoto r = entrada(nombre);
        r.permisos = permisos;
        return r;
    };
    const Caso casos[] = {
        {"a folder that comes back as a link to this machine's folders",
         [&] { ASSERT_TRUE(enlace(QStringLiteral("Fotos"), fuera)); }, {QStringLiteral("Fotos")}, false,
         entrada(QStringLiteral("Fotos"), true),
         QStringLiteral("«Fotos» era una carpeta en la lista y llegó como un enlace: no se baja.")},
        {"a file that comes back as a link",
         [&] { ASSERT_TRUE(enlace(QStringLiteral("nota.txt"), QStringLiteral("/etc/passwd"))); }, {QStringLiteral("nota.txt")},
         false, listada(QStringLiteral("nota.txt"), QStringLiteral("-rw-r--r--")),
         QStringLiteral("«nota.txt» era un archivo en la lista y llegó como un enlace: no se baja.")},
        {"a link that comes back as a file",
         [&] { ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("atajo")), "x")); }, {QStringLiteral("atajo")}, false,
         listada(QStringLiteral("atajo"), QStringLiteral("lrwxrwxrwx")),
         QStringLiteral("«atajo» era un enlace en la lista y llegó como un archivo: no se baja.")},
        {"a file that comes back as a folder",
         [&] { ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("nota.txt/dentro")), "x")); }, {QStringLiteral("nota.txt")}, false,
         entrada(QStringLiteral("nota.txt")),
         QStringLiteral("«nota.txt» era un archivo en la lista y llegó como una carpeta: no se baja.")},
        {"a name that climbs out of the folder",
         [&] {
             ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("Fotos/a.jpg")), "a"));
             ASSERT_TRUE(escribir(srv.carpeta + QStringLiteral("/trepa.txt"), "fuera"));
         },
         {QStringLiteral("Fotos"), QStringLiteral("Fotos/../../trepa.txt")}, true, entrada(QStringLiteral("Fotos"), true),
         QStringLiteral("el servidor mandó «Fotos/../../trepa.txt», un nombre que sale de la carpeta: no se baja."), true},
        {"an absolute name instead of the one asked for",
         [&] { ASSERT_TRUE(escribir(srv.carpeta + QStringLiteral("/abs/Fotos/a.jpg"), "a")); },
         {srv.carpeta + QStringLiteral("/abs/Fotos")}, true, entrada(QStringLiteral("Fotos"), true),
         QStringLiteral("el servidor no mandó «Fotos».")},
        {"a hard link to a file the stream brings but nobody asked for",
         [&] {
             ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("secreto")), "s"));
             QDir().mkpath(srv.fuente(QStringLiteral("Fotos")));
             ASSERT_EQ(::link(QFile::encodeName(srv.fuente(QStringLiteral("secreto"))).constData(),
                              QFile::encodeName(srv.fuente(QStringLiteral("Fotos/h"))).constData()), 0);
         },
         {QStringLiteral("secreto"), QStringLiteral("Fotos")}, false, entrada(QStringLiteral("Fotos"), true),
         QStringLiteral("«Fotos/h» es un enlace a «secreto», que no vino con lo bajado: no se baja.")},
        {"a file written through a link the stream brought",
         [&] {
             ASSERT_TRUE(enlace(QStringLiteral("Fotos/l"), fuera));
             ASSERT_TRUE(escribir(fuera + QStringLiteral("/pw"), "x"));
         },
         {QStringLiteral("Fotos"), QStringLiteral("Fotos/l/pw")}, false, entrada(QStringLiteral("Fotos"), true),
         QStringLiteral("no se pudo escribir «Fotos/l/pw»: hay un archivo donde iría una carpeta."), false, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        QDir(srv.carpeta + QStringLiteral("/fuente")).removeRecursively();
        QDir().mkpath(srv.carpeta + QStringLiteral("/fuente"));
        QDir(srv.carpeta + QStringLiteral("/abs")).removeRecursively();
        QDir(fuera).removeRecursively();
        QDir().mkpath(fuera);
        c.preparar();
        srv.fingir(c.enFlujo, "", -1, QStringLiteral("exit 0"), c.literales);
        Lote* l = bajar({c.pedida});
        ASSERT_TRUE(l);
        ASSERT_TRUE(l->error());
        EXPECT_EQ(*l->error(), c.razon);
        EXPECT_EQ(cliente->error(), std::optional<QString>(QStringLiteral("Bajada falló: ") + c.razon));
        EXPECT_EQ(QDir(destino).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        // Nothing reached the folders the stream aimed at.
        EXPECT_EQ(QDir(fuera).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  c.conPw ? QStringList{QStringLiteral("pw")} : QStringList());
        EXPECT_EQ(leer(srv.carpeta + QStringLiteral("/trepa.txt")), c.trepa ? QByteArray("fuera") : QByteArray("<falta>"));
        EXPECT_EQ(leer(fuera + QStringLiteral("/pw")), c.conPw ? QByteArray("x") : QByteArray("<falta>"));
        QFile::remove(srv.carpeta + QStringLiteral("/trepa.txt"));
    }
}

// What the listing showed is what is placed: a link listed as a link arrives as one, and an
// entry whose mode nobody gave (a drag from another window says only whether it is a folder)
// may be a file or a link.
TEST_F(Llegada, LoQueLaListaMostroSeColoca) {
    ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("real.txt")), "r"));
    ASSERT_EQ(::symlink("real.txt", QFile::encodeName(srv.fuente(QStringLiteral("atajo"))).constData()), 0);
    ASSERT_EQ(::symlink("real.txt", QFile::encodeName(srv.fuente(QStringLiteral("arrastrado"))).constData()), 0);
    Remoto atajo = entrada(QStringLiteral("atajo"));
    atajo.permisos = QStringLiteral("lrwxrwxrwx");
    srv.fingir({QStringLiteral("atajo"), QStringLiteral("arrastrado"), QStringLiteral("real.txt")}, "", -1, QStringLiteral("exit 0"));
    Lote* l = bajar({atajo, entrada(QStringLiteral("arrastrado")), entrada(QStringLiteral("real.txt"))});
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    EXPECT_EQ(QFileInfo(destino + QStringLiteral("/atajo")).symLinkTarget(), destino + QStringLiteral("/real.txt"));
    EXPECT_TRUE(QFileInfo(destino + QStringLiteral("/arrastrado")).isSymLink());
    EXPECT_EQ(leer(destino + QStringLiteral("/real.txt")), "r");
}

TEST_F(Llegada, NadaReemplazaLoViejoAntesDeEstarEntero) {
    REQUIERE_CAJA();  // the replaced items go to the Trash of a private HOME
    const QByteArray soloAqui = "solo aquí " + QUuid::createUuid().toByteArray();
    ASSERT_TRUE(escribir(destino + QStringLiteral("/pedido.txt"), "viejo"));
    ASSERT_TRUE(escribir(destino + QStringLiteral("/carpeta/local.txt"), soloAqui));
    ASSERT_TRUE(escribir(destino + QStringLiteral("/carpeta/comun.txt"), "viejo"));
    ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("pedido.txt")), QByteArray(300000, 'n')));
    ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("carpeta/comun.txt")), "nuevo"));
    ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("carpeta/sub/n.txt")), "n"));
    const QByteArray inventario = "300000\t./pedido.txt\n5\t./carpeta/comun.txt\n1\t./carpeta/sub/n.txt\n";
    const QList<Remoto> pedidas{entrada(QStringLiteral("pedido.txt")), entrada(QStringLiteral("carpeta"), true)};

    // A stream cut half way through the big file: the batch fails and the old items stay
    // exactly as they were, with no arrival folder left behind.
    srv.fingir({QStringLiteral("pedido.txt"), QStringLiteral("carpeta")}, inventario, 150000,
               QStringLiteral("echo 'se cortó' >&2; exit 1"));
    Lote* l = bajar(pedidas);
    ASSERT_TRUE(l);
    ASSERT_TRUE(l->error());
    EXPECT_EQ(leer(destino + QStringLiteral("/pedido.txt")), "viejo");
    EXPECT_EQ(leer(destino + QStringLiteral("/carpeta/comun.txt")), "viejo");
    EXPECT_FALSE(QFile::exists(destino + QStringLiteral("/carpeta/sub")));
    EXPECT_EQ(restos(destino), QStringList());
    EXPECT_EQ(QDir(notas()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());

    // Whole: the old file and folder go to the Trash, whole, and the new ones take their places.
    srv.fingir({QStringLiteral("pedido.txt"), QStringLiteral("carpeta")}, inventario, -1, QStringLiteral("exit 0"));
    l = bajar(pedidas);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    EXPECT_EQ(leer(destino + QStringLiteral("/pedido.txt")), QByteArray(300000, 'n'));
    EXPECT_EQ(leer(destino + QStringLiteral("/carpeta/comun.txt")), "nuevo");
    EXPECT_EQ(leer(destino + QStringLiteral("/carpeta/sub/n.txt")), "n");
    EXPECT_FALSE(QFile::exists(destino + QStringLiteral("/carpeta/local.txt")));
    EXPECT_TRUE(apoyo::enPapelera(soloAqui));
    EXPECT_EQ(restos(destino), QStringList());
    EXPECT_EQ(QDir(notas()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

// A link whose target is gone, standing where a download lands, is replaced like any other
// item: the link itself goes to the Trash (as the local pane's delete sends it) and the file
// takes its place.
TEST_F(Llegada, UnEnlaceRotoSeReemplaza) {
    REQUIERE_CAJA();  // the Trash of a private HOME
    ASSERT_EQ(::symlink("no-hay", QFile::encodeName(destino + QStringLiteral("/roto")).constData()), 0);
    ASSERT_TRUE(escribir(srv.fuente(QStringLiteral("roto")), "llegó"));
    srv.fingir({QStringLiteral("roto")}, "6\t./roto\n", -1, QStringLiteral("exit 0"));
    Lote* l = bajar({entrada(QStringLiteral("roto"))});
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    EXPECT_FALSE(cliente->error()) << cliente->error().value_or(QString()).toStdString();
    EXPECT_FALSE(QFileInfo(destino + QStringLiteral("/roto")).isSymLink());
    EXPECT_EQ(leer(destino + QStringLiteral("/roto")), "llegó");
    const QString papelera = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    bool enlace = false;
    for (const QFileInfo& i : QDir(papelera + QStringLiteral("/files")).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (i.fileName().startsWith(QStringLiteral("roto")) && i.isSymLink() && i.symLinkTarget().endsWith(QStringLiteral("no-hay")))
            enlace = true;
    EXPECT_TRUE(enlace) << "the link did not reach the Trash";
    EXPECT_EQ(restos(destino), QStringList());
}

TEST_F(Llegada, RestosDeUnaCaidaSeBorranAlArrancar) {
    const QString carpetaNotas = srv.tmp.archivo(QStringLiteral("notas"));
    QDir().mkpath(carpetaNotas);
    // A pid that surely ended: a child of ours, reaped.
    const pid_t muerto = ::fork();
    if (muerto == 0) ::_exit(0);
    ::waitpid(muerto, nullptr, 0);
    struct Caso {
        QString nota;
        QString carpeta;
        bool quedaCarpeta;
    };
    const QList<Caso> casos{
        {QStringLiteral("%1-A").arg(muerto), destino + QStringLiteral("/.pellmora-A"), false},
        // This very process is still at work on it.
        {QStringLiteral("%1-B").arg(::getpid()), destino + QStringLiteral("/.pellmora-B"), true},
        // A note changed by hand: it names no arrival folder, and nothing of the user's goes.
        {QStringLiteral("%1-C").arg(muerto), destino + QStringLiteral("/mio"), true},
    };
    for (const Caso& c : casos) {
        ASSERT_TRUE(escribir(c.carpeta + QStringLiteral("/sub/parcial"), "a medias"));
        ::chmod(QFile::encodeName(c.carpeta + QStringLiteral("/sub")).constData(), 0555);
        ASSERT_EQ(::symlink(QFile::encodeName(c.carpeta).constData(), QFile::encodeName(carpetaNotas + QLatin1Char('/') + c.nota).constData()), 0);
    }
    Transferencias::limpiarRestosEn(carpetaNotas);
    for (const Caso& c : casos) {
        EXPECT_EQ(QFileInfo::exists(c.carpeta), c.quedaCarpeta) << c.nota.toStdString();
        ::chmod(QFile::encodeName(c.carpeta + QStringLiteral("/sub")).constData(), 0755);
    }
    EXPECT_EQ(QDir(carpetaNotas).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList{QStringLiteral("%1-B").arg(::getpid())});
}

// --- A killed app -------------------------------------------------------------------------

// Run only as a child of LaAppMuertaNoDejaNada: a download that stays half way and a listing
// that never ends, until the parent kills this process.
TEST(Ayudante, DISABLED_BajaHastaQueLoMaten) {
    const QString dir = qEnvironmentVariable("PELLMORA_PRUEBA_AYUDANTE");
    if (dir.isEmpty()) GTEST_SKIP();
    Programas::fijar(QStringLiteral("ssh"), dir + QStringLiteral("/ssh"));
    Programas::fijar(QStringLiteral("sftp"), dir + QStringLiteral("/sftp"));
    Servidor s;
    s.host = QStringLiteral("fingido.invalid");
    ClienteSFTP cliente(s);
    cliente.listar();
    Transferencias::bajar(cliente, {entrada(QStringLiteral("pedido.txt"))}, QUrl::fromLocalFile(dir + QStringLiteral("/destino")), false);
    if (qEnvironmentVariableIsSet("PELLMORA_PRUEBA_SALIR")) {
        // The user quits once part of the file has arrived.
        EXPECT_TRUE(apoyo::esperar([&] { return !cliente.lotes().isEmpty() && cliente.lotes().first()->hecho() > 0; }, 30000))
            << "no part of the file was told to have arrived";
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        // Ended by the quit itself, while this process still lives: the stream's ssh and tar.
        // What stays is the pane's listing, one ssh run that goes with its client, later.
        const QString marca = QFileInfo(dir).fileName();
        EXPECT_TRUE(cliente.lotes().isEmpty());
        EXPECT_TRUE(apoyo::esperar([&] { return apoyo::conMarca(marca) == 1; }, 10000));
        return;
    }
    apoyo::esperar([] { return false; }, 600000);
}

// The helper's download, against a server that sends half the stream and stays, and a
// listing against one that never answers; `salir` has the helper quit by itself.
struct Ayuda {
    ServidorFingido& srv;
    QString destino = srv.carpeta + QStringLiteral("/destino");
    QString datos = srv.tmp.archivo(QStringLiteral("datos"));
    QProcess proceso;

    Ayuda(ServidorFingido& s, bool salir) : srv(s) {
        EXPECT_TRUE(escribir(srv.fuente(QStringLiteral("pedido.txt")), QByteArray(2000000, 'n')));
        // ssh and sftp renamed so that they can be found, with the local tar whose folder is
        // under the mark.
        srv.fingir({QStringLiteral("pedido.txt")}, "2000000\t./pedido.txt\n", 1000000,
                   QStringLiteral("exec -a ") + srv.marca + QStringLiteral("-ssh sleep 300"));
        EXPECT_TRUE(escribir(srv.carpeta + QStringLiteral("/sftp"),
                             (QStringLiteral("#!/bin/bash\nexec -a ") + srv.marca + QStringLiteral("-sftp sleep 300\n")).toUtf8()));
        ::chmod(QFile::encodeName(srv.carpeta + QStringLiteral("/sftp")).constData(), 0755);
        EXPECT_TRUE(escribir(destino + QStringLiteral("/pedido.txt"), "viejo"));
        QDir().mkpath(datos);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("PELLMORA_PRUEBA_AYUDANTE"), srv.carpeta);
        e.insert(QStringLiteral("PELLMORA_CARPETA"), datos);
        if (salir) e.insert(QStringLiteral("PELLMORA_PRUEBA_SALIR"), QStringLiteral("1"));
        proceso.setProcessEnvironment(e);
        proceso.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proceso.start(QStringLiteral("/proc/self/exe"),
                      {QStringLiteral("--gtest_filter=Ayudante.DISABLED_BajaHastaQueLoMaten"), QStringLiteral("--gtest_also_run_disabled_tests")});
        EXPECT_TRUE(proceso.waitForStarted());
    }
};

TEST_F(Llegada, SalirTerminaLasTransferencias) {
    Ayuda a(srv, true);
    ASSERT_TRUE(a.proceso.waitForFinished(60000));
    EXPECT_EQ(a.proceso.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(a.proceso.exitCode(), 0) << "the helper saw a transfer outlive the quit";
    EXPECT_TRUE(apoyo::esperar([&] { return apoyo::conMarca(srv.marca) == 0; }, 15000)) << "a transfer outlived the quit";
    EXPECT_EQ(leer(a.destino + QStringLiteral("/pedido.txt")), "viejo");
    // What the download had begun went with the quit, rather than wait for the next start:
    // its arrival folder in the user's folder and its note in the data folder.
    EXPECT_EQ(restos(a.destino), QStringList());
    EXPECT_EQ(QDir(a.datos + QStringLiteral("/bajadas")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

TEST_F(Llegada, LaAppMuertaNoDejaNada) {
    Ayuda a(srv, false);
    // ssh, sftp and the local tar run; part of the file has arrived in the arrival folder.
    const bool enMarcha = apoyo::esperar([&] {
        const QStringList r = restos(a.destino);
        return apoyo::conMarca(srv.marca) >= 3 && r.size() == 1 &&
               QFileInfo(a.destino + QLatin1Char('/') + r.first() + QStringLiteral("/pedido.txt")).size() > 0;
    }, 30000);
    ::kill(pid_t(a.proceso.processId()), SIGKILL);
    a.proceso.waitForFinished();
    ASSERT_TRUE(enMarcha) << "the download never got going";

    EXPECT_TRUE(apoyo::esperar([&] { return apoyo::conMarca(srv.marca) == 0; }, 15000)) << "a child outlived the app";
    EXPECT_EQ(leer(a.destino + QStringLiteral("/pedido.txt")), "viejo");
    // The next start removes the arrival folder the dead app left.
    ASSERT_EQ(restos(a.destino).size(), 1);
    Transferencias::limpiarRestosEn(a.datos + QStringLiteral("/bajadas"));
    EXPECT_EQ(restos(a.destino), QStringList());
    EXPECT_EQ(leer(a.destino + QStringLiteral("/pedido.txt")), "viejo");
}

// --- A server that never answers ----------------------------------------------------------

TEST(ServidorMudo, CadaCorridaTerminaConUnError) {
    // Accepts connections (the kernel completes them) and never says a word.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 16), 0);
    socklen_t largo = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &largo);

    const ClienteSFTP::Espera antes = ClienteSFTP::espera();
    ClienteSFTP::espera() = {2, 1, 2};
    Servidor srv;
    srv.host = QStringLiteral("127.0.0.1");
    srv.puerto = ntohs(a.sin_port);
    srv.usuario = QStringLiteral("nadie");
    ClienteSFTP cliente(srv);
    apoyo::CarpetaTemporal tmp;
    Transferencias::mostrador() = [](const QStringList&) {};

    ASSERT_TRUE(esperarHecho([&](auto h) { cliente.listar(std::nullopt, h); }, 30000)) << "the listing still waits";
    // ssh's two lines about it ("Connection timed out during banner exchange", then "Connection
    // to … timed out") in the pane's words, no line break written out.
    EXPECT_EQ(cliente.error(), QStringLiteral("El servidor no respondió a tiempo."));

    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(cliente, {entrada(QStringLiteral("x"))}, QUrl::fromLocalFile(tmp.ruta()), false, h); }, 30000))
        << "the download still waits";
    ASSERT_EQ(cliente.lotes().size(), 1);
    Lote* l = cliente.lotes().first();
    EXPECT_TRUE(l->terminado());
    EXPECT_EQ(l->error(), QStringLiteral("el servidor no respondió a tiempo."));
    EXPECT_EQ(restos(tmp.ruta()), QStringList());

    ClienteSFTP::espera() = antes;
    ::close(s);
}

}  // namespace
