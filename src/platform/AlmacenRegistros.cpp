#include "platform/AlmacenRegistros.h"

#include "platform/Texto.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFormato = 1;

QString etiquetaDe(qint64 reloj, const QString& dispositivo) {
    return QString::number(reloj) + QLatin1Char('-') + dispositivo;
}

// The folder's modification time in nanoseconds; -1 when it is no folder.
qint64 marcaDe(const QString& ruta) {
    struct stat st;
    if (::stat(QFile::encodeName(ruta).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A time this close to now may still be shared by a change that lands after the listing
// (coarse clocks of FAT or network file systems): such a folder is listed again next time.
bool reciente(qint64 marca) {
    const qint64 ahora = QDateTime::currentMSecsSinceEpoch() * 1000000;
    return ahora - marca < qint64(3) * 1000000000;
}

QJsonObject campoJson(const AlmacenRegistros::Valor& v) {
    if (const auto* t = std::get_if<QString>(&v)) return {{QStringLiteral("t"), *t}};
    if (const auto* i = std::get_if<qint64>(&v)) return {{QStringLiteral("i"), QString::number(*i)}};
    return {{QStringLiteral("f"), std::get<Fecha>(v).segundos}};
}

std::optional<AlmacenRegistros::Valor> campoDe(const QJsonValue& j) {
    const QJsonObject o = j.toObject();
    if (o.value(QStringLiteral("t")).isString()) return o.value(QStringLiteral("t")).toString();
    if (o.value(QStringLiteral("i")).isString()) {
        bool ok = false;
        const qint64 n = o.value(QStringLiteral("i")).toString().toLongLong(&ok);
        if (ok) return n;
    }
    if (o.value(QStringLiteral("f")).isDouble()) return Fecha{o.value(QStringLiteral("f")).toDouble()};
    return std::nullopt;
}

bool esDispositivo(const QString& nombre) {
    return !nombre.startsWith(QLatin1Char('.')) && !QUuid::fromString(nombre).isNull();
}

// The sequence of a change file's name, or 0 for every other name (temporary names of sync
// tools and of our own writes, conflict copies, bases).
qint64 secuenciaDe(const QString& nombre) {
    if (!nombre.endsWith(QLatin1String(".json")) || nombre.size() < 6) return 0;
    qint64 n = 0;
    for (qsizetype i = 0; i < nombre.size() - 5; ++i) {
        const QChar c = nombre.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || i > 17) return 0;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

qint64 baseDe(const QString& nombre) {
    if (!nombre.startsWith(QLatin1String("base-"))) return 0;
    return secuenciaDe(nombre.mid(5));
}

QString nombreCambio(qint64 secuencia) { return QStringLiteral("%1.json").arg(secuencia, 12, 10, QLatin1Char('0')); }
QString nombreBase(qint64 secuencia) { return QStringLiteral("base-") + nombreCambio(secuencia); }

struct Leido {
    bool entero = false;   // parsed, and names the device and sequence it should
    bool formatoNuevo = false;
    QJsonArray cambios;
};

Leido leerArchivo(const QString& ruta, const QString& dispositivo, qint64 secuencia) {
    Leido r;
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return r;
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()) return r;  // still being copied
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("formato")).toInt() > kFormato) {
        r.formatoNuevo = true;
        return r;
    }
    if (o.value(QStringLiteral("dispositivo")).toString() != dispositivo ||
        qint64(o.value(QStringLiteral("secuencia")).toDouble()) != secuencia)
        return r;
    r.entero = true;
    r.cambios = o.value(QStringLiteral("cambios")).toArray();
    return r;
}

QJsonObject cambioJson(qint64 reloj, const AlmacenRegistros::Registro& r, bool borrado) {
    QJsonObject c{{QStringLiteral("reloj"), double(reloj)},
                  {QStringLiteral("tipo"), r.tipo},
                  {QStringLiteral("nombre"), r.nombre}};
    if (borrado) {
        c.insert(QStringLiteral("borrado"), true);
    } else {
        QJsonObject campos;
        for (auto it = r.campos.constBegin(); it != r.campos.constEnd(); ++it) campos.insert(it.key(), campoJson(it.value()));
        c.insert(QStringLiteral("campos"), campos);
    }
    return c;
}

AlmacenRegistros::Error error(int codigo, const QString& descripcion) { return {codigo, descripcion, std::nullopt}; }

}  // namespace

