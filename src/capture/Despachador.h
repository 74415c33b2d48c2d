#pragma once
// The one piece of capture mode every run goes through: it starts the named scenario's
// set-up, then after the scenario's final wait writes a picture of every visible window at
// the capture path and asks the app to quit. Outside tools that drive a run count on that
// wait, so the picture never comes earlier; on a loaded machine it comes later, once the
// scenario's last step has happened, so that it shows what the scenario set out to show,
// but not for a step that waits on a server that has said nothing in all that time.
// The scenarios' own later steps are separate.
#include <QString>

class QPixmap;
class QWidget;

namespace Despachador {

// Runs once per process, on the main thread, once the main window is on show.
void ejecutar(const QString& ruta);

// The seconds between the dispatcher's run and the end snapshot, for a scenario name.
double esperaFinal(const QString& escenario);
// How much longer than its final wait the end snapshot waits for a scenario's last step:
// far beyond what the steps take on a busy machine, so that only a step that will never
// happen runs into it. A step that waits on a server that has said nothing by the final wait
// gets none of it (Captura::aguardar).
inline constexpr double kLimiteFinal = 120;
// Whether the scenario runs until its final wait for an outside tool that drives or watches
// it, with no last step of its own for the picture to wait for.
bool correHastaLaEspera(const QString& escenario);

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
