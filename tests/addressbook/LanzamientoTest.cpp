// How a server is reached: argument vectors, the password-prompt environment, key files,
// and real connections through /usr/bin/ssh to the test sshd.
#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "addressbook/Modelos.h"
#include "addressbook/Actividad.h"
#include "platform/Paquete.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"
#include "Banco.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace {

int modo(const QString& ruta) {
    struct stat st {};
    if (::stat(QFile::encodeName(ruta).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// Points the data folder at a private one for the test's duration.
class CarpetaDeDatos {
public:
    CarpetaDeDatos() : anterior_(qgetenv("PELLMORA_CARPETA")) { qputenv("PELLMORA_CARPETA", tmp_.archivo(QStringLiteral("datos")).toUtf8()); }
    ~CarpetaDeDatos() { qputenv("PELLMORA_CARPETA", anterior_); }
    QString llaves() const { return tmp_.archivo(QStringLiteral("datos/llaves")); }

private:
    apoyo::CarpetaTemporal tmp_;
    QByteArray anterior_;
};

const QStringList kFinal = {QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=30"), QStringLiteral("-o"),
                            QStringLiteral("StrictHostKeyChecking=accept-new")};

}  // namespace

TEST(Lanzamiento, ArgumentVectors) {
    REQUIERE_CAJA();
    CarpetaDeDatos datos;
    const QUuid conLlave = QUuid::createUuid(), sinItem = QUuid::createUuid();
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(conLlave) + QStringLiteral(".llave"), "LLAVE"));
    Servidor propio;
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(propio.id) + QStringLiteral(".llave"), "PROPIA"));
    const QString casa = QDir::homePath();

    struct Caso {
        const char* nombre;
        std::function<void(Servidor&)> preparar;
        QStringList antes;  // between "-tt" and the fixed options
        QString destino;
        QStringList despues;
    };
    const Caso casos[] = {
        {"plain port 22", [](Servidor&) {}, {}, QStringLiteral("ana@h"), {}},
        {"host alone", [](Servidor& s) { s.usuario.clear(); }, {}, QStringLiteral("h"), {}},
        {"other port", [](Servidor& s) { s.puerto = 2222; }, {QStringLiteral("-p"), QStringLiteral("2222")}, QStringLiteral("ana@h"), {}},
        {"port 0", [](Servidor& s) { s.puerto = 0; }, {QStringLiteral("-p"), QStringLiteral("0")}, QStringLiteral("ana@h"), {}},
        {"negative port", [](Servidor& s) { s.puerto = -7; }, {QStringLiteral("-p"), QStringLiteral("-7")}, QStringLiteral("ana@h"), {}},
        {"library key", [&](Servidor& s) { s.llaveID = conLlave; },
         {QStringLiteral("-i"), datos.llaves() + QLatin1Char('/') + textoUUID(conLlave), QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes")},
         QStringLiteral("ana@h"), {}},
        {"own older key copy", [&](Servidor& s) { s.id = propio.id; s.llaveGuardada = true; },
         {QStringLiteral("-i"), datos.llaves() + QLatin1Char('/') + textoUUID(propio.id), QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes")},
         QStringLiteral("ana@h"), {}},
        {"library key gone, file path with ~", [&](Servidor& s) { s.llaveID = sinItem; s.llave = QStringLiteral("~/.ssh/id_x"); },
         {QStringLiteral("-i"), casa + QStringLiteral("/.ssh/id_x"), QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes")},
         QStringLiteral("ana@h"), {}},
        {"jump host", [](Servidor& s) { s.salto = QStringLiteral("b@bastion:2200"); },
         {QStringLiteral("-J"), QStringLiteral("b@bastion:2200")}, QStringLiteral("ana@h"), {}},
        {"command", [](Servidor& s) { s.comando = QStringLiteral("cd /srv"); }, {}, QStringLiteral("ana@h"),
         {QStringLiteral("cd /srv; exec $SHELL -l")}},
        {"host that looks like an option", [](Servidor& s) { s.usuario.clear(); s.host = QStringLiteral("-oProxyCommand=touch /tmp/x"); },
         {}, QStringLiteral("-oProxyCommand=touch /tmp/x"), {}},
        {"command that looks like an option", [](Servidor& s) { s.comando = QStringLiteral("-oProxyCommand=touch /tmp/x"); }, {},
         QStringLiteral("ana@h"), {QStringLiteral("-oProxyCommand=touch /tmp/x; exec $SHELL -l")}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Servidor s;
        s.usuario = QStringLiteral("ana");
        s.host = QStringLiteral("h");
        c.preparar(s);
        const QStringList esperado = QStringList{QStringLiteral("-tt")} + c.antes + kFinal +
                                     QStringList{QStringLiteral("--"), c.destino} + c.despues;
        EXPECT_EQ(s.argumentos(), esperado);
    }
    Llavero::borrar(textoUUID(conLlave) + QStringLiteral(".llave"));
    Llavero::borrar(textoUUID(propio.id) + QStringLiteral(".llave"));
}

TEST(Lanzamiento, KeyFilesFollowTheKeyringAndStayPrivate) {
    REQUIERE_CAJA();
    CarpetaDeDatos datos;
    QDir().mkpath(datos.llaves());
    ::chmod(QFile::encodeName(datos.llaves()).constData(), 0755);  // a folder left too open is closed again

    Servidor s;
    s.llaveID = QUuid::createUuid();
    const QString cuenta = textoUUID(*s.llaveID) + QStringLiteral(".llave");
    ASSERT_TRUE(Llavero::guardarDatos(cuenta, "primera"));
    const auto ruta = s.rutaLlave();
    ASSERT_TRUE(ruta);
    EXPECT_EQ(modo(datos.llaves()), 0700);
    EXPECT_EQ(modo(*ruta), 0600);
    const QDateTime primera = QFileInfo(*ruta).metadataChangeTime();
    const ino_t inodo = [&] { struct stat st {}; ::stat(QFile::encodeName(*ruta).constData(), &st); return st.st_ino; }();

    // Unchanged bytes: the file is left alone.
    s.argumentos();
    struct stat st {};
    ::stat(QFile::encodeName(*ruta).constData(), &st);
    EXPECT_EQ(st.st_ino, inodo);
    EXPECT_EQ(QFileInfo(*ruta).metadataChangeTime(), primera);

    // The same bytes in a file left readable by others: closed again before ssh gets it.
    ::chmod(QFile::encodeName(*ruta).constData(), 0644);
    s.argumentos();
    EXPECT_EQ(modo(*ruta), 0600);

    // New bytes in the keyring: rewritten, still 0600, no temporary left behind.
    ASSERT_TRUE(Llavero::guardarDatos(cuenta, "segunda"));
    s.argumentos();
    QFile f(*ruta);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("segunda"));
    EXPECT_EQ(modo(*ruta), 0600);
    EXPECT_EQ(QDir(datos.llaves()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    Llavero::borrar(cuenta);
}

class Askpass : public Banco {};

TEST_F(Askpass, EnvironmentByWhatTheServerNeeds) {
    REQUIERE_CAJA();
    Llave conFrase;
    conFrase.conFrase = true;
    Llave sinFrase;
    // Encrypted, taken without its passphrase: ssh must ask in the terminal, not us.
    Llave fraseSinGuardar;
    fraseSinGuardar.conFrase = true;
    lib->guardar(conFrase);
    lib->guardar(sinFrase);
    lib->guardar(fraseSinGuardar);
    const QString cuentaFrase = textoUUID(conFrase.id) + QStringLiteral(".frase");
    ASSERT_TRUE(Llavero::guardarDatos(cuentaFrase, "frase"));
    // The small password-prompt program installed (and built) beside the executable.
    const QString exe = QFileInfo(Paquete::ejecutable()).absolutePath() + QStringLiteral("/pellmora-askpass");
    ASSERT_TRUE(QFileInfo(exe).isExecutable());

    struct Caso {
        const char* nombre;
        bool conContrasena;
        std::optional<QUuid> llaveID;
        QString llave;
        QStringList claves;
    };
    const QStringList fijas = {QStringLiteral("DISPLAY"), QStringLiteral("SSH_ASKPASS"), QStringLiteral("SSH_ASKPASS_REQUIRE")};
    const QStringList porClave = {QStringLiteral("PELLMORA_ASKPASS_HOST"), QStringLiteral("PELLMORA_ASKPASS_ID"),
                                  QStringLiteral("PELLMORA_ASKPASS_RESUELTO")};
    const QStringList porFrase = {QStringLiteral("PELLMORA_ASKPASS_LLAVE"), QStringLiteral("PELLMORA_ASKPASS_ARCHIVO")};
    const Caso casos[] = {
        {"password only", true, std::nullopt, {}, fijas + porClave},
        {"library key with passphrase only", false, conFrase.id, {},
         fijas + porFrase},
        {"both", true, conFrase.id, {},
         fijas + porClave + porFrase},
        {"neither", false, std::nullopt, {}, {}},
        {"key without passphrase", false, sinFrase.id, {}, {}},
        {"key that is not in the library", false, QUuid::createUuid(), {}, {}},
        {"encrypted key without a stored passphrase", false, fraseSinGuardar.id, {}, {}},
        {"encrypted key without a stored passphrase, with a password", true, fraseSinGuardar.id, {},
         fijas + porClave},
        {"key file path with a password", true, std::nullopt, QStringLiteral("~/.ssh/id_rsa"),
         fijas + porClave},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Servidor s = remoto(QStringLiteral("x"), QStringLiteral("Servidor.Example"));
        s.conContrasena = c.conContrasena;
        s.llaveID = c.llaveID;
        s.llave = c.llave;
        const auto e = s.askpass(*lib);
        QStringList claves = e.keys();
        claves.sort();
        QStringList esperadas = c.claves;
        esperadas.sort();
        EXPECT_EQ(claves, esperadas);
        if (e.isEmpty()) continue;
        EXPECT_EQ(e.value(QStringLiteral("SSH_ASKPASS")), exe);
        EXPECT_EQ(e.value(QStringLiteral("SSH_ASKPASS_REQUIRE")), QStringLiteral("force"));
        EXPECT_EQ(e.value(QStringLiteral("DISPLAY")), QStringLiteral(":0"));
        if (e.contains(QStringLiteral("PELLMORA_ASKPASS_ID"))) {
            EXPECT_EQ(e.value(QStringLiteral("PELLMORA_ASKPASS_ID")), textoUUID(s.id));
            EXPECT_EQ(e.value(QStringLiteral("PELLMORA_ASKPASS_HOST")), QStringLiteral("Servidor.Example"));
            // What ssh's configuration makes of it (no alias here: the host, lower-cased).
            EXPECT_EQ(e.value(QStringLiteral("PELLMORA_ASKPASS_RESUELTO")), QStringLiteral("servidor.example"));
        }
        if (e.contains(QStringLiteral("PELLMORA_ASKPASS_LLAVE"))) {
            EXPECT_EQ(e.value(QStringLiteral("PELLMORA_ASKPASS_LLAVE")), textoUUID(conFrase.id));
            // The file ssh is handed and names in its passphrase prompt.
            EXPECT_EQ(e.value(QStringLiteral("PELLMORA_ASKPASS_ARCHIVO")), Servidor::archivoDeLlave(textoUUID(conFrase.id)));
        }
    }
    Llavero::borrar(cuentaFrase);
}

// An address another device set through sync gets no stored secret from any user of the
// launch code (the file browser's commands as much as a terminal) until it is confirmed here.
TEST_F(Askpass, AnAddressChangedThroughSyncGetsNoSecretUntilConfirmedHere) {
    REQUIERE_CAJA();
    const QString id = QStringLiteral("PELLMORA_ASKPASS_ID");
    Servidor s = remoto(QStringLiteral("x"), QStringLiteral("prod.example"));
    s.conContrasena = true;
    lib->guardar(s);
    EXPECT_TRUE(s.askpass(*lib).contains(id));

    struct Cambio {
        const char* nombre;
        std::function<void(Servidor&)> cambiar;
    };
    const Cambio cambios[] = {
        {"host", [](Servidor& x) { x.host = QStringLiteral("otro.example"); }},
        {"port", [](Servidor& x) { x.puerto = 2222; }},
        {"user", [](Servidor& x) { x.usuario = QStringLiteral("root"); }},
    };
    for (const Cambio& c : cambios) {
        SCOPED_TRACE(c.nombre);
        Servidor movido = s;
        c.cambiar(movido);
        lib->aplicarDesdeNube(movido);
        EXPECT_TRUE(movido.askpass(*lib).isEmpty());
        // The address the secret was for still gets it.
        lib->aplicarDesdeNube(s);
        EXPECT_TRUE(s.askpass(*lib).contains(id));
    }

    // Agreed to: the secret goes to the new address from then on.
    Servidor movido = s;
    movido.host = QStringLiteral("otro.example");
    lib->aplicarDesdeNube(movido);
    Direcciones::confirmar(lib->carpetaDeDatos(), s.id, Direcciones::de(movido));
    EXPECT_TRUE(movido.askpass(*lib).contains(id));
    // Moved on this machine: the secret follows, as it always did.
    Servidor aqui = movido;
    aqui.puerto = 2200;
    lib->guardar(aqui);
    EXPECT_TRUE(aqui.askpass(*lib).contains(id));
    // Saved here without a change of address: what came through sync stays unconfirmed.
    Servidor otraVez = aqui;
    otraVez.usuario = QStringLiteral("root");
    lib->aplicarDesdeNube(otraVez);
    otraVez.nombre = QStringLiteral("renombrado");
    lib->guardar(otraVez);
    EXPECT_TRUE(otraVez.askpass(*lib).isEmpty());
}

TEST_F(Askpass, TheResolvedHostIsWorkedOutOnceAndFollowsTheConfiguration) {
    // An alias in the user's ~/.ssh/config, read by the real ssh through a wrapper that counts
    // how often it runs.
    apoyo::CarpetaTemporal tmp;
    const QByteArray casaAntes = qgetenv("HOME");
    qputenv("HOME", tmp.ruta().toLocal8Bit());
    ASSERT_TRUE(QDir().mkpath(tmp.archivo(QStringLiteral(".ssh"))));
    const QString config = tmp.archivo(QStringLiteral(".ssh/config"));
    auto configurar = [&](const char* hostName, int segundos) {
        ASSERT_TRUE(tmp.escribir(QStringLiteral(".ssh/config"),
                                 QByteArray("Host mialias\n  HostName ") + hostName + "\n", 0600));
        // A time of its own, so that an edit is told apart however coarse the file system's clock.
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000 + segundos), QFileDevice::FileModificationTime));
    };
    configurar("10.0.0.7", 0);
    const QString cuenta = tmp.archivo(QStringLiteral("corridas"));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("ssh"),
                             QStringLiteral("#!/bin/sh\necho x >> '%1'\nexec /usr/bin/ssh -F \"$HOME/.ssh/config\" \"$@\"\n")
                                     .arg(cuenta).toUtf8(), 0755));
    Programas::fijar(QStringLiteral("ssh"), tmp.archivo(QStringLiteral("ssh")));
    auto corridas = [&] {
        QFile f(cuenta);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    };

    Servidor s;
    s.host = QStringLiteral("mialias");
    s.conContrasena = true;
    EXPECT_EQ(s.hostResuelto(), QStringLiteral("10.0.0.7"));
    // Asked again, by the tab's start or by every sftp command: the answer is kept.
    EXPECT_EQ(s.hostResuelto(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(s.askpass(*lib).value(QStringLiteral("PELLMORA_ASKPASS_RESUELTO")), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(corridas(), 1);
    // Another entry with the same destination shares it; another port is another question.
    Servidor gemelo = s;
    gemelo.id = QUuid::createUuid();
    EXPECT_EQ(gemelo.hostResuelto(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(corridas(), 1);
    Servidor otroPuerto = s;
    otroPuerto.puerto = 2222;
    EXPECT_EQ(otroPuerto.hostResuelto(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(corridas(), 2);

    // The alias now names another host (same size of file): the next question sees it.
    configurar("10.0.0.8", 60);
    EXPECT_EQ(s.hostResuelto(), QStringLiteral("10.0.0.8"));
    EXPECT_EQ(s.askpass(*lib).value(QStringLiteral("PELLMORA_ASKPASS_RESUELTO")), QStringLiteral("10.0.0.8"));
    EXPECT_EQ(corridas(), 3);
    // The file gone: ssh has no alias left, and the host is taken as typed.
    ASSERT_TRUE(QFile::remove(config));
    ASSERT_TRUE(tmp.escribir(QStringLiteral(".ssh/vacio"), QByteArray()));
    ASSERT_TRUE(QFile::rename(tmp.archivo(QStringLiteral(".ssh/vacio")), config));
    EXPECT_EQ(s.hostResuelto(), QStringLiteral("mialias"));
    EXPECT_EQ(corridas(), 4);

    Programas::fijar(QStringLiteral("ssh"), QString());
    qputenv("HOME", casaAntes);
}

TEST_F(Askpass, SuggestedFolderAndNewTerminal) {
    apoyo::CarpetaTemporal otra;
    prefs->fijar(QStringLiteral("carpetaLocal"), otra.ruta());
    prefs->fijar(QStringLiteral("ultimaCarpetaTerminal"), tmp.ruta());
    EXPECT_EQ(Servidor::carpetaSugerida(*prefs), tmp.ruta());
    prefs->fijar(QStringLiteral("ultimaCarpetaTerminal"), tmp.archivo(QStringLiteral("borrada")));
    EXPECT_EQ(Servidor::carpetaSugerida(*prefs), otra.ruta());  // the local pane's default folder

    const Servidor t = Servidor::terminal(QStringLiteral("Trabajo"));
    EXPECT_TRUE(t.esLocal);
    EXPECT_EQ(t.grupo, QStringLiteral("Trabajo"));
    EXPECT_EQ(t.sesionViva, !Programas::tmux().isEmpty());
    Programas::fijar(QStringLiteral("tmux"), QString());
}

// Connecting for real: ssh with the server's own vector and environment, as a terminal would.
class Conexion : public Banco {
protected:
    void SetUp() override {
        REQUIERE_CAJA();
        REQUIERE_SSHD(ServidorSSH::compartido());
        Banco::SetUp();
        qputenv("PELLMORA_CARPETA", datos().toUtf8());
    }
    void TearDown() override {
        Banco::TearDown();
        for (const QString& c : cuentas) Llavero::borrar(c);
    }
    ServidorSSH& srv() { return ServidorSSH::compartido(); }

    Servidor servidor(const QString& usuario) {
        Servidor s = remoto(QStringLiteral("prueba"), QStringLiteral("127.0.0.1"));
        s.usuario = usuario;
        s.puerto = srv().puerto();
        s.comando = QStringLiteral("echo conectado; exit 0");
        return s;
    }
    void conContrasena(Servidor& s, const QString& clave) {
        s.conContrasena = true;
        ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), clave.toUtf8()));
        cuentas << textoUUID(s.id);
    }
    apoyo::Resultado conectar(const Servidor& s) {
        // The private -F config keeps the user's own known hosts out of the test.
        QStringList args = {QStringLiteral("-F"), srv().configuracionCliente()};
        args << s.argumentos();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        const auto extra = s.askpass(*lib);
        for (auto it = extra.begin(); it != extra.end(); ++it) e.insert(it.key(), it.value());
        return apoyo::correr(QStringLiteral("/usr/bin/ssh"), args, e, {}, 30000);
    }
    QStringList cuentas;
};

TEST_F(Conexion, PasswordAccount) {
    Servidor s = servidor(ServidorSSH::usuarioClave());
    conContrasena(s, srv().clave());
    const auto r = conectar(s);
    EXPECT_EQ(r.estado, 0) << r.errores.constData() << r.salida.constData();
    EXPECT_TRUE(r.salida.contains("conectado")) << r.salida.constData();

    // A host typed with its user ("user@host") is still this server's host in ssh's prompt.
    Servidor conUsuarioEnHost = s;
    conUsuarioEnHost.usuario.clear();
    conUsuarioEnHost.host = ServidorSSH::usuarioClave() + QStringLiteral("@127.0.0.1");
    const auto r2 = conectar(conUsuarioEnHost);
    EXPECT_EQ(r2.estado, 0) << r2.errores.constData() << r2.salida.constData();
    EXPECT_TRUE(r2.salida.contains("conectado")) << r2.salida.constData();

    // A wrong password fails cleanly and at once.
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), "equivocada"));
    const auto mal = conectar(s);
    EXPECT_TRUE(mal.terminado);
    EXPECT_EQ(mal.estado, 255);
}

