#pragma once
// The hover bubble under tab chips: the chip's title and, when it has one, its shortcut in a
// key cap, in a dark body whose tip points up at the chip. It comes up a little after the
// pointer settles on a chip, or at once while the user is sweeping from one chip to the next;
// a click, a context menu, leaving the chip or the app losing the foreground takes it away,
// and while another app is in front it does not come up at all. There is one bubble for the
// whole app.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPainterPath;
class QTimer;

class GloboPestana : public QWidget {
    Q_OBJECT
public:
    // Delay before a bubble shows, and how recently a bubble must have gone for the next one
    // to show at once.
    static constexpr int esperaMs = 550;
    static constexpr int rachaMs = 400;
    // The tip's height above the body, and the space between the chip and the tip.
    static constexpr int puntaAlto = 9;
    static constexpr int separacion = 2;

    // Schedules the bubble for `ficha`; a newer request cancels a pending one.
    static void programar(QWidget* ficha, const QString& titulo, const std::optional<QString>& atajo);
    // Hides the bubble and cancels a pending one.
    static void ocultar();

    // The one bubble (made on first use).
    static GloboPestana& compartido();

    // What it shows now (tests and the capture mode look at it).
    bool mostrado() const { return isVisible(); }
    bool pendiente() const;
    QString titulo() const;
    QString atajo() const;  // empty when it shows no key cap
    // Where the tip stands, across the bubble from its left edge.
    double puntaX() const { return puntaX_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    GloboPestana();
    void mostrarAhora();
    QPainterPath forma() const;

    QLabel* titulo_ = nullptr;
    QLabel* tecla_ = nullptr;
    QTimer* espera_ = nullptr;
    QPointer<QWidget> ficha_;
    QElapsedTimer desdeQueSeFue_;
    double puntaX_ = 0;
    bool translucido_ = false;
};
