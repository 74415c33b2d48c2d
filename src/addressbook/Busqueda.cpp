#include "addressbook/Busqueda.h"

#include "addressbook/Modelos.h"

namespace Busqueda {
namespace {

// Full-width ASCII, the ideographic space and half-width katakana/hangul all live in these
// blocks; their compatibility mapping is exactly the width change, so only they get it
// (a full compatibility fold would also turn "²" into "2" or "ﬁ" into "fi").
bool formaDeAncho(char32_t c) { return c == 0x3000 || (c >= 0xFF01 && c <= 0xFFEE); }

}  // namespace

QString plegar(const QString& texto) {
    QString ancho;
    ancho.reserve(texto.size());
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto.at(i);
        if (formaDeAncho(c.unicode())) ancho += QString(c).normalized(QString::NormalizationForm_KC);
        else ancho += c;
    }
    const QString descompuesto = ancho.normalized(QString::NormalizationForm_D);
    QString sinMarcas;
    sinMarcas.reserve(descompuesto.size());
    for (QChar c : descompuesto) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        sinMarcas += c;
    }
    return sinMarcas.toCaseFolded().normalized(QString::NormalizationForm_C);
}

QStringList palabras(const QString& texto) {
    const QString plegado = plegar(texto);
    QStringList out;
    QString actual;
    for (QChar c : plegado) {
        if (c.isSpace()) {
            if (!actual.isEmpty()) out << actual;
            actual.clear();
        } else {
            actual += c;
        }
    }
    if (!actual.isEmpty()) out << actual;
    return out;
}

QString textoDe(const Servidor& s) {
    const QChar sp(QLatin1Char(' '));
    return plegar(s.nombre + sp + s.host + sp + s.usuario + sp + s.grupo + sp + s.notas + sp + s.carpeta);
}

bool coincide(const Servidor& s, const QStringList& ps) {
    if (ps.isEmpty()) return true;
    const QString t = textoDe(s);
    for (const QString& p : ps)
        if (!t.contains(p)) return false;
    return true;
}

}  // namespace Busqueda
