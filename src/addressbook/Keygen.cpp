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

// Writes the bytes to a new private file (0600, never an existing one), runs the step with
// its path, and removes the file whatever the step did.
template <typename F>
auto conArchivo(const QByteArray& datos, F paso) -> decltype(paso(QString())) {
    using R = decltype(paso(QString()));
    const QString ruta = QDir(carpetaTemporal()).filePath(nuevoNombre("pellmora-"));
    const QByteArray local = QFile::encodeName(ruta);
    const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return R{};
    bool ok = true;
    qsizetype hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, size_t(datos.size() - hecho));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ok = false; break; }
        hecho += n;
    }
    ::close(fd);
    R r{};
    if (ok) r = paso(ruta);
    ::unlink(local.constData());
    return r;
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

Salida correr(const QStringList& argumentos, const QString& frase) {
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
                                      responder, kLimiteMs);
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

std::optional<Datos_llave> inspeccionar(const QByteArray& datos, const QString& frase) {
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString texto = d.decode(datos);
    if (d.hasError() || !texto.contains(QLatin1String("PRIVATE KEY"))) return std::nullopt;

    return conArchivo(datos, [&](const QString& ruta) -> std::optional<Datos_llave> {
        Datos_llave r;
        const Salida y = correr({QStringLiteral("-y"), QStringLiteral("-f"), ruta}, frase);
        if (y.codigo != 0) {
            r.cifrada = true;
            if (texto.contains(QLatin1String("BEGIN RSA"))) r.tipo = QStringLiteral("RSA");
            else if (texto.contains(QLatin1String("BEGIN EC"))) r.tipo = QStringLiteral("ECDSA");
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
        const auto huella = conArchivo(r.publica.toUtf8(), [](const QString& pub) -> std::optional<Salida> {
            return correr({QStringLiteral("-l"), QStringLiteral("-f"), pub});
        });
        if (huella && huella->codigo == 0) {
            const QStringList h = partes(huella->salida.trimmed());
            if (h.size() >= 2) r.huella = h.at(1);
            if (!h.isEmpty() && h.last().startsWith(QLatin1Char('('))) {
                QString tipo = h.last();
                while (tipo.startsWith(QLatin1Char('(')) || tipo.startsWith(QLatin1Char(')'))) tipo.remove(0, 1);
                while (tipo.endsWith(QLatin1Char('(')) || tipo.endsWith(QLatin1Char(')'))) tipo.chop(1);
                if (tipo == QLatin1String("RSA") || tipo == QLatin1String("DSA")) tipo += QLatin1Char(' ') + h.first();
                r.tipo = tipo;
            }
        }
        return r;
    });
}

std::optional<Generada> generar(const QString& tipo, const QString& comentario, const QString& frase) {
    const QString carpeta = QDir(carpetaTemporal()).filePath(nuevoNombre("pellmora-gen-"));
    if (::mkdir(QFile::encodeName(carpeta).constData(), 0700) != 0) return std::nullopt;
    const QString archivo = carpeta + QStringLiteral("/llave");
    std::optional<Generada> resultado;
    QStringList args{QStringLiteral("-t"), tipo, QStringLiteral("-C"), comentario,
                     QStringLiteral("-f"), archivo, QStringLiteral("-q")};
    if (tipo == QLatin1String("rsa")) args << QStringLiteral("-b") << QStringLiteral("4096");
    const Salida s = correr(args, frase);
    if (s.codigo == 0) {
        QFile f(archivo);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray privada = f.readAll();
            f.close();
            if (auto datos = inspeccionar(privada, frase)) resultado = Generada{privada, *datos};
        }
    }
    QDir(carpeta).removeRecursively();
    return resultado;
}

}  // namespace Keygen
