// The key tool and the key library, with the real ssh-keygen and the real keyring.
#include "Banco.h"
#include "addressbook/Direcciones.h"
#include "addressbook/Keygen.h"
#include "addressbook/Llavero.h"
#include "platform/Programas.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

// Temporary files the key tool may have left: its names start with "pellmora-".
QStringList restos() {
    QStringList out;
    for (const QString& d : {Keygen::carpetaTemporal(), QDir::tempPath()})
        for (const QString& n : QDir(d).entryList({"pellmora-*"}, QDir::AllEntries | QDir::Hidden)) {
            // Only the tool's own names: other test programs running beside this one keep
            // files of their own in the shared temporary folder.
            static const QRegularExpression suyo(QStringLiteral("^pellmora-(gen-)?[0-9A-Fa-f-]{36}$"));
            if (!suyo.match(n).hasMatch()) continue;
            out << d + "/" + n;
        }
    return out;
}

// Keys made once for the whole file: generation is the slow part.
struct Llaves {
    Keygen::Generada ed25519, rsa, cifrada;
    QByteArray ecdsa, rsaPemCifrada, ecPemCifrada;
};

QByteArray generarCon(const QStringList& args, const QString& frase) {
    apoyo::CarpetaTemporal tmp;
    const QString archivo = tmp.archivo("k");
    const auto s = Keygen::correr(QStringList(args) << "-f" << archivo << "-q", frase);
    EXPECT_EQ(s.codigo, 0) << s.error.toStdString();
    QFile f(archivo);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const Llaves& llaves() {
    static const Llaves l = [] {
        Llaves r;
        r.ed25519 = Keygen::generar("ed25519", "yo@equipo con espacios", QString()).value();
        r.rsa = Keygen::generar("rsa", "rsa@equipo", QString()).value();
        r.cifrada = Keygen::generar("ed25519", "cifrada", "frase correcta ñ").value();
        r.ecdsa = generarCon({"-t", "ecdsa", "-C", "ec"}, QString());
        r.rsaPemCifrada = generarCon({"-t", "rsa", "-b", "2048", "-m", "PEM", "-C", "pem"}, "otra frase");
        r.ecPemCifrada = generarCon({"-t", "ecdsa", "-m", "PEM", "-C", "pem"}, "otra frase");
        return r;
    }();
    return l;
}

}  // namespace

TEST(Keygen, InspectsKeysOfEachType) {
    const Llaves& l = llaves();
    struct Caso {
        const char* nombre;
        QByteArray datos;
        QString tipo;
        QString comentario;
    } casos[] = {
        {"ed25519", l.ed25519.privada, "ED25519", "yo@equipo con espacios"},
        {"rsa", l.rsa.privada, "RSA 4096", "rsa@equipo"},
        {"ecdsa", l.ecdsa, "ECDSA", "ec"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto d = Keygen::inspeccionar(c.datos, QString());
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->cifrada);
        EXPECT_EQ(d->tipo, c.tipo);
        EXPECT_EQ(d->comentario, c.comentario);
        EXPECT_TRUE(d->huella.startsWith("SHA256:")) << d->huella.toStdString();
        EXPECT_TRUE(d->publica.endsWith(" " + c.comentario));
        EXPECT_FALSE(d->publica.contains('\n'));
    }
    EXPECT_EQ(l.ed25519.datos.huella, Keygen::inspeccionar(l.ed25519.privada, QString())->huella);
    EXPECT_TRUE(restos().isEmpty()) << restos().join(' ').toStdString();
}

TEST(Keygen, EncryptedKeysOpenOnlyWithTheirPassphrase) {
    const Llaves& l = llaves();
    const auto bien = Keygen::inspeccionar(l.cifrada.privada, "frase correcta ñ");
    ASSERT_TRUE(bien);
    EXPECT_FALSE(bien->cifrada);
    EXPECT_EQ(bien->huella, l.cifrada.datos.huella);
    EXPECT_FALSE(bien->huella.isEmpty());

    // Unopened, a key in OpenSSH's own format still tells the public part it keeps in the
    // clear (its comment lives in the encrypted part); one in PEM form has nothing of it.
    const QString publicaSinComentario = l.cifrada.datos.publica.section(QLatin1Char(' '), 0, 1);
    struct Caso {
        const char* nombre;
        QByteArray datos;
        QString frase;
        QString tipo;
        QString enClaro;
    } casos[] = {
        {"wrong passphrase", l.cifrada.privada, "otra", "", publicaSinComentario},
        {"empty passphrase", l.cifrada.privada, "", "", publicaSinComentario},
        {"PEM RSA", l.rsaPemCifrada, "", "RSA", ""},
        {"PEM EC", l.ecPemCifrada, "mala", "ECDSA", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto d = Keygen::inspeccionar(c.datos, c.frase);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->cifrada);
        EXPECT_EQ(d->tipo, c.tipo);
        EXPECT_TRUE(d->huella.isEmpty() && d->publica.isEmpty() && d->comentario.isEmpty());
        EXPECT_EQ(d->publicaEnClaro, c.enClaro);
    }
    EXPECT_TRUE(publicaSinComentario.startsWith(QStringLiteral("ssh-ed25519 AAAA"))) << publicaSinComentario.toStdString();
    EXPECT_TRUE(Keygen::inspeccionar(l.cifrada.privada, "frase correcta ñ")->publicaEnClaro.isEmpty());
    EXPECT_TRUE(Keygen::inspeccionar(l.rsaPemCifrada, "otra frase").value().tipo.startsWith("RSA 2048"));
    EXPECT_TRUE(restos().isEmpty()) << restos().join(' ').toStdString();
}

