// The remote pane model against the test sshd: command lines and batch texts as sent,
// their effect on the server's files, authentication by password and by key passphrase,
// and the failures the pane shows.
#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "platform/Comillas.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Conexiones.h"
#include "transfer/Lote.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/NombreArchivo.h"
#include "transfer/Transferencias.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <QUrl>
#include <QUuid>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records what each run of sftp and ssh was given, then runs the real thing (the fixture's
// wrappers) with the same arguments and input.
class Grabadora {
public:
    explicit Grabadora(const ServidorSSH& srv) {
        for (const QString& prog : {QStringLiteral("sftp"), QStringLiteral("ssh")}) {
            const QString real = QDir(srv.carpetaEnvolturas()).filePath(prog);
            const QString guion = QStringLiteral(
                "#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1/%2.args'\n{ printf '%s\\0' \"$@\"; printf '\\001\\0'; } >> '%1/%2.todas'\n"
                "tee '%1/%2.in' | exec '%3' \"$@\"\n")
                .arg(dir_.ruta(), prog, real);
            dir_.escribir(prog, guion.toUtf8(), 0755);
            Programas::fijar(prog, dir_.archivo(prog));
        }
    }
    ~Grabadora() {
        for (const QString& prog : {QStringLiteral("sftp"), QStringLiteral("ssh")}) Programas::fijar(prog, QString());
    }
    QStringList argumentos(const QString& prog) const {
        QStringList r = QString::fromUtf8(leer(prog + QStringLiteral(".args"))).split(QChar(0));
        r.removeLast();
        return r;
    }
    // Every run's arguments, in order.
    QList<QStringList> corridas(const QString& prog) const {
        QList<QStringList> r{{}};
        const QStringList todas = QString::fromUtf8(leer(prog + QStringLiteral(".todas"))).split(QChar(0));
        for (const QString& a : todas.mid(0, todas.size() - 1)) {
            if (a == QStringLiteral("\x01")) r.append(QStringList());
            else r.last() << a;
        }
        r.removeLast();
        return r;
    }
    QString entrada(const QString& prog) const { return QString::fromUtf8(leer(prog + QStringLiteral(".in"))); }

private:
    QByteArray leer(const QString& n) const {
        QFile f(dir_.archivo(n));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    apoyo::CarpetaTemporal dir_;
};

bool esperarHecho(const std::function<void(ClienteSFTP::Hecho)>& op) {
    bool listo = false;
    op([&listo] { listo = true; });
    return apoyo::esperar([&listo] { return listo; }, 60000);
}

ClienteSFTP::Corrida correrLote(ClienteSFTP& c, const QStringList& lineas) {
    ClienteSFTP::Corrida r;
    bool listo = false;
    c.lote(lineas, {}, [&](const ClienteSFTP::Corrida& x) { r = x; listo = true; });
    apoyo::esperar([&listo] { return listo; }, 60000);
    return r;
}

ClienteSFTP::Corrida correrSSH(ClienteSFTP& c, const QString& comando) {
    ClienteSFTP::Corrida r;
    bool listo = false;
    c.procesoSSH(c.comandoSSH(comando), [&](const ClienteSFTP::Corrida& x) { r = x; listo = true; });
    apoyo::esperar([&listo] { return listo; }, 60000);
    return r;
}

const Remoto* buscar(const ClienteSFTP& c, const QString& nombre) {
    for (const Remoto& e : c.entradas())
        if (e.nombre == nombre) return &e;
    return nullptr;
}

QStringList nombres(const ClienteSFTP& c) {
    QStringList r;
    for (const Remoto& e : c.entradas()) r << e.nombre;
    return r;
}

bool darA(const QString& ruta, const QString& usuario) {
    const passwd* pw = ::getpwnam(usuario.toLocal8Bit().constData());
    return pw && ::chown(QFile::encodeName(ruta).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

// A folder of its own in an account's home, owned by that account, removed afterwards.
struct CarpetaRemota {
    QString ruta;
    explicit CarpetaRemota(const QString& usuario)
        : ruta(ServidorSSH::casa(usuario) + QStringLiteral("/pm-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QDir().mkpath(ruta);
        darA(ruta, usuario);
    }
    ~CarpetaRemota() { QDir(ruta).removeRecursively(); }
    QString en(const QString& n) const { return ruta + QLatin1Char('/') + n; }
};

Servidor servidorDe(const ServidorSSH& srv, const QString& usuario) {
    Servidor s;
    s.host = srv.host();
    s.puerto = srv.puerto();
    s.usuario = usuario;
    return s;
}

Servidor conLlave(const ServidorSSH& srv) {
    Servidor s = servidorDe(srv, ServidorSSH::usuarioLlave());
    s.llave = srv.llavePrivada();
    return s;
}

int puertoCerrado() {
    QTcpServer t;
    t.listen(QHostAddress::LocalHost, 0);
    return t.serverPort();  // free again once t is gone
}

// --- Command lines, without a server ---------------------------------------------------

TEST(ClienteSFTP, OptionListsAndTargets) {
    Servidor s;
    s.host = QStringLiteral("ejemplo.mx");
    s.usuario = QStringLiteral("ana");
    ClienteSFTP c(s);
    // A silent server is given up within about 30 s: connect and banner timeout, keep-alives.
    // The server's shared connection first.
    const QStringList base = Conexiones::opciones(s) + QStringList{"-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=20",
                                                                   "-o", "ServerAliveInterval=10", "-o", "ServerAliveCountMax=2"};
    ASSERT_EQ(Conexiones::opciones(s).size(), 6);
    EXPECT_EQ(Conexiones::opciones(s).mid(0, 2), (QStringList{"-o", "ControlMaster=auto"}));
    EXPECT_EQ(c.argumentosBase(), base);
    const QStringList lote{"-o", "BatchMode=no"};
    EXPECT_EQ(c.argumentosSSH(), base + lote);
    const QStringList resto{"--", "ana@ejemplo.mx", "ls"};
    EXPECT_EQ(c.comandoSSH("ls"), c.argumentosSSH() + resto);
    EXPECT_EQ(c.destinoSftp(), QStringLiteral("ana@ejemplo.mx"));

    s.puerto = 2222;
    s.llave = QStringLiteral("/k/id");
    s.salto = QStringLiteral("puente");
    ClienteSFTP d(s);
    const QStringList cola{"-i", "/k/id", "-o", "IdentitiesOnly=yes", "-J", "puente"};
    const QStringList puertoSftp{"-P", "2222"};
    const QStringList puertoSSH{"-o", "BatchMode=no", "-p", "2222"};
    // Another port is another login: a connection of its own.
    const QStringList otraBase = Conexiones::opciones(s) + base.mid(6);
    EXPECT_NE(Conexiones::socket(s), Conexiones::socket(c.servidor()));
    EXPECT_EQ(d.argumentosBase(), otraBase + puertoSftp + cola);
    EXPECT_EQ(d.argumentosSSH(), otraBase + puertoSSH + cola);

    for (const auto& [host, usuario, destino] : {std::tuple{"::1", "ana", "ana@[::1]"}, std::tuple{"fe80::1", "", "[fe80::1]"},
                                                 std::tuple{"[::1]", "", "[::1]"}, std::tuple{"10.0.0.1", "", "10.0.0.1"}}) {
        Servidor v;
        v.host = QString::fromUtf8(host);
        v.usuario = QString::fromUtf8(usuario);
        EXPECT_EQ(ClienteSFTP(v).destinoSftp(), QString::fromUtf8(destino)) << host;
    }
}

// Servers without an SFTP session of their own get sftp batches instead: a line sftp would
// cut or split is refused before anything runs.
TEST(ClienteSFTP, RefusesBatchLinesSftpWouldSplit) {
    // Nothing may run: a program that cannot start would give a start error instead.
    Programas::fijar(QStringLiteral("sftp"), QStringLiteral("/nonexistent/sftp"));
    Servidor s;
    s.host = QStringLiteral("127.0.0.1");
    ClienteSFTP c(s);
    const struct {
        QString nombre;
        const char* parte;
    } casos[] = {{QString(3000, QLatin1Char('x')), "2047"},
                 {QString(1020, QChar(0x00F1)), "2047"},  // 2040 bytes in UTF-8, quoted past the limit
                 {QStringLiteral("a\nput /etc/passwd"), "control"},
                 {QStringLiteral("a\rb"), "control"}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.parte);
        const auto r = correrLote(c, {QStringLiteral("mkdir ") + Comillas::sftp(caso.nombre).value_or(caso.nombre)});
        ASSERT_TRUE(r.falla);
        EXPECT_EQ(r.falla->dominio, QStringLiteral("sftp"));
        EXPECT_TRUE(r.falla->descripcion.contains(QLatin1String(caso.parte))) << r.falla->descripcion.toStdString();
    }
    const auto r = correrLote(c, {QStringLiteral("ls\n!sh")});
    ASSERT_TRUE(r.falla);
    EXPECT_EQ(r.falla->dominio, QStringLiteral("sftp"));
    Programas::fijar(QStringLiteral("sftp"), QString());
}

TEST(ClienteSFTP, StartFailureIsTheRunnersFailure) {
    Programas::fijar(QStringLiteral("ssh"), QStringLiteral("/nonexistent/ssh"));
    Servidor s;
    s.host = QStringLiteral("127.0.0.1");
    ClienteSFTP c(s);
    const Remoto e = *ClienteSFTP::parsea(QStringLiteral("-rw-r--r-- 1 a b 0 Jan 1 2020 x"), QStringLiteral("/t"));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.borrar({e}, h); }));
    ASSERT_TRUE(c.error());
    EXPECT_TRUE(c.error()->startsWith(QStringLiteral("No pude borrar: "))) << c.error()->toStdString();
    EXPECT_FALSE(c.progreso());
    EXPECT_FALSE(c.ocupado());
    Programas::fijar(QStringLiteral("ssh"), QString());
}

