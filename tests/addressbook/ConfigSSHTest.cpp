/*
 * Drives the library's import of ~/.ssh/config through the Banco fixture (lib, nube, reloj). Each
 * test writes a config file under the home folder, calls importarSSHConfig and checks the entries
 * it created against rows of expected fields. Imported entries are appended after whatever the
 * library already held, and their count is the return value. Fields the file does not give come
 * out empty, with port 22. Each test ends by deleting the .ssh folder, and the loop tests also
 * delete what they imported, so that indexes such as servidores()[0] start from an empty book in
 * the next case.
 */
#include "Banco.h"
#include "addressbook/Llavero.h"

#include <vector>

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

// One expected entry. An empty string means the field stays empty, and puerto is 22 wherever the
// file gives no usable port.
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
        // Written with CRLF line ends, so every line also carries a CR that the reader has to
        // drop.
        f.write(QByteArray(kConfig).replace("\n", "\r\n"));
    }
    // Host Existente is later skipped because this entry is already saved, so names collide
    // without regard to case.
    Servidor existente;
    existente.nombre = "existente";
    lib->guardar(existente);

    // 8 of the 11 Host blocks: *, db? and Existente give none, and the two repetido blocks give
    // two entries.
    EXPECT_EQ(lib->importarSSHConfig(), 8);
    const Esperado esperados[] = {
        {"web-01", "10.0.0.1", "root", 2222, "~/.ssh/id_prueba", "salto.example"},
        {"igual", "10.0.0.2", "", 22, "", ""},
        {"espacio", "10.0.0.3", "", 22, "", ""},
        {"mezcla", "10.0.0.4", "", 22, "", ""},
        {"dos nombres", "dos nombres", "", 22, "", ""},
        {"repetido", "repetido", "", 22, "", ""},
        {"repetido", "\"entre comillas\"", "", 22, "", ""},
        {"solo", "solo", "", 22, "", ""},
    };
    // 9 is the saved existente plus 8 imports; the loop reads from index 1 because the imports
    // follow it in file order.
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
        // Each import is stamped with the fixture clock, filed under the ssh config group, not
        // local, and marked pending for the cloud under its bare id.
        EXPECT_EQ(s.modificado, Fecha{reloj});
        EXPECT_FALSE(s.esLocal);
        EXPECT_TRUE(nube->pendientes().contains(textoUUID(s.id)));
    }
    // A second import adds nothing: every name is there.
    EXPECT_EQ(lib->importarSSHConfig(), 0);
    EXPECT_EQ(lib->servidores().size(), 9);
    ssh.removeRecursively();
    // With no .ssh folder at all the import still returns 0 rather than failing.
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
    // Two passes, one with an empty passphrase for ssh-keygen -N and one with a phrase; each pass
    // first removes any key files left at that path.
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
        // One entry per Host block, even though both blocks name the same key file.
        EXPECT_EQ(lib->importarSSHConfig(), 2);
        // The keys are read after the import returns, so the key list is only checked once this
        // wait is over.
        lib->esperarLlaves();
        ASSERT_EQ(lib->llaves().size(), 1);
        EXPECT_EQ(lib->llaves()[0].nombre, QStringLiteral("id_config"));
        EXPECT_EQ(lib->llaves()[0].conFrase, !c.frase.isEmpty());
        // An encrypted key is taken without a fingerprint, so huella is empty exactly when a
        // phrase was set.
        EXPECT_EQ(lib->llaves()[0].huella.isEmpty(), !c.frase.isEmpty());
        EXPECT_EQ(lib->servidores()[0].llaveID, lib->llaves()[0].id);
        EXPECT_EQ(lib->servidores()[1].llaveID, lib->llaves()[0].id);
        // The entry keeps the IdentityFile text as written, with ~ unexpanded, beside the key id.
        EXPECT_EQ(lib->servidores()[0].llave, QStringLiteral("~/.ssh/id_config"));
        // Iterates over copies because borrar changes the lists; clearing keys and entries lets
        // the second pass again expect one key at index 0.
        for (const Llave& x : QList<Llave>(lib->llaves())) lib->borrar(x);
        for (const Servidor& x : QList<Servidor>(lib->servidores())) lib->borrar(x);
        ssh.removeRecursively();
    }
}

