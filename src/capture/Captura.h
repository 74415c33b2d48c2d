#pragma once
// Capture mode: switched on by PELLMORA_CAPTURA (the output path). The main window and the
// app skip their interactive start-up work while it is on.
#include <QString>
#include <optional>

namespace Captura {

// PELLMORA_CAPTURA, read once per process; set means capture mode is on.
const std::optional<QString>& ruta();

// Runs the configured scenario; nothing unless capture mode is on.
void programar();

}  // namespace Captura
