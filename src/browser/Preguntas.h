#pragma once
// The questions the file panes ask: a name for an entry, a name for a new folder, and
// whether to delete from a server. All modal over the pane's window.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace Preguntas {

// A one-line name (the shared name prompt): the typed text without blanks and tabs at
// either end, or nothing.
std::optional<QString> nombre(const QString& mensaje, const QString& inicial);

// The new-folder sheet: a title, a "Nombre" field, "Cancelar" and "Crear". The name is
// handed over exactly as typed (blanks only still count as a name); nothing on cancel.
void nuevaCarpeta(QWidget* padre, const QString& titulo, std::function<void(const QString&)> alAceptar);

// A destructive question with "Borrar" (default) and "Cancelar": true for "Borrar".
bool confirmarBorrado(QWidget* padre, const QString& mensaje, const QString& informativo);

}  // namespace Preguntas
