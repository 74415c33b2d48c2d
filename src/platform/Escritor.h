#pragma once
// Writes files atomically on a thread of its own, so that the main thread never waits for
// a disk. Each request replaces the one still waiting (only the newest content matters);
// `esperar` returns once everything asked for so far is written (or failed).
#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class Escritor {
public:
    // Runs on the writer thread; nothing means "do not write".
    using Contenido = std::function<std::optional<QByteArray>()>;

    Escritor();
    ~Escritor();  // writes what is still waiting, then stops
    Escritor(const Escritor&) = delete;
    Escritor& operator=(const Escritor&) = delete;

    void pedir(const QString& ruta, Contenido contenido);
    void esperar();

private:
    struct Pedido {
        QString ruta;
        Contenido contenido;
        quint64 numero = 0;
    };
    void correr();

    std::mutex m_;
    std::condition_variable cv_, listo_;
    std::optional<Pedido> pendiente_;
    quint64 pedidos_ = 0;
    quint64 hechos_ = 0;
    bool fin_ = false;
    std::thread hilo_;
};
