#pragma once
// What the remote and the local pane share: the toolbar row (the side selector first), the
// table of the pane model's sorted entries, the selection held by the tab's browser, and
// the neighbours on the tab that drops and menus need.
#include "browser/TablaArchivos.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>

class ClienteSFTP;
class NavegadorLocal;
class Preferencias;
class QHBoxLayout;
class QToolButton;

struct ContextoPanel {
    // The side's selection, owned by the browser.
    std::function<QSet<QString>()> seleccion;
    std::function<void(const QSet<QString>&)> fijarSeleccion;
    // The tab's remote models, left first.
    std::function<QList<ClienteSFTP*>()> clientes;
    // The other side's model: its local one while it shows this machine, else its client.
    std::function<NavegadorLocal*()> localOpuesto;
    std::function<ClienteSFTP*()> remotoOpuesto;
    // The settings that name the download folder (null: the app's own).
    Preferencias* preferencias = nullptr;
};

class PanelTabla : public QWidget {
    Q_OBJECT
public:
    TablaArchivos* tabla() const { return tabla_; }
    // Named toolbar buttons by their symbol, for tests and the capture mode.
    QToolButton* boton(const QString& simbolo) const;

    // The menu the table shows for a set of paths (empty: empty space).
    virtual void llenarMenu(QMenu& menu, const QSet<QString>& conjunto) = 0;

    // Paths on the clipboard, sorted, one per line.
    static void copiarRutas(const QSet<QString>& rutas);

protected:
    PanelTabla(ContextoPanel contexto, QWidget* encabezado, QWidget* padre);
    void construirTabla(QList<ModeloArchivos::Columna> columnas, TablaArchivos::Ganchos ganchos);
    QToolButton* agregarBoton(const QString& simbolo, const QString& ayuda, std::function<void()> accion);
    void agregarBarra(QWidget* barra);
    // Publishes the selection under an origin for the drop dispatch.
    void publicar(const QString& origen, const QList<Remoto>& entradas, const QSet<QString>& sel);

    ContextoPanel contexto_;
    QHBoxLayout* fila_ = nullptr;
    TablaArchivos* tabla_ = nullptr;
    QList<QToolButton*> botones_;
};
