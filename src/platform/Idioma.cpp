#include "platform/Idioma.h"

#include "platform/Paquete.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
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

QLocale app(const QLocale& sistema) {
    if (sistema.language() == QLocale::Spanish) return sistema;
    return QLocale(QLocale::Spanish, QLocale::Mexico);
}

QLocale app() { return app(QLocale::system()); }

QString carpetaTraduccionesQt() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QStringList instalarTraducciones() {
    static bool hecho = false;
    static QStringList cargados;
    if (hecho || !QCoreApplication::instance()) return cargados;
    hecho = true;
    auto* propio = new QTranslator(QCoreApplication::instance());
    const QString es = Paquete::recurso(QStringLiteral("pellmora_es"), QStringLiteral("qm"));
    if (!es.isEmpty() && propio->load(es)) {
        QCoreApplication::installTranslator(propio);
        cargados << propio->filePath();
    } else {
        delete propio;
    }
    // Qt's own words: the file dialogs, a text field's context menu, key names, stock buttons.
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(app(), QStringLiteral("qtbase"), QStringLiteral("_"), carpetaTraduccionesQt())) {
        QCoreApplication::installTranslator(qt);
        cargados << qt->filePath();
    } else {
        delete qt;
    }
    return cargados;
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
