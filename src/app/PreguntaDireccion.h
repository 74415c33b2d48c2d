#pragma once
// The question a tab asks before it connects with fields that reached a server through sync
// and were never confirmed on this machine, asked in a dialog for the routes that start ssh
// outside a tab or hand the user an ssh line (another terminal application, a copied
// command). The answer is the same one a tab records: it holds for every route to the
// server until one of its fields changes again.
//
// Cancelling is the default: it connects nowhere. Going on without what is unconfirmed
// still goes to the address the change points at.
#include "addressbook/Modelos.h"

#include <optional>

class Libreta;
class QWidget;

namespace PreguntaDireccion {

// The server as it may go from here: as it stands when where it points was confirmed here or
// the user agrees now; without its stored secrets and unconfirmed command when the user goes
// on without them (now or earlier in this run); nothing when the user connects nowhere.
// A saved local terminal, and a record the book does not hold that carries no secret, go as
// they are. The dialog opens over `padre`, else over the active window.
std::optional<Servidor> resolver(const Servidor& s, const Libreta& libreta, QWidget* padre = nullptr);

}  // namespace PreguntaDireccion
