#pragma once
// Scenarios that move files in a file-browser tab: drops made in code between this machine
// and two servers, a real mouse drag done by an outside tool, the path bars of both panes,
// and a large transfer with its progress. The dispatcher has already opened the tab.
#include "addressbook/Modelos.h"

namespace EscenariosArrastre {

// "arrastre": this machine to "Cantera", back, and "Cantera" to the given "torvel1"; then
// removes what it made and quits.
void arrastre(const Servidor& torvel);
// "sftpdrag": where to drag from and to, a pause for the drag, what arrived; then quits.
void sftpdrag();
// "migas": deep folders on both sides, their paths every second.
void migas();
// "avance": 20 MiB in three files up and down again, the batch progress every 0.3 s.
void avance();

}  // namespace EscenariosArrastre