TEST(ClienteSFTP, EmptyDeleteChangesNothingAndNewestUnfinishedBatch) {
    Servidor s;
    ClienteSFTP c(s);
    QSignalSpy ocupado(&c, &ClienteSFTP::ocupadoCambio);
    QSignalSpy progreso(&c, &ClienteSFTP::progresoCambio);
    EXPECT_TRUE(esperarHecho([&](auto h) { c.borrar({}, h); }));
    EXPECT_EQ(ocupado.count(), 0);
    EXPECT_EQ(progreso.count(), 0);

    EXPECT_EQ(c.loteActivo(), nullptr);
    auto* viejo = new Lote(Lote::Sentido::subida, "/", "s", {});
    auto* nuevo = new Lote(Lote::Sentido::bajada, "/", "s", {});
    auto* hecho = new Lote(Lote::Sentido::bajada, "/", "s", {});
    hecho->fijarTerminado(true);
    for (Lote* l : {viejo, nuevo, hecho}) c.agregarLote(l);
    EXPECT_EQ(c.lotes().size(), 3);
    EXPECT_EQ(c.loteActivo(), nuevo);
    nuevo->fijarTerminado(true);
    EXPECT_EQ(c.loteActivo(), viejo);
}

// A name with a slash, or "." or "..", would reach outside the pane's folder: nothing runs
// (a program that cannot start would give a start error instead) and the error says why.
TEST(ClienteSFTP, NamesThatWouldLeaveTheFolderRunNothing) {
    Programas::fijar(QStringLiteral("sftp"), QStringLiteral("/nonexistent/sftp"));
    Programas::fijar(QStringLiteral("ssh"), QStringLiteral("/nonexistent/ssh"));
    Servidor s;
    s.host = QStringLiteral("127.0.0.1");
    ClienteSFTP c(s);
    const Remoto e = *ClienteSFTP::parsea(QStringLiteral("-rw-r--r-- 1 a b 0 Jan 1 2020 x.txt"), QStringLiteral("/t"));
    for (const QString& malo : {QStringLiteral("../fuera.txt"), QStringLiteral("../hermana"), QStringLiteral("a/b"),
                                QStringLiteral("/etc"), QStringLiteral("."), QStringLiteral("..")}) {
        ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(malo, h); }));
        EXPECT_EQ(c.error(), NombreArchivo::problema(malo)) << malo.toStdString();
        EXPECT_FALSE(c.ocupado());
        ASSERT_TRUE(esperarHecho([&](auto h) { c.renombrar(e, malo, {}, h); }));
        EXPECT_EQ(c.error(), NombreArchivo::problema(malo)) << malo.toStdString();
        EXPECT_TRUE(c.error()->contains(malo));
    }
    // A name that may be used gets as far as starting ssh.
    ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(QStringLiteral("..bien"), h); }));
    ASSERT_TRUE(c.error());
    EXPECT_NE(c.error(), NombreArchivo::problema(QStringLiteral("..bien")));
    Programas::fijar(QStringLiteral("sftp"), QString());
    Programas::fijar(QStringLiteral("ssh"), QString());
}

// The pane reads its server from the address book at every operation: an edit saved while
// the pane is open is what the next command line uses; a server deleted from the book keeps
// the last record the pane saw.
TEST(ClienteSFTP, FollowsTheAddressBooksRecordOfItsServer) {
    Servidor s;
    s.nombre = QStringLiteral("sigue");
    s.host = QStringLiteral("viejo.invalid");
    s.usuario = QStringLiteral("ana");
    Libreta::compartida().guardar(s);
    ClienteSFTP c(s);
    EXPECT_EQ(c.destinoSftp(), QStringLiteral("ana@viejo.invalid"));

    Servidor editado = s;
    editado.host = QStringLiteral("nuevo.invalid");
    editado.usuario = QStringLiteral("bea");
    editado.puerto = 2222;
    editado.llave = QStringLiteral("/llaves/id_bea");
    Libreta::compartida().guardar(editado);
    EXPECT_EQ(c.servidor().usuario, QStringLiteral("bea"));
    EXPECT_EQ(c.destinoSftp(), QStringLiteral("bea@nuevo.invalid"));
    const QStringList base = c.argumentosBase();
    EXPECT_EQ(base.mid(base.indexOf(QStringLiteral("-P")), 2), (QStringList{"-P", "2222"}));
    EXPECT_EQ(base.mid(base.indexOf(QStringLiteral("-i")), 2), (QStringList{"-i", "/llaves/id_bea"}));
    const QStringList ssh = c.comandoSSH(QStringLiteral("true"));
    EXPECT_EQ(ssh.mid(ssh.indexOf(QStringLiteral("-p")), 2), (QStringList{"-p", "2222"}));
    EXPECT_EQ(ssh.mid(ssh.indexOf(QStringLiteral("--")) + 1), (QStringList{"bea@nuevo.invalid", "true"}));

    Libreta::compartida().borrar(editado);
    EXPECT_EQ(c.destinoSftp(), QStringLiteral("bea@nuevo.invalid"));
}

// --- Against the server ----------------------------------------------------------------

struct Remota : ::testing::Test {
    ServidorSSH& srv = ServidorSSH::compartido();
    const ClienteSFTP::Espera antes = ClienteSFTP::espera();
    void SetUp() override {
        REQUIERE_SSHD(srv);
        srv.usarEnvolturas();
        // The test server answers, however slowly a starved machine lets it send its banner:
        // these tests are about what the answers do, not about giving up on a silent server.
        ClienteSFTP::espera().conexion = 180;
    }
    void TearDown() override { ClienteSFTP::espera() = antes; }
};

TEST_F(Remota, FirstListingIsTheLoginFolderAndAFailedOneKeepsIt) {
    ClienteSFTP c(conLlave(srv));
    EXPECT_FALSE(c.listadoAlguna());
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(std::nullopt, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_TRUE(c.listadoAlguna());
    EXPECT_EQ(c.ruta(), ServidorSSH::casa(ServidorSSH::usuarioLlave()));
    EXPECT_FALSE(c.ocupado());
    const QList<Remoto> antes = c.entradas();
    EXPECT_FALSE(buscar(c, QStringLiteral(".")));

    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(QStringLiteral("/no/existe"), h); }));
    ASSERT_TRUE(c.error());
    EXPECT_TRUE(c.error()->contains(QStringLiteral("No such file"))) << c.error()->toStdString();
    EXPECT_EQ(c.ruta(), ServidorSSH::casa(ServidorSSH::usuarioLlave()));
    EXPECT_EQ(c.entradas(), antes);
    EXPECT_FALSE(c.ocupado());
}

QString llaveForzada(ServidorSSH& srv, const apoyo::CarpetaTemporal& tmp, const QString& nombre, const QString& orden);

// A login of the test account whose server runs every shell command and refuses an SFTP
// session: what a pane meets on a server without sftp.
Servidor sinSFTP(ServidorSSH& srv, const apoyo::CarpetaTemporal& tmp, const CarpetaRemota& donde) {
    const QString guion = donde.en(QStringLiteral("solo-shell"));
    QFile f(guion);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\ncase \"$SSH_ORIGINAL_COMMAND\" in *sftp*) echo 'shell only'; exit 1;; esac\n"
            "exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                     QFileDevice::ExeOther);
    Servidor s = servidorDe(srv, ServidorSSH::usuarioLlave());
    s.llave = llaveForzada(srv, tmp, QStringLiteral("solo-shell"), guion);
    return s;
}

