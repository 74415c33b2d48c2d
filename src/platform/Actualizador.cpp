#include "platform/Actualizador.h"

#include "platform/Programas.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kFeedMaximo = 1 << 20;
constexpr qint64 kArchivoMaximo = qint64(2) << 30;
constexpr int kEsperaRed = 60000;
constexpr int kEsperaPrograma = 120000;
constexpr int kUnDia = 24 * 60 * 60 * 1000;

// The new version that the last install left for the end of the run.
QString& nuevaPorArrancar() {
    static QString ruta;
    return ruta;
}

QString llenar(const char* fuente, const QStringList& valores) { return Texto::rellenar(Texto::t(fuente), valores); }

// What went wrong on the network, in the app's words; the network layer's own text (a host
// name, a status) follows it as the detail.
QString razonRed(const QNetworkReply* r) {
    const char* razon = "la conexión falló";
    switch (r->error()) {
    case QNetworkReply::HostNotFoundError: razon = "no se encontró el servidor"; break;
    case QNetworkReply::ConnectionRefusedError: razon = "el servidor rechazó la conexión"; break;
    case QNetworkReply::TimeoutError: razon = "el servidor tardó demasiado en responder"; break;
    // A transfer that outran its time or its size is cut short from here.
    case QNetworkReply::OperationCanceledError: razon = "la conexión se cortó"; break;
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::InsecureRedirectError: razon = "la conexión segura falló"; break;
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentGoneError: razon = "el archivo no está en el servidor"; break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: razon = "no hay red"; break;
    default: break;
    }
    return llenar("%@. Detalle: %@", {Texto::t(razon), r->errorString()});
}

struct Corrida {
    bool ok = false;
    QString error;  // standard error, trimmed; or why it did not run
    QByteArray salida;
};

// A short run of a system program through its argument vector, waited for.
Corrida correr(const QString& programa, const QStringList& args, const QString& entrada = {}) {
    QProcess p;
    if (!entrada.isEmpty()) p.setStandardInputFile(entrada);
    p.start(programa, args);
    Corrida c;
    if (!p.waitForStarted(kEsperaPrograma)) {
        c.error = p.errorString();
        return c;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(kEsperaPrograma)) {
        p.kill();
        p.waitForFinished(5000);
        c.error = Texto::t("no terminó a tiempo");
        return c;
    }
    c.salida = p.readAllStandardOutput();
    c.error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    c.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!c.ok && c.error.isEmpty()) c.error = QString::fromLocal8Bit(c.salida).trimmed();
    return c;
}

// Why ssh-keygen did not take a release's signature, in the user's words. It says little:
// "Could not verify signature." alone when the signer is not the release key (another key,
// another identity), a line of its own before it for the rest. A line it has not been seen
// to write stays as it wrote it.
QString razonDeFirma(const QString& queja) {
    struct Razon {
        const char* dice;
        const char* razon;
    };
    static const Razon razones[] = {
        {"namespace does not match", QT_TRANSLATE_NOOP("Pellmora", "se hizo para otro uso")},
        {"incorrect signature", QT_TRANSLATE_NOOP("Pellmora", "no corresponde a este archivo")},
        {"invalid format", QT_TRANSLATE_NOOP("Pellmora", "no tiene el formato de una firma")},
        {"incomplete message", QT_TRANSLATE_NOOP("Pellmora", "no tiene el formato de una firma")},
        {"key has expired", QT_TRANSLATE_NOOP("Pellmora", "la llave que la hizo ya venció")},
        {"not yet valid", QT_TRANSLATE_NOOP("Pellmora", "la llave que la hizo aún no es válida")},
        {"Unable to open allowed keys file", QT_TRANSLATE_NOOP("Pellmora", "no se pudo leer el archivo de firmantes")},
        {"Could not verify signature.", QT_TRANSLATE_NOOP("Pellmora", "no la hizo la llave de las versiones de Pellmora")},
    };
    for (const Razon& r : razones)
        if (queja.contains(QLatin1String(r.dice))) return Texto::t(r.razon);
    return queja;
}

// The last line of a program's complaint: the one that says what went wrong.
QString ultimaLinea(const QString& t) {
    const QStringList lineas = t.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lineas.isEmpty() ? t : lineas.last().trimmed();
}

