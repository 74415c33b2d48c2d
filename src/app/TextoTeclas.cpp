#include "app/TextoTeclas.h"

#include <QKeySequence>

namespace TextoTeclas {
namespace {

bool esModificador(QChar c) {
    return c == QChar(0x2318) || c == QChar(0x21E7) || c == QChar(0x2325) || c == QChar(0x2303);
}

// One combination: modifier glyphs followed by one key character.
QString combinacion(const QString& mods, QChar tecla) {
    const bool cmd = mods.contains(QChar(0x2318));
    const bool shift = mods.contains(QChar(0x21E7));
    const bool alt = mods.contains(QChar(0x2325));
    const bool ctrl = mods.contains(QChar(0x2303));
    QKeyCombination k(Qt::NoModifier, Qt::Key_unknown);
    Qt::KeyboardModifiers m;
    const bool digitoSolo = cmd && !shift && !alt && !ctrl && tecla.isDigit() && tecla != QLatin1Char('0');
    if (digitoSolo) {
        m = Qt::AltModifier;
    } else {
        if (cmd) m |= Qt::ControlModifier | Qt::ShiftModifier;
        if (shift) m |= Qt::ShiftModifier;
        if (alt) m |= Qt::AltModifier;
        if (ctrl) m |= Qt::ControlModifier;
    }
    const int codigo = QKeySequence(QString(tecla.toUpper()))[0].key();
    return QKeySequence(QKeyCombination(m, Qt::Key(codigo))).toString(QKeySequence::NativeText);
}

}  // namespace

QString nativo(const QString& texto) {
    QString salida;
    for (qsizetype i = 0; i < texto.size();) {
        if (!esModificador(texto[i])) {
            salida += texto[i++];
            continue;
        }
        qsizetype j = i;
        while (j < texto.size() && esModificador(texto[j])) ++j;
        if (j >= texto.size() || texto[j].isSpace()) {
            salida += texto.mid(i, j - i);
            i = j;
            continue;
        }
        salida += combinacion(texto.mid(i, j - i), texto[j]);
        i = j + 1;
    }
    return salida;
}

QString dePestana(int i) {
    if (i < 0 || i > 8) return {};
    return nativo(QStringLiteral("⌘") + QString::number(i + 1));
}

}  // namespace TextoTeclas