TEST_F(Conexion, LibraryKeyWithPassphrase) {
    apoyo::CarpetaTemporal claves;
    const QString archivo = claves.archivo(QStringLiteral("id"));
    const QString frase = QStringLiteral("una frase larga");
    ASSERT_EQ(apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                                   QStringLiteral("-N"), frase, QStringLiteral("-f"), archivo}).estado, 0);
    QFile pub(archivo + QStringLiteral(".pub")), priv(archivo);
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly) && priv.open(QIODevice::ReadOnly));
    ASSERT_TRUE(srv().autorizar(ServidorSSH::usuarioLlave(), QString::fromUtf8(pub.readAll()).trimmed()));
    Llave k;
    k.conFrase = true;
    lib->guardar(k);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(k.id) + QStringLiteral(".llave"), priv.readAll()));
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(k.id) + QStringLiteral(".frase"), frase.toUtf8()));
    cuentas << textoUUID(k.id) + QStringLiteral(".llave") << textoUUID(k.id) + QStringLiteral(".frase");

    Servidor s = servidor(ServidorSSH::usuarioLlave());
    s.llaveID = k.id;
    const auto r = conectar(s);
    EXPECT_EQ(r.estado, 0) << r.errores.constData() << r.salida.constData();
    EXPECT_TRUE(r.salida.contains("conectado"));
}