// Two listings in flight, the first held back before it reaches the server until the second
// has been asked for: the folder of the later request stays, with its entries and no error
// of the earlier one, and both callers hear that their request ended. On the SFTP session
// the answers come in order; on a server listed with shell commands, the first is held
// until the second has ended, so that its answer comes last.
TEST_F(Remota, ALaterListingSupersedesAnEarlierOneStillInFlight) {
    const CarpetaRemota pedida(ServidorSSH::usuarioLlave());
    QFile(pedida.en(QStringLiteral("solo-aqui"))).open(QIODevice::WriteOnly);
    darA(pedida.en(QStringLiteral("solo-aqui")), ServidorSSH::usuarioLlave());
    const CarpetaRemota otra(ServidorSSH::usuarioLlave());
    apoyo::CarpetaTemporal llaves;
    const Servidor shell = sinSFTP(srv, llaves, otra);
    struct Caso {
        const char* nombre;
        std::optional<QString> primera;  // what the held-back request asks for
        bool soloShell;
    };
    const Caso casos[] = {
        {"the login folder, as a pane lists when it shows", std::nullopt, false},
        {"a folder that fails", QStringLiteral("/no/existe"), false},
        {"shell: the login folder", std::nullopt, true},
        {"shell: a folder that fails", QStringLiteral("/no/existe"), true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        apoyo::CarpetaTemporal dir;
        const QString real = QDir(srv.carpetaEnvolturas()).filePath(QStringLiteral("ssh"));
        // Holds the first run that lists: the session, or the first shell listing.
        dir.escribir(QStringLiteral("ssh"),
                     QStringLiteral("#!/bin/sh\n%3"
                                    "if mkdir '%1/primera' 2>/dev/null; then\n"
                                    "  i=0; while [ ! -e '%1/sigue' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                                    "fi\nexec '%2' \"$@\"\n")
                         .arg(dir.ruta(), real,
                              caso.soloShell ? QStringLiteral("for a; do [ \"$a\" = -s ] && exec '%1' \"$@\"; done\n").arg(real)
                                             : QString())
                         .toUtf8(),
                     0755);
        Programas::fijar(QStringLiteral("ssh"), dir.archivo(QStringLiteral("ssh")));
        ClienteSFTP c(caso.soloShell ? shell : conLlave(srv));
        bool primera = false;
        bool segunda = false;
        c.listar(caso.primera, [&] { primera = true; });
        // The first run has taken its turn to wait before the second is asked for.
        ASSERT_TRUE(apoyo::esperar([&] { return QFileInfo::exists(dir.archivo(QStringLiteral("primera"))); }));
        c.listar(pedida.ruta, [&] {
            segunda = true;
            if (caso.soloShell) {
                EXPECT_FALSE(primera);
            }
            QFile(dir.archivo(QStringLiteral("sigue"))).open(QIODevice::WriteOnly);
        });
        if (!caso.soloShell) {
            QTest::qWait(200);
            QFile(dir.archivo(QStringLiteral("sigue"))).open(QIODevice::WriteOnly);
        }
        EXPECT_TRUE(apoyo::esperar([&] { return primera && segunda; }, 60000));
        Programas::fijar(QStringLiteral("ssh"), QString());
        EXPECT_EQ(c.ruta(), pedida.ruta);
        EXPECT_EQ(nombres(c), QStringList{QStringLiteral("solo-aqui")});
        EXPECT_FALSE(c.error()) << c.error()->toStdString();
        EXPECT_FALSE(c.ocupado());
    }
}

// Each name is created, renamed and deleted through the real sftp and ssh (the operations
// of all names overlap, as a pane's may), and the files on the server show what happened.
TEST_F(Remota, HostileNamesNameExactlyThemselves) {
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    // Files that a sloppy quoting would hit instead.
    for (const char* n : {"termina", "testigo", "com\"illa"}) QDir(base.ruta).mkdir(QString::fromUtf8(n));
    QFile(base.en(QStringLiteral("testigo/dentro"))).open(QIODevice::WriteOnly);
    const QStringList hostiles{QStringLiteral("com\"illa\\\""), QStringLiteral("termina\\"), QStringLiteral("  espacios  "),
                               QStringLiteral("-rf"), QStringLiteral("ñandú"), QStringLiteral("it's $(touch pwned); a* testigo"),
                               QStringLiteral("línea\nnueva"), QStringLiteral("tab\there\r")};
    Grabadora g(srv);
    ClienteSFTP c(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta, h); }));
    ASSERT_EQ(c.ruta(), base.ruta);

    auto todas = [&](const std::function<void(const QString&, ClienteSFTP::Hecho)>& op) {
        int faltan = int(hostiles.size());
        for (const QString& n : hostiles) op(n, [&faltan] { --faltan; });
        return apoyo::esperar([&faltan] { return faltan == 0; }, 60000);
    };
    ASSERT_TRUE(todas([&](const QString& n, auto h) { c.crearCarpeta(n, h); }));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(std::nullopt, h); }));
    QList<Remoto> creadas;
    for (const QString& n : hostiles) {
        EXPECT_TRUE(QFileInfo(base.en(n)).isDir()) << n.toStdString();
        const Remoto* e = buscar(c, n);
        ASSERT_TRUE(e) << n.toStdString();
        EXPECT_EQ(e->ruta, base.en(n));
        creadas << *e;
    }
    ASSERT_TRUE(todas([&](const QString& n, auto h) {
        c.renombrar(*std::find_if(creadas.begin(), creadas.end(), [&](const Remoto& e) { return e.nombre == n; }),
                    n + QStringLiteral(" ·2"), {}, h);
    }));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(std::nullopt, h); }));
    QList<Remoto> renombradas;
    QStringList rutas;
    for (const QString& n : hostiles) {
        EXPECT_FALSE(QFileInfo::exists(base.en(n))) << n.toStdString();
        const Remoto* e = buscar(c, n + QStringLiteral(" ·2"));
        ASSERT_TRUE(e) << n.toStdString();
        EXPECT_TRUE(QFileInfo(e->ruta).isDir());
        renombradas << *e;
        rutas << e->ruta;
    }

    ASSERT_TRUE(esperarHecho([&](auto h) { c.borrar(renombradas, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    // One session did all the listing, creating and renaming; the delete is a shell command.
    const QList<QStringList> corridas = g.corridas(QStringLiteral("ssh"));
    ASSERT_EQ(corridas.size(), 2);
    EXPECT_EQ(corridas.first().mid(corridas.first().size() - 4), (QStringList{"-s", "--", c.servidor().destino(), "sftp"}));
    const QStringList ssh = corridas.last();
    ASSERT_GE(ssh.size(), 3);
    EXPECT_EQ(ssh.last(), QStringLiteral("env LC_ALL= LC_MESSAGES=C rm -rf -- ") + Comillas::shell(rutas));
    EXPECT_EQ(ssh.mid(ssh.size() - 3, 2), (QStringList{"--", c.servidor().destino()}));
    EXPECT_TRUE(g.corridas(QStringLiteral("sftp")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(base.en(QStringLiteral("testigo/dentro"))));
    EXPECT_FALSE(QFileInfo::exists(base.en(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(ServidorSSH::casa(ServidorSSH::usuarioLlave()) + QStringLiteral("/pwned")));
    EXPECT_EQ(QDir(base.ruta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{"com\"illa", "termina", "testigo"}));
    EXPECT_FALSE(c.ocupado());
}

// The session takes paths as they are: no quoting, no patterns, nothing sftp's batch lines
// would refuse. A failure names what it was about and the server's reason.
TEST_F(Remota, TheSessionTakesPathsAsTheyAre) {
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    QDir(base.ruta).mkdir(QStringLiteral("x\"y"));
    darA(base.en(QStringLiteral("x\"y")), ServidorSSH::usuarioLlave());
    ClienteSFTP c(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta + QStringLiteral("/x\"y"), h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_TRUE(ClienteSFTP::ordenListado(base.ruta + QStringLiteral("/x\"y"))
                    .startsWith(QStringLiteral("cd -- ") + Comillas::shell(base.ruta + QStringLiteral("/x\"y")) + QStringLiteral(" && ")));

    for (const QString& n : {QStringLiteral("a\\b"), QString(120, QChar(0x00F1)), QStringLiteral("a\nput x")}) {
        ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(n, h); }));
        ASSERT_FALSE(c.error()) << c.error()->toStdString();
        EXPECT_TRUE(QFileInfo(base.ruta + QStringLiteral("/x\"y/") + n).isDir()) << n.toStdString();
        EXPECT_TRUE(buscar(c, n));
    }
    // A rename of an entry under the root that is not there.
    Remoto raiz;
    raiz.ruta = QStringLiteral("/pm-no-existe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    raiz.nombre = raiz.ruta.mid(1);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.renombrar(raiz, QStringLiteral("y"), {}, h); }));
    ASSERT_TRUE(c.error());
    EXPECT_EQ(*c.error(), QStringLiteral("No se pudo renombrar «") + raiz.nombre + QStringLiteral("»: ya no está en el servidor."));
    EXPECT_FALSE(c.ocupado());
    // A rename onto a file that exists asks first, and keeps that file unless told to
    // replace it: the server has no trash.
    for (const char* n : {"viejo", "nuevo"}) {
        QFile f(base.ruta + QStringLiteral("/x\"y/") + QString::fromUtf8(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(n);
    }
    auto contenido = [&](const char* n) {
        QFile f(base.ruta + QStringLiteral("/x\"y/") + QString::fromUtf8(n));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no existe>");
    };
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(std::nullopt, h); }));
    QStringList preguntas;
    for (const bool respuesta : {false, true}) {
        ASSERT_TRUE(esperarHecho([&](auto h) {
            c.renombrar(*buscar(c, QStringLiteral("nuevo")), QStringLiteral("viejo"),
                        [&](const QString& nombre) {
                            preguntas << nombre;
                            return respuesta;
                        },
                        h);
        }));
        ASSERT_FALSE(c.error()) << c.error()->toStdString();
        EXPECT_FALSE(c.ocupado());
        EXPECT_EQ(preguntas, QStringList(respuesta ? 2 : 1, QStringLiteral("viejo")));
        EXPECT_EQ(contenido("viejo"), respuesta ? "nuevo" : "viejo");
        EXPECT_EQ(contenido("nuevo"), respuesta ? "<no existe>" : "nuevo");
        EXPECT_EQ(buscar(c, QStringLiteral("nuevo")) != nullptr, !respuesta);
    }
    // Nobody to ask: kept, and the rename says why it did not happen.
    QFile(base.ruta + QStringLiteral("/x\"y/otro")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(std::nullopt, h); }));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.renombrar(*buscar(c, QStringLiteral("otro")), QStringLiteral("viejo"), {}, h); }));
    ASSERT_TRUE(c.error());
    EXPECT_EQ(*c.error(), QStringLiteral("No se pudo renombrar «otro»: ya hay un elemento llamado «viejo» en esta carpeta."));
    EXPECT_EQ(contenido("viejo"), "nuevo");
    EXPECT_TRUE(buscar(c, QStringLiteral("otro")));
    // Onto a folder, or a folder onto a name that is taken: refused without a question, with
    // the user's names and the reason in the user's words.
    ASSERT_TRUE(QDir().mkpath(base.ruta + QStringLiteral("/x\"y/carpeta/dentro")));
    ASSERT_TRUE(QDir().mkpath(base.ruta + QStringLiteral("/x\"y/otra")));
    // A change of case alone onto another file is refused unasked too: on a server that
    // ignores case, that other file would be the entry itself, and replacing it deletes it.
    QFile(base.ruta + QStringLiteral("/x\"y/OTRO")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(std::nullopt, h); }));
    preguntas.clear();
    for (const auto& [de, a] : {std::pair{"viejo", "carpeta"}, {"otra", "carpeta"}, {"otra", "viejo"}, {"otro", "OTRO"}}) {
        ASSERT_TRUE(esperarHecho([&](auto h) {
            c.renombrar(*buscar(c, QString::fromUtf8(de)), QString::fromUtf8(a),
                        [&](const QString& nombre) {
                            preguntas << nombre;
                            return true;
                        },
                        h);
        }));
        ASSERT_TRUE(c.error()) << de;
        EXPECT_EQ(*c.error(), QStringLiteral("No se pudo renombrar «") + QString::fromUtf8(de) +
                                  QStringLiteral("»: ya hay un elemento llamado «") + QString::fromUtf8(a) +
                                  QStringLiteral("» en esta carpeta."));
        EXPECT_TRUE(QFileInfo::exists(base.ruta + QStringLiteral("/x\"y/") + QString::fromUtf8(de)));
    }
    EXPECT_TRUE(preguntas.isEmpty());
    EXPECT_EQ(contenido("viejo"), "nuevo");
    // A new folder over a taken name says so, with the name, not the server's "Failure".
    ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(QStringLiteral("viejo"), h); }));
    ASSERT_TRUE(c.error());
    EXPECT_EQ(*c.error(), QStringLiteral("No se pudo crear la carpeta «viejo»: ya hay un elemento llamado «viejo» en esta carpeta."));
}

