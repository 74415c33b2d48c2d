// The password-prompt mode as ssh runs it: the built executable, a prompt as argument,
// the variables in the environment, secrets in the real (sandboxed) keyring.
#include "addressbook/Llavero.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

struct Secretos {
    QString servidor = uuid();       // has a password
    QString llave = uuid();          // has a passphrase
    QString servidorVacio = uuid();  // empty password
    QString servidorBinario = uuid();  // not UTF-8
    Secretos() {
        Llavero::guardarDatos(servidor, QStringLiteral("contraseña del servidor").toUtf8());
        Llavero::guardarDatos(llave + QStringLiteral(".frase"), QByteArray("frase de la llave"));
        Llavero::guardarDatos(servidorVacio, QByteArray());
        Llavero::guardarDatos(servidorBinario, QByteArray("\xff\xfe", 2));
    }
    ~Secretos() {
        for (const QString& c : {servidor, llave + QStringLiteral(".frase"), servidorVacio, servidorBinario}) Llavero::borrar(c);
    }
};

QProcessEnvironment entornoBase(const QString& carpeta) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("PELLMORA_ASKPASS_ID"));
    e.remove(QStringLiteral("PELLMORA_ASKPASS_LLAVE"));
    e.insert(QStringLiteral("PELLMORA_CARPETA"), carpeta);
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), carpeta + QStringLiteral("-config"));
    e.insert(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1"));  // even tracing must not reach stderr
    return e;
}

}  // namespace

