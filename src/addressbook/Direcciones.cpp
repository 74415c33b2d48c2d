#include "addressbook/Direcciones.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>

namespace Direcciones {
namespace {
// A small file: one entry per server with a stored secret.
constexpr qint64 kTamanoMaximo = 16 * 1024 * 1024;
QMutex candado;

QString archivo(const QString& carpeta) { return QDir(carpeta).filePath(QStringLiteral("direcciones-confirmadas.json")); }

QJsonObject leer(const QString& carpeta) {
    QFile f(archivo(carpeta));
    if (!f.open(QIODevice::ReadOnly) || f.size() > kTamanoMaximo) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void escribir(const QString& carpeta, const QJsonObject& o) {
    QDir().mkpath(carpeta);
    QSaveFile f(archivo(carpeta));
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    f.commit();
}
}  // namespace

QString de(const Servidor& s) { return s.usuario + QLatin1Char('@') + s.host + QLatin1Char(':') + QString::number(s.puerto); }

QString mostrada(const Servidor& s) {
    return s.puerto == 22 ? s.destino() : s.destino() + QLatin1Char(':') + QString::number(s.puerto);
}

std::optional<QString> confirmada(const QString& carpeta, const QUuid& id) {
    QMutexLocker l(&candado);
    const QJsonValue v = leer(carpeta).value(textoUUID(id));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

void confirmar(const QString& carpeta, const QUuid& id, const QString& direccion) {
    QMutexLocker l(&candado);
    QJsonObject o = leer(carpeta);
    if (o.value(textoUUID(id)) == QJsonValue(direccion)) return;
    o.insert(textoUUID(id), direccion);
    escribir(carpeta, o);
}

void confirmarFaltantes(const QString& carpeta, const QList<Servidor>& servidores) {
    QMutexLocker l(&candado);
    std::optional<QJsonObject> o;
    bool cambio = false;
    for (const Servidor& s : servidores) {
        if (s.esLocal || (!s.conContrasena && !s.llaveID)) continue;
        if (!o) o = leer(carpeta);
        const QString clave = textoUUID(s.id);
        if (o->contains(clave)) continue;
        o->insert(clave, de(s));
        cambio = true;
    }
    if (cambio) escribir(carpeta, *o);
}

}  // namespace Direcciones
