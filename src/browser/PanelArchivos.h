#pragma once
// One side of a file-browser tab: the remote pane while the side shows a server, the local
// pane while it shows this machine, and the side selector at the head of either, which
// switches the side to this machine or to any entry of the address book. Which machine a
// side shows lives in the tab.
#include "addressbook/Modelos.h"
#include "browser/PanelTabla.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class Pestana;
class QToolButton;
class QVBoxLayout;

class PanelArchivos : public QWidget {
    Q_OBJECT
public:
    PanelArchivos(Pestana& pestana, bool izquierdo, ContextoPanel contexto,
                  std::function<QList<Servidor>()> servidores, QWidget* padre = nullptr);

    bool izquierdo() const { return izquierdo_; }
    // Switches the side to a server (a new client, listed in the background) or to this machine.
    void cambiar(const std::optional<Servidor>& servidor);
    // The pane shown now (a PanelRemoto or a PanelMac).
    PanelTabla* panel() const { return panel_; }
    QToolButton* selector() const { return selector_; }

    // The entries of the menu, sorted by title as the locale compares them, ties in order.
    static QList<Servidor> ordenMenu(QList<Servidor> servidores);

private:
    ClienteSFTP* cliente() const;
    void construirPanel();
    void actualizarSelector();
    void llenarMenuSelector();
    // Rebuilds the pane when the side's model is no longer the one shown.
    void alCambiarPestana();

    Pestana& pestana_;
    bool izquierdo_;
    ContextoPanel contexto_;
    std::function<QList<Servidor>()> servidores_;
    QVBoxLayout* caja_ = nullptr;
    QToolButton* selector_ = nullptr;
    PanelTabla* panel_ = nullptr;
    QPointer<QObject> modeloMostrado_;
};
