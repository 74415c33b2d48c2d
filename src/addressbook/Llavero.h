#pragma once
// Every secret of the app, one keyring item per account name, in two variants: the
// synchronised one (tried first) and the local one.
//   server password:      the server's UUID
//   private key:          a key's (or, older, a server's) UUID + ".llave"
//   key passphrase:       a key's UUID + ".frase"
//   password history:     "historial.contrasenas"
#include <QByteArray>
#include <QString>
#include <optional>

class Preferencias;

namespace Llavero {

std::optional<QByteArray> leerDatos(const QString& cuenta);
// The passphrase of a key (account id + ".frase"), when stored and valid UTF-8.
std::optional<QString> leerFrase(const QString& id);
// Whether the keyring answers for an account, whether it holds it or not: false when the
// Secret Service cannot be reached or refuses to be read (locked, no one to unlock it).
bool alcanzable(const QString& cuenta);
// Whether this machine's keyring holds an account, in either variant: nothing when it could
// not say (unreachable, or locked with no one to unlock it).
std::optional<bool> tiene(const QString& cuenta);
// Stores bytes under an account, replacing what was there; whether the write succeeded.
bool guardarDatos(const QString& cuenta, const QByteArray& datos);
// Deletes both variants.
void borrar(const QString& cuenta);
// Copies the predecessor product's secrets once; the number copied.
int mudarDeMistrune();
int mudarDeMistrune(Preferencias& preferencias);

// Whether writes still try the synchronised variant (true at start, false for good after
// the keyring answers "no entitlement").
bool enICloud();
// Tests start each case from a fresh process state.
void restablecer();

}  // namespace Llavero
