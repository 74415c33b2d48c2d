#pragma once
// The "Atajos" tab of the settings window: every customisable menu command with its current
// shortcut. Clicking a shortcut records a new one; a combination another command holds is
// taken from that command, and a notice says so; one command or all go back to the factory
// shortcuts.
#include "app/Atajos.h"

#include <QHash>
#include <QWidget>

class CapturaAtajo;
class QLabel;
class QToolButton;

class PanelAtajos : public QWidget {
    Q_OBJECT
public:
    explicit PanelAtajos(Atajos& atajos, QWidget* padre = nullptr);

    // The conflict notice (empty when there is none).
    QString aviso() const;

    // What a recorded combination does: takes it from any other command that has it.
    void capturado(Atajos::Comando c, const Atajos::Atajo& a);

private:
    struct Fila {
        QToolButton* restaurar = nullptr;
        CapturaAtajo* captura = nullptr;
        QLabel* texto = nullptr;
    };

    void fijarAviso(const QString& texto);
    void refrescar();
    // The shortcut cells: one width for all, the longest key text's.
    void ajustarCeldas();

    Atajos& atajos_;
    QLabel* aviso_ = nullptr;
    QHash<int, Fila> filas_;
};