// Who wrote a prompt decides what it gets: ssh's own prompts about this server's host or this
// key's file, never a server's words (which ssh hands over behind "(user@host) ").
TEST(ModoAskpass, AnswersOnlyWhatSshAsksForThisServer) {
    REQUIERE_CAJA();
    Secretos s;
    apoyo::CarpetaTemporal tmp;
    const QString carpeta = tmp.archivo(QStringLiteral("datos"));
    const QString archivo = QStringLiteral("/datos/Pellmora/llaves/") + s.llave;
    // ssh cuts the path in its prompt at 100 bytes.
    const QString archivoLargo = QStringLiteral("/") + QString(120, QLatin1Char('k'));

    using Vars = QMap<QString, QString>;
    const Vars todas{{"PELLMORA_ASKPASS_ID", s.servidor},
                     {"PELLMORA_ASKPASS_HOST", "Srv.Example"},
                     {"PELLMORA_ASKPASS_RESUELTO", "10.0.0.7"},
                     {"PELLMORA_ASKPASS_USUARIO", "ana"},
                     {"PELLMORA_ASKPASS_LLAVE", s.llave},
                     {"PELLMORA_ASKPASS_ARCHIVO", archivo}};
    auto con = [&](Vars cambios, const QStringList& quitar = {}) {
        Vars v = todas;
        for (auto it = cambios.begin(); it != cambios.end(); ++it) v.insert(it.key(), it.value());
        for (const QString& q : quitar) v.remove(q);
        return v;
    };
    const QString hostNuevo = QStringLiteral(
        "The authenticity of host '[10.0.0.7]:2222 ([10.0.0.7]:2222)' can't be established.\n"
        "ED25519 key fingerprint is SHA256:qAHz6v0b1X0bKcGk7b8r9Yb1YJ9a0tTQx7mZ1q2w3e4.\n"
        "This key is not known by any other names.\n"
        "Are you sure you want to continue connecting (yes/no/[fingerprint])? ");
    struct Caso {
        const char* nombre;
        QStringList args;
        Vars vars;
        QByteArray salida;
        int estado;
    };
    const QByteArray clave = QStringLiteral("contraseña del servidor\n").toUtf8();
    const QByteArray frase = "frase de la llave\n";
    const Caso casos[] = {
        // ssh's password prompt, for the host as typed (any case) or as ssh resolved it.
        {"password prompt, host as typed", {"ana@Srv.Example's password: "}, todas, clave, 0},
        {"password prompt, host that ssh -G resolved", {"ana@10.0.0.7's password: "}, todas, clave, 0},
        {"prompt in several arguments", {"ana@srv.example's", "password: "}, todas, clave, 0},
        {"host typed with its user", {"ana@srv.example's password: "}, con({{"PELLMORA_ASKPASS_HOST", "ana@srv.example"}}), clave, 0},
        {"IPv6 host typed in brackets", {"ana@::1's password: "}, con({{"PELLMORA_ASKPASS_HOST", "[::1]"}}), clave, 0},
        {"user that holds an @", {"ana@corp@srv.example's password: "}, con({{"PELLMORA_ASKPASS_USUARIO", "ana@corp"}}), clave, 0},
        // Another account of the same host: ssh asks for it in the same words (its -l, a
        // Match of its configuration), and the password is this account's alone.
        {"another account of this host", {"root@srv.example's password: "}, todas, {}, 1},
        {"another account, keyboard-interactive", {"(root@srv.example) Password: "}, todas, {}, 1},
        {"another account, resolved host", {"pmclave@10.0.0.7's password: "}, todas, {}, 1},
        {"a user that only begins like this one", {"anabel@srv.example's password: "}, todas, {}, 1},
        {"a user in other letter case", {"Ana@srv.example's password: "}, todas, {}, 1},
        {"a user that only ends like this one", {"ana@corp@srv.example's password: "}, todas, {}, 1},
        {"no user variable", {"ana@srv.example's password: "}, con({}, {"PELLMORA_ASKPASS_USUARIO"}), {}, 1},
        {"empty user variable", {"ana@srv.example's password: "}, con({{"PELLMORA_ASKPASS_USUARIO", ""}}), {}, 1},
        {"prompt with no user", {"@srv.example's password: "}, todas, {}, 1},
        // ssh before 8.0 cut the user of its one-line prompt to 30 bytes.
        {"long user cut by an older ssh", {"ana.maria.de.la.luz@corp.examp@srv.example's password: "},
         con({{"PELLMORA_ASKPASS_USUARIO", "ana.maria.de.la.luz@corp.example.com"}}), clave, 0},
        {"long user, cut elsewhere", {"ana.maria.de.la.luz@corp.exa@srv.example's password: "},
         con({{"PELLMORA_ASKPASS_USUARIO", "ana.maria.de.la.luz@corp.example.com"}}), {}, 1},
        {"30 bytes of another long user", {"ana.maria.de.la.luz@corp.examp@srv.example's password: "},
         con({{"PELLMORA_ASKPASS_USUARIO", "ana.maria.de.la.luz@corp.examXe.com"}}), {}, 1},
        {"long user cut, keyboard-interactive", {"(ana.maria.de.la.luz@corp.examp@srv.example) Password: "},
         con({{"PELLMORA_ASKPASS_USUARIO", "ana.maria.de.la.luz@corp.example.com"}}), {}, 1},
        // The server asks for its own password: its right.
        {"keyboard-interactive password of this host", {"(ana@SRV.example) Password: "}, todas, clave, 0},
        {"keyboard-interactive password, resolved host, Spanish", {"(ana@10.0.0.7) Contraseña: "}, todas, clave, 0},
        // Everything a server writes for anything else, or for another host.
        {"keyboard-interactive password, French, no space", {"(ana@srv.example) Mot de passe :"}, todas, clave, 0},
        {"one-time code of this host", {"(ana@srv.example) Verification code: "}, todas, {}, 1},
        // A server's question that merely mentions a password asks for something else.
        {"one-time password of this host", {"(ana@srv.example) One-time password (OTP): "}, todas, {}, 1},
        {"password for a named account", {"(ana@srv.example) Password for root: "}, todas, {}, 1},
        {"new password", {"(ana@srv.example) New password: "}, todas, {}, 1},
        {"password and code together", {"(ana@srv.example) Password + OTP: "}, todas, {}, 1},
        {"server repeating ssh's own form", {"(ana@srv.example) ana@srv.example's password: "}, todas, {}, 1},
        {"another host's keyboard-interactive password", {"(ana@bastion) Password: "}, todas, {}, 1},
        {"jump host asking for the target's password", {"(ana@bastion) ana@srv.example's password: "}, todas, {}, 1},
        {"jump host's own password prompt", {"ana@bastion's password: "}, todas, {}, 1},
        {"server asking for the key's passphrase", {"(ana@srv.example) Enter passphrase for key '" + archivo + "': "}, todas, {}, 1},
        {"server asking for the passphrase directly", {"(ana@bastion) Enter passphrase for key '" + archivo + "': "}, todas, {}, 1},
        {"server asking the host-key question", {"(ana@srv.example) " + hostNuevo}, todas, {}, 1},
        {"prefix that never closes", {"(ana@srv.example Password: "}, todas, {}, 1},
        {"prompt naming no host", {"Password: "}, todas, {}, 1},
        {"bare one-time code", {"Verification code: "}, todas, {}, 1},
        {"security key PIN", {"Enter PIN for ED25519-SK key /home/ana/.ssh/id_ed25519_sk: "}, todas, {}, 1},
        {"password change", {"Enter ana@srv.example's old password: "}, todas, {}, 1},
        {"password prompt on a second line", {"Aviso\nana@srv.example's password: "}, todas, {}, 1},
        {"no argument at all", {}, todas, {}, 1},
        // The library key's passphrase, only for its own file.
        {"passphrase of the key's file", {"Enter passphrase for key '" + archivo + "': "}, todas, frase, 0},
        {"passphrase of a path cut at 100 bytes", {"Enter passphrase for key '" + archivoLargo.left(100) + "': "},
         con({{"PELLMORA_ASKPASS_ARCHIVO", archivoLargo}}), frase, 0},
        {"passphrase of another file", {"Enter passphrase for key '/home/ana/.ssh/id_rsa': "}, todas, {}, 1},
        // ssh-add loading the key's file into an agent names it whole, without quotes.
        {"ssh-add asking for the key's file", {"Enter passphrase for " + archivo + ": "}, todas, frase, 0},
        {"ssh-add asking for a long path", {"Enter passphrase for " + archivoLargo + ": "},
         con({{"PELLMORA_ASKPASS_ARCHIVO", archivoLargo}}), frase, 0},
        {"ssh-add with the path cut", {"Enter passphrase for " + archivoLargo.left(100) + ": "},
         con({{"PELLMORA_ASKPASS_ARCHIVO", archivoLargo}}), {}, 1},
        {"ssh-add asking for another file", {"Enter passphrase for /home/ana/.ssh/id_ed25519: "}, todas, {}, 1},
        {"ssh-add after a refused passphrase", {"Bad passphrase, try again for " + archivo + ": "}, todas, {}, 1},
        {"ssh-add for a key that confirms each use", {"Enter passphrase for " + archivo + " (will confirm each use): "}, todas, {}, 1},
        {"ssh-add without the key's file", {"Enter passphrase for " + archivo + ": "}, con({}, {"PELLMORA_ASKPASS_ARCHIVO"}), {}, 1},
        {"server writing ssh-add's form", {"(ana@srv.example) Enter passphrase for " + archivo + ": "}, todas, {}, 1},
        {"passphrase without the key's file", {"Enter passphrase for key '" + archivo + "': "},
         con({}, {"PELLMORA_ASKPASS_ARCHIVO"}), {}, 1},
        // A host ssh has never seen: the question it writes itself gets "yes", nothing else does.
        {"host-key question of a new host", {hostNuevo}, todas, "yes\n", 0},
        {"host-key question with only the key variable", {hostNuevo}, con({}, {"PELLMORA_ASKPASS_ID"}), "yes\n", 0},
        {"address mismatch warning", {"Are you sure you want to continue connecting (yes/no)? "}, todas, {}, 1},
        // What the environment lacks or the keyring holds.
        {"only the key variable, password prompt", {"ana@srv.example's password: "}, con({}, {"PELLMORA_ASKPASS_ID"}), {}, 1},
        {"only the server variable, passphrase prompt", {"Enter passphrase for key '" + archivo + "': "},
         con({}, {"PELLMORA_ASKPASS_LLAVE"}), {}, 1},
        {"no host variables", {"ana@srv.example's password: "}, con({}, {"PELLMORA_ASKPASS_HOST", "PELLMORA_ASKPASS_RESUELTO"}), {}, 1},
        {"empty variable has no item", {"ana@srv.example's password: "}, con({{"PELLMORA_ASKPASS_ID", ""}}), {}, 1},
        {"empty secret prints a bare line feed", {"ana@srv.example's password: "}, con({{"PELLMORA_ASKPASS_ID", s.servidorVacio}}), "\n", 0},
        {"secret that is not UTF-8", {"ana@srv.example's password: "}, con({{"PELLMORA_ASKPASS_ID", s.servidorBinario}}), {}, 1},
        {"unknown account", {"ana@srv.example's password: "}, con({{"PELLMORA_ASKPASS_ID", uuid()}}), {}, 1},
    };
    // The app's own entry and the small program ssh is given answer alike.
    for (const QString& programa : {apoyo::ejecutablePellmora(), apoyo::ejecutableAskpass()}) {
        SCOPED_TRACE(programa.toStdString());
        for (const Caso& c : casos) {
            SCOPED_TRACE(c.nombre);
            QProcessEnvironment e = entornoBase(carpeta);
            for (auto it = c.vars.begin(); it != c.vars.end(); ++it) e.insert(it.key(), it.value());
            const auto r = apoyo::correr(programa, c.args, e);
            ASSERT_TRUE(r.terminado);
            EXPECT_EQ(r.estado, c.estado);
            EXPECT_EQ(r.salida, c.salida);
            EXPECT_EQ(r.errores, QByteArray());
        }
    }
    // No data folder, no settings file.
    EXPECT_FALSE(QFileInfo::exists(carpeta));
    EXPECT_FALSE(QFileInfo::exists(carpeta + QStringLiteral("-config")));
}

