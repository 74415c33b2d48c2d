#pragma once
// Opens a server, or a saved local terminal, in a terminal application outside this one:
// Terminal, iTerm or Ghostty, as the setting "terminalExterna" names it. The command the
// entry stands for is written into that application's script; where the script runner
// (osascript) exists the script runs through it, elsewhere the named application's
// counterpart on this system is started with the command. A failure ends in one alert.
#include "addressbook/Modelos.h"

#include <QString>
#include <QStringList>
#include <optional>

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

// The program that stands for the application on this system ("x-terminal-emulator" for
// Terminal, "ghostty" for Ghostty); nothing for one that has no counterpart here.
std::optional<QString> programa(Aplicacion app);
// The counterpart's arguments: it runs the user's shell on the command, which then stays in
// an interactive shell, as a window of the other system does after a script's command.
QStringList argumentos(const QString& comando, const QString& shell);

// Builds the command and the script and has the chosen application run it; failures are
// shown with the alert "No pude abrir %@: %@". Main thread.
void abrir(const Servidor& servidor);
void abrir(const Servidor& servidor, const Preferencias& preferencias);

}  // namespace TerminalExterna