TEST_F(Conexion, JumpHostGetsOnlyItsOwnPassword) {
    // The same sshd as jump host, reached as "localhost" with the key account: the target's
    // prompt names 127.0.0.1 and gets its password.
    Servidor s = servidor(ServidorSSH::usuarioClave());
    conContrasena(s, srv().clave());
    s.salto = QStringLiteral("%1@localhost:%2").arg(ServidorSSH::usuarioLlave()).arg(srv().puerto());
    const auto r = conectar(s);
    EXPECT_EQ(r.estado, 0) << r.errores.constData();
    EXPECT_TRUE(r.salida.contains("conectado"));

    // A jump host that asks for a password ("pmclave@localhost's password:") gets no answer,
    // even though this server's password would open it.
    s.salto = QStringLiteral("%1@localhost:%2").arg(ServidorSSH::usuarioClave()).arg(srv().puerto());
    const auto negado = conectar(s);
    EXPECT_TRUE(negado.terminado);
    EXPECT_EQ(negado.estado, 255);
    EXPECT_FALSE(negado.salida.contains("conectado"));
}

TEST_F(Conexion, AliasOfTheSshConfigGetsItsPassword) {
    // The server is typed as an alias; ssh's prompt names the host the alias stands for.
    apoyo::CarpetaTemporal cfg;
    QFile base(srv().configuracionCliente());
    ASSERT_TRUE(base.open(QIODevice::ReadOnly));
    const QString config = cfg.archivo(QStringLiteral("config"));
    ASSERT_TRUE(cfg.escribir(QStringLiteral("config"),
                             QStringLiteral("Host mialias\n  HostName 127.0.0.1\n  Port %1\n  User %2\n")
                                     .arg(srv().puerto()).arg(ServidorSSH::usuarioClave()).toUtf8() + base.readAll(), 0600));
    // The app's ssh reads the same configuration as the connection below.
    ASSERT_TRUE(cfg.escribir(QStringLiteral("ssh"), QStringLiteral("#!/bin/sh\nexec /usr/bin/ssh -F '%1' \"$@\"\n").arg(config).toUtf8(), 0755));
    Programas::fijar(QStringLiteral("ssh"), cfg.archivo(QStringLiteral("ssh")));

    Servidor s = remoto(QStringLiteral("alias"), QStringLiteral("mialias"));
    s.comando = QStringLiteral("echo conectado; exit 0");
    conContrasena(s, srv().clave());
    const auto entorno = s.askpass(*lib);
    Programas::fijar(QStringLiteral("ssh"), QString());
    EXPECT_EQ(entorno.value(QStringLiteral("PELLMORA_ASKPASS_HOST")), QStringLiteral("mialias"));
    EXPECT_EQ(entorno.value(QStringLiteral("PELLMORA_ASKPASS_RESUELTO")), QStringLiteral("127.0.0.1"));

    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = entorno.begin(); it != entorno.end(); ++it) e.insert(it.key(), it.value());
    const auto r = apoyo::correr(QStringLiteral("/usr/bin/ssh"), QStringList{QStringLiteral("-F"), config} + s.argumentos(), e, {}, 30000);
    EXPECT_EQ(r.estado, 0) << r.errores.constData() << r.salida.constData();
    EXPECT_TRUE(r.salida.contains("conectado")) << r.salida.constData();
}

