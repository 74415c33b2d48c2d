// The public part that OpenSSH's own private-key format keeps in the clear. Its own file:
// it reads bytes from outside and is built once more under the sanitizers.
#include "addressbook/Keygen.h"

#include <QByteArrayView>

namespace Keygen {
namespace {

// A big-endian length and the bytes it counts, as the SSH wire format writes strings.
std::optional<QByteArrayView> leerCadena(QByteArrayView& resto) {
    if (resto.size() < 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(resto.data());
    const quint32 largo = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    if (largo > quint32(resto.size() - 4)) return std::nullopt;
    const QByteArrayView cadena = resto.sliced(4, qsizetype(largo));
    resto = resto.sliced(4 + qsizetype(largo));
    return cadena;
}

}  // namespace

std::optional<QString> publicaEnClaro(const QByteArray& datos) {
    static const QByteArray kInicio = "-----BEGIN OPENSSH PRIVATE KEY-----";
    static const QByteArray kFin = "-----END OPENSSH PRIVATE KEY-----";
    if (datos.size() >= kTamanoMaximo) return std::nullopt;
    const qsizetype inicio = datos.indexOf(kInicio);
    if (inicio < 0) return std::nullopt;
    const qsizetype fin = datos.indexOf(kFin, inicio + kInicio.size());
    if (fin < 0) return std::nullopt;
    QByteArray base64;
    for (const char c : datos.mid(inicio + kInicio.size(), fin - inicio - kInicio.size()))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64 += c;
    const QByteArray::FromBase64Result decodificado =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decodificado) return std::nullopt;
    static const QByteArray kMagia("openssh-key-v1\0", 15);
    if (!decodificado.decoded.startsWith(kMagia)) return std::nullopt;
    QByteArrayView resto = QByteArrayView(decodificado.decoded).sliced(kMagia.size());
    // The cipher, the key-derivation function and its options; then how many keys.
    for (int i = 0; i < 3; ++i)
        if (!leerCadena(resto)) return std::nullopt;
    if (resto.size() < 4) return std::nullopt;
    const auto* n = reinterpret_cast<const unsigned char*>(resto.data());
    if ((quint32(n[0]) << 24 | quint32(n[1]) << 16 | quint32(n[2]) << 8 | quint32(n[3])) < 1) return std::nullopt;
    resto = resto.sliced(4);
    // The first key's public blob, which opens with its type name.
    const std::optional<QByteArrayView> blob = leerCadena(resto);
    if (!blob || blob->isEmpty()) return std::nullopt;
    QByteArrayView enBlob = *blob;
    const std::optional<QByteArrayView> tipo = leerCadena(enBlob);
    if (!tipo || tipo->isEmpty() || tipo->size() > 64) return std::nullopt;
    for (const char c : *tipo)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '@' || c == '.'))
            return std::nullopt;
    return QString::fromLatin1(tipo->toByteArray()) + QLatin1Char(' ') + QString::fromLatin1(blob->toByteArray().toBase64());
}

}  // namespace Keygen
