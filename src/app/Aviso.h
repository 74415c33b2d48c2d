#pragma once
// The app's one-button modal alert.
#include <QString>
#include <functional>

namespace Aviso {

// Shows the text with one button and returns when the user has dismissed it.
void mostrar(const QString& texto);

// Where alerts go instead of a dialog (tests watch them without a modal loop); an empty
// function brings the dialog back.
void fijarDestino(std::function<void(const QString&)> destino);

}  // namespace Aviso
