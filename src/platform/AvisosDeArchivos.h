#pragma once
// What the user must hear about the app's own files: a save that failed (the disk is full,
// the folder became read-only) and a file that could not be read and was kept aside.
//
// Every writer reports each save's outcome here. A failure is told once: the first failed
// save in a folder becomes one notice naming the folder and the reason; further failures
// there stay quiet (each change still tries again) until a save in that folder succeeds.
//
// Notices wait until the app names where they go (its alert), then go out on the main
// thread one turn later, so a writer thread, or a save in the middle of an operation,
// never opens a window itself.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class AvisosDeArchivos {
public:
    using Destino = std::function<void(const QString& texto)>;

    static AvisosDeArchivos& compartidos();

    // From any thread.
    void informar(const QString& ruta, bool ok, const QString& razon);
    void avisar(const QString& texto);

    // Where notices go; those already waiting go out on the next turn of the main loop. An
    // empty destination keeps them waiting again.
    void fijarDestino(Destino destino);
    QStringList enEspera() const;

    static QString textoDeFalla(const QString& carpeta, const QString& razon);

private:
    AvisosDeArchivos() = default;
    void programar();
    void entregar();

    mutable std::mutex m_;
    QHash<QString, QSet<QString>> fallando_;  // folder → files whose last save failed
    QStringList espera_;
    Destino destino_;
    bool programado_ = false;
};
