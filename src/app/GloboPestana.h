#pragma once
// The hover bubble under tab chips: the chip's title and, when it has one, its shortcut in a
// key cap. It comes up a little after the pointer settles on a chip, or at once while the
// user is sweeping from one chip to the next; a click, a context menu or leaving the chip
// takes it away. There is one bubble for the whole app.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QTimer;

class GloboPestana : public QWidget {
    Q_OBJECT
public:
    // Delay before a bubble shows, and how recently a bubble must have gone for the next one
    // to show at once.
    static constexpr int esperaMs = 550;
    static constexpr int rachaMs = 400;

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

private:
    GloboPestana();
    void mostrarAhora();

    QLabel* titulo_ = nullptr;
    QLabel* tecla_ = nullptr;
    QTimer* espera_ = nullptr;
    QPointer<QWidget> ficha_;
    QElapsedTimer desdeQueSeFue_;
};
