#pragma once
// The main window's root: the docked sidebar and the tile area side by side, the temporary
// sidebar over them while the docked one is hidden, the start-up steps of the window, the
// window-wide commands that arrive as notifications, and the sheets (server editor, keys
// manager, groups manager) opened over the window.
#include "addressbook/Modelos.h"
#include "app/Hojas.h"

#include <QPointer>
#include <QWindow>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class Actividad;
class ActualizacionPendiente;
class Apariencia;
class EstadoBarra;
class Libreta;
class Notificaciones;
class Paneles;
class Preferencias;
class QSplitter;
class QVariantAnimation;
class Sesiones;
class SesionesTmux;

class ContenidoPrincipal : public QWidget {
    Q_OBJECT
public:
    // What the root reaches outside itself; tests hand in fresh ones.
    struct Entorno {
        Libreta* libreta = nullptr;
        Sesiones* sesiones = nullptr;
        Apariencia* apariencia = nullptr;
        Preferencias* preferencias = nullptr;
        SesionesTmux* tmux = nullptr;
        Actividad* actividad = nullptr;  // null: the app's activity log
        Notificaciones* notificaciones = nullptr;
        ActualizacionPendiente* actualizacion = nullptr;
        // Capture mode is on.
        std::function<bool()> captura;
        // Runs the capture scenario when capture mode is on.
        std::function<void()> programarCaptura;
        // Installs the application's event monitors (once per process).
        std::function<void()> instalarMonitores;
        // Opens a server in the external terminal application.
        std::function<void(const Servidor&)> abrirEnTerminal;
        // The app's name prompt (the sidebar's group rename): the message and the prefilled
        // text; nothing when cancelled or left empty.
        std::function<std::optional<QString>(const QString& mensaje, const QString& inicial)> pedirNombre;
        Hojas::Fabricas* hojas = nullptr;

        // The app's shared objects; every member but `actividad` is set.
        static Entorno delSistema();
        // The names of the members the window needs and that are left empty: the app refuses
        // to start with any.
        QStringList faltan() const;
    };

    explicit ContenidoPrincipal(Entorno entorno, QWidget* padre = nullptr);
    ~ContenidoPrincipal() override;

    // --- Window-wide state ---
    bool barraOculta() const;
    void fijarBarraOculta(bool v);
    bool barraTemporal() const { return barraTemporal_; }
    void fijarBarraTemporal(bool v);
    // The sidebar's search text and selection, and the entry being edited: shared by the
    // docked and the temporary sidebar.
    EstadoBarra& estado() const { return *estado_; }
    QString busqueda() const;
    const std::optional<Servidor>& editando() const;
    void fijarEditando(std::optional<Servidor> s);
    std::optional<QUuid> seleccion() const;
    void fijarSeleccion(std::optional<QUuid> id);
    bool llaves() const { return llaves_; }
    void fijarLlaves(bool v);
    bool grupos() const { return grupos_; }
    void fijarGrupos(bool v);

    // The "alternarBarra" cycle: docked → hidden → temporary → hidden → temporary...
    void alternarBarra();
    // The start-up steps, run the first time the root is shown (later calls do nothing).
    void arrancar();

    const Entorno& entorno() const { return entorno_; }
    Paneles* paneles() const { return paneles_; }
    QWidget* barraFija() const { return barraFija_; }
    QWidget* barraFlotante() const { return barraFlotante_; }
    QWidget* fondoTemporal() const { return fondoTemporal_; }
    QSplitter* division() const { return division_; }

Q_SIGNALS:
    void barraCambio();
    void editandoCambio();
    void hojasCambio();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void atender(const QString& nombre, const QVariant& objeto);
    std::optional<Servidor> servidorActual() const;
    std::optional<Servidor> servidorDeLaActiva() const;
    void observarSesiones();
    void aplicarBarra();
    void animarTemporal();
    void colocarCapas();
    QWidget* hacerBarra(bool temporal);
    void abrirEditor();
    // Keyboard focus to the active tab's terminal, when the active tab is one.
    void enfocarTerminal();

    Entorno entorno_;
    QPointer<QWindow> focoAntes_;
    bool barraTemporal_ = false;
    // The start-up work (session restore, capture mode) belongs to the first showing only.
    bool arrancado_ = false;
    EstadoBarra* estado_;
    bool llaves_ = false;
    bool grupos_ = false;

    std::optional<QUuid> activaVista_;
    qsizetype cuentaVista_ = 0;

    QSplitter* division_;
    QWidget* barraFija_;
    Paneles* paneles_;
    QWidget* fondoTemporal_;
    QWidget* soporteFlotante_;
    QWidget* barraFlotante_;
    QVariantAnimation* animacion_;
    double avance_ = 0;
};
