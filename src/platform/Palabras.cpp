#include "platform/Palabras.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QTranslator>

namespace Palabras {
namespace {

#ifdef Q_OS_MACOS
constexpr bool kActiva = false;
#else
constexpr bool kActiva = true;
#endif

struct Cambio {
    const char* suya;
    const char* nuestra;
};

// Longer phrases first: a phrase is rewritten before the words inside it.
const Cambio kTabla[] = {
    {"Conectando con iCloud…", "Conectando con la carpeta de sincronización…"},
    {"Se borra del Llavero de iCloud y de todos tus dispositivos.", "Se borra del Llavero."},
    {"Llavero de iCloud", "Llavero"},
    {"iCloud", "Sincronización"},
    {"Terminal.app", "la terminal"},
    {"en Finder", "en el gestor de archivos"},
    {"Esta Mac", "Este equipo"},
    {"esta Mac", "este equipo"},
    // No menu bar here: the menus hang from the ☰ button at the end of the tab strip.
    {"desde el menú Servidor", "desde el menú ☰ › Servidor"},
    // Qt's actions take a new shortcut the moment it is set.
    {"Los cambios se ven en los menús al reabrir la app.", "Los cambios se ven en los menús al momento."},
};

bool esModificador(QChar c) {
    return c == QChar(0x2318) || c == QChar(0x21E7) || c == QChar(0x2325) || c == QChar(0x2303);
}

Qt::KeyboardModifiers modificadores(const QString& glifos, bool digitoSolo) {
    if (digitoSolo) return Qt::AltModifier;
    Qt::KeyboardModifiers m;
    if (glifos.contains(QChar(0x2318))) m |= Qt::ControlModifier | Qt::ShiftModifier;
    if (glifos.contains(QChar(0x21E7))) m |= Qt::ShiftModifier;
    if (glifos.contains(QChar(0x2325))) m |= Qt::AltModifier;
    if (glifos.contains(QChar(0x2303))) m |= Qt::ControlModifier;
    return m;
}

// The Qt key a character after the glyphs names; 0 when it names none (the glyphs stand
// alone, "Tiene que llevar ⌘.").
int tecla(const QString& texto, qsizetype i) {
    if (i >= texto.size()) return 0;
    const QChar c = texto[i];
    const bool finDeFrase = i + 1 >= texto.size() || texto[i + 1].isSpace();
    switch (c.unicode()) {
    case 0x2190: return Qt::Key_Left;
    case 0x2192: return Qt::Key_Right;
    case 0x2191: return Qt::Key_Up;
    case 0x2193: return Qt::Key_Down;
    case u'.': return finDeFrase ? 0 : Qt::Key_Period;
    case u',': return finDeFrase ? 0 : Qt::Key_Comma;
    case u'+': return Qt::Key_Plus;
    case u'-': return Qt::Key_Minus;
    case u'=': return Qt::Key_Equal;
    default: break;
    }
    if (c.isLetterOrNumber() && c.unicode() < 0x80) return QKeySequence(QString(c.toUpper()))[0].key();
    return 0;
}

// Named as Qt names them in a key sequence, so in the same language.
QString soloModificadores(Qt::KeyboardModifiers m) {
    QStringList partes;
    if (m & Qt::ControlModifier) partes << QCoreApplication::translate("QShortcut", "Ctrl");
    if (m & Qt::AltModifier) partes << QCoreApplication::translate("QShortcut", "Alt");
    if (m & Qt::ShiftModifier) partes << QCoreApplication::translate("QShortcut", "Shift");
    return partes.join(QLatin1Char('+'));
}

QString cambiarPalabras(QString texto) {
    for (const Cambio& c : kTabla) {
        const QString suya = QString::fromUtf8(c.suya);
        if (texto.contains(suya)) texto.replace(suya, QString::fromUtf8(c.nuestra));
    }
    if (texto.contains(QLatin1String("Menlo"))) texto.replace(QStringLiteral("Menlo"), familiaTerminal());
    return texto;
}

// Every text of the app's context comes out of the look-up in this platform's words; a text
// the table leaves as it is is not answered here, so the source (or a translation) stands.
class Traductor : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* contexto, const char* fuente, const char* desambiguacion, int n) const override {
        Q_UNUSED(desambiguacion);
        Q_UNUSED(n);
        if (!fuente || qstrcmp(contexto, "Pellmora") != 0) return {};
        const QString original = QString::fromUtf8(fuente);
        const QString nuestra = nuestras(original);
        return nuestra == original ? QString() : nuestra;
    }
};

}  // namespace

void instalar() {
    if (!kActiva || !QCoreApplication::instance()) return;
    static Traductor* uno = nullptr;
    if (uno) return;
    uno = new Traductor(QCoreApplication::instance());
    QCoreApplication::installTranslator(uno);
}

QString teclas(const QString& texto) {
    QString salida;
    for (qsizetype i = 0; i < texto.size();) {
        if (!esModificador(texto[i])) {
            salida += texto[i++];
            continue;
        }
        qsizetype j = i;
        while (j < texto.size() && esModificador(texto[j])) ++j;
        const QString glifos = texto.mid(i, j - i);
        // A placeholder's value comes later ("⌘%lld"): the filled-in text is rewritten then.
        if (j < texto.size() && texto[j] == QLatin1Char('%')) {
            salida += glifos;
            i = j;
            continue;
        }
        const int k = tecla(texto, j);
        const bool cmdSolo = glifos == QString(QChar(0x2318));
        const bool digitoSolo = cmdSolo && k >= Qt::Key_1 && k <= Qt::Key_9;
        const Qt::KeyboardModifiers m = modificadores(glifos, digitoSolo);
        if (!k) {
            salida += soloModificadores(m);
            i = j;
            continue;
        }
        salida += QKeySequence(QKeyCombination(m, Qt::Key(k))).toString(QKeySequence::NativeText);
        i = j + 1;
    }
    return salida;
}

QString familiaTerminal() {
    // Without a GUI application (the password-prompt mode) there is no font database.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QStringLiteral("Monospace");
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    return QFontInfo(f).family();
}

QString nuestras(const QString& texto) {
    if (!kActiva) return texto;
    return teclas(cambiarPalabras(texto));
}

}  // namespace Palabras
