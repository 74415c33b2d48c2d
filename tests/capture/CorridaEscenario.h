#pragma once
// One run of the real executable in capture mode, in folders of its own (HOME, settings,
// data, sync folder), with its report lines read as they come. Scenarios whose final wait
// is long are ended as soon as the lines looked for are there, so a test waits for what it
// checks and not for the scenario's picture-taking pause.
#include "support/Apoyo.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct Fragmento;
struct Grupo;
struct Servidor;

namespace captura {

class Corrida {
public:
    // `escenario` empty: PELLMORA_ESCENARIO unset.
    explicit Corrida(const QString& escenario);
    ~Corrida();

    // --- before start
    QString raiz() const { return dir_.ruta(); }
    QString datos() const { return raiz() + QStringLiteral("/data/Pellmora"); }
    QString foto() const { return raiz() + QStringLiteral("/foto.png"); }
    QString nube() const { return raiz() + QStringLiteral("/nube"); }
    QProcessEnvironment& entorno() { return entorno_; }
    // Writes the address book the app starts with.
    void libreta(const QList<Servidor>& servidores, const QList<Grupo>& grupos = {},
                 const QList<Fragmento>& fragmentos = {});
    // Writes the settings the app starts with.
    void preferencias(const QJsonObject& valores);

    void arrancar();

    // --- while it runs
    // Every line written so far (standard error, split at line feeds).
    QStringList lineas() const;
    // Whether each pattern matched a whole line, in this order.
    bool tiene(const std::vector<QString>& patrones) const;
    bool terminada() const { return proceso_ && proceso_->state() == QProcess::NotRunning; }
    // Ends it as a user's quit would (SIGTERM) and waits for its end.
    void terminar();
    QProcess& proceso() { return *proceso_; }
    QByteArray errores() const { return errores_; }

    // The data files as they are now.
    QJsonObject leerLibreta() const;
    QJsonObject leerSesion() const;

private:
    apoyo::CarpetaTemporal dir_;
    QString escenario_;
    QProcessEnvironment entorno_;
    std::unique_ptr<QProcess> proceso_;
    QByteArray errores_;
};

// The names of the declared groups, and of the snippets, in a libreta.json.
QStringList gruposDe(const QJsonObject& libreta);
QStringList fragmentosDe(const QJsonObject& libreta);

}  // namespace captura
