#pragma once
// User texts and text comparison, one place for the whole app.
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <QStringDecoder>
#include <optional>

namespace Texto {

// Every user text is looked up in one translation context, with the Spanish text as source.
inline QString t(const char* fuente) { return QCoreApplication::translate("Pellmora", fuente); }
// A text with a count: the source writes the count as "%n" in its plural form, and the
// translation files give the forms each language needs (Spanish's singular included).
inline QString tn(const char* fuente, qlonglong n) { return QCoreApplication::translate("Pellmora", fuente, nullptr, int(n)); }

// "Exact" comparison: canonically equivalent strings are equal, case counts.
inline QString canonico(const QString& s) { return s.normalized(QString::NormalizationForm_C); }
inline bool iguales(const QString& a, const QString& b) { return a == b || canonico(a) == canonico(b); }

// Fills a looked-up text's placeholders in order, as the source texts write them: "%@" (a
// text) and "%lld" (a whole number) each take the next value; "%%" is a percent sign.
QString rellenar(const QString& plantilla, const QStringList& valores);

// A text from elsewhere (a server's file name, a synced entry's name, a title a program
// set) as it is drawn: control characters written out ("\n", "\x1b"), and so are the
// characters that end a line or act on the text around them without being seen (the
// direction overrides that make "txt.exe" read "exe.txt", zero-width ones), so that it
// cannot break a line or show as other text. What is stored and used keeps the real text.
QString visible(const QString& texto);

// A byte count as the file manager shows it: decimal units (1 KB = 1000 bytes), whole KB,
// one decimal for MB, two from GB up.
QString bytes(qint64 n);
// Bytes as text, only when they are valid UTF-8.
inline std::optional<QString> desdeUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString texto = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    return texto;
}

// Printable ASCII without a quote or a backslash: a JSON writer puts it down as it is, so
// its encoded text can be written directly.
inline bool llanoEnJson(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == QLatin1Char('"') || c == QLatin1Char('\\')) return false;
    return true;
}

}  // namespace Texto
