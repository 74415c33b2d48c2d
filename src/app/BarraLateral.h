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
//
// A book can hold tens of thousands of entries, and a row is a few widgets: the list is a
// flat run of positions (header or entry, its place and height), worked out in one pass,
// and only the positions in sight (and a screenful either side) have widgets. Those widgets
// are kept and handed other positions as the list scrolls, so what the list costs does not
// grow with the entries off screen.
#include "addressbook/Modelos.h"
#include "app/ClicNativo.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class Actividad;
class FilaServidor;
class IndiceBusqueda;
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
    // the external terminal; the app's name prompt; the file manager).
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
    // The widgets of the list in sight, in display order, for the window's monitors and tests.
    QList<ClicNativo::Vista*> cabeceras() const;
    QList<ClicNativo::Vista*> vistasDeFilas() const;
    // The row of an entry, when it is in sight.
    FilaServidor* fila(const QUuid& id) const;
    // How many positions (headers and rows) the list holds, and how many have widgets now.
    int posiciones() const { return int(elementos_.size()); }
    int widgetsDeLista() const;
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
    // One position of the list.
    struct Elemento {
        bool cabecera = false;
        QString seccion;    // the section it belongs to (a header's own)
        qsizetype indice = -1;  // a row's entry in `foto_`
        int cuenta = 0;     // a header's number of matching entries
        bool cerrada = false;
        int y = 0;
        int alto = 0;
    };
    // A widget of the list and the position it shows.
    struct Colocada {
        ClicNativo::Vista* vista = nullptr;
        FilaServidor* fila = nullptr;  // rows only
        qsizetype elemento = -1;
        quint64 generacion = 0;
    };

    void programar();
    void colocar();
    ClicNativo::Vista* nuevaCabecera();
    ClicNativo::Vista* nuevaFila(FilaServidor** fila);
    void vestir(Colocada& c);
    QList<const Colocada*> enOrden(bool cabeceras) const;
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
    QLabel* pista_ = nullptr;
    QLabel* cuenta_ = nullptr;
    QList<QToolButton*> botones_;
    QTimer* pendiente_ = nullptr;
    bool sucio_ = true;

    QList<Servidor> foto_;  // the book as it was at the last rebuild (shared, not copied)
    // Folded texts and title keys of the entries, kept from one key to the next; the texts
    // are folded in idle turns of the loop ahead of the first search.
    std::unique_ptr<IndiceBusqueda> indice_;
    QTimer* plegador_ = nullptr;
    QList<Elemento> elementos_;
    quint64 generacion_ = 0;  // raised by every rebuild
    int altoCabecera_ = 0, altoFila_ = 0;
    QList<Colocada> colocadas_;
    QList<Colocada> libresCabecera_, libresFila_;
};
