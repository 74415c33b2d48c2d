#pragma once
// The tab-chip scenarios of capture mode and the report of where the main window and its tab
// chips stand on screen. "clics" clicks the chips one after another with synthetic mouse
// events and drags one once, "fichas" publishes the geometry every second with a numbered
// picture, "barra" toggles the sidebar three times. The dispatcher has already opened the
// tabs; what follows on the clock is here.
#include <QString>

namespace EscenariosFichas {

// Schedules the steps that follow the scenario's set-up. Runs once, on the main thread,
// right after the dispatcher's set-up.
void pasos(const QString& escenario);

// One report of the main window's frame and split and of each chip's centre on screen (one
// write), then a numbered picture of the window and, while it shows, one of the hover
// bubble. Nothing when there is no main window or no screen.
void publicarFichas();

}  // namespace EscenariosFichas
