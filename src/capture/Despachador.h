#pragma once
// The one piece of capture mode every run goes through: it starts the named scenario's
// set-up, then after the scenario's final wait writes a picture of every visible window at
// the capture path and asks the app to quit. The scenarios' own later steps are separate.
#include <QString>

class QPixmap;
class QWidget;

namespace Despachador {

// Runs once per process, on the main thread, 0.8 s after the main window was first shown.
void ejecutar(const QString& ruta);

// Seconds between the dispatcher's run and the end snapshot, for a scenario name.
double esperaFinal(const QString& escenario);

// Where the picture of the i-th visible window goes: the capture path itself for the first,
// "-i.png" in place of every ".png" for the later ones.
QString rutaFoto(const QString& ruta, int i);

// A picture of the widget as PNG at the path, readable by its owner only; false when it
// could not be drawn, encoded or written.
bool escribirFoto(QWidget* ventana, const QString& ruta);
// The same for a picture already drawn; false for a null one.
bool escribirPNG(const QPixmap& foto, const QString& ruta);

// Writes every visible top-level window and asks the app to quit.
void fotoFinal(const QString& ruta);

}  // namespace Despachador
