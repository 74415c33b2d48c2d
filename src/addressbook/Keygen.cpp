#include "addressbook/Keygen.h"

#include "platform/ProcesoPty.h"
#include "platform/Programas.h"
#include "platform/Texto.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Keygen {
namespace {

// Long enough for a 4096-bit RSA key on a slow machine; a hung run cannot block forever.
constexpr int kLimiteMs = 60000;
// ssh-keygen asks at most twice (a passphrase and its repetition); more means a loop.
constexpr int kRespuestasMaximas = 4;

QString utf8(const QByteArray& b) {
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString t = d.decode(b);
    return d.hasError() ? QString() : t;
}

bool escribirTodo(int fd, const QByteArray& datos) {
    qsizetype hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, size_t(datos.size() - hecho));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        hecho += n;
    }
    return true;
}

Salida correrCon(const QStringList& argumentos, const QString& frase, int heredado);

QString nuevoNombre(const char* prefijo) {
    return QString::fromLatin1(prefijo) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// ssh-keygen falls back to an askpass program whenever a display is set; with none, and
// told never to, it asks on its terminal, which is ours.
QStringList entornoDeKeygen() {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("DISPLAY"));
    e.remove(QStringLiteral("WAYLAND_DISPLAY"));
    e.remove(QStringLiteral("SSH_ASKPASS"));
    e.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    return e.toStringList();
}

