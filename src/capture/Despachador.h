#pragma once
// The one piece of capture mode every run goes through: it starts the named scenario's
// set-up, then once the scenario's last step has happened (or its limit has passed) writes a
// picture of every visible window at the capture path and asks the app to quit. The
// scenarios' own later steps are separate.
#include <QString>

class QPixmap;
class QWidget;

namespace Despachador {

// Runs once per process, on the main thread, once the main window is on show.
void ejecutar(const QString& ruta);

// The end snapshot's limit for scenarios that end by themselves or mark their end: far
// beyond what their steps take on a busy machine.
inline constexpr double kLimiteFinal = 120;
// The most seconds between the dispatcher's run and the end snapshot, for a scenario name:
// the snapshot comes as soon as the scenario's last step has happened, at this limit when it
// never does (scenarios that run until then for an outside tool).
double limiteFinal(const QString& escenario);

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
