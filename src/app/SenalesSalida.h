#pragma once
// SIGTERM, SIGINT and SIGHUP (a desktop logout, a `kill`, Ctrl+C in the shell that started
// us) take the app's normal quit path instead of ending the process where it stands: the
// session gets its last save, tmux sessions stay, the tabs' children are ended.
//
// A signal handler may only do async-signal-safe work, so it writes the signal's number to
// a socket pair and the event loop, watching the other end, runs `salir`. After the first
// signal the handlers are put back to the default: a second signal ends a quit that hangs.
#include <functional>

namespace SenalesSalida {

// Once per process, with the event loop's application already built. `salir` is told the
// signal that came first.
void instalar(std::function<void(int senal)> salir);

}  // namespace SenalesSalida