TEST(Keygen, WhatIsNoKey) {
    EXPECT_FALSE(Keygen::inspeccionar("hola", QString()));
    EXPECT_FALSE(Keygen::inspeccionar(QByteArray("\xff\xfe PRIVATE KEY", 14), QString()));
    // Says it is a key, is not one: ssh-keygen fails, so it counts as one it cannot open.
    const auto d = Keygen::inspeccionar("-----BEGIN OPENSSH PRIVATE KEY-----\nxx\n", QString());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->cifrada);
}

TEST(Keygen, GeneratesWithAndWithoutPassphrase) {
    const Llaves& l = llaves();
    EXPECT_TRUE(l.ed25519.privada.contains("PRIVATE KEY"));
    EXPECT_EQ(l.rsa.datos.tipo, QStringLiteral("RSA 4096"));
    // With a passphrase the file is encrypted: no passphrase, no key.
    EXPECT_TRUE(Keygen::inspeccionar(l.cifrada.privada, QString())->cifrada);
    EXPECT_FALSE(Keygen::generar("no-such-type", "x", QString()));
    EXPECT_TRUE(restos().isEmpty()) << restos().join(' ').toStdString();
}

// The passphrase reaches the tool at its terminal prompt, never in its arguments.
TEST(Keygen, PassphraseTravelsOnlyThroughTheTerminal) {
    apoyo::CarpetaTemporal tmp;
    const QString registro = tmp.archivo("registro");
    tmp.escribir("ssh-keygen",
                 ("#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" > '" + registro + ".args'\n"
                  "env > '" + registro + ".env'\n"
                  "printf 'Enter passphrase: ' > /dev/tty\n"
                  "IFS= read -r uno < /dev/tty\n"
                  "printf 'Enter same passphrase again: ' > /dev/tty\n"
                  "IFS= read -r dos < /dev/tty\n"
                  "printf '%s|%s' \"$uno\" \"$dos\" > '" + registro + ".tty'\n"
                  "echo listo; echo aviso >&2; exit 3\n").toUtf8(),
                 0700);
    Programas::fijar("ssh-keygen", tmp.archivo("ssh-keygen"));
    const auto s = Keygen::correr({"-t", "ed25519"}, "s3creta de prueba");
    Programas::fijar("ssh-keygen", QString());
    EXPECT_EQ(s.codigo, 3);
    EXPECT_EQ(s.salida, QStringLiteral("listo\n"));
    EXPECT_EQ(s.error, QStringLiteral("aviso\n"));
    auto leer = [&](const char* sufijo) {
        QFile f(registro + sufijo);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_EQ(leer(".tty"), QByteArray("s3creta de prueba|s3creta de prueba"));
    EXPECT_FALSE(leer(".args").contains("s3creta"));
    const QByteArray entorno = leer(".env");
    EXPECT_FALSE(entorno.contains("s3creta"));
    EXPECT_TRUE(entorno.contains("SSH_ASKPASS_REQUIRE=never"));
    EXPECT_FALSE(entorno.contains("\nDISPLAY="));
}

TEST(Keygen, ReportsAToolThatCannotStart) {
    apoyo::CarpetaTemporal tmp;
    Programas::fijar("ssh-keygen", tmp.archivo("no-existe"));
    const auto s = Keygen::correr({"-l"});
    EXPECT_EQ(s.codigo, -1);
    EXPECT_TRUE(s.error.startsWith("no pude correr ssh-keygen: ")) << s.error.toStdString();
    const auto d = Keygen::inspeccionar(llaves().ed25519.privada, QString());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->cifrada);
    Programas::fijar("ssh-keygen", QString());
    EXPECT_TRUE(restos().isEmpty()) << restos().join(' ').toStdString();
}

