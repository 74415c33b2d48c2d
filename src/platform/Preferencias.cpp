/*
 * Keeps the settings as one JSON object, loaded from its file on first access. fijar and quitar
 * rewrite the whole object through Escritor and then emit cambio for the key. A file that exists
 * but cannot be opened, read or parsed as an object is kept aside through apartar, the user is
 * warned, and the empty defaults stand. recargar forgets what was loaded and reads the file again.
 */
#include "platform/Preferencias.h"

#include "platform/AvisosDeArchivos.h"
#include "platform/Escritor.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <sys/stat.h>

Preferencias::Preferencias(QString archivo, QObject* parent) : QObject(parent), archivo_(std::move(archivo)) {}

QString Preferencias::archivoPorOmision() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(QStringLiteral("Pellmora/preferencias.json"));
}

Preferencias& Preferencias::compartidas() {
    // Created on first use and never deleted, so it stays valid for every later caller.
    static Preferencias* unica = new Preferencias(archivoPorOmision());
    return *unica;
}

void Preferencias::cargarSiHaceFalta() const {
    if (cargado_) return;
    // Set before reading, so a broken file is set aside and reported only once rather than at
    // every access.
    cargado_ = true;
    QFile f(archivo_);
    if (!f.open(QIODevice::ReadOnly)) {
        // A missing file just means defaults, with no warning; one that exists but cannot be
        // opened is moved aside unread.
        if (QFileInfo::exists(archivo_)) apartar(nullptr);
        return;
    }
    const QByteArray leidos = f.readAll();
    // Opening can succeed while reading still fails; such bytes are not trusted.
    const bool ok = f.error() == QFileDevice::NoError;
    f.close();
    const QJsonDocument doc = ok ? QJsonDocument::fromJson(leidos) : QJsonDocument();
    if (doc.isObject()) {
        datos_ = doc.object();
        return;
    }
    datos_ = QJsonObject();
    // An empty file holds nothing to lose.
    if (!ok || !leidos.isEmpty()) apartar(ok ? &leidos : nullptr);
}

// Settings that cannot be read would be overwritten by the next setting: kept aside first,
// and the user told where, once.
void Preferencias::apartar(const QByteArray* leidos) const {
    const QString copia = Escritor::apartarIlegible(archivo_, leidos);
    // Empty when an earlier copy already holds these bytes or nothing could be kept; the user is
    // then not warned again.
    if (copia.isEmpty()) return;
    apartado_ = copia;
    AvisosDeArchivos::compartidos().avisar(
        Texto::rellenar(Texto::t("No pude leer tus preferencias (preferencias.json). Las guardé aparte, sin cambios, como "
                                 "%@, y sigo con los valores de fábrica."),
                        {Rutas::abreviarCasa(copia)}));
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
    // A value of the wrong JSON type gives the default: a stored string "true" yields porOmision.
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
    // The folder is the user's own, as every per-user settings folder is.
    const QString carpeta = QFileInfo(archivo_).absolutePath();
    if (!QFileInfo::exists(carpeta)) {
        // mkpath creates the parents, and mkdir then makes the last folder itself with mode 0700
        // (less the umask).
        QDir().mkpath(QFileInfo(carpeta).absolutePath());
        ::mkdir(QFile::encodeName(carpeta).constData(), 0700);
    }
    // A failed save leaves the file as it was; the whole store is written again at the next
    // change.
    return Escritor::guardar(archivo_, QJsonDocument(datos_).toJson(QJsonDocument::Indented));
}

void Preferencias::fijar(const QString& clave, const QJsonValue& v) {
    cargarSiHaceFalta();
    datos_.insert(clave, v);
    // The value in memory changes, and cambio is emitted, whatever guardar returns.
    guardar();
    Q_EMIT cambio(clave);
}

void Preferencias::quitar(const QString& clave) {
    cargarSiHaceFalta();
    // A key that is not there causes no write and no signal.
    if (!datos_.contains(clave)) return;
    datos_.remove(clave);
    guardar();
    Q_EMIT cambio(clave);
}