// ---------------------------------------------------------------- records

QByteArray AlmacenRegistros::Registro::sistema() const {
    return QJsonDocument(QJsonObject{{QStringLiteral("tipo"), tipo},
                                     {QStringLiteral("nombre"), nombre},
                                     {QStringLiteral("etiqueta"), etiqueta}})
        .toJson(QJsonDocument::Compact);
}

std::optional<AlmacenRegistros::Registro> AlmacenRegistros::Registro::desdeSistema(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonObject o = doc.object();
    if (!o.value(QStringLiteral("tipo")).isString() || !o.value(QStringLiteral("nombre")).isString() ||
        !o.value(QStringLiteral("etiqueta")).isString())
        return std::nullopt;
    Registro r;
    r.tipo = o.value(QStringLiteral("tipo")).toString();
    r.nombre = o.value(QStringLiteral("nombre")).toString();
    r.etiqueta = o.value(QStringLiteral("etiqueta")).toString();
    return r;
}

std::optional<QString> AlmacenRegistros::Registro::texto(const QString& campo) const {
    const auto it = campos.constFind(campo);
    if (it == campos.constEnd() || !std::holds_alternative<QString>(*it)) return std::nullopt;
    return std::get<QString>(*it);
}

std::optional<qint64> AlmacenRegistros::Registro::entero(const QString& campo) const {
    const auto it = campos.constFind(campo);
    if (it == campos.constEnd() || !std::holds_alternative<qint64>(*it)) return std::nullopt;
    return std::get<qint64>(*it);
}

std::optional<Fecha> AlmacenRegistros::Registro::fecha(const QString& campo) const {
    const auto it = campos.constFind(campo);
    if (it == campos.constEnd() || !std::holds_alternative<Fecha>(*it)) return std::nullopt;
    return std::get<Fecha>(*it);
}

// ---------------------------------------------------------------- the store

AlmacenRegistros::AlmacenRegistros(QString carpeta, QString contenedor, QString carpetaDatos, QObject* parent)
    : QObject(parent), carpeta_(std::move(carpeta)), contenedor_(std::move(contenedor)),
      carpetaDatos_(std::move(carpetaDatos)) {
    rafaga_.setSingleShot(true);
    rafaga_.setInterval(300);
    connect(&rafaga_, &QTimer::timeout, this, [this] {
        const QSet<QString> zonas = std::exchange(avisar_, {});
        for (const QString& s : suscripciones_) {
            const QString zona = s.section(QLatin1Char('/'), 0, 0);
            if (!zonas.contains(zona)) continue;
            Q_EMIT notificacion({{QStringLiteral("ck"), QVariantMap{{QStringLiteral("sid"), s.section(QLatin1Char('/'), 1)},
                                                                     {QStringLiteral("zid"), zona}}}});
        }
    });
    cargarEstadoLocal();
    vigilar();
}

AlmacenRegistros::~AlmacenRegistros() = default;

QString AlmacenRegistros::dispositivo() const { return dispositivo_; }

QString AlmacenRegistros::rutaZona(const QString& zona) const {
    return carpeta_ + QLatin1Char('/') + contenedor_ + QLatin1Char('/') + zona;
}

QString AlmacenRegistros::rutaDispositivo(const QString& zona, const QString& dispositivo) const {
    return rutaZona(zona) + QLatin1Char('/') + dispositivo;
}