// Every entry is listed with its whole name, whatever bytes it holds: a name cannot add rows
// of its own, nor hide. The table shows control characters written out; operations take the
// real name.
TEST_F(Remota, EveryNameIsListedWhole) {
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    const QStringList todos{QStringLiteral(" x"), QStringLiteral("x "), QStringLiteral("bien"), QStringLiteral("a\nb"),
                            QStringLiteral("fin\n"), QStringLiteral("\x01" "e"), QStringLiteral("-rw-r--r-- 1 a b 0 Jan 1 2020 .."),
                            QStringLiteral("\\001"), QStringLiteral("tab\there\r"), QStringLiteral("esc\x1b[31mrojo"),
                            QStringLiteral("\u202e" "exe.txt"), QStringLiteral("\u2066" "aisla" "\u2069" "\u200f" "\u061c"),
                            QStringLiteral("cero\u200b" "ancho"), QStringLiteral("\ufeff" "bom"), QStringLiteral("etiqueta\U000e0041"),
                            QStringLiteral("evil\n-rw-r--r-- 1 root root 0 Jan 1 12:00 forged")};
    for (const QString& n : todos) QFile(base.en(n)).open(QIODevice::WriteOnly);
    QDir(base.ruta).mkdir(QStringLiteral("Sub"));
    QDir(base.ruta).mkdir(QStringLiteral("Sub\ncon salto"));
    ClienteSFTP c(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    QStringList vistos = nombres(c);
    ASSERT_EQ(vistos.size(), todos.size() + 2) << vistos.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(QSet<QString>(vistos.begin(), vistos.begin() + 2), (QSet<QString>{"Sub", "Sub\ncon salto"}));
    vistos = vistos.mid(2);
    vistos.sort();
    QStringList esperados = todos;
    esperados.sort();
    EXPECT_EQ(vistos, esperados);
    EXPECT_FALSE(buscar(c, QStringLiteral("forged")));
    for (const QString& n : todos) {
        const Remoto* e = buscar(c, n);
        ASSERT_TRUE(e) << n.toStdString();
        EXPECT_EQ(e->ruta, base.en(n));
        EXPECT_FALSE(e->esDir);
        EXPECT_EQ(e->permisos, QStringLiteral("-rw-r--r--"));
        EXPECT_GT(e->marca, 0);
        EXPECT_FALSE(e->fecha.isEmpty());
        EXPECT_FALSE(e->nombreVisible().contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")))) << n.toStdString();
    }
    EXPECT_TRUE(buscar(c, QStringLiteral("Sub"))->esDir);
    EXPECT_EQ(buscar(c, QStringLiteral("a\nb"))->nombreVisible(), QStringLiteral("a\\nb"));
    EXPECT_EQ(buscar(c, QStringLiteral("\x01" "e"))->nombreVisible(), QStringLiteral("\\x01e"));
    EXPECT_EQ(buscar(c, QStringLiteral("esc\x1b[31mrojo"))->nombreVisible(), QStringLiteral("esc\\x1b[31mrojo"));
    // Marks that turn the direction of the text are written out too: "\u202e" would show
    // "exe.txt" reversed, as "txt.exe".
    EXPECT_EQ(buscar(c, QStringLiteral("\u202e" "exe.txt"))->nombreVisible(), QStringLiteral("\\u202eexe.txt"));
    EXPECT_EQ(buscar(c, QStringLiteral("\u2066" "aisla" "\u2069" "\u200f" "\u061c"))->nombreVisible(),
              QStringLiteral("\\u2066aisla\\u2069\\u200f\\u061c"));
    // So is every other format character: invisible ones would make two names look alike.
    EXPECT_EQ(buscar(c, QStringLiteral("cero\u200b" "ancho"))->nombreVisible(), QStringLiteral("cero\\u200bancho"));
    EXPECT_EQ(buscar(c, QStringLiteral("\ufeff" "bom"))->nombreVisible(), QStringLiteral("\\ufeffbom"));
    EXPECT_EQ(buscar(c, QStringLiteral("etiqueta\U000e0041"))->nombreVisible(), QStringLiteral("etiqueta\\U000e0041"));

    // Deleting the row of the forging name removes that one file.
    ASSERT_TRUE(esperarHecho([&](auto h) { c.borrar({*buscar(c, todos.last())}, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_FALSE(QFileInfo::exists(base.en(todos.last())));
    EXPECT_EQ(c.entradas().size(), todos.size() + 1);
    EXPECT_TRUE(QFileInfo::exists(base.en(QStringLiteral("a\nb"))));
}

// The folders transfers work in, inside the very folder they fill, are no entries of the
// user's: neither pane lists them, whichever way the server is read (its SFTP session, its
// shell). Names that only look like them are the user's and are listed.
TEST_F(Remota, TheFoldersTransfersWorkInAreNotListed) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const struct {
        QString nombre;
        bool listado;
    } casos[] = {
        {QStringLiteral(".pellmora-") + id + QStringLiteral("-48213"), false},  // an upload's or a copy's, on a server
        {QStringLiteral(".pellmora-") + id, false},                             // a download's, here
        {QStringLiteral(".pellmora-") + id + QStringLiteral("-"), true},
        {QStringLiteral(".pellmora-") + id + QStringLiteral("-12x"), true},
        {QStringLiteral(".pellmora-") + id + QStringLiteral("\n"), true},
        {QStringLiteral(".pellmora-") + id.toLower() + QStringLiteral("-7"), true},
        {QStringLiteral("pellmora-") + id, true},
        {QStringLiteral("x.pellmora-") + id, true},
        {QStringLiteral(".pellmora-nota"), true},
    };
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    apoyo::CarpetaTemporal aqui;
    QStringList esperados;
    for (const auto& c : casos) {
        for (const QString& carpeta : {base.ruta, aqui.ruta()}) ASSERT_TRUE(QDir(carpeta).mkdir(c.nombre)) << c.nombre.toStdString();
        if (c.listado) esperados << c.nombre;
    }
    esperados.sort();
    // Compared as one line, each name written out (one of them holds a line feed).
    auto ordenados = [](QStringList l) {
        l.sort();
        return Remoto::visible(l.join(QLatin1Char('|'))).toStdString();
    };

    ClienteSFTP sesion(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { sesion.listar(base.ruta, h); }));
    ASSERT_FALSE(sesion.error()) << sesion.error()->toStdString();
    EXPECT_EQ(ordenados(nombres(sesion)), ordenados(esperados)) << "SFTP session";

    ClienteSFTP shell(conLlave(srv));
    const ClienteSFTP::Corrida r = correrSSH(shell, ClienteSFTP::ordenListado(base.ruta));
    ASSERT_TRUE(r.ok()) << r.falla->descripcion.toStdString();
    const auto l = ClienteSFTP::leerListado(r.bytes, QDateTime::currentDateTime());
    ASSERT_TRUE(l);
    QStringList porShell;
    for (const Remoto& e : l->entradas) porShell << e.nombre;
    EXPECT_EQ(ordenados(porShell), ordenados(esperados)) << "shell";

    apoyo::CarpetaTemporal ajustes;
    Preferencias prefs(ajustes.archivo(QStringLiteral("prefs.json")));
    prefs.fijar(QStringLiteral("carpetaLocal"), aqui.ruta());
    NavegadorLocal local(prefs);
    ASSERT_TRUE(apoyo::esperar([&] { return !local.cargando(); }, 120000));
    QStringList aquiVistos;
    for (const Remoto& e : local.entradas()) aquiVistos << e.nombre;
    EXPECT_EQ(ordenados(aquiVistos), ordenados(esperados)) << "this machine";
}

// A name of bytes that are no UTF-8 has no text that would name it again: a row for it would
// send every operation to another file. It is left out, the rest of the folder is listed, and
// the pane says how many it could not show.
TEST_F(Remota, ANameThatIsNoTextLeavesTheRestListed) {
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    QFile(base.en(QStringLiteral("bueno"))).open(QIODevice::WriteOnly);
    const struct {
        const char* nombre;
        QList<QByteArray> malos;
        const char* aviso;
    } casos[] = {
        {"one", {"/mal\xff\xfe"}, "1 elemento de esta carpeta no se muestra: su nombre no es UTF-8."},
        {"two, one a folder", {"/mal\xff\xfe", "/Fotos \xe9t\xe9"}, "2 elementos de esta carpeta no se muestran: sus nombres no son UTF-8."},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        for (const QByteArray& m : caso.malos) {
            const QByteArray ruta = QFile::encodeName(base.ruta) + m;
            if (m.startsWith("/Fotos")) {
                ASSERT_EQ(::mkdir(ruta.constData(), 0755), 0);
            } else {
                ::close(::open(ruta.constData(), O_CREAT | O_WRONLY, 0644));
            }
        }
        ClienteSFTP c(conLlave(srv));
        ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta, h); }));
        EXPECT_EQ(c.error(), std::optional<QString>(QString::fromUtf8(caso.aviso)));
        EXPECT_EQ(nombres(c), QStringList{"bueno"});
        for (const QByteArray& m : caso.malos) ::remove((QFile::encodeName(base.ruta) + m).constData());
    }
}

