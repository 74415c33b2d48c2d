#pragma once
// The keys manager: a sheet over the main window with the key library, the servers that use
// each key, and every operation on keys (import from files, a drop, the clipboard or ~/.ssh;
// generation; rename; copy and export of the public key; saving a passphrase; deletion).
// Every change goes through the address book.
#include "addressbook/Modelos.h"

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>

class GenerarLlave;
class Libreta;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class GestorLlaves : public QDialog {
    Q_OBJECT
public:
    explicit GestorLlaves(Libreta& libreta, QWidget* parent = nullptr);

    // Presents a new manager as a window-modal sheet over `ventana`; `cerrada` runs once it
    // has closed.
    static void abrir(Libreta& libreta, QWidget* ventana, std::function<void()> cerrada);

    const std::optional<QUuid>& seleccion() const { return seleccion_; }
    bool generando() const { return generando_; }
    bool sobre() const { return sobre_; }

    // The row's usage text: "sin usar", "1 servidor", else the number and " servidores".
    static QString usoCorto(int n);

    // Reached from the key list's drop handling.
    void soltar(const QList<QUrl>& urls);
    void fijarSobre(bool v);

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    std::optional<Llave> llave() const;
    void reconstruirLista();
    void actualizarDetalle();
    void fijarSeleccion(std::optional<QUuid> id);
    void menuDeFila(const QPoint& donde);

    void importar();
    void importar(const QString& ruta);
    void pegar();
    void buscarEnSSH();
    void agregar(const QByteArray& datos, const QString& nombre);
    void generar();
    void renombrarDetalle();
    void renombrarMenu(const Llave& k);
    void copiar(const Llave& k);
    void exportar(const Llave& k);
    void guardarFrase(const Llave& k);
    void borrar(const Llave& k);

    Libreta& libreta_;
    std::optional<QUuid> seleccion_;
    bool generando_ = false;
    bool sobre_ = false;
    bool reconstruyendo_ = false;

    QListWidget* lista_ = nullptr;
    QWidget* detalle_ = nullptr;
    QWidget* vacio_ = nullptr;
    QLineEdit* nombre_ = nullptr;
    QLabel* resumen_ = nullptr;
    QWidget* cifrada_ = nullptr;
    QPlainTextEdit* publica_ = nullptr;
    QLabel* uso_ = nullptr;
    QPushButton* copiar_ = nullptr;
    QPushButton* exportar_ = nullptr;
    QPushButton* frase_ = nullptr;
    QPushButton* borrar_ = nullptr;
    QPointer<GenerarLlave> hojaGenerar_;
};