// This device's id and subscriptions live in its data folder, not in the shared one: they
// belong to this machine.
void AlmacenRegistros::cargarEstadoLocal() {
    QFile f(QDir(carpetaDatos_).filePath(QStringLiteral("nube-dispositivo.json")));
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        const QUuid id = QUuid::fromString(o.value(QStringLiteral("dispositivo")).toString());
        if (!id.isNull()) dispositivo_ = id.toString(QUuid::WithoutBraces).toUpper();
        for (const QJsonValue& v : o.value(QStringLiteral("suscripciones")).toArray())
            if (v.isString()) suscripciones_ << v.toString();
    }
    if (dispositivo_.isEmpty()) {
        dispositivo_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        guardarEstadoLocal();
    }
}

void AlmacenRegistros::guardarEstadoLocal() {
    QDir().mkpath(carpetaDatos_);
    QSaveFile f(QDir(carpetaDatos_).filePath(QStringLiteral("nube-dispositivo.json")));
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("dispositivo"), dispositivo_},
                                      {QStringLiteral("suscripciones"), QJsonArray::fromStringList(suscripciones_)}})
                .toJson(QJsonDocument::Compact));
    f.commit();
}

AlmacenRegistros::Cuenta AlmacenRegistros::cuenta() const {
    if (carpeta_.isEmpty()) return SinCuenta;
    const QFileInfo info(carpeta_);
    if (!info.exists()) return SinCuenta;  // an unmounted share: never made again under the mount point
    if (!info.isDir() || !info.isWritable()) return Restringida;
    return Disponible;
}