// A file that lives in memory only, handed to ssh-keygen as "/dev/fd/N": a crash or a
// kill at any moment leaves no copy of a private key behind.
struct EnMemoria {
    int fd = -1;
    explicit EnMemoria(const QByteArray& datos) {
        fd = ::memfd_create("pellmora", MFD_CLOEXEC);
        // ssh-keygen refuses a private key that others could read.
        if (fd < 0 || ::fchmod(fd, 0600) != 0 || !escribirTodo(fd, datos)) cerrar();
    }
    ~EnMemoria() { cerrar(); }
    EnMemoria(const EnMemoria&) = delete;
    EnMemoria& operator=(const EnMemoria&) = delete;
    void cerrar() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

const QString kRutaHeredada = QStringLiteral("/dev/fd/%1").arg(ProcesoPty::kDescriptorHeredado);

// Runs ssh-keygen with the bytes as the file "/dev/fd/N" that its arguments name through
// kRutaHeredada.
Salida correrConDatos(const QByteArray& datos, const QStringList& argumentos, const QString& frase) {
    EnMemoria archivo(datos);
    if (archivo.fd < 0) {
        Salida s;
        s.error = Texto::t("no pude correr ssh-keygen: ") + QString::fromLocal8Bit(std::strerror(errno));
        return s;
    }
    return correrCon(argumentos, frase, archivo.fd);
}

QStringList partes(const QString& texto) {
    return texto.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

QString carpetaTemporal() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
    return QDir::tempPath();
}

Salida correr(const QStringList& argumentos, const QString& frase) { return correrCon(argumentos, frase, -1); }

namespace {
Salida correrCon(const QStringList& argumentos, const QString& frase, int heredado) {
    const QByteArray respuesta = frase.toUtf8() + '\n';
    int respondidas = 0;
    auto responder = [&](const QByteArray& terminal) -> std::optional<QByteArray> {
        // A prompt is complete when the tool waits after ": ".
        const QByteArray t = terminal.trimmed();
        if (!t.endsWith(':')) return std::nullopt;
        if (++respondidas > kRespuestasMaximas) return std::nullopt;
        return respuesta;
    };
    const auto r = ProcesoPty::correr(Programas::ruta(QStringLiteral("ssh-keygen")), argumentos, entornoDeKeygen(),
                                      responder, kLimiteMs, heredado);
    Salida s;
    if (!r.arranco) {
        s.error = Texto::t("no pude correr ssh-keygen: ") + r.falla;
        s.codigo = -1;
        return s;
    }
    s.salida = utf8(r.salida);
    s.error = utf8(r.error);
    s.codigo = r.codigo;
    return s;
}
}  // namespace

namespace {

// The fingerprint and type of a public-key line, as `ssh-keygen -l` prints them.
void huellaYTipo(Datos_llave& r) {
    const Salida huella = correrConDatos(r.publica.toUtf8(), {QStringLiteral("-l"), QStringLiteral("-f"), kRutaHeredada}, {});
    if (huella.codigo != 0) return;
    const QStringList h = partes(huella.salida.trimmed());
    if (h.size() >= 2) r.huella = h.at(1);
    if (!h.isEmpty() && h.last().startsWith(QLatin1Char('('))) {
        QString tipo = h.last();
        while (tipo.startsWith(QLatin1Char('(')) || tipo.startsWith(QLatin1Char(')'))) tipo.remove(0, 1);
        while (tipo.endsWith(QLatin1Char('(')) || tipo.endsWith(QLatin1Char(')'))) tipo.chop(1);
        if (tipo == QLatin1String("RSA") || tipo == QLatin1String("DSA")) tipo += QLatin1Char(' ') + h.first();
        r.tipo = tipo;
    }
}

}  // namespace

std::optional<Datos_llave> inspeccionar(const QByteArray& datos, const QString& frase) {
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString texto = d.decode(datos);
    if (d.hasError() || !texto.contains(QLatin1String("PRIVATE KEY"))) return std::nullopt;

    Datos_llave r;
    const Salida y = correrConDatos(datos, {QStringLiteral("-y"), QStringLiteral("-f"), kRutaHeredada}, frase);
    if (y.codigo != 0) {
        r.cifrada = true;
        if (texto.contains(QLatin1String("BEGIN RSA"))) r.tipo = QStringLiteral("RSA");
        else if (texto.contains(QLatin1String("BEGIN EC"))) r.tipo = QStringLiteral("ECDSA");
        // Its public part in the clear still tells which key it is.
        r.publicaEnClaro = publicaEnClaro(datos).value_or(QString());
        return r;
    }
    r.publica = y.salida.trimmed();
    const QStringList p = partes(r.publica);
    if (p.size() >= 3) {
        // Everything after the second separating space, inner spaces kept.
        qsizetype pos = r.publica.indexOf(p.at(1));
        pos = r.publica.indexOf(QLatin1Char(' '), pos + p.at(1).size());
        r.comentario = r.publica.mid(pos).trimmed();
    }
    huellaYTipo(r);
    return r;
}

namespace {

constexpr const char* kPrefijoGenerar = "pellmora-gen-";

// The folder ssh-keygen writes a new key into. Its descriptor holds a lock for as long as
// this process lives, so that a later start can tell the folder of a run that died (a crash,
// a kill -9) from one in use, and remove only the former.
class CarpetaDeGenerar {
public:
    CarpetaDeGenerar() {
        // Another start may sweep between our mkdir and our lock: then the folder we lock is
        // no longer the one at the path, and we take another.
        for (int intento = 0; intento < 3 && fd_ < 0; ++intento) {
            const QString ruta = QDir(carpetaTemporal()).filePath(nuevoNombre(kPrefijoGenerar));
            const QByteArray local = QFile::encodeName(ruta);
            if (::mkdir(local.constData(), 0700) != 0) continue;
            const int fd = ::open(local.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat abierta {}, actual {};
            if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &abierta) == 0 &&
                ::lstat(local.constData(), &actual) == 0 && abierta.st_ino == actual.st_ino &&
                abierta.st_dev == actual.st_dev) {
                fd_ = fd;
                ruta_ = ruta;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ~CarpetaDeGenerar() {
        if (fd_ < 0) return;
        QDir(ruta_).removeRecursively();
        ::close(fd_);  // the lock goes with it
    }
    CarpetaDeGenerar(const CarpetaDeGenerar&) = delete;
    CarpetaDeGenerar& operator=(const CarpetaDeGenerar&) = delete;

    bool valida() const { return fd_ >= 0; }
    const QString& ruta() const { return ruta_; }

private:
    int fd_ = -1;
    QString ruta_;
};

bool esUUID(const QString& texto) {
    return texto.size() == 36 && !QUuid::fromString(texto).isNull();
}

// Removes what a dead run left in one folder; the number of items removed.
int limpiarEn(const QString& carpeta) {
    int quitados = 0;
    const QDir dir(carpeta);
    const QString prefijoGenerar = QString::fromLatin1(kPrefijoGenerar);
    const QString prefijo = QStringLiteral("pellmora-");
    for (const QString& nombre : dir.entryList({prefijo + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        const QByteArray local = QFile::encodeName(dir.filePath(nombre));
        struct stat st {};
        if (::lstat(local.constData(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (S_ISDIR(st.st_mode) && nombre.startsWith(prefijoGenerar) && esUUID(nombre.mid(prefijoGenerar.size()))) {
            const int fd = ::open(local.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            // Held: a live run's. Free: nobody will ever remove it but us.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && QDir(dir.filePath(nombre)).removeRecursively()) ++quitados;
            ::close(fd);
        } else if (S_ISREG(st.st_mode) && esUUID(nombre.mid(prefijo.size())) && st.st_size < 64000) {
            // A private key an earlier version wrote here for inspection and never removed.
            QFile f(dir.filePath(nombre));
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("PRIVATE KEY") && f.remove()) ++quitados;
        }
    }
    return quitados;
}

}  // namespace

std::optional<Generada> generar(const QString& tipo, const QString& comentario, const QString& frase) {
    const CarpetaDeGenerar carpeta;
    if (!carpeta.valida()) return std::nullopt;
    const QString archivo = carpeta.ruta() + QStringLiteral("/llave");
    QStringList args{QStringLiteral("-t"), tipo, QStringLiteral("-C"), comentario,
                     QStringLiteral("-f"), archivo, QStringLiteral("-q")};
    if (tipo == QLatin1String("rsa")) args << QStringLiteral("-b") << QStringLiteral("4096");
    const Salida s = correr(args, frase);
    if (s.codigo != 0) return std::nullopt;
    QFile f(archivo);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray privada = f.readAll();
    f.close();
    const auto datos = inspeccionar(privada, frase);
    if (!datos) return std::nullopt;
    return Generada{privada, *datos};
}

int limpiarRestos() {
    int quitados = limpiarEn(carpetaTemporal());
    if (QDir(QDir::tempPath()) != QDir(carpetaTemporal())) quitados += limpiarEn(QDir::tempPath());
    return quitados;
}

}  // namespace Keygen
