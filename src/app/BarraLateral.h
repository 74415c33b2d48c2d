#pragma once
// The sidebar: every entry of the address book in collapsible sections, one per group, under
// a search field, and a bar of four actions. A double click on a row, Return on the selected
// row, Return in the search field or the row's menu opens the entry in a tab; dragging an
// entry onto a group's header or rows moves it into that group; each header has a menu for
// the group.
//
// The sidebar keeps no model of its own: sections, rows, counts and menus are worked out
// again from the address book, the search text, the collapsed set ("gruposCerrados" in the
// settings) and the live persistent sessions whenever one of them changes.
#include "addressbook/Modelos.h"
#include "app/ClicNativo.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>

class Actividad;
class FilaServidor;
class Libreta;
class Preferencias;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;
class Sesiones;
class SesionesTmux;

// What the main window owns and the sidebar reads and writes: the search text, the selected
// entry and the entry to edit. One object is shared by the pinned and the temporary sidebar,
// so both show the same search and selection. Setting `editando` asks the main window to
// open the server editor on that entry. Each setter announces a real change only.
class EstadoBarra : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& busqueda() const { return busqueda_; }
    void fijarBusqueda(const QString& texto);
    const std::optional<QUuid>& seleccion() const { return seleccion_; }
    void fijarSeleccion(const std::optional<QUuid>& id);
    const std::optional<Servidor>& editando() const { return editando_; }
    void fijarEditando(const std::optional<Servidor>& servidor);

Q_SIGNALS:
    void busquedaCambio(const QString& texto);
    void seleccionCambio();
    void editandoCambio();

private:
    QString busqueda_;
    std::optional<QUuid> seleccion_;
    std::optional<Servidor> editando_;
};

class BarraLateral : public QWidget {
    Q_OBJECT
public:
    // The rest of what the sidebar reaches. Each null pointer or empty function means the
    // app's own (shared settings, activity log, live sessions; the command notifications;
    // the external terminal; a name prompt; the file manager).
    struct Entorno {
        Preferencias* preferencias = nullptr;
        Actividad* actividad = nullptr;
        SesionesTmux* tmux = nullptr;
        std::function<void(const QString& nombre)> publicar;  // a command notification, no object
        std::function<void(const Servidor&)> abrirEnTerminal;
        // Asks for a name: the message and the prefilled text; nothing when cancelled or empty.
        std::function<std::optional<QString>(const QString& mensaje, const QString& inicial)> pedirNombre;
        std::function<void(const QString& ruta)> revelar;
        std::function<void(const QString& texto)> copiar;  // puts plain text on the clipboard
    };

    BarraLateral(Libreta& libreta, Sesiones& sesiones, EstadoBarra& estado, Entorno entorno, QWidget* padre = nullptr);
    // With the app's own neighbours.
    BarraLateral(Libreta& libreta, Sesiones& sesiones, EstadoBarra& estado, QWidget* padre = nullptr);
    ~BarraLateral() override;

    // The section name of entries without a group ("Sin grupo", translated).
    static QString sinGrupo();

    // --- what the sidebar works out
    QList<Servidor> filtrados() const;
    QStringList gruposDe(const QList<Servidor>& servidores) const;
    std::set<QString> gruposCerrados() const;
    bool buscando() const;
    // The rows of a section, in display order (empty while it is collapsed).
    QList<Servidor> filasDe(const QString& seccion) const;

    // --- operations
    void alternar(const QString& seccion);
    void soltarServidor(const QString& texto, const QString& seccion);
    QList<ClicNativo::Opcion> menuDe(const Servidor& s);
    QList<ClicNativo::Opcion> menuDeGrupo(const QString& seccion);
    // "ssh" and the entry's arguments without "-tt", quoted for a POSIX shell.
    static QString comandoSSH(const Servidor& s);

    // Puts the keyboard focus into the search field 0.05 s later (the main window calls it
    // when it wants the search focused).
    void enfocar();
    // Run on Escape while the sidebar has the focus.
    void fijarAlCerrar(std::function<void()> accion) { alCerrar_ = std::move(accion); }

    // Header of the section under a drag in progress, if any.
    const std::optional<QString>& sobreGrupo() const { return sobreGrupo_; }

    // What a person sees, top to bottom, one line per header ("▾ NAME  n" / "▸ NAME  n") and
    // per row ("  title · target"), then the hint when shown. Brought up to date first.
    QStringList lineas();
    // Builds the list now instead of on the next turn of the event loop.
    void reconstruir();
    // The widgets of the list, for the window's monitors and tests.
    QList<ClicNativo::Vista*> cabeceras() const { return cabeceras_; }
    QList<ClicNativo::Vista*> vistasDeFilas() const { return vistasFilas_; }
    FilaServidor* fila(const QUuid& id) const;
    QLineEdit* campoBusqueda() const { return campo_; }
    QWidget* lista() const;
    QList<QToolButton*> botones() const { return botones_; }
    // The window-drag strip over the top of the search box.
    QWidget* franjaSuperior() const { return franja_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* objeto, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void programar();
    void pintarSobre();
    void marcarSeleccion();
    void ajustarBotones();
    void abrir(const std::optional<Servidor>& s);
    void publicar(const QString& nombre);
    std::optional<Servidor> buscar(const QUuid& id) const;
    void duplicar(const Servidor& s);
    Preferencias& preferencias() const;
    Actividad& actividad() const;
    SesionesTmux& tmux() const;

    Libreta& libreta_;
    Sesiones& sesiones_;
    EstadoBarra& estado_;
    Entorno entorno_;
    std::function<void()> alCerrar_;
    std::optional<QString> sobreGrupo_;

    QWidget* franja_ = nullptr;
    QLineEdit* campo_ = nullptr;
    QToolButton* limpiar_ = nullptr;
    QScrollArea* desplazable_ = nullptr;
    QWidget* contenido_ = nullptr;
    QVBoxLayout* columna_ = nullptr;
    QLabel* pista_ = nullptr;
    QLabel* cuenta_ = nullptr;
    QList<QToolButton*> botones_;
    QList<ClicNativo::Vista*> cabeceras_;
    QStringList nombresCabeceras_;
    QList<ClicNativo::Vista*> vistasFilas_;
    QList<FilaServidor*> filas_;
    QTimer* pendiente_ = nullptr;
    bool sucio_ = true;
};