// Two instances of the app on one data folder would write one device's log with clashing
// sequence numbers: the first to write holds the log until it ends.
std::optional<AlmacenRegistros::Error> AlmacenRegistros::bloquear() {
    if (bloqueado_) return std::nullopt;
    QDir().mkpath(carpetaDatos_);
    cerrojo_ = std::make_unique<QLockFile>(QDir(carpetaDatos_).filePath(QStringLiteral("nube.lock")));
    cerrojo_->setStaleLockTime(0);  // stale only when its process is gone
    if (!cerrojo_->tryLock(0))
        return error(Ocupada, Texto::t("Otra instancia de Pellmora sincroniza ya esta carpeta de datos"));
    bloqueado_ = true;
    return std::nullopt;
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::guardarZona(const QString& zona) {
    if (cuenta() != Disponible) return error(FallaDeRed, Texto::t("No se puede escribir en %1").arg(carpeta_));
    if (!QDir().mkpath(rutaZona(zona)) || !QFileInfo(rutaZona(zona)).isDir())
        return error(FallaDeRed, Texto::t("No se pudo crear %1").arg(rutaZona(zona)));
    vigilar();
    return std::nullopt;
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::guardarSuscripcion(const QString& zona, const QString& id) {
    const QString s = zona + QLatin1Char('/') + id;
    if (!suscripciones_.contains(s)) {
        suscripciones_ << s;
        guardarEstadoLocal();
    }
    vigilar();
    return std::nullopt;
}

// ---------------------------------------------------------------- reading the logs

bool AlmacenRegistros::masNueva(const Version& a, const Version& b) {
    return a.reloj != b.reloj ? a.reloj > b.reloj : a.dispositivo > b.dispositivo;
}

void AlmacenRegistros::aplicar(Zona& z, Version v) {
    reloj_ = std::max(reloj_, v.reloj);
    auto it = z.actual.find(v.registro.nombre);
    if (it == z.actual.end()) z.actual.insert(v.registro.nombre, std::move(v));
    else if (masNueva(v, *it)) *it = std::move(v);
}

namespace {
// The changes of one file as versions; false when an entry is malformed.
template <typename Version, typename F>
void porCambio(const QJsonArray& cambios, const QString& dispositivo, F&& hacer) {
    for (const QJsonValue& c : cambios) {
        const QJsonObject o = c.toObject();
        Version v;
        v.reloj = qint64(o.value(QStringLiteral("reloj")).toDouble());
        v.dispositivo = dispositivo;
        v.borrado = o.value(QStringLiteral("borrado")).toBool();
        v.registro.tipo = o.value(QStringLiteral("tipo")).toString();
        v.registro.nombre = o.value(QStringLiteral("nombre")).toString();
        if (v.reloj <= 0 || v.registro.nombre.isEmpty()) continue;
        v.registro.etiqueta = etiquetaDe(v.reloj, dispositivo);
        const QJsonObject campos = o.value(QStringLiteral("campos")).toObject();
        for (auto it = campos.constBegin(); it != campos.constEnd(); ++it)
            if (auto valor = campoDe(it.value())) v.registro.campos.insert(it.key(), *valor);
        hacer(std::move(v));
    }
}
}  // namespace

void AlmacenRegistros::leerBitacora(Zona& z, const QString& zona, const QString& dispositivo, Bitacora& b) {
    const QString ruta = rutaDispositivo(zona, dispositivo);
    const qint64 marca = marcaDe(ruta);
    b.presente = marca >= 0;
    if (marca < 0 || (marca == b.marca && !reciente(marca))) return;

    QSet<qint64> hay;
    qint64 base = 0;
    const QStringList nombres = QDir(ruta).entryList(QDir::Files | QDir::Hidden);
    for (const QString& n : nombres) {
        if (const qint64 s = secuenciaDe(n)) hay.insert(s), b.mayor = std::max(b.mayor, s);
        else if (const qint64 s = baseDe(n)) base = std::max(base, s);
    }
    bool esperando = false;
    // A base newer than what was read replaces the plain files it covers; one already
    // read past still makes older tokens expire.
    if (base > b.base) {
        if (base > b.leida) {
            const Leido l = leerArchivo(ruta + QLatin1Char('/') + nombreBase(base), dispositivo, base);
            if (l.formatoNuevo) z.rechazada = true;
            if (l.entero) {
                Paso p{base, {}};
                porCambio<Version>(l.cambios, dispositivo, [&](Version v) {
                    p.nombres << v.registro.nombre;
                    aplicar(z, std::move(v));
                });
                b.pasos.removeIf([&](const Paso& x) { return x.secuencia <= base; });
                b.pasos.prepend(std::move(p));
                b.leida = base;
                b.base = base;
            } else {
                esperando = true;
            }
        } else {
            b.base = base;
        }
    }
    b.mayor = std::max(b.mayor, b.base);
    if (!esperando) {
        while (hay.contains(b.leida + 1)) {
            const qint64 s = b.leida + 1;
            const Leido l = leerArchivo(ruta + QLatin1Char('/') + nombreCambio(s), dispositivo, s);
            if (l.formatoNuevo) z.rechazada = true;
            if (!l.entero) {
                esperando = true;  // half-copied: read again once whole
                break;
            }
            Paso p{s, {}};
            porCambio<Version>(l.cambios, dispositivo, [&](Version v) {
                p.nombres << v.registro.nombre;
                aplicar(z, std::move(v));
            });
            b.pasos << std::move(p);
            b.leida = s;
        }
    }
    // A file rewritten in place changes no folder time: keep listing until it is whole.
    b.marca = esperando || reciente(marca) ? -1 : marca;
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::leer(const QString& zona) {
    Zona& z = zonas_[zona];
    const QString ruta = rutaZona(zona);
    const qint64 marca = marcaDe(ruta);
    if (marca < 0) {
        z.marca = -1;
        for (Bitacora& b : z.bitacoras) b.presente = false;
        return error(ZonaNoExiste, Texto::t("La zona %1 no existe").arg(zona));
    }
    if (marca != z.marca || reciente(marca)) {
        const QStringList dispositivos = QDir(ruta).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (Bitacora& b : z.bitacoras) b.presente = false;
        for (const QString& d : dispositivos)
            if (esDispositivo(d)) z.bitacoras[d].presente = true;
        z.marca = reciente(marca) ? -1 : marca;
    }
    for (auto it = z.bitacoras.begin(); it != z.bitacoras.end(); ++it)
        if (it->presente || it.key() == dispositivo_) leerBitacora(z, zona, it.key(), *it);
    if (z.rechazada)
        return error(Rechazada, Texto::t("La carpeta tiene datos de una versión más nueva de Pellmora"));
    return std::nullopt;
}

// ---------------------------------------------------------------- writing

std::optional<AlmacenRegistros::Error> AlmacenRegistros::escribir(const QString& ruta, const QByteArray& datos) {
    const QFileInfo destino(ruta);
    const QString carpeta = destino.path();
    if (!QDir().mkpath(carpeta) || !QFileInfo(carpeta).isDir())
        return error(FallaDeRed, Texto::t("No se pudo crear %1").arg(carpeta));
    // Under a temporary name first: no reader (nor sync tool) ever sees it half-written
    // under its real name.
    const QString temporal = carpeta + QStringLiteral("/.") + destino.fileName() + QStringLiteral(".tmp");
    QFile f(temporal);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return error(FallaDeRed, Texto::t("No se pudo escribir %1: %2").arg(temporal, f.errorString()));
    const bool escrito = f.write(datos) == datos.size() && f.flush() && ::fsync(f.handle()) == 0;
    const QString falla = f.errorString();
    f.close();
    if (!escrito || ::rename(QFile::encodeName(temporal).constData(), QFile::encodeName(ruta).constData()) != 0) {
        QFile::remove(temporal);
        return error(FallaDeRed, Texto::t("No se pudo escribir %1: %2").arg(ruta, falla));
    }
    return std::nullopt;
}

AlmacenRegistros::Resultado AlmacenRegistros::modificar(const QString& zona, const QList<Registro>& guardar,
                                                        const QStringList& borrar, Politica politica) {
    Resultado r;
    if (auto e = bloquear()) {
        r.error = e;
        return r;
    }
    if (cuenta() != Disponible) {
        r.error = error(FallaDeRed, Texto::t("No se puede escribir en %1").arg(carpeta_));
        return r;
    }
    const std::optional<Error> lectura = leer(zona);
    if (lectura && lectura->codigo == ZonaNoExiste) {
        // Each item fails by itself, as in a zone the cloud no longer has.
        for (qsizetype i = 0; i < guardar.size(); ++i) r.guardados << lectura, r.comoQuedaron << guardar.at(i);
        for (qsizetype i = 0; i < borrar.size(); ++i) r.borrados << lectura;
        return r;
    }
    if (lectura) {
        r.error = lectura;
        return r;
    }
    Zona& z = zonas_[zona];
    Bitacora& propia = z.bitacoras[dispositivo_];
    const qint64 secuencia = std::max({propia.leida, propia.mayor, propia.base}) + 1;
    const qint64 reloj = reloj_ + 1;
    const QString etiqueta = etiquetaDe(reloj, dispositivo_);

    QList<Version> nuevas;
    QJsonArray cambios;
    for (const Registro& g : guardar) {
        const auto it = z.actual.constFind(g.nombre);
        const bool viva = it != z.actual.constEnd() && !it->borrado;
        if (politica == Politica::SiNoCambio && viva && g.etiqueta != it->registro.etiqueta) {
            r.guardados << Error{RegistroCambiado, Texto::t("El registro cambió en otro equipo"), it->registro};
            r.comoQuedaron << g;
            continue;
        }
        Version v{reloj, dispositivo_, false, g};
        v.registro.etiqueta = etiqueta;
        cambios.append(cambioJson(reloj, g, false));
        r.guardados << std::nullopt;
        r.comoQuedaron << v.registro;
        nuevas << std::move(v);
    }
    for (const QString& nombre : borrar) {
        const auto it = z.actual.constFind(nombre);
        if (it == z.actual.constEnd() || it->borrado) {
            r.borrados << error(NoExiste, Texto::t("No existe el registro %1").arg(nombre));
            continue;
        }
        Version v{reloj, dispositivo_, true, Registro{it->registro.tipo, nombre, etiqueta, {}}};
        cambios.append(cambioJson(reloj, v.registro, true));
        r.borrados << std::nullopt;
        nuevas << std::move(v);
    }
    if (nuevas.isEmpty()) return r;

    const QJsonObject archivo{{QStringLiteral("formato"), kFormato},
                              {QStringLiteral("dispositivo"), dispositivo_},
                              {QStringLiteral("secuencia"), double(secuencia)},
                              {QStringLiteral("cambios"), cambios}};
    if (auto e = escribir(rutaDispositivo(zona, dispositivo_) + QLatin1Char('/') + nombreCambio(secuencia),
                          QJsonDocument(archivo).toJson(QJsonDocument::Compact))) {
        Resultado fallo;
        fallo.error = e;
        return fallo;
    }
    Paso p{secuencia, {}};
    for (Version& v : nuevas) {
        p.nombres << v.registro.nombre;
        aplicar(z, std::move(v));
    }
    propia.pasos << std::move(p);
    propia.mayor = secuencia;
    if (propia.leida == secuencia - 1) propia.leida = secuencia;
    propia.presente = true;
    if (propia.pasos.size() > umbral_) compactar(zona);
    return r;
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::compactar(const QString& zona) {
    if (auto e = bloquear()) return e;
    if (auto e = leer(zona)) return e;
    Zona& z = zonas_[zona];
    Bitacora& propia = z.bitacoras[dispositivo_];
    const qint64 hasta = propia.leida;
    if (hasta == 0 || hasta == propia.base) return std::nullopt;
    const QString ruta = rutaDispositivo(zona, dispositivo_);

    // This device's newest change of each record; older ones of its own can never be current.
    QHash<QString, Version> ultimas;
    QStringList orden;
    auto tomar = [&](const Leido& l) {
        porCambio<Version>(l.cambios, dispositivo_, [&](Version v) {
            auto it = ultimas.find(v.registro.nombre);
            if (it == ultimas.end()) orden << v.registro.nombre, ultimas.insert(v.registro.nombre, std::move(v));
            else if (v.reloj >= it->reloj) *it = std::move(v);
        });
    };
    if (propia.base > 0) {
        const Leido l = leerArchivo(ruta + QLatin1Char('/') + nombreBase(propia.base), dispositivo_, propia.base);
        if (!l.entero) return error(FallaDeRed, Texto::t("No se pudo leer %1").arg(nombreBase(propia.base)));
        tomar(l);
    }
    for (qint64 s = propia.base + 1; s <= hasta; ++s) {
        const Leido l = leerArchivo(ruta + QLatin1Char('/') + nombreCambio(s), dispositivo_, s);
        if (!l.entero) return error(FallaDeRed, Texto::t("No se pudo leer %1").arg(nombreCambio(s)));
        tomar(l);
    }
    QJsonArray cambios;
    for (const QString& n : orden) {
        const Version& v = ultimas[n];
        cambios.append(cambioJson(v.reloj, v.registro, v.borrado));
    }
    const QJsonObject archivo{{QStringLiteral("formato"), kFormato},
                              {QStringLiteral("dispositivo"), dispositivo_},
                              {QStringLiteral("secuencia"), double(hasta)},
                              {QStringLiteral("cambios"), cambios}};
    if (auto e = escribir(ruta + QLatin1Char('/') + nombreBase(hasta), QJsonDocument(archivo).toJson(QJsonDocument::Compact)))
        return e;
    for (const QString& n : QDir(ruta).entryList(QDir::Files)) {
        const qint64 s = secuenciaDe(n);
        const qint64 b = baseDe(n);
        if ((s > 0 && s <= hasta) || (b > 0 && b < hasta)) QFile::remove(ruta + QLatin1Char('/') + n);
    }
    propia.base = hasta;
    propia.pasos = {Paso{hasta, orden}};
    return std::nullopt;
}

// ---------------------------------------------------------------- changes since a token

namespace {
QByteArray codificarToken(const QMap<QString, qint64>& vector) {
    QJsonObject v;
    for (auto it = vector.constBegin(); it != vector.constEnd(); ++it) v.insert(it.key(), double(it.value()));
    return QJsonDocument(QJsonObject{{QStringLiteral("v"), v}}).toJson(QJsonDocument::Compact);
}

QMap<QString, qint64> decodificarToken(const QByteArray& token) {
    QMap<QString, qint64> vector;
    const QJsonObject v = QJsonDocument::fromJson(token).object().value(QStringLiteral("v")).toObject();
    for (auto it = v.constBegin(); it != v.constEnd(); ++it) vector.insert(it.key(), qint64(it.value().toDouble()));
    return vector;
}
}  // namespace

AlmacenRegistros::Cambios AlmacenRegistros::cambios(const QString& zona, const std::optional<QByteArray>& token) {
    Cambios r;
    if (cuenta() != Disponible) {
        r.error = error(FallaDeRed, Texto::t("No se puede leer %1").arg(carpeta_));
        return r;
    }
    if (auto e = leer(zona)) {
        r.error = e;
        return r;
    }
    Zona& z = zonas_[zona];
    QMap<QString, qint64> vector = token ? decodificarToken(*token) : QMap<QString, qint64>{};
    for (auto it = vector.constBegin(); it != vector.constEnd(); ++it) {
        if (it.value() <= 0) continue;
        const auto b = z.bitacoras.constFind(it.key());
        if (b == z.bitacoras.constEnd() || !b->presente || std::max(b->leida, b->mayor) < it.value()) {
            r.error = error(ZonaBorrada, Texto::t("Se borró parte de la historia de la zona %1").arg(zona));
            return r;
        }
        // This device's own compaction never expires its own token: what the base holds is
        // simply given again.
        if (b->base > it.value() && it.key() != dispositivo_) {
            r.error = error(TokenCaducado, Texto::t("El token de cambios caducó"));
            return r;
        }
    }
    QStringList nombres;
    QSet<QString> vistos;
    for (auto b = z.bitacoras.constBegin(); b != z.bitacoras.constEnd() && !r.hayMas; ++b) {
        for (const Paso& p : b->pasos) {
            if (p.secuencia <= vector.value(b.key())) continue;
            if (!nombres.isEmpty() && nombres.size() + p.nombres.size() > lote_) {
                r.hayMas = true;
                break;
            }
            for (const QString& n : p.nombres)
                if (!vistos.contains(n)) vistos.insert(n), nombres << n;
            vector[b.key()] = p.secuencia;
        }
    }
    for (const QString& n : nombres) {
        const Version& v = z.actual[n];
        if (v.borrado) r.borrados << std::make_pair(n, v.registro.tipo);
        else r.registros << v.registro;
    }
    r.token = codificarToken(vector);
    return r;
}

// ---------------------------------------------------------------- the push

void AlmacenRegistros::vigilar() {
    if (suscripciones_.isEmpty() || carpeta_.isEmpty()) return;
    if (!vigia_) {
        vigia_ = new QFileSystemWatcher(this);
        connect(vigia_, &QFileSystemWatcher::directoryChanged, this, &AlmacenRegistros::alCambiarCarpeta);
    }
    for (const QString& s : suscripciones_) {
        const QString zona = s.section(QLatin1Char('/'), 0, 0);
        const QString ruta = rutaZona(zona);
        if (!QFileInfo(ruta).isDir()) continue;
        QStringList rutas{ruta};
        // This device's own folder is not watched: its own writes are no news.
        for (const QString& d : QDir(ruta).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (esDispositivo(d) && d != dispositivo_) rutas << ruta + QLatin1Char('/') + d;
        const QStringList ya = vigia_->directories();
        QStringList nuevas;
        for (const QString& r : rutas)
            if (!ya.contains(r)) nuevas << r;
        if (!nuevas.isEmpty()) vigia_->addPaths(nuevas);
    }
}

void AlmacenRegistros::alCambiarCarpeta(const QString& ruta) {
    for (const QString& s : suscripciones_) {
        const QString zona = s.section(QLatin1Char('/'), 0, 0);
        const QString rz = rutaZona(zona);
        if (ruta == rz) {
            // A new device's folder is news; this device's own first folder is not.
            const QStringList antes = vigia_->directories();
            vigilar();
            if (vigia_->directories().size() == antes.size()) continue;
        } else if (!ruta.startsWith(rz + QLatin1Char('/'))) {
            continue;
        }
        avisar_.insert(zona);
        if (!rafaga_.isActive()) rafaga_.start();  // a burst of copied files makes one push
    }
}
