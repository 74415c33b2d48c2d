#include "platform/AlmacenRegistros.h"

#include "platform/Rutas.h"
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
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <map>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFormato = 1;
// The other platform's "distant past": what a record without "modificado" counts as.
constexpr double kPasadoLejano = -63114076800.0;

QString etiquetaDe(qint64 reloj, const QString& dispositivo) {
    return QString::number(reloj) + QLatin1Char('-') + dispositivo;
}

// What a folder's times say when it was last listed: its modification and change times
// together. The change time is the kernel's own (a sync tool that restores modification
// times cannot set it back), so an entry added under a restored time still shows.
struct Tiempos {
    bool carpeta = false;
    qint64 marca = -1;
    qint64 ultimo = 0;  // the later of the two, ns
};

Tiempos tiemposDe(const QString& ruta) {
    struct stat st;
    Tiempos t;
    if (::lstat(QFile::encodeName(ruta).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return t;
    const qint64 m = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const qint64 c = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    t.carpeta = true;
    t.marca = m * 31 + c;
    t.ultimo = std::max(m, c);
    return t;
}

bool existe(const QString& ruta) {
    struct stat st;
    return ::lstat(QFile::encodeName(ruta).constData(), &st) == 0;
}

// A time this close to now may still be shared by a change that lands after the listing
// (coarse clocks of FAT or network file systems): such a folder is listed again next time.
bool reciente(qint64 marca) {
    const qint64 ahora = QDateTime::currentMSecsSinceEpoch() * 1000000;
    return ahora - marca < qint64(3) * 1000000000;
}

// Every entry of a folder, one at a time: a folder of a million names is never held whole.
template <typename F>
void porEntrada(const QString& ruta, F&& hacer) {
    DIR* d = ::opendir(QFile::encodeName(ruta).constData());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        hacer(QFile::decodeName(e->d_name), e->d_type);
    }
    ::closedir(d);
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

// A whole number in 1..maximo written as a JSON number; nothing otherwise (fractions,
// values past what a double holds exactly, text).
std::optional<qint64> enteroAcotado(const QJsonValue& v, qint64 maximo) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!(d >= 1 && d <= double(maximo)) || d != std::floor(d)) return std::nullopt;
    return qint64(d);
}

// A device folder's name: a UUID as 36 characters (no braces, no dot files).
bool esDispositivo(const QString& nombre) {
    if (nombre.size() != 36) return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = nombre.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

// The sequence of a change file's name, or 0 for every other name (temporary names of sync
// tools and of our own writes, conflict copies, bases, numbers past the bound).
qint64 secuenciaDe(const QString& nombre) {
    if (!nombre.endsWith(QLatin1String(".json")) || nombre.size() < 6 || nombre.size() > 12 + 5) return 0;
    qint64 n = 0;
    for (qsizetype i = 0; i < nombre.size() - 5; ++i) {
        const QChar c = nombre.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
        n = n * 10 + (c.unicode() - '0');
    }
    return n <= AlmacenRegistros::kMaxSecuencia ? n : 0;
}

qint64 baseDe(const QString& nombre) {
    if (!nombre.startsWith(QLatin1String("base-"))) return 0;
    return secuenciaDe(nombre.mid(5));
}

QString nombreCambio(qint64 secuencia) { return QStringLiteral("%1.json").arg(secuencia, 12, 10, QLatin1Char('0')); }
QString nombreBase(qint64 secuencia) { return QStringLiteral("base-") + nombreCambio(secuencia); }

struct Leido {
    enum Estado {
        Falta,        // not there (yet)
        Incompleto,   // there, but not whole yet: read again later
        Hostil,       // no regular file, a link, or larger than a change file gets: never read
        FormatoNuevo,
        Entero,       // parsed, and names the device and sequence it should
    };
    Estado estado = Falta;
    QString motivo;  // with Hostil
    QJsonArray cambios;
};

// Reads one file of the folder the way every file there is read: without following a link,
// only a regular file, only up to the largest size a change file reaches.
Leido leerArchivo(const QString& ruta, const QString& dispositivo, qint64 secuencia) {
    Leido r;
    const int fd = ::open(QFile::encodeName(ruta).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            r.estado = Leido::Hostil;
            r.motivo = Texto::t("es un enlace");
        }
        return r;
    }
    struct stat st;
    QByteArray datos;
    bool hostil = false;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.motivo = Texto::t("no es un archivo normal");
        hostil = true;
    } else if (st.st_size > AlmacenRegistros::kMaxArchivo) {
        r.motivo = Texto::t("pasa de %1 bytes").arg(AlmacenRegistros::kMaxArchivo);
        hostil = true;
    } else {
        datos.resize(qsizetype(st.st_size) + 1);
        qsizetype leidos = 0;
        for (;;) {
            const ssize_t n = ::read(fd, datos.data() + leidos, size_t(datos.size() - leidos));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            leidos += n;
            if (leidos == datos.size()) {
                if (leidos > AlmacenRegistros::kMaxArchivo) {
                    r.motivo = Texto::t("pasa de %1 bytes").arg(AlmacenRegistros::kMaxArchivo);
                    hostil = true;
                    break;
                }
                datos.resize(std::min<qsizetype>(datos.size() * 2, AlmacenRegistros::kMaxArchivo + 1));
            }
        }
        datos.truncate(leidos);
    }
    ::close(fd);
    if (hostil) {
        r.estado = Leido::Hostil;
        return r;
    }
    r.estado = Leido::Incompleto;
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(datos, &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()) return r;  // still being copied
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("formato")).toInt() > kFormato) {
        r.estado = Leido::FormatoNuevo;
        return r;
    }
    if (o.value(QStringLiteral("dispositivo")).toString() != dispositivo ||
        enteroAcotado(o.value(QStringLiteral("secuencia")), AlmacenRegistros::kMaxSecuencia) != secuencia)
        return r;
    r.estado = Leido::Entero;
    r.cambios = o.value(QStringLiteral("cambios")).toArray();
    return r;
}

AlmacenRegistros::Error error(int codigo, const QString& descripcion) { return {codigo, descripcion, std::nullopt}; }

