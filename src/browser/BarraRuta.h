#pragma once
// The folder a pane shows, as a row of clickable breadcrumbs; a click on the free space of
// the row turns it into a field for typing a path. It knows nothing of files: it shows a
// path and calls back with the path to go to.
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QStackedLayout;

class BarraRuta : public QWidget {
    Q_OBJECT
public:
    struct Miga {
        QString nombre;
        QString ruta;
        friend bool operator==(const Miga&, const Miga&) = default;
    };

    BarraRuta(QString marcador, std::function<void(const QString&)> ir, QWidget* padre = nullptr);

    // The path shown; ignored while the field is being edited.
    void fijarRuta(const QString& ruta);
    const QString& ruta() const { return ruta_; }
    bool editando() const { return editando_; }
    QLineEdit* campo() const { return campo_; }

    static QList<Miga> migas(const QString& ruta);

    // Turns the bar into the field, holding the current path.
    void editar();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void construirMigas();
    void terminarEdicion();

    QString ruta_;
    QString marcador_;
    std::function<void(const QString&)> ir_;
    bool editando_ = false;
    QStackedLayout* pila_ = nullptr;
    QScrollArea* desplazable_ = nullptr;
    QWidget* fila_ = nullptr;
    QHBoxLayout* filaLayout_ = nullptr;
    QLineEdit* campo_ = nullptr;
};
