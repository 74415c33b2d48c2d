#include "platform/Preferencias.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

Preferencias::Preferencias(QString archivo, QObject* parent) : QObject(parent), archivo_(std::move(archivo)) {}

QString Preferencias::archivoPorOmision() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(QStringLiteral("Pellmora/preferencias.json"));
}

Preferencias& Preferencias::compartidas() {
    static Preferencias* unica = new Preferencias(archivoPorOmision());
    return *unica;
}

void Preferencias::cargarSiHaceFalta() const {
    if (cargado_) return;
    cargado_ = true;
    QFile f(archivo_);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    datos_ = doc.isObject() ? doc.object() : QJsonObject();
}

void Preferencias::recargar() {
    cargado_ = false;
    datos_ = {};
    cargarSiHaceFalta();
}

std::optional<QJsonValue> Preferencias::valor(const QString& clave) const {
    cargarSiHaceFalta();
    auto it = datos_.constFind(clave);
    if (it == datos_.constEnd()) return std::nullopt;
    return it.value();
}

bool Preferencias::booleano(const QString& clave, bool porOmision) const {
    auto v = valor(clave);
    return v && v->isBool() ? v->toBool() : porOmision;
}

double Preferencias::numero(const QString& clave, double porOmision) const {
    auto v = valor(clave);
    return v && v->isDouble() ? v->toDouble() : porOmision;
}

QString Preferencias::texto(const QString& clave, const QString& porOmision) const {
    auto v = valor(clave);
    return v && v->isString() ? v->toString() : porOmision;
}

bool Preferencias::guardar() const {
    QDir().mkpath(QFileInfo(archivo_).absolutePath());
    QSaveFile f(archivo_);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QJsonDocument(datos_).toJson(QJsonDocument::Indented));
    return f.commit();
}

void Preferencias::fijar(const QString& clave, const QJsonValue& v) {
    cargarSiHaceFalta();
    datos_.insert(clave, v);
    guardar();
    Q_EMIT cambio(clave);
}

void Preferencias::quitar(const QString& clave) {
    cargarSiHaceFalta();
    if (!datos_.contains(clave)) return;
    datos_.remove(clave);
    guardar();
    Q_EMIT cambio(clave);
}
