/*
 * Splits a producer's error output as it arrives. alimentar() moves through three phases: it looks
 * for the mark's line, then gathers NUL-ended preamble records, then passes the rest on as text. A
 * line is held only while it could still equal the mark. guardar() drops the preamble once it
 * passes the limit. terminar() flushes an unfinished line.
 */
#include "transfer/SeparadorPreambulo.h"

#include <cstring>
#include <utility>

SeparadorPreambulo::SeparadorPreambulo(QByteArray marca, int64_t maximo) : marca_(std::move(marca)), maximo_(maximo) {}

void SeparadorPreambulo::guardar(const char* d, size_t n) {
    if (!entero_ || n == 0) return;
    // Past the limit the kept bytes are freed and entero_ stays false, so the check above skips
    // every later record; the phase still reaches hecho.
    if (int64_t(preambulo_.size()) + int64_t(n) > maximo_) {
        entero_ = false;
        preambulo_ = QByteArray();
        return;
    }
    preambulo_.append(d, qsizetype(n));
}

void SeparadorPreambulo::alimentar(const char* d, size_t n) {
    size_t i = 0;
    while (i < n) {
        switch (fase_) {
        case Fase::buscando: {
            const void* nl = std::memchr(d + i, '\n', n - i);
            const size_t fin = nl ? size_t(static_cast<const char*>(nl) - d) : n;
            if (lineaDescartada_) {
                texto(d + i, fin - i);
            } else {
                linea_.append(d + i, qsizetype(fin - i));
                // Longer than the mark: this line is text, and goes on as it comes.
                if (linea_.size() > marca_.size()) {
                    texto(linea_.constData(), size_t(linea_.size()));
                    linea_.clear();
                    lineaDescartada_ = true;
                }
            }
            // No line feed in this piece: the open line waits in linea_ for the next piece.
            if (!nl) return;
            if (!lineaDescartada_ && linea_ == marca_) {
                fase_ = Fase::dentro;
            } else {
                texto(linea_.constData(), size_t(linea_.size()));
                texto("\n", 1);
            }
            linea_.clear();
            lineaDescartada_ = false;
            i = fin + 1;
            break;
        }
        case Fase::dentro: {
            const void* z = std::memchr(d + i, 0, n - i);
            if (!z) {
                guardar(d + i, n - i);
                trasNul_ = false;
                return;
            }
            const size_t en = size_t(static_cast<const char*>(z) - d);
            // trasNul_ survives across pieces, so a record's NUL ending one piece and a NUL
            // starting the next still make the empty, unstored ending record.
            if (en == i && trasNul_) {
                fase_ = Fase::hecho;
            } else {
                guardar(d + i, en + 1 - i);
                trasNul_ = true;
            }
            i = en + 1;
            break;
        }
        case Fase::hecho:
            texto(d + i, n - i);
            return;
        }
    }
}

void SeparadorPreambulo::terminar() {
    if (fase_ != Fase::buscando) return;
    texto(linea_.constData(), size_t(linea_.size()));
    linea_.clear();
    lineaDescartada_ = false;
}

QByteArray SeparadorPreambulo::tomar() {
    if (!entero()) return QByteArray();
    return std::exchange(preambulo_, QByteArray());
}
