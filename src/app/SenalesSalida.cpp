#include "app/SenalesSalida.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace SenalesSalida {
namespace {

int extremos[2] = {-1, -1};
constexpr int kSenales[] = {SIGTERM, SIGINT, SIGHUP};

void alRecibir(int senal) {
    const int errnoAntes = errno;
    const unsigned char n = static_cast<unsigned char>(senal);
    [[maybe_unused]] const ssize_t escritos = ::write(extremos[0], &n, 1);
    errno = errnoAntes;
}

}  // namespace

void instalar(std::function<void(int senal)> salir) {
    if (extremos[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, extremos) != 0) return;

    auto* aviso = new QSocketNotifier(extremos[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(aviso, &QSocketNotifier::activated, aviso, [salir = std::move(salir)] {
        unsigned char n[16];
        int primera = 0;
        for (ssize_t leidos; (leidos = ::read(extremos[1], n, sizeof n)) > 0;)
            if (primera == 0) primera = n[0];
        for (int s : kSenales) {
            struct sigaction antes = {};
            if (::sigaction(s, nullptr, &antes) == 0 && antes.sa_handler == alRecibir) std::signal(s, SIG_DFL);
        }
        salir(primera);
    });

    struct sigaction accion = {};
    accion.sa_handler = alRecibir;
    sigemptyset(&accion.sa_mask);
    accion.sa_flags = SA_RESTART;
    for (int s : kSenales) {
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        struct sigaction antes = {};
        if (::sigaction(s, nullptr, &antes) == 0 && antes.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &accion, nullptr);
    }
}

}  // namespace SenalesSalida
