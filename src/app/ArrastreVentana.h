#pragma once
// A strip that moves its window: pressing and pulling hands the move to the window system, a
// double click fills the screen with the window or gives it its frame back. The move starts
// only once the pointer has gone a little way: a window manager's move takes the pointer until
// the button comes up, and would swallow the second click of a double click.
#include <QPoint>
#include <QWidget>

class ArrastreVentana : public QWidget {
    Q_OBJECT
public:
    explicit ArrastreVentana(QWidget* padre = nullptr);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QPoint presion_;
    bool presionado_ = false;
};
