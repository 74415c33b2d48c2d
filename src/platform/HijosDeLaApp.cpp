#include "platform/HijosDeLaApp.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace HijosDeLaApp {

bool atarEnHijo(pid_t padre) {
    // The app may block SIGTERM to read it synchronously; a child inherits the mask, and a
    // blocked death signal would never arrive.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    struct sigaction omision{};
    omision.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &omision, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the request was made: nobody would send the signal.
    return ::getppid() == padre;
}

void atar(QProcess& proceso) {
    const pid_t padre = ::getpid();
    proceso.setChildProcessModifier([padre] {
        if (!atarEnHijo(padre)) ::_exit(127);
    });
}

}  // namespace HijosDeLaApp
