#pragma once
// The questions the file panes ask: a name for an entry, whether to delete from a server and
// what to do with the items a transfer would replace. All modal over the pane's window.
#include "transfer/Transferencias.h"

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace Preguntas {

// A new name for an entry of a folder (the shared name prompt): the typed text without
// blanks and tabs at either end, or nothing. A name with "/", or "." or "..", is refused in
// the prompt, which says why.
std::optional<QString> nombre(const QString& mensaje, const QString& inicial);

// A destructive question with "Borrar" (default) and "Cancelar": true for "Borrar".
bool confirmarBorrado(QWidget* padre, const QString& mensaje, const QString& informativo);

// A rename would take the name of another file of the folder: true to replace it. Return
// and Escape keep it; only "Reemplazar" replaces. `remoto`: the file is on a server, where
// nothing replaced comes back.
bool reemplazarAlRenombrar(QWidget* padre, const QString& nombre, bool remoto);
// That question over a widget's window, in the form the pane models take.
std::function<bool(const QString& nombre)> reemplazoSobre(QWidget* padre, bool remoto);

// The items of a transfer that would replace others of the target ("Reemplazar", "Omitir",
// "Cancelar"): the first few by name, then how many more. Closed without an answer, it is
// "Cancelar".
Transferencias::Reemplazo reemplazos(QWidget* padre, const QStringList& nombres, bool remoto);
// That question over a widget's window, in the form the transfer calls take.
Transferencias::Preguntar preguntarSobre(QWidget* padre);

// How many names the question shows before it counts the rest.
constexpr int kNombresVisibles = 5;

}  // namespace Preguntas
