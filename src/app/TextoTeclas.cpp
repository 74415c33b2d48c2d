/*
 * Key labels come from Palabras::teclas; a tab's label is "⌘" plus position + 1, only for 0–8.
 */
#include "app/TextoTeclas.h"

#include "platform/Palabras.h"

namespace TextoTeclas {

QString nativo(const QString& texto) { return Palabras::teclas(texto); }

QString dePestana(int i) {
    if (i < 0 || i > 8) return {};
    return nativo(QStringLiteral("⌘") + QString::number(i + 1));
}

}  // namespace TextoTeclas
