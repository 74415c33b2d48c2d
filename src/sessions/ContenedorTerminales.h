#pragma once
// The view placed in each tiled area to host the view of the tab shown there. Tab views
// belong to their tabs and outlive every container: a terminal keeps its screen and its
// process while no container shows it. Only the newest container of an area index claims
// the views.
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

class Panel;
class Pestana;

class ContenedorTerminales : public QWidget {
    Q_OBJECT
public:
    // Registers itself as its panel's container and as the newest one of its area index.
    ContenedorTerminales(Panel* panel, int indice, QWidget* padre = nullptr);
    // Gives the tab views back to their tabs instead of destroying them.
    ~ContenedorTerminales() override;

    // Hosts the given tabs' views, shows the one named by `activa` and, with `conFoco`, hands
    // it the keyboard.
    void actualizar(const QList<Pestana*>& pestanas, std::optional<QUuid> activa, bool conFoco);

    int indice() const { return indice_; }
    // The newest container of an area index.
    static ContenedorTerminales* vivo(int indice);

    // Attaches a tab's view with its margins (terminal: 8 left, 4 right, 6 top; browser: none).
    static void meter(Pestana* pestana, ContenedorTerminales* contenedor);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void colocar(QWidget* vista);

    QPointer<Panel> panel_;
    int indice_;
};