QStringList entradas(const QString& carpeta) {
    return QDir(carpeta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool soloDe(const QString& carpeta, const QSet<QString>& nombres) {
    for (const QString& n : entradas(carpeta))
        if (!nombres.contains(n)) return false;
    return true;
}

// Archive member names must stay inside the folder they are unpacked into.
bool nombreSeguro(const QString& nombre) {
    if (nombre.isEmpty() || nombre.startsWith(QLatin1Char('/'))) return false;
    for (const QString& parte : nombre.split(QLatin1Char('/')))
        if (parte == QLatin1String("..")) return false;
    return true;
}

// A release holds bin/ and share/ and nothing else at its top: whatever else it brought would
// stay in the installed folder, which then no longer counts as the app's own.
bool arribaAdmitido(QString nombre) {
    while (nombre.startsWith(QLatin1String("./"))) nombre = nombre.mid(2);
    const QString primero = nombre.section(QLatin1Char('/'), 0, 0);
    return primero.isEmpty() || primero == QLatin1String(".") || primero == QLatin1String("bin") ||
           primero == QLatin1String("share");
}

// What a release may hold besides folders and plain files: nothing. A link could lead
// anywhere once unpacked and a hard link names another member; a device or a FIFO is no
// part of an app. tar's verbose listing gives each member's type as the first letter of its
// mode, one line per member as in the plain listing that names them. Empty when every
// member is admitted; else why not, naming the first that is not.
QString miembroNoAdmitido(const QString& tar, const QString& archivo, const QString& version, const QStringList& nombres) {
    const Corrida larga = correr(tar, {QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("-z"), QStringLiteral("-f"), archivo});
    const QStringList lineas = QString::fromLocal8Bit(larga.salida).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!larga.ok || lineas.size() != nombres.size())
        return llenar("No pude abrir el archivo de Pellmora %@ (%@).", {version, larga.ok ? QStringLiteral("tar -tv") : ultimaLinea(larga.error)});
    for (qsizetype i = 0; i < lineas.size(); ++i) {
        const QChar tipo = lineas[i].at(0);
        if (tipo == QLatin1Char('-') || tipo == QLatin1Char('d')) continue;
        if (tipo == QLatin1Char('l') || tipo == QLatin1Char('h'))
            return llenar("El archivo de Pellmora %@ trae un enlace: %@.", {version, nombres[i]});
        return llenar("El archivo de Pellmora %@ trae algo que no es un archivo ni una carpeta: %@.", {version, nombres[i]});
    }
    return {};
}

// The file inside every release, covered by its signature, that says what it is.
const QString kVersionPropia = QStringLiteral("share/pellmora/version.json");

// Why the release's members are not to be unpacked: a name that is not admitted, something
// outside bin/ and share/, or a member that is neither a folder nor a plain file. Empty when
// all are admitted; `propio`, if given, then names the member that is kVersionPropia (empty
// when there is none).
QString rechazoDeMiembros(const QString& tar, const QString& archivo, const QString& version, QString* propio = nullptr) {
    const Corrida lista = correr(tar, {QStringLiteral("-t"), QStringLiteral("-z"), QStringLiteral("-f"), archivo});
    if (!lista.ok) return llenar("No pude abrir el archivo de Pellmora %@ (%@).", {version, ultimaLinea(lista.error)});
    const QStringList nombres = QString::fromLocal8Bit(lista.salida).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& nombre : nombres) {
        if (!nombreSeguro(nombre)) return llenar("El archivo de Pellmora %@ trae un nombre no admitido: %@.", {version, nombre});
        if (!arribaAdmitido(nombre))
            return llenar("El archivo de Pellmora %@ trae algo fuera de bin/ y share/: %@.", {version, nombre});
        if (!propio) continue;
        QString limpio = nombre;
        while (limpio.startsWith(QLatin1String("./"))) limpio = limpio.mid(2);
        if (limpio == kVersionPropia) *propio = nombre;
    }
    return miembroNoAdmitido(tar, archivo, version, nombres);
}

using Propia = Actualizador::Propia;

std::optional<Propia> leerPropia(const QByteArray& json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const QJsonValue version = o.value(QStringLiteral("version"));
    const QJsonValue build = o.value(QStringLiteral("build"));
    static const QRegularExpression nombre(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.+~_-]{0,39}$"));
    if (!version.isString() || !nombre.match(version.toString()).hasMatch() || !build.isDouble()) return std::nullopt;
    const double d = build.toDouble();
    if (d < 1 || d > 9e15 || std::floor(d) != d) return std::nullopt;
    return Propia{version.toString(), qint64(d)};
}

