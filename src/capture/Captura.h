#pragma once
// Capture mode: the app driving itself through a named scenario for screenshots,
// demonstrations and self-tests. Switched on by PELLMORA_CAPTURA (the picture path; present
// even with an empty value means on); PELLMORA_ESCENARIO names the scenario. The main window
// and the delegate skip their interactive start-up work while it is on.
#include <QString>
#include <optional>

namespace Captura {

// PELLMORA_CAPTURA, read once per process; set means capture mode is on.
const std::optional<QString>& ruta();
// PELLMORA_ESCENARIO, read once per process; empty when unset.
const QString& escenario();
// Raised by scenario steps (numbered pictures, ticks).
int& n();

// A termination signal cut the run short: it quits at once, undoing what it made so far,
// without its end picture, with the status a shell gives a command that signal ended
// (128 and its number), so that whoever started it does not take it for a run that went
// through.
void interrumpir(int senal);

// Called once the main window is first shown: schedules the scenario dispatcher when
// capture mode is on; nothing otherwise.
void programar();

}  // namespace Captura
