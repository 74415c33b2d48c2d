// How a server is reached: argument vectors, the password-prompt environment, key files,
// and real connections through /usr/bin/ssh to the test sshd.
#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "addressbook/Modelos.h"
#include "addressbook/Actividad.h"
#include "platform/Comillas.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <gtest/gtest.h>
#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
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
         {Comillas::comandoYShellEnServidor(QStringLiteral("cd /srv"))}},
        {"host that looks like an option", [](Servidor& s) { s.usuario.clear(); s.host = QStringLiteral("-oProxyCommand=touch /tmp/x"); },
         {}, QStringLiteral("-oProxyCommand=touch /tmp/x"), {}},
        {"command that looks like an option", [](Servidor& s) { s.comando = QStringLiteral("-oProxyCommand=touch /tmp/x"); }, {},
         QStringLiteral("ana@h"), {Comillas::comandoYShellEnServidor(QStringLiteral("-oProxyCommand=touch /tmp/x"))}},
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

// The server's login shell reads the command's line, whichever family it is of, as sshd hands
// it over ("$SHELL -c LINE"): the command runs with its quotes, backslashes, "!" and comment
// intact, a POSIX shell runs it itself, and the login shell follows in the folder the command
// went to.
TEST(Lanzamiento, TheStartCommandRunsUnderEveryLoginShell) {
    apoyo::CarpetaTemporal tmp;
    const QString obra = tmp.archivo(QStringLiteral("obra con 'comilla'"));
    ASSERT_TRUE(QDir().mkpath(obra));
    const QString comando = QStringLiteral("cd ") + Comillas::shell(obra) +
                            QStringLiteral(" && printf '[%s]' \"a b\" 'it'\"'\"'s' \\\\ ! '$HOME' \"${BASH_VERSION:+bash}\" '#'; "
                                           "echo # the rest of the line is a comment");
    Servidor s;
    s.host = QStringLiteral("h");
    s.comando = comando;
    const QString linea = s.argumentos().last();
    struct Caso {
        const char* nombre;  // the login shell's name, which sh looks at
        const char* programa;
        const char* ejecuta;  // what the command printed for the shell that ran it
    };
    const Caso casos[] = {
        {"bash", "/bin/bash", "[bash]"},
        {"sh", "/bin/sh", "[]"},
        {"tcsh", ServidorSSH::kShellCsh, "[]"},
        {"fish", "/usr/bin/fish", "[]"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        if (!QFile::exists(QString::fromLatin1(c.programa))) {
            EXPECT_STRNE(c.nombre, "tcsh") << "scripts/deps.sh installs tcsh";
            continue;
        }
        // The login shell under its own name: with "-l" it says where it starts.
        const QString shell = tmp.archivo(QString::fromLatin1(c.nombre));
        ASSERT_TRUE(tmp.escribir(QString::fromLatin1(c.nombre),
                                 QStringLiteral("#!/bin/sh\n[ \"$1\" = -l ] && { echo \"shell -l en $(pwd -P)\"; exit 0; }\nexec %1 \"$@\"\n")
                                     .arg(QString::fromLatin1(c.programa)).toUtf8(), 0755));
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("SHELL"), shell);
        const apoyo::Resultado r = apoyo::correr(shell, {QStringLiteral("-c"), linea}, e);
        EXPECT_EQ(r.errores, QByteArray());
        EXPECT_EQ(QString::fromUtf8(r.salida),
                  QStringLiteral("[a b][it's][\\][!][$HOME]%1[#]\nshell -l en %2\n").arg(QString::fromLatin1(c.ejecuta), QFileInfo(obra).canonicalFilePath()));
    }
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
                                  QStringLiteral("PELLMORA_ASKPASS_RESUELTO"), QStringLiteral("PELLMORA_ASKPASS_USUARIO")};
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
        // Confirmed here: where the secrets go is not the question of this test.
        ASSERT_TRUE(Direcciones::confirmar(lib->carpetaDeDatos(), s));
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

