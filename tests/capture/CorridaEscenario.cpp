/*
 * Drives one capture-mode run of the real executable in a temporary folder of its own. Before
 * start, the caller may adjust the environment and write the address book and settings the app
 * reads; `arrancar` then starts the process and collects standard error through signal handlers
 * whenever events are processed. `tiene` checks for an ordered sequence of whole-line patterns,
 * `terminar` sends SIGTERM and falls back to a kill, and the destructor kills a process still
 * running.
 */
#include "CorridaEscenario.h"

#include "addressbook/Modelos.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <csignal>

namespace captura {

namespace {

QJsonObject leer(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Creates the parent folder first; false when the file cannot be opened or nothing was written.
bool escribir(const QString& ruta, const QJsonObject& o) {
    QDir().mkpath(QFileInfo(ruta).path());
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson()) > 0;
}

// An entry without "nombre" contributes an empty string.
QStringList nombres(const QJsonObject& libreta, const char* lista) {
    QStringList r;
    for (const QJsonValue& v : libreta.value(QLatin1String(lista)).toArray()) r << v.toObject().value("nombre").toString();
    return r;
}

}  // namespace

Corrida::Corrida(const QString& escenario) : escenario_(escenario), entorno_(QProcessEnvironment::systemEnvironment()) {
    for (const char* sub : {"home", "config", "data", "nube"}) QDir().mkpath(raiz() + "/" + sub);
    entorno_.insert("HOME", raiz() + "/home");
    entorno_.insert("XDG_CONFIG_HOME", raiz() + "/config");
    entorno_.insert("XDG_DATA_HOME", raiz() + "/data");
    entorno_.insert("PELLMORA_CARPETA", datos());
    entorno_.insert("QT_QPA_PLATFORM", "offscreen");
    entorno_.insert("PELLMORA_CAPTURA", foto());
    // An empty scenario leaves the variable unset rather than set to an empty value.
    if (escenario.isEmpty()) entorno_.remove("PELLMORA_ESCENARIO");
    else entorno_.insert("PELLMORA_ESCENARIO", escenario);
}

// Kills and waits up to 10 s, so no process outlives the object.
Corrida::~Corrida() {
    if (proceso_ && proceso_->state() != QProcess::NotRunning) {
        proceso_->kill();
        proceso_->waitForFinished(10000);
    }
}

void Corrida::libreta(const QList<Servidor>& servidores, const QList<Grupo>& grupos, const QList<Fragmento>& fragmentos) {
    QJsonArray s, g, f;
    for (const Servidor& x : servidores) s.append(x.aJson());
    for (const Grupo& x : grupos) g.append(x.aJson());
    for (const Fragmento& x : fragmentos) f.append(x.aJson());
    // Write failures are ignored.
    escribir(datos() + "/libreta.json", {{"servidores", s}, {"grupos", g}, {"fragmentos", f}, {"llaves", QJsonArray()}});
}

void Corrida::preferencias(const QJsonObject& valores) { escribir(raiz() + "/config/Pellmora/preferencias.json", valores); }

// Both handlers use `proceso_` as context, so they end with it. The `finished` handler takes in
// what came after the last ready signal.
void Corrida::arrancar() {
    proceso_ = std::make_unique<QProcess>();
    proceso_->setProcessEnvironment(entorno_);
    QObject::connect(proceso_.get(), &QProcess::readyReadStandardError, proceso_.get(),
                     [this] { errores_ += proceso_->readAllStandardError(); });
    QObject::connect(proceso_.get(), &QProcess::finished, proceso_.get(),
                     [this] { errores_ += proceso_->readAllStandardError(); });
    proceso_->start(apoyo::ejecutablePellmora(), {});
    proceso_->waitForStarted();
}

// Without `SkipEmptyParts`, a trailing line feed yields a last empty element and an unfinished
// last line is included.
QStringList Corrida::lineas() const { return QString::fromUtf8(errores_).split(QLatin1Char('\n')); }

// Each pattern must match a whole line after the previous match. Patterns {"A.*", "B"} on lines
// {"B", "A1", "x", "B"}: "A.*" matches index 1, the search resumes at 2, and "B" matches index 3,
// so the result is true.
bool Corrida::tiene(const std::vector<QString>& patrones) const {
    const QStringList l = lineas();
    qsizetype desde = 0;
    for (const QString& p : patrones) {
        const QRegularExpression re(QRegularExpression::anchoredPattern(p));
        while (desde < l.size() && !re.match(l[desde]).hasMatch()) ++desde;
        if (desde == l.size()) return false;
        ++desde;
    }
    return true;
}

// Gives the app 20 s to quit on SIGTERM, then kills it and waits another 5 s.
void Corrida::terminar() {
    if (!proceso_ || proceso_->state() == QProcess::NotRunning) return;
    ::kill(pid_t(proceso_->processId()), SIGTERM);
    if (!proceso_->waitForFinished(20000)) {
        proceso_->kill();
        proceso_->waitForFinished(5000);
    }
    errores_ += proceso_->readAllStandardError();
}

QJsonObject Corrida::leerLibreta() const { return leer(datos() + "/libreta.json"); }
QJsonObject Corrida::leerSesion() const { return leer(datos() + "/sesion.json"); }

QStringList gruposDe(const QJsonObject& libreta) { return nombres(libreta, "grupos"); }
QStringList fragmentosDe(const QJsonObject& libreta) { return nombres(libreta, "fragmentos"); }

}  // namespace captura