// Both temporary folders (the runtime folder and TMPDIR) point at a fresh private folder
// while the object lives, so that nothing else running beside the test shows up there.
class TemporalesPropios {
public:
    TemporalesPropios() : runtime_(qgetenv("XDG_RUNTIME_DIR")), tmpdir_(qgetenv("TMPDIR")) {
        qputenv("XDG_RUNTIME_DIR", dir_.ruta().toLocal8Bit());
        qputenv("TMPDIR", dir_.ruta().toLocal8Bit());
    }
    ~TemporalesPropios() {
        qputenv("XDG_RUNTIME_DIR", runtime_);
        qputenv("TMPDIR", tmpdir_);
    }
    QString ruta() const { return dir_.ruta(); }
    QStringList nombres() const {
        return QDir(ruta()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    apoyo::CarpetaTemporal dir_;
    QByteArray runtime_, tmpdir_;
};

QString nuevoUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// A key to inspect reaches ssh-keygen from memory: not one file is created for it, so a
// crash or a kill -9 mid-run cannot leave a plain copy behind.
TEST(Keygen, InspectionCreatesNoFile) {
    const Llaves& l = llaves();
    TemporalesPropios t;
    const int vigia = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(vigia, 0);
    ASSERT_GE(::inotify_add_watch(vigia, QFile::encodeName(t.ruta()).constData(), IN_CREATE | IN_MOVED_TO), 0);

    const auto abierta = Keygen::inspeccionar(l.ed25519.privada, QString());
    const auto conFrase = Keygen::inspeccionar(l.cifrada.privada, "frase correcta ñ");
    const auto sinFrase = Keygen::inspeccionar(l.cifrada.privada, QString());
    const auto pem = Keygen::inspeccionar(l.rsaPemCifrada, "otra frase");
    ASSERT_TRUE(abierta && conFrase && sinFrase && pem);
    EXPECT_EQ(abierta->huella, l.ed25519.datos.huella);
    EXPECT_EQ(conFrase->publica, l.cifrada.datos.publica);
    EXPECT_TRUE(sinFrase->cifrada);
    EXPECT_TRUE(pem->tipo.startsWith("RSA 2048"));

    char eventos[4096];
    const ssize_t n = ::read(vigia, eventos, sizeof eventos);
    ::close(vigia);
    EXPECT_LE(n, 0) << "something was created in the temporary folder";
    EXPECT_TRUE(t.nombres().isEmpty()) << t.nombres().join(' ').toStdString();
}

// At start, what runs that died mid-way left goes; what a live run holds stays.
TEST(Keygen, LeftoversOfDeadRunsGoAtStart) {
    const Llaves& l = llaves();
    apoyo::CarpetaTemporal lejos;
    TemporalesPropios t;
    QDir d(t.ruta());
    auto escribir = [&](const QString& nombre, const QByteArray& datos) {
        QFile f(d.filePath(nombre));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(datos);
    };
    const QString muerta = "pellmora-gen-" + nuevoUUID();
    ASSERT_TRUE(d.mkdir(muerta));
    escribir(muerta + "/llave", l.ed25519.privada);
    escribir(muerta + "/llave.pub", l.ed25519.datos.publica.toUtf8());
    const QString vieja = "pellmora-" + nuevoUUID();  // an earlier version's inspection copy
    escribir(vieja, l.rsa.privada);
    const QString ajeno = "pellmora-" + nuevoUUID();  // someone else's file, no key in it
    escribir(ajeno, "datos de otro");
    const QString otroNombre = "pellmora-gen-prueba";
    ASSERT_TRUE(d.mkdir(otroNombre));
    lejos.escribir("llave", l.ed25519.privada);
    const QString enlace = "pellmora-gen-" + nuevoUUID();
    ASSERT_TRUE(QFile::link(lejos.ruta(), d.filePath(enlace)));

    // A run in progress: another process holds its folder's lock, as a generating app does.
    const QString viva = "pellmora-gen-" + nuevoUUID();
    ASSERT_TRUE(d.mkdir(viva));
    escribir(viva + "/llave", l.ed25519.privada);
    QProcess duena;
    // One process, the one killed below, holds the lock.
    duena.start("/bin/sh", {"-c", "exec 9<\"$1\" && flock 9 && exec sleep 600", "sh", d.filePath(viva)});
    ASSERT_TRUE(duena.waitForStarted());
    // Held, and by the sleeping shell alone: the flock helper that took the lock for it has
    // gone (it shares the lock while it lives).
    ASSERT_TRUE(apoyo::esperar([&] {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(duena.processId()));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "sleep") return false;
        const int fd = ::open(QFile::encodeName(d.filePath(viva)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool tomada = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return tomada;
    }));

    EXPECT_EQ(Keygen::limpiarRestos(), 2);
    QStringList quedan = t.nombres(), esperados{ajeno, enlace, otroNombre, viva};
    quedan.sort();
    esperados.sort();
    EXPECT_EQ(quedan, esperados);
    EXPECT_TRUE(QFileInfo::exists(lejos.archivo("llave")));  // a link is never followed
    EXPECT_TRUE(QFileInfo::exists(d.filePath(viva + "/llave")));

    // The run dies by kill -9: the next start takes its folder too.
    duena.kill();
    duena.waitForFinished();
    EXPECT_EQ(Keygen::limpiarRestos(), 1);
    EXPECT_FALSE(QFileInfo::exists(d.filePath(viva)));
}

// A generation holds its folder while ssh-keygen runs: a start of the app beside it (which
// sweeps leftovers) leaves it alone, and the generation ends well.
TEST(Keygen, ALiveGenerationKeepsItsFolder) {
    apoyo::CarpetaTemporal herramienta;
    TemporalesPropios t;
    const QString senal = herramienta.archivo("sigue");
    herramienta.escribir("ssh-keygen",
                         ("#!/bin/sh\nwhile [ ! -e '" + senal + "' ]; do sleep 0.05; done\nexec /usr/bin/ssh-keygen \"$@\"\n").toUtf8(),
                         0700);
    Programas::fijar("ssh-keygen", herramienta.archivo("ssh-keygen"));
    std::optional<Keygen::Generada> hecha;
    std::thread generando([&] { hecha = Keygen::generar("ed25519", "viva", QString()); });
    const bool vista = apoyo::esperar([&] { return !t.nombres().isEmpty(); });
    const QStringList durante = t.nombres();
    const int quitados = Keygen::limpiarRestos();
    const QStringList despues = t.nombres();
    herramienta.escribir("sigue", "");
    generando.join();
    Programas::fijar("ssh-keygen", QString());
    ASSERT_TRUE(vista);
    ASSERT_EQ(durante.size(), 1);
    EXPECT_TRUE(durante.first().startsWith("pellmora-gen-"));
    EXPECT_EQ(quitados, 0);
    EXPECT_EQ(despues, durante);
    ASSERT_TRUE(hecha);
    EXPECT_FALSE(hecha->datos.huella.isEmpty());
    EXPECT_TRUE(t.nombres().isEmpty()) << t.nombres().join(' ').toStdString();
}

// ---------------------------------------------------------------- the key library

using Biblioteca = Banco;

TEST_F(Biblioteca, ImportByFingerprintAndSecrets) {
    REQUIERE_CAJA();
    const Llaves& l = llaves();
    Libreta::FallaImporte falla;
    const auto k = lib->importarLlave(l.ed25519.privada, "  trabajo\t", QString(), &falla);
    ASSERT_TRUE(k);
    EXPECT_EQ(falla, Libreta::FallaImporte::Ninguna);
    EXPECT_EQ(k->nombre, QStringLiteral("trabajo"));
    EXPECT_EQ(k->tipo, QStringLiteral("ED25519"));
    EXPECT_FALSE(k->conFrase);
    EXPECT_EQ(k->modificado, Fecha{reloj});
    EXPECT_EQ(Llavero::leerDatos(textoUUID(k->id) + ".llave").value_or(""), l.ed25519.privada);
    EXPECT_FALSE(Llavero::leerDatos(textoUUID(k->id) + ".frase"));
    EXPECT_TRUE(nube->pendientes().contains("K:" + textoUUID(k->id)));

    const auto otra = lib->importarLlave(l.ed25519.privada, "otro nombre", "frase");
    ASSERT_TRUE(otra);
    EXPECT_EQ(otra->id, k->id);
    EXPECT_EQ(lib->llaves().size(), 1);

    // A passphrase that does not open the key is refused, and the caller learns why.
    EXPECT_FALSE(lib->importarLlave(l.cifrada.privada, "cifrada", "equivocada", &falla));
    EXPECT_EQ(falla, Libreta::FallaImporte::NoAbre);
    EXPECT_FALSE(lib->importarLlave("nada", "x", QString(), &falla));
    EXPECT_EQ(falla, Libreta::FallaImporte::NoEsLlave);
    EXPECT_EQ(lib->llaves().size(), 1);

    // Without a passphrase an encrypted key is taken unread, with no passphrase stored: ssh
    // asks for it in the terminal. Its type comes from its header where it names one. Taken
    // again, one in OpenSSH's own format is the same entry (known by its public part in the
    // clear); one in PEM form, which keeps none, is a new one.
    struct SinFrase {
        const char* nombre;
        QByteArray datos;
        QString tipo;
        bool unaVez;
    };
    const SinFrase sinFrase[] = {
        {"OpenSSH format", l.cifrada.privada, QString(), true},
        {"RSA in PEM", l.rsaPemCifrada, QStringLiteral("RSA"), false},
        {"ECDSA in PEM", l.ecPemCifrada, QStringLiteral("ECDSA"), false},
    };
    for (const SinFrase& c : sinFrase) {
        SCOPED_TRACE(c.nombre);
        const auto e = lib->importarLlave(c.datos, c.nombre, QString(), &falla);
        ASSERT_TRUE(e);
        EXPECT_EQ(falla, Libreta::FallaImporte::Ninguna);
        EXPECT_TRUE(e->conFrase);
        EXPECT_EQ(e->huella, QString());
        EXPECT_EQ(e->publica, QString());
        EXPECT_EQ(e->tipo, c.tipo);
        EXPECT_EQ(Llavero::leerDatos(textoUUID(e->id) + ".llave").value_or(""), c.datos);
        EXPECT_FALSE(Llavero::leerDatos(textoUUID(e->id) + ".frase"));
        EXPECT_EQ(lib->llaveConDatos(c.datos).value_or(Llave()).id, e->id);
        const auto otraVez = lib->importarLlave(c.datos, QStringLiteral("otra vez"), QString());
        ASSERT_TRUE(otraVez);
        EXPECT_EQ(otraVez->id == e->id, c.unaVez);
        EXPECT_EQ(lib->llaves().size(), c.unaVez ? 2 : 3);
        if (otraVez->id != e->id) {
            lib->borrar(*otraVez);
        }
        lib->borrar(*e);
    }
    EXPECT_EQ(lib->llaves().size(), 1);

    const auto c = lib->importarLlave(l.cifrada.privada, "cifrada", "frase correcta ñ");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->conFrase);
    EXPECT_EQ(Llavero::leerFrase(textoUUID(c->id)).value_or(""), QStringLiteral("frase correcta ñ"));
    EXPECT_EQ(lib->llave(c->id)->huella, c->huella);
    EXPECT_FALSE(lib->llave(std::nullopt));
    EXPECT_FALSE(lib->llave(QUuid::createUuid()));
    for (const Llave& x : QList<Llave>(lib->llaves())) lib->borrar(x);
}

TEST_F(Biblioteca, KeysFoundInDotSsh) {
    REQUIERE_CAJA();
    const Llaves& l = llaves();
    QDir ssh(QDir::home().filePath(".ssh"));
    ssh.removeRecursively();
    ssh.mkpath(".");
    auto poner = [&](const QString& nombre, const QByteArray& datos) {
        QFile f(ssh.filePath(nombre));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(datos);
    };
    poner("id_ed25519", l.ed25519.privada);
    poner(".oculta", l.rsa.privada);
    poner("id_ed25519.pub", l.ed25519.privada);  // by name alone these are never keys
    poner("known_hosts", l.ecdsa);
    poner("config", l.ecdsa);
    poner("authorized_keys", l.ecdsa);
    poner("notas", "nada de llaves");
    poner("cifrada", l.cifrada.privada);  // cannot be opened without its passphrase
    QByteArray grande = l.ecdsa;
    grande.append(64000 - grande.size(), '\n');
    poner("grande", grande);
    ssh.mkpath("carpeta");
    Tuberia tuberia(ssh.filePath("tuberia"));
    ASSERT_TRUE(tuberia.lista());

    EXPECT_EQ(lib->importarLlavesDeSSH(), 3);
    EXPECT_FALSE(tuberia.leida());
    QStringList nombres;
    for (const Llave& k : lib->llaves()) nombres << k.nombre;
    nombres.sort();
    EXPECT_EQ(nombres, (QStringList{".oculta", "cifrada", "id_ed25519"}));
    // The encrypted one waits for its passphrase, which ssh asks for in the terminal.
    const Llave cifrada = *std::find_if(lib->llaves().begin(), lib->llaves().end(),
                                        [](const Llave& k) { return k.nombre == "cifrada"; });
    EXPECT_TRUE(cifrada.conFrase);
    EXPECT_FALSE(Llavero::leerDatos(textoUUID(cifrada.id) + ".frase"));

    // One byte less and it is taken; a scan never takes the same file twice, the encrypted
    // one (which has no fingerprint) included.
    grande.chop(1);
    poner("grande", grande);
    EXPECT_EQ(lib->importarLlavesDeSSH(), 1);
    EXPECT_EQ(lib->importarLlavesDeSSH(), 0);
    EXPECT_EQ(lib->llaves().size(), 4);
    for (const Llave& x : QList<Llave>(lib->llaves())) lib->borrar(x);
    ssh.removeRecursively();
}

// ~/.ssh/id_ed25519 taken through the editor (with its passphrase, or without when it has
// none), and then named by a Host block of ~/.ssh/config: the library holds it once, and the
// imported server uses that entry. The other way round, the passphrase given later is kept
// for the entry taken without it. A .pub beside the key changes nothing.
TEST_F(Biblioteca, AKeyNamedByTheConfigAfterTheEditorIsTheSameEntry) {
    REQUIERE_CAJA();
    struct Caso {
        const char* nombre;
        QString frase;     // the key's own, "" for a key without one
        bool conPub;       // id_ed25519.pub lies beside it
        bool editorPrimero;
    };
    const Caso casos[] = {
        {"passphrase, editor first", QStringLiteral("frase de casa ñ"), false, true},
        {"passphrase, editor first, with .pub", QStringLiteral("frase de casa ñ"), true, true},
        {"passphrase, config first", QStringLiteral("frase de casa ñ"), false, false},
        {"passphrase, config first, with .pub", QStringLiteral("frase de casa ñ"), true, false},
        {"no passphrase, editor first", QString(), false, true},
        {"no passphrase, config first, with .pub", QString(), true, false},
    };
    QDir ssh(QDir::home().filePath(".ssh"));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ssh.removeRecursively();
        ASSERT_TRUE(ssh.mkpath("."));
        const QString archivo = ssh.filePath("id_ed25519");
        ASSERT_EQ(apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"),
                                {"-q", "-t", "ed25519", "-N", c.frase, "-C", "yo@casa", "-f", archivo}).estado, 0);
        if (!c.conPub) {
            ASSERT_TRUE(QFile::remove(archivo + ".pub"));
        }
        QFile f(archivo);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray datos = f.readAll();
        const QString huella = Keygen::inspeccionar(datos, c.frase).value().huella;
        ASSERT_FALSE(huella.isEmpty());
        {
            QFile config(ssh.filePath("config"));
            ASSERT_TRUE(config.open(QIODevice::WriteOnly));
            config.write("Host casa\n  HostName 127.0.0.1\n  IdentityFile ~/.ssh/id_ed25519\n");
        }

