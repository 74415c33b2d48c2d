#pragma once
// Capture scenario "esquema": a group and a snippet travel up through sync and are deleted
// there again. After 3 s it makes the group and the snippet "Esquema temporal", runs a sync
// pass and reports "ESQUEMA alta: <status>", deletes both, runs another pass, reports
// "ESQUEMA baja: <status>" and quits. It runs only on a data folder of its own
// (PELLMORA_CARPETA) and deletes only the two items it made, by their ids.

namespace EscenarioEsquema {

void arrancar();

}  // namespace EscenarioEsquema
