#pragma once
// The click bridge: one widget that gives a piece of the window clicks, double clicks, a drag
// source, a drop target, a context menu and a hover bubble, all driven by callbacks.
//
// Two ways to use it:
//  - as an overlay: `ClicNativo::sobre(contenido, campos)` lays a Vista over `contenido`
//    (a child that always fills it and stays on top);
//  - as a container: make a Vista and put the content inside it. Content that should let the
//    click reach the bridge must be transparent for mouse events (Qt::WA_TransparentForMouseEvents);
//    a button inside it keeps its own clicks. Tooltips of such transparent content still show.
//
// `campos` are copied onto the view by `fijar`; call it again whenever they change.
//
// The window's mouse-down monitor hands a left press on a Vista with a drag id straight to
// `seguir`: a tab chip (drag id, empty prefix) then follows the mouse itself and, once moved
// more than 6 px, marks the tab as dragged in the session model (`Sesiones::arrastrando`)
// until the button comes up over a drop target (whose `alSoltar` gets the tab id's text) or
// elsewhere. A sidebar row (non-empty prefix) starts a system drag of "prefix + UUID" text
// once the pointer moves more than 6 px from the press with the button held.
//
// Mouse events the app makes and sends itself (capture mode's clicks and drags, marked by an
// `EntradaSimulada` while they are sent) have no button behind them on the window system: a
// system drag started from them would wait in its own loop for a release that never comes.
// A row pressed by them is dragged inside the app instead, as a tab chip is: its payload text
// goes to the drop target under the point where the button comes up.
#include <QList>
#include <QMimeData>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QMenu;
class QMouseEvent;
class Sesiones;

struct ClicNativo {
    // One context-menu entry. A title "-" is a separator.
    struct Opcion {
        QString titulo;
        QString icono;  // symbol name; empty for none
        std::function<void()> accion;
        static Opcion separador();
        bool esSeparador() const { return titulo == QStringLiteral("-"); }
    };

    std::function<void()> alClic;
    std::function<void()> alDobleClic;
    std::optional<QUuid> arrastreId;         // the view is a drag source for this id
    QString arrastrePrefijo;                 // before the id's text in the payload; empty for a tab chip
    QList<Opcion> menu;
    std::function<void(const QString&)> alSoltar;  // the view is a drop target for text
    std::function<void(bool)> alSobre;       // a drag entered (true) / left or dropped (false)
    bool soloArrastre = false;               // lets the mouse through unless a tab is dragged
    std::optional<QString> ayuda;            // hover bubble title
    std::optional<QString> atajoAyuda;       // hover bubble key cap

    class Vista;

    // While one lives, the mouse events the app sends are its own (see the header).
    class EntradaSimulada {
    public:
        EntradaSimulada();
        ~EntradaSimulada();
        EntradaSimulada(const EntradaSimulada&) = delete;
        EntradaSimulada& operator=(const EntradaSimulada&) = delete;
        static bool activa();
    };

    // Lays a new Vista over `contenido`. `sesiones` null: the shared session model, reached
    // only when a tab drag or a drag-only view needs it.
    static Vista* sobre(QWidget* contenido, ClicNativo campos, Sesiones* sesiones = nullptr);
};

class ClicNativo::Vista : public QWidget {
public:
    explicit Vista(QWidget* padre = nullptr, Sesiones* sesiones = nullptr);
    ~Vista() override;

    void fijar(ClicNativo campos);
    const ClicNativo& campos() const { return campos_; }
    const std::optional<QUuid>& arrastreId() const { return campos_.arrastreId; }

    // The press handling: hides the bubble, records the press, runs alDobleClic for a double
    // click and alClic otherwise.
    void mouseDown(QMouseEvent* e);
    // Called by the window's mouse-down monitor with a left press (or double click) it then
    // consumes. See the header comment.
    void seguir(QMouseEvent* e);

    // The payload a drag from this view carries ("prefix" + upper-case UUID); null without
    // a drag id.
    QMimeData* datosArrastre() const;
    // The context menu as it would open (null when `menu` is empty). The caller owns it.
    QMenu* construirMenu(QWidget* padre = nullptr) const;

    // A tab drag followed by `seguir` is under way.
    bool siguiendo() const;

    // The bridge at a widget: the widget itself when it is a Vista, else null.
    static Vista* de(QObject* objeto);

    // A system drag started by a bridge is under way: its source must outlive it, so views
    // that rebuild their rows wait for it to end.
    static bool hayArrastreDeSistema();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* objeto, QEvent* e) override;

private:
    class Seguidor;
    friend class Seguidor;
    friend struct ClicNativo;

    Sesiones& sesiones() const;
    void actualizarPaso();
    void arrastrarDeSistema();
    void abrirMenu(const QPoint& global);
    static Vista* destinoEn(QWidget* ventana, const QPoint& global);

    ClicNativo campos_;
    Sesiones* sesiones_ = nullptr;
    QMetaObject::Connection conSesiones_;
    QPoint presion_;
    bool presionado_ = false;
    bool arrastreIniciado_ = false;
    bool cubre_ = false;  // laid over its parent: follows its size, stays on top
    bool preguntandoAyuda_ = false;  // a tooltip question of ours is going to the content
    Seguidor* seguidor_ = nullptr;
};