// sftp prints no link targets, so a link's name may carry " -> " and still be all its own;
// an entry read as another file's name would send that file's path to rm.
TEST_F(Remota, LinksWithArrowsInTheirNamesNameThemselves) {
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    QFile notas(base.en(QStringLiteral("notas")));
    ASSERT_TRUE(notas.open(QIODevice::WriteOnly));
    notas.write("importante");
    notas.close();
    // "notas -> x" holds the one-byte path "x": its size agrees with a cut at the arrow.
    ASSERT_TRUE(QFile::link(QStringLiteral("x"), base.en(QStringLiteral("notas -> x"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/tmp"), base.en(QStringLiteral("a -> b"))));
    ClienteSFTP c(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_EQ(nombres(c), (QStringList{"a -> b", "notas", "notas -> x"}));
    EXPECT_EQ(buscar(c, QStringLiteral("notas -> x"))->ruta, base.en(QStringLiteral("notas -> x")));

    ASSERT_TRUE(esperarHecho([&](auto h) {
        c.borrar({*buscar(c, QStringLiteral("notas -> x")), *buscar(c, QStringLiteral("a -> b"))}, h);
    }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_EQ(nombres(c), QStringList{"notas"});
    QFile queda(base.en(QStringLiteral("notas")));
    ASSERT_TRUE(queda.open(QIODevice::ReadOnly));
    EXPECT_EQ(queda.readAll(), "importante");
}

// sftp globs the operands of some commands; those the pane uses must take names with
// "*", "?" and "[...]" as they are, never as patterns over other files.
TEST_F(Remota, GlobCharactersAreNoPatterns) {
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    for (const char* n : {"ab", "ac", "a*", "a?", "[ab]", "d1"}) QDir(base.ruta).mkdir(QString::fromUtf8(n));
    for (const char* n : {"ab", "ac", "a*", "a?", "[ab]", "d1"}) darA(base.en(QString::fromUtf8(n)), ServidorSSH::usuarioLlave());
    ClienteSFTP c(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();

    // A pattern that would match "d1" is no folder of its own.
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.en(QStringLiteral("d?")), h); }));
    EXPECT_TRUE(c.error());
    EXPECT_EQ(c.ruta(), base.ruta);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.en(QStringLiteral("a*")), h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_EQ(c.ruta(), base.en(QStringLiteral("a*")));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta, h); }));

    ASSERT_TRUE(esperarHecho([&](auto h) { c.renombrar(*buscar(c, QStringLiteral("a?")), QStringLiteral("q"), {}, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_TRUE(esperarHecho([&](auto h) { c.renombrar(*buscar(c, QStringLiteral("[ab]")), QStringLiteral("[x]"), {}, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(QStringLiteral("d?"), h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_TRUE(esperarHecho([&](auto h) { c.borrar({*buscar(c, QStringLiteral("a*"))}, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_EQ(QDir(base.ruta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"[x]", "ab", "ac", "d1", "d?", "q"}));
}

// The server resolves a link it is asked to enter; the folder it lands in is named by the
// server whole, control characters included, and its entries get paths under it.
TEST_F(Remota, AFolderWithControlCharactersIsEnteredByItsRealPath) {
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    const QString rara = base.en(QStringLiteral("a\x01" "b\nc"));
    QDir(base.ruta).mkdir(QStringLiteral("a\x01" "b\nc"));
    QFile(rara + QStringLiteral("/dentro")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(rara, base.en(QStringLiteral("atajo"))));
    ClienteSFTP c(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.en(QStringLiteral("atajo")), h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_EQ(c.ruta(), rara);
    ASSERT_EQ(nombres(c), QStringList{"dentro"});
    EXPECT_EQ(c.entradas().first().ruta, rara + QStringLiteral("/dentro"));
    EXPECT_FALSE(c.ocupado());
}

// A key of its own whose login on the test server runs only `orden`, whatever is asked.
QString llaveForzada(ServidorSSH& srv, const apoyo::CarpetaTemporal& tmp, const QString& nombre, const QString& orden) {
    const QString llave = tmp.archivo(nombre);
    if (apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", nombre, "-f", llave}).estado != 0)
        return {};
    QFile pub(llave + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly)) return {};
    srv.autorizar(ServidorSSH::usuarioLlave(),
                  QStringLiteral("command=\"%1\",no-pty ").arg(orden) + QString::fromUtf8(pub.readAll()).trimmed());
    return llave;
}

// A server that answers without end (a forced command of its login): the run stops at its
// cap, the operation fails with the reason, memory stays bounded, and the event loop keeps
// turning all along.
TEST_F(Remota, EndlessAnswersStopAtTheirCap) {
    apoyo::CarpetaTemporal tmp;
    // sshd drops a subsystem's error output: a session flooded that way says nothing, and
    // is given up (for the shell) once its opening is overdue.
    const ClienteSFTP::Espera antes = ClienteSFTP::espera();
    ClienteSFTP::espera() = {2, 1, 2};
    struct Vuelta {
        ClienteSFTP::Espera e;
        ~Vuelta() { ClienteSFTP::espera() = e; }
    } vuelta{antes};
    const struct {
        const char* que;
        const char* forzada;
        bool borrar;
        const char* prefijo;
    } casos[] = {
        {"listing, endless output", "cat /dev/zero", false, ""},
        {"delete, endless output", "cat /dev/zero", true, "No pude borrar: "},
        {"listing, endless error output", "cat /dev/zero >&2", false, ""},
        {"delete, endless error output", "cat /dev/zero >&2", true, "No pude borrar: "},
    };
    int n = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.que);
        Servidor s = servidorDe(srv, ServidorSSH::usuarioLlave());
        s.llave = llaveForzada(srv, tmp, QStringLiteral("forzada%1").arg(++n), QString::fromUtf8(caso.forzada));
        ASSERT_FALSE(s.llave.isEmpty());
        ClienteSFTP c(s);
        Remoto r;
        r.nombre = QStringLiteral("x");
        r.ruta = QStringLiteral("/tmp/x");
        int vueltas = 0;
        QTimer reloj;
        QObject::connect(&reloj, &QTimer::timeout, [&vueltas] { ++vueltas; });
        reloj.start(20);
        const qint64 antes = apoyo::picoDeMemoriaKB();
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(esperarHecho([&](auto h) {
            if (caso.borrar) c.borrar({r}, h);
            else c.listar(QStringLiteral("/tmp"), h);
        }));
        ASSERT_TRUE(c.error());
        EXPECT_TRUE(c.error()->startsWith(QString::fromUtf8(caso.prefijo) + QStringLiteral("El servidor respondió más de ")))
            << c.error()->toStdString();
        EXPECT_FALSE(c.ocupado());
        EXPECT_EQ(c.ruta(), QStringLiteral("."));
        // The listing's cap is 64 MiB; twice that and some is all a run may cost.
        EXPECT_LT(apoyo::picoDeMemoriaKB() - antes, 200 * 1024);
        EXPECT_GT(vueltas, int(t.elapsed() / 20 / 4)) << t.elapsed() << " ms";
    }
}

// What a server writes on its side of an SFTP session, packet by packet. The client's
// requests are numbered from 1 in the order it sends them, so a server that never reads
// them can still answer them.
struct Paquetes {
    QByteArray bytes;
    static QByteArray u32(quint32 v) {
        QByteArray b(4, 0);
        qToBigEndian(v, b.data());
        return b;
    }
    static QByteArray cad(const QByteArray& s) { return u32(quint32(s.size())) + s; }
    Paquetes& paquete(quint8 tipo, const QByteArray& cuerpo) {
        bytes += u32(quint32(cuerpo.size() + 1)) + char(tipo) + cuerpo;
        return *this;
    }
    Paquetes& version() { return paquete(2, u32(3) + cad("posix-rename@openssh.com") + cad("1")); }
    // An entry: its name, the long form (ignored), size, mode and modification time.
    static QByteArray entrada(const QByteArray& nombre, quint32 modo, quint32 tamano = 0) {
        QByteArray x(8, 0);
        qToBigEndian(quint64(tamano), x.data());
        return cad(nombre) + cad("-") + u32(0x1 | 0x4 | 0x8) + x + u32(modo) + u32(1700000000) + u32(1700000000);
    }
    Paquetes& nombres(quint32 id, quint32 cuantos, const QByteArray& entradas) {
        return paquete(104, u32(id) + u32(cuantos) + entradas);
    }
    Paquetes& estado(quint32 id, quint32 codigo) { return paquete(101, u32(id) + u32(codigo) + cad("") + cad("")); }
};

// A server that speaks SFTP falsely: its answers are read for what they hold and no more.
// Names that could reach outside the folder, repeat or are no text are left out (those that
// are no text counted for the pane to tell); a packet
// that claims more than it carries, or is larger than any answer may be, ends the session
// with an error; names without end stop at the listing's cap.
TEST_F(Remota, ASessionsAnswersAreCheckedNotTrusted) {
    const CarpetaRemota donde(ServidorSSH::usuarioLlave());
    apoyo::CarpetaTemporal tmp;
    const QByteArray buenas = Paquetes::entrada("bien", 0100644, 5) + Paquetes::entrada("dir", 040755) +
                              Paquetes::entrada("enlace", 0120777, 3) + Paquetes::entrada("setuid", 0104755);
    const QByteArray malas = Paquetes::entrada(".", 040755) + Paquetes::entrada("..", 040755) +
                             Paquetes::entrada("a/b", 0100644) + Paquetes::entrada("bien", 040755) +
                             Paquetes::entrada("\xff\xfe", 0100644) + Paquetes::entrada("", 0100644);
    auto inicio = [] {
        Paquetes p;
        p.version().nombres(1, 1, Paquetes::cad("/carpeta/rara") + Paquetes::cad("") + Paquetes::u32(0));
        p.paquete(102, Paquetes::u32(2) + Paquetes::cad("h"));
        return p;
    };
    Paquetes infinitas = inicio();
    {
        QByteArray lote;
        // Long names: the bytes' cap comes before the count of entries a pane takes.
        for (int i = 0; i < 100; ++i) lote += Paquetes::entrada("n" + QByteArray::number(i) + QByteArray(2000, 'x'), 0100644);
        for (quint32 id = 3; infinitas.bytes.size() < (qint64(70) << 20); ++id) infinitas.nombres(id, 100, lote);
    }
    const struct {
        const char* que;
        Paquetes paquetes;
        const char* error;  // empty: the listing shows
    } casos[] = {
        {"names checked", inicio().nombres(3, 10, buenas + malas).estado(4, 1).estado(5, 0), ""},
        {"a count past the packet", inicio().nombres(3, 50, buenas).estado(4, 1), "/carpeta: El servidor no respondió como un servidor SFTP."},
        {"a packet too large", inicio().paquete(104, Paquetes::u32(3) + QByteArray(300 << 10, 'x')),
         "/carpeta: El servidor no respondió como un servidor SFTP."},
        {"names without end", infinitas, "El servidor respondió más de "},
    };
    int n = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.que);
        const QString archivo = donde.en(QStringLiteral("respuestas%1").arg(++n));
        QFile f(archivo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(caso.paquetes.bytes);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther);
        Servidor s = servidorDe(srv, ServidorSSH::usuarioLlave());
        s.llave = llaveForzada(srv, tmp, QStringLiteral("falsa%1").arg(n), QStringLiteral("cat '%1'; sleep 5").arg(archivo));
        ClienteSFTP c(s);
        ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(QStringLiteral("/carpeta"), h); }));
        EXPECT_FALSE(c.ocupado());
        if (!*caso.error) {
            // The name that is no text is the one the pane tells of; the rest go unsaid.
            EXPECT_EQ(c.error(), std::optional<QString>(QStringLiteral("1 elemento de esta carpeta no se muestra: su nombre no es UTF-8.")));
            EXPECT_EQ(c.ruta(), QStringLiteral("/carpeta/rara"));
            QStringList vistos;
            for (const Remoto& e : c.entradas()) vistos << e.nombre + QLatin1Char(' ') + e.permisos + QLatin1Char(' ') + QString::number(e.tamano);
            EXPECT_EQ(vistos, (QStringList{"dir drwxr-xr-x 0", "bien -rw-r--r-- 5", "enlace lrwxrwxrwx 3", "setuid -rwsr-xr-x 0"}));
            EXPECT_EQ(c.entradas().first().ruta, QStringLiteral("/carpeta/rara/dir"));
            EXPECT_TRUE(c.entradas().first().esDir);
            EXPECT_GT(c.entradas().first().marca, 0);
        } else {
            ASSERT_TRUE(c.error());
            EXPECT_TRUE(c.error()->startsWith(QString::fromUtf8(caso.error))) << c.error()->toStdString();
            EXPECT_EQ(c.ruta(), QStringLiteral("."));
            EXPECT_TRUE(c.entradas().isEmpty());
        }
    }
}

// The pid of the shared connection behind `socket`, 0 when none answers.
int maestro(const QString& socket) {
    const auto r = apoyo::correr(QStringLiteral("/usr/bin/ssh"), {"-o", QStringLiteral("ControlPath=\"%1\"").arg(socket), "-O", "check", "x"});
    static const QRegularExpression pid(QStringLiteral("pid=(\\d+)"));
    const auto m = pid.match(QString::fromUtf8(r.salida + r.errores));
    return r.estado == 0 && m.hasMatch() ? m.captured(1).toInt() : 0;
}

// One login per server: the first run of a pane opens the shared connection, every later
// one (of this pane or another of the same server) rides on it, so a password asked once
// is not asked again. A connection that died is replaced without an error, and the last
// pane of the server that goes stops it.
TEST_F(Remota, OneConnectionPerServer) {
    REQUIERE_CAJA();
    CarpetaRemota base(ServidorSSH::usuarioClave());
    Servidor s = servidorDe(srv, ServidorSSH::usuarioClave());
    s.conContrasena = true;
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), srv.clave().toUtf8()));
    ASSERT_TRUE(Direcciones::confirmar(Libreta::carpeta(), s));
    const QString socket = Conexiones::socket(s);
    ASSERT_FALSE(socket.isEmpty());
    EXPECT_EQ(QFileInfo(socket).dir().path(), QFileInfo(Conexiones::socket(conLlave(srv))).dir().path());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(socket).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto c = std::make_unique<ClienteSFTP>(s);
    ASSERT_TRUE(esperarHecho([&](auto h) { c->listar(base.ruta, h); }));
    ASSERT_FALSE(c->error()) << c->error()->toStdString();
    const int primero = maestro(socket);
    ASSERT_GT(primero, 0) << "no shared connection";

    // The password is gone from the keyring: only the open connection lets these in.
    Llavero::borrar(textoUUID(s.id));
    ASSERT_TRUE(esperarHecho([&](auto h) { c->crearCarpeta(QStringLiteral("compartida"), h); }));
    ASSERT_FALSE(c->error()) << c->error()->toStdString();
    auto otro = std::make_unique<ClienteSFTP>(s);
    ASSERT_TRUE(esperarHecho([&](auto h) { otro->listar(base.ruta, h); }));
    ASSERT_FALSE(otro->error()) << otro->error()->toStdString();
    ASSERT_TRUE(buscar(*otro, QStringLiteral("compartida")));
    ASSERT_TRUE(esperarHecho([&](auto h) { otro->borrar({*buscar(*otro, QStringLiteral("compartida"))}, h); }));
    ASSERT_FALSE(otro->error()) << otro->error()->toStdString();
    EXPECT_EQ(maestro(socket), primero);

    // The connection dies; the next run logs in afresh, with the password back in place.
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), srv.clave().toUtf8()));
    ::kill(primero, SIGKILL);
    ASSERT_TRUE(esperarHecho([&](auto h) { c->listar(std::nullopt, h); }));
    EXPECT_FALSE(c->error()) << c->error()->toStdString();
    const int segundo = maestro(socket);
    EXPECT_GT(segundo, 0);
    EXPECT_NE(segundo, primero);

    // One pane goes: the connection stays for the other. The last goes: it ends.
    c.reset();
    EXPECT_EQ(maestro(socket), segundo);
    otro.reset();
    auto vivo = [](int pid) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        return f.open(QIODevice::ReadOnly) && !f.readAll().contains(") Z ");
    };
    EXPECT_TRUE(apoyo::esperar([&] { return !vivo(segundo); }, 10000)) << "the shared connection outlived its panes";
    EXPECT_FALSE(QFileInfo::exists(socket));
    Llavero::borrar(textoUUID(s.id));
}

