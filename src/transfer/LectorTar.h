#pragma once
// Watches a tar stream on its way from one process to another and reports each regular
// file's start and how many of its content bytes went by. It reads a copy of every chunk
// and never holds file data back: only a header split across chunks, or the body of a
// long-name or pax entry, waits for the next chunk.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct LectorTar {
    QByteArray resto;
    int64_t pendienteDatos = 0;
    int64_t pendienteReal = 0;
    std::optional<QString> nombreLargo;
    // A pax "size" record overrides the next header's size field (files of 8 GiB and more
    // have no room in the octal field, and the field itself is then unreliable).
    std::optional<int64_t> tamanoLargo;
    std::optional<QString> actual;
    std::function<void(const QString&, int64_t)> alEmpezar;
    std::function<void(const QString&, int64_t)> alAvanzar;

    // Long-name and pax bodies larger than this are skipped unread rather than buffered.
    static constexpr int64_t kCuerpoMaximo = 1 << 20;

    // A stream that this machine unpacks may name any kind of entry, and the tar that unpacks
    // it as root would make device nodes and keep set-user-id bits; a FIFO anyone may make.
    // With `sanear` set, every header is rewritten in place as it passes: a device or FIFO
    // becomes an entry tar reads past without making anything (a volume label), and a mode
    // loses its set-id bits. Folders, links and files stay what they are.
    bool sanear = false;

    // The writable form rewrites headers (with `sanear`); the other only reads.
    void alimentar(char* datos, int64_t largo);
    void alimentar(const char* datos, int64_t largo);
    void alimentar(const QByteArray& trozo) { alimentar(trozo.constData(), trozo.size()); }
    // With `sanear`: how many bytes at the end of the last piece begin a header that the
    // piece did not hold whole, so that it could not be rewritten. They must not go on yet:
    // the caller hands them again at the start of the next piece. Forgets them.
    int64_t retener();

    // Header fields (public for the tests of odd encodings).
    static int64_t tamano(const char* bloque);
    static QString cadena(const char* bloque, int desplazamiento, int largo);

private:
    void recorrer(char* datos, int64_t largo);
    void cabecera(char* bloque);
    void cuerpo(char tipo, const char* datos, int64_t tamano);
};
