#include "capture/CanalFotos.h"

#include "capture/Entrada.h"
#include "capture/Reporte.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Captura {

namespace {

constexpr int kIntervaloMs = 300;
// A command is a few words; anything much larger is not one.
constexpr off_t kMayorOrden = 64 * 1024;
// Beyond these a picture is no screenshot of a window, and painting it could exhaust memory.
constexpr double kMayorLado = 32767;
constexpr double kMasPixeles = 128.0 * 1024 * 1024;

const char* const kNombreOrden = "orden";

void responder(const QString& texto) { Reporte::di(QStringLiteral("FOTO ") + texto); }

QString descripcion(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The app's own windows on show, the main window first (the others lie over it), then in the
// order they were made.
QList<QWidget*> ventanasPropias(QWidget* principal) {
    const QWindowList orden = QGuiApplication::allWindows();
    QList<QWidget*> r;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && w->windowHandle()) r << w;
    std::stable_sort(r.begin(), r.end(), [&](QWidget* a, QWidget* b) {
        if ((a == principal) != (b == principal)) return a == principal;
        return orden.indexOf(a->windowHandle()) < orden.indexOf(b->windowHandle());
    });
    return r;
}

// What the window shows. On X11 the screen itself is read, as the user sees it; elsewhere
// (Wayland refuses screen grabs, the offscreen platform has no screen) the window draws itself.
QPixmap imagenDe(QWidget* ventana, QScreen* pantalla) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QPixmap p = pantalla->grabWindow(ventana->winId());
        if (!p.isNull()) return p;
    }
    return ventana->grab();
}

// Writes the bytes at the path, replacing a file there but never writing through a link, and
// readable by the owner alone; the failure's description otherwise.
std::optional<QString> escribir(const QString& ruta, const QByteArray& datos) {
    const QByteArray nombre = QFile::encodeName(ruta);
    const int fd = ::open(nombre.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return descripcion(errno);
    Descriptor d(fd);
    if (::fchmod(fd, 0600) != 0) return descripcion(errno);
    const char* p = datos.constData();
    qsizetype falta = datos.size();
    while (falta > 0) {
        const ssize_t n = ::write(fd, p, size_t(falta));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return descripcion(errno);
        if (n == 0) return descripcion(EIO);
        p += n;
        falta -= n;
    }
    return std::nullopt;
}

void tick(QString& ultimoRechazo) {
    const LecturaOrden l = leerOrden(carpetaOrdenes());
    if (l.estado == LecturaOrden::Estado::Rechazada) {
        // Once per refusal, not at every tick.
        if (l.motivo != ultimoRechazo) Reporte::di(QStringLiteral("CANAL rechazada: ") + l.motivo);
        ultimoRechazo = l.motivo;
        return;
    }
    ultimoRechazo.clear();
    if (l.estado != LecturaOrden::Estado::Leida) return;
    const QStringList palabras = palabrasDeOrden(l.texto);
    if (palabras.size() < 2 || palabras.first() != QLatin1String("foto")) return;
    std::optional<QRectF> marco;
    if (palabras.size() >= 6)
        marco = QRectF(numeroDeOrden(palabras[2]), numeroDeOrden(palabras[3]), numeroDeOrden(palabras[4]),
                       numeroDeOrden(palabras[5]));
    const QString ruta = palabras[1];
    // The tick does not wait for the picture.
    QTimer::singleShot(0, QCoreApplication::instance(), [ruta, marco] { fotoReal(ruta, marco); });
}

}  // namespace

QString carpetaOrdenes() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return QDir(runtime).filePath(QStringLiteral("pellmora-demo"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("pellmora-demo-%1").arg(::geteuid()));
}

QString archivoOrden() { return QDir(carpetaOrdenes()).filePath(QString::fromLatin1(kNombreOrden)); }

QStringList palabrasDeOrden(const QString& texto) {
    QStringList r;
    QString palabra;
    for (const QChar c : texto) {
        if (c == u' ' || c == u'\n') {
            if (!palabra.isEmpty()) r << palabra;
            palabra.clear();
        } else {
            palabra += c;
        }
    }
    if (!palabra.isEmpty()) r << palabra;
    return r;
}

double numeroDeOrden(const QString& palabra) {
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray b = palabra.toUtf8();
    // strtod would skip white space (tabs stay inside words) and stop at a NUL.
    if (b.isEmpty() || std::isspace(static_cast<unsigned char>(b.front())) || b.contains('\0') || !c) return 0;
    char* fin = nullptr;
    const double v = ::strtod_l(b.constData(), &fin, c);
    return fin == b.constData() + b.size() ? v : 0;
}

