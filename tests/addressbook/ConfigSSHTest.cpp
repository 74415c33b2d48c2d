#include "Banco.h"
#include "addressbook/Llavero.h"

using ConfigSSH = Banco;

namespace {
const char* kConfig = R"(# comentario
Host *
    User todos
    Port 2200

Host web-01
    HostName 10.0.0.1
    User root
    Port 2222
    IdentityFile ~/.ssh/id_prueba
    ProxyJump salto.example

Host db?
    User nadie
host igual
  hostname=10.0.0.2
Host   espacio
  HostName = 10.0.0.3
Host  mezcla
  HostName =10.0.0.4
  Port abc
Host Existente
  HostName 10.0.0.5
Host dos nombres
  Port -7
  Match host x
  User tras-match
Host repetido
Host repetido
  HostName "entre comillas"
Host solo
)";

struct Esperado {
    const char* nombre;
    const char* host;
    const char* usuario;
    qint64 puerto;
    const char* llave;
    const char* salto;
};
}  // namespace

TEST_F(ConfigSSH, ImportsNamedHostBlocks) {
    REQUIERE_CAJA();
    QDir ssh(QDir::home().filePath(".ssh"));
    ssh.mkpath(".");
    {
        QFile f(ssh.filePath("config"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(kConfig).replace("\n", "\r\n"));
    }
    Servidor existente;
    existente.nombre = "existente";
    lib->guardar(existente);

    EXPECT_EQ(lib->importarSSHConfig(), 8);
    const Esperado esperados[] = {
        {"web-01", "10.0.0.1", "root", 2222, "~/.ssh/id_prueba", "salto.example"},
        {"igual", "10.0.0.2", "", 22, "", ""},
        {"espacio", "10.0.0.3", "", 22, "", ""},
        {"mezcla", "10.0.0.4", "", 22, "", ""},
        {"dos nombres", "dos nombres", "tras-match", -7, "", ""},
        {"repetido", "repetido", "", 22, "", ""},
        {"repetido", "\"entre comillas\"", "", 22, "", ""},
        {"solo", "solo", "", 22, "", ""},
    };
    ASSERT_EQ(lib->servidores().size(), 9);
    for (int i = 0; i < 8; ++i) {
        const Servidor& s = lib->servidores()[i + 1];
        const Esperado& e = esperados[i];
        SCOPED_TRACE(e.nombre);
        EXPECT_EQ(s.nombre, QString::fromUtf8(e.nombre));
        EXPECT_EQ(s.host, QString::fromUtf8(e.host));
        EXPECT_EQ(s.usuario, QString::fromUtf8(e.usuario));
        EXPECT_EQ(s.puerto, e.puerto);
        EXPECT_EQ(s.llave, QString::fromUtf8(e.llave));
        EXPECT_EQ(s.salto, QString::fromUtf8(e.salto));
        EXPECT_EQ(s.grupo, QStringLiteral("ssh config"));
        EXPECT_EQ(s.modificado, Fecha{reloj});
        EXPECT_FALSE(s.esLocal);
        EXPECT_TRUE(nube->pendientes().contains(textoUUID(s.id)));
    }
    // A second import adds nothing: every name is there.
    EXPECT_EQ(lib->importarSSHConfig(), 0);
    EXPECT_EQ(lib->servidores().size(), 9);
    ssh.removeRecursively();
    EXPECT_EQ(lib->importarSSHConfig(), 0);

    // A pipe in the file's place is no file to read: nothing waits on it.
    ssh.mkpath(".");
    {
        Tuberia tuberia(ssh.filePath("config"));
        ASSERT_TRUE(tuberia.lista());
        EXPECT_EQ(lib->importarSSHConfig(), 0);
        EXPECT_FALSE(tuberia.leida());
    }
    ssh.removeRecursively();
}

// The key files named in the blocks become library keys, encrypted ones too (taken without
// their passphrase, which ssh then asks for in the terminal); hosts that share a file share
// its one key.
TEST_F(ConfigSSH, IdentityFilesJoinTheKeyLibrary) {
    REQUIERE_CAJA();
    struct Caso {
        const char* nombre;
        QString frase;
    };
    for (const Caso& c : {Caso{"unencrypted", ""}, Caso{"encrypted", "frase de la llave"}}) {
        SCOPED_TRACE(c.nombre);
        QDir ssh(QDir::home().filePath(".ssh"));
        ssh.mkpath(".");
        const QString k = ssh.filePath("id_config");
        QFile::remove(k);
        QFile::remove(k + ".pub");
        ASSERT_EQ(apoyo::correr("/usr/bin/ssh-keygen", {"-t", "ed25519", "-N", c.frase, "-q", "-f", k}).estado, 0);
        {
            QFile f(ssh.filePath("config"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("Host uno\n  IdentityFile ~/.ssh/id_config\nHost dos\n  IdentityFile ~/.ssh/id_config\n");
        }
        EXPECT_EQ(lib->importarSSHConfig(), 2);
        lib->esperarLlaves();
        ASSERT_EQ(lib->llaves().size(), 1);
        EXPECT_EQ(lib->llaves()[0].nombre, QStringLiteral("id_config"));
        EXPECT_EQ(lib->llaves()[0].conFrase, !c.frase.isEmpty());
        EXPECT_EQ(lib->llaves()[0].huella.isEmpty(), !c.frase.isEmpty());
        EXPECT_EQ(lib->servidores()[0].llaveID, lib->llaves()[0].id);
        EXPECT_EQ(lib->servidores()[1].llaveID, lib->llaves()[0].id);
        EXPECT_EQ(lib->servidores()[0].llave, QStringLiteral("~/.ssh/id_config"));
        for (const Llave& x : lib->llaves()) lib->borrar(x);
        for (const Servidor& x : lib->servidores()) lib->borrar(x);
        ssh.removeRecursively();
    }
}