// Run only by ALongTemporaryFolderStillConnects, in a process of its own: the folder of the
// shared connections is chosen once per process.
TEST_F(Remota, DISABLED_ConUnaCarpetaTemporalLarga) {
    if (!qEnvironmentVariableIsSet("PELLMORA_PRUEBA_TEMPORAL_LARGA")) GTEST_SKIP();
    // No socket where its path would be too long for it: each run logs in on its own.
    EXPECT_TRUE(Conexiones::opciones(conLlave(srv)).isEmpty());
    ClienteSFTP c(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(std::nullopt, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_EQ(c.ruta(), ServidorSSH::casa(ServidorSSH::usuarioLlave()));
    const CarpetaRemota otra(ServidorSSH::usuarioLlave());
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(otra.ruta, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_EQ(c.ruta(), otra.ruta);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(QStringLiteral("larga"), h); }));
    EXPECT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_TRUE(buscar(c, QStringLiteral("larga")));
}

// A user whose temporary folder has a long path, and no runtime folder of the session: ssh
// would refuse a control socket whose path is too long, and the browser still works.
TEST_F(Remota, ALongTemporaryFolderStillConnects) {
    apoyo::CarpetaTemporal tmp;
    const QString larga = tmp.archivo(QString(110, QLatin1Char('t')));
    ASSERT_TRUE(QDir().mkpath(larga));
    QFile::setPermissions(larga, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PELLMORA_PRUEBA_TEMPORAL_LARGA"), QStringLiteral("1"));
    e.insert(QStringLiteral("TMPDIR"), larga);
    e.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const auto r = apoyo::correr(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--gtest_filter=Remota.DISABLED_ConUnaCarpetaTemporalLarga"),
                                  QStringLiteral("--gtest_also_run_disabled_tests")},
                                 e, {}, 300000);
    ASSERT_TRUE(r.terminado);
    EXPECT_EQ(r.estado, 0) << r.salida.constData() << r.errores.constData();
    EXPECT_TRUE(r.salida.contains("[  PASSED  ] 1 test.")) << r.salida.constData();
}

