#pragma once
// The sidebar's search text turned into words, and the folding both sides of a match share.
#include <QString>
#include <QStringList>

struct Servidor;

namespace Busqueda {

// Case folded, diacritics removed, full- and half-width forms made standard; no locale.
QString plegar(const QString& texto);

// The folded text split at white space (line breaks included), empty pieces dropped.
QStringList palabras(const QString& texto);

// The entry's name, host, user, group, notes and folder, joined by spaces and folded:
// the text the search words are looked for in.
QString textoDe(const Servidor& s);

// Whether every word appears somewhere in the entry's folded text.
bool coincide(const Servidor& s, const QStringList& palabras);

}  // namespace Busqueda
