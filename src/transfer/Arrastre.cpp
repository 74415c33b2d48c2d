/*
 * Turns file-pane drags into compact JSON under the app's own MIME type and reads them back.
 * `proveedor` builds the outgoing data. On a drop, `cargas` and `urls` split what arrives into
 * payloads and bare local file URLs, so an in-app row that carries both counts only once.
 * `importar` reads one drop, falling back to file URLs. Decoding is all-or-nothing: any malformed
 * part rejects the whole payload.
 */
#include "transfer/Arrastre.h"

#include "addressbook/Depuracion.h"
#include "platform/Paquete.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>

namespace Arrastre {

QJsonObject Elemento::aJson() const { return {{QStringLiteral("ruta"), ruta}, {QStringLiteral("dir"), dir}}; }

std::optional<Elemento> Elemento::desdeJson(const QJsonObject& o) {
    const QJsonValue r = o.value(QStringLiteral("ruta")), d = o.value(QStringLiteral("dir"));
    if (!r.isString() || !d.isBool()) return std::nullopt;
    return Elemento{r.toString(), d.toBool()};
}

QByteArray Carga::codificar() const {
    QJsonArray els;
    for (const Elemento& e : elementos) els.append(e.aJson());
    const QJsonObject o{{QStringLiteral("origen"), origen}, {QStringLiteral("elementos"), els}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Carga> Carga::decodificar(const QByteArray& datos) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(datos, &err);
    // A parse error or a top level that is not an object gives nothing.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue origen = o.value(QStringLiteral("origen")), els = o.value(QStringLiteral("elementos"));
    if (!origen.isString() || !els.isArray()) return std::nullopt;
    Carga c{origen.toString(), {}};
    for (const QJsonValue& v : els.toArray()) {
        // One bad element rejects the whole payload, not only that element.
        if (!v.isObject()) return std::nullopt;
        auto e = Elemento::desdeJson(v.toObject());
        if (!e) return std::nullopt;
        c.elementos << *e;
    }
    return c;
}

Carga Carga::desdeUrl(const QUrl& url) {
    const QString ruta = url.toLocalFile();
    // `dir` comes from the disk at drop time; a path that does not exist gives false.
    return Carga{QStringLiteral("local"), {Elemento{ruta, QFileInfo(ruta).isDir()}}};
}

QList<Carga> Carga::importar(const QMimeData& datos) {
    if (datos.hasFormat(tipo())) {
        // A payload that fails to decode falls through to the URLs, so such data still yields one
        // local payload per file URL; non-file URLs are dropped.
        if (auto c = decodificar(datos.data(tipo()))) return {*c};
    }
    QList<Carga> r;
    for (const QUrl& u : datos.urls())
        if (u.isLocalFile()) r << desdeUrl(u);
    return r;
}

QString tipo() { return Paquete::identificador() + QStringLiteral(".sftp"); }

QHash<QString, QList<Elemento>>& selecciones() {
    // A single table, built on first call and shared by every caller, with no locking.
    static QHash<QString, QList<Elemento>> s;
    return s;
}

QString lista(const QStringList& textos) {
    QStringList q;
    for (QString t : textos) {
        t.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        q << QLatin1Char('"') + t + QLatin1Char('"');
    }
    return QLatin1Char('[') + q.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QMimeData* proveedor(const QString& origen, const QList<Elemento>& elementos, const std::optional<QUrl>& urlLocal) {
    if (Depuracion::activa()) {
        QStringList rutas;
        for (const Elemento& e : elementos) rutas << e.ruta;
        // The path list is only built when tracing is on.
        Depuracion::marca(QStringLiteral("arrastre: proveedor ") + origen + QLatin1Char(' ') + lista(rutas));
    }
    auto* m = new QMimeData;
    m->setData(tipo(), Carga{origen, elementos}.codificar());
    if (urlLocal) m->setUrls({*urlLocal});
    return m;
}

QList<Carga> cargas(const QList<const QMimeData*>& proveedores) {
    QList<Carga> r;
    for (const QMimeData* m : proveedores) {
        if (!m || !m->hasFormat(tipo())) continue;
        if (auto c = Carga::decodificar(m->data(tipo()))) r << *c;
    }
    return r;
}

QList<QUrl> urls(const QList<const QMimeData*>& proveedores) {
    QList<QUrl> r;
    for (const QMimeData* m : proveedores) {
        // Data with a payload is skipped here because `cargas` already takes it.
        if (!m || m->hasFormat(tipo()) || !m->hasUrls()) continue;
        for (const QUrl& u : m->urls())
            if (u.isLocalFile()) r << u;
    }
    return r;
}

}  // namespace Arrastre
