#pragma once
// The application: the dark appearance, the shared objects for the whole run, the main window
// and the last session save at quit.
//
// The app is put together in one place, `Aplicacion`: the executable and the test that drives
// the app as a user would build it with the same factories, so a hook that only a test bench
// sets cannot hide a product that lacks it. Every factory's hooks are checked there, and an
// empty one stops the start.
#include <QString>
#include <QStringList>
#include <memory>

class ActualizacionPendiente;
class Delegado;
class Menus;
class QWidget;
class Restauracion;

namespace PellmoraApp {

// The running app: the shared objects wired to one another, the delegate (its launch step
// has run) and the main window (not shown yet). Needs the QApplication; one per process.
class Aplicacion {
public:
    Aplicacion();
    // Ends the tabs' children and frees the main window; the last save has run before, when
    // the application announced its quit.
    ~Aplicacion();

    QWidget* ventana() const { return ventana_; }
    Delegado& delegado() const { return *delegado_; }
    Menus& menus() const { return *menus_; }

private:
    std::unique_ptr<Delegado> delegado_;
    QWidget* ventana_ = nullptr;
    Menus* menus_ = nullptr;
};

// Stops the start when a factory left some of its hooks empty.
void comprobar(const char* quien, const QStringList& faltan);

// Applies the dark appearance to the running QApplication (Fusion and a dark palette).
void aplicarAparienciaOscura();

// The main window around the root view, styled and sized, not yet shown; its menus in
// `menus` when given.
QWidget* hacerVentanaPrincipal(Menus** menus = nullptr);

// Records a pending update that installs nothing: its action keeps the tabs out of the next
// start and only tells the user what would have happened.
void simularActualizacion(ActualizacionPendiente& pendiente, Restauracion& restauracion, const QString& version);

// The last save of the session at quit: marked clean (no tabs at the next start) when tabs
// are not to be reopened, unless the quit comes from installing an update from the tab bar.
void alTerminar(Restauracion& restauracion);

// Shows a window (restored when minimised), raises it and asks for the focus.
void traerAlFrente(QWidget* ventana);

// Builds the QApplication and runs it; returns the exit status.
int ejecutar(int argc, char** argv);

}  // namespace PellmoraApp
