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

// Quoting for a line that a login shell of any family reads: POSIX shells, the csh family
// and fish. Single quotes hold everything but the three characters one of them reads there
// anyway (a quote, a backslash, csh's history "!"); those go outside, each after a backslash.
QString cualquierShell(const QString& texto);

// A start-up command and then the user's login shell in its place ("exec SHELL -l", where
// `shell` is already a word of a POSIX command line: "$SHELL", a quoted path). Ctrl+C ends
// the command wholly, a loop as much as a single program, and hands the terminal to that
// shell at once, on a line of its own; a folder or variable the command set stays for it.
// `posix` says whether a POSIX shell reads the line; any other gets one that /bin/sh runs.
QString comandoYShell(const QString& comando, const QString& shell, bool posix);

// The same for a server, whose login shell reads the line and is known only there: a POSIX
// one runs the command itself (so it may use that shell's own syntax); any other, the csh
// family above all, has /bin/sh run it, and "$SHELL -l" comes back afterwards either way.
QString comandoYShellEnServidor(const QString& comando);

// Whether the shell at this path (or of this name) reads POSIX command lines. Shells that
// are not known to are taken as not: fish, csh and tcsh, nushell...
bool shellPosix(const QString& ruta);

// Whether the shell takes "-l" together with "-c": all do but csh and tcsh.
bool loginConComando(const QString& ruta);

}  // namespace Comillas