        auto porEditor = [&] { return lib->importarLlave(datos, "id_ed25519", c.frase); };
        auto porConfig = [&] {
            EXPECT_EQ(lib->importarSSHConfig(), 1);
            lib->esperarLlaves();
        };
        std::optional<Llave> k;
        if (c.editorPrimero) {
            k = porEditor();
            porConfig();
        } else {
            porConfig();
            k = porEditor();
        }
        ASSERT_TRUE(k);
        ASSERT_EQ(lib->llaves().size(), 1);
        const Llave unica = lib->llaves().first();
        EXPECT_EQ(unica.id, k->id);
        // Opened by the passphrase given, whichever road came first.
        EXPECT_EQ(unica.huella, huella);
        EXPECT_EQ(unica.comentario, QStringLiteral("yo@casa"));
        EXPECT_EQ(unica.conFrase, !c.frase.isEmpty());
        ASSERT_EQ(lib->servidores().size(), 1);
        EXPECT_EQ(lib->servidores().first().llaveID, std::optional<QUuid>(unica.id));
        // ssh gets the passphrase from the keyring whichever road came first.
        EXPECT_EQ(Llavero::leerFrase(textoUUID(unica.id)).value_or(QString()), c.frase);

        for (const Servidor& s : QList<Servidor>(lib->servidores())) lib->borrar(s);
        for (const Llave& x : QList<Llave>(lib->llaves())) lib->borrar(x);
    }
    ssh.removeRecursively();
}

