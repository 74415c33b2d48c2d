#pragma once
// ssh-keygen, run to inspect private keys and to make new ones. A passphrase is answered at
// ssh-keygen's own prompt, on a terminal of its own; it never enters an argument vector.
// A key to inspect reaches ssh-keygen as a file in memory only ("/dev/fd/N"), never on disk;
// a new key is written to a private folder that is removed after the run, or at the next
// start when the run died.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace Keygen {

struct Salida {
    QString salida;
    QString error;
    int codigo = -1;
};

// What inspecting a private key tells.
struct Datos_llave {
    QString tipo;        // as ssh-keygen names it; "RSA 4096" style for RSA and DSA
    QString huella;
    QString publica;
    QString comentario;
    bool cifrada = false;  // ssh-keygen could not open it with the passphrase given
    // Of a key it could not open: the public-key line ("TYPE BASE64") that the key's format
    // keeps in the clear, empty where it keeps none. Tells which key it is, so that the same
    // key is not taken twice; the fields above stay as for any unopened key.
    QString publicaEnClaro;
};

struct Generada {
    QByteArray privada;
    Datos_llave datos;
};

// Runs ssh-keygen with these arguments; every passphrase prompt it shows gets `frase`
// (an empty answer when empty).
Salida correr(const QStringList& argumentos, const QString& frase = {});

std::optional<Datos_llave> inspeccionar(const QByteArray& datos, const QString& frase);

// The public-key line ("TYPE BASE64", no comment) that a private key in OpenSSH's own format
// ("openssh-key-v1") carries unencrypted, whatever protects its private part; nothing for
// any other bytes. Reads outside bytes: every length is checked.
std::optional<QString> publicaEnClaro(const QByteArray& datos);

// Private keys in text form are a few kilobytes: a file this large or larger is none, and
// is not read further.
inline constexpr qint64 kTamanoMaximo = 64000;

// "ed25519", "rsa" (4096 bits) or another type ssh-keygen knows.
std::optional<Generada> generar(const QString& tipo, const QString& comentario, const QString& frase);

// Removes, from the temporary folders, what runs of processes that died mid-way left (a
// new key's folder, or a private key an earlier version wrote for inspection); folders of
// live runs stay. Run at start. The number of items removed.
int limpiarRestos();

// Where temporary key files go: $XDG_RUNTIME_DIR when set (private, in memory), else the
// temporary folder.
QString carpetaTemporal();

}  // namespace Keygen
