// How long ssh waits for a password: the password-prompt program answering a real prompt
// (its host variable set, so the keyring is read and the password printed), from process start
// to exit, against `secret-tool lookup` of the same keyring item, run alternately so that a
// busy machine weighs on both alike; and /bin/true as the floor of starting any process.
#include "addressbook/Llavero.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Programa {
    std::string ruta;
    std::vector<std::string> args;
    std::vector<std::string> extra;  // environment entries added to ours
};

// One run: milliseconds, or a negative number when it could not start or did not answer.
double unaVezMs(const Programa& p) {
    std::vector<std::string> entorno;
    for (char** e = environ; *e; ++e) entorno.emplace_back(*e);
    entorno.insert(entorno.end(), p.extra.begin(), p.extra.end());
    std::vector<char*> envp, argv;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string nombre = p.ruta;
    argv.push_back(nombre.data());
    std::vector<std::string> copia = p.args;
    for (auto& a : copia) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
    const auto t = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int r = posix_spawn(&pid, p.ruta.c_str(), &acciones, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acciones);
    if (r != 0) return -1;
    int estado = 0;
    waitpid(pid, &estado, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    return WIFEXITED(estado) && WEXITSTATUS(estado) == 0 ? ms : -1;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!Llavero::guardarDatos(id, "contraseña de prueba")) {
        std::fprintf(stderr, "askpass: the keyring took no item\n");
        return 1;
    }
    const Programa askpass{PELLMORA_ASKPASS_EXE,
                           {"ana@srv.example's password: "},
                           {"PELLMORA_ASKPASS_ID=" + id.toStdString(), "PELLMORA_ASKPASS_HOST=srv.example"}};
    const Programa secretTool{"/usr/bin/secret-tool",
                              {"lookup", "servicio", "mx.pellmora.Pellmora", "cuenta", id.toStdString(), "variante", "local"},
                              {}};
    const Programa verdadero{"/bin/true", {}, {}};
    const int veces = 60;
    std::vector<double> tiemposAskpass, tiemposSecretTool, tiemposTrue;
    for (int i = 0; i < veces; ++i) {
        const double a = unaVezMs(askpass);
        const double s = unaVezMs(secretTool);
        const double t = unaVezMs(verdadero);
        // A run that did not answer measures nothing: the figure would be start-up alone.
        if (a < 0 || s < 0 || t < 0) {
            Llavero::borrar(id);
            std::fprintf(stderr, "askpass: a run did not answer (askpass %.2f, secret-tool %.2f, true %.2f)\n", a, s, t);
            return 1;
        }
        tiemposAskpass.push_back(a);
        tiemposSecretTool.push_back(s);
        tiemposTrue.push_back(t);
    }
    Llavero::borrar(id);
    const double msAskpass = mediana(tiemposAskpass), msSecretTool = mediana(tiemposSecretTool), msTrue = mediana(tiemposTrue);
    std::printf("askpass.ms: %.2f ms\n", msAskpass);
    std::printf("secret_tool.ms: %.2f ms\n", msSecretTool);
    std::printf("true.ms: %.2f ms\n", msTrue);
    std::printf("askpass.vs_secret_tool: %.2f\n", msAskpass / msSecretTool);
    std::printf("askpass.vs_true: %.1f\n", msAskpass / msTrue);
    return 0;
}