TEST_F(Conexion, JumpHostNeverSeenBeforeIsAccepted) {
    // Nothing is known yet: ssh asks the password-prompt program about the jump host (the
    // target is taken silently by accept-new), gets "yes" and goes on to the password.
    apoyo::CarpetaTemporal cfg;
    const QString conocidos = cfg.archivo(QStringLiteral("known_hosts"));
    const QString config = cfg.archivo(QStringLiteral("config"));
    ASSERT_TRUE(cfg.escribir(QStringLiteral("config"),
                             QStringLiteral("Host localhost\n  IdentityFile %1\nHost *\n  UserKnownHostsFile %2\n"
                                            "  GlobalKnownHostsFile /dev/null\n  UpdateHostKeys no\n  ConnectTimeout 10\n")
                                 .arg(srv().llavePrivada(), conocidos).toUtf8(), 0600));
    Servidor s = servidor(ServidorSSH::usuarioClave());
    conContrasena(s, srv().clave());
    s.salto = QStringLiteral("%1@localhost:%2").arg(ServidorSSH::usuarioLlave()).arg(srv().puerto());
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    const auto extra = s.askpass(*lib);
    for (auto it = extra.begin(); it != extra.end(); ++it) e.insert(it.key(), it.value());
    const auto r = apoyo::correr(QStringLiteral("/usr/bin/ssh"), QStringList{QStringLiteral("-F"), config} + s.argumentos(), e, {}, 30000);
    EXPECT_EQ(r.estado, 0) << r.errores.constData() << r.salida.constData();
    EXPECT_TRUE(r.salida.contains("conectado")) << r.salida.constData();
    QFile f(conocidos);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray sabidos = f.readAll();
    EXPECT_TRUE(sabidos.contains(QStringLiteral("[localhost]:%1").arg(srv().puerto()).toUtf8())) << sabidos.constData();
    EXPECT_TRUE(sabidos.contains(QStringLiteral("[127.0.0.1]:%1").arg(srv().puerto()).toUtf8())) << sabidos.constData();
}

