/*
 * Prepares text for display in three ways. visible escapes control and invisible characters,
 * walking the UTF-16 units one by one. rellenar fills placeholders from left to right with values
 * from a list. bytes writes a count in decimal units, moving up a unit while the rounded value
 * reaches 1000.
 */
#include "platform/Texto.h"

#include "platform/Idioma.h"
#include "platform/Paquete.h"

#include <QLocale>

#include <cmath>

namespace Texto {

QString visible(const QString& texto) {
    QString r;
    r.reserve(texto.size());
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto[i];
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n': r += QStringLiteral("\\n"); continue;
        case u'\r': r += QStringLiteral("\\r"); continue;
        case u'\t': r += QStringLiteral("\\t"); continue;
        default: break;
        }
        // C0, DEL and C1 controls.
        if (u < 0x20 || (u >= 0x7f && u < 0xa0)) {
            // C0, DEL and C1 controls become two hex digits: ESC (0x1b) gives "\x1b" and DEL gives
            // "\x7f".
            r += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
            continue;
        }
        char32_t punto = u;
        // A surrogate pair is read as one code point so that format characters above U+FFFF, such
        // as tags, are caught. A lone surrogate keeps its own value.
        if (c.isHighSurrogate() && i + 1 < texto.size() && texto[i + 1].isLowSurrogate())
            punto = QChar::surrogateToUcs4(c, texto[i + 1]);
        // The separators that end a line, and every format character: the marks that turn
        // the direction of what follows ("\u202e" makes "txt.exe" read "exe.txt"), and the
        // invisible ones (U+200B, U+FEFF, tags...) that make two names look alike.
        if (punto == 0x2028 || punto == 0x2029 || QChar::category(punto) == QChar::Other_Format) {
            if (punto > 0xffff) {
                r += QStringLiteral("\\U%1").arg(uint(punto), 8, 16, QLatin1Char('0'));
                // The escape stands for both units of the pair, so the low surrogate is skipped.
                ++i;
            } else {
                r += QStringLiteral("\\u%1").arg(uint(punto), 4, 16, QLatin1Char('0'));
            }
            continue;
        }
        r += c;
    }
    return r;
}

QString rellenar(const QString& plantilla, const QStringList& valores) {
    QString r;
    r.reserve(plantilla.size() + 32);
    int siguiente = 0;
    for (qsizetype i = 0; i < plantilla.size(); ++i) {
        const QChar c = plantilla[i];
        if (c != QLatin1Char('%')) { r += c; continue; }
        const QStringView resto = QStringView(plantilla).mid(i + 1);
        if (resto.startsWith(QLatin1Char('%'))) {
            r += QLatin1Char('%');
            i += 1;
        } else if (resto.startsWith(QLatin1Char('@'))) {
            // QStringList::value gives an empty string past the end, so placeholders beyond the
            // values given come out empty.
            r += valores.value(siguiente++);
            i += 1;
        } else if (resto.startsWith(QLatin1String("lld"))) {
            r += valores.value(siguiente++);
            i += 3;
        } else {
            // A '%' followed by anything else, or at the very end, is copied as it is.
            r += c;
        }
    }
    return r;
}

QString bytes(qint64 n) {
    // Magnitudes under 1000, negative ones included, stay in bytes. Only exactly 1 takes the
    // singular.
    if (n > -1000 && n < 1000) return n == 1 ? QStringLiteral("1 byte") : QString::number(n) + QStringLiteral(" bytes");
    static const char* const unidades[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimales[] = {0, 1, 2, 2, 2, 2};
    const QLocale local;
    double v = double(n) / 1000.0;
    for (int u = 0; u < 6; ++u) {
        // Rounding may carry into the next unit (999 999 bytes are 1 MB, not 1000 KB).
        const double escala = std::pow(10.0, decimales[u]);
        // For 999999, v = 999.999 rounds to 1000 at 0 decimals, so v becomes 0.999999. At 1
        // decimal that rounds to 1.0, giving "1.0 MB". u < 5 keeps EB as the last unit, however
        // large v is.
        if (u < 5 && std::abs(std::round(v * escala) / escala) >= 1000.0) { v /= 1000.0; continue; }
        return local.toString(v, 'f', decimales[u]) + QLatin1Char(' ') + QLatin1String(unidades[u]);
    }
    return {};
}

}  // namespace Texto