// Where an entry's lines end and what a port may be, as ssh itself reads the file: a line
// ends at a line feed only (a CR before it dropped), a conditional block ends the host block
// above it, and a port no connection could use is left out with the rest of the entry kept.
TEST_F(ConfigSSH, LinesBlocksAndPortsAsSshReadsThem) {
    REQUIERE_CAJA();
    struct Caso {
        const char* que;
        const char* texto;
        std::vector<Esperado> servidores;
    };
    // Ports: 99999999999999 overflows, and -1, 0 and 65536 lie outside 1..65535, so each leaves 22
    // while the block's User or HostName still apply; 1 and +65535 are kept. After a Match line,
    // in any case or joined by =, nothing applies until the next Host. Only LF ends a line: a CR
    // before it is dropped, but a lone CR, U+2028, U+2029 and NEL stay inside the value and end up
    // in the name, host or user.
    const Caso casos[] = {
        {"a port past 64 bits", "Host a\n  Port 99999999999999\n  User u\n", {{"a", "a", "u", 22, "", ""}}},
        {"port -1", "Host a\n  Port -1\n  HostName h\n", {{"a", "h", "", 22, "", ""}}},
        {"port 0", "Host a\n  Port 0\n", {{"a", "a", "", 22, "", ""}}},
        {"port 65536", "Host a\n  Port 65536\n", {{"a", "a", "", 22, "", ""}}},
        {"ports at both ends", "Host a\n  Port 1\nHost b\n  Port +65535\n",
         {{"a", "a", "", 1, "", ""}, {"b", "b", "", 65535, "", ""}}},
        {"Match ends the host block", "Host a\n  User u\nMatch host x\n  HostName m\n  Port 2\n  User otro\nHost b\n",
         {{"a", "a", "u", 22, "", ""}, {"b", "b", "", 22, "", ""}}},
        {"Match in any case, with =", "Host a\nMATCH=all\n  HostName m\n", {{"a", "a", "", 22, "", ""}}},
        {"lines before any Host after a Match", "Match all\n  User x\nHost b\n", {{"b", "b", "", 22, "", ""}}},
        {"CR LF", "Host a\r\n  HostName h\r\n  Port 2\r\n", {{"a", "h", "", 2, "", ""}}},
        {"U+2028 is no line end", "Host a\xe2\x80\xa8HostName m\n", {{"a\xe2\x80\xa8HostName m", "a\xe2\x80\xa8HostName m", "", 22, "", ""}}},
        {"U+2029 and NEL are no line ends", "Host a\n  User u\xe2\x80\xa9Port 5\xc2\x85x\n",
         {{"a", "a", "u\xe2\x80\xa9Port 5\xc2\x85x", 22, "", ""}}},
        {"a lone CR is no line end", "Host a\n  User u\rPort 5\n", {{"a", "a", "u\rPort 5", 22, "", ""}}},
    };
    QDir ssh(QDir::home().filePath(".ssh"));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        ssh.mkpath(".");
        {
            QFile f(ssh.filePath("config"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.texto);
        }
        // The return value must equal the entries created. Because the book is emptied at the end
        // of each case, servidores() holds only this case's entries, in file order.
        EXPECT_EQ(lib->importarSSHConfig(), int(c.servidores.size()));
        ASSERT_EQ(lib->servidores().size(), qsizetype(c.servidores.size()));
        for (size_t i = 0; i < c.servidores.size(); ++i) {
            const Servidor& s = lib->servidores()[qsizetype(i)];
            const Esperado& e = c.servidores[i];
            EXPECT_EQ(s.nombre, QString::fromUtf8(e.nombre));
            EXPECT_EQ(s.host, QString::fromUtf8(e.host));
            EXPECT_EQ(s.usuario, QString::fromUtf8(e.usuario));
            EXPECT_EQ(s.puerto, e.puerto);
        }
        // Copies the list before deleting from it, so that the next case counts from zero.
        for (const Servidor& x : QList<Servidor>(lib->servidores())) lib->borrar(x);
        ssh.removeRecursively();
    }
}
