#pragma once
// Scenarios that add to and take from the address book run only on a data folder made for
// them: a run against the user's own folder could lose the user's entries to a scenario's
// clean-up, however careful.
#include <QString>

namespace Resguardo {

// Whether PELLMORA_CARPETA names a data folder for this run. When it does not, writes
// "RECHAZADO <escenario>: …" and asks the app to quit with status 1; the caller does nothing.
bool carpetaDePrueba(const QString& escenario);

}  // namespace Resguardo
