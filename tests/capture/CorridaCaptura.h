#pragma once
// The real executable in capture mode, as a script runs it: folders of its own (HOME, the XDG
// folders, the data folder), the offscreen platform, bash as the shell of its local tabs, and
// its standard error read line by line as it comes. Many run side by side. A run that has
// written what its test waits for may be ended through the app's own quit path (SIGTERM, which
// the app turns into a normal quit), so a scenario whose final wait is long costs only the
// time of its steps.
#include "addressbook/Modelos.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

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

    // Writes an address book of these entries into the run's data folder.
    bool conServidores(const QList<Servidor>& servidores) const;

    bool arrancar();
    // Takes in what has come; whether the process still runs.
    bool leer();
    // Complete lines of standard error so far, without their line feeds.
    const QStringList& lineas() const { return lineas_; }
    QByteArray salida() const { return salida_; }
    bool termino() const { return terminado_; }
    bool salioBien() const;  // ended normally with status 0
    // The normal quit path, as a desktop logout or `kill` would take it.
    void terminar();

private:
    QString raiz_;
    QString escenario_;
    QProcessEnvironment entorno_;
    std::unique_ptr<QProcess> proceso_;
    QByteArray resto_;
    QStringList lineas_;
    QByteArray salida_;
    bool terminado_ = false;
    bool pedidoFin_ = false;
};

// Reads every run until each has ended, asking those for which `basta` holds to quit; false
// when some run did not end within `ms`.
bool correrTodas(const std::vector<CorridaCaptura*>& corridas, const std::function<bool(const CorridaCaptura&)>& basta,
                 int ms);
