#pragma once
// The small name sheet of the file panes: a title, a field labelled "Nombre", "Cancelar"
// and "Crear". A view presents it from an optional text through `HojaDeCaja`: the sheet is
// up while the text is set and starts from it; closing the sheet empties the text.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// What prefills the sheet. Every box has the same identity, so the sheet bound to an
// optional box comes up when the box appears and goes when it is gone; a new text in a box
// already shown does not bring the sheet up again.
struct Caja {
    QString texto;
    QString id() const { return QStringLiteral("caja"); }
};

class PedirTexto : public QDialog {
    Q_OBJECT
public:
    // A name that cannot be used: the reason to show; nothing when it can.
    using Validar = std::function<std::optional<QString>(const QString&)>;

    // `alAceptar` gets the text exactly as typed (blanks only still count as a name), once,
    // before the sheet closes. With `validar`, a name it refuses keeps the sheet open with
    // its reason under the field, and `alAceptar` is not called.
    PedirTexto(const QString& titulo, const QString& valor, std::function<void(const QString&)> alAceptar,
               QWidget* padre = nullptr, Validar validar = {});

    QString titulo() const;
    QString valor() const;
    QLineEdit* campo() const { return campo_; }
    QPushButton* botonCrear() const { return crear_; }
    QPushButton* botonCancelar() const { return cancelar_; }
    // The reason a name was refused, while it shows.
    QString aviso() const;

    // Return in the field, or "Crear": nothing for an empty field.
    void enviar();

private:
    QLabel* titulo_ = nullptr;
    QLineEdit* campo_ = nullptr;
    QLabel* aviso_ = nullptr;
    QPushButton* cancelar_ = nullptr;
    QPushButton* crear_ = nullptr;
    std::function<void(const QString&)> alAceptar_;
    Validar validar_;
};

// Presents a PedirTexto over a view from an optional text.
class HojaDeCaja : public QObject {
    Q_OBJECT
public:
    // Makes the sheet's content for a box, over a parent window.
    using Contenido = std::function<PedirTexto*(const Caja&, QWidget* padre)>;
    HojaDeCaja(QWidget* vista, Contenido contenido);
    ~HojaDeCaja() override;

    // The presenter's text: set shows the sheet prefilled with it, none dismisses it.
    const std::optional<QString>& texto() const { return texto_; }
    void fijar(const std::optional<QString>& texto);

    // The sheet's item binding over that text.
    std::optional<Caja> caja() const;
    void fijarCaja(const std::optional<Caja>& caja);

    PedirTexto* hoja() const { return hoja_; }

private:
    void presentar();

    QPointer<QWidget> vista_;
    Contenido contenido_;
    std::optional<QString> texto_;
    QPointer<PedirTexto> hoja_;
};
