#pragma once
// A short child process whose controlling terminal is a pseudo-terminal of its own, for
// programs that read a secret only from their terminal (ssh-keygen's passphrase prompts).
// Standard input is the null device; standard output and standard error are pipes, kept
// apart from what the program writes on its terminal. Whatever the program writes on the
// terminal goes to `responder`, which may answer it; answers are written to the terminal
// and never travel in an argument vector or an environment.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace ProcesoPty {

struct Resultado {
    bool arranco = false;    // false: the program could not be started (see `falla`)
    bool aTiempo = true;     // false: killed when the time ran out
    int codigo = -1;         // exit status; -1 when it did not exit normally
    QByteArray salida;       // standard output
    QByteArray error;        // standard error
    QString falla;           // the system's description when it could not be started
};

// Called with the terminal text written since the last answer; returns the bytes to write
// to the terminal, or nothing to keep waiting.
using Responder = std::function<std::optional<QByteArray>(const QByteArray& terminal)>;

// The descriptor number under which the child finds `heredado` (so "/dev/fd/4" names it).
constexpr int kDescriptorHeredado = 4;

// Runs `programa` with `argumentos` and exactly the environment `entorno` ("NAME=value"
// entries), waits for it, at most `ms` milliseconds (then kills it). When `heredado` is a
// descriptor, the child gets it as kDescriptorHeredado: a file that never needs a name.
Resultado correr(const QString& programa, const QStringList& argumentos, const QStringList& entorno,
                 const Responder& responder, int ms, int heredado = -1);

}  // namespace ProcesoPty
