#pragma once
// Where the platform keeps things: the folder that holds application data (the other
// platform's Application Support), Downloads, the temporary folder.
#include <QByteArray>
#include <QString>

namespace Rutas {

QString soporteAplicaciones();  // ~/.local/share (XDG_DATA_HOME)
QString descargas();            // the user's Downloads folder
QString temporal();             // TMPDIR or /tmp
// Whether a socket can be bound at a path of `largo` bytes: longer ones do not fit a socket's
// address, and neither ssh nor ssh-agent will start with one.
bool cabeSocket(qsizetype largo);

// Where local panes start and downloads land: the folder the user chose (the "carpetaLocal"
// setting, taken literally) when it exists, else Downloads.
QString carpetaLocal(const QString& elegida);

// "~" and "~/x" name the home folder; any other path stays as it is.
QString expandirTilde(const QString& ruta);
// The home folder, and paths inside it, written back with "~".
QString abreviarCasa(const QString& ruta);

// Moves `de` to `a` unless `a` exists (EEXIST then): 0, or the error number. rename() alone
// silently replaces what the new name held.
int renombrarSinReemplazar(const QByteArray& de, const QByteArray& a);

// Moves a file or folder to the freedesktop Trash; returns the path inside the Trash, or empty.
QString aLaPapelera(const QString& ruta);
// The same, with the failure's error number in *numero (for the caller to word).
QString aLaPapelera(const QString& ruta, int* numero);

}  // namespace Rutas