LecturaOrden leerOrden(const QString& carpeta) {
    LecturaOrden r;
    auto rechazar = [&](const QString& motivo) {
        r.estado = LecturaOrden::Estado::Rechazada;
        r.motivo = motivo;
        return r;
    };
    const QByteArray nombre = QFile::encodeName(carpeta);
    const int dfd = ::open(nombre.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        if (errno == ENOENT) return r;
        if (errno == ELOOP || errno == ENOTDIR)
            return rechazar(QStringLiteral("%1 no es una carpeta (¿un enlace?)").arg(carpeta));
        return r;
    }
    Descriptor dir(dfd);
    struct stat sd {};
    if (::fstat(dfd, &sd) != 0) return r;
    if (sd.st_uid != ::geteuid()) return rechazar(QStringLiteral("%1 no es de este usuario").arg(carpeta));
    if ((sd.st_mode & 077) != 0)
        return rechazar(QStringLiteral("%1 está abierta a otros usuarios (modo %2)")
                            .arg(carpeta)
                            .arg(sd.st_mode & 07777, 0, 8));

    const int fd = ::openat(dfd, kNombreOrden, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) return rechazar(QStringLiteral("la orden es un enlace"));
        return r;
    }
    Descriptor archivo(fd);
    struct stat sa {};
    if (::fstat(fd, &sa) != 0) return r;
    if (!S_ISREG(sa.st_mode)) return rechazar(QStringLiteral("la orden no es un archivo común"));
    if (sa.st_uid != ::geteuid()) return rechazar(QStringLiteral("la orden no es de este usuario"));
    if (sa.st_size > kMayorOrden) return rechazar(QStringLiteral("la orden es demasiado grande"));

    QByteArray datos;
    char bloque[4096];
    for (;;) {
        const ssize_t n = ::read(fd, bloque, sizeof bloque);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return r;
        if (n == 0) break;
        datos.append(bloque, n);
        if (datos.size() > kMayorOrden) return rechazar(QStringLiteral("la orden es demasiado grande"));
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString texto = utf8.decode(datos);
    if (utf8.hasError()) return r;
    // Carried out even when it cannot be deleted.
    ::unlinkat(dfd, kNombreOrden, 0);
    r.estado = LecturaOrden::Estado::Leida;
    r.texto = texto;
    return r;
}

void escucharOrdenesDeFoto() {
    Reporte::di(QStringLiteral("CANAL órdenes en ") + archivoOrden());
    auto* t = new QTimer(QCoreApplication::instance());
    t->setInterval(kIntervaloMs);
    auto ultimoRechazo = std::make_shared<QString>();
    QObject::connect(t, &QTimer::timeout, t, [ultimoRechazo] { tick(*ultimoRechazo); });
    t->start();
}

void fotoReal(const QString& ruta, const std::optional<QRectF>& marco) {
    QWidget* principal = ventanaPrincipal();
    const QList<QScreen*> pantallas = QGuiApplication::screens();
    if (!principal || pantallas.isEmpty()) return responder(QStringLiteral("sin ventana"));
    QScreen* pantalla = pantallas.first();
    const QPointF origen = pantalla->geometry().topLeft();

    // Qt's coordinates already grow downwards; only the first screen's corner is taken off.
    const QRectF r = marco ? *marco : QRectF(principal->geometry()).translated(-origen);
    const double escala = principal->devicePixelRatioF();
    const double w = std::trunc(r.width() * escala);
    const double h = std::trunc(r.height() * escala);
    if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1 || w > kMayorLado || h > kMayorLado || w * h > kMasPixeles ||
        !std::isfinite(r.x()) || !std::isfinite(r.y()))
        return responder(QStringLiteral("error: el rectángulo no da una imagen que se pueda capturar (%1x%2 px)")
                             .arg(Reporte::decimal(w), Reporte::decimal(h)));

    QImage imagen(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (imagen.isNull()) return responder(QStringLiteral("error: sin memoria para la imagen"));
    // Whatever is not a window of this app stays transparent.
    imagen.fill(Qt::transparent);
    {
        QPainter p(&imagen);
        p.scale(w / r.width(), h / r.height());
        p.translate(-r.topLeft());
        for (QWidget* v : ventanasPropias(principal)) {
            if (v->screen() != pantalla) continue;
            const QRectF donde = QRectF(v->geometry()).translated(-origen);
            if (!donde.intersects(r)) continue;
            const QPixmap foto = imagenDe(v, pantalla);
            if (!foto.isNull()) p.drawPixmap(donde, foto, QRectF(foto.rect()));
        }
    }

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!imagen.save(&buffer, "PNG") || png.isEmpty()) return responder(QStringLiteral("sin png"));
    if (const std::optional<QString> error = escribir(ruta, png)) return responder(QStringLiteral("error: ") + *error);
    responder(QStringLiteral("ok %1 %2x%3").arg(ruta).arg(imagen.width()).arg(imagen.height()));
}

}  // namespace Captura
