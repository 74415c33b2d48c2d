#pragma once
// Why a change of a pane's folder failed, in the user's words: the panes say what failed, on
// which entry and why ("No se pudo renombrar «a2»: ya hay un elemento llamado «a10» en esta
// carpeta."), never a path and an English system line.
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace Motivo {

// An error number of this machine's file system, about the entry called `nombre`.
QString deSistema(int numero, const QString& nombre);
// A status code of an SFTP server; its own line (already made one short line) says the rest
// where the code is the generic one.
QString deServidor(quint32 codigo, const QString& delServidor);
// Why an item did not go to the Trash, from the error number of that move.
QString dePapelera(int numero, const QString& nombre);
// The folder already holds an entry of that name.
QString yaExiste(const QString& nombre);

// What a line of ssh's own means, in the words the terminal's failure card uses ("El
// servidor rechazó la conexión."); nothing for a line ssh is not known to write. The file
// browser and the transfers read a failed connection through the same words, so that all
// say the same; `tras` gives them to follow the colon of a longer message ("Subida falló:
// el servidor rechazó la conexión.").
std::optional<QString> deSsh(const QString& linea, bool tras = false);

// The whole message: what failed, on which entry, and why.
QString alRenombrar(const QString& nombre, const QString& razon);
QString alCrearCarpeta(const QString& nombre, const QString& razon);
// A server delete that failed. rm's complaints are read in words ("No pude borrar «d/x»: el
// servidor no lo permite."), naming the item from `carpeta` on where it lies inside it; any
// other failure keeps its own description.
QString alBorrar(const QString& errores, const QString& carpeta, const QString& descripcion);

}  // namespace Motivo
