#pragma once
// The one model of what the main window shows: panels of tabs, the active panel and tab, the
// split into tiled areas, the state of a tab drag, the stack of recently closed tabs and the
// plain local tab being turned into a saved terminal. Every view that opens, activates,
// closes, renames or reopens a tab goes through here. Tabs and panels are matched by id,
// never by object identity.
#include "addressbook/Modelos.h"
#include "platform/Fecha.h"
#include "sessions/Restaurar.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class Actividad;
class Apariencia;
class Libreta;
class Pestana;
class Preferencias;

enum class Orientacion { horizontal, vertical };
QString textoDe(Orientacion o);

// Drop sides, in this order.
enum class Lado { izquierda, derecha, arriba, abajo, centro };
QString nombreDe(Lado l);

// One group of tabs shown as one tab strip.
class Panel : public QObject {
    Q_OBJECT
public:
    explicit Panel(QObject* padre = nullptr);
    ~Panel() override;

    QUuid id() const { return id_; }
    const QList<Pestana*>& pestanas() const { return pestanas_; }
    std::optional<QUuid> activa() const { return activa_; }
    // The tab named by activa, when it is one of this panel's.
    Pestana* pestanaActiva() const;

    // The newest terminal container made for this panel.
    QWidget* contenedor() const { return contenedor_; }
    void fijarContenedor(QWidget* c) { contenedor_ = c; }

    // Changes announced by the panel itself.
    void fijarActiva(std::optional<QUuid> id);
    void fijarPestanas(QList<Pestana*> pestanas);
    void insertar(int indice, Pestana* p);

Q_SIGNALS:
    void cambio();

private:
    QUuid id_;
    QList<Pestana*> pestanas_;
    std::optional<QUuid> activa_;
    QPointer<QWidget> contenedor_;
};

class Sesiones : public QObject {
    Q_OBJECT
public:
    // What the model reaches outside itself, handed in so tests build fresh ones.
    struct Vecinos {
        Reloj reloj;
        Preferencias* preferencias = nullptr;
        // The data folder (where sesion.json lives), worked out on every use.
        std::function<QString()> carpeta;
        // The address book's entries, servers and saved terminals.
        std::function<QList<Servidor>()> servidores;
        // A server's ssh arguments and the password-prompt entries ("NAME=value") of its
        // environment; `sinLlavero` when the server's password is to come from a keyring
        // that cannot be read (ssh would only send the server empty answers).
        struct Askpass {
            QStringList entradas;
            bool sinLlavero = false;
            // Where the stored secrets would go (or what would run with them) is not what was
            // confirmed on this machine, or cannot be told: the question for the user. The
            // entries then hold the secrets only for a tab whose user agreed; `confirmar`
            // records the agreement.
            std::optional<QString> pregunta;
            QString usar, sinElla;  // the answers as the buttons read
            std::function<void()> confirmar;
            std::function<void()> rechazar;
            // The server as it is launched when its user declines (or `rechazada`: declined
            // already): nothing stored goes, and no command that was not confirmed runs.
            std::optional<Servidor> sinConfirmar;
            bool rechazada = false;
            // The server as this machine launches it, where it holds secrets for it that its
            // synced record does not mention (the record travels; those never do).
            std::optional<Servidor> aqui;
        };
        std::function<QStringList(const Servidor&)> argumentos;
        std::function<Askpass(const Servidor&)> askpass;
        // The entry a tab's server became when a twin merge removed it from the book (the one
        // that stays, with this machine's secrets of it); nothing while it stands.
        std::function<std::optional<Servidor>(const Servidor&)> sucesor;
        // Records a connection in the activity log: true for made, false for failed.
        std::function<void(const QUuid&, bool)> actividad;
        // The install action of a downloaded update that waits, if any. The pending update
        // belongs to the app above this model, which sets it when it assembles itself.
        std::function<std::function<void()>()> actualizacionPendiente;
        Apariencia* apariencia = nullptr;

        // The app's own: shared settings, address book, activity log and appearance.
        static Vecinos delSistema();
        // Servers start with their own ssh arguments and password-prompt environment (keys
        // looked up in the given address book), and connections are recorded in the given log.
        void enlazar(std::function<const Libreta&()> libreta, std::function<Actividad&()> registro);
        // The names of the members left empty: the app refuses to start with any.
        QStringList faltan() const;
    };

