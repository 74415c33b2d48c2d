// How long ssh waits for a password: the password-prompt mode from process start to exit,
// against /bin/true as the floor of starting any process.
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

double medianaMs(const std::string& programa, const std::vector<std::string>& args, const std::vector<std::string>& extra, int veces) {
    std::vector<std::string> entorno;
    for (char** p = environ; *p; ++p) entorno.emplace_back(*p);
    entorno.insert(entorno.end(), extra.begin(), extra.end());
    std::vector<char*> envp, argv;
    for (auto& e : entorno) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string nombre = programa;
    argv.push_back(nombre.data());
    std::vector<std::string> copia = args;
    for (auto& a : copia) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);

    std::vector<double> tiempos;
    for (int i = 0; i < veces; ++i) {
        const auto t = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, programa.c_str(), &acciones, nullptr, argv.data(), envp.data()) != 0) return -1;
        int estado = 0;
        waitpid(pid, &estado, 0);
        tiempos.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    posix_spawn_file_actions_destroy(&acciones);
    std::sort(tiempos.begin(), tiempos.end());
    return tiempos[tiempos.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Llavero::guardarDatos(id, "contraseña de prueba");
    const int veces = 60;
    const double askpass = medianaMs(PELLMORA_EXE, {"user@host's password: "},
                                     {"PELLMORA_ASKPASS_ID=" + id.toStdString()}, veces);
    const double verdadero = medianaMs("/bin/true", {}, {}, veces);
    Llavero::borrar(id);
    std::printf("askpass.ms: %.2f ms\n", askpass);
    std::printf("true.ms: %.2f ms\n", verdadero);
    std::printf("askpass.vs_true: %.1f\n", askpass / verdadero);
    return 0;
}
