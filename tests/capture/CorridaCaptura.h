#pragma once
// The real executable in capture mode, as a script runs it: folders of its own (HOME, the XDG
// folders, the data folder), the offscreen platform, bash as the shell of its local tabs, and
// its standard error read line by line as it comes. A run that has written what its test waits
// for may be ended through the app's own quit path (SIGTERM, which the app turns into a normal
// quit), so a scenario that runs until a long limit costs only the time of its steps.
//
// Every run of the test executable belongs to one batch that starts the first time a test asks
// for it: the runs go side by side, and the executable takes as long as its longest run rather
// than the sum of them.
#include "addressbook/Modelos.h"

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QJsonObject;

// The JSON object in a file a run wrote; empty when there is none or it does not parse.
QJsonObject leerJson(const QString& ruta);
// A file-browser demo server that answers nothing: its tab opens and its pane fails.
Servidor torvel1();

class CorridaCaptura {
public:
    // Folders under `raiz`, which must exist and be private; the run has not started yet.
    CorridaCaptura(const QString& raiz, const QString& escenario);

    // What the run starts with; change it before `arrancar`.
    QProcessEnvironment& entorno() { return entorno_; }
    const QString& escenario() const { return escenario_; }
    QString casa() const { return raiz_ + QStringLiteral("/home"); }
    QString configuracion() const { return raiz_ + QStringLiteral("/config"); }
    // PELLMORA_CARPETA of the run.
    QString datos() const { return raiz_ + QStringLiteral("/data/Pellmora"); }
    // PELLMORA_CAPTURA of the run.
    QString foto() const { return raiz_ + QStringLiteral("/foto.png"); }
    // Every command the shells of the run's local tabs ran, one a line, as bash saw it.
    QString ordenes() const { return casa() + QStringLiteral("/ordenes"); }
    QStringList ordenesCorridas() const;
    // Every line typed into those shells, one a line, as their history kept it: also a line
    // the shell could not parse, which runs no command.
    QStringList tecleadas() const;

    // Writes an address book of these entries into the run's data folder.
    bool conServidores(const QList<Servidor>& servidores) const;

    // The run writes its debug trace too, which marks the moment its dispatcher ran.
    void conTraza();

    bool arrancar();
    // Takes in what has come; whether the process still runs.
    bool leer();
    // Milliseconds from the start to when each line was read, in the order of `lineas()`.
    const QList<qint64>& momentos() const { return momentos_; }
    // When the first line holding `texto` was read; -1 when none was.
    qint64 momentoDe(const QString& texto) const;
    // When the end of the process was seen; -1 while it runs.
    qint64 momentoFin() const { return fin_; }
    // Milliseconds from the dispatcher's run to the end picture, as the app's trace tells them
    // on its own clock; -1 without that line.
    qint64 desdeDespachador() const;
    // The milliseconds from the dispatcher's run that the app's trace gives for `que` ("paso
    // barra 1", "salida", "fin"...), the first time it tells it; -1 when it does not.
    qint64 sello(const QString& que) const;
    // Complete lines of standard error so far, without their line feeds.
    const QStringList& lineas() const { return lineas_; }
    // The report lines that start with `inicio`, in order.
    QStringList empiezan(const QString& inicio) const {
        QStringList r;
        for (const QString& l : lineas_)
            if (l.startsWith(inicio)) r << l;
        return r;
    }
    QByteArray salida() const { return salida_; }
    bool termino() const { return terminado_; }
    // Ended well: by itself with status 0, or, once asked to end (terminar), through the quit
    // of that signal, with the status a shell gives a command SIGTERM ended.
    bool salioBien() const;
    int estado() const;      // the exit status of a normal end, else -1
    // The normal quit path, as a desktop logout or `kill` would take it: the run ends without
    // its end picture and with the status of a run cut short.
    void terminar();
    // Ends a run that hangs, at once.
    void matar();

private:
    QString raiz_;
    QString escenario_;
    QProcessEnvironment entorno_;
    std::unique_ptr<QProcess> proceso_;
    QByteArray resto_;
    QStringList lineas_;
    QList<qint64> momentos_;
    QElapsedTimer reloj_;
    qint64 fin_ = -1;
    QByteArray salida_;
    bool terminado_ = false;
    bool pedidoFin_ = false;
};

namespace LoteCaptura {

// Whether a run has written all its test waits for and may be asked to quit.
using Basta = std::function<bool(const CorridaCaptura&)>;
// What a test does while the run goes, each time the batch has read it, e.g. driving the
// pointer at the points the run reported.
using Mientras = std::function<void(const CorridaCaptura&)>;

// Called while the batch is being made, before anything starts: a new run of the scenario,
// which lives as long as the executable. Without `basta` the run ends by itself.
CorridaCaptura& nueva(const QString& escenario, Basta basta = {}, Mientras mientras = {});

// At static initialisation, a test file hands over the function that makes its runs.
bool registrar(std::function<void()> hacerCorridas);

// The first call makes every registered run, starts them all and reads them until each has
// ended; later calls only return what the first found: false when a run could not start or
// did not end in time.
bool correr();

}  // namespace LoteCaptura
