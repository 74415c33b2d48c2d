#pragma once
// The one quoting module for every command line the app builds. Remote file names are
// untrusted input: they must never become options, commands or other paths.
#include <QString>
#include <QStringList>
#include <optional>

namespace Comillas {

// POSIX shell single-quoting: 'it'\''s' — safe for any text, including control characters.
QString shell(const QString& texto);
// Several words, each quoted, joined with spaces.
QString shell(const QStringList& palabras);

// A name that a tool without "--" could read as an option gets "./" in front ("-x" -> "./-x").
// Absolute paths and names not starting with "-" stay as they are.
QString noOpcion(const QString& nombre);

// sftp batch-file quoting: a double-quoted word with backslashes escaped before double
// quotes. Nothing when the text holds a control character (a line break would end the
// batch line and start a new command).
std::optional<QString> sftp(const QString& texto);

// sftp reads batch lines into a 2048-byte buffer and runs the rest of a longer line as a
// command of its own: the longest line (in UTF-8 bytes, line feed included) it takes whole.
constexpr int kLineaSftpMaxima = 2047;
bool cabeEnLineaSftp(const QString& linea);

// A host for scp/sftp operands: IPv6 literals go in brackets.
QString hostParaOperando(const QString& host);

// A start-up command and then the user's login shell in its place, "CMD; exec SHELL -l",
// where `shell` is already a word of the command line ("$SHELL", a quoted path). The user
// stops such commands (tail -f, a dev server) with Ctrl+C, and a shell running a command
// line dies with its foreground job's SIGINT before it reaches the exec; a trap that runs
// something (not one that ignores: the command must still get the default action) keeps it
// alive. Only POSIX shells know "trap"; any other keeps the plain form.
QString comandoYShell(const QString& comando, const QString& shell, bool posix);

// Whether the shell at this path (or of this name) reads POSIX command lines. Shells that
// are not known to are taken as not: fish, csh and tcsh, nushell...
bool shellPosix(const QString& ruta);

}  // namespace Comillas
