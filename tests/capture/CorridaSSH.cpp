/*
 * Prepares and drives one capture-mode run that talks to test SSH servers. Entries and known hosts
 * are gathered before start; `arrancar` writes the address book through the app's own Libreta and
 * Nube classes, then launches the executable either directly or, when hosts are known, inside a
 * private mount namespace whose passwd home is bind-mounted over by a folder holding only those
 * hosts. `esperar` reads standard error incrementally and matches ordered patterns, while
 * `termino`, `terminar` and `senal` wait for the end and judge it.
 */
#include "capture/CorridaSSH.h"

#include "addressbook/Libreta.h"
#include "platform/Preferencias.h"
#include "support/ServidorSSH.h"
#include "sync/Nube.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

CorridaSSH::CorridaSSH(const QString& raiz, const QString& escenario) : raiz_(raiz) {
    // `pw/.ssh` is what later replaces the passwd home inside the run's mount namespace.
    for (const char* sub : {"home", "config", "data", "tmp", "pw/.ssh"}) QDir().mkpath(raiz_ + u'/' + QLatin1String(sub));
    entorno_ = QProcessEnvironment::systemEnvironment();
    entorno_.insert("HOME", raiz_ + "/home");
    entorno_.insert("XDG_CONFIG_HOME", raiz_ + "/config");
    entorno_.insert("XDG_DATA_HOME", raiz_ + "/data");
    entorno_.insert("TMPDIR", raiz_ + "/tmp");
    entorno_.insert("PELLMORA_CARPETA", raiz_ + "/data/Pellmora");
    entorno_.insert("QT_QPA_PLATFORM", "offscreen");
    entorno_.insert("PELLMORA_CAPTURA", foto());
    entorno_.insert("PELLMORA_ESCENARIO", escenario);
    entorno_.remove("PELLMORA_DEBUG");
}

CorridaSSH::~CorridaSSH() {
    if (proceso_ && proceso_->state() != QProcess::NotRunning) {
        proceso_->kill();
        proceso_->waitForFinished(5000);
    }
}

bool CorridaSSH::terminar(int ms) {
    if (proceso_ && proceso_->state() != QProcess::NotRunning) proceso_->terminate();
    return termino(ms);
}

bool CorridaSSH::senal(int senal, int ms) {
    if (!proceso_ || proceso_->state() == QProcess::NotRunning) return false;
    ::kill(pid_t(proceso_->processId()), senal);
    return termino(ms);
}

// With `ms` 0 this only checks the state, after taking in whatever output is pending.
bool CorridaSSH::termino(int ms) {
    if (!proceso_) return false;
    if (proceso_->state() != QProcess::NotRunning && ms > 0) proceso_->waitForFinished(ms);
    leer();
    return proceso_->state() == QProcess::NotRunning;
}

int CorridaSSH::estado() const {
    if (!proceso_ || proceso_->state() != QProcess::NotRunning || proceso_->exitStatus() != QProcess::NormalExit) return -1;
    return proceso_->exitCode();
}

QStringList CorridaSSH::restos() const {
    // `Hidden` and `System` include dot-files and special files in the listing.
    return QDir(temporal()).entryList({QStringLiteral("pellmora-captura-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

Servidor CorridaSSH::entradaDe(const ServidorSSH& srv, const QString& nombre) {
    Servidor s;
    s.nombre = nombre;
    s.host = srv.host();
    s.puerto = srv.puerto();
    s.usuario = ServidorSSH::usuarioLlave();
    s.llave = srv.llavePrivada();
    return s;
}

void CorridaSSH::conocer(const ServidorSSH& srv) {
    QFile f(srv.knownHosts());
    // An unreadable known-hosts file is skipped without notice.
    if (f.open(QIODevice::ReadOnly)) conocidos_ += f.readAll();
}

bool CorridaSSH::arrancar() {
    {
        const QString datos = raiz_ + "/data/Pellmora";
        Preferencias prefs(raiz_ + "/preferencias-prueba.json");
        Nube nube(Nube::Entorno{[datos] { return datos; }, nullptr, false});
        Libreta libreta(Libreta::Entorno{datos, &prefs, {}, false, false});
        nube.fijarLibreta(&libreta);
        for (const Servidor& s : servidores_) libreta.guardar(s);
        nube.fijarLibreta(nullptr);
    }
    proceso_ = std::make_unique<QProcess>();
    proceso_->setProcessEnvironment(entorno_);
    if (conocidos_.isEmpty()) {
        proceso_->start(apoyo::ejecutablePellmora(), {});
    } else {
        const passwd* pw = ::getpwuid(::getuid());
        if (!pw || !pw->pw_dir) {
            motivo_ = QStringLiteral("no passwd entry");
            return false;
        }
        QFile kh(raiz_ + "/pw/.ssh/known_hosts");
        // A failed or short write returns false without setting `motivo_`.
        if (!kh.open(QIODevice::WriteOnly) || kh.write(conocidos_) != conocidos_.size()) return false;
        kh.close();
        // Owner-only permissions on `.ssh`.
        QFile::setPermissions(raiz_ + "/pw/.ssh", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // `--propagation private` keeps the bind mount from being seen outside the namespace. In
        // the `sh -c` script, "sh" is `$0`, the `pw` folder is `$1`, the passwd home `$2` and the
        // executable `$3`; `exec` replaces the shell with the app.
        proceso_->start(QStringLiteral("/usr/bin/unshare"),
                        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"),
                         QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("mount --bind \"$1\" \"$2\" && exec \"$3\""),
                         QStringLiteral("sh"), raiz_ + "/pw", QString::fromLocal8Bit(pw->pw_dir), apoyo::ejecutablePellmora()});
    }
    if (!proceso_->waitForStarted()) {
        motivo_ = proceso_->errorString();
        return false;
    }
    return true;
}

// `texto_` keeps everything; only complete lines reach `lineas_`, and a trailing fragment waits in
// `parcial_`.
void CorridaSSH::leer() {
    const QString nuevo = QString::fromUtf8(proceso_->readAllStandardError());
    if (nuevo.isEmpty()) return;
    texto_ += nuevo;
    parcial_ += nuevo;
    const qsizetype fin = parcial_.lastIndexOf(u'\n');
    if (fin < 0) return;
    lineas_ << parcial_.left(fin).split(u'\n');
    parcial_ = parcial_.mid(fin + 1);
}

// Each line is tested only against the next unmatched pattern, and `siguiente_` persists across
// calls. After the process ends, one more read is made, and the loop continues only if it brought
// new lines.
QStringList CorridaSSH::esperar(const QList<QRegularExpression>& patrones, int ms) {
    QDeadlineTimer plazo(ms);
    QStringList hallados;
    while (true) {
        leer();
        for (; siguiente_ < lineas_.size() && hallados.size() < patrones.size(); ++siguiente_)
            if (patrones[hallados.size()].match(lineas_[siguiente_]).hasMatch()) hallados << lineas_[siguiente_];
        if (hallados.size() == patrones.size() || plazo.hasExpired()) return hallados;
        if (proceso_->state() == QProcess::NotRunning) {
            leer();
            if (siguiente_ >= lineas_.size()) return hallados;
            continue;
        }
        // Waits at most 500 ms at a time, so the deadline is checked often.
        proceso_->waitForReadyRead(int(std::min<qint64>(plazo.remainingTime(), 500)));
    }
}

// A run ended by a crash gives `estado` -1, so it fails here.
bool CorridaSSH::terminaSola(int ms) { return termino(ms) && estado() == 0; }
