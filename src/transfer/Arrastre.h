#pragma once
// What travels when rows of a file-browser pane are dragged: where the entries come from
// and which they are, as JSON under the application's own drag format; plus the current
// selection of every pane, so that a drop can widen a one-row drag to the whole selection.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QMimeData;

namespace Arrastre {

struct Elemento {
    QString ruta;
    bool dir = false;

    QJsonObject aJson() const;
    // Every key is required, with its type.
    static std::optional<Elemento> desdeJson(const QJsonObject& o);
    friend bool operator==(const Elemento&, const Elemento&) = default;
};

struct Carga {
    QString origen;  // "local", or the source server's id as upper-case UUID text
    QList<Elemento> elementos;

    QByteArray codificar() const;
    static std::optional<Carga> decodificar(const QByteArray& datos);
    // A plain file from another application: one local element.
    static Carga desdeUrl(const QUrl& url);
    // What a drop target that takes payloads reads from dropped data: the payload when
    // there is one, else one local payload per file URL.
    static QList<Carga> importar(const QMimeData& datos);
    friend bool operator==(const Carga&, const Carga&) = default;
};

// The drag format: the bundle identifier followed by ".sftp".
QString tipo();

// Origin text -> the selected entries of the pane that shows it, in listing order.
// Main thread only.
QHash<QString, QList<Elemento>>& selecciones();

// The data of one row drag. A local row also carries its file URL, so that it can be
// dropped on a file manager. The caller owns the result (QDrag takes it).
QMimeData* proveedor(const QString& origen, const QList<Elemento>& elementos, const std::optional<QUrl>& urlLocal = std::nullopt);

// The payloads among dropped data, in order; data whose payload does not decode is skipped.
QList<Carga> cargas(const QList<const QMimeData*>& proveedores);
// The local file URLs of dropped data that carries no payload (a row dragged inside the
// application carries both, and counts as a payload only).
QList<QUrl> urls(const QList<const QMimeData*>& proveedores);

// A list of texts as trace lines show it: ["a", "b"].
QString lista(const QStringList& textos);

}  // namespace Arrastre
