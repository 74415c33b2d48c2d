#pragma once
// Files written whole or not at all. `escribirAtomico` puts the bytes in a private temporary
// file beside the target, checks every write and the flush to disk, and only then renames
// it over the old file: a full disk, a quota or a size limit makes a write come up short,
// and a short file must never replace a good one. The old file stays as it was on failure.
//
// An Escritor object writes on a thread of its own, so that the main thread never waits for
// a disk. Each request replaces the one still waiting (only the newest content matters);
// `esperar` returns once everything asked for so far is written (or failed). Every outcome
// is reported to AvisosDeArchivos, which tells the user of a failure once.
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
    // Whether the last write that ran reached the disk (true before any).
    bool alDia();

    // Whether the file now holds exactly `datos` (created 0600). On failure the system's
    // reason goes to *razon and the old file is left as it was.
    static bool escribirAtomico(const QString& ruta, const QByteArray& datos, QString* razon = nullptr);
    // The same, and the outcome reported to AvisosDeArchivos.
    static bool guardar(const QString& ruta, const QByteArray& datos);

    // A file that exists but cannot be read or decoded would be replaced whole by the next
    // save. Keeps its contents beside it as "NAME.ilegible-<UTC time>" (0600) and returns
    // that path: `leidos` are its bytes, or null when it could not be read at all (it is then
    // moved aside unread, and so is a file whose copy could not be written). Returns nothing
    // when an earlier copy already holds these very bytes (a file that stays broken is kept
    // once) or when nothing could be kept.
    static QString apartarIlegible(const QString& ruta, const QByteArray* leidos);

    // A process killed in the middle of a save leaves its temporary file (".NAME.XXXXXX")
    // beside the target for good. Removes those in `carpeta` whose NAME `esNuestro` accepts,
    // and only when no writer holds them: a writer keeps its temporary locked until it has
    // renamed it into place, so one that is alive, here or in another process, is left alone.
    // How many were removed.
    static int quitarTemporalesHuerfanos(const QString& carpeta, const std::function<bool(const QString& nombre)>& esNuestro);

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
    bool alDia_ = true;
    bool fin_ = false;
    std::thread hilo_;
};
