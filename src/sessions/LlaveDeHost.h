#pragma once
// A server whose host key changed since the last connection: ssh refuses it (rightly: it may
// be another machine in its place) and the user, who knows the server was reinstalled, needs
// a way on that does not mean editing known_hosts by hand. The old key is forgotten only
// after the user has been asked, and only the entries of this server's own name go.
#include <QString>
#include <QStringList>
#include <optional>

struct Servidor;

namespace LlaveDeHost {

// The name known_hosts files a host under: the host itself on port 22, "[host]:port" on any
// other port.
QString nombre(const QString& host, int puerto);

// Whether ssh's last words say the server's key is not the one known_hosts holds for it.
bool cambio(const QStringList& lineas);

// Forgets the keys known_hosts holds for the server (in every file ssh reads for it, under
// the name ssh looks it up by), through `ssh-keygen -R`. An error text when it could not.
std::optional<QString> olvidar(const Servidor& s);

}  // namespace LlaveDeHost
