#pragma once
// The sheet in which one address-book entry is created or edited: a remote server or a saved
// local terminal. It works on a copy of the record and reaches the address book only when the
// user saves, deletes, or imports a key; a typed password goes to the keyring and nowhere else.
#include "addressbook/Modelos.h"

#include <QDialog>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class Libreta;
class Notificaciones;
class Sesiones;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class EditorServidor : public QDialog {
    Q_OBJECT
public:
    // The platform's own panels, prompt and copy button.
    static std::optional<QString> panelCarpeta(const QString& inicio);
    static std::optional<QString> panelArchivo(const QString& inicio);
    static std::optional<QString> pedirFraseSencillo(const QString& titulo, const QString& texto);
    static QWidget* botonCopiarPropio(bool secreto, std::function<QString()> valor, QWidget* padre);

    // What the sheet reaches besides the address book. The app takes every default; tests
    // hand in their own session model and answer the platform panels themselves.
    struct Entorno {
        Sesiones* sesiones = nullptr;             // where a new saved terminal opens
        Notificaciones* notificaciones = nullptr; // "Administrar…" asks the window for the keys manager
        // The folder panel (starting in the given folder): the chosen folder, or nothing.
        std::function<std::optional<QString>(const QString& inicio)> elegirCarpeta = panelCarpeta;
        // The key-file panel (starting in the given folder, hidden files shown): the file, or nothing.
        std::function<std::optional<QString>(const QString& inicio)> elegirArchivo = panelArchivo;
        // The passphrase prompt: the text exactly as typed, or nothing when cancelled.
        std::function<std::optional<QString>(const QString& titulo, const QString& texto)> pedirFrase =
            pedirFraseSencillo;
        // The copy button placed after a field; `valor` is asked at each click.
        std::function<QWidget*(bool secreto, std::function<QString()> valor, QWidget* padre)> botonCopiar =
            botonCopiarPropio;

        // The app's: the shared session model and command notifications.
        static Entorno delSistema();
    };

    // The group picker's value that stands for a group typed in the sheet: no group name can
    // start with a control character.
    static const QString grupoNuevoCentinela;

    EditorServidor(const Servidor& original, Libreta& libreta, Entorno entorno, QWidget* padre = nullptr);
    ~EditorServidor() override;

    // Makes this the editor the main window opens over itself.
    static void registrar();

    // The record as edited so far, and whether the address book held it when the sheet opened.
    const Servidor& editado() const { return s_; }
    bool nuevo() const { return nuevo_; }
    QString titulo() const;
    bool completo() const;
    // Why "Guardar" is greyed out (shown under the form and in the button's tip); nothing
    // while the record can be saved.
    std::optional<QString> motivo() const;

private:
    QWidget* formularioSSH();
    QWidget* formularioLocal();
    QComboBox* selectorGrupo(QWidget* padre);
    QWidget* campoGrupoNuevo(const QString& ejemplo, QWidget* padre);
    QWidget* fila(QWidget* campo, const std::function<QString()>& valor, bool secreto, QWidget* padre);
    void rellenarGrupos();
    void rellenarLlaves();
    void mostrarPistaLlave();
    void mostrarAvisoSesion();
    QString avisoSesion() const;
    QString contrasenaParaCopiar() const;
    void actualizarGuardar();

    void elegirCarpeta();
    void elegirLlave();
    void guardar();

    Libreta& libreta_;
    Entorno entorno_;
    Servidor registro_;  // the entry as the book holds it
    Servidor s_;         // as edited, from the entry as this machine uses it
    std::optional<QUuid> llaveElegida_;
    QString grupoElegido_;
    QString grupoNuevo_;
    bool nuevo_ = false;

    QComboBox* grupo_ = nullptr;
    QWidget* filaGrupoNuevo_ = nullptr;
    QComboBox* llave_ = nullptr;
    QLabel* pistaLlave_ = nullptr;
    QLineEdit* contrasena_ = nullptr;
    QLineEdit* carpeta_ = nullptr;
    QLineEdit* nombre_ = nullptr;
    QCheckBox* sesionViva_ = nullptr;
    QLabel* avisoSesion_ = nullptr;
    QLabel* motivo_ = nullptr;
    QPushButton* guardar_ = nullptr;
    // The port as typed: kept as it stands, so a wrong one stays in sight with its reason.
    QString puertoTexto_;
};
