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
    // What was confirmed of each field, where the record says: the address as de() writes it,
    // the jump host, the command; for the key, its name in the book or its file path.
    QMap<QString, QString> antes;
    bool confirmada() const { return conRegistro && cambios.isEmpty(); }
};
Revision revisar(const QString& carpeta, const Servidor& s);
// The same for many servers with one read of the record (a first start's import revises
// thousands): the revision of each, in order.
QList<Revision> revisar(const QString& carpeta, const QList<Servidor>& servidores);

// Records every field of the server as it stands. False when the record could not be written.
bool confirmar(const QString& carpeta, const Servidor& s);
// Changes made on this machine (the server before, if it existed, and after): the fields each
// changed are confirmed as they are now, every field of a new server; fields a change left
// alone keep what the record says of them. One read and at most one write.
bool confirmarCambios(const QString& carpeta, const QList<std::pair<std::optional<Servidor>, Servidor>>& cambios);
// A copy of a server made here (the sidebar's duplicate): the copy's entry becomes what the
// original's says, or none when the original has none, so that what was never confirmed for
// the original is not confirmed for the copy either. False when the record could not be read
// or written; the copy then has no entry, and is asked about.
bool heredar(const QString& carpeta, const Servidor& original, const Servidor& copia);
// At start, with the book as this machine had it before any sync of this run: a server
// without secrets that has no entry gets one, and so does every server when the record has
// never existed (an install from before it). An entry of the older form (the address alone)
// gets the fields it lacks where that is safe. A record that exists but cannot be read is
// left alone.
void confirmarFaltantes(const QString& carpeta, const QList<Servidor>& servidores);

// What the user's agreement lets go where the server points: its stored password, a key of
// this machine's own (the library's or one saved for it), or nothing stored (the route and
// the command alone).
enum class Secreto { contrasena, llave, ninguno };
Secreto secreto(const Servidor& s);

// The question for the user: which server, what changed (or what is unconfirmed) beside what
// was confirmed, and whether the stored password or key may go there. Key names come from
// `libreta`.
QString pregunta(const Servidor& s, const Revision& r, const Libreta& libreta);
// The two answers as the buttons read: agreeing, and going on without what is unconfirmed.
QString botonUsar(const Servidor& s);
QString botonSinElla(const Servidor& s);

// The user's answer for the server as it stands now, for the rest of this run and every route
// to it (terminal tabs, file-browser panes, transfers, copies): true when agreed (also when
// the agreement could not be written), false when declined. Any later change of the server's
// fields forgets it, and the question comes back.
std::optional<bool> respuesta(const Servidor& s);
// What is left to ask about a server before its route, command or secrets reach ssh: nothing
// when the record of `carpeta` confirms it or its user agreed in this run; else its revision,
// and whether its user already declined it in this run.
struct Pendiente {
    Revision revision;
    bool rechazada = false;
};
std::optional<Pendiente> pendiente(const QString& carpeta, const Servidor& s);
// Records a "yes" (and confirms it in the record of `carpeta`; false when that could not be
// written) or a "no".
bool aceptar(const QString& carpeta, const Servidor& s);
void rechazar(const Servidor& s);
// The server as it goes when its user declined: no stored password, no key of its own handed
// to ssh, and no command that was not confirmed. ssh falls back on the user's own settings.
Servidor sinLoNoConfirmado(const Servidor& s, const Revision& r);

// The password-prompt entries of a server whose user has just agreed that its secrets go
// where it points now, also when that agreement could not be recorded (Lanzamiento.cpp).
QMap<QString, QString> askpassAceptado(const Servidor& s, const Libreta& libreta);

}  // namespace Direcciones
