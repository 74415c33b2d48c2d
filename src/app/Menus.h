#pragma once
// The app's menu commands. A frameless window has no menu bar: the menus hang from one menu
// button at the end of the main window's tab strip, and every command's shortcut works in
// every window of the app (not behind a sheet). The fifteen customisable commands take their
// keys from the shortcut store and follow its changes.
#include "app/Atajos.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Apariencia;
class Libreta;
class Notificaciones;
class Preferencias;
class QAction;
class QMenu;
class QToolButton;
class QWidget;
class Sesiones;

class Menus : public QObject {
    Q_OBJECT
public:
    // What the commands reach outside themselves; tests hand in fresh ones.
    struct Entorno {
        Sesiones* sesiones = nullptr;
        Libreta* libreta = nullptr;
        Preferencias* preferencias = nullptr;
        Apariencia* apariencia = nullptr;
        Atajos* atajos = nullptr;
        Notificaciones* notificaciones = nullptr;
        std::function<void()> acercaDe;
        std::function<void()> buscarActualizaciones;
        std::function<void()> ajustes;
        std::function<void()> generarContrasena;
        std::function<void()> salir;
        // The window in front and the main window (the close rule tells them apart).
        std::function<QWidget*()> ventanaClave;
        std::function<QWidget*()> principal;

        // Every one is set by the app's own factory.
        static Entorno delSistema();
        // The names of the members left empty: the app refuses to start with any.
        QStringList faltan() const;
    };

    // Adds every command to `ventana` as an action; the menus are made for the menu button.
    Menus(Entorno entorno, QWidget* ventana);
    ~Menus() override;

    // The menus in their order: "Pellmora", "Archivo", "Edición", "Ver", "Servidor".
    QMenu* raiz() const { return raiz_; }
    const QList<QAction*>& acciones() const { return acciones_; }
    // A command's action by its object name (the notification or command it runs).
    QAction* accion(const QString& nombre) const;
    // The menu button, made on first use.
    QToolButton* boton(QWidget* padre);

    // The keys a customisable command's effective shortcut lands on here (the first is the
    // one menus show); the fixed keys of the others are the shortcut store's `fijas`.
    static QList<QKeySequence> teclas(const Atajos& atajos, Atajos::Comando c);

    // The font steps on the size in points (0 or below: none set).
    static double masGrande(double fuente);
    static double masChica(double fuente);

    // --- Commands that are more than a notification ---
    void cerrarPestana();
    void irAPestana(int n);
    void cambiarFuente(bool mayor);
    void importarConfig();

private:
    QAction* agregar(QMenu* menu, const QString& nombre, const QString& titulo, std::function<void()> accion);
    QAction* agregar(QMenu* menu, const QString& nombre, Atajos::Comando c, std::function<void()> accion);
    QAction* publicar(QMenu* menu, const QString& nombre, Atajos::Comando c);
    void aplicarAtajos();
    static void llamar(const std::function<void()>& f);

    Entorno entorno_;
    QWidget* ventana_;
    QMenu* raiz_;
    QList<QAction*> acciones_;
    QList<std::pair<QAction*, Atajos::Comando>> personalizables_;
    QToolButton* boton_ = nullptr;
};
