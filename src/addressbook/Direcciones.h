#pragma once
// The address (user, host, port) each server's stored secrets were last confirmed for on this
// machine. A secret is looked up by the server's id alone, so an address changed by another
// device through sync would otherwise take the saved password or the key's passphrase along
// to wherever the change points. The record lives in the data folder, which never syncs.
#include "addressbook/Modelos.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace Direcciones {

// "user@host:port" of a server, as this record compares it.
QString de(const Servidor& s);
// What a user reads: the destination, and the port when it is not 22.
QString mostrada(const Servidor& s);

// The address the secrets of a server were confirmed for, if any.
std::optional<QString> confirmada(const QString& carpeta, const QUuid& id);
// Records (or replaces) it.
void confirmar(const QString& carpeta, const QUuid& id, const QString& direccion);
// Records the address of each remote server with a stored password or a library key that has
// none recorded yet (one read and at most one write of the record).
void confirmarFaltantes(const QString& carpeta, const QList<Servidor>& servidores);

}  // namespace Direcciones
