#pragma once
// What a capture run makes while it goes (a folder on a server, an address-book entry and its
// tmux session, its private folder on this machine) is undone by the scenario's own steps or
// at its quit. A run cut short gets to neither: a signal quits it mid-way, or the toolkit ends
// the process when the display goes away, without a quit. So each such thing is written down
// here as it is made, with the way to undo it there and then, and struck off once the scenario
// has undone it itself; what is still written down is undone on every way out: the quit (a
// signal's too) and the display's loss.
#include <QString>

#include <functional>

class ClienteSFTP;

namespace Limpieza {

// Hooks the undoing to the ways out; once, when capture mode starts, so that at the quit it
// comes after the app's own quit work (the session's save) and before that of what the run
// opens later (its connections to the servers, through which a folder there goes best).
void vigilar();

// Writes down how to undo what `clave` names; a later note of the same key replaces it. The
// step runs at most once, on the main thread, and may not wait longer than its own bound.
void anotar(const QString& clave, std::function<void()> deshacer);
// The scenario has undone it itself (or it was never made): nothing to do on the way out.
void tachar(const QString& clave);

// Stops every transfer (its processes, half-done arrivals) and then runs every step still
// written down, the newest first: what was made inside a folder goes before the folder.
void deshacerTodo();

// The note for a folder this run makes on the client's server: its path, with its server.
QString claveRemota(const ClienteSFTP& c, const QString& ruta);
// The step that removes that folder with its content over the client's connection, as the
// client's own deletion does, without an event loop: it waits for ssh, at most as long as a
// connection may take, and again while something still writing there (a transfer just cut)
// brings the folder back.
std::function<void()> borrarRemota(const ClienteSFTP& c, const QString& ruta);

}  // namespace Limpieza
