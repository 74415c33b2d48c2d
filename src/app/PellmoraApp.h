#pragma once
// The application: the dark appearance, then the main window.
namespace PellmoraApp {

// Applies the dark appearance to the running QApplication (Fusion and a dark palette).
void aplicarAparienciaOscura();

// Builds the QApplication and runs it; returns the exit status.
int ejecutar(int argc, char** argv);

}  // namespace PellmoraApp
