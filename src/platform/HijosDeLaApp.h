#pragma once
// Programs the app starts end with it. A kill -9 of the app runs no clean-up code, so every
// child asks the kernel, between fork and exec, for a signal when the thread that started it
// goes away (PR_SET_PDEATHSIG). SIGTERM rather than SIGKILL: sftp passes it on to the ssh it
// runs, and ssh and tar end on it at once.
#include <sys/types.h>

class QProcess;

namespace HijosDeLaApp {

// For a QProcess not yet started. The process must be started from a thread that lives as
// long as the program runs (the main thread): the signal follows the starting thread.
void atar(QProcess& proceso);

// In a freshly forked child, before exec: async-signal-safe only. `padre` is the pid of the
// process that forked; a child whose parent is already gone ends at once. Returns false then.
bool atarEnHijo(pid_t padre);

}  // namespace HijosDeLaApp