TEST(ActividadLog, StatesAndSentences) {
    apoyo::CarpetaTemporal tmp;
    double ahora = 700000000;
    Actividad a(tmp.ruta(), [&] { return Fecha{ahora}; });
    const double dia = 86400;
    struct Caso {
        const char* nombre;
        std::optional<double> exito, fallo;  // days ago
        Actividad::Estado estado;
        QString resumen;
    };
    const Caso casos[] = {
        {"never", std::nullopt, std::nullopt, Actividad::Estado::nunca, QStringLiteral("Nunca te has conectado desde aquí")},
        {"failure only", std::nullopt, 2, Actividad::Estado::fallida, QStringLiteral("El último intento falló hace 2 días")},
        {"success 20 days ago", 20, std::nullopt, Actividad::Estado::reciente, QStringLiteral("Entraste hace 2 semanas")},
        {"success 29 days ago", 29, std::nullopt, Actividad::Estado::reciente, QStringLiteral("Entraste hace 1 mes")},
        {"success 30 days ago", 30, std::nullopt, Actividad::Estado::antigua, QStringLiteral("Entraste hace 1 mes")},
        {"old success, failure yesterday", 40, 1, Actividad::Estado::fallida, QStringLiteral("El último intento falló hace 1 día")},
        {"failure then success", 0.5 / 24, 3, Actividad::Estado::reciente, QStringLiteral("Entraste hace 30 minutos")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QUuid id = QUuid::createUuid();
        const double antes = ahora;
        // Replay the two events oldest first.
        std::vector<std::pair<double, bool>> eventos;  // (days ago, success)
        if (c.exito) eventos.push_back({*c.exito, true});
        if (c.fallo) eventos.push_back({*c.fallo, false});
        std::sort(eventos.begin(), eventos.end(), [](auto x, auto y) { return x.first > y.first; });
        for (auto [hace, exito] : eventos) {
            ahora = antes - hace * dia;
            exito ? a.entre(id) : a.fallo(id);
        }
        ahora = antes;
        EXPECT_EQ(a.estado(id), c.estado);
        EXPECT_EQ(a.resumen(id), c.resumen);
    }
}

TEST(ActividadLog, FileFormAndCorruptFile) {
    apoyo::CarpetaTemporal tmp;
    ASSERT_TRUE(tmp.escribir(QStringLiteral("actividad.json"), "{ no es json"));
    double ahora = 10.5;
    Actividad a(tmp.ruta(), [&] { return Fecha{ahora}; });
    EXPECT_TRUE(a.registros().isEmpty());

    const QUuid id = QUuid::fromString(QStringLiteral("0f0e0d0c-0b0a-0908-0706-050403020100"));
    a.fallo(id);
    ahora = 20.25;
    a.entre(id);
    ahora = 30;
    a.fallo(id);
    QFile f(tmp.archivo(QStringLiteral("actividad.json")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(R"(["0F0E0D0C-0B0A-0908-0706-050403020100",{"exito":20.25,"fallo":30}])"));

    Actividad otra(tmp.ruta(), [&] { return Fecha{ahora}; });
    EXPECT_EQ(otra.registros(), a.registros());
}

TEST(ActividadLog, TimePhrases) {
    const Fecha ahora{700000000};
    struct Caso { double hace; const char* frase; } casos[] = {
        {0, "hace 0 segundos"}, {1, "hace 1 segundo"}, {59, "hace 59 segundos"}, {60, "hace 1 minuto"},
        {7200, "hace 2 horas"}, {86400, "hace 1 día"}, {13 * 86400, "hace 1 semana"},
        {40 * 86400, "hace 1 mes"}, {400 * 86400, "hace 1 año"}, {-3 * 3600, "dentro de 3 horas"},
    };
    for (const auto& c : casos) EXPECT_EQ(Actividad::frase(ahora.mas(-c.hace), ahora), QString::fromUtf8(c.frase)) << c.hace;
}
