#pragma once
// The system programs the app drives, by name, in one table that tests can point elsewhere.
#include <QString>

namespace Programas {

// "ssh", "sftp", "scp", "tar", "ssh-keygen", "ssh-add", "pgrep", "tmux", "find"...:
// the path to run. Unknown names resolve to /usr/bin/<name>.
QString ruta(const QString& nombre);

// Points a program elsewhere (a stand-in in tests); an empty path restores the default.
void fijar(const QString& nombre, const QString& ruta);

// tmux: beside the executable, then /opt/homebrew/bin, /usr/local/bin, then /usr/bin.
// Empty when none exists (or the one fixed with fijar("tmux", ...) when set).
QString tmux();

// The user's login shell: $SHELL when set and not empty, else the passwd entry's shell,
// else /bin/sh. (The predecessor's fallback, /bin/zsh, is absent on most Linux systems.)
QString shellDeUsuario();

}  // namespace Programas
