#pragma once
// Why a change of a pane's folder failed, in the user's words: the panes say what failed, on
// which entry and why ("No se pudo renombrar «a2»: ya hay un elemento llamado «a10» en esta
// carpeta."), never a path and an English system line.
#include <QString>
#include <QtGlobal>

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

// The whole message: what failed, on which entry, and why.
QString alRenombrar(const QString& nombre, const QString& razon);
QString alCrearCarpeta(const QString& nombre, const QString& razon);

}  // namespace Motivo