// Key files named by entries are read no further than a key can be: one of 64000 bytes or
// more is no key, however it begins, and is not read whole.
TEST_F(Biblioteca, MigrationReadsNoMoreThanAKeyCanBe) {
    REQUIERE_CAJA();
    const Llaves& l = llaves();
    apoyo::CarpetaTemporal archivos;
    QByteArray justa = l.ecdsa;
    justa.append(Keygen::kTamanoMaximo - 1 - justa.size(), '\n');
    QByteArray grande = justa + '\n';
    archivos.escribir("justa", justa, 0600);
    archivos.escribir("grande", grande, 0600);
    // A very large file, of which nothing need be read (sparse: no disk taken).
    QFile enorme(archivos.archivo("enorme"));
    ASSERT_TRUE(enorme.open(QIODevice::WriteOnly));
    enorme.write(l.ed25519.privada);
    ASSERT_TRUE(enorme.resize(300LL * 1024 * 1024));
    enorme.close();
    Servidor a = remoto("justa"), b = remoto("grande"), c = remoto("enorme");
    a.llave = archivos.archivo("justa");
    b.llave = archivos.archivo("grande");
    c.llave = archivos.archivo("enorme");
    for (const Servidor& s : {a, b, c}) lib->aplicarDesdeNube(s);
    abrir();
    lib->esperarLlaves();
    ASSERT_EQ(lib->servidores().size(), 3);
    EXPECT_TRUE(lib->servidores()[0].llaveID);
    EXPECT_FALSE(lib->servidores()[1].llaveID);
    EXPECT_FALSE(lib->servidores()[2].llaveID);
    EXPECT_EQ(lib->llaves().size(), 1);
    for (const Llave& x : QList<Llave>(lib->llaves())) lib->borrar(x);
}

