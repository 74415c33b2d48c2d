#pragma once
// The questions the file panes ask: a name for an entry and whether to delete from a
// server. Both modal over the pane's window.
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

}  // namespace Preguntas
