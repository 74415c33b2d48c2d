// The key tool and the key library, with the real ssh-keygen and the real keyring.
#include "Banco.h"
#include "addressbook/Keygen.h"
#include "addressbook/Llavero.h"
#include "platform/Programas.h"

#include <QDirIterator>
#include <QSignalSpy>

namespace {

// Temporary files the key tool may have left: its names start with "pellmora-".
QStringList restos() {
    QStringList out;
    for (const QString& d : {Keygen::carpetaTemporal(), QDir::tempPath()})
        for (const QString& n : QDir(d).entryList({"pellmora-*"}, QDir::AllEntries | QDir::Hidden)) {
            if (n.startsWith("pellmora-prueba")) continue;  // the tests' own folders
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

    struct Caso {
        const char* nombre;
        QByteArray datos;
        QString frase;
        QString tipo;
    } casos[] = {
        {"wrong passphrase", l.cifrada.privada, "otra", ""},
        {"empty passphrase", l.cifrada.privada, "", ""},
        {"PEM RSA", l.rsaPemCifrada, "", "RSA"},
        {"PEM EC", l.ecPemCifrada, "mala", "ECDSA"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto d = Keygen::inspeccionar(c.datos, c.frase);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->cifrada);
        EXPECT_EQ(d->tipo, c.tipo);
        EXPECT_TRUE(d->huella.isEmpty() && d->publica.isEmpty() && d->comentario.isEmpty());
    }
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

    // An encrypted key without its passphrase is refused, and the caller learns why.
    EXPECT_FALSE(lib->importarLlave(l.cifrada.privada, "cifrada", QString(), &falla));
    EXPECT_EQ(falla, Libreta::FallaImporte::NoAbre);
    EXPECT_FALSE(lib->importarLlave(l.cifrada.privada, "cifrada", "equivocada", &falla));
    EXPECT_EQ(falla, Libreta::FallaImporte::NoAbre);
    EXPECT_FALSE(lib->importarLlave("nada", "x", QString(), &falla));
    EXPECT_EQ(falla, Libreta::FallaImporte::NoEsLlave);
    EXPECT_EQ(lib->llaves().size(), 1);

    const auto c = lib->importarLlave(l.cifrada.privada, "cifrada", "frase correcta ñ");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->conFrase);
    EXPECT_EQ(Llavero::leerFrase(textoUUID(c->id)).value_or(""), QStringLiteral("frase correcta ñ"));
    EXPECT_EQ(lib->llave(c->id)->huella, c->huella);
    EXPECT_FALSE(lib->llave(std::nullopt));
    EXPECT_FALSE(lib->llave(QUuid::createUuid()));
    for (const Llave& x : lib->llaves()) lib->borrar(x);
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

    EXPECT_EQ(lib->importarLlavesDeSSH(), 2);
    EXPECT_FALSE(tuberia.leida());
    QStringList nombres;
    for (const Llave& k : lib->llaves()) nombres << k.nombre;
    nombres.sort();
    EXPECT_EQ(nombres, (QStringList{".oculta", "id_ed25519"}));

    // One byte less and it is taken.
    grande.chop(1);
    poner("grande", grande);
    EXPECT_EQ(lib->importarLlavesDeSSH(), 1);
    EXPECT_EQ(lib->importarLlavesDeSSH(), 0);
    for (const Llave& x : lib->llaves()) lib->borrar(x);
    ssh.removeRecursively();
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
    for (const Servidor& s : {conArchivo, conCopia, perdido, malo, enTuberia}) lib->aplicarDesdeNube(s);

    reloj += 100;
    abrir();
    lib->esperarLlaves();  // ssh-keygen looks at the keys beside the main thread
    EXPECT_FALSE(tuberia.leida());
    ASSERT_EQ(lib->servidores().size(), 5);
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
    for (const Llave& x : lib->llaves()) lib->borrar(x);
}
