#include "transfer/LectorTar.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int kBloque = 512;
// The largest size whose padding to a whole block still fits in 64 bits.
constexpr int64_t kTamanoMaximo = (std::numeric_limits<int64_t>::max() / kBloque) * kBloque - kBloque;

int64_t acolchado(int64_t tamano) { return (tamano + kBloque - 1) / kBloque * kBloque; }

std::optional<QString> utf8(const char* datos, int64_t largo) {
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(QByteArrayView(datos, largo));
    if (dec.hasError()) return std::nullopt;
    return s;
}

bool todoCeros(const char* bloque) {
    for (int i = 0; i < kBloque; ++i)
        if (bloque[i] != 0) return false;
    return true;
}

}  // namespace

int64_t LectorTar::tamano(const char* bloque) {
    const auto* c = reinterpret_cast<const unsigned char*>(bloque + 124);
    if (c[0] & 0x80) {
        // Base-256. A leading 0xff byte is a negative number, which no real entry has.
        if (c[0] == 0xff) return 0;
        uint64_t v = c[0] & 0x7f;
        for (int i = 1; i < 12; ++i) {
            if (v > (uint64_t(kTamanoMaximo) >> 8)) return kTamanoMaximo;
            v = (v << 8) | c[i];
        }
        return v > uint64_t(kTamanoMaximo) ? kTamanoMaximo : int64_t(v);
    }
    // Octal. Some writers pad the field with leading spaces: they are no digits, and
    // reading them as the end of the number would make every such size 0.
    int i = 0;
    while (i < 12 && c[i] == ' ') ++i;
    bool negativo = false;
    if (i < 12 && (c[i] == '+' || c[i] == '-')) {
        negativo = c[i] == '-';
        ++i;
    }
    int64_t v = 0;
    bool alguno = false;
    for (; i < 12 && c[i] != 0 && c[i] != ' '; ++i) {
        if (c[i] < '0' || c[i] > '7') return 0;
        if (v > (kTamanoMaximo >> 3)) return kTamanoMaximo;
        v = v * 8 + (c[i] - '0');
        alguno = true;
    }
    if (!alguno || negativo) return 0;
    return std::min(v, kTamanoMaximo);
}

QString LectorTar::cadena(const char* bloque, int desplazamiento, int largo) {
    const char* p = bloque + desplazamiento;
    const void* nul = std::memchr(p, 0, size_t(largo));
    const int64_t n = nul ? static_cast<const char*>(nul) - p : largo;
    return utf8(p, n).value_or(QString());
}

void LectorTar::alimentar(const char* datos, int64_t largo) {
    if (!sanear) return recorrer(const_cast<char*>(datos), largo);  // read, never written
    QByteArray copia(datos, largo);
    recorrer(copia.data(), largo);
}

void LectorTar::alimentar(char* datos, int64_t largo) { recorrer(datos, largo); }

int64_t LectorTar::retener() {
    // A header cut short: nothing of a long-name or pax body is gathered yet (that would
    // hold a whole header already).
    if (!sanear || pendienteDatos > 0 || resto.isEmpty() || resto.size() >= kBloque) return 0;
    const int64_t n = resto.size();
    resto.clear();
    return n;
}

void LectorTar::recorrer(char* datos, int64_t largo) {
    // Works on the chunk in place; `resto` only ever gathers a header (and the body of a
    // long-name or pax entry) that the chunk does not hold whole.
    char* p = datos;
    int64_t n = largo;
    for (;;) {
        if (pendienteDatos > 0) {
            const int64_t k = std::min(pendienteDatos, n);
            const int64_t r = std::min(pendienteReal, k);
            pendienteDatos -= k;
            pendienteReal -= r;
            p += k;
            n -= k;
            if (actual && r > 0 && alAvanzar) alAvanzar(*actual, r);
            if (pendienteDatos > 0) return;
        }

        char* bloque;
        if (resto.isEmpty() && n >= kBloque) {
            bloque = p;
        } else {
            // `resto` may already hold a whole header waiting for its long-name body.
            const int64_t falta = std::min<int64_t>(std::max<int64_t>(kBloque - resto.size(), 0), n);
            resto.append(p, falta);
            p += falta;
            n -= falta;
            if (resto.size() < kBloque) return;
            bloque = resto.data();
        }

        if (todoCeros(bloque)) {
            if (bloque == p) { p += kBloque; n -= kBloque; }
            resto.clear();
            continue;
        }

        const char tipo = bloque[156];
        if (tipo == 'x' || tipo == 'L') {
            const int64_t t = tamano(bloque);
            const int64_t relleno = acolchado(t);
            if (t > kCuerpoMaximo) {
                // Too large to be a name: skipped like any entry we do not read.
                cabecera(bloque);
                pendienteDatos = relleno;
                pendienteReal = 0;
                actual.reset();
                if (bloque == p) { p += kBloque; n -= kBloque; }
                resto.clear();
                continue;
            }
            // Gather header and body in `resto` unless the chunk holds both.
            if (bloque == p && n >= kBloque + relleno) {
                cabecera(bloque);
                cuerpo(tipo, p + kBloque, t);
                p += kBloque + relleno;
                n -= kBloque + relleno;
                continue;
            }
            if (bloque == p) {
                resto.append(p, kBloque);
                p += kBloque;
                n -= kBloque;
            }
            const int64_t necesito = kBloque + relleno - resto.size();
            const int64_t toma = std::min(necesito, n);
            if (toma > 0) resto.append(p, toma);
            p += toma;
            n -= toma;
            if (toma < necesito) return;
            cabecera(resto.data());
            cuerpo(tipo, resto.constData() + kBloque, t);
            resto.clear();
            continue;
        }

        cabecera(bloque);
        if (bloque == p) { p += kBloque; n -= kBloque; }
        resto.clear();
    }
}

