#pragma once
// The sheets the main window opens over itself: the server and saved-terminal editor, the
// keys manager and the groups manager. The editors register how each is built; each sheet
// calls `cerrada` once it has closed itself. Until one is registered, asking for it shows
// nothing and the window keeps the sheet marked open.
#include "addressbook/Modelos.h"

#include <functional>

class Libreta;
class QWidget;

namespace Hojas {

using Cerrada = std::function<void()>;

struct Fabricas {
    std::function<void(const Servidor& original, Libreta& libreta, QWidget* ventana, Cerrada cerrada)> editor;
    std::function<void(Libreta& libreta, QWidget* ventana, Cerrada cerrada)> llaves;
    std::function<void(Libreta& libreta, QWidget* ventana, Cerrada cerrada)> grupos;
};

// The app's registered sheets.
Fabricas& registradas();

}  // namespace Hojas
