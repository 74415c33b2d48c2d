#pragma once
// The field that records a new shortcut in the shortcut pane: a click lights it up, the next
// key combination that holds ⌘ is handed to `alCapturar`, Escape cancels, and losing the
// focus ends the recording without a report. It draws only its background and frame; the
// pane lays the current shortcut's text over it.
//
// Keys as this platform gives them: Ctrl+Shift is ⌘ (so a combination must hold both), Alt
// is ⌥, Ctrl without Shift is ⌃. The key is recorded as the keyboard gives it without
// modifiers, lower case, arrows as U+F700–U+F703.
#include "app/Atajos.h"

#include <QWidget>
#include <functional>

class CapturaAtajo : public QWidget {
    Q_OBJECT
public:
    explicit CapturaAtajo(QWidget* padre = nullptr);

    std::function<void(const Atajos::Atajo&)> alCapturar;
    bool capturando() const { return capturando_; }

    // The combination a key press stands for (key empty when it has no characters).
    static Atajos::Atajo desdeEvento(const QKeyEvent* e);

Q_SIGNALS:
    // A rejected key: the system beep.
    void rechazada();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;

private:
    void parar();
    void pitar();

    bool capturando_ = false;
};
