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

}  // namespace NombreArchivo
