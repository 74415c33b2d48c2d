#pragma once
// Where each server's stored secrets were last confirmed to go on this machine, field by
// field: the address (user, host, port), the jump host, the command run after login and the
// key choice. A secret is looked up by the server's id alone, so any of these changed by
// another device through sync would otherwise take the saved password or the key's
// passphrase along to wherever the change points, or run the writer's command with them.
// The record lives in the data folder, which never syncs.
//
// The record fails closed: a server without an entry, a record that cannot be read, or one
// that could not be written is unconfirmed, and its secrets wait for the user's word.
#include "addressbook/Modelos.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class Libreta;

namespace Direcciones {

// "user@host:port" of a server, as this record compares it.
QString de(const Servidor& s);
// What a user reads: the destination, and the port when it is not 22.
QString mostrada(const Servidor& s);

// The fields as the record names them.
inline constexpr const char* kDireccion = "direccion";
inline constexpr const char* kSalto = "salto";
inline constexpr const char* kComando = "comando";
inline constexpr const char* kLlave = "llave";

struct Revision {
    bool conRegistro = false;  // the record could be read and has an entry for the server
    // The fields that differ from what was confirmed, or that were never confirmed and hold
    // something (a jump host, a command or a key that nobody agreed to), in the order above.
    QStringList cambios;
    bool confirmada() const { return conRegistro && cambios.isEmpty(); }
};
Revision revisar(const QString& carpeta, const Servidor& s);

// Records every field of the server as it stands. False when the record could not be written.
bool confirmar(const QString& carpeta, const Servidor& s);
// Changes made on this machine (the server before, if it existed, and after): the fields each
// changed are confirmed as they are now, every field of a new server; fields a change left
// alone keep what the record says of them. One read and at most one write.
bool confirmarCambios(const QString& carpeta, const QList<std::pair<std::optional<Servidor>, Servidor>>& cambios);
// At start, with the book as this machine had it before any sync of this run: a server
// without secrets that has no entry gets one, and so does every server when the record has
// never existed (an install from before it). An entry of the older form (the address alone)
// gets the fields it lacks where that is safe. A record that exists but cannot be read is
// left alone.
void confirmarFaltantes(const QString& carpeta, const QList<Servidor>& servidores);

// The question for the user: which server, what changed (or what is unconfirmed), and whether
// the stored password may go there. Key names come from `libreta`.
QString pregunta(const Servidor& s, const Revision& r, const Libreta& libreta);

// The password-prompt entries of a server whose user has just agreed that its secrets go
// where it points now, also when that agreement could not be recorded (Lanzamiento.cpp).
QMap<QString, QString> askpassAceptado(const Servidor& s, const Libreta& libreta);

}  // namespace Direcciones