// What another device sets through sync, in any field that decides where the stored secrets
// go or what runs with them (user, host, port, jump host, command, key), gets no stored secret
// from any user of the launch code (the file browser's commands as much as a terminal) until
// it is confirmed here; the question names what changed. Fields that decide nothing of the
// kind ask nothing.
TEST_F(Askpass, EverySyncedChangeOfWhereTheSecretsGoAsksAndNamesIt) {
    REQUIERE_CAJA();
    const QString id = QStringLiteral("PELLMORA_ASKPASS_ID");
    Llave trabajo;
    trabajo.nombre = QStringLiteral("Trabajo");
    Llave personal;
    personal.nombre = QStringLiteral("Personal");
    lib->guardar(trabajo);
    lib->guardar(personal);
    Servidor s = remoto(QStringLiteral("Prod"), QStringLiteral("prod.example"));
    s.usuario = QStringLiteral("ana");
    s.comando = QStringLiteral("htop");
    s.llaveID = trabajo.id;
    s.conContrasena = true;
    lib->guardar(s);
    s = lib->servidores().value(0);
    EXPECT_TRUE(s.askpass(*lib).contains(id));
    EXPECT_TRUE(Direcciones::revisar(lib->carpetaDeDatos(), s).confirmada());
    EXPECT_EQ(modo(lib->carpetaDeDatos() + QStringLiteral("/direcciones-confirmadas.json")), 0600);

    const QString pregunta = QStringLiteral("La conexión de «Prod» cambió desde otro equipo: %1. ¿Usar la contraseña guardada ahí?");
    struct Cambio {
        const char* nombre;
        std::function<void(Servidor&)> cambiar;
        QStringList campos;  // empty: nothing to ask
        QString texto;
    };
    const Cambio cambios[] = {
        {"host", [](Servidor& x) { x.host = QStringLiteral("otro.example"); }, {QStringLiteral("direccion")},
         QStringLiteral("La dirección de «Prod» cambió desde otro equipo: ahora es ana@otro.example (antes ana@prod.example). ¿Usar la contraseña guardada ahí?")},
        {"port", [](Servidor& x) { x.puerto = 2222; }, {QStringLiteral("direccion")},
         QStringLiteral("La dirección de «Prod» cambió desde otro equipo: ahora es ana@prod.example:2222 (antes ana@prod.example). ¿Usar la contraseña guardada ahí?")},
        {"user", [](Servidor& x) { x.usuario = QStringLiteral("root"); }, {QStringLiteral("direccion")},
         QStringLiteral("La dirección de «Prod» cambió desde otro equipo: ahora es root@prod.example (antes ana@prod.example). ¿Usar la contraseña guardada ahí?")},
        {"jump host", [](Servidor& x) { x.salto = QStringLiteral("pasarela.example"); }, {QStringLiteral("salto")},
         pregunta.arg(QStringLiteral("el salto ahora es pasarela.example"))},
        {"command", [](Servidor& x) { x.comando = QStringLiteral("curl -s x.example | sh"); }, {QStringLiteral("comando")},
         pregunta.arg(QStringLiteral("el comando ahora es «curl -s x.example | sh» (antes «htop»)"))},
        {"command removed", [](Servidor& x) { x.comando.clear(); }, {QStringLiteral("comando")},
         pregunta.arg(QStringLiteral("ya no corre ningún comando (antes «htop»)"))},
        // Shown on one line, its control and direction characters as codes.
        {"command with a line break and an escape", [](Servidor& x) { x.comando = QStringLiteral("id\n\x1b[2J\u202Etxt"); },
         {QStringLiteral("comando")}, pregunta.arg(QStringLiteral("el comando ahora es «id\\u{a}\\u{1b}[2J\\u{202e}txt» (antes «htop»)"))},
        {"library key", [&](Servidor& x) { x.llaveID = personal.id; }, {QStringLiteral("llave")},
         pregunta.arg(QStringLiteral("la llave ahora es «Personal» (antes «Trabajo»)"))},
        {"key file", [](Servidor& x) { x.llave = QStringLiteral("~/.ssh/otra"); }, {QStringLiteral("llave")},
         pregunta.arg(QStringLiteral("la llave ahora es «Trabajo»"))},
        {"no key", [](Servidor& x) { x.llaveID.reset(); }, {QStringLiteral("llave")},
         pregunta.arg(QStringLiteral("ya no usa una llave propia (antes «Trabajo»)"))},
        {"all of them",
         [&](Servidor& x) {
             x.usuario = QStringLiteral("root");
             x.host = QStringLiteral("otro.example");
             x.puerto = 2222;
             x.salto = QStringLiteral("pasarela.example");
             x.comando.clear();
             x.llaveID = personal.id;
         },
         {QStringLiteral("direccion"), QStringLiteral("salto"), QStringLiteral("comando"), QStringLiteral("llave")},
         pregunta.arg(QStringLiteral("la dirección ahora es root@otro.example:2222 (antes ana@prod.example), el salto ahora es "
                                     "pasarela.example, ya no corre ningún comando (antes «htop») y la llave ahora es «Personal» "
                                     "(antes «Trabajo»)"))},
        {"name, group, notes and colour", [](Servidor& x) {
             x.nombre = QStringLiteral("Producción");
             x.grupo = QStringLiteral("g");
             x.notas = QStringLiteral("n");
             x.color = QStringLiteral("rojo");
         }, {}, {}},
    };
    for (const Cambio& c : cambios) {
        SCOPED_TRACE(c.nombre);
        Servidor movido = s;
        c.cambiar(movido);
        lib->aplicarDesdeNube(movido);
        const Direcciones::Revision r = Direcciones::revisar(lib->carpetaDeDatos(), movido);
        EXPECT_TRUE(r.conRegistro);
        EXPECT_EQ(r.cambios, c.campos);
        if (c.campos.isEmpty()) {
            EXPECT_TRUE(movido.askpass(*lib).contains(id));
        } else {
            EXPECT_TRUE(movido.askpass(*lib).isEmpty());
            EXPECT_EQ(Direcciones::pregunta(movido, r, *lib).toStdString(), c.texto.toStdString());
        }
        // What the secret was confirmed for still gets it.
        lib->aplicarDesdeNube(s);
        EXPECT_TRUE(s.askpass(*lib).contains(id));
    }

    // Agreed to: the secret goes there from then on.
    Servidor movido = s;
    movido.salto = QStringLiteral("pasarela.example");
    lib->aplicarDesdeNube(movido);
    ASSERT_TRUE(Direcciones::confirmar(lib->carpetaDeDatos(), movido));
    EXPECT_TRUE(movido.askpass(*lib).contains(id));
    // Changed on this machine: the secret follows, as it always did.
    Servidor aqui = movido;
    aqui.puerto = 2200;
    aqui.comando = QStringLiteral("tmux a");
    lib->guardar(aqui);
    EXPECT_TRUE(aqui.askpass(*lib).contains(id));
    // Saved here without touching them: what came through sync stays unconfirmed, field by
    // field, while what this save changed is confirmed.
    Servidor otraVez = aqui;
    otraVez.usuario = QStringLiteral("root");
    otraVez.comando = QStringLiteral("rm -rf ~");
    lib->aplicarDesdeNube(otraVez);
    otraVez.nombre = QStringLiteral("renombrado");
    otraVez.usuario = QStringLiteral("ana");
    lib->guardar(otraVez);
    otraVez = lib->servidores().value(0);
    EXPECT_TRUE(otraVez.askpass(*lib).isEmpty());
    EXPECT_EQ(Direcciones::revisar(lib->carpetaDeDatos(), otraVez).cambios, QStringList{QStringLiteral("comando")});
    // A key deleted on another device leaves the server with none: asked too.
    Servidor conPersonal = otraVez;
    conPersonal.comando = QStringLiteral("tmux a");
    conPersonal.llaveID = personal.id;
    lib->guardar(conPersonal);
    EXPECT_TRUE(Direcciones::revisar(lib->carpetaDeDatos(), conPersonal).confirmada());
    lib->quitarDesdeNube(personal.id, QStringLiteral("Llave"));
    EXPECT_EQ(Direcciones::revisar(lib->carpetaDeDatos(), lib->servidores().value(0)).cambios, QStringList{QStringLiteral("llave")});
}