TEST_F(Biblioteca, DeletingAKeyDetachesItsServers) {
    REQUIERE_CAJA();
    const auto k = lib->importarLlave(llaves().ed25519.privada, "compartida", "frase");
    ASSERT_TRUE(k);
    const QString kid = textoUUID(k->id);
    Servidor a = remoto("a"), b = remoto("b"), c = remoto("c");
    a.llaveID = b.llaveID = k->id;
    a.llave = "~/.ssh/id";
    for (const Servidor& s : {a, b, c}) lib->guardar(s);
    ASSERT_TRUE(lib->servidores()[0].llaveGuardada);
    EXPECT_EQ(lib->servidores(k->id).size(), 2);
    QDir().mkpath(datos() + "/llaves");
    for (const QString& n : {kid, textoUUID(a.id)}) {
        QFile f(lib->archivoDeLlave(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    reloj += 7;
    lib->borrar(*k);
    for (int i : {0, 1}) {
        const Servidor& s = lib->servidores()[i];
        EXPECT_FALSE(s.llaveID);
        EXPECT_TRUE(s.llave.isEmpty());
        EXPECT_FALSE(s.llaveGuardada);
        EXPECT_EQ(s.modificado, Fecha{reloj});
        EXPECT_FALSE(Llavero::leerDatos(textoUUID(s.id) + ".llave"));
        EXPECT_TRUE(nube->pendientes().contains(textoUUID(s.id)));
    }
    EXPECT_NE(lib->servidores()[2].modificado, Fecha{reloj});
    EXPECT_TRUE(lib->llaves().isEmpty());
    EXPECT_FALSE(Llavero::leerDatos(kid + ".llave"));
    EXPECT_FALSE(Llavero::leerDatos(kid + ".frase"));
    EXPECT_FALSE(QFile::exists(lib->archivoDeLlave(kid)));
    EXPECT_FALSE(QFile::exists(lib->archivoDeLlave(textoUUID(a.id))));
    EXPECT_TRUE(nube->borrados().contains("K:" + kid));
    EXPECT_FALSE(nube->pendientes().contains("K:" + kid));
}

TEST_F(Biblioteca, SavingAKeyRecord) {
    Llave k;
    k.nombre = "a";
    lib->guardar(k);
    k.notas = "notas";
    reloj += 1;
    lib->guardar(k);
    ASSERT_EQ(lib->llaves().size(), 1);
    EXPECT_EQ(lib->llaves()[0].notas, QStringLiteral("notas"));
    EXPECT_EQ(lib->llaves()[0].modificado, Fecha{reloj});
    EXPECT_TRUE(nube->pendientes().contains("K:" + textoUUID(k.id)));
}

// The start's migration moves a key file chosen here into the library, confirmed as it was; a
// key file named through sync is not read at all until the user agrees to it, and stays
// unconfirmed as it is.
TEST_F(Biblioteca, StartMigrationKeepsWhatWasConfirmedOfTheKey) {
    REQUIERE_CAJA();
    const Llaves& l = llaves();
    apoyo::CarpetaTemporal archivos;
    archivos.escribir("id_propia", l.ed25519.privada, 0600);
    archivos.escribir("id_ajena", l.rsa.privada, 0600);
    Servidor propia = remoto("propia");
    propia.llave = archivos.archivo("id_propia");
    lib->guardar(propia);
    Servidor ajena = remoto("ajena");
    lib->guardar(ajena);
    ajena.llave = archivos.archivo("id_ajena");
    lib->aplicarDesdeNube(ajena);
    const QString carpeta = lib->carpetaDeDatos();
    ASSERT_TRUE(Direcciones::revisar(carpeta, propia).confirmada());
    ASSERT_EQ(Direcciones::revisar(carpeta, ajena).cambios, QStringList{QStringLiteral("llave")});

    reloj += 100;
    abrir();
    lib->esperarLlaves();
    ASSERT_EQ(lib->servidores().size(), 2);
    const Servidor& a = lib->servidores()[0];
    const Servidor& b = lib->servidores()[1];
    ASSERT_TRUE(a.llaveID);
    EXPECT_FALSE(b.llaveID);
    EXPECT_EQ(b.llave, archivos.archivo("id_ajena"));
    EXPECT_EQ(lib->llaves().size(), 1);
    EXPECT_TRUE(Direcciones::revisar(carpeta, a).confirmada());
    const Direcciones::Revision r = Direcciones::revisar(carpeta, b);
    EXPECT_TRUE(r.conRegistro);
    EXPECT_EQ(r.cambios, QStringList{QStringLiteral("llave")});
    // Revised together, with one read of the record (as the migration does), each reads as
    // it does alone.
    const QList<Direcciones::Revision> juntas = Direcciones::revisar(carpeta, QList<Servidor>{a, b});
    ASSERT_EQ(juntas.size(), 2);
    EXPECT_TRUE(juntas[0].confirmada());
    EXPECT_EQ(juntas[1].conRegistro, r.conRegistro);
    EXPECT_EQ(juntas[1].cambios, r.cambios);
    EXPECT_EQ(juntas[1].antes, r.antes);
    EXPECT_TRUE(Direcciones::revisar(carpeta, QList<Servidor>{}).isEmpty());
    for (const Llave& x : QList<Llave>(lib->llaves())) lib->borrar(x);
}

// At start, older per-entry keys become library keys.
TEST_F(Biblioteca, StartMigratesOlderKeys) {
    REQUIERE_CAJA();
    const Llaves& l = llaves();
    apoyo::CarpetaTemporal archivos;
    archivos.escribir("id_viejo", l.ed25519.privada, 0600);
    archivos.escribir("basura", "no es llave", 0600);
    Servidor conArchivo = remoto("con archivo");
    conArchivo.llave = archivos.archivo("id_viejo");
    Servidor conCopia = remoto("");
    conCopia.host = "copia.example";
    conCopia.llaveGuardada = true;
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(conCopia.id) + ".llave", l.rsa.privada));
    Servidor perdido = remoto("perdido");
    perdido.llave = archivos.archivo("no-esta");
    Servidor malo = remoto("malo");
    malo.llave = archivos.archivo("basura");
    Tuberia tuberia(archivos.archivo("tuberia"));
    ASSERT_TRUE(tuberia.lista());
    Servidor enTuberia = remoto("tuberia");
    enTuberia.llave = tuberia.ruta();
    // Two hosts of ~/.ssh/config that share an encrypted key: taken without its passphrase,
    // once, for both.
    archivos.escribir("id_cifrada", l.cifrada.privada, 0600);
    Servidor cifradoA = remoto("cifrado a"), cifradoB = remoto("cifrado b");
    cifradoA.llave = cifradoB.llave = archivos.archivo("id_cifrada");
    for (const Servidor& s : {conArchivo, conCopia, perdido, malo, enTuberia, cifradoA, cifradoB}) lib->aplicarDesdeNube(s);

    reloj += 100;
    abrir();
    lib->esperarLlaves();  // ssh-keygen looks at the keys beside the main thread
    EXPECT_FALSE(tuberia.leida());
    ASSERT_EQ(lib->servidores().size(), 7);
    const std::optional<QUuid> cifrada = lib->servidores()[5].llaveID;
    ASSERT_TRUE(cifrada);
    EXPECT_EQ(lib->servidores()[6].llaveID, cifrada);
    EXPECT_TRUE(lib->llave(cifrada)->conFrase);
    EXPECT_EQ(lib->llave(cifrada)->nombre, QStringLiteral("id_cifrada"));
    EXPECT_EQ(lib->llaves().size(), 3);
    EXPECT_EQ(lib->servidores()[4], enTuberia);
    const Servidor& a = lib->servidores()[0];
    ASSERT_TRUE(a.llaveID);
    EXPECT_EQ(lib->llave(a.llaveID)->nombre, QStringLiteral("id_viejo"));
    EXPECT_EQ(a.llave, conArchivo.llave);
    EXPECT_EQ(a.modificado, Fecha{reloj});
    EXPECT_TRUE(nube->pendientes().contains(textoUUID(a.id)));
    const Servidor& b = lib->servidores()[1];
    ASSERT_TRUE(b.llaveID);
    EXPECT_EQ(lib->llave(b.llaveID)->nombre, QStringLiteral("Llave de copia.example"));
    EXPECT_TRUE(Llavero::leerDatos(textoUUID(b.id) + ".llave"));
    EXPECT_EQ(lib->servidores()[2], perdido);
    EXPECT_EQ(lib->servidores()[3], malo);
    Llavero::borrar(textoUUID(conCopia.id) + ".llave");
    for (const Llave& x : QList<Llave>(lib->llaves())) lib->borrar(x);
}
