#pragma once
// The key-generation sheet of the keys manager: name, type, comment and optional passphrase
// of a new key pair, made by ssh-keygen and added to the key library.
#include <QDialog>
#include <QString>

class Libreta;
class QComboBox;
class QLineEdit;
class QPushButton;

class GenerarLlave : public QDialog {
    Q_OBJECT
public:
    explicit GenerarLlave(Libreta& libreta, QWidget* parent = nullptr);

    bool trabajando() const { return trabajando_; }

    // The comment a new key starts with: login name, an at sign and the computer's name.
    static QString comentarioPorOmision();

private:
    void generar();

    Libreta& libreta_;
    bool trabajando_ = false;

    QLineEdit* nombre_ = nullptr;
    QComboBox* tipo_ = nullptr;
    QLineEdit* comentario_ = nullptr;
    QLineEdit* frase_ = nullptr;
    QPushButton* generarBoton_ = nullptr;
};
