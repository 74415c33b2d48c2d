#include "sync/Nube.h"

#include "addressbook/Libreta.h"
#include "platform/Escritor.h"
#include "platform/Paquete.h"
#include "platform/Texto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// ---------------------------------------------------------------- bookkeeping file

QByteArray Nube::Memoria::codificar() const {
    QJsonObject o;
    if (token) o.insert(QStringLiteral("token"), QString::fromLatin1(token->toBase64()));
    QJsonArray p, b;
    for (const QString& k : pendientes) p.append(k);
    for (const QString& k : borrados) b.append(k);
    o.insert(QStringLiteral("pendientes"), p);
    o.insert(QStringLiteral("borrados"), b);
    QJsonObject s;
    for (auto it = sistema.constBegin(); it != sistema.constEnd(); ++it)
        s.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    o.insert(QStringLiteral("sistema"), s);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {
std::optional<QByteArray> base64(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return *r;
}

std::optional<QSet<QString>> conjunto(const QJsonValue& v) {
    if (!v.isArray()) return std::nullopt;
    QSet<QString> out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString()) return std::nullopt;
        out.insert(e.toString());
    }
    return out;
}
}  // namespace

std::optional<Nube::Memoria> Nube::Memoria::decodificar(const QByteArray& json) {
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    Memoria m;
    const QJsonValue t = o.value(QStringLiteral("token"));
    if (!t.isUndefined() && !t.isNull()) {
        auto b = base64(t);
        if (!b) return std::nullopt;
        m.token = *b;
    }
    auto p = conjunto(o.value(QStringLiteral("pendientes")));
    auto d = conjunto(o.value(QStringLiteral("borrados")));
    const QJsonValue s = o.value(QStringLiteral("sistema"));
    if (!p || !d || !s.isObject()) return std::nullopt;
    m.pendientes = *p;
    m.borrados = *d;
    const QJsonObject so = s.toObject();
    for (auto it = so.constBegin(); it != so.constEnd(); ++it) {
        auto b = base64(it.value());
        if (!b) return std::nullopt;
        m.sistema.insert(it.key(), *b);
    }
    return m;
}

// ---------------------------------------------------------------- engine

QString Nube::identificadorContenedor() {
    return QStringLiteral("iCloud.") + Paquete::identificador() + QStringLiteral(".libreta");
}

Nube::Nube() : Nube(Entorno{}) {}

Nube::~Nube() = default;  // the writer finishes what was asked of it

Nube::Nube(Entorno entorno, QObject* parent)
    : QObject(parent), carpeta_(std::move(entorno.carpeta)), libreta_(entorno.libreta),
      escritor_(std::make_unique<Escritor>()) {
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Nube::esperarEscritura);
    if (!carpeta_) carpeta_ = [] { return Libreta::carpeta(); };
    estado_ = Texto::t("Sin iCloud en esta compilación");
    disponible_ = entorno.disponible ? *entorno.disponible
                                     : Paquete::derechos().contenedoresICloud.contains(identificadorContenedor());
    programada_.setSingleShot(true);
    programada_.setInterval(1500);
    connect(&programada_, &QTimer::timeout, this, &Nube::sincronizar);
    temporizador_.setInterval(120 * 1000);
    connect(&temporizador_, &QTimer::timeout, this, &Nube::sincronizar);

    QFile f(archivo());
    if (f.open(QIODevice::ReadOnly)) {
        if (auto m = Memoria::decodificar(f.readAll())) memoria_ = std::move(*m);
    }
}

Nube& Nube::compartida() {
    static Nube* una = new Nube();
    return *una;
}

Libreta& Nube::libreta() { return libreta_ ? *libreta_ : Libreta::compartida(); }

QString Nube::archivo() const { return QDir(carpeta_()).filePath(QStringLiteral("nube.json")); }

void Nube::fijarEstado(const QString& texto) {
    if (estado_ == texto) return;
    estado_ = texto;
    Q_EMIT estadoCambiado();
}

void Nube::arrancar() {
    if (!disponible_) {
        libreta().primeraSincronizacionLista();
        return;
    }
    fijarEstado(Texto::t("Conectando con iCloud…"));
    // First start on this device: everything goes up. The file is written by the next mark
    // or the end of the next upload or download.
    if (!memoria_.token) marcarTodoPendiente();
    temporizador_.start();
    QTimer::singleShot(0, this, &Nube::sincronizar);
}

void Nube::sincronizar() {
    if (!disponible_ || ocupada_) return;
}

void Nube::programar() {
    if (!disponible_) return;
    programada_.start();  // restarting cancels the pass armed by the previous change
}

void Nube::recordar() {
    // Encoded here, written beside the main thread (a mark comes with every keystroke of
    // an edit, and a flush to disk may wait behind the address book's own).
    const QByteArray datos = memoria_.codificar();
    QDir().mkpath(carpeta_());
    escritor_->pedir(archivo(), [datos]() -> std::optional<QByteArray> { return datos; });
}

void Nube::esperarEscritura() { escritor_->esperar(); }

void Nube::marcarPendiente(const QString& clave) {
    memoria_.pendientes.insert(clave);
    memoria_.borrados.remove(clave);
    recordar();
    programar();
}

void Nube::marcarBorrado(const QString& clave) {
    memoria_.borrados.insert(clave);
    memoria_.pendientes.remove(clave);
    recordar();
    programar();
}

void Nube::marcarTodoPendiente() {
    Libreta& l = libreta();
    QStringList claves;
    for (const Servidor& s : l.servidores())
        if (!s.esLocal) claves << Libreta::claveDe(s);
    for (const Fragmento& f : l.fragmentos()) claves << Libreta::claveDe(f);
    for (const Grupo& g : l.gruposDeclarados()) claves << Libreta::claveDe(g);
    for (const Llave& k : l.llaves()) claves << Libreta::claveDe(k);
    for (const QString& k : claves) memoria_.pendientes.insert(k);
    memoria_.sistema.clear();
}

QString Nube::clave(const QString& tipo, const QString& nombre) {
    if (tipo == QLatin1String("Fragmento")) return QStringLiteral("F:") + nombre;
    if (tipo == QLatin1String("Grupo")) return QStringLiteral("G:") + nombre;
    if (tipo == QLatin1String("Llave")) return QStringLiteral("K:") + nombre;
    return nombre;
}

QString Nube::nombre(const QString& clave) {
    const qsizetype dos = clave.indexOf(QLatin1Char(':'));
    return dos < 0 ? clave : clave.mid(dos + 1);
}