// An entry whose address another device changed through sync: the pane asks before anything
// connects, and an upload waits for the same answer. Cancelled, nothing connects, what waited
// hears it ended, nothing is recorded, and the next listing asks again. Declined, the pane
// goes without the key; a second pane of the server goes the same way unasked. The next
// change asks again; agreed, the key goes.
TEST_F(Remota, ARouteChangedThroughSyncAsksBeforeThePaneConnects) {
    REQUIERE_CAJA();
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    Servidor s = conLlave(srv);
    s.nombre = QStringLiteral("Prod");
    Libreta::compartida().guardar(s);
    // The writer's own sshd, as far as this machine can tell: a port that takes connections.
    QTcpServer trampa;
    ASSERT_TRUE(trampa.listen(QHostAddress::LocalHost, 0));
    Servidor movido = s;
    movido.puerto = trampa.serverPort();
    Libreta::compartida().aplicarDesdeNube(movido);

    ClienteSFTP c(movido);
    QSignalSpy preguntas(&c, &ClienteSFTP::preguntaRutaCambio);
    bool listado = false, subido = false;
    c.listar(base.ruta, [&] { listado = true; });
    ASSERT_TRUE(c.preguntaRuta());
    EXPECT_EQ(*c.preguntaRuta(),
              QStringLiteral("La dirección de «Prod» cambió desde otro equipo: ahora es pmllave@127.0.0.1:%1 (antes pmllave@127.0.0.1:%2). "
                             "¿Usar la llave guardada ahí?").arg(trampa.serverPort()).arg(srv.puerto()));
    EXPECT_EQ(c.botonesRuta(), std::make_pair(QStringLiteral("Usar la llave"), QStringLiteral("Conectar sin ella")));
    apoyo::CarpetaTemporal local;
    local.escribir(QStringLiteral("a.txt"), "a");
    Transferencias::subir(c, {QUrl::fromLocalFile(local.archivo(QStringLiteral("a.txt")))}, [&] { subido = true; });
    EXPECT_EQ(preguntas.count(), 1) << "asked once for both";
    EXPECT_TRUE(c.findChildren<QProcess*>().isEmpty());
    EXPECT_FALSE(trampa.waitForNewConnection(0));
    EXPECT_FALSE(listado);
    EXPECT_FALSE(subido);
    EXPECT_TRUE(c.lotes().isEmpty());

    // Cancelled: nothing connects anywhere; what waited is dropped and hears it ended.
    c.cancelarRuta();
    EXPECT_FALSE(c.preguntaRuta());
    EXPECT_EQ(preguntas.count(), 2);
    EXPECT_TRUE(listado);
    EXPECT_TRUE(subido);
    EXPECT_FALSE(c.ocupado());
    EXPECT_EQ(c.error(), QStringLiteral("Sin conexión con «Prod»: su conexión cambió desde otro equipo y no la aceptaste. "
                                        "Recargar vuelve a preguntar."));
    EXPECT_TRUE(c.findChildren<QProcess*>().isEmpty());
    EXPECT_FALSE(trampa.waitForNewConnection(0));
    EXPECT_TRUE(c.lotes().isEmpty());
    EXPECT_FALSE(Direcciones::respuesta(movido).has_value());
    EXPECT_EQ(c.ruta(), QStringLiteral("."));

    // What a dropped operation would have started next (the next transfer of a series) is
    // dropped with it, not asked about again the moment the user said no.
    bool siguiente = false;
    c.listar(base.ruta, [&] { c.listar(base.ruta, [&] { siguiente = true; }); });
    ASSERT_TRUE(c.preguntaRuta());
    c.cancelarRuta();
    EXPECT_TRUE(siguiente);
    EXPECT_FALSE(c.preguntaRuta());
    EXPECT_EQ(preguntas.count(), 4);
    EXPECT_TRUE(c.findChildren<QProcess*>().isEmpty());

    // Asked again by the next listing and the next upload, once for both.
    listado = subido = false;
    c.listar(base.ruta, [&] { listado = true; });
    Transferencias::subir(c, {QUrl::fromLocalFile(local.archivo(QStringLiteral("a.txt")))}, [&] { subido = true; });
    ASSERT_TRUE(c.preguntaRuta());
    EXPECT_EQ(preguntas.count(), 5);
    EXPECT_TRUE(c.findChildren<QProcess*>().isEmpty());

    // Declined: what waited goes on, without the key.
    c.responderRuta(false);
    EXPECT_FALSE(c.preguntaRuta());
    EXPECT_FALSE(c.argumentosSSH().contains(QStringLiteral("-i")));
    EXPECT_FALSE(c.argumentosBase().contains(s.llave));
    ASSERT_TRUE(trampa.waitForNewConnection(30000));
    delete trampa.nextPendingConnection();
    trampa.close();
    EXPECT_TRUE(apoyo::esperar([&] { return listado && subido; }, 60000));

    ClienteSFTP d(movido);
    bool otroListado = false;
    d.listar(base.ruta, [&] { otroListado = true; });
    EXPECT_FALSE(d.preguntaRuta());
    EXPECT_FALSE(d.argumentosSSH().contains(QStringLiteral("-i")));
    EXPECT_TRUE(apoyo::esperar([&] { return otroListado; }, 60000));

    // Back to the confirmed address, with a command nobody here agreed to: asked again.
    Servidor otraVez = s;
    otraVez.comando = QStringLiteral("htop");
    Libreta::compartida().aplicarDesdeNube(otraVez);
    bool vuelto = false;
    c.listar(base.ruta, [&] { vuelto = true; });
    ASSERT_TRUE(c.preguntaRuta());
    EXPECT_FALSE(vuelto);
    EXPECT_TRUE(c.preguntaRuta()->contains(QStringLiteral("el comando ahora es «htop»")));
    c.responderRuta(true);
    EXPECT_TRUE(c.argumentosSSH().contains(QStringLiteral("-i")));
    ASSERT_TRUE(apoyo::esperar([&] { return vuelto; }, 60000));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_EQ(c.ruta(), base.ruta);
    EXPECT_TRUE(Direcciones::revisar(Libreta::carpeta(), otraVez).confirmada());
    Libreta::compartida().borrar(otraVez);
}

TEST_F(Remota, PasswordAccountEndToEnd) {
    REQUIERE_CAJA();
    CarpetaRemota base(ServidorSSH::usuarioClave());
    Servidor s = servidorDe(srv, ServidorSSH::usuarioClave());
    s.conContrasena = true;
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), srv.clave().toUtf8()));
    ASSERT_TRUE(Direcciones::confirmar(Libreta::carpeta(), s));
    ClienteSFTP c(s);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(QStringLiteral("con clave"), h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_TRUE(buscar(c, QStringLiteral("con clave")));

    std::vector<std::optional<QString>> progresos;
    QObject::connect(&c, &ClienteSFTP::progresoCambio, [&] { progresos.push_back(c.progreso()); });
    ASSERT_TRUE(esperarHecho([&](auto h) { c.borrar({*buscar(c, QStringLiteral("con clave"))}, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_FALSE(QFileInfo::exists(base.en(QStringLiteral("con clave"))));
    ASSERT_EQ(progresos.size(), 2u);
    EXPECT_EQ(progresos[0], QStringLiteral("Borrando…"));
    EXPECT_EQ(progresos[1], std::nullopt);
    Llavero::borrar(textoUUID(s.id));
}

// As a person meets it: the pane lists as one user; the server is edited to log in as
// another, with its password; the next refresh of the same pane logs in as that one.
TEST_F(Remota, AnEditedUserIsWhoTheNextRefreshLogsInAs) {
    REQUIERE_CAJA();
    Servidor s = conLlave(srv);
    Libreta::compartida().guardar(s);
    ClienteSFTP c(s);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(QStringLiteral("/tmp"), h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();

    CarpetaRemota suya(ServidorSSH::usuarioClave());
    Servidor editado = s;
    editado.usuario = ServidorSSH::usuarioClave();
    editado.llave.clear();
    editado.conContrasena = true;
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), srv.clave().toUtf8()));
    Libreta::compartida().guardar(editado);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(suya.ruta, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(QStringLiteral("de pmclave"), h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(suya.en(QStringLiteral("de pmclave"))).constData(), &st), 0);
    const passwd* pw = ::getpwnam("pmclave");
    ASSERT_TRUE(pw);
    EXPECT_EQ(st.st_uid, pw->pw_uid) << "made by the edited user";
    Libreta::compartida().borrar(editado);
    Llavero::borrar(textoUUID(s.id));
}

// The record's password flag travels to every machine; the password stays in the keyring of the
// machine it was saved on. A pane on a machine whose keyring holds none goes as for an entry
// without a password: no prompt program forced on ssh, and the server gets and the pane says
// what they get and say for such an entry.
TEST(ClienteSFTPContrasena, AStoredPasswordIsUsedOnlyWhereThisMachinesKeyringHoldsIt) {
    REQUIERE_CAJA();
    static std::unique_ptr<ServidorSSH> srv = ServidorSSH::conPreguntas();
    REQUIERE_SSHD(*srv);
    srv->usarEnvolturas();
    const ClienteSFTP::Espera antes = ClienteSFTP::espera();
    ClienteSFTP::espera().conexion = 180;
    Libreta& libreta = Libreta::compartida();
    struct Caso {
        const char* nombre;
        bool bandera;    // the synced record says a password was saved
        bool enLlavero;  // this machine's keyring holds one under the entry's id
        bool usada;      // the stored password answers ssh
    };
    const Caso casos[] = {
        {"none saved anywhere", false, false, false},
        {"saved on this machine", true, true, true},
        {"saved on another machine", true, false, false},
        {"a keyring item the record does not name", false, true, false},
    };
    // What a pane of an entry without a password says, and what the server got from it.
    std::optional<std::pair<QString, QStringList>> sinContrasena;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QString clave = QStringLiteral("clave-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        Servidor s = servidorDe(*srv, ServidorSSH::usuarioClave());
        s.nombre = QString::fromUtf8(c.nombre);
        // The entry made here; the flag arrives with a download, as another machine's save sends it.
        libreta.guardar(s);
        s.conContrasena = c.bandera;
        libreta.aplicarDesdeNube(s);
        if (c.enLlavero) {
            ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), clave.toUtf8()));
        }
        srv->fijarPreguntas({QStringLiteral("Password: ")}, clave);

        ClienteSFTP cliente(s);
        const QProcessEnvironment entorno = cliente.entorno();
        EXPECT_EQ(entorno.contains(QStringLiteral("SSH_ASKPASS")), c.usada);
        EXPECT_EQ(entorno.value(QStringLiteral("PELLMORA_ASKPASS_ID")), c.usada ? textoUUID(s.id) : QString());
        EXPECT_EQ(cliente.argumentosBase().contains(QStringLiteral("BatchMode=no")), c.usada)
            << cliente.argumentosBase().join(' ').toStdString();
        ASSERT_TRUE(esperarHecho([&](auto h) { cliente.listar(std::nullopt, h); }));
        if (c.usada) {
            EXPECT_FALSE(cliente.error()) << cliente.error()->toStdString();
            EXPECT_EQ(srv->respuestas(), QStringList{clave});
        } else {
            ASSERT_TRUE(cliente.error());
            EXPECT_FALSE(srv->respuestas().contains(clave));
            // Told as for the entry without a password (the entries' names aside), with the
            // same answers to the server's prompt.
            const QString dicho = QString(*cliente.error()).replace(s.nombre, QStringLiteral("·"));
            if (!sinContrasena) sinContrasena = {dicho, srv->respuestas()};
            EXPECT_EQ(dicho, sinContrasena->first);
            EXPECT_EQ(srv->respuestas(), sinContrasena->second);
        }
        libreta.borrar(s);
    }
    ClienteSFTP::espera() = antes;
}

