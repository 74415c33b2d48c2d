#pragma once
// The open tabs survive a restart: sesion.json in the data folder follows the model while the
// app runs (panels, tabs, split direction, window frame, clean-quit mark) and is read back
// once when the main window is first shown.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QMargins>
#include <QString>
#include <QUuid>
#include <optional>

class Pestana;
class QTimer;
class QWidget;
class Sesiones;

// One saved tab; also an entry of the closed-tab stack.
struct EstadoPestana {
    std::optional<QUuid> servidor;
    bool sftp = false;
    QString titulo;
    bool tituloManual = false;
    QString directorio;
    std::optional<QUuid> izquierda;
    std::optional<QUuid> derecha;
    QString rutaIzquierda;
    QString rutaDerecha;

    friend bool operator==(const EstadoPestana&, const EstadoPestana&) = default;
    QJsonObject json() const;
    static std::optional<EstadoPestana> desdeJson(const QJsonObject& o);
};

struct EstadoPanel {
    QList<EstadoPestana> pestanas;
    qint64 activa = 0;

    friend bool operator==(const EstadoPanel&, const EstadoPanel&) = default;
    QJsonObject json() const;
    static std::optional<EstadoPanel> desdeJson(const QJsonObject& o);
};

struct EstadoSesion {
    QList<EstadoPanel> paneles;
    qint64 panelActivo = 0;
    bool vertical = false;
    QStringList mosaico;
    QString orientacion = QStringLiteral("horizontal");
    QString ventana;
    bool limpio = false;

    friend bool operator==(const EstadoSesion&, const EstadoSesion&) = default;
    QJsonObject json() const;
    static std::optional<EstadoSesion> desdeJson(const QJsonObject& o);
    // Pretty-printed, keys sorted: the one encoder every save uses.
    QByteArray codificar() const;
    static std::optional<EstadoSesion> decodificar(const QByteArray& datos);
};

// Rectangles in the text form "{{x, y}, {w, h}}", origin at the bottom left of the primary
// screen, as the saved sessions have always written them.
QString textoDeMarco(const QRect& marcoEnPantalla);
std::optional<QRect> marcoDeTexto(const QString& texto);

// A saved frame fitted into the available area of the screen it lands on (the one it overlaps
// most, else the nearest): first its size, then its place, so that the title bar and every
// edge can be reached after a start on a smaller screen. `borde` is what the window manager
// adds around the frame (its title bar and edges). The frame as it is without areas.
QRect encajarMarco(const QRect& marco, const QList<QRect>& areas, const QMargins& borde = {});

class Restauracion {
public:
    explicit Restauracion(Sesiones& sesiones);
    ~Restauracion();

    // The app's: the shared session model's.
    static Restauracion& compartida();

    bool listo() const { return listo_; }
    bool conservarAlSalir() const { return conservarAlSalir_; }
    void fijarConservarAlSalir(bool v) { conservarAlSalir_ = v; }
    // "reabrirPestanas", true unless set to false.
    bool reabrirAlIniciar() const;

    // Restores the saved session once, starts the 3 s save timer and saves at once.
    void arrancar();
    // Writes sesion.json when its text changed since the last save that reached the disk.
    void guardar(bool limpio);
    EstadoPestana foto(const Pestana* p) const;
    // A new tab rebuilt from its saved state, or nothing when it cannot come back.
    Pestana* pestana(const EstadoPestana& e);
    // The saved session that waits to be restored, if any.
    std::optional<EstadoSesion> pendiente() const;

    QString archivo() const;
    // The session as it would be saved now.
    EstadoSesion estadoActual(bool limpio);

private:
    void aplicar(const EstadoSesion& e);

    Sesiones& sesiones_;
    bool listo_ = false;
    bool conservarAlSalir_ = false;
    QString ultimoMarco_;
    QByteArray ultimo_;
    QTimer* temporizador_ = nullptr;
};

// The window whose frame is saved and restored: the main window when there is one, else the
// first visible, resizable window.
QWidget* ventanaDeSesion();
