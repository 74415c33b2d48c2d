/*
 * Runs the real executable in capture mode under a folder tree of its own and records its standard
 * error line by line, with the time each line was read. A CorridaCaptura is built (folders,
 * environment, a bash profile that logs commands), may get an address book or the trace flag, and
 * is then started; `leer` is polled until the process ends, after which `salioBien` and `estado`
 * judge the exit. LoteCaptura keeps one static batch: registered makers create runs through
 * `nueva`, and `correr` starts them all, polls them together, asks those whose `basta` holds to
 * quit, and caches the outcome.
 */
#include "capture/CorridaCaptura.h"

#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <csignal>
#include <optional>

// A missing file, an unreadable one and text that is not a JSON object all give an empty object,
// since `fromJson` on bad input yields a null document.
QJsonObject leerJson(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

Servidor torvel1() {
    Servidor s;
    s.nombre = QStringLiteral("torvel1");
    s.host = QStringLiteral("127.0.0.1");
    s.puerto = 1;
    return s;
}

// Only the home, config and data folders are made here; `XDG_RUNTIME_DIR` is left as the system
// environment has it.
CorridaCaptura::CorridaCaptura(const QString& raiz, const QString& escenario)
    : raiz_(raiz), escenario_(escenario), entorno_(QProcessEnvironment::systemEnvironment()) {
    for (const char* sub : {"home", "config", "data/Pellmora"}) QDir().mkpath(raiz_ + QLatin1Char('/') + QLatin1String(sub));
    entorno_.insert(QStringLiteral("HOME"), casa());
    entorno_.insert(QStringLiteral("XDG_CONFIG_HOME"), configuracion());
    entorno_.insert(QStringLiteral("XDG_DATA_HOME"), raiz_ + QStringLiteral("/data"));
    entorno_.insert(QStringLiteral("PELLMORA_CARPETA"), datos());
    entorno_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    entorno_.insert(QStringLiteral("PELLMORA_CAPTURA"), foto());
    entorno_.insert(QStringLiteral("PELLMORA_ESCENARIO"), escenario);
    // Removed so that the trace comes only from `conTraza`, which must be called before `arrancar`
    // copies `entorno_` into the process.
    entorno_.remove(QStringLiteral("PELLMORA_DEBUG"));
    // The tabs' shells log what they run, so a test sees what a scenario typed and in which
    // shell, without reading the screen.
    entorno_.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    // The DEBUG trap appends each command bash is about to run to `$HOME/ordenes`, and `history
    // -a` flushes the history at every prompt, so `tecleadas` sees lines while the shell still
    // runs. If the profile cannot be written, both readers later return empty lists.
    QFile perfil(casa() + QStringLiteral("/.bash_profile"));
    if (perfil.open(QIODevice::WriteOnly))
        perfil.write("trap 'printf \"%s\\n\" \"$BASH_COMMAND\" >> \"$HOME/ordenes\"' DEBUG\n"
                     // A line the shell cannot parse runs nothing, but its history keeps it.
                     "PROMPT_COMMAND='history -a'\n");
}

// No file means no shell ran a command: empty list. `SkipEmptyParts` drops the empty piece after
// the final line feed.
QStringList CorridaCaptura::ordenesCorridas() const {
    QFile f(ordenes());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList CorridaCaptura::tecleadas() const {
    QFile f(casa() + QStringLiteral("/.bash_history"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// `QSaveFile` writes a temporary file and `commit` replaces the target in one step, so the app
// never reads half a book; false when opening or committing fails.
bool CorridaCaptura::conServidores(const QList<Servidor>& servidores) const {
    QJsonArray lista;
    for (const Servidor& s : servidores) lista.append(s.aJson());
    const QJsonObject libreta{{QStringLiteral("servidores"), lista}, {QStringLiteral("fragmentos"), QJsonArray()}};
    QSaveFile f(datos() + QStringLiteral("/libreta.json"));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QJsonDocument(libreta).toJson());
    return f.commit();
}

void CorridaCaptura::conTraza() { entorno_.insert(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1")); }

// `lineas_` and `momentos_` are appended in pairs in `leer`, so one index serves both.
qint64 CorridaCaptura::momentoDe(const QString& texto) const {
    for (qsizetype i = 0; i < lineas_.size(); ++i)
        if (lineas_[i].contains(texto)) return momentos_[i];
    return -1;
}

// A line ending "] captura: foto final a 1234 ms del despachador" gives 1234; only the first such
// line counts.
qint64 CorridaCaptura::desdeDespachador() const {
    // The app tells the span on its own steady clock: a loaded machine delays the reading of a
    // line, never what the line says.
    static const QRegularExpression forma(QStringLiteral("\\] captura: foto final a ([0-9]+) ms del despachador$"));
    for (const QString& l : lineas_) {
        const QRegularExpressionMatch m = forma.match(l);
        if (m.hasMatch()) return m.captured(1).toLongLong();
    }
    return -1;
}

// `que` is escaped so that its characters match literally: `que` "salida" and a line ending "]
// captura: salida a 57 ms del despachador" give 57.
qint64 CorridaCaptura::sello(const QString& que) const {
    const QRegularExpression forma(QStringLiteral("\\] captura: ") + QRegularExpression::escape(que) +
                                   QStringLiteral(" a ([0-9]+) ms del despachador$"));
    for (const QString& l : lineas_) {
        const QRegularExpressionMatch m = forma.match(l);
        if (m.hasMatch()) return m.captured(1).toLongLong();
    }
    return -1;
}

// The clock starts before the process, so `momentos` include the app's start-up; false when the
// executable cannot be started.
bool CorridaCaptura::arrancar() {
    reloj_.start();
    proceso_ = std::make_unique<QProcess>();
    proceso_->setProcessEnvironment(entorno_);
    proceso_->start(apoyo::ejecutablePellmora(), {});
    return proceso_->waitForStarted();
}

// Once `terminado_` is set this returns false at once, which is how the batch loop counts a run as
// done.
bool CorridaCaptura::leer() {
    if (!proceso_ || terminado_) return false;
    resto_ += proceso_->readAllStandardError();
    salida_ += proceso_->readAllStandardOutput();
    // While the process runs, only complete lines are stored, each stamped with the time this read
    // saw it; the rest waits in `resto_`.
    for (qsizetype fin; (fin = resto_.indexOf('\n')) >= 0;) {
        lineas_ << QString::fromUtf8(resto_.left(fin));
        momentos_ << reloj_.elapsed();
        resto_.remove(0, fin + 1);
    }
    if (proceso_->state() != QProcess::NotRunning) return true;
    terminado_ = true;
    fin_ = reloj_.elapsed();
    // What came between the last read and the end.
    resto_ += proceso_->readAllStandardError();
    salida_ += proceso_->readAllStandardOutput();
    // After the end, a last line without a line feed is kept too, and empty pieces are dropped;
    // all of them are stamped with `fin_`.
    for (const QByteArray& l : resto_.split('\n'))
        if (!l.isEmpty()) {
            lineas_ << QString::fromUtf8(l);
            momentos_ << fin_;
        }
    resto_.clear();
    return false;
}

// `proceso_` is only read once `terminado_` is set, which needs a started process. With SIGTERM at
// 15, status 143 passes only if `terminar` was called.
bool CorridaCaptura::salioBien() const {
    // A run asked to end may have quit by itself first.
    return terminado_ && proceso_->exitStatus() == QProcess::NormalExit &&
           (proceso_->exitCode() == 0 || (pedidoFin_ && proceso_->exitCode() == 128 + SIGTERM));
}

int CorridaCaptura::estado() const {
    return terminado_ && proceso_->exitStatus() == QProcess::NormalExit ? proceso_->exitCode() : -1;
}

// The signal is sent at most once; `pedidoFin_` is what lets `salioBien` accept 143.
void CorridaCaptura::terminar() {
    if (pedidoFin_ || !proceso_ || terminado_) return;
    pedidoFin_ = true;
    proceso_->terminate();
}

// Waits up to 5 s for the kill to take effect.
void CorridaCaptura::matar() {
    if (!proceso_ || proceso_->state() == QProcess::NotRunning) return;
    proceso_->kill();
    proceso_->waitForFinished(5000);
}

namespace LoteCaptura {

namespace {

// Each run gets a subfolder of `dir` named by its index; `resultado` stays empty until the first
// `correr` ends.
struct Lote {
    apoyo::CarpetaTemporal dir;
    std::vector<std::function<void()>> hacedores;
    struct Corrida {
        std::unique_ptr<CorridaCaptura> corrida;
        Basta basta;
        Mientras mientras;
    };
    std::vector<Corrida> corridas;
    std::optional<bool> resultado;
};

// A function-local static is built on first use, so `registrar` works at static initialisation
// whatever order the translation units run in.
Lote& lote() {
    static Lote l;
    return l;
}

}  // namespace

// The first run's folder is "0", the second's "1". The returned reference stays valid when the
// vector grows, because the `unique_ptr` owns the object.
CorridaCaptura& nueva(const QString& escenario, Basta basta, Mientras mientras) {
    Lote& l = lote();
    auto c = std::make_unique<CorridaCaptura>(l.dir.archivo(QString::number(l.corridas.size())), escenario);
    CorridaCaptura& r = *c;
    l.corridas.push_back({std::move(c), std::move(basta), std::move(mientras)});
    return r;
}

// Returns true only so that a test file can use the call to initialise a static bool.
bool registrar(std::function<void()> hacerCorridas) {
    lote().hacedores.push_back(std::move(hacerCorridas));
    return true;
}

bool correr() {
    Lote& l = lote();
    if (l.resultado) return *l.resultado;
    for (const std::function<void()>& hacer : l.hacedores) hacer();
    bool bien = true;
    // `arrancar` comes before `&& bien`, so every run is started even after one fails.
    for (auto& [c, basta, mientras] : l.corridas) bien = c->arrancar() && bien;
    // The longest runs (clics) quit by themselves about 22 s after their start; the bound is
    // for a loaded machine.
    bien = apoyo::esperar([&] {
        bool alguna = false;
        for (auto& [c, basta, mientras] : l.corridas) {
            if (!c->leer()) continue;
            alguna = true;
            if (mientras) mientras(*c);
            // `basta` is checked after each read of a live run; `terminar` ignores repeated
            // requests.
            if (basta && basta(*c)) c->terminar();
        }
        return !alguna;
    }, 180000) && bien;
    // Kills only runs still alive, e.g. after the time limit; ended ones return at once.
    for (auto& [c, basta, mientras] : l.corridas) c->matar();
    l.resultado = bien;
    return bien;
}

}  // namespace LoteCaptura
