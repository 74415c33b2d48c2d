#pragma once
// One SSH connection per server for everything the file browser does with it: listings,
// new folders, renames, deletions, transfers. Each ssh and sftp run asks OpenSSH's
// connection sharing for the server's control socket; the first that finds none logs in
// and becomes the shared connection (in the background, outliving the run that started
// it), and the others ride on it without a key exchange, a password or a prompt. The
// sockets live in a folder of this instance of the app, private to the user (0700).
// A shared connection whose process died leaves a socket that refuses: ssh removes it and
// logs in afresh, so the user never sees it. Terminal tabs keep their own connections.
#include <QString>
#include <QStringList>

class QObject;
struct Servidor;

namespace Conexiones {

// The options that have ssh or sftp share the connection of `srv`; they lead the option
// list (ssh keeps the first value of an option). Empty when no private folder could be
// made where a socket's path fits: every run then logs in on its own.
QStringList opciones(const Servidor& srv);

// The control socket of `srv`'s shared connection; empty without the folder.
QString socket(const Servidor& srv);

// `quien` (a pane's model) works with the connection of `srv` from now on, and no longer
// with the one it used before, when that was another. When the last user of a connection
// lets go, the connection is told to stop: it takes no new runs and ends once the runs
// still going through it (a transfer) are done.
void usar(const QObject* quien, const Servidor& srv);
void soltar(const QObject* quien);

// Ends the shared connection of `srv` at once, with every run still going through it; the
// next run opens a new one.
void cerrar(const Servidor& srv);

// Ends every shared connection of this instance and removes the folder. At quit.
void cerrarTodas();

// Seconds an unused shared connection stays when nobody told it to stop (the app was killed).
constexpr int kPersistencia = 120;

}  // namespace Conexiones