namespace {

void sumaDeControl(char* bloque) {
    std::memset(bloque + 148, ' ', 8);
    unsigned suma = 0;
    for (int i = 0; i < kBloque; ++i) suma += static_cast<unsigned char>(bloque[i]);
    char campo[9];
    std::snprintf(campo, sizeof campo, "%06o", suma & 0777777);
    std::memcpy(bloque + 148, campo, 6);
    bloque[154] = 0;
    bloque[155] = ' ';
}

// Clears the set-user-id and set-group-id bits of the mode field, in whichever of the two
// encodings it is written. Whether anything changed.
bool sinSetId(char* bloque) {
    auto* c = reinterpret_cast<unsigned char*>(bloque + 100);
    if (c[0] & 0x80) {
        // Base-256, big-endian: the two bits sit in the next-to-last byte.
        if (!(c[6] & 0x0c)) return false;
        c[6] &= ~0x0c;
        return true;
    }
    int i = 0;
    while (i < 8 && c[i] == ' ') ++i;
    const int desde = i;
    uint32_t v = 0;
    for (; i < 8 && c[i] >= '0' && c[i] <= '7'; ++i) v = v * 8 + (c[i] - '0');
    if (!(v & 06000)) return false;
    v &= ~uint32_t(06000);
    // The same digits, right-aligned in the same place: the value only shrank.
    for (int j = i - 1; j >= desde; --j, v >>= 3) c[j] = static_cast<unsigned char>('0' + (v & 7));
    return true;
}

}  // namespace

void LectorTar::cabecera(char* bloque) {
    if (sanear) {
        const char t = bloque[156];
        if (t == '3' || t == '4' || t == '6') {
            bloque[156] = 'V';
            sumaDeControl(bloque);
        } else if (t != 'x' && t != 'g' && t != 'L' && t != 'K' && sinSetId(bloque)) {
            sumaDeControl(bloque);
        }
    }
    const char tipo = bloque[156];
    const bool meta = tipo == 'x' || tipo == 'L';
    QString nombre;
    if (nombreLargo) {
        nombre = *nombreLargo;
    } else {
        const QString corto = cadena(bloque, 0, 100);
        const QString prefijo = cadena(bloque, 345, 155);
        nombre = prefijo.isEmpty() ? corto : prefijo + QLatin1Char('/') + corto;
    }
    nombreLargo.reset();
    int64_t t = tamano(bloque);
    if (!meta && tamanoLargo) t = *tamanoLargo;
    tamanoLargo.reset();

    if (meta) return;  // its body is read by cuerpo()
    if (tipo == 0 || tipo == '0') {
        actual = nombre;
        pendienteDatos = acolchado(t);
        pendienteReal = t;
        if (alEmpezar) alEmpezar(nombre, t);
        if (t == 0 && alAvanzar) alAvanzar(nombre, 0);
        return;
    }
    pendienteDatos = acolchado(t);
    pendienteReal = 0;
    actual.reset();
}

void LectorTar::cuerpo(char tipo, const char* datos, int64_t t) {
    if (tipo == 'L') {
        auto s = utf8(datos, t);
        if (!s) {
            nombreLargo.reset();
            return;
        }
        int a = 0, b = int(s->size());
        while (a < b && s->at(a) == QChar(0)) ++a;
        while (b > a && s->at(b - 1) == QChar(0)) --b;
        nombreLargo = s->mid(a, b - a);
        return;
    }
    // pax records: "<length> <key>=<value>\n", the length counting the whole record.
    // Reading by length keeps a name that holds a line feed whole.
    int64_t i = 0;
    while (i < t) {
        int64_t j = i;
        int64_t largo = 0;
        while (j < t && datos[j] >= '0' && datos[j] <= '9' && largo < t) largo = largo * 10 + (datos[j++] - '0');
        if (j == i || j >= t || datos[j] != ' ' || largo <= j - i + 1 || i + largo > t || datos[i + largo - 1] != '\n') break;
        const char* clave = datos + j + 1;
        const char* fin = datos + i + largo - 1;  // the line feed
        const char* igual = static_cast<const char*>(std::memchr(clave, '=', size_t(fin - clave)));
        if (igual) {
            const QByteArrayView k(clave, igual - clave);
            const char* valor = igual + 1;
            if (k == "path") {
                if (auto v = utf8(valor, fin - valor)) nombreLargo = *v;
            } else if (k == "size") {
                int64_t v = 0;
                bool ok = valor < fin;
                for (const char* c = valor; c < fin && ok; ++c) {
                    if (*c < '0' || *c > '9' || v > kTamanoMaximo / 10) ok = false;
                    else v = v * 10 + (*c - '0');
                }
                if (ok) tamanoLargo = std::min(v, kTamanoMaximo);
            }
        }
        i += largo;
    }
}
