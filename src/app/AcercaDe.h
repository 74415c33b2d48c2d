#pragma once
// The About window: icon, name, version and build, a one-line description, the web site and
// release notes links, a button that checks for updates now, and the copyright line. Made on
// the first call of `mostrar` and kept for the whole run; Escape or its close button only
// hide it.
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

// A top-level window that closes on Escape.
class VentanaConEscape : public QWidget {
    Q_OBJECT
public:
    explicit VentanaConEscape(QWidget* padre = nullptr);

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

// The window's content.
class AcercaDeView : public QWidget {
    Q_OBJECT
public:
    explicit AcercaDeView(std::function<void()> alBuscarActualizaciones, QWidget* padre = nullptr);

    // The bundle's texts, "?" (version, build) or empty (copyright) when missing.
    static QString version();
    static QString build();
    static QString copyright();

private:
    std::function<void()> alBuscarActualizaciones_;
};

namespace AcercaDe {

// Shows the About window, making it on the first call; its update button runs
// `buscarActualizaciones` (the update controller's check-now).
void mostrar(std::function<void()> buscarActualizaciones);
// The window once made (null before).
VentanaConEscape* ventana();

// The interface speaks English: the first of the preferred languages begins with "en".
bool enIngles();
// The two link addresses, in the interface's language.
QUrl sitio();
QUrl novedades();

// How a link is opened (the default browser); replaceable, so tests open nothing.
std::function<void(const QUrl&)>& abridor();

}  // namespace AcercaDe