// The program ssh starts for every prompt loads no windowing library, and without the
// variables that say what to answer it answers nothing.
TEST(ModoAskpass, TheSmallProgramLoadsNoGuiAndAnswersNothingUnasked) {
    const auto ldd = apoyo::correr(QStringLiteral("/usr/bin/ldd"), {apoyo::ejecutableAskpass()}, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(ldd.terminado);
    ASSERT_EQ(ldd.estado, 0) << ldd.errores.constData();
    EXPECT_TRUE(ldd.salida.contains("libQt6Core")) << ldd.salida.constData();
    EXPECT_TRUE(ldd.salida.contains("libsecret-1")) << ldd.salida.constData();
    for (const char* gui : {"libQt6Gui", "libQt6Widgets", "libGL", "libxcb", "libQt6Network"})
        EXPECT_FALSE(ldd.salida.contains(gui)) << gui;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("PELLMORA_ASKPASS_ID"));
    e.remove(QStringLiteral("PELLMORA_ASKPASS_LLAVE"));
    const auto r = apoyo::correr(apoyo::ejecutableAskpass(), {QStringLiteral("ana@srv.example's password: ")}, e);
    ASSERT_TRUE(r.terminado);
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.salida, QByteArray());
    EXPECT_EQ(r.errores, QByteArray());
}

