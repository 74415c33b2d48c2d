// The password-prompt mode as ssh runs it: the built executable, a prompt as argument,
// the variables in the environment, secrets in the real (sandboxed) keyring.
#include "addressbook/Llavero.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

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

TEST(ModoAskpass, AnswersOnePromptFromTheKeyring) {
    REQUIERE_CAJA();
    Secretos s;
    apoyo::CarpetaTemporal tmp;
    const QString carpeta = tmp.archivo(QStringLiteral("datos"));

    enum Var { Nada, Id, Llave, Ambas, IdHost };  // IdHost: the server's id and host 'Srv.Example'
    struct Caso {
        const char* nombre;
        QStringList args;
        Var vars;
        QString id;     // value for PELLMORA_ASKPASS_ID when set
        QByteArray salida;
        int estado;
    };
    const QByteArray clave = QStringLiteral("contraseña del servidor\n").toUtf8();
    const QByteArray frase = "frase de la llave\n";
    const Caso casos[] = {
        {"password prompt", {QStringLiteral("pmclave@127.0.0.1's password: ")}, Ambas, s.servidor, clave, 0},
        {"passphrase prompt", {QStringLiteral("Enter passphrase for key '/tmp/k': ")}, Ambas, s.servidor, frase, 0},
        {"FRASE in capitals", {QStringLiteral("Escriba la FRASE:")}, Ambas, s.servidor, frase, 0},
        {"prompt in several arguments", {QStringLiteral("Enter"), QStringLiteral("PassPhrase")}, Ambas, s.servidor, frase, 0},
        {"keyboard-interactive question", {QStringLiteral("Verification code: ")}, Id, s.servidor, clave, 0},
        {"no argument at all", {}, Id, s.servidor, clave, 0},
        {"only the key variable, password prompt", {QStringLiteral("Password: ")}, Llave, s.servidor, {}, 1},
        {"only the server variable, passphrase prompt", {QStringLiteral("Enter passphrase for key: ")}, Id, s.servidor, {}, 1},
        {"empty variable has no item", {QStringLiteral("Password: ")}, Id, QString(), {}, 1},
        {"empty secret prints a bare line feed", {QStringLiteral("Password: ")}, Id, s.servidorVacio, "\n", 0},
        {"secret that is not UTF-8", {QStringLiteral("Password: ")}, Id, s.servidorBinario, {}, 1},
        {"unknown account", {QStringLiteral("Password: ")}, Id, uuid(), {}, 1},
        {"prompt for the server's own host", {QStringLiteral("ana@srv.example's password: ")}, IdHost, s.servidor, clave, 0},
        {"keyboard-interactive prompt for the server", {QStringLiteral("(ana@SRV.example) Password: ")}, IdHost, s.servidor, clave, 0},
        {"prompt naming no host", {QStringLiteral("Password: ")}, IdHost, s.servidor, clave, 0},
        {"jump host's password prompt", {QStringLiteral("ana@bastion's password: ")}, IdHost, s.servidor, {}, 1},
        {"jump host's keyboard-interactive prompt", {QStringLiteral("(ana@bastion) Password: ")}, IdHost, s.servidor, {}, 1},
        {"passphrase is not tied to the host", {QStringLiteral("Enter passphrase for key 'x': ")}, Ambas, s.servidor, frase, 0},
        {"host-key question gets no secret",
         {QStringLiteral("The authenticity of host '[127.0.0.1]:2222' can't be established.\r\n"
                         "Are you sure you want to continue connecting (yes/no/[fingerprint])? ")}, Ambas, s.servidor, {}, 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        QProcessEnvironment e = entornoBase(carpeta);
        if (c.vars == Id || c.vars == Ambas || c.vars == IdHost) e.insert(QStringLiteral("PELLMORA_ASKPASS_ID"), c.id);
        if (c.vars == IdHost) e.insert(QStringLiteral("PELLMORA_ASKPASS_HOST"), QStringLiteral("Srv.Example"));
        if (c.vars == Llave || c.vars == Ambas) e.insert(QStringLiteral("PELLMORA_ASKPASS_LLAVE"), s.llave);
        const auto r = apoyo::correr(apoyo::ejecutablePellmora(), c.args, e);
        ASSERT_TRUE(r.terminado);
        EXPECT_EQ(r.estado, c.estado);
        EXPECT_EQ(r.salida, c.salida);
        EXPECT_EQ(r.errores, QByteArray());
    }
    // No data folder, no settings file.
    EXPECT_FALSE(QFileInfo::exists(carpeta));
    EXPECT_FALSE(QFileInfo::exists(carpeta + QStringLiteral("-config")));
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
    const auto r = ssh({QStringLiteral("-i"), llave, QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                        QStringLiteral("-o"), QStringLiteral("PasswordAuthentication=no")},
                       ServidorSSH::usuarioLlave(), e);
    EXPECT_EQ(r.estado, 0) << r.errores.constData();
    EXPECT_EQ(r.salida, QByteArray("conectado\n"));
    Llavero::borrar(idLlave + QStringLiteral(".frase"));
}
