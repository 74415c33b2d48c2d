#pragma once
// Capture scenarios of the sidebar, through its click views:
//  - "plegar", a self-test: collapses the topmost group with a click on its header, expands
//    it again, checks the rows on show and the stored collapsed set after each click, puts
//    that setting back, then checks that the groups manager opens. Exits 1 when a check fails.
//  - "grupos": prepares a drag of the row of "Cantera" onto the header of a test group, which
//    an outside program makes with the real pointer at the screen points it reports (2 s
//    after the dispatcher's run), pictures before, 4 s into and 12 s after that report; then
//    reports the group the server ended in and undoes what it did.
// Both run only on a data folder of their own (PELLMORA_CARPETA), and "grupos" removes only
// the group it made itself, by its id.
#include <QList>
#include <QString>
#include <QStringList>

namespace EscenariosBarra {

// Each does its set-up in the dispatcher's turn and schedules the rest.
void plegar();
void grupos();

// The label's snapshot path: every ".png" of the capture path becomes "-<etiqueta>.png".
QString rutaFoto(const QString& ruta, const QString& etiqueta);

// What "grupos" takes as the sidebar's sections, top to bottom: each server's group ("Sin
// grupo" for none) and the declared groups, each name once, in the sidebar's order.
QStringList nombresDeGrupos(const QStringList& deServidores, const QStringList& declarados);

}  // namespace EscenariosBarra
