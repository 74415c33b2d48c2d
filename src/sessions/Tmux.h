#pragma once
// Every tmux command line of the app. They all address the app's own tmux server (socket
// name "pellmora"), never the user's default one, so persistent terminals outlive the app
// without mixing with the user's sessions.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace Tmux {

// The tmux program, or nothing: then saved terminals run a plain shell.
std::optional<QString> ruta();
// The configuration file the app carries beside its executable, if any.
std::optional<QString> conf();

// Arguments every command starts with: the socket name, then the configuration file.
QStringList base();

// The client of a persistent terminal: creates the session or attaches to it.
QStringList argumentos(const QString& sesion, const QString& carpeta, const QString& comando,
                       const QString& shell);

// Ends the named session and waits for tmux.
void matar(const QString& sesion);
// Whether the named session exists.
bool viva(const QString& sesion);
// Names of all sessions on the app's server (empty when it is not running). Safe off the
// main thread.
QSet<QString> vivas();

// "pellmora-" and the first 8 hex digits of the id, lower-cased.
QString nombreSesion(const QUuid& id);

}  // namespace Tmux
