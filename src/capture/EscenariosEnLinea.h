#pragma once
// The scenarios the dispatcher carries out whole in its one run: tabs opened for a picture or
// a measurement, a named server opened, and three self-tests (the password generator, the key
// library against the keyring, importing and deleting keys) that report and end the run.
//
// The key self-tests change the address book and the keyring (and write key files into the
// data folder), so they refuse to run on the user's own data: they need PELLMORA_CARPETA. They delete only the
// records they made themselves, by id; a key the user already had is used and left in place.
// A self-test whose checks fail ends the process with status 1.
#include <QString>
#include <QStringList>

#include <optional>

namespace Captura {

// "benchmark": PELLMORA_BENCH_TABS local tabs (3 when unset or not a whole number).
void benchmark();
// "muchas": a local tab titled with each title in turn.
void muchas(const QStringList& titulos);
// "ssh:NAME" and "sftp:NAME": the named server's terminal tab; for "sftp:" a file-browser tab
// for it 1.5 s later.
void abrirNombrado(const QString& escenario);
// "claves": six generated passwords, then the end of the run.
void claves();
// "revision": each key of the library against the keyring, then the end of the run.
void revision();
// "llavesio": imports, shares, writes out and deletes test keys, generates one; then the end
// of the run. The test keys are "id_juguete" (no passphrase) and "id_cifrada" (encrypted with
// the passphrase in PELLMORA_FRASE_PRUEBA) in the folder PELLMORA_LLAVES_PRUEBA.
void llavesio();

// --- Parts the scenarios read, given their inputs.

// The tab count of "benchmark" for the value of PELLMORA_BENCH_TABS (nothing: unset): an
// optional sign and digits within 64 bits, else 3. A negative count opens nothing.
qint64 pestanasBenchmark(const std::optional<QString>& valor);
// The server name of an "ssh:" or "sftp:" scenario: all after the first colon.
QString nombreServidor(const QString& escenario);
// The fingerprint that an OpenSSH private key file carries in the clear with its public key
// ("SHA256:..."), readable without the passphrase; nothing for any other format.
std::optional<QString> huellaPublicaOpenSSH(const QByteArray& privada);

}  // namespace Captura
