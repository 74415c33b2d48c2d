/*
 * Reads rm's error output line by line and keeps only the lines the pattern matches as complaints,
 * undoing the shell quoting of each named path. sinComillas walks the UTF-8 bytes through three
 * quoting forms: plain single quotes, a backslash before one character, and $'...' with C-style
 * escapes. leer keeps the quoted text whenever unquoting fails.
 */
#include "transfer/QuejasRm.h"

#include "platform/Texto.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

namespace QuejasRm {

// $'\303\261' is written for bytes that are no character of the server's character type.
std::optional<QString> sinComillas(const QString& citado) {
    // Bytes rather than characters, so that octal escapes can rebuild the bytes of a multi-byte
    // character before the result is decoded as a whole.
    const QByteArray t = citado.toUtf8();
    QByteArray r;
    qsizetype i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '\'') {
            // Inside plain single quotes nothing is escaped; a quote that never closes gives
            // nothing.
            const qsizetype fin = t.indexOf('\'', i + 1);
            if (fin < 0) return std::nullopt;
            r += t.mid(i + 1, fin - i - 1);
            i = fin + 1;
        } else if (c == '\\') {
            if (i + 1 >= t.size()) return std::nullopt;
            r += t[i + 1];
            i += 2;
        } else if (c == '$' && i + 1 < t.size() && t[i + 1] == '\'') {
            i += 2;
            for (;;) {
                if (i >= t.size()) return std::nullopt;
                const char d = t[i];
                if (d == '\'') {
                    ++i;
                    break;
                }
                if (d != '\\') {
                    r += d;
                    ++i;
                    continue;
                }
                if (i + 1 >= t.size()) return std::nullopt;
                const char e = t[i + 1];
                i += 2;
                switch (e) {
                case 'a': r += '\a'; break;
                case 'b': r += '\b'; break;
                case 'e': r += '\x1b'; break;
                case 'f': r += '\f'; break;
                case 'n': r += '\n'; break;
                case 'r': r += '\r'; break;
                case 't': r += '\t'; break;
                case 'v': r += '\v'; break;
                default:
                    if (e >= '0' && e <= '7') {
                        int valor = e - '0';
                        // The first digit plus up to two more: \303 gives 3*64 + 0*8 + 3 = 195;
                        // the mask keeps one byte even for \777.
                        for (int n = 0; n < 2 && i < t.size() && t[i] >= '0' && t[i] <= '7'; ++n) valor = valor * 8 + (t[i++] - '0');
                        r += char(valor & 0xff);
                    } else {
                        r += e;  // \\, \', \"
                    }
                }
            }
        } else {
            // rm quotes every name whole; a bare character is none of its writing.
            return std::nullopt;
        }
    }
    return Texto::desdeUtf8(r);
}

QList<Queja> leer(const QString& errores) {
    // GNU rm's, then BusyBox's.
    static const QRegularExpression queja(QStringLiteral(R"(^rm: (?:cannot|can't) remove ((?:'|\$').*'): ([^:]+)$)"));
    QList<Queja> r;
    for (QString l : errores.split(QLatin1Char('\n'))) {
        while (!l.isEmpty() && l.back().isSpace()) l.chop(1);
        const QRegularExpressionMatch m = queja.match(l);
        if (!m.hasMatch()) continue;
        // The greedy capture runs to the last quote before ": reason", so a name holding "': "
        // stays whole.
        const std::optional<QString> ruta = sinComillas(m.captured(1));
        r.append({ruta.value_or(m.captured(1)), m.captured(2)});
    }
    return r;
}

}  // namespace QuejasRm
