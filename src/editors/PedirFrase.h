#pragma once
// The passphrase prompt: a blocking modal dialog with a masked field, shared by the keys
// manager and the server editor's key import. Call it from the main thread.
#include <QString>
#include <optional>

// Shows `titulo` and, when not empty, the explanation `texto` over an empty masked field,
// with "Aceptar" and "Cancelar". The text exactly as typed (the empty text included) when
// accepted; nothing when cancelled.
std::optional<QString> pedirFrase(const QString& titulo, const QString& texto);
