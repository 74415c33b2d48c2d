#pragma once
// User texts and text comparison, one place for the whole app.
#include <QCoreApplication>
#include <QString>

namespace Texto {

// Every user text is looked up in one translation context, with the Spanish text as source.
inline QString t(const char* fuente) { return QCoreApplication::translate("Pellmora", fuente); }

// "Exact" comparison: canonically equivalent strings are equal, case counts.
inline QString canonico(const QString& s) { return s.normalized(QString::NormalizationForm_C); }
inline bool iguales(const QString& a, const QString& b) { return a == b || canonico(a) == canonico(b); }

}  // namespace Texto