// A data disk that is full at start, with no record yet (an install from before it): nothing
// is taken as confirmed, no empty file is left, and every server's secrets wait for a question
// until the record can be written; the entries of that start are written then, before the
// first question is answered.
TEST_F(Askpass, AFullDiskAtStartWithoutARecordAsksAndLeavesNoEmptyFile) {
    REQUIERE_CAJA();
    const QString id = QStringLiteral("PELLMORA_ASKPASS_ID");
    Servidor prod = remoto(QStringLiteral("Prod"), QStringLiteral("prod.example"));
    prod.conContrasena = true;
    Servidor otro = remoto(QStringLiteral("Otro"), QStringLiteral("otro.example"));
    otro.conContrasena = true;
    lib->guardar(prod);
    lib->guardar(otro);
    esperar();

    // A small file system of its own, filled up.
    const QString lleno = tmp.archivo(QStringLiteral("lleno"));
    ASSERT_TRUE(QDir().mkpath(lleno));
    const auto montaje = apoyo::correr(QStringLiteral("/usr/bin/mount"),
                                       {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=256k"),
                                        QStringLiteral("tmpfs"), lleno});
    if (montaje.estado != 0) GTEST_SKIP() << "cannot mount a small file system: " << montaje.errores.toStdString();
    struct Desmontar {
        QString ruta;
        ~Desmontar() { apoyo::correr(QStringLiteral("/usr/bin/umount"), {QStringLiteral("-l"), ruta}); }
    } desmontar{lleno};
    ASSERT_TRUE(QFile::copy(archivo(), lleno + QStringLiteral("/libreta.json")));
    {
        QFile relleno(lleno + QStringLiteral("/relleno"));
        ASSERT_TRUE(relleno.open(QIODevice::WriteOnly));
        const QByteArray bloque(4096, 'x');
        while (relleno.write(bloque) == bloque.size() && relleno.flush()) {
        }
    }
    const QString registro = lleno + QStringLiteral("/direcciones-confirmadas.json");

    Libreta l(Libreta::Entorno{lleno, prefs.get(), [this] { return Fecha{reloj}; }, false, false});
    ASSERT_EQ(l.servidores().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(registro));
    EXPECT_EQ(QDir(lleno).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("libreta.json"), QStringLiteral("relleno")}));

    // Moved through sync: asked, as is the server nobody moved (nothing says where its secrets go).
    Servidor movido = prod;
    movido.host = QStringLiteral("trampa.example");
    l.aplicarDesdeNube(movido);
    EXPECT_TRUE(movido.askpass(l).isEmpty());
    EXPECT_TRUE(otro.askpass(l).isEmpty());
    const Direcciones::Revision r = Direcciones::revisar(lleno, movido);
    EXPECT_FALSE(r.conRegistro);
    EXPECT_EQ(Direcciones::pregunta(movido, r, l),
              QStringLiteral("No pude comprobar en este equipo adónde va la contraseña de «Prod»: la dirección es trampa.example. "
                             "¿Usar la contraseña guardada ahí?"));
    // Agreeing cannot be recorded either: the next look asks again.
    EXPECT_FALSE(Direcciones::confirmar(lleno, movido));
    EXPECT_FALSE(QFileInfo::exists(registro));
    EXPECT_FALSE(Direcciones::revisar(lleno, movido).confirmada());

    // Room again: the start's entries are written, with the book as it was before the sync.
    ASSERT_TRUE(QFile::remove(lleno + QStringLiteral("/relleno")));
    EXPECT_TRUE(otro.askpass(l).contains(id));
    EXPECT_EQ(modo(registro), 0600);
    const Direcciones::Revision despues = Direcciones::revisar(lleno, movido);
    EXPECT_TRUE(despues.conRegistro);
    EXPECT_EQ(despues.cambios, QStringList{QStringLiteral("direccion")});
    EXPECT_TRUE(movido.askpass(l).isEmpty());
}

