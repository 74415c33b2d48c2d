#pragma once
// What the keyring's reading and writing halves share: the reading half is linked by the
// password-prompt program too, which must not pull in the rest of the app.
#include "platform/Secretos.h"

#include <QString>

namespace Llavero::base {

Secretos::Consulta consulta(const QString& cuenta, bool nube);
// Whether the synchronised variant is still tried (false for good after "no entitlement").
bool& nubeSigue();

}  // namespace Llavero::base