// Only plain files and folders come out of a release: no links that could point outside it,
// no devices.
QString contenidoInvalido(const QString& carpeta) {
    QDirIterator it(carpeta, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(it.filePath()).constData(), &st) != 0) return it.filePath();
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return it.filePath();
    }
    const QFileInfo exe(carpeta + QStringLiteral("/bin/pellmora"));
    if (!exe.isFile() || !exe.isExecutable()) return QStringLiteral("bin/pellmora");
    return {};
}

// Swaps two folders of one parent in a single step; where the file system cannot exchange,
// moves the old one aside first and puts it back when the second move fails.
bool intercambiar(const QString& a, const QString& b, QString* error) {
    const QByteArray ra = QFile::encodeName(a), rb = QFile::encodeName(b);
    if (::renameat2(AT_FDCWD, ra.constData(), AT_FDCWD, rb.constData(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QByteArray aparte = rb + ".viejo-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    if (::rename(rb.constData(), aparte.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::rename(ra.constData(), rb.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::rename(aparte.constData(), rb.constData());
        return false;
    }
    // The old copy ends where the new one was, as an exchange would leave it.
    ::rename(aparte.constData(), ra.constData());
    return true;
}

}  // namespace

// --- Where the running copy lies. ---

Actualizador::Instalacion Actualizador::Instalacion::de(const QString& ejecutable, const QString& carpetaRecursos) {
    Instalacion i;
    const QFileInfo exe(QFileInfo(ejecutable).canonicalFilePath());
    const QDir bin = exe.absoluteDir();
    const QString prefijo = QFileInfo(bin.absolutePath() + QStringLiteral("/..")).canonicalFilePath();
    const QString recursos = prefijo + QStringLiteral("/share/pellmora");
    if (bin.dirName() == QLatin1String("bin") && exe.fileName() == QLatin1String("pellmora") && QFileInfo(recursos).isDir()) {
        i.prefijo = prefijo;
        i.firmantes = recursos + QStringLiteral("/firmantes");
    } else {
        i.firmantes = carpetaRecursos + QStringLiteral("/firmantes");
        i.motivo = Texto::t("esta copia de Pellmora no corre desde una instalación propia");
    }
    return i;
}

QString Actualizador::Instalacion::impedimento() const {
    if (prefijo.isEmpty()) return motivo.isEmpty() ? Texto::t("esta copia de Pellmora no corre desde una instalación propia") : motivo;
    // The whole folder is replaced: it must hold nothing but the app (never /usr or ~/.local).
    const bool propia = soloDe(prefijo, {QStringLiteral("bin"), QStringLiteral("share")}) &&
                        soloDe(prefijo + QStringLiteral("/bin"), {QStringLiteral("pellmora"), QStringLiteral("pellmora-askpass"),
                                                                  QStringLiteral("tmux")}) &&
                        soloDe(prefijo + QStringLiteral("/share"),
                               {QStringLiteral("pellmora"), QStringLiteral("applications"), QStringLiteral("icons")});
    if (!propia) return llenar("la carpeta %@ no es solo de Pellmora", {prefijo});
    const QString padre = QFileInfo(prefijo).absolutePath();
    if (::access(QFile::encodeName(padre).constData(), W_OK) != 0 || ::access(QFile::encodeName(prefijo).constData(), W_OK) != 0)
        return llenar("no hay permiso para escribir en %@", {padre});
    return {};
}

// --- The list of versions. ---

QUrl Actualizador::feedPorOmision() { return QUrl(QStringLiteral("https://pellmora.mx/actualizaciones/linux.json")); }

QString Actualizador::espacioFirma() { return QStringLiteral("mx.pellmora.Pellmora"); }
QString Actualizador::firmante() { return QStringLiteral("versiones@pellmora.mx"); }

bool Actualizador::direccionAdmitida(const QUrl& u) {
    if (!u.isValid()) return false;
    const QString esquema = u.scheme().toLower();
    if (esquema == QLatin1String("https")) return !u.host().isEmpty();
    if (esquema == QLatin1String("file")) return u.isLocalFile();
    if (esquema != QLatin1String("http")) return false;
    if (u.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress h(u.host());
    return !h.isNull() && h.isLoopback();
}

std::optional<QList<Actualizador::Version>> Actualizador::leer(const QByteArray& json, const QUrl& base, QString* error) {
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().value(QStringLiteral("versiones")).isArray()) {
        if (error) *error = Texto::t("la lista de versiones no se puede leer");
        return std::nullopt;
    }
    auto entero = [](const QJsonValue& v) -> std::optional<qint64> {
        if (!v.isDouble()) return std::nullopt;
        const double d = v.toDouble();
        if (d < 1 || d > 9e15 || std::floor(d) != d) return std::nullopt;
        return qint64(d);
    };
    QList<Version> r;
    for (const QJsonValue& valor : doc.object().value(QStringLiteral("versiones")).toArray()) {
        const QJsonObject o = valor.toObject();
        Version v;
        v.version = o.value(QStringLiteral("version")).toString().trimmed();
        const std::optional<qint64> build = entero(o.value(QStringLiteral("build")));
        const std::optional<qint64> tamano = entero(o.value(QStringLiteral("tamano")));
        const QString archivo = o.value(QStringLiteral("archivo")).toString();
        v.sha256 = o.value(QStringLiteral("sha256")).toString().toLower().toLatin1();
        v.firma = o.value(QStringLiteral("firma")).toString().toUtf8();
        v.notas = o.value(QStringLiteral("notas")).toString();
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
        // The version reaches window texts, tooltips and file managers: a plain short word.
        static const QRegularExpression nombre(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.+~_-]{0,39}$"));
        if (!nombre.match(v.version).hasMatch() || !build || !tamano || *tamano > kArchivoMaximo || archivo.isEmpty() ||
            !hex.match(QString::fromLatin1(v.sha256)).hasMatch() || !v.firma.contains("BEGIN SSH SIGNATURE"))
            continue;
        v.build = *build;
        v.tamano = *tamano;
        v.archivo = base.resolved(QUrl(archivo));
        if (!direccionAdmitida(v.archivo)) continue;
        // A list from the network never names a file of this machine: it could make the
        // updater read whatever lies here (a FIFO, a device) as if it were the release.
        if (v.archivo.isLocalFile() && !base.isLocalFile()) continue;
        r << v;
    }
    return r;
}

std::optional<Actualizador::Version> Actualizador::masNueva(const QList<Version>& versiones, qint64 build) {
    std::optional<Version> r;
    for (const Version& v : versiones)
        if (v.build > build && (!r || v.build > r->build)) r = v;
    return r;
}

// --- The updater. ---

Actualizador::Actualizador(Instalacion instalacion, qint64 build, QString cache, std::function<std::optional<QUrl>()> feed,
                           Lista lista, std::function<void()> salir, QObject* padre)
    : QObject(padre),
      instalacion_(std::move(instalacion)),
      build_(build),
      cache_(std::move(cache)),
      feed_(std::move(feed)),
      lista_(std::move(lista)),
      salir_(std::move(salir)),
      red_(new QNetworkAccessManager(this)),
      diario_(new QTimer(this)) {
    red_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    diario_->setInterval(kUnDia);
    connect(diario_, &QTimer::timeout, this, [this] { buscar(false); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Actualizador::alSalir);
}

Actualizador::~Actualizador() {
    if (enCurso_) enCurso_->abort();
    if (destino_) {
        destino_->remove();
        destino_.reset();
    }
}

void Actualizador::arrancar() {
    diario_->start();
    QTimer::singleShot(0, this, [this] { buscar(false); });
}

void Actualizador::fijar(Fase f, const QString& motivo) {
    fase_ = f;
    motivo_ = motivo;
    Q_EMIT cambio();
}

void Actualizador::buscar(bool delUsuario) {
    if (fase_ == Fase::buscando || fase_ == Fase::descargando || fase_ == Fase::verificando || fase_ == Fase::instalada) return;
    const std::optional<QUrl> feed = feed_();
    if (!feed) {
        // Capture mode and the tests' sandbox stay off the network unless told where to look.
        if (delUsuario) fijar(Fase::fallo, Texto::t("Esta ejecución de Pellmora no busca actualizaciones."));
        return;
    }
    if (!direccionAdmitida(*feed)) {
        fijar(Fase::fallo, llenar("La dirección de actualizaciones %@ no es segura.", {feed->toDisplayString()}));
        return;
    }
    archivo_ = preparada_ ? rutaArchivo(*preparada_) : QString();
    fijar(Fase::buscando);
    if (feed->isLocalFile()) {
        const QUrl url = *feed;
        leerLocal(url.toLocalFile(), kFeedMaximo, QString(),
                  [this, url](QByteArray datos, qint64 leidos, QString error, QString) {
                      if (leidos > kFeedMaximo) {
                          fijar(Fase::fallo, llenar("No pude leer la lista de versiones (%@).", {Texto::t("pasa de 1 MiB")}));
                          return;
                      }
                      if (!error.isNull()) {
                          fijar(Fase::fallo, llenar("No pude leer la lista de versiones: %@", {error}));
                          return;
                      }
                      feedRecibido(datos, url);
                  });
        return;
    }
    QNetworkRequest pedido(*feed);
    pedido.setTransferTimeout(kEsperaRed);
    pedido.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* r = red_->get(pedido);
    enCurso_ = r;
    connect(r, &QNetworkReply::downloadProgress, this, [r](qint64 n, qint64) {
        if (n > kFeedMaximo) {
            r->setProperty("demasiado", true);
            r->abort();
        }
    });
    connect(r, &QNetworkReply::finished, this, [this, r] { feedLeido(r); });
}

void Actualizador::feedLeido(QNetworkReply* r) {
    r->deleteLater();
    enCurso_ = nullptr;
    // The cap holds for the whole answer, however it arrived (one burst, a local file).
    const QByteArray datos = r->error() == QNetworkReply::NoError ? r->read(kFeedMaximo + 1) : QByteArray();
    if (r->property("demasiado").toBool() || datos.size() > kFeedMaximo) {
        fijar(Fase::fallo, llenar("No pude leer la lista de versiones (%@).", {Texto::t("pasa de 1 MiB")}));
        return;
    }
    if (r->error() != QNetworkReply::NoError) {
        fijar(Fase::fallo, llenar("No pude leer la lista de versiones: %@", {razonRed(r)}));
        return;
    }
    feedRecibido(datos, r->url());
}

void Actualizador::feedRecibido(const QByteArray& datos, const QUrl& url) {
    QString error;
    const std::optional<QList<Version>> versiones = leer(datos, url, &error);
    if (!versiones) {
        fijar(Fase::fallo, llenar("No pude leer la lista de versiones (%@).", {error}));
        return;
    }
    const std::optional<Version> nueva = masNueva(*versiones, build_);
    if (preparada_ && (!nueva || nueva->build <= preparada_->build)) {
        // The ready one is still the newest.
        encontrada_ = preparada_;
        fijar(Fase::lista);
        return;
    }
    if (!nueva) {
        encontrada_.reset();
        fijar(Fase::alDia);
        return;
    }
    descargar(*nueva);
}

QString Actualizador::rutaArchivo(const Version& v) const {
    return cache_ + QStringLiteral("/pellmora-") + QString::number(v.build) + QStringLiteral(".tar.gz");
}

void Actualizador::descargar(const Version& v) {
    encontrada_ = v;
    recibidos_ = 0;
    errorEscritura_ = QString();
    QDir().mkpath(cache_);
    // A download kept from an earlier run passed these same checks; it passes them again
    // before it counts.
    if (QFileInfo(rutaArchivo(v)).isFile()) {
        archivo_ = rutaArchivo(v);
        recibidos_ = QFileInfo(archivo_).size();
        verificar();
        return;
    }
    archivo_ = rutaArchivo(v) + QStringLiteral(".descarga");
    if (v.archivo.isLocalFile()) {
        fijar(Fase::descargando);
        const QString version = v.version;
        const qint64 tamano = v.tamano;
        leerLocal(v.archivo.toLocalFile(), tamano, archivo_,
                  [this, version, tamano](QByteArray, qint64 leidos, QString lectura, QString escritura) {
                      recibidos_ = std::min(leidos, tamano);
                      if (!escritura.isNull())
                          fallar(llenar("No pude guardar la descarga en %@ (%@).", {cache_, escritura}), true);
                      else if (leidos > tamano)
                          fallar(llenar("La descarga de Pellmora %@ es más grande de lo anunciado.", {version}), true);
                      else if (!lectura.isNull())
                          fallar(llenar("La descarga de Pellmora %@ falló: %@", {version, lectura}), true);
                      else
                          verificar();
                  });
        return;
    }
    destino_ = std::make_unique<QFile>(archivo_);
    if (!destino_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString e = destino_->errorString();
        destino_.reset();
        fallar(llenar("No pude guardar la descarga en %@ (%@).", {cache_, e}), false);
        return;
    }
    destino_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    fijar(Fase::descargando);
    QNetworkRequest pedido(v.archivo);
    pedido.setTransferTimeout(kEsperaRed);
    pedido.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* r = red_->get(pedido);
    enCurso_ = r;
    const qint64 tamano = v.tamano;
    connect(r, &QNetworkReply::readyRead, this, [this, r, tamano] {
        const QByteArray trozo = r->readAll();
        recibidos_ += trozo.size();
        // Nothing past the announced size is kept: a bigger file is not the release.
        if (recibidos_ > tamano) {
            r->abort();
            return;
        }
        if (!destino_ || destino_->write(trozo) != trozo.size()) {
            errorEscritura_ = destino_ ? destino_->errorString() : QString();
            r->abort();
            return;
        }
        Q_EMIT cambio();
    });
    connect(r, &QNetworkReply::finished, this, [this, r] { descargaTerminada(r); });
}

void Actualizador::descargaTerminada(QNetworkReply* r) {
    r->deleteLater();
    enCurso_ = nullptr;
    if (destino_ && r->bytesAvailable() > 0) {
        const QByteArray resto = r->readAll();
        recibidos_ += resto.size();
        if (recibidos_ <= encontrada_->tamano && destino_->write(resto) != resto.size() && errorEscritura_.isNull())
            errorEscritura_ = destino_->errorString();
    }
    if (destino_ && !destino_->flush() && errorEscritura_.isNull()) errorEscritura_ = destino_->errorString();
    if (destino_) destino_->close();
    destino_.reset();
    const QString v = encontrada_->version;
    if (!errorEscritura_.isNull()) {
        const QString e = std::exchange(errorEscritura_, QString());
        fallar(llenar("No pude guardar la descarga en %@ (%@).", {cache_, e}), true);
        return;
    }
    if (recibidos_ > encontrada_->tamano) {
        fallar(llenar("La descarga de Pellmora %@ es más grande de lo anunciado.", {v}), true);
        return;
    }
    if (r->error() != QNetworkReply::NoError) {
        fallar(llenar("La descarga de Pellmora %@ falló: %@", {v, razonRed(r)}), true);
        return;
    }
    verificar();
}

namespace {
struct LecturaLocal {
    QByteArray datos;
    qint64 leidos = 0;
    QString lectura, escritura;  // null unless reading or writing failed
};

// At most `maximo` + 1 bytes of a regular file (one more tells that it is larger), into memory
// or into a new private file. The file is opened without waiting for a writer, so that a FIFO
// is told apart before anything blocks on it.
LecturaLocal leerArchivoLocal(const QString& ruta, qint64 maximo, const QString& copiarA) {
    LecturaLocal r;
    const int fd = ::open(QFile::encodeName(ruta).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        r.lectura = QString::fromLocal8Bit(std::strerror(errno));
        return r;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        r.lectura = Texto::t("%1 no es un archivo normal").arg(ruta);
        return r;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int destino = -1;
    if (!copiarA.isEmpty()) {
        const QByteArray d = QFile::encodeName(copiarA);
        ::unlink(d.constData());
        destino = ::open(d.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (destino < 0) {
            r.escritura = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return r;
        }
    }
    QByteArray trozo(256 * 1024, Qt::Uninitialized);
    while (r.leidos <= maximo) {
        const ssize_t n = ::read(fd, trozo.data(), size_t(std::min<qint64>(trozo.size(), maximo + 1 - r.leidos)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.lectura = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (n == 0) break;
        r.leidos += n;
        if (r.leidos > maximo) break;  // larger than it may be: what is read is not kept
        if (destino < 0) {
            r.datos.append(trozo.constData(), n);
            continue;
        }
        for (ssize_t hecho = 0; hecho < n;) {
            const ssize_t w = ::write(destino, trozo.constData() + hecho, size_t(n - hecho));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                r.escritura = QString::fromLocal8Bit(std::strerror(w < 0 ? errno : ENOSPC));
                break;
            }
            hecho += w;
        }
        if (!r.escritura.isNull()) break;
    }
    ::close(fd);
    if (destino >= 0 && ::close(destino) != 0 && r.escritura.isNull()) r.escritura = QString::fromLocal8Bit(std::strerror(errno));
    return r;
}
}  // namespace

void Actualizador::leerLocal(const QString& ruta, qint64 maximo, const QString& copiarA,
                             std::function<void(QByteArray, qint64, QString, QString)> luego) {
    auto resultado = std::make_shared<LecturaLocal>();
    QThread* hilo = QThread::create([ruta, maximo, copiarA, resultado] { *resultado = leerArchivoLocal(ruta, maximo, copiarA); });
    // The thread object outlives the updater if it must: it goes once the read has ended.
    connect(hilo, &QThread::finished, hilo, &QObject::deleteLater);
    connect(hilo, &QThread::finished, this, [resultado, luego = std::move(luego)] {
        luego(std::move(resultado->datos), resultado->leidos, resultado->lectura, resultado->escritura);
    });
    hilo->start();
}

void Actualizador::fallar(const QString& motivo, bool borrar) {
    if (borrar && !archivo_.isEmpty()) QFile::remove(archivo_);
    archivo_.clear();
    fijar(Fase::fallo, motivo);
}

void Actualizador::verificar() {
    const Version v = *encontrada_;
    fijar(Fase::verificando);
    QFile f(archivo_);
    if (!f.open(QIODevice::ReadOnly) || f.size() != v.tamano) {
        fallar(llenar("La descarga de Pellmora %@ llegó incompleta.", {v.version}), true);
        return;
    }
    QCryptographicHash suma(QCryptographicHash::Sha256);
    suma.addData(&f);
    f.close();
    if (suma.result().toHex() != v.sha256) {
        fallar(llenar("La descarga de Pellmora %@ no coincide con su suma SHA-256.", {v.version}), true);
        return;
    }
    if (!QFileInfo(instalacion_.firmantes).isFile()) {
        fallar(llenar("No se puede comprobar la firma de Pellmora %@: falta el archivo de firmantes %@.",
                      {v.version, instalacion_.firmantes}),
               true);
        return;
    }
    // The signature goes to ssh-keygen as a file of its own, private, removed after use.
    const QString firma = Rutas::temporal() + QStringLiteral("/pellmora-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QFile s(firma);
        if (!s.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            !s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || s.write(v.firma) != v.firma.size()) {
            s.remove();
            fallar(llenar("No pude comprobar la firma de Pellmora %@.", {v.version}), true);
            return;
        }
    }
    const Corrida c = correr(Programas::ruta(QStringLiteral("ssh-keygen")),
                             {QStringLiteral("-Y"), QStringLiteral("verify"), QStringLiteral("-f"), instalacion_.firmantes,
                              QStringLiteral("-I"), firmante(), QStringLiteral("-n"), espacioFirma(), QStringLiteral("-s"), firma},
                             archivo_);
    QFile::remove(firma);
    if (!c.ok) {
        fallar(llenar("La firma de Pellmora %@ no es válida (%@).", {v.version, razonDeFirma(ultimaLinea(c.error))}), true);
        return;
    }
    // The list is not signed: what the archive is, it says itself, inside what was signed.
    const QString rechazo = rechazoDelContenido(v);
    if (!rechazo.isEmpty()) {
        fallar(rechazo, true);
        return;
    }
    const QString final = rutaArchivo(v);
    if (archivo_ != final) {
        QFile::remove(final);
        if (!QFile::rename(archivo_, final)) {
            fallar(llenar("No pude guardar la descarga en %@.", {cache_}), true);
            return;
        }
        archivo_ = final;
    }
    // Older downloads are of no use any more.
    for (const QString& n : entradas(cache_))
        if (n.startsWith(QLatin1String("pellmora-")) && cache_ + QLatin1Char('/') + n != final) QFile::remove(cache_ + QLatin1Char('/') + n);
    preparada_ = v;
    fijar(Fase::lista);
    quedaLista();
}

QString Actualizador::rechazoDelContenido(const Version& v) const {
    const QString tar = Programas::ruta(QStringLiteral("tar"));
    QString miembro;
    // Refused now, not after the update was announced ready: the install would refuse it then.
    if (const QString rechazo = rechazoDeMiembros(tar, archivo_, v.version, &miembro); !rechazo.isEmpty()) return rechazo;
    std::optional<Propia> propia;
    if (!miembro.isEmpty()) {
        const Corrida leida = correr(tar, {QStringLiteral("-x"), QStringLiteral("-z"), QStringLiteral("-O"), QStringLiteral("-f"),
                                           archivo_, QStringLiteral("--no-unquote"), QStringLiteral("--"), miembro});
        if (leida.ok) propia = leerPropia(leida.salida);
    }
    return rechazoDeVersion(v, propia);
}

QString Actualizador::rechazoDeVersion(const Version& v, const std::optional<Propia>& propia) const {
    if (!propia) return llenar("El archivo de Pellmora %@ no dice qué versión es.", {v.version});
    // An older release, signed as it once was, must not come back as a newer one.
    if (propia->build <= build_)
        return llenar("El archivo anunciado como Pellmora %@ es Pellmora %@ (build %@), que no es más nueva que esta (build %@).",
                      {v.version, propia->version, QString::number(propia->build), QString::number(build_)});
    if (propia->build != v.build || propia->version != v.version)
        return llenar("El archivo anunciado como Pellmora %@ es Pellmora %@ (build %@).",
                      {v.version, propia->version, QString::number(propia->build)});
    return {};
}

void Actualizador::quedaLista() {
    const qint64 build = preparada_->build;
    QPointer<Actualizador> yo(this);
    auto ahora = [yo, build] {
        if (yo && yo->preparada_ && yo->preparada_->build == build) yo->instalarAhora();
    };
    if (!lista_(*preparada_, ahora)) Q_EMIT pideVentana();
}

bool Actualizador::instalarAhora() {
    if (!instalar(true)) {
        Q_EMIT pideVentana();
        return false;
    }
    salir_();
    return true;
}

void Actualizador::alSalir() {
    if (preparada_ && fase_ != Fase::instalada) instalar(false);
}

bool Actualizador::instalar(bool reiniciar) {
    if (!preparada_) return false;
    const Version v = *preparada_;
    encontrada_ = v;
    auto falla = [&](const QString& motivo) {
        archivo_ = rutaArchivo(v);
        fijar(Fase::fallo, motivo);
        return false;
    };
    const QString impedimento = instalacion_.impedimento();
    if (!impedimento.isEmpty()) return falla(llenar("No se puede instalar Pellmora %@ aquí: %@.", {v.version, impedimento}));
    const QString archivo = rutaArchivo(v);

    // Unpacked beside the installed folder, in a private one, so that the swap is a rename on
    // one file system and nobody else sees it half written.
    const QString prefijo = instalacion_.prefijo;
    QByteArray plantilla = QFile::encodeName(QFileInfo(prefijo).absolutePath() + QStringLiteral("/.pellmora-nueva-XXXXXX"));
    if (!::mkdtemp(plantilla.data()))
        return falla(llenar("No se puede instalar Pellmora %@ aquí: %@.", {v.version, QString::fromLocal8Bit(std::strerror(errno))}));
    const QString nueva = QFile::decodeName(plantilla);
    auto deshacer = [&](const QString& motivo) {
        QDir(nueva).removeRecursively();
        QFile::remove(archivo);
        preparada_.reset();
        archivo_.clear();
        fijar(Fase::fallo, motivo);
        return false;
    };
    const QString tar = Programas::ruta(QStringLiteral("tar"));
    if (const QString rechazo = rechazoDeMiembros(tar, archivo, v.version); !rechazo.isEmpty()) return deshacer(rechazo);
    // GNU tar refuses ".." and strips leading slashes by itself as well; nothing keeps the
    // archive's owners or special permission bits.
    const Corrida fuera = correr(tar, {QStringLiteral("-x"), QStringLiteral("-z"), QStringLiteral("-f"), archivo, QStringLiteral("-C"),
                                       nueva, QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions")});
    if (!fuera.ok) return deshacer(llenar("No pude desempacar Pellmora %@ (%@).", {v.version, ultimaLinea(fuera.error)}));
    const QString malo = contenidoInvalido(nueva);
    if (!malo.isEmpty()) return deshacer(llenar("El archivo de Pellmora %@ no es una instalación válida (%@).", {v.version, malo}));
    // What is about to run next: the folder as unpacked, whatever the cached archive became.
    if (!soloDe(nueva, {QStringLiteral("bin"), QStringLiteral("share")}))
        return deshacer(llenar("El archivo de Pellmora %@ trae algo fuera de bin/ y share/: %@.", {v.version, entradas(nueva).join(QStringLiteral(", "))}));
    std::optional<Propia> propia;
    if (QFile f(nueva + QLatin1Char('/') + kVersionPropia); f.open(QIODevice::ReadOnly)) propia = leerPropia(f.read(64 * 1024));
    if (const QString rechazo = rechazoDeVersion(v, propia); !rechazo.isEmpty()) return deshacer(rechazo);
    ::chmod(plantilla.constData(), 0755);
    QString error;
    if (!intercambiar(nueva, prefijo, &error)) return deshacer(llenar("No pude poner Pellmora %@ en su lugar (%@).", {v.version, error}));
    // The old copy is now in the private folder; the running program keeps its open files.
    QDir(nueva).removeRecursively();
    QFile::remove(archivo);
    preparada_.reset();
    archivo_.clear();
    if (reiniciar) nuevaPorArrancar() = prefijo + QStringLiteral("/bin/pellmora");
    fijar(Fase::instalada);
    return true;
}

void Actualizador::arrancarNuevaAlFinal() {
    const QString ruta = std::exchange(nuevaPorArrancar(), QString());
    if (!ruta.isEmpty()) QProcess::startDetached(ruta, {});
}
