#pragma once
// The table both file panes share: the rows are exactly the entries the pane model sorts
// (so a row index means the same to the window's double-click watcher as to the model), the
// selection is a set of paths, header clicks edit the model's sort criteria, rows are drag
// sources, the table takes drops of file entries and frames itself while one hovers, and
// the Delete key and the context menu go back to the pane.
#include "transfer/Arrastre.h"
#include "transfer/Remoto.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMenu>
#include <QSet>
#include <QString>
#include <QTableView>
#include <functional>

class ModeloArchivos : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Columna { nombre, tamano, fecha, permisos };

    ModeloArchivos(QList<Columna> columnas, QObject* padre = nullptr);

    void fijarTituloNombre(const QString& t);
    void fijarFilas(const QList<Remoto>& filas);
    const QList<Remoto>& filas() const { return filas_; }
    Columna columna(int seccion) const { return columnas_.at(seccion); }

    int rowCount(const QModelIndex& padre = {}) const override;
    int columnCount(const QModelIndex& padre = {}) const override;
    QVariant data(const QModelIndex& i, int rol) const override;
    // Rows can be dragged: the view starts a drag only from rows that say so, and otherwise
    // turns a press and move into a selection sweep.
    Qt::ItemFlags flags(const QModelIndex& i) const override;
    QVariant headerData(int seccion, Qt::Orientation o, int rol) const override;

    static Criterio::Clave clave(Columna c);

private:
    QList<Columna> columnas_;
    QList<Remoto> filas_;
    QString tituloNombre_;
};

class TablaArchivos : public QTableView {
    Q_OBJECT
public:
    struct Ganchos {
        // The pane's sort criteria, read and written on header clicks.
        std::function<QList<Criterio>()> orden;
        std::function<void(const QList<Criterio>&)> fijarOrden;
        // The drag payload of one row.
        std::function<QMimeData*(const Remoto&)> arrastre;
        // Dropped payloads.
        std::function<void(const QList<Arrastre::Carga>&)> soltar;
        // The Delete key.
        std::function<void()> borrar;
        // The context menu for a set of paths (empty: opened on empty space).
        std::function<void(QMenu&, const QSet<QString>&)> menu;
        // The user changed the selection.
        std::function<void(const QSet<QString>&)> seleccionCambio;
    };

    TablaArchivos(QList<ModeloArchivos::Columna> columnas, Ganchos ganchos, QWidget* padre = nullptr);

    ModeloArchivos* modelo() const { return modelo_; }
    // The rows, keeping the selected paths that are still there selected.
    void fijarFilas(const QList<Remoto>& filas, const QSet<QString>& seleccion);
    void fijarSeleccion(const QSet<QString>& seleccion);
    QSet<QString> seleccion() const;
    bool sobre() const { return sobre_; }

    // What a drop does, for the drop handler and for tests that cannot drag for real.
    bool aceptaDatos(const QMimeData* datos) const;
    void soltarDatos(const QMimeData* datos);
    // The set the context menu acts on when opened at a point of the viewport.
    QSet<QString> conjuntoMenu(const QPoint& enVista) const;

protected:
    void startDrag(Qt::DropActions acciones) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void fijarSobre(bool v);
    void clicEncabezado(int seccion);
    void mostrarIndicador();

    ModeloArchivos* modelo_;
    Ganchos ganchos_;
    bool sobre_ = false;
    bool reponiendo_ = false;
};