// One connection attempt gets the stored password once: ssh asking again in the same attempt
// means the server refused it, and a second try would only count against the account.
TEST(ModoAskpass, ThePasswordOnceInAnAttempt) {
    REQUIERE_CAJA();
    Secretos s;
    apoyo::CarpetaTemporal tmp;
    const QString intento = tmp.archivo(QStringLiteral("intento"));
    ASSERT_TRUE(QDir().mkpath(intento));
    QProcessEnvironment e = entornoBase(tmp.archivo(QStringLiteral("datos")));
    e.insert(QStringLiteral("PELLMORA_ASKPASS_ID"), s.servidor);
    e.insert(QStringLiteral("PELLMORA_ASKPASS_LLAVE"), s.llave);
    e.insert(QStringLiteral("PELLMORA_ASKPASS_HOST"), QStringLiteral("srv.example"));
    e.insert(QStringLiteral("PELLMORA_ASKPASS_USUARIO"), QStringLiteral("ana"));
    e.insert(QStringLiteral("PELLMORA_ASKPASS_ARCHIVO"), QStringLiteral("/k"));
    const QByteArray clave = QStringLiteral("contraseña del servidor\n").toUtf8();
    struct Paso {
        const char* nombre;
        QString prompt;
        QString intento;  // the attempt's folder ("-": no variable at all)
        QByteArray salida;
    };
    const Paso pasos[] = {
        {"first password prompt", "ana@srv.example's password: ", intento, clave},
        {"the same prompt again", "ana@srv.example's password: ", intento, {}},
        {"keyboard-interactive after that", "(ana@srv.example) Password: ", intento, {}},
        {"the passphrase is not the password", "Enter passphrase for key '/k': ", intento, "frase de la llave\n"},
        {"a new attempt", "ana@srv.example's password: ", tmp.ruta(), clave},
        {"an attempt whose folder is gone", "ana@srv.example's password: ", tmp.archivo(QStringLiteral("no-hay")), {}},
        {"an empty attempt", "ana@srv.example's password: ", QString(), {}},
        {"no attempt named (the file browser's commands)", "ana@srv.example's password: ", "-", clave},
        {"again without one", "ana@srv.example's password: ", "-", clave},
    };
    for (const Paso& p : pasos) {
        SCOPED_TRACE(p.nombre);
        QProcessEnvironment ep = e;
        if (p.intento != QLatin1String("-")) ep.insert(QStringLiteral("PELLMORA_ASKPASS_INTENTO"), p.intento);
        const auto r = apoyo::correr(apoyo::ejecutableAskpass(), {p.prompt}, ep);
        ASSERT_TRUE(r.terminado);
        EXPECT_EQ(r.salida, p.salida);
        EXPECT_EQ(r.estado, p.salida.isEmpty() ? 1 : 0);
        EXPECT_EQ(r.errores, QByteArray());
    }
    // The mark the app reads: private to the user.
    EXPECT_EQ(QFileInfo(intento + QStringLiteral("/contrasena")).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

// Non-dumpable before the secret is read: no core file, and no process of the same user may
// read its memory. Seen from outside: the files of /proc/<pid> of a non-dumpable process
// belong to root.
TEST(ModoAskpass, NoOtherProcessOfTheUserCanReadItsMemory) {
    REQUIERE_CAJA();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the mode as another user";
    const passwd* nadie = ::getpwnam("nobody");
    ASSERT_NE(nadie, nullptr);
    // A session bus that takes the connection and never answers holds the mode just before
    // it gets the secret, long enough to look at it.
    QTemporaryDir dir(QStringLiteral("/tmp/pellmora-mudo-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ExeGroup | QFileDevice::ExeOther);
    QLocalServer bus;
    bus.setSocketOptions(QLocalServer::WorldAccessOption);
    ASSERT_TRUE(bus.listen(dir.filePath(QStringLiteral("bus"))));

    QProcessEnvironment e = entornoBase(dir.filePath(QStringLiteral("datos")));
    e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + bus.fullServerName());
    e.insert(QStringLiteral("PELLMORA_ASKPASS_ID"), uuid());
    e.insert(QStringLiteral("PELLMORA_ASKPASS_HOST"), QStringLiteral("srv.example"));
    e.insert(QStringLiteral("PELLMORA_ASKPASS_USUARIO"), QStringLiteral("ana"));
    e.remove(QStringLiteral("PELLMORA_DEBUG"));
    QProcess p;
    p.setProcessEnvironment(e);
    const uid_t uid = nadie->pw_uid;
    const gid_t gid = nadie->pw_gid;
    p.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(99);
    });
    p.start(apoyo::ejecutablePellmora(), {QStringLiteral("ana@srv.example's password: ")});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(apoyo::esperar([&] { return bus.hasPendingConnections() || p.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().constData();
    struct stat st {};
    ASSERT_EQ(::stat(QStringLiteral("/proc/%1/environ").arg(p.processId()).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the process runs as uid " << uid << " and is still dumpable";
    p.kill();
    p.waitForFinished(5000);
}

// The road every connection of the app takes: ssh runs our executable for the secret.
class ConexionAskpass : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIERE_CAJA();
        REQUIERE_SSHD(ServidorSSH::compartido());
    }
    ServidorSSH& srv() { return ServidorSSH::compartido(); }
    QProcessEnvironment entorno() {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("SSH_ASKPASS"), apoyo::ejecutablePellmora());
        e.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        e.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        return e;
    }
    apoyo::Resultado ssh(const QStringList& extra, const QString& usuario, const QProcessEnvironment& e) {
        QStringList args = {QStringLiteral("-F"), srv().configuracionCliente(), QStringLiteral("-p"),
                            QString::number(srv().puerto()), QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1")};
        args << extra << usuario + QStringLiteral("@127.0.0.1") << QStringLiteral("--") << QStringLiteral("echo conectado");
        return apoyo::correr(QStringLiteral("/usr/bin/ssh"), args, e, {}, 30000);
    }
};

TEST_F(ConexionAskpass, PasswordFromTheKeyring) {
    const QString id = uuid();
    ASSERT_TRUE(Llavero::guardarDatos(id, srv().clave().toUtf8()));
    QProcessEnvironment e = entorno();
    e.insert(QStringLiteral("PELLMORA_ASKPASS_ID"), id);
    e.insert(QStringLiteral("PELLMORA_ASKPASS_HOST"), QStringLiteral("127.0.0.1"));
    e.insert(QStringLiteral("PELLMORA_ASKPASS_USUARIO"), ServidorSSH::usuarioClave());
    const auto r = ssh({QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no")}, ServidorSSH::usuarioClave(), e);
    EXPECT_EQ(r.estado, 0) << r.errores.constData();
    EXPECT_EQ(r.salida, QByteArray("conectado\n"));

    // A wrong stored password fails cleanly, without hanging.
    ASSERT_TRUE(Llavero::guardarDatos(id, "equivocada"));
    const auto mal = ssh({QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no")}, ServidorSSH::usuarioClave(), e);
    EXPECT_TRUE(mal.terminado);
    EXPECT_EQ(mal.estado, 255);
    Llavero::borrar(id);
}

TEST_F(ConexionAskpass, PassphraseOfAnEncryptedKey) {
    apoyo::CarpetaTemporal tmp;
    const QString llave = tmp.archivo(QStringLiteral("id_cifrada"));
    const QString frase = QStringLiteral("frase con espacios y ñ");
    // ssh-keygen -N puts the passphrase in an argument vector: fine for a throwaway test key.
    ASSERT_EQ(apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"),
                            {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), frase,
                             QStringLiteral("-f"), llave}).estado, 0);
    QFile pub(llave + QStringLiteral(".pub"));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    ASSERT_TRUE(srv().autorizar(ServidorSSH::usuarioLlave(), QString::fromUtf8(pub.readAll()).trimmed()));

    const QString idLlave = uuid();
    ASSERT_TRUE(Llavero::guardarDatos(idLlave + QStringLiteral(".frase"), frase.toUtf8()));
    QProcessEnvironment e = entorno();
    e.insert(QStringLiteral("PELLMORA_ASKPASS_LLAVE"), idLlave);
    e.insert(QStringLiteral("PELLMORA_ASKPASS_ARCHIVO"), llave);
    const auto r = ssh({QStringLiteral("-i"), llave, QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                        QStringLiteral("-o"), QStringLiteral("PasswordAuthentication=no")},
                       ServidorSSH::usuarioLlave(), e);
    EXPECT_EQ(r.estado, 0) << r.errores.constData();
    EXPECT_EQ(r.salida, QByteArray("conectado\n"));
    Llavero::borrar(idLlave + QStringLiteral(".frase"));
}

// End to end against a server whose keyboard-interactive prompts the test chooses: what a
// server (or a jump host) writes never draws a secret it has no right to.
TEST(ModoAskpassPreguntas, AServerGetsOnlyItsOwnPassword) {
    REQUIERE_CAJA();
    static std::unique_ptr<ServidorSSH> srv = ServidorSSH::conPreguntas();
    REQUIERE_SSHD(*srv);
    const QString id = uuid(), llave = uuid();
    const QString clave = QStringLiteral("clave-") + uuid();
    const QString frase = QStringLiteral("frase de la llave ñ");
    const QString archivo = QStringLiteral("/tmp/pellmora-llaves/") + llave;
    ASSERT_TRUE(Llavero::guardarDatos(id, clave.toUtf8()));
    ASSERT_TRUE(Llavero::guardarDatos(llave + QStringLiteral(".frase"), frase.toUtf8()));

    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("SSH_ASKPASS"), apoyo::ejecutablePellmora());
    e.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    e.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    e.insert(QStringLiteral("PELLMORA_ASKPASS_ID"), id);
    e.insert(QStringLiteral("PELLMORA_ASKPASS_HOST"), QStringLiteral("127.0.0.1"));
    e.insert(QStringLiteral("PELLMORA_ASKPASS_RESUELTO"), QStringLiteral("127.0.0.1"));
    e.insert(QStringLiteral("PELLMORA_ASKPASS_USUARIO"), ServidorSSH::usuarioClave());
    e.insert(QStringLiteral("PELLMORA_ASKPASS_LLAVE"), llave);
    e.insert(QStringLiteral("PELLMORA_ASKPASS_ARCHIVO"), archivo);

    struct Caso {
        const char* nombre;
        QStringList preguntas;
        bool porSalto;  // the prompts server is the jump host on the way to 127.0.0.1
        bool entra;
        QStringList respuestas;
    };
    const Caso casos[] = {
        {"its own password", {"Password: "}, false, true, {clave}},
        {"its own password, then a one-time code", {"Password: ", "Verification code: "}, false, false, {clave, ""}},
        {"the key's passphrase", {"Enter passphrase for key '" + archivo + "': "}, false, false, {""}},
        {"a security key's PIN", {"Enter PIN for ED25519-SK key /root/.ssh/id_ed25519_sk: "}, false, false, {""}},
        // The jump host's ssh asks as often as its defaults allow: every time, nothing.
        {"a jump host asking for the target's password", {"pmclave@127.0.0.1's password: "}, true, false, {"", "", ""}},
        {"a jump host asking for its own password", {"Password: "}, true, false, {"", "", ""}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        srv->fijarPreguntas(c.preguntas, clave);
        QStringList args{QStringLiteral("-F"), srv->configuracionCliente(), QStringLiteral("-p"), QString::number(srv->puerto()),
                         QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1"), QStringLiteral("-o"),
                         QStringLiteral("PreferredAuthentications=keyboard-interactive")};
        if (c.porSalto) args << QStringLiteral("-J") << QStringLiteral("pmclave@localhost:%1").arg(srv->puerto());
        args << QStringLiteral("pmclave@127.0.0.1") << QStringLiteral("--") << QStringLiteral("echo conectado");
        const auto r = apoyo::correr(QStringLiteral("/usr/bin/ssh"), args, e, {}, 30000);
        ASSERT_TRUE(r.terminado);
        EXPECT_EQ(r.estado == 0, c.entra) << r.errores.constData();
        EXPECT_EQ(srv->respuestas(), c.respuestas);
        EXPECT_FALSE(srv->respuestas().contains(frase));
    }
    Llavero::borrar(id);
    Llavero::borrar(llave + QStringLiteral(".frase"));
}

// A gateway in front of a server of the same host name on another port: ssh names both
// "pmclave@127.0.0.1" in its prompts, and ssh starts the gateway's ssh with the environment
// meant for the server. The server's password goes only to the ssh that connects to the
// server, whatever way the gateway is reached, and the attempt says who else asked.
TEST(ModoAskpassSalto, AGatewayOfTheSameHostNameNeverGetsTheServersPassword) {
    REQUIERE_CAJA();
    static std::unique_ptr<ServidorSSH> preguntas = ServidorSSH::conPreguntas();
    ServidorSSH& claves = ServidorSSH::compartido();
    REQUIERE_SSHD(*preguntas);
    REQUIERE_SSHD(claves);
    const QString id = uuid();
    const QString clave = claves.clave();
    ASSERT_TRUE(Llavero::guardarDatos(id, clave.toUtf8()));

    // One client configuration that knows both servers (by port) and offers the key account's
    // key: the gateway's ssh gets "-F" from the server's, and nothing else of its options.
    apoyo::CarpetaTemporal tmp;
    QByteArray conocidos;
    for (ServidorSSH* srv : {preguntas.get(), &claves}) {
        QFile f(srv->knownHosts());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        conocidos += f.readAll();
    }
    ASSERT_TRUE(tmp.escribir(QStringLiteral("known_hosts"), conocidos, 0600));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("config"),
                             QStringLiteral("Host *\n  IdentityFile %1\n  IdentitiesOnly yes\n  UserKnownHostsFile %2\n"
                                            "  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n  UpdateHostKeys no\n"
                                            "  BatchMode no\n  ConnectTimeout 10\n")
                                 .arg(claves.llavePrivada(), tmp.archivo(QStringLiteral("known_hosts")))
                                 .toUtf8(),
                             0600));
    const QString config = tmp.archivo(QStringLiteral("config"));

    struct Caso {
        const char* nombre;
        ServidorSSH* salto;   // the gateway
        QString usuarioSalto;
        ServidorSSH* destino;
        bool proxyCommand;    // reached through a ProxyCommand that runs ssh, else ProxyJump
        bool entra;
        QString otroHost;     // who else asked, as the attempt's folder tells
    };
    const Caso casos[] = {
        {"gateway asks for a password under the same name", preguntas.get(), ServidorSSH::usuarioClave(), &claves, false,
         false, QStringLiteral("pmclave@127.0.0.1")},
        {"the same through a ProxyCommand", preguntas.get(), ServidorSSH::usuarioClave(), &claves, true, false,
         QStringLiteral("pmclave@127.0.0.1")},
        {"gateway lets the key in, the server asks for its password", &claves, ServidorSSH::usuarioLlave(), preguntas.get(),
         false, true, QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        preguntas->fijarPreguntas({QStringLiteral("Password: ")}, clave);
        const QString intento = tmp.archivo(QStringLiteral("intento-") + uuid());
        ASSERT_TRUE(QDir().mkpath(intento));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("SSH_ASKPASS"), apoyo::ejecutableAskpass());
        e.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        e.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
        e.insert(QStringLiteral("PELLMORA_ASKPASS_ID"), id);
        e.insert(QStringLiteral("PELLMORA_ASKPASS_HOST"), QStringLiteral("127.0.0.1"));
        e.insert(QStringLiteral("PELLMORA_ASKPASS_RESUELTO"), QStringLiteral("127.0.0.1"));
        e.insert(QStringLiteral("PELLMORA_ASKPASS_USUARIO"), ServidorSSH::usuarioClave());
        e.insert(QStringLiteral("PELLMORA_ASKPASS_INTENTO"), intento);

        QStringList args{QStringLiteral("-F"), config, QStringLiteral("-p"), QString::number(c.destino->puerto()),
                         QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=1")};
        const QString salto = c.usuarioSalto + QStringLiteral("@127.0.0.1");
        if (c.proxyCommand)
            args << QStringLiteral("-o")
                 << QStringLiteral("ProxyCommand=/usr/bin/ssh -F %1 -p %2 -W %h:%p %3").arg(config).arg(c.salto->puerto()).arg(salto);
        else
            args << QStringLiteral("-J") << salto + QStringLiteral(":") + QString::number(c.salto->puerto());
        args << ServidorSSH::usuarioClave() + QStringLiteral("@127.0.0.1") << QStringLiteral("--") << QStringLiteral("echo conectado");
        const auto r = apoyo::correr(QStringLiteral("/usr/bin/ssh"), args, e, {}, 60000);
        ASSERT_TRUE(r.terminado);
        EXPECT_EQ(r.estado == 0, c.entra) << r.errores.constData();
        EXPECT_EQ(r.salida, c.entra ? QByteArray("conectado\n") : QByteArray());
        // What the prompts server was answered: the password only when it was the server.
        const QStringList respuestas = preguntas->respuestas();
        if (c.destino == preguntas.get()) {
            EXPECT_EQ(respuestas, QStringList{clave});
        } else {
            EXPECT_FALSE(respuestas.isEmpty()) << "the gateway never asked";
            EXPECT_FALSE(respuestas.contains(clave)) << respuestas.join(QLatin1Char('|')).toStdString();
        }
        QFile otro(intento + QStringLiteral("/otro-host"));
        if (c.otroHost.isEmpty()) {
            EXPECT_FALSE(otro.exists());
        } else {
            ASSERT_TRUE(otro.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(otro.readAll()), c.otroHost);
        }
        // The attempt's one password went to the server, or to nobody.
        EXPECT_EQ(QFileInfo::exists(intento + QStringLiteral("/contrasena")), c.entra);
    }
    Llavero::borrar(id);
}
