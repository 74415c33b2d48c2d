#include "platform/Idioma.h"

#include "platform/Paquete.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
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

namespace {

// The dates of a file dialog's list in the default locale. Qt's file system model writes them
// in the session's locale ("14 Dec 2026" under a C or English session).
class FechasDelIdioma : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& i, int rol) const override {
        if (rol == Qt::DisplayRole && i.column() == kColumnaFecha)
            if (const auto* modelo = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QDateTime cuando = modelo->lastModified(mapToSource(i));
                if (cuando.isValid()) return QLocale().toString(cuando, QLocale::ShortFormat);
            }
        return QIdentityProxyModel::data(i, rol);
    }

private:
    static constexpr int kColumnaFecha = 3;
};

// Every file dialog Qt draws itself gets the dates above when it is first shown (its list
// exists only from then on); a native dialog is the desktop's and speaks the desktop's
// language.
class DialogosDeArchivos : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* d = qobject_cast<QFileDialog*>(o))
                if (!d->proxyModel() && d->findChild<QFileSystemModel*>()) d->setProxyModel(new FechasDelIdioma(d));
        return false;
    }
};

}  // namespace

QStringList instalar() {
    static bool hecho = false;
    static QStringList cargados;
    if (hecho || !QCoreApplication::instance()) return cargados;
    hecho = true;
    QLocale::setDefault(app());
    QCoreApplication::instance()->installEventFilter(new DialogosDeArchivos(QCoreApplication::instance()));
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
