#pragma once
// The updater's small window, opened by a check the user asked for: it follows the updater
// through checking, nothing newer, a newer version found and downloading (with its progress),
// ready, and failed with the reason; after a failed install it offers to show the downloaded
// archive instead. Closing it only hides it; the updater goes on by itself.
#include <QWidget>

class Actualizador;
class QLabel;
class QProgressBar;
class QPushButton;

class VentanaActualizaciones : public QWidget {
    Q_OBJECT
public:
    explicit VentanaActualizaciones(Actualizador& actualizador, QWidget* padre = nullptr);

    QString titulo() const;
    QString detalle() const;
    QProgressBar* progreso() const { return progreso_; }
    QPushButton* botonArchivo() const { return archivo_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void actualizar();

    Actualizador& actualizador_;
    QLabel* titulo_ = nullptr;
    QLabel* detalle_ = nullptr;
    QLabel* notas_ = nullptr;
    QProgressBar* progreso_ = nullptr;
    QPushButton* archivo_ = nullptr;
};
