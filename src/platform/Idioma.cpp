#include "platform/Idioma.h"

#include <QtGlobal>

#include <locale.h>

namespace Idioma {
namespace {

bool esUtf8(const QByteArray& nombre) {
    const QByteArray n = nombre.toLower();
    return n.contains(".utf-8") || n.contains(".utf8");
}

}  // namespace

bool instalado(const QByteArray& nombre) {
    if (nombre.isEmpty()) return false;
    const locale_t l = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, nombre.constData(), locale_t(0));
    if (!l) return false;
    freelocale(l);
    return true;
}

QString utf8(const std::function<bool(const QByteArray&)>& instalado, const QByteArray& propio) {
    const QByteArray preferido = "es_MX.UTF-8";
    if (instalado(preferido)) return QString::fromLatin1(preferido);
    if (esUtf8(propio) && instalado(propio)) return QString::fromLocal8Bit(propio);
    return QStringLiteral("C.UTF-8");
}

QString utf8() {
    QByteArray propio;
    for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        propio = qgetenv(v);
        if (!propio.isEmpty()) break;
    }
    return utf8([](const QByteArray& n) { return instalado(n); }, propio);
}

}  // namespace Idioma
