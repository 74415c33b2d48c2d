#pragma once
// Opens a server, or a saved local terminal, in a terminal application outside this one:
// as the setting "terminalExterna" names it. The command the entry stands for is written into
// the named application's script where the script runner (osascript) exists; elsewhere the
// named terminal program of this machine (the desktop's own for "Terminal" and for one that
// is not installed) is started with the command through an argument vector. A failure ends
// in one alert.
#include "addressbook/Modelos.h"

#include <QString>
#include <QList>
#include <QStringList>
#include <optional>

class Libreta;
class Preferencias;

namespace TerminalExterna {

enum class Aplicacion { terminal, iTerm, ghostty };

// The shell command of an entry: "cd <folder>[; <command>]" for a saved local terminal,
// "ssh <arguments without -tt>" for a server, every word quoted where the shell needs it.
QString comando(const Servidor& servidor);

// One word for the shell: bare when it holds only letters, digits and @%+=:,./-_ , else in
// single quotes.
QString palabra(const QString& texto);

// The application a setting value selects: "iTerm", "Ghostty", anything else Terminal.
Aplicacion aplicacion(const QString& ajuste);
// The name the failure alert gives: the stored value, "Terminal" when there is none.
QString nombre(const Preferencias& preferencias);

// The command as an AppleScript string literal's content: backslashes, then double quotes,
// escaped.
QString escapar(const QString& comando);
// The whole script that has the application run the command in a new window.
QString guion(Aplicacion app, const QString& comando);

// The terminal programs of this platform that the setting can name. Each starts a command
// given as an argument vector in its own way ("-e", "--", "-x", "start --"...).
struct Eleccion {
    QString ajuste;    // the stored value: "Terminal" is the desktop's own terminal
    QString titulo;    // what the settings show
    QString programa;  // the program's path on this machine
};
// The choices installed on this machine, the desktop's own first ($TERMINAL, else
// x-terminal-emulator), then the others in a fixed order. Looked up on the PATH.
QList<Eleccion> instaladas();
// The terminal a stored value opens: that terminal when installed, else the desktop's own,
// else the first installed one; nothing when this machine has none.
std::optional<Eleccion> resolver(const QString& ajuste);
// The arguments that have `programa` (a path or a name; its file name picks the form) run
// the argument vector `orden` in a new window.
QStringList argumentosPara(const QString& programa, const QStringList& orden);
// The argument vector a terminal runs for a command: the user's shell runs the command and
// then stays as an interactive shell, as a window of the other system does after a script.
QStringList orden(const QString& comando, const QString& shell);

// Builds the command and the script and has the chosen application run it; failures are
// shown with the alert "No pude abrir %@: %@". A server whose connection changed through
// sync and was never confirmed here is asked about first, as a tab asks (PreguntaDireccion):
// nothing is built or started before the answer, nor when the user connects nowhere.
// Main thread. The first form takes the app's settings and address book.
void abrir(const Servidor& servidor);
void abrir(const Servidor& servidor, const Preferencias& preferencias, const Libreta& libreta);

}  // namespace TerminalExterna
