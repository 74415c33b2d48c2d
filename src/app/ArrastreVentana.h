#pragma once
// A strip that moves its window: a press starts the window system's move, a double click
// fills the screen with the window or gives it its frame back.
#include <QWidget>

class ArrastreVentana : public QWidget {
    Q_OBJECT
public:
    explicit ArrastreVentana(QWidget* padre = nullptr);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};
