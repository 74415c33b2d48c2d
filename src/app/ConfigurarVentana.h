#pragma once
// A zero-size view behind the main window's content: when it is first shown in its window it
// records that window as the main window.
#include <QWidget>

class ConfigurarVentana : public QWidget {
    Q_OBJECT
public:
    explicit ConfigurarVentana(QWidget* padre = nullptr);

protected:
    void showEvent(QShowEvent* e) override;
};
