#pragma once
// Takes apart what a producer writes on its error output while its stream flows on the
// other: ordinary error text, and a preamble that begins after a line holding the mark
// alone. The preamble is made of records, each ended by a NUL byte (a record may hold line
// feeds, as file names do), and ends with an empty record: a NUL at its very start or
// right after the NUL of a record. What comes before the mark's line and after the
// preamble is error text, passed on as it arrives. Bytes may come in pieces of any size.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <functional>

class SeparadorPreambulo {
public:
    enum class Fase { buscando, dentro, hecho };

    // A preamble longer than `maximo` bytes is not kept (see entero()).
    SeparadorPreambulo(QByteArray marca, int64_t maximo);

    // Error text, in order, in pieces.
    std::function<void(const char* datos, size_t largo)> alTexto;

    void alimentar(const char* datos, size_t largo);
    // The error output has ended: a line still open goes to the text. A preamble that did
    // not end stays unfinished (fase() is not `hecho`).
    void terminar();

    Fase fase() const { return fase_; }
    // The preamble fitted in its limit; false also before it has ended.
    bool entero() const { return fase_ == Fase::hecho && entero_; }
    // The preamble's records, each with its NUL; empty unless entero(). Takes them out.
    QByteArray tomar();

private:
    void texto(const char* d, size_t n) {
        if (n > 0 && alTexto) alTexto(d, n);
    }
    void guardar(const char* d, size_t n);

    QByteArray marca_;
    int64_t maximo_;
    Fase fase_ = Fase::buscando;
    // The line being read while looking for the mark, as long as it may still be the mark.
    QByteArray linea_;
    bool lineaDescartada_ = false;
    QByteArray preambulo_;
    bool entero_ = true;
    bool trasNul_ = true;
};