// What tells the device file, or the data folder that holds it, from a copy: its inode and
// the moment it was made, which a rename keeps and no file copy, restore of files or sync tool
// carries over (the number a restore freed can come back; its birth time cannot). `enlaces`:
// how many names the file has. "?" where the file system cannot tell.
QString huellaDe(int fd, unsigned* enlaces = nullptr) {
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_NLINK | STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_INO))
        return QStringLiteral("?");
    if (enlaces) *enlaces = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 1;
    QString h = QString::number(sx.stx_ino);
    if (sx.stx_mask & STATX_BTIME)
        h += QLatin1Char('-') + QString::number(sx.stx_btime.tv_sec) + QLatin1Char('.') + QString::number(sx.stx_btime.tv_nsec);
    return h;
}

int abrirCarpeta(const QString& carpeta) {
    return ::open(QFile::encodeName(carpeta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QString huellaDeCarpeta(const QString& carpeta) {
    const int fd = abrirCarpeta(carpeta);
    if (fd < 0) return QStringLiteral("?");
    const QString h = huellaDe(fd);
    ::close(fd);
    return h;
}

QString errorDeSistema(int numero) { return QString::fromLocal8Bit(std::strerror(numero)); }

}  // namespace

// ---------------------------------------------------------------- records

QByteArray AlmacenRegistros::Registro::sistema() const {
    // The usual names are written directly, in the bytes the JSON document below gives them:
    // a download archives one of these per record.
    if (Texto::llanoEnJson(tipo) && Texto::llanoEnJson(nombre) && Texto::llanoEnJson(etiqueta)) {
        QByteArray out;
        out.reserve(40 + etiqueta.size() + nombre.size() + tipo.size());
        out += "{\"etiqueta\":\"";
        out += etiqueta.toLatin1();
        out += "\",\"nombre\":\"";
        out += nombre.toLatin1();
        out += "\",\"tipo\":\"";
        out += tipo.toLatin1();
        out += "\"}";
        return out;
    }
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
        std::unique_lock<QRecursiveMutex> l(mutex_, std::try_to_lock);
        if (!l.owns_lock()) {
            rafaga_.start();
            return;
        }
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

QString AlmacenRegistros::dispositivo() const {
    QMutexLocker l(&mutex_);
    return dispositivo_;
}

QStringList AlmacenRegistros::tomarAvisos() {
    QMutexLocker l(&mutex_);
    return std::exchange(avisos_, {});
}

QString AlmacenRegistros::rutaZona(const QString& zona) const {
    return carpeta_ + QLatin1Char('/') + contenedor_ + QLatin1Char('/') + zona;
}

QString AlmacenRegistros::rutaDispositivo(const QString& zona, const QString& dispositivo) const {
    return rutaZona(zona) + QLatin1Char('/') + dispositivo;
}

// This device's id, subscriptions and the last sequence it wrote in each zone live in its
// data folder, not in the shared one: they belong to this machine.
void AlmacenRegistros::cargarEstadoLocal() {
    QString huella, huellaCarpeta;
    unsigned enlaces = 1;
    const Leido l = [&] {
        // Read as the shared folder's files are: bounded, no link followed; and through the
        // folder whose mark is taken, so that both name the same place.
        Leido r;
        const int carpeta = abrirCarpeta(carpetaDatos_);
        if (carpeta < 0) return r;
        huellaCarpeta = huellaDe(carpeta);
        const int fd = ::openat(carpeta, "nube-dispositivo.json", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        ::close(carpeta);
        if (fd < 0) return r;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 1024 * 1024) {
            huella = huellaDe(fd, &enlaces);
            QFile f;
            if (f.open(fd, QIODevice::ReadOnly)) {
                const QJsonDocument doc = QJsonDocument::fromJson(f.read(1024 * 1024));
                r.cambios = QJsonArray{doc.object()};
                r.estado = Leido::Entero;
            }
        }
        ::close(fd);
        return r;
    }();
    const QJsonObject o = l.cambios.isEmpty() ? QJsonObject{} : l.cambios.at(0).toObject();
    const QUuid id = QUuid::fromString(o.value(QStringLiteral("dispositivo")).toString());
    if (!id.isNull()) dispositivo_ = id.toString(QUuid::WithoutBraces).toUpper();
    // A device file that is not the one written here, or one written before it said which it
    // was (by an earlier Pellmora, or while a copy had not yet moved to an id of its own).
    //
    // A second link to the file alone says nothing: a backup made as hard links (cp -al,
    // rsnapshot, rsync --link-dest) gives the live file one, and the live folder goes on as
    // itself. The folder it was written in tells them apart: a copy made as links lives in
    // another folder, and a restore of one makes the folder anew or moves the backup's folder
    // into place. Not told apart: a restore that links the backup's files back into the very
    // folder it was taken from, keeping that folder (cp -alf into it, rsync --link-dest onto
    // it); it still meets the check of the device's own log in the sync folder.
    if (!dispositivo_.isEmpty()) {
        const auto es = [](const QJsonValue& v, const QString& h) {
            return v.isString() && (v.toString() == QLatin1String("?") || (!h.isEmpty() && v.toString() == h));
        };
        const QJsonValue titular = o.value(QStringLiteral("titular"));
        const QJsonValue carpeta = o.value(QStringLiteral("carpeta"));
        if (carpeta.isUndefined())  // from before the folder was recorded: a second link may be a copy
            otroTitular_ = !es(titular, huella) || (titular.toString() != QLatin1String("?") && enlaces != 1);
        else
            otroTitular_ = !es(titular, huella) || !es(carpeta, huellaCarpeta);
    }
    for (const QJsonValue& v : o.value(QStringLiteral("suscripciones")).toArray())
        if (v.isString()) suscripciones_ << v.toString();
    // Files written before this bookkeeping existed are this device's own whatever their number.
    conSecuencias_ = o.value(QStringLiteral("secuencias")).isObject() || dispositivo_.isEmpty();
    const QJsonObject sec = o.value(QStringLiteral("secuencias")).toObject();
    for (auto it = sec.constBegin(); it != sec.constEnd(); ++it)
        if (auto n = enteroAcotado(it.value(), kMaxSecuencia)) escritas_.insert(it.key(), *n);
    if (dispositivo_.isEmpty()) {
        dispositivo_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        estadoPendiente_ = true;
        guardarEstadoLocal();  // again before the first write, when it fails here
    }
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::guardarEstadoLocal() {
    QJsonObject o{{QStringLiteral("dispositivo"), dispositivo_},
                  {QStringLiteral("suscripciones"), QJsonArray::fromStringList(suscripciones_)}};
    if (conSecuencias_) {
        QJsonObject sec;
        for (auto it = escritas_.constBegin(); it != escritas_.constEnd(); ++it) sec.insert(it.key(), double(it.value()));
        o.insert(QStringLiteral("secuencias"), sec);
    }
    auto datos = [&](int fd) {
        QJsonObject conTitular = o;
        if (!otroTitular_) {
            conTitular.insert(QStringLiteral("titular"), huellaDe(fd));
            conTitular.insert(QStringLiteral("carpeta"), huellaDeCarpeta(carpetaDatos_));
        }
        return QJsonDocument(conTitular).toJson(QJsonDocument::Compact);
    };
    if (auto e = escribir(QDir(carpetaDatos_).filePath(QStringLiteral("nube-dispositivo.json")),
                          std::function<QByteArray(int)>(datos)))
        return e;
    estadoPendiente_ = false;
    return std::nullopt;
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
    if (!bloqueado_) {
        if (!QDir().mkpath(carpetaDatos_))
            return error(FallaDeRed, Texto::t("No se pudo crear la carpeta de datos %1").arg(carpetaDatos_));
        cerrojo_ = std::make_unique<QLockFile>(QDir(carpetaDatos_).filePath(QStringLiteral("nube.lock")));
        cerrojo_->setStaleLockTime(0);  // stale only when its process is gone
        errno = 0;
        const bool tomado = cerrojo_->tryLock(0);
        const int numero = errno;
        if (!tomado) {
            if (cerrojo_->error() == QLockFile::LockFailedError)
                return error(Ocupada, Texto::t("Otra instancia de Pellmora sincroniza ya esta carpeta de datos"));
            // A full disk or a folder that refuses writes is no other instance: say what it is.
            return error(FallaDeRed, Texto::t("No se pudo escribir en la carpeta de datos %1: %2")
                                         .arg(carpetaDatos_, errorDeSistema(numero ? numero : EIO)));
        }
        bloqueado_ = true;
    }
    if (estadoPendiente_)
        if (auto e = guardarEstadoLocal()) return e;
    return std::nullopt;
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::guardarZona(const QString& zona) {
    QMutexLocker l(&mutex_);
    if (cuenta() != Disponible) return error(FallaDeRed, Texto::t("No se puede escribir en %1").arg(carpeta_));
    if (!QDir().mkpath(rutaZona(zona)) || !tiemposDe(rutaZona(zona)).carpeta)
        return error(FallaDeRed, Texto::t("No se pudo crear %1").arg(rutaZona(zona)));
    vigilarLuego();
    return std::nullopt;
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::guardarSuscripcion(const QString& zona, const QString& id) {
    QMutexLocker l(&mutex_);
    const QString s = zona + QLatin1Char('/') + id;
    if (!suscripciones_.contains(s)) {
        suscripciones_ << s;
        if (auto e = guardarEstadoLocal()) estadoPendiente_ = true;
    }
    vigilarLuego();
    return std::nullopt;
}

void AlmacenRegistros::avisar(const QString& ruta, const QString& texto) {
    if (avisados_.contains(ruta)) return;
    avisados_.insert(ruta);
    avisos_ << texto;
}

// ---------------------------------------------------------------- versions

const AlmacenRegistros::Version& AlmacenRegistros::Cabezas::actual() const {
    const Version* mejor = &versiones.front();
    for (const Version& v : versiones)
        if (masNueva(v, *mejor)) mejor = &v;
    return *mejor;
}

// Of versions made apart: the later edit, then the later stamp, then the greater device.
bool AlmacenRegistros::masNueva(const Version& a, const Version& b) {
    if (a.fecha != b.fecha) return a.fecha > b.fecha;
    return a.reloj != b.reloj ? a.reloj > b.reloj : a.dispositivo > b.dispositivo;
}

namespace {
// Whether a version based on `a` has seen the version based on `b`.
bool cubre(const QMap<QString, qint64>& a, const QMap<QString, qint64>& b) {
    for (auto it = b.constBegin(); it != b.constEnd(); ++it)
        if (a.value(it.key()) < it.value()) return false;
    return true;
}
}  // namespace

void AlmacenRegistros::aplicar(Zona& z, Version v) {
    reloj_ = std::max(reloj_, v.reloj);
    Cabezas& c = z.actual[v.registro.nombre];
    for (const Version& h : std::as_const(c.versiones))
        if (cubre(h.base, v.base)) return;  // seen already by a version held (or this one again)
    c.versiones.removeIf([&](const Version& h) { return cubre(v.base, h.base); });
    c.versiones.append(std::move(v));
}

namespace {
// The legacy key of the version vector: changes written before vectors existed were ordered
// by their stamps alone, and stay so among themselves.
const QString kSinVector = QStringLiteral("*");

QJsonObject cambioJson(qint64 reloj, const QMap<QString, qint64>& base, Fecha fecha,
                       const AlmacenRegistros::Registro& r, bool borrado) {
    QJsonObject b;
    for (auto it = base.constBegin(); it != base.constEnd(); ++it) b.insert(it.key(), double(it.value()));
    QJsonObject c{{QStringLiteral("reloj"), double(reloj)},
                  {QStringLiteral("tipo"), r.tipo},
                  {QStringLiteral("nombre"), r.nombre},
                  {QStringLiteral("base"), b}};
    if (borrado) {
        c.insert(QStringLiteral("borrado"), true);
        c.insert(QStringLiteral("fecha"), fecha.segundos);
    } else {
        QJsonObject campos;
        for (auto it = r.campos.constBegin(); it != r.campos.constEnd(); ++it) campos.insert(it.key(), campoJson(it.value()));
        c.insert(QStringLiteral("campos"), campos);
    }
    return c;
}

// The changes of one file as versions; malformed entries are left out.
template <typename Version, typename F>
void porCambio(const QJsonArray& cambios, const QString& dispositivo, F&& hacer) {
    for (const QJsonValue& c : cambios) {
        const QJsonObject o = c.toObject();
        const std::optional<qint64> reloj = enteroAcotado(o.value(QStringLiteral("reloj")), AlmacenRegistros::kMaxReloj);
        Version v;
        v.dispositivo = dispositivo;
        v.borrado = o.value(QStringLiteral("borrado")).toBool();
        v.registro.tipo = o.value(QStringLiteral("tipo")).toString();
        v.registro.nombre = o.value(QStringLiteral("nombre")).toString();
        if (!reloj || v.registro.nombre.isEmpty()) continue;
        v.reloj = *reloj;
        v.registro.etiqueta = etiquetaDe(v.reloj, dispositivo);
        const QJsonValue base = o.value(QStringLiteral("base"));
        if (base.isObject()) {
            const QJsonObject b = base.toObject();
            bool bien = !b.isEmpty() && b.size() <= 4096;
            for (auto it = b.constBegin(); bien && it != b.constEnd(); ++it) {
                const auto n = enteroAcotado(it.value(), AlmacenRegistros::kMaxSecuencia);
                if (n) v.base.insert(it.key(), *n);
                else bien = false;
            }
            if (!bien) continue;
        } else {
            v.base.insert(kSinVector, v.reloj);
        }
        const QJsonObject campos = o.value(QStringLiteral("campos")).toObject();
        for (auto it = campos.constBegin(); it != campos.constEnd(); ++it)
            if (auto valor = campoDe(it.value())) v.registro.campos.insert(it.key(), *valor);
        if (v.borrado) {
            const QJsonValue f = o.value(QStringLiteral("fecha"));
            v.fecha = Fecha{f.isDouble() && std::isfinite(f.toDouble()) ? f.toDouble() : kPasadoLejano};
        } else {
            v.fecha = v.registro.fecha(QStringLiteral("modificado")).value_or(Fecha{kPasadoLejano});
        }
        hacer(std::move(v));
    }
}
}  // namespace

// ---------------------------------------------------------------- reading the logs

// The zone as this device knew it says nothing of what is there now: it is read again from
// the files, and a fetch with an older token learns that its history is gone.
void AlmacenRegistros::olvidar(const QString& zona) {
    zonas_.remove(zona);
    zonas_[zona].perdida = true;
}

namespace {
// Read ahead: at most this many files at once, and only files of a size a change file of a
// few thousand records has (larger ones are read in turn, one at a time).
constexpr qint64 kAdelantados = 32;
constexpr qint64 kMaxAdelantado = 4 * 1024 * 1024;

template <typename Version>
struct Adelantado {
    Leido leido;
    std::vector<Version> versiones;  // of a whole file, its changes
};

// Change files `desde`..`hasta` (at most kAdelantados of them) read, parsed and made into
// versions on a few threads; files missing or too large are left to be read in turn.
template <typename Version>
std::map<qint64, Adelantado<Version>> leerAdelantados(const QString& ruta, const QString& dispositivo, qint64 desde,
                                                      qint64 hasta) {
    hasta = std::min(hasta, desde + kAdelantados - 1);
    std::vector<std::optional<Adelantado<Version>>> leidos(size_t(hasta - desde + 1));
    std::atomic<qint64> siguiente{desde};
    auto trabajar = [&] {
        for (qint64 s; (s = siguiente.fetch_add(1)) <= hasta;) {
            const QString archivo = ruta + QLatin1Char('/') + nombreCambio(s);
            struct stat st;
            if (::lstat(QFile::encodeName(archivo).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
                st.st_size > kMaxAdelantado)
                continue;
            Adelantado<Version> a;
            a.leido = leerArchivo(archivo, dispositivo, s);
            if (a.leido.estado == Leido::Falta) continue;
            if (a.leido.estado == Leido::Entero) {
                porCambio<Version>(a.leido.cambios, dispositivo, [&](Version v) { a.versiones.push_back(std::move(v)); });
                a.leido.cambios = {};
            }
            leidos[size_t(s - desde)] = std::move(a);
        }
    };
    const int hilos = int(std::min<qint64>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u), hasta - desde + 1));
    std::vector<std::thread> otros;
    for (int k = 1; k < hilos; ++k) otros.emplace_back(trabajar);
    trabajar();
    for (std::thread& h : otros) h.join();
    std::map<qint64, Adelantado<Version>> r;
    for (qint64 s = desde; s <= hasta; ++s)
        if (auto& a = leidos[size_t(s - desde)]) r.emplace(s, std::move(*a));
    return r;
}
}  // namespace

bool AlmacenRegistros::leerBitacora(Zona& z, const QString& zona, const QString& dispositivo, Bitacora& b) {
    const QString ruta = rutaDispositivo(zona, dispositivo);
    const bool propia = dispositivo == dispositivo_;
    const Tiempos t = tiemposDe(ruta);
    b.presente = t.carpeta;
    // A device that writes a newer format: its changes past that file mean nothing to this
    // build, and the other devices' logs go on without them.
    if (b.apartada && t.carpeta) return true;
    // What was read of a log is gone: its device (or someone) removed it.
    const qint64 escritas = propia ? escritas_.value(zona) : 0;
    if (!t.carpeta) return b.leida == 0 && b.base == 0 && escritas == 0;

    bool listar = t.marca != b.marca || reciente(t.ultimo);
    // A change file added under restored folder times on a file system without change times.
    if (!listar) listar = existe(ruta + QLatin1Char('/') + nombreCambio(b.leida + 1));
    if (!listar) return true;

    // Only files this device wrote count in its own folder; older data folders did not keep
    // the count, and then every file there is taken as its own.
    const qint64 limite = propia && conSecuencias_ ? escritas : kMaxSecuencia;
    qint64 base = 0;
    qint64 mayor = 0;
    bool ajena = false;
    porEntrada(ruta, [&](const QString& n, unsigned char) {
        qint64 s = secuenciaDe(n);
        const bool esBase = s == 0 && (s = baseDe(n)) > 0;
        // In this device's own folder, every name it did not write (temporaries aside). The
        // next number, or a base past the count, is what every other reader takes next: from
        // there on this log says what others wrote.
        if (propia && s > limite && (esBase || s == limite + 1)) {
            ajena = true;
            return;
        }
        if (propia && !n.startsWith(QLatin1Char('.')) && (s == 0 || s > limite)) {
            avisar(ruta + QLatin1Char('/') + n,
                   Texto::t("Se deja de lado %1: está en la carpeta de este equipo y no lo escribió este equipo")
                       .arg(ruta + QLatin1Char('/') + n));
            return;
        }
        if (s == 0 || s > limite) return;
        if (esBase) base = std::max(base, s);
        else mayor = std::max(mayor, s);
    });
    if (std::max(mayor, base) < b.leida) return false;
    if (propia && conSecuencias_ && std::max(mayor, base) + 1 < escritas) return false;
    b.mayor = std::max(mayor, b.mayor);
    b.ajena = ajena;

    bool esperando = false;
    auto hostil = [&](const QString& archivo, const Leido& l) {
        avisar(archivo, Texto::t("Se deja de lado %1: %2").arg(archivo, l.motivo));
    };
    // A newer format in this device's own log is this data folder's, written by a newer
    // Pellmora: nothing is written here until it is updated. In another device's log only
    // that log waits, from that file on.
    auto formatoNuevo = [&](const QString& archivo) {
        if (propia) {
            z.rechazada = true;
            return;
        }
        b.apartada = true;
        avisar(ruta, Texto::t("Se deja de lado lo que escribe el equipo %1 desde %2: tiene datos de una versión más "
                              "nueva de Pellmora (actualiza Pellmora en este equipo)")
                         .arg(dispositivo, archivo));
    };
    // A base newer than what was read replaces the plain files it covers; one already
    // read past still makes older tokens expire.
    if (base > b.base) {
        if (base > b.leida) {
            const QString archivo = ruta + QLatin1Char('/') + nombreBase(base);
            const Leido l = leerArchivo(archivo, dispositivo, base);
            if (l.estado == Leido::FormatoNuevo) formatoNuevo(archivo);
            if (l.estado == Leido::Hostil) hostil(archivo, l);
            if (l.estado == Leido::Entero) {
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
    // The files the listing named past what was read are read and parsed several at a time
    // (a device joining a folder of thousands of records waits on this); they are still
    // taken strictly in order below, and one not read ahead is read there.
    std::map<qint64, Adelantado<Version>> adelantados;
    qint64 adelantadosHasta = 0;
    while (!esperando && b.leida < limite) {
        const qint64 s = b.leida + 1;
        const QString archivo = ruta + QLatin1Char('/') + nombreCambio(s);
        if (const qint64 tope = std::min(b.mayor, limite); s > adelantadosHasta && s < tope) {
            adelantados = leerAdelantados<Version>(ruta, dispositivo, s, tope);
            adelantadosHasta = std::min(tope, s + kAdelantados - 1);
        }
        std::optional<Adelantado<Version>> previo;
        if (auto it = adelantados.find(s); it != adelantados.end()) {
            previo = std::move(it->second);
            adelantados.erase(it);
        }
        const Leido l = previo ? std::move(previo->leido) : leerArchivo(archivo, dispositivo, s);
        if (l.estado == Leido::Falta) break;
        if (l.estado == Leido::FormatoNuevo) {
            formatoNuevo(archivo);
            break;
        }
        if (l.estado == Leido::Hostil) {
            // Never a change file: passed over for good, so the log goes on after it.
            hostil(archivo, l);
            b.leida = s;
            b.mayor = std::max(b.mayor, s);
            continue;
        }
        if (l.estado != Leido::Entero) {
            esperando = true;  // half-copied: read again once whole
            break;
        }
        Paso p{s, {}};
        if (previo) {
            p.nombres.reserve(qsizetype(previo->versiones.size()));
            for (Version& v : previo->versiones) {
                p.nombres << v.registro.nombre;
                aplicar(z, std::move(v));
            }
        } else {
            porCambio<Version>(l.cambios, dispositivo, [&](Version v) {
                p.nombres << v.registro.nombre;
                aplicar(z, std::move(v));
            });
        }
        b.pasos << std::move(p);
        b.leida = s;
        b.mayor = std::max(b.mayor, s);
    }
    // A file rewritten in place changes no folder time: keep listing until it is whole.
    b.marca = esperando || reciente(t.ultimo) ? -1 : t.marca;
    return true;
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::leer(const QString& zona) {
    const QString ruta = rutaZona(zona);
    if (!tiemposDe(ruta).carpeta) {
        const Zona& vieja = zonas_[zona];
        const bool habia = !vieja.actual.isEmpty() || escritas_.value(zona) > 0;
        if (escritas_.value(zona) > 0) renovar_.insert(zona);
        if (habia) olvidar(zona);
        for (Bitacora& b : zonas_[zona].bitacoras) b.presente = false;
        return error(ZonaNoExiste, Texto::t("La zona %1 no existe").arg(zona));
    }
    // Listed on every read: a device whose folder arrived under old times is seen at once.
    QSet<QString> presentes;
    porEntrada(ruta, [&](const QString& n, unsigned char tipo) {
        if (!esDispositivo(n)) return;
        if (tipo == DT_DIR || (tipo == DT_UNKNOWN && tiemposDe(ruta + QLatin1Char('/') + n).carpeta)) presentes.insert(n);
    });
    if (vistos_.value(zona) != presentes) {
        vistos_.insert(zona, presentes);
        vigilarLuego();
    }
    // Forgotten at most twice: the second reading starts from nothing, and what it finds
    // missing then (this device's own log) is settled by a new id, not by reading again.
    bool dejada = false;
    for (int intento = 0; intento < 3; ++intento) {
        Zona& z = zonas_[zona];
        // This device's own log is looked at even when its folder is not there.
        if (escritas_.value(zona) > 0 && !z.bitacoras.contains(dispositivo_)) z.bitacoras.insert(dispositivo_, Bitacora{});
        for (const QString& d : std::as_const(presentes))
            if (!z.bitacoras.contains(d)) z.bitacoras.insert(d, Bitacora{});
        bool perdida = false, ajena = false;
        for (auto it = z.bitacoras.begin(); it != z.bitacoras.end() && !perdida; ++it) {
            const bool propia = it.key() == dispositivo_;
            if (!presentes.contains(it.key())) {
                it->presente = false;
                if (!propia && (it->leida > 0 || it->base > 0)) perdida = true;
                if (!propia) continue;
            }
            if (!leerBitacora(z, zona, it.key(), *it)) {
                if (!propia) {
                    perdida = true;
                } else if (!renovar_.contains(zona)) {
                    // This device's own log lost its start: it goes on as a new device.
                    renovar_.insert(zona);
                    perdida = true;
                }
            }
            if (propia && it->ajena) ajena = true;
        }
        // Read once more, the old log now as another device's: the state takes in what the
        // others read there, and the reading just done stays valid.
        if (ajena && !dejada && dejarBitacoraAjena(zona)) {
            dejada = true;
            --intento;
            continue;
        }
        if (!perdida || intento == 2) break;
        olvidar(zona);
    }
    Zona& z = zonas_[zona];
    if (z.rechazada)
        return error(Rechazada, Texto::t("La carpeta tiene datos de una versión más nueva de Pellmora"));
    return std::nullopt;
}

// A new id for a device whose own log is gone: nothing it writes now can be mistaken for the
// continuation of that log, whatever a reader remembers of it.
std::optional<AlmacenRegistros::Error> AlmacenRegistros::renovar() {
    if (renovar_.isEmpty() && !otroTitular_) return std::nullopt;
    const QString antes = dispositivo_;
    const QHash<QString, qint64> escritas = escritas_;
    const bool otro = std::exchange(otroTitular_, false);
    dispositivo_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    escritas_.clear();
    if (auto e = guardarEstadoLocal()) {
        dispositivo_ = antes;
        escritas_ = escritas;
        otroTitular_ = otro;
        return e;
    }
    renovar_.clear();
    for (auto it = zonas_.begin(); it != zonas_.end(); ++it) it->bitacoras.remove(antes);
    return std::nullopt;
}

bool AlmacenRegistros::dejarBitacoraAjena(const QString& zona) {
    if (bloquear()) return false;
    const QString antes = dispositivo_;
    renovar_.insert(zona);
    if (renovar()) return false;
    avisar(rutaDispositivo(zona, antes),
           Texto::t("La carpeta %1 de este equipo tiene cambios que este equipo no escribió (¿se restauró o se "
                    "copió su carpeta de datos?): este equipo sigue como %2")
               .arg(rutaDispositivo(zona, antes), dispositivo_));
    vigilarLuego();
    return true;
}

// ---------------------------------------------------------------- writing

namespace {
// Puts a whole file under its name unless that name exists: EEXIST then. Where the file system
// can neither rename without replacing nor link (some that sync tools share), a look at the
// name just before is the best there is.
int ponerSinReemplazar(const QByteArray& temporal, const QByteArray& ruta) {
    const int e = Rutas::renombrarSinReemplazar(temporal, ruta);
    if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != ENOSYS) return e;
    struct stat st;
    if (::lstat(ruta.constData(), &st) == 0) return EEXIST;
    return ::rename(temporal.constData(), ruta.constData()) == 0 ? 0 : errno;
}
}  // namespace

std::optional<AlmacenRegistros::Error> AlmacenRegistros::escribir(const QString& ruta, const QByteArray& datos,
                                                                  bool reemplazar, bool* ocupado) {
    return escribir(ruta, std::function<QByteArray(int)>([&](int) { return datos; }), reemplazar, ocupado);
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::escribir(const QString& ruta,
                                                                  const std::function<QByteArray(int)>& hacer,
                                                                  bool reemplazar, bool* ocupado) {
    if (ocupado) *ocupado = false;
    const QFileInfo destino(ruta);
    const QString carpeta = destino.path();
    if (!QDir().mkpath(carpeta) || !tiemposDe(carpeta).carpeta)
        return error(FallaDeRed, Texto::t("No se pudo crear %1").arg(carpeta));
    // Under a temporary name first: no reader (nor sync tool) ever sees it half-written
    // under its real name. Made afresh, never through a link someone left under that name.
    const QString temporal = carpeta + QStringLiteral("/.") + destino.fileName() + QStringLiteral(".tmp");
    const QByteArray t = QFile::encodeName(temporal);
    ::unlink(t.constData());
    const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return error(FallaDeRed, Texto::t("No se pudo escribir %1: %2").arg(temporal, errorDeSistema(errno)));
    const QByteArray datos = hacer(fd);
    int falla = 0;
    for (qsizetype hecho = 0; hecho < datos.size() && !falla;) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, size_t(datos.size() - hecho));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) falla = n < 0 ? errno : ENOSPC;
        else hecho += n;
    }
    if (!falla && ::fsync(fd) != 0) falla = errno;
    if (::close(fd) != 0 && !falla) falla = errno;
    if (!falla) {
        if (!reemplazar) falla = ponerSinReemplazar(t, QFile::encodeName(ruta));
        else if (::rename(t.constData(), QFile::encodeName(ruta).constData()) != 0) falla = errno;
    }
    if (falla) {
        ::unlink(t.constData());
        if (falla == EEXIST && ocupado) *ocupado = true;
        return error(FallaDeRed, Texto::t("No se pudo escribir %1: %2").arg(ruta, errorDeSistema(falla)));
    }
    return std::nullopt;
}

AlmacenRegistros::Resultado AlmacenRegistros::modificar(const QString& zona, const QList<Registro>& guardar,
                                                        const QStringList& borrar, Politica politica,
                                                        const QList<Fecha>& fechas) {
    QMutexLocker l(&mutex_);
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
    if (auto e = renovar()) {
        r.error = e;
        return r;
    }
    Zona& z = zonas_[zona];
    Bitacora& propia = z.bitacoras[dispositivo_];
    const qint64 secuencia = std::max(propia.leida, propia.base) + 1;
    if (secuencia > kMaxSecuencia) {
        r.error = error(FallaDeRed, Texto::t("El registro de cambios de este equipo está lleno"));
        return r;
    }
    const qint64 reloj = std::min(reloj_ + 1, kMaxReloj);
    const QString etiqueta = etiquetaDe(reloj, dispositivo_);
    // A change covers every version of the record this device holds, and itself.
    auto baseDe = [&](const QString& nombre) {
        QMap<QString, qint64> base;
        const auto it = z.actual.constFind(nombre);
        if (it != z.actual.constEnd())
            for (const Version& h : it->versiones)
                for (auto c = h.base.constBegin(); c != h.base.constEnd(); ++c)
                    base[c.key()] = std::max(base.value(c.key()), c.value());
        base[dispositivo_] = secuencia;
        return base;
    };

    QList<Version> nuevas;
    QJsonArray cambios;
    for (const Registro& g : guardar) {
        const auto it = z.actual.constFind(g.nombre);
        const Version* actual = it != z.actual.constEnd() ? &it->actual() : nullptr;
        const bool viva = actual && !actual->borrado;
        if (politica == Politica::SiNoCambio && viva && g.etiqueta != actual->registro.etiqueta) {
            r.guardados << Error{RegistroCambiado, Texto::t("El registro cambió en otro equipo"), actual->registro};
            r.comoQuedaron << g;
            continue;
        }
        Version v{reloj, dispositivo_, false, g.fecha(QStringLiteral("modificado")).value_or(Fecha{kPasadoLejano}),
                  baseDe(g.nombre), g};
        // A deletion made on another device, which this save never saw (a copy kept on a
        // machine that was off while the zone was rebuilt and the record deleted): the two
        // were made apart, and the later of them stands, not whichever was written last.
        if (politica == Politica::SiNoCambio && actual && actual->borrado && actual->dispositivo != dispositivo_) {
            QMap<QString, qint64> base;
            for (const Version& h : it->versiones)
                if (!h.borrado)
                    for (auto c = h.base.constBegin(); c != h.base.constEnd(); ++c)
                        base[c.key()] = std::max(base.value(c.key()), c.value());
            base[dispositivo_] = secuencia;
            v.base = std::move(base);
        }
        v.registro.etiqueta = etiqueta;
        cambios.append(cambioJson(reloj, v.base, v.fecha, g, false));
        r.guardados << std::nullopt;
        r.comoQuedaron << v.registro;
        nuevas << std::move(v);
    }
    for (qsizetype i = 0; i < borrar.size(); ++i) {
        const QString& nombre = borrar.at(i);
        const auto it = z.actual.constFind(nombre);
        if (it == z.actual.constEnd() || it->actual().borrado) {
            r.borrados << error(NoExiste, Texto::t("No existe el registro %1").arg(nombre));
            continue;
        }
        const Fecha cuando = i < fechas.size() ? fechas.at(i) : Fecha::ahora();
        Version v{reloj, dispositivo_, true, cuando, baseDe(nombre), Registro{it->actual().registro.tipo, nombre, etiqueta, {}}};
        cambios.append(cambioJson(reloj, v.base, v.fecha, v.registro, true));
        r.borrados << std::nullopt;
        nuevas << std::move(v);
    }
    if (nuevas.isEmpty()) return r;

    // The count first: a change file this device cannot later tell from a stranger's never
    // stands in its folder.
    const qint64 antes = escritas_.value(zona);
    const bool contaba = conSecuencias_;
    escritas_[zona] = std::max(antes, secuencia);
    conSecuencias_ = true;  // from an older data folder: everything read of its own so far is counted now
    if (escritas_[zona] != antes || !contaba) {
        if (auto e = guardarEstadoLocal()) {
            escritas_[zona] = antes;
            conSecuencias_ = contaba;
            Resultado fallo;
            fallo.error = e;
            return fallo;
        }
    }
    const QJsonObject archivo{{QStringLiteral("formato"), kFormato},
                              {QStringLiteral("dispositivo"), dispositivo_},
                              {QStringLiteral("secuencia"), double(secuencia)},
                              {QStringLiteral("cambios"), cambios}};
    bool ocupado = false;
    if (auto e = escribir(rutaDispositivo(zona, dispositivo_) + QLatin1Char('/') + nombreCambio(secuencia),
                          QJsonDocument(archivo).toJson(QJsonDocument::Compact), false, &ocupado)) {
        // The number was taken after the folder was read (a copy of this data folder writing
        // on another machine, or a stranger): readers may have that file already, so this
        // change goes under a new id, made again from the state with that file read.
        if (ocupado && !reintentando_) {
            if (dejarBitacoraAjena(zona)) {
                reintentando_ = true;
                Resultado otra = modificar(zona, guardar, borrar, politica, fechas);
                reintentando_ = false;
                return otra;
            }
        }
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
    propia.mayor = std::max(propia.mayor, secuencia);
    propia.leida = secuencia;
    propia.presente = true;
    if (propia.pasos.size() > umbral_) compactar(zona);
    return r;
}

std::optional<AlmacenRegistros::Error> AlmacenRegistros::compactar(const QString& zona) {
    QMutexLocker l(&mutex_);
    if (auto e = bloquear()) return e;
    if (auto e = leer(zona)) return e;
    // A copy's log is its original's too: it has nothing of its own to compact yet.
    if (auto e = renovar()) return e;
    Zona& z = zonas_[zona];
    Bitacora& propia = z.bitacoras[dispositivo_];
    const qint64 hasta = propia.leida;
    if (hasta == 0 || hasta == propia.base) return std::nullopt;
    const QString ruta = rutaDispositivo(zona, dispositivo_);

    // This device's newest change of each record covers its older ones.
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
        if (l.estado != Leido::Entero) return error(FallaDeRed, Texto::t("No se pudo leer %1").arg(nombreBase(propia.base)));
        tomar(l);
    }
    for (qint64 s = propia.base + 1; s <= hasta; ++s) {
        const Leido l = leerArchivo(ruta + QLatin1Char('/') + nombreCambio(s), dispositivo_, s);
        if (l.estado == Leido::Hostil) continue;  // passed over when read, as here
        if (l.estado != Leido::Entero) return error(FallaDeRed, Texto::t("No se pudo leer %1").arg(nombreCambio(s)));
        tomar(l);
    }
    QJsonArray cambios;
    for (const QString& n : orden) {
        const Version& v = ultimas[n];
        cambios.append(cambioJson(v.reloj, v.base, v.fecha, v.registro, v.borrado));
    }
    const QJsonObject archivo{{QStringLiteral("formato"), kFormato},
                              {QStringLiteral("dispositivo"), dispositivo_},
                              {QStringLiteral("secuencia"), double(hasta)},
                              {QStringLiteral("cambios"), cambios}};
    if (auto e = escribir(ruta + QLatin1Char('/') + nombreBase(hasta), QJsonDocument(archivo).toJson(QJsonDocument::Compact)))
        return e;
    QStringList quitar;
    porEntrada(ruta, [&](const QString& n, unsigned char) {
        const qint64 s = secuenciaDe(n);
        const qint64 b = baseDe(n);
        if ((s > 0 && s <= hasta) || (b > 0 && b < hasta)) quitar << n;
    });
    for (const QString& n : std::as_const(quitar)) QFile::remove(ruta + QLatin1Char('/') + n);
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
    for (auto it = v.constBegin(); it != v.constEnd(); ++it)
        if (auto n = enteroAcotado(it.value(), AlmacenRegistros::kMaxSecuencia)) vector.insert(it.key(), *n);
    return vector;
}
}  // namespace

AlmacenRegistros::Cambios AlmacenRegistros::cambios(const QString& zona, const std::optional<QByteArray>& token) {
    QMutexLocker l(&mutex_);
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
    const bool perdida = std::exchange(z.perdida, false);
    QMap<QString, qint64> vector = token ? decodificarToken(*token) : QMap<QString, qint64>{};
    if (perdida && token) {
        r.error = error(ZonaBorrada, Texto::t("Se borró parte de la historia de la zona %1").arg(zona));
        return r;
    }
    for (auto it = vector.constBegin(); it != vector.constEnd(); ++it) {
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
        // Files passed over still count as read.
        if (!r.hayMas && b->leida > vector.value(b.key())) vector[b.key()] = b->leida;
    }
    for (const QString& n : nombres) {
        const Version& v = z.actual[n].actual();
        if (v.borrado) r.borrados << std::make_pair(n, v.registro.tipo);
        else r.registros << v.registro;
    }
    r.token = codificarToken(vector);
    return r;
}

// ---------------------------------------------------------------- the push

// The watch belongs to the store's own thread; from another one it is set up there.
void AlmacenRegistros::vigilarLuego() {
    if (QThread::currentThread() == thread()) vigilar();
    else QMetaObject::invokeMethod(this, [this] { vigilar(); }, Qt::QueuedConnection);
}

void AlmacenRegistros::vigilar() {
    // While a call holds the store (a slow folder), the window's thread does not wait: later.
    std::unique_lock<QRecursiveMutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) {
        QTimer::singleShot(250, this, [this] { vigilar(); });
        return;
    }
    if (suscripciones_.isEmpty() || carpeta_.isEmpty()) return;
    if (!vigia_) {
        vigia_ = new QFileSystemWatcher(this);
        connect(vigia_, &QFileSystemWatcher::directoryChanged, this, &AlmacenRegistros::alCambiarCarpeta);
    }
    QStringList rutas;
    QHash<QString, QStringList> deZona;  // zone -> its own folders among `rutas`
    for (const QString& s : suscripciones_) {
        const QString zona = s.section(QLatin1Char('/'), 0, 0);
        const QString ruta = rutaZona(zona);
        if (!QFileInfo(ruta).isDir()) {
            // Not there yet (an empty sync folder on a first set-up, a zone the sync tool has
            // not brought): the nearest folder above it that is. Each folder that appears
            // moves the watch one step down, until it is on the zone.
            QString arriba = QFileInfo(ruta).path();
            while (!QFileInfo(arriba).isDir()) {
                const QString padre = QFileInfo(arriba).path();
                if (padre == arriba) break;
                arriba = padre;
            }
            if (QFileInfo(arriba).isDir() && !rutas.contains(arriba)) rutas << arriba;
            esperadas_.insert(zona);
            continue;
        }
        QStringList propias{ruta};
        // This device's own folder is not watched: its own writes are no news (a copy of a data
        // folder has written none there, and its original writes on). The device folders are
        // those the last read listed: this thread never lists the shared folder.
        for (const QString& d : vistos_.value(zona))
            if (d != dispositivo_ || otroTitular_) propias << ruta + QLatin1Char('/') + d;
        rutas << propias;
        deZona.insert(zona, propias);
    }
    const QStringList ya = vigia_->directories();
    QStringList sobran, nuevas;
    for (const QString& r : ya)
        if (!rutas.contains(r)) sobran << r;
    for (const QString& r : std::as_const(rutas))
        if (!ya.contains(r)) nuevas << r;
    // A folder above a zone that has come is no longer anyone's business.
    if (!sobran.isEmpty()) vigia_->removePaths(sobran);
    if (!nuevas.isEmpty()) vigia_->addPaths(nuevas);

    // What a folder got before its watch was set would be heard by nobody until the poll.
    for (auto it = deZona.cbegin(); it != deZona.cend(); ++it) {
        const QString& zona = it.key();
        const QString rz = rutaZona(zona);
        bool novedad = false;
        // The zone came while a folder above it was watched: with another device's folder
        // already in it, that device's first files are news.
        if (esperadas_.remove(zona)) novedad = dispositivoNuevo(zona);
        // A device folder a read found, watched only now: it changed since that read.
        const Zona& z = zonas_.value(zona);
        for (const QString& r : it.value()) {
            if (r == rz || !nuevas.contains(r) || novedad) continue;
            const QString d = r.mid(rz.size() + 1);
            const auto b = z.bitacoras.constFind(d);
            if (b == z.bitacoras.cend() || tiemposDe(r).marca != b->marca) novedad = true;
        }
        if (novedad) anunciar(zona);
    }
}

// Whether the zone's folder holds a device folder that the last read did not list. Told by
// the folder's link count (a stat, no listing) where the file system keeps one; where it
// does not, any change counts.
bool AlmacenRegistros::dispositivoNuevo(const QString& zona) const {
    const QString rz = rutaZona(zona);
    struct stat st;
    if (::stat(QFile::encodeName(rz).constData(), &st) != 0 || st.st_nlink < 2) return true;
    QSet<QString> conocidas = vistos_.value(zona);
    // This device's own folder only counts when it is there: a device with nothing to send
    // has none, and another device's first folder must not be taken for it.
    if (tiemposDe(rutaDispositivo(zona, dispositivo_)).carpeta) conocidas.insert(dispositivo_);
    else conocidas.remove(dispositivo_);
    return qsizetype(st.st_nlink) - 2 > conocidas.size();
}

void AlmacenRegistros::anunciar(const QString& zona) {
    avisar_.insert(zona);
    if (!rafaga_.isActive()) rafaga_.start();  // a burst of copied files makes one push
}

void AlmacenRegistros::alCambiarCarpeta(const QString& ruta) {
    std::unique_lock<QRecursiveMutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) {
        QTimer::singleShot(250, this, [this, ruta] { alCambiarCarpeta(ruta); });
        return;
    }
    for (const QString& s : suscripciones_) {
        const QString zona = s.section(QLatin1Char('/'), 0, 0);
        const QString rz = rutaZona(zona);
        if (rz.startsWith(ruta + QLatin1Char('/'))) {
            // A folder above a zone still missing: the watch follows what appeared, and says
            // so when the zone came with another device's folder in it.
            vigilar();
            continue;
        }
        if (ruta == rz) {
            if (!QFileInfo(rz).isDir()) {
                // The zone is gone: news for the engine, which makes it again; meanwhile the
                // folder above it is watched.
                vigilar();
            } else if (!dispositivoNuevo(zona)) {
                // A new device's folder is news; this device's own first folder is not.
                continue;
            }
        } else if (!ruta.startsWith(rz + QLatin1Char('/'))) {
            continue;
        }
        anunciar(zona);
    }
}
