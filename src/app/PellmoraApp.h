#pragma once
// The application: the dark appearance, the shared objects for the whole run, the main window
// and the last session save at quit.
#include <QString>

class ActualizacionPendiente;
class QWidget;
class Restauracion;

namespace PellmoraApp {

// Applies the dark appearance to the running QApplication (Fusion and a dark palette).
void aplicarAparienciaOscura();

// The main window around the root view, styled and sized, not yet shown.
QWidget* hacerVentanaPrincipal();

// Records a pending update that installs nothing: its action keeps the tabs out of the next
// start and only tells the user what would have happened.
void simularActualizacion(ActualizacionPendiente& pendiente, Restauracion& restauracion, const QString& version);

// The last save of the session at quit: marked clean (no tabs at the next start) when tabs
// are not to be reopened, unless the quit comes from installing an update from the tab bar.
void alTerminar(Restauracion& restauracion);

// Builds the QApplication and runs it; returns the exit status.
int ejecutar(int argc, char** argv);

}  // namespace PellmoraApp