    // Deleting a saved local terminal with a persistent session from this address book ends
    // that tmux session.
    static void enlazarBorrados(Libreta& libreta);

    explicit Sesiones(Vecinos vecinos, QObject* padre = nullptr);
    ~Sesiones() override;

    static Sesiones& compartidas();

    const Vecinos& vecinos() const { return vecinos_; }
    // Set once by the app that holds the pending update.
    void fijarActualizacionPendiente(std::function<std::function<void()>()> pendiente) {
        vecinos_.actualizacionPendiente = std::move(pendiente);
    }
    Restauracion& restauracion() { return *restauracion_; }

    // --- State ---
    const QList<Panel*>& paneles() const { return paneles_; }
    QUuid panelActivo() const { return panelActivo_; }
    std::optional<QUuid> arrastrando() const { return arrastrando_; }
    std::optional<QRectF> fichaArrastrada() const { return fichaArrastrada_; }
    const QList<QUuid>& mosaico() const { return mosaico_; }
    Orientacion orientacion() const { return orientacion_; }
    int celdaActiva() const { return celdaActiva_; }
    std::optional<QUuid> activaPrevia() const { return activaPrevia_; }
    const QList<EstadoPestana>& cerradas() const { return cerradas_; }
    static constexpr int maxAreas = 2;
    static constexpr int maxCerradas = 20;
    std::optional<QUuid> convirtiendo() const { return convirtiendo_; }

    void fijarArrastrando(std::optional<QUuid> id);
    void fijarFichaArrastrada(std::optional<QRectF> marco);
    void fijarCeldaActiva(int celda);
    // A click into a panel makes it the active one; an id no panel has changes nothing.
    void fijarPanelActivo(const QUuid& id);
    void fijarConvirtiendo(std::optional<QUuid> id) { convirtiendo_ = id; }

    // --- Derived ---
    Panel* panel() const;
    QList<Pestana*> pestanas() const;
    std::optional<QUuid> activa() const;
    void fijarActiva(std::optional<QUuid> id);
    QList<Pestana*> visibles() const;
    Panel* panelDe(const Pestana* p) const;
    Pestana* pestanaCon(const QUuid& id) const;

    // --- Tabs ---
    void abrir(const std::optional<Servidor>& servidor);
    void abrirSFTP(const Servidor& servidor);
    void activar(Pestana* p);
    void siguiente(int paso);
    void cerrar(Pestana* p);
    void cerrarOtras(Pestana* p);
    // The same at the user's hand: when closing would end work in the tabs, asks first.
    void cerrarPreguntando(Pestana* p);
    void cerrarOtrasPreguntando(Pestana* p);
    // Whether `pestanas` may close (see Cierre): asks `pregunta` when closing them would end
    // work; true to close.
    bool confirmarCierre(const QList<Pestana*>& pestanas, const QString& pregunta) const;
    void reabrirCerrada();
    // Asks for a new name in a modal prompt.
    void renombrar(Pestana* p);
    void adoptar(const Servidor& servidor);

    // --- Tiled areas ---
    void dividir(const QUuid& id, Lado lado);
    void soltar(const QUuid& id, std::optional<Lado> lado);
    void unificar();

    // Restore replaces the start-up panels (and the split direction).
    void reemplazarPaneles(QList<Panel*> paneles, const QUuid& activo, Orientacion orientacion);

    // Tells every observer that the model changed.
    void anunciar();

Q_SIGNALS:
    void cambio();

private:
    void agregar(Pestana* p);
    void limpiarMosaico();
    void cronometro();
    void guardar();
    void soltarPestana(Pestana* p);

    Vecinos vecinos_;
    std::unique_ptr<Restauracion> restauracion_;
    QList<Panel*> paneles_;
    QUuid panelActivo_;
    std::optional<QUuid> arrastrando_;
    std::optional<QRectF> fichaArrastrada_;
    QList<QUuid> mosaico_;
    Orientacion orientacion_ = Orientacion::horizontal;
    int celdaActiva_ = 0;
    std::optional<QUuid> activaPrevia_;
    QList<EstadoPestana> cerradas_;
    std::optional<QUuid> convirtiendo_;
};
