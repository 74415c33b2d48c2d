#pragma once
// The keys of a card: a row of answers laid over a view inside the main window (a tab's
// failure card, a pane's question), not a dialog of its own, so none of a dialog's keys reach
// it by themselves. While the card is up:
//   - the focused answer takes Return, keypad Enter and Space; Escape takes the answer that
//     cancels, whichever has the focus;
//   - Tab and Shift+Tab go round the answers shown and stay on the card: beneath it is a view
//     with nothing to take keys for (a terminal whose ssh ended, a listing held back), and a
//     terminal never gives Tab back;
//   - whatever hands the covered view the keyboard (its tab shown, the window back in front,
//     a click in its tile) hands it to the answer last focused instead, through the view's
//     focus proxy;
//   - shown again with the window's keyboard on nothing visible (its tab just came back from
//     behind another), the card takes it.
// The card takes the keyboard only when it is handed to it or asked to (tomarTeclado): a card
// that comes up in the other tile of a split leaves the keys where the user is typing.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>

class TeclasDeTarjeta : public QObject {
    Q_OBJECT
public:
    // `respuestas`: the card's answers, in the order of the row; those hidden or disabled at
    // a given moment are passed over.
    TeclasDeTarjeta(QWidget* tarjeta, QList<QPushButton*> respuestas);

    // The answer Escape takes.
    void fijarCancelar(QPushButton* b) { cancelar_ = b; }
    // The answer that takes the keyboard when the card comes up.
    void fijarPrimera(QPushButton* b);
    // The view the card lies over (none: it covers nothing that takes keys). A view that has
    // the keyboard as the card covers it hands it over.
    void cubrir(QWidget* vista);
    // Gives the card the keyboard now, or as soon as it shows.
    void tomarTeclado();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    // The answer that has the keyboard, or would take it: the one last focused, else the first.
    QPushButton* elegida() const;
    QList<QPushButton*> visibles() const;
    void seguirFoco(QPushButton* b);
    void alMostrarse();
    void soltarVista();
    void moverFoco(QPushButton* desde, bool adelante);

    QWidget* tarjeta_;
    QList<QPushButton*> respuestas_;
    QPointer<QPushButton> cancelar_;
    QPointer<QPushButton> primera_;
    QPointer<QPushButton> actual_;
    QPointer<QWidget> vista_;
    bool pendiente_ = false;
};
