#pragma once
// Generic-password items in the system keyring (the freedesktop Secret Service), in the
// shape the address book expects of a keychain: one item per (service, account, variant),
// found by those attributes alone, with keychain-style status codes.
#include <QByteArray>
#include <QList>
#include <QString>

namespace Secretos {

// Statuses, as the keychain names them.
constexpr int kExito = 0;
constexpr int kNoEncontrado = -25300;
constexpr int kDuplicado = -25299;
constexpr int kNoDisponible = -25291;  // the keyring could not be reached or refused
constexpr int kSinDerecho = -34018;    // the synchronised variant without the right to it

struct Consulta {
    QString servicio;
    QString cuenta;
    bool nube = false;  // the synchronised variant (else the local one)
};

struct Elemento {
    QString cuenta;
    QByteArray datos;
};

// The secret of one item.
int leer(const Consulta& c, QByteArray* datos);
// Adds an item; kDuplicado when one exists already.
int agregar(const Consulta& c, const QByteArray& datos);
// Stores an item, replacing in place one with the same attributes: a failed write leaves
// the old secret readable.
int reemplazar(const Consulta& c, const QByteArray& datos);
// Deletes the item; kNoEncontrado when there was none.
int borrar(const Consulta& c);
// Every item of a service in one variant, with its account and secret.
int todos(const QString& servicio, bool nube, QList<Elemento>* elementos);

// GLib writes warnings to standard error by itself; the password-prompt mode must stay silent.
void silenciarRegistros();

}  // namespace Secretos