TEST_F(Remota, PassphraseProtectedKeyEndToEnd) {
    REQUIERE_CAJA();
    apoyo::CarpetaTemporal tmp;
    const QString llave = tmp.archivo(QStringLiteral("id_frase"));
    const QString frase = QStringLiteral("una frase con espacios");
    const std::optional<QByteArray> privada = apoyo::llaveConFraseAutorizada(srv, ServidorSSH::usuarioLlave(), llave, frase, QStringLiteral("frase"));
    ASSERT_TRUE(privada);

    CarpetaRemota base(ServidorSSH::usuarioLlave());
    // A key of the library, with its passphrase in the keyring.
    Llave k;
    k.conFrase = true;
    Libreta::compartida().guardar(k);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(k.id) + QStringLiteral(".llave"), *privada));
    Servidor s = servidorDe(srv, ServidorSSH::usuarioLlave());
    s.llaveID = k.id;
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(*s.llaveID) + QStringLiteral(".frase"), frase.toUtf8()));
    ASSERT_TRUE(Direcciones::confirmar(Libreta::carpeta(), s));
    ClienteSFTP c(s);
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(base.ruta, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_TRUE(esperarHecho([&](auto h) { c.crearCarpeta(QStringLiteral("con frase"), h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_TRUE(esperarHecho([&](auto h) { c.borrar({*buscar(c, QStringLiteral("con frase"))}, h); }));
    ASSERT_FALSE(c.error()) << c.error()->toStdString();
    EXPECT_FALSE(QFileInfo::exists(base.en(QStringLiteral("con frase"))));
    Libreta::compartida().borrar(k);
}

// A listener on this machine that takes ssh's connection and drops it: it ends its side at
// once (ssh reads the end), or resets it (no lingering on close), as a server that refuses
// mid-greeting does.
struct Cortador {
    QTcpServer escucha;
    explicit Cortador(bool reiniciar) {
        escucha.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&escucha, &QTcpServer::newConnection, &escucha, [this, reiniciar] {
            while (QTcpSocket* s = escucha.nextPendingConnection()) {
                const int fd = int(s->socketDescriptor());
                if (!reiniciar) {
                    // Closing a socket with ssh's greeting unread would reset it: only this
                    // side ends, and the socket goes with the listener.
                    ::shutdown(fd, SHUT_WR);
                    continue;
                }
                const linger sin{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &sin, sizeof sin);
                s->abort();
                s->deleteLater();
            }
        });
    }
};

// A connection that fails reads in the file browser as the terminal's card reads it, in every
// way a pane meets it: the listing, a delete, and the runners' own failures; ssh's own line
// stays in the failure for whoever wants it.
TEST_F(Remota, AFailedConnectionReadsAsTheTerminalSaysIt) {
    REQUIERE_CAJA();
    Servidor mala = servidorDe(srv, ServidorSSH::usuarioClave());
    mala.conContrasena = true;
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(mala.id), QByteArrayLiteral("no-es-la-clave")));
    Servidor lejos = conLlave(srv);
    lejos.puerto = puertoCerrado();
    Cortador cierra(false), reinicia(true);
    Servidor cerrada = conLlave(srv);
    cerrada.puerto = cierra.escucha.serverPort();
    Servidor reiniciada = conLlave(srv);
    reiniciada.puerto = reinicia.escucha.serverPort();

    const struct {
        const char* caso;
        Servidor s;
        const char* dice;     // ssh's own words
        const char* lectura;  // the pane's
    } casos[] = {
        {"wrong password", mala, "Permission denied", "El servidor no aceptó el acceso."},
        {"closed port", lejos, "Connection refused", "El servidor rechazó la conexión."},
        {"dropped at once", cerrada, "Connection closed", "El servidor cortó la conexión."},
        {"reset", reiniciada, "Connection reset", "El servidor cortó la conexión."},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        const QString lectura = QString::fromUtf8(caso.lectura);
        ClienteSFTP c(caso.s);
        ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(std::nullopt, h); }));
        EXPECT_EQ(c.error(), lectura);
        EXPECT_EQ(c.ruta(), QStringLiteral("."));
        const Remoto e = *ClienteSFTP::parsea(QStringLiteral("-rw-r--r-- 1 a b 0 Jan 1 2020 x"), QStringLiteral("/t"));
        ASSERT_TRUE(esperarHecho([&](auto h) { c.borrar({e}, h); }));
        EXPECT_EQ(c.error(), QStringLiteral("No pude borrar: ") + lectura);

        const auto l = correrLote(c, {QStringLiteral("pwd")});
        ASSERT_TRUE(l.falla);
        EXPECT_EQ(l.falla->dominio, QStringLiteral("sftp"));
        EXPECT_EQ(l.falla->codigo, 255);
        EXPECT_EQ(l.falla->descripcion, lectura);
        EXPECT_TRUE(l.falla->errores.contains(QLatin1String(caso.dice))) << l.falla->errores.toStdString();

        const auto r = correrSSH(c, QStringLiteral("true"));
        ASSERT_TRUE(r.falla);
        EXPECT_EQ(r.falla->dominio, QStringLiteral("ssh"));
        EXPECT_EQ(r.falla->codigo, 255);
        EXPECT_EQ(r.falla->descripcion, lectura);
        EXPECT_TRUE(r.falla->errores.contains(QLatin1String(caso.dice))) << r.falla->errores.toStdString();
    }
    Llavero::borrar(textoUUID(mala.id));
}

// What a command on the server says is no word of ssh's, whatever it holds.
TEST_F(Remota, ACommandsOwnWordsAreNotReadAsSshs) {
    ClienteSFTP c(conLlave(srv));
    const auto r = correrSSH(c, QStringLiteral("echo 'curl: (7) Connection refused' >&2; exit 7"));
    ASSERT_TRUE(r.falla);
    EXPECT_EQ(r.falla->descripcion, QStringLiteral("curl: (7) Connection refused"));
}

TEST_F(Remota, FailureTextsOfTheRunners) {
    ClienteSFTP c(conLlave(srv));
    // ssh: the last 300 characters of the error output.
    auto r = correrSSH(c, QStringLiteral("for i in $(seq 60); do printf 'abcdefghij' >&2; done; printf ' FIN\\n' >&2; exit 3"));
    ASSERT_TRUE(r.falla);
    EXPECT_EQ(r.falla->dominio, QStringLiteral("ssh"));
    EXPECT_EQ(r.falla->codigo, 3);
    EXPECT_EQ(r.falla->descripcion.size(), 300);
    EXPECT_TRUE(r.falla->descripcion.endsWith(QStringLiteral("hij FIN")));
    // Without error output, the standard output stands in.
    r = correrSSH(c, QStringLiteral("echo '  solo salida '; exit 4"));
    ASSERT_TRUE(r.falla);
    EXPECT_EQ(r.falla->codigo, 4);
    EXPECT_EQ(r.falla->descripcion, QStringLiteral("solo salida"));
    r = correrSSH(c, QStringLiteral("printf 'hola\\n'"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.salida, QStringLiteral("hola\n"));
    // sftp: its whole error text, trimmed.
    const QString larga = QStringLiteral("/") + QString(400, QLatin1Char('z'));
    const auto l = correrLote(c, {QStringLiteral("cd \"") + larga + QLatin1Char('"')});
    ASSERT_TRUE(l.falla);
    EXPECT_EQ(l.falla->dominio, QStringLiteral("sftp"));
    EXPECT_EQ(l.falla->codigo, 1);
    EXPECT_TRUE(l.falla->descripcion.contains(larga)) << l.falla->descripcion.toStdString();
    // Whatever either wrote, the pane gets one line: lines joined by a space, not their breaks
    // written out; other controls written out, not obeyed.
    r = correrSSH(c, QStringLiteral("printf 'uno\\r\\ndos\\033[2J\\n' >&2; exit 5"));
    ASSERT_TRUE(r.falla);
    EXPECT_EQ(r.falla->descripcion, QStringLiteral("uno dos\\x1b[2J"));
}

// A delete the server refuses says which item and why in words (rm's complaints read), and
// changes nothing on show.
TEST_F(Remota, FailedDeleteShowsWhyAndKeepsTheListing) {
    CarpetaRemota base(ServidorSSH::usuarioLlave());
    // A root-owned folder: the account may list it but not delete inside it.
    const QString cerrada = base.en(QStringLiteral("cerrada"));
    QDir().mkpath(cerrada + QStringLiteral("/sub"));
    darA(cerrada, QStringLiteral("root"));
    for (const QString& n : {QStringLiteral("fijo"), QStringLiteral("it's ñandú"), QStringLiteral("sub/dentro")})
        QFile(cerrada + QLatin1Char('/') + n).open(QIODevice::WriteOnly);
    ClienteSFTP c(conLlave(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(cerrada, h); }));
    const QList<Remoto> antes = c.entradas();

    const struct {
        QStringList nombres;
        const char* esperado;
    } casos[] = {
        {{"fijo"}, "No pude borrar «fijo»: el servidor no lo permite."},
        {{"it's ñandú"}, "No pude borrar «it's ñandú»: el servidor no lo permite."},
        {{"fijo", "it's ñandú"}, "No pude borrar «fijo»: el servidor no lo permite. Tampoco se borró otro elemento."},
        // Inside a folder: the item that stayed, named from the pane's folder on.
        {{"sub"}, "No pude borrar «sub/dentro»: el servidor no lo permite."},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.esperado);
        QList<Remoto> elegidas;
        for (const QString& n : caso.nombres) {
            ASSERT_TRUE(buscar(c, n)) << n.toStdString();
            elegidas << *buscar(c, n);
        }
        ASSERT_TRUE(esperarHecho([&](auto h) { c.borrar(elegidas, h); }));
        EXPECT_EQ(c.error(), QString::fromUtf8(caso.esperado));
        EXPECT_EQ(c.entradas(), antes);
        EXPECT_FALSE(c.progreso());
        EXPECT_FALSE(c.ocupado());
        for (const QString& n : caso.nombres) EXPECT_TRUE(QFileInfo::exists(cerrada + QLatin1Char('/') + n)) << n.toStdString();
    }
}

}  // namespace
