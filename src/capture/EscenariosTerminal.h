#pragma once
// The terminal and tab scenarios of capture mode: typing into a local shell, switching tabs
// one after another, splitting into two areas, titles set by hand, a connection that fails, closing
// and reopening, keeping a plain tab as a saved terminal, and three ways of leaving the split.
// The dispatcher has already opened each scenario's tabs; what follows is here, each step
// once what it needs is there (a shell's prompt, the areas laid out, the focus); a scenario
// says when its last step has happened, and the end picture follows.
// Every step drives the shared session model as the window's own commands do and reports
// what the model looks like afterwards.
#include <QString>

namespace EscenariosTerminal {

// Schedules the steps that follow the scenario's set-up. Runs once, on the main thread,
// right after the dispatcher's set-up.
void pasos(const QString& escenario);

}  // namespace EscenariosTerminal
