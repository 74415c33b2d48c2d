#pragma once
// The app's entry in the desktop's launcher. `cmake --install` lays the desktop file in
// <prefix>/share/applications, which a desktop reads only for the prefixes it knows (the
// XDG data folders: /usr, /usr/local...), and names the executable by its bare name, which is
// on PATH only there. A copy installed in a folder of its own (the updater's case) would have
// no entry at all; so at start such a copy writes one into the user's applications folder,
// naming its executable and icon by absolute path. A copy that moved or updated rewrites it;
// a copy under a system prefix leaves the plain entry alone.
#include <QString>
#include <QStringList>

namespace Lanzador {

enum class Resultado {
    sinInstalar,  // not an installed copy (a build folder): nothing to register
    sistema,      // the desktop already reads the installed entry
    alDia,        // the user's entry already names this copy as it is
    escrito,      // the user's entry was written or replaced
    fallo,        // it could not be written, or the copy's path cannot go into an entry
};

// Registers the copy whose executable is `ejecutable` (<prefix>/bin/pellmora), given the
// user's data folder (XDG_DATA_HOME) and the system's (XDG_DATA_DIRS).
Resultado registrar(const QString& ejecutable, const QString& datosUsuario, const QStringList& datosSistema);
// The same for the running executable and this session's folders.
Resultado registrar();

// The user's entry file for a data folder.
QString archivoUsuario(const QString& datosUsuario);

// A path as one argument of an entry's Exec line.
QString argumentoExec(const QString& ruta);

}  // namespace Lanzador
