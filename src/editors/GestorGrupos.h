#pragma once
// The groups manager: a sheet over the main window that lists the address book's groups
// (declared ones and those entries use) with their entry counts, and creates, renames and
// deletes them through the address book.
#include <QDialog>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>

class Libreta;
class QLabel;
class QListWidget;
class QPushButton;

class GestorGrupos : public QDialog {
    Q_OBJECT
public:
    explicit GestorGrupos(Libreta& libreta, QWidget* parent = nullptr);

    // Presents a new manager as a window-modal sheet over `ventana`; `cerrada` runs once it
    // has closed.
    static void abrir(Libreta& libreta, QWidget* ventana, std::function<void()> cerrada);

    const std::optional<QString>& seleccion() const { return seleccion_; }

    // "1 servidor", else the number followed by " servidores" (0 included).
    static QString cuantos(int n);

private:
    QHash<QString, int> cuenta() const;
    void reconstruir();
    void fijarSeleccion(std::optional<QString> nombre);
    void actualizarPie();
    void menuDeFila(const QPoint& donde);

    void nuevo();
    void renombrar(const QString& nombre);
    void borrar(const QString& nombre);

    Libreta& libreta_;
    std::optional<QString> seleccion_;
    bool reconstruyendo_ = false;

    QListWidget* lista_ = nullptr;
    QPushButton* renombrar_ = nullptr;
    QPushButton* borrar_ = nullptr;
};
