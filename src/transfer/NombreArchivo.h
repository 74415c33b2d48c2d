#pragma once
// Names the user types for an entry of a pane's folder (a new folder, a rename). A name is
// one path component: with a "/" it would reach into another folder, and "." and ".." are
// the folder itself and the one above it.
#include <QString>
#include <optional>

namespace NombreArchivo {

// Why `nombre` cannot name an entry of a folder, as a message for the user; nothing when
// it can. Blanks are a name like any other.
std::optional<QString> problema(const QString& nombre);

// The folders transfers work in while they run, inside the very folder they fill: an
// upload's or a copy's on a server (".pellmora-<id>-<pid>"), a download's here
// (".pellmora-<id>"). They are no entries of the user's: a pane that listed them would let
// the user open, download or delete a half-made item, or an old one on its way out. Panes
// leave them out.
bool esDeTrabajo(const QString& nombre);

}  // namespace NombreArchivo
