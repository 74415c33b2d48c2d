#pragma once
// The pieces the file-browser scenarios share: a script of steps that wait on the models'
// asynchronous operations one after the other, and the places they may write to.
//
// Scenarios write their test files into one private folder of this run (0700, made with a
// random name, removed when the app quits) and never into fixed names of the shared
// temporary folder, which another local user could have prepared with links. What they
// create on a server carries a name made unique for the run, so that the clean-up removes
// only what the scenario made, never an item that happened to be there.
#include <QList>
#include <QString>
#include <QStringList>

#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "addressbook/Modelos.h"
#include "transfer/ClienteSFTP.h"

class Pestana;
class QWidget;
struct Remoto;

namespace Captura {

// A step gets the continuation of the script; a step that does not call it ends the script.
using Sigue = std::function<void()>;
using Paso = std::function<void(const Sigue& sigue)>;

// Runs the steps in order, starting on the next turn of the event loop.
void correrGuion(QList<Paso> pasos);
// A step that runs `f` and goes on at once.
Paso hacer(std::function<void()> f);

// Runs `paso` once `listo` holds (asked now and then every 50 ms), or once `limiteMs` have
// passed without it; `paso` is told which. A scenario waits for what it needs, not for a
// time that a busy machine may overrun.
void cuando(std::function<bool()> listo, int limiteMs, std::function<void(bool)> paso);
// The dispatcher's run: the moment the scenario's "after N s" steps and its final wait count
// from. Marked once, when the dispatcher starts.
void marcarArranque();
// Milliseconds since then (0 before it).
qint64 desdeArranque();
// Runs `paso` once `ms` have passed from now on a steady clock, never earlier, whatever a
// timer's own rounding.
void tras(int ms, std::function<void()> paso);
// Runs `paso` once `ms` have passed since the dispatcher's run and `listo` holds: never
// earlier than the scenario's time, later only while what it needs is not there yet, and at
// most `limiteMs` past that time when it never is.
void cuandoTras(int ms, std::function<bool()> listo, int limiteMs, std::function<void(bool)> paso);
// The same, timed from now: never before `ms` have passed on the dispatcher's clock.
void trasPausa(int ms, std::function<bool()> listo, int limiteMs, std::function<void(bool)> paso);
// A step the scenario times from the dispatcher's run: once `ms` have passed and `listo`
// holds; past kEsperaMaxima it runs all the same.
void alEstarTras(int ms, std::function<bool()> listo, std::function<void()> paso);
// A step every `ms` until it returns false, the first at `primero` on the dispatcher's clock:
// each tick no earlier than its place on that clock, and never sooner than `ms` after the tick
// before it began, however late a busy machine made that one. With a name, the trace tells
// each tick as "tic `nombre` k".
void cada(qint64 primero, int ms, const QString& nombre, std::function<bool()> paso);
// A trace line that tells, on the dispatcher's clock, when `que` happened: whoever measures a
// run reads the app's own time, not when its reading got round to the line.
void sello(const QString& que);
// Runs `accion`, then `paso` once the text `valor` gives differs from what it gave just before
// the action (read then: the action may change it at once) and `asentado` holds; never
// before `pausaMs` have passed, at `limiteMs` past the pause when it never does. `paso` is
// told which.
void trasCambio(std::function<QString()> valor, std::function<void()> accion, std::function<bool()> asentado, int pausaMs,
                int limiteMs, std::function<void(bool)> paso);
// The limit of such a wait: far beyond what the condition takes on a busy machine, so that
// only a condition that will never hold runs into it.
inline constexpr int kEsperaMaxima = 20000;

// The scenario's last step has happened and what it shows is in place: the end picture and
// the quit follow at once. The dispatcher waits for this, within the scenario's limit.
void fin();
// Whether fin() has been called in this run.
bool terminado();
// fin() once `listo` holds, or at the limit of a wait when it never does.
void finCuando(std::function<bool()> listo);

// The servers the scenario's steps talk to. Past its final wait a run waits for a late last
// step only while each of them has answered something: a loaded machine slows a server that
// answers, but one that has said nothing in all the scenario's time (it accepted the
// connection and keeps silent, as a hung one does) will not answer the step either, and the
// end picture comes at its time.
void aguardar(QPointer<ClienteSFTP> c);
void aguardar(QPointer<Pestana> p);
// The title of the first of them that is waited on and has answered nothing in this run;
// empty when there is none.
QString sinRespuesta();
// The client's server has let this machine in, or answered a listing.
bool respondio(const ClienteSFTP& c);
// The terminal tab has heard from its server (it let the tab in, or ssh wrote anything, a
// prompt or a failure), or it is no remote tab, or its connection has ended.
bool respondio(const Pestana& p);

// The window is on show: visible, and its native window exposed (laid out once shown).
bool mostrada(const QWidget* ventana);
// The terminal tab's shell has started and drawn something (its prompt): what is typed now
// reaches a shell that reads it.
bool shellListo(const Pestana* p);
// The terminal tab's shell waits at its prompt: the cursor stands after text on its own row.
// A greeting or banner ends with its line, leaving the cursor at the start of the next one.
bool indicadorALaVista(const Pestana* p);
// True once the tab's screen (text and cursor) has read the same on two looks in a row.
std::function<bool()> pantallaQuieta(std::function<const Pestana*()> cual);
// The last line of the terminal tab's screen that holds something, trimmed; empty without one.
QString ultimaLinea(const Pestana* p);
// The command `orden`, typed after the prompt `indicador`, has run to its end: the screen shows
// the command, then `salida` among what it wrote, then the prompt again at its end. Blanks and
// line ends are not compared, since the terminal wraps long lines at its width.
bool ordenTerminada(const Pestana* p, const QString& orden, const QString& salida, const QString& indicador);
// The same, read on the text of a screen.
bool ordenTerminadaEn(const QString& pantalla, const QString& orden, const QString& salida, const QString& indicador);

// Steps that await one operation of a client; a client that is gone ends the script.
Paso listar(QPointer<ClienteSFTP> c, const QString& ruta);
Paso crearCarpeta(QPointer<ClienteSFTP> c, const QString& nombre);
Paso subir(QPointer<ClienteSFTP> c, const QList<QUrl>& urls);
// Makes the folder `nombre` in `padre` and records in `creada` whether this run made it.
// The pane lists its first folder by itself while a scenario runs: when the client is no
// longer in `padre`, nothing is made there (nor anywhere else).
Paso crearPropia(QPointer<ClienteSFTP> c, const QString& padre, const QString& nombre, std::shared_ptr<bool> creada);
// Removes that folder with its content when this run made it, by its own path, whatever the
// client shows now.
Paso borrarPropia(QPointer<ClienteSFTP> c, const QString& padre, const QString& nombre, std::shared_ptr<bool> creada);

// The first entry of the address book with exactly this name, read now.
std::optional<Servidor> servidorDemo(const QString& nombre);
// The active tab of the active panel, read now.
Pestana* pestanaActiva();

// This run's private folder (made on first use); empty when it could not be made.
QString carpetaPrivada();
// A path inside the private folder (nothing is created).
QString enPrivada(const QString& nombre);
// Writes a small file atomically at the path; failures are ignored, as the steps expect.
void escribirArchivo(const QString& ruta, const QByteArray& datos);
// Removes a folder of this run with its content, never following a link; only below the
// private folder, so a mistaken path cannot reach anything else.
void borrarPrivada(const QString& ruta);
// Removes and makes again a folder below the private folder (any missing parents too).
void carpetaNueva(const QString& ruta);

// `base` followed by a random suffix: the name of what a scenario creates on a server.
QString nombreUnico(const QString& base);

// The first entry of the client's listing with that exact name.
const Remoto* entradaLlamada(const ClienteSFTP& c, const QString& nombre);
// A text on one line: a report line must not be split by a server's multi-line message.
QString enUnaLinea(const QString& texto);
// The client's error on one line, or `siNo` when there is none.
QString errorO(const ClienteSFTP& c, const QString& siNo);
// The same for any optional text.
QString textoO(const std::optional<QString>& texto, const QString& siNo);

// " · ": what separates a step's state from its entries in the lines of these scenarios.
QString separador();
// The names of the entries, in order.
QStringList nombres(const QList<Remoto>& entradas);
// A rectangle of the view's coordinates as the window system places it (global coordinates).
QRectF enPantalla(QWidget* vista, const QRect& r);

// The application becomes the active one, its main window in front and focused.
void activarAplicacion();

// Ends the run (the platform's terminate request) with the exit status it reports. Nobody is
// there to answer a question, so none is put, whatever the tabs still run; the usual quit
// work (the session's save) runs.
void salir(int estado = 0);
// Ends the process at once with that status, without the quit sequence, for the steps that
// are meant to leave nothing else to run.
[[noreturn]] void terminarYa(int estado);

}  // namespace Captura