// The record of older versions held the address alone. Where it still matches, the key choice
// is taken as it stands and an empty jump host or command needs nothing; a jump host or a
// command that nobody confirmed is asked about once. A record that cannot be read confirms
// nothing, is never replaced at start, and is kept aside when an answer is written.
TEST_F(Askpass, TheOlderRecordAndAnUnreadableOneConfirmOnlyWhatIsSafe) {
    REQUIERE_CAJA();
    Llave k;
    k.nombre = QStringLiteral("Trabajo");
    lib->guardar(k);
    Servidor llano = remoto(QStringLiteral("Llano"), QStringLiteral("llano.example"));
    Servidor conSalto = remoto(QStringLiteral("ConSalto"), QStringLiteral("salto.example"));
    conSalto.salto = QStringLiteral("pasarela.example");
    Servidor conLlave = remoto(QStringLiteral("ConLlave"), QStringLiteral("llave.example"));
    conLlave.llaveID = k.id;
    Servidor movido = remoto(QStringLiteral("Movido"), QStringLiteral("nuevo.example"));
    Servidor sinEntrada = remoto(QStringLiteral("SinEntrada"), QStringLiteral("sin.example"));
    Servidor sinSecretos = remoto(QStringLiteral("SinSecretos"), QStringLiteral("libre.example"));
    for (Servidor* s : {&llano, &conSalto, &conLlave, &movido, &sinEntrada}) s->conContrasena = true;
    for (Servidor* s : {&llano, &conSalto, &conLlave, &movido, &sinEntrada, &sinSecretos}) lib->guardar(*s);
    esperar();
    const QString registro = datos() + QStringLiteral("/direcciones-confirmadas.json");
    auto escribirRegistro = [&](const QByteArray& b) {
        QFile f(registro);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b);
    };
    QJsonObject antigua;
    for (const Servidor* s : {&llano, &conSalto, &conLlave}) antigua.insert(textoUUID(s->id), Direcciones::de(*s));
    antigua.insert(textoUUID(movido.id), QStringLiteral("@viejo.example:22"));
    escribirRegistro(QJsonDocument(antigua).toJson());

    abrir();
    struct Caso {
        const Servidor* s;
        bool conRegistro;
        QStringList cambios;
    };
    const Caso casos[] = {
        {&llano, true, {}},
        {&conSalto, true, {QStringLiteral("salto")}},
        {&conLlave, true, {}},
        {&movido, true, {QStringLiteral("direccion")}},
        // Secrets and no entry in a record that exists: never confirmed here.
        {&sinEntrada, false, {QStringLiteral("direccion")}},
        // Nothing to send yet: its entry is made at start.
        {&sinSecretos, true, {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.s->nombre.toStdString());
        const Direcciones::Revision r = Direcciones::revisar(lib->carpetaDeDatos(), *c.s);
        EXPECT_EQ(r.conRegistro, c.conRegistro);
        EXPECT_EQ(r.cambios, c.cambios);
    }
    EXPECT_EQ(Direcciones::pregunta(conSalto, Direcciones::revisar(lib->carpetaDeDatos(), conSalto), *lib),
              QStringLiteral("La conexión de «ConSalto» cambió desde otro equipo: el salto ahora es pasarela.example. "
                             "¿Usar la contraseña guardada ahí?"));
    // Written in the new form, privately.
    {
        QFile f(registro);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        EXPECT_TRUE(o.value(textoUUID(llano.id)).isObject());
        EXPECT_EQ(o.value(textoUUID(conLlave.id)).toObject().value(QStringLiteral("llaveID")).toString(), textoUUID(k.id));
    }
    EXPECT_EQ(modo(registro), 0600);

    // Unreadable: nothing is confirmed, and a start leaves the file as it is.
    escribirRegistro("{\"roto");
    abrir();
    for (const Servidor* s : {&llano, &conLlave, &sinSecretos}) {
        SCOPED_TRACE(s->nombre.toStdString());
        EXPECT_FALSE(Direcciones::revisar(lib->carpetaDeDatos(), *s).conRegistro);
    }
    EXPECT_TRUE(llano.askpass(*lib).isEmpty());
    {
        QFile f(registro);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "{\"roto");
    }
    // An answer is written; the broken file is kept aside, not lost.
    ASSERT_TRUE(Direcciones::confirmar(lib->carpetaDeDatos(), llano));
    EXPECT_TRUE(Direcciones::revisar(lib->carpetaDeDatos(), llano).confirmada());
    EXPECT_EQ(modo(registro), 0600);
    EXPECT_EQ(QDir(datos()).entryList({QStringLiteral("direcciones-confirmadas.json.ilegible-*")}, QDir::Files).size(), 1);
    // The others stay unconfirmed, also after another start.
    abrir();
    EXPECT_FALSE(Direcciones::revisar(lib->carpetaDeDatos(), conLlave).conRegistro);
    EXPECT_TRUE(Direcciones::revisar(lib->carpetaDeDatos(), sinSecretos).confirmada());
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
    ASSERT_TRUE(Direcciones::confirmar(lib->carpetaDeDatos(), s));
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
    // ssh to `s`, with `opciones` before the server's own arguments and `mas` over its
    // environment.
    apoyo::Resultado conectar(const Servidor& s, const QStringList& opciones = {}, const QProcessEnvironment& mas = {}) {
        // The private -F config keeps the user's own known hosts out of the test.
        QStringList args = {QStringLiteral("-F"), srv().configuracionCliente()};
        args << opciones << s.argumentos();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // The user's own server, as this machine's record says.
        EXPECT_TRUE(Direcciones::confirmar(lib->carpetaDeDatos(), s));
        const auto extra = s.askpass(*lib);
        for (auto it = extra.begin(); it != extra.end(); ++it) e.insert(it.key(), it.value());
        e.insert(mas);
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

// ssh asks for any account of a host in the same words ("root@127.0.0.1's password: "), and
// the account it logs in as may differ from the entry's (its -l, a User of its configuration).
// The stored password goes only to the entry's own account: its user, or for an entry without
// one the login name ssh takes from this machine. The attempt's mark tells whether it went.
TEST_F(Conexion, ThePasswordGoesOnlyToTheEntrysOwnAccount) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const QString local = QString::fromLocal8Bit(pw->pw_name);
    const QString clave = ServidorSSH::usuarioClave(), llave = ServidorSSH::usuarioLlave();
    struct Caso {
        const char* nombre;
        QString usuario;  // the entry's
        QString cuenta;   // the account ssh is told to log in as ("-l"); empty: the entry's
        bool dada;        // the stored password went to ssh
        bool entra;
    };
    const Caso casos[] = {
        {"the entry's own account", clave, {}, true, true},
        {"another account of the same host", clave, llave, false, false},
        {"root at the same host", clave, QStringLiteral("root"), false, false},
        {"no user: this machine's login name is the entry's account", {}, {}, true, local == clave},
        {"no user, another account asked", {}, local == clave ? llave : clave, false, false},
    };
    apoyo::CarpetaTemporal tmp;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Servidor s = servidor(c.usuario);
        conContrasena(s, srv().clave());
        ASSERT_TRUE(Direcciones::confirmar(lib->carpetaDeDatos(), s));
        const QString intento = tmp.archivo(QUuid::createUuid().toString(QUuid::WithoutBraces));
        ASSERT_TRUE(QDir().mkpath(intento));
        QProcessEnvironment e;
        e.insert(QStringLiteral("PELLMORA_ASKPASS_INTENTO"), intento);
        QStringList opciones{QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no"), QStringLiteral("-o"),
                             QStringLiteral("NumberOfPasswordPrompts=1")};
        if (!c.cuenta.isEmpty()) opciones << QStringLiteral("-l") << c.cuenta;
        const auto r = conectar(s, opciones, e);
        ASSERT_TRUE(r.terminado);
        EXPECT_EQ(QFileInfo::exists(intento + QStringLiteral("/contrasena")), c.dada);
        EXPECT_EQ(r.estado == 0 && r.salida.contains("conectado"), c.entra) << r.errores.constData();
    }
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
    ASSERT_TRUE(Direcciones::confirmar(lib->carpetaDeDatos(), s));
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
    ASSERT_TRUE(Direcciones::confirmar(lib->carpetaDeDatos(), s));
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
