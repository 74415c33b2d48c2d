#pragma once
// The photo command channel of the "web-" scenarios: an outside program writes one command
// into a command file, the app polls it every 0.3 s, takes the picture and answers with one
// "FOTO" report line.
//
// Anyone who can write the command file can have the app write pictures anywhere the app may
// write, so the file lives in a folder of the user's own: "pellmora-demo" under
// $XDG_RUNTIME_DIR (else a folder named with the user id in the temporary folder). The
// outside program makes the folder; the app only reads from it when the folder is a real
// folder (not a link) owned by this user and closed to everyone else, and the command file a
// regular file of this user's, opened without following links. Pictures are the owner's alone.
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace Captura {

// Where the command file's folder is, and the command file.
QString carpetaOrdenes();
QString archivoOrden();

// Starts the 0.3 s poll of the command file; once per run.
void escucharOrdenesDeFoto();

// Takes the picture of the app's own windows over `marco` (points on the first screen, origin
// at its top-left; without it, the main window's area) and writes it as PNG at `ruta`. Always
// ends with exactly one "FOTO" report line.
void fotoReal(const QString& ruta, const std::optional<QRectF>& marco);

// --- The parts of a command, as the poll reads them.

// The words of a command: cut at blanks and line feeds, empty words dropped.
QStringList palabrasDeOrden(const QString& texto);
// A number word read as the C library's strtod reads it in the C locale, whole; 0 for any
// word that is not a number in its entirety.
double numeroDeOrden(const QString& palabra);

// What one look at the command file found.
struct LecturaOrden {
    enum class Estado {
        Nada,       // no folder or no file yet, or a file that is not UTF-8 text: try again later
        Rechazada,  // a folder or file that is not this user's own: never read, never deleted
        Leida,      // read and deleted (a failed deletion is ignored)
    };
    Estado estado = Estado::Nada;
    QString texto;   // Leida: the command
    QString motivo;  // Rechazada: why
};
LecturaOrden leerOrden(const QString& carpeta);

}  // namespace Captura
