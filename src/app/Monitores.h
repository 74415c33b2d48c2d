#pragma once
// The application-wide watchers of left presses, left releases and key presses, seen before
// any window handles them. They hand a press on a tab chip or a sidebar row straight to its
// click bridge, make a tiled area active when it is clicked into, zoom a window on a double
// click in its top strip, clear a tab drag left marked after the button comes up, send the
// word keys to the terminal for Alt with an arrow, and close the settings window on Escape.
#include <QObject>

class QKeyEvent;
class QMouseEvent;
class QWidget;
class Sesiones;

class MonitoresVentana : public QObject {
public:
    // Installs itself on the application for as long as it lives.
    explicit MonitoresVentana(Sesiones& sesiones, QObject* padre = nullptr);
    ~MonitoresVentana() override;

    // Height of the top strip where a double click zooms the window.
    static constexpr int kFranjaZoom = 38;
    // Delay after the button comes up before a tab drag still marked is cleared.
    static constexpr int kLimpiarArrastreMs = 250;

protected:
    bool eventFilter(QObject* objeto, QEvent* e) override;

private:
    bool presion(QWidget* ventana, QMouseEvent* e);
    void soltado();
    bool tecla(QWidget* ventana, QKeyEvent* e);

    Sesiones& sesiones_;
};

namespace Ventana {

// Installs the monitors once for the whole run (on the shared session model); later calls do
// nothing.
void instalarDobleClic();
bool monitorInstalado();
// The installed monitors (null before, and after the app took them down with its window).
MonitoresVentana* monitores();

}  // namespace Ventana
