#pragma once
// The one-line name prompt: a blocking modal dialog that the file panes, the sidebar and the
// managers share to ask for a name. It keeps no state; call it from the main thread.
#include <QString>
#include <functional>
#include <optional>

class QDialog;
class QDialogButtonBox;

// Shows `mensaje` over a field holding `inicial`, with "Aceptar" (default) and "Cancelar",
// and returns once the user has answered: the typed text without blanks and tabs at either
// end, or nothing when cancelled or when that leaves nothing. With `validar`, a name it
// refuses keeps the prompt open with the reason it gives under the field.
std::optional<QString> pedirNombre(const QString& mensaje, const QString& inicial,
                                   const std::function<std::optional<QString>(const QString&)>& validar = {});

// The prompts' "Aceptar" (default) and "Cancelar" buttons, wired to accept and reject `dialogo`.
QDialogButtonBox* botonesAceptarCancelar(QDialog& dialogo);
