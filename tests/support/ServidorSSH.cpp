/*
 * Starts a private OpenSSH server on loopback for tests, running as root inside the sandbox.
 * arrancar makes three test accounts, host and client keys in a folder under /tmp, the sshd
 * config, a client config, known_hosts and ssh, sftp and scp wrappers, then runs sshd until the
 * socket on its port is its own. It retries on another port up to five times, and any failure
 * leaves its reason in motivo_. The prompts variant sends logins through a PAM service whose files
 * fijarPreguntas fills; parar stops sshd and removes that service.
 */
#include "support/ServidorSSH.h"

#include "platform/Programas.h"
#include "support/Apoyo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace {

// correr reports -1 for a run that timed out or did not exit normally, so such a run counts as a
// failure; salida receives standard output only.
bool ejecutar(const QString& prog, const QStringList& args, const QByteArray& entrada = {}, QByteArray* salida = nullptr) {
    auto r = apoyo::correr(prog, args, QProcessEnvironment::systemEnvironment(), entrada, 30000);
    if (salida) *salida = r.salida;
    return r.estado == 0;
}

bool existeUsuario(const QString& u) { return ::getpwnam(u.toLocal8Bit().constData()) != nullptr; }

// Whether process `pid` holds the socket listening on 127.0.0.1:`puerto`.
bool escuchaEn(qint64 pid, int puerto) {
    QFile tabla(QStringLiteral("/proc/net/tcp"));
    if (!tabla.open(QIODevice::ReadOnly)) return false;
    // /proc/net/tcp writes the port as four uppercase hex digits: port 2222 gives 8AE, padded to
    // 08AE, so the key is 0100007F:08AE.
    const QByteArray local = "0100007F:" + QByteArray::number(puerto, 16).toUpper().rightJustified(4, '0');
    QByteArray inodo;
    for (const QByteArray& linea : tabla.readAll().split('\n')) {
        const QList<QByteArray> c = linea.simplified().split(' ');
        // sl, local address, remote address, state ("0A": listening), ..., inode (tenth).
        if (c.size() > 9 && c[1] == local && c[3] == "0A") {
            // The inode names the socket; a process holds it when one of its descriptors links to
            // socket:[inode].
            inodo = c[9];
            break;
        }
    }
    if (inodo.isEmpty()) return false;
    const QByteArray buscado = "socket:[" + inodo + "]";
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char destino[64];
        // readlink does not end the text with a zero byte, so the returned length bounds the
        // comparison; targets longer than 64 bytes are cut short and cannot match.
        const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), destino, sizeof destino);
        if (n > 0 && QByteArray(destino, int(n)) == buscado) return true;
    }
    return false;
}

// Returns 0 when even binding fails. The port is released when s goes out of scope, so it is only
// a candidate.
int puertoLibre() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) return 0;
    return s.serverPort();
}

bool escribir(const QString& ruta, const QByteArray& datos, QFileDevice::Permissions permisos) {
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(datos);
    f.close();
    // The result reports whether the file opened and its permissions were set.
    return f.setPermissions(permisos);
}

const auto kLectura = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
const auto kPrivado = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const auto kEjecutable = kLectura | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

}  // namespace

ServidorSSH& ServidorSSH::compartido() {
    // Made and started on first use. Later calls return the same server even when it failed to
    // start, with the reason in motivo_.
    static ServidorSSH* unico = [] {
        auto* s = new ServidorSSH();
        s->arrancar();
        // Deleting it at process exit runs the destructor, which stops sshd and removes any PAM
        // service file.
        std::atexit([] { delete unico; });
        return s;
    }();
    return *unico;
}

std::unique_ptr<ServidorSSH> ServidorSSH::nuevo() {
    std::unique_ptr<ServidorSSH> s(new ServidorSSH());
    s->arrancar();
    return s;
}

std::unique_ptr<ServidorSSH> ServidorSSH::conCarpetas(const QList<QPair<QString, QString>>& montajes) {
    std::unique_ptr<ServidorSSH> s(new ServidorSSH());
    // Each pair is bind-mounted, first onto second, inside a mount namespace that only sshd and
    // its sessions share.
    s->arrancar(false, montajes);
    return s;
}

std::unique_ptr<ServidorSSH> ServidorSSH::conPreguntas() {
    std::unique_ptr<ServidorSSH> s(new ServidorSSH());
    s->arrancar(true);
    return s;
}

QString ServidorSSH::carpetaPreguntas() const { return dir_->filePath(QStringLiteral("preguntas")); }

// One question per line with a trailing newline, so {"A?", "B?"} is written as "A?\nB?\n". The old
// respuestas file is removed, so respuestas() reports only what is recorded after this call.
void ServidorSSH::fijarPreguntas(const QStringList& preguntas, const QString& clave) {
    const QDir d(carpetaPreguntas());
    escribir(d.filePath(QStringLiteral("preguntas")), (preguntas.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), kPrivado);
    escribir(d.filePath(QStringLiteral("clave")), (clave + QLatin1Char('\n')).toUtf8(), kPrivado);
    QFile::remove(d.filePath(QStringLiteral("respuestas")));
}

QStringList ServidorSSH::respuestas() const {
    QFile f(QDir(carpetaPreguntas()).filePath(QStringLiteral("respuestas")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lineas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The trailing newline leaves an empty last piece, which is dropped here; a missing file gives
    // an empty list.
    if (!lineas.isEmpty() && lineas.last().isEmpty()) lineas.removeLast();
    return lineas;
}

ServidorSSH::ServidorSSH() = default;
ServidorSSH::~ServidorSSH() { parar(); }

QString ServidorSSH::casa(const QString& usuario) {
    const passwd* pw = ::getpwnam(usuario.toLocal8Bit().constData());
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}

QString ServidorSSH::llavePrivada() const { return dir_->filePath(QStringLiteral("cliente/id_ed25519")); }
QString ServidorSSH::configuracionCliente() const { return dir_->filePath(QStringLiteral("cliente/config")); }
QString ServidorSSH::knownHosts() const { return dir_->filePath(QStringLiteral("cliente/known_hosts")); }
QString ServidorSSH::carpetaEnvolturas() const { return dir_->filePath(QStringLiteral("bin")); }

void ServidorSSH::arrancar(bool preguntas, const QList<QPair<QString, QString>>& montajes) {
    // Each early return leaves motivo_ set and no sshd running.
    if (!apoyo::enCaja()) { motivo_ = QStringLiteral("not inside scripts/sandbox.sh"); return; }
    if (::geteuid() != 0) { motivo_ = QStringLiteral("needs root to own the test accounts"); return; }
    if (!QFile::exists(QStringLiteral("/usr/sbin/sshd"))) { motivo_ = QStringLiteral("openssh-server missing"); return; }

    // Readable by the accounts: sshd opens authorised keys as the user. Nothing secret of
    // the server lives here but the host key, kept 0600.
    dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/pellmora-sshd-XXXXXX"));
    QFile::setPermissions(dir_->path(), kEjecutable);
    QDir d(dir_->path());
    d.mkpath(QStringLiteral("claves"));
    d.mkpath(QStringLiteral("cliente"));
    d.mkpath(QStringLiteral("bin"));
    QFile::setPermissions(d.filePath(QStringLiteral("claves")), kEjecutable);
    // cliente is owner-only, as it holds the client's private key and config.
    QFile::setPermissions(d.filePath(QStringLiteral("cliente")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The password can be fixed through PELLMORA_PRUEBA_CLAVE; otherwise each server makes a new
    // one, pm- followed by a UUID.
    clave_ = qEnvironmentVariable("PELLMORA_PRUEBA_CLAVE");
    if (clave_.isEmpty()) clave_ = QStringLiteral("pm-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    // When another process makes the account between the check and useradd, useradd fails, so the
    // account's existence is checked again before giving up.
    for (const QString& u : {usuarioLlave(), usuarioClave(), usuarioCsh()}) {
        // Another test executable may be making the same account at this moment.
        if (!existeUsuario(u) &&
            !ejecutar(QStringLiteral("/usr/sbin/useradd"), {QStringLiteral("-m"), QStringLiteral("-s"), QStringLiteral("/bin/bash"), u}) &&
            !existeUsuario(u)) {
            motivo_ = QStringLiteral("useradd failed for ") + u;
            return;
        }
    }
    // The key accounts must not be locked ("!" would make sshd refuse them), yet have no password.
    ejecutar(QStringLiteral("/usr/sbin/usermod"), {QStringLiteral("-p"), QStringLiteral("*"), usuarioLlave()});
    ejecutar(QStringLiteral("/usr/sbin/usermod"), {QStringLiteral("-p"), QStringLiteral("*"), usuarioCsh()});
    // The csh account gets the csh shell only when kShellCsh exists; otherwise it keeps bash.
    if (QFile::exists(QString::fromLatin1(kShellCsh)))
        ejecutar(QStringLiteral("/usr/sbin/usermod"), {QStringLiteral("-s"), QString::fromLatin1(kShellCsh), usuarioCsh()});
    // chpasswd reads user:password lines on standard input.
    if (!ejecutar(QStringLiteral("/usr/sbin/chpasswd"), {}, (usuarioClave() + QLatin1Char(':') + clave_ + QLatin1Char('\n')).toUtf8())) {
        motivo_ = QStringLiteral("chpasswd failed");
        return;
    }

    const QString hostKey = d.filePath(QStringLiteral("host_ed25519"));
    // Both keys have empty passphrases, so neither sshd nor ssh asks for one.
    if (!ejecutar(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                         QStringLiteral("-N"), QString(), QStringLiteral("-f"), hostKey}) ||
        !ejecutar(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                         QStringLiteral("-N"), QString(), QStringLiteral("-C"), QStringLiteral("prueba"),
                                                         QStringLiteral("-f"), llavePrivada()})) {
        motivo_ = QStringLiteral("ssh-keygen failed");
        return;
    }
    QFile pub(llavePrivada() + QStringLiteral(".pub"));
    pub.open(QIODevice::ReadOnly);
    // trimmed() drops the newline of the .pub line, and autorizar adds it back.
    const QString lineaCliente = QString::fromUtf8(pub.readAll()).trimmed();
    autorizar(usuarioLlave(), lineaCliente);
    autorizar(usuarioCsh(), lineaCliente);
    // The password account takes no key: a test that connects there proves the password road.
    autorizar(usuarioClave(), QString());

    QDir().mkpath(QStringLiteral("/run/sshd"));
    const QString config = d.filePath(QStringLiteral("sshd_config"));
    // The external sftp-server is used when installed at that path; otherwise sshd's built-in one.
    const QString sftpServer = QFile::exists(QStringLiteral("/usr/lib/openssh/sftp-server"))
                                   ? QStringLiteral("/usr/lib/openssh/sftp-server") : QStringLiteral("internal-sftp");
    // sshd names its PAM service after its own program name: a link of that name picks the
    // service file of this server, which hands its prompts folder to the module.
    QString programa = QStringLiteral("/usr/sbin/sshd");
    QString autenticacion = QStringLiteral(
        "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n");
    if (preguntas) {
        // A random 64-bit suffix in hex keeps the service names of concurrent servers apart.
        servicioPam_ = QStringLiteral("pellmora-preguntas-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        d.mkpath(QStringLiteral("preguntas"));
        programa = d.filePath(servicioPam_);
        // The link's name becomes the PAM service. Its file in /etc/pam.d loads the prompts module
        // with the prompts folder as its argument, permits account and session, and denies
        // password changes.
        if (!QFile::link(QStringLiteral("/usr/sbin/sshd"), programa) ||
            !escribir(QStringLiteral("/etc/pam.d/") + servicioPam_,
                      QStringLiteral("auth required %1 %2\naccount required pam_permit.so\n"
                                     "session required pam_permit.so\npassword required pam_deny.so\n")
                          .arg(QStringLiteral(PELLMORA_PAM_PREGUNTAS), carpetaPreguntas()).toUtf8(), kLectura)) {
            motivo_ = QStringLiteral("could not set up the PAM service of the prompts server");
            return;
        }
        // The server starts with no questions and an empty password until a test calls
        // fijarPreguntas.
        fijarPreguntas({}, QString());
        // Only keyboard-interactive is allowed here, so every login to this server goes through
        // the PAM module.
        autenticacion = QStringLiteral(
            "UsePAM yes\nPasswordAuthentication no\nKbdInteractiveAuthentication yes\nPubkeyAuthentication no\n"
            "AuthenticationMethods keyboard-interactive\n");
    }
    // A free port is only free until someone takes it: another server started meanwhile, or an
    // outgoing connection given it by the kernel. The server is ready once the socket listening
    // there is its own; one that lost the port to someone else is started again on another.
    for (int intento = 0; intento < 5; ++intento) {
        puerto_ = puertoLibre();
        // After .arg(puerto_) fills %1, the eight strings fill %2 to %9 in order: host key, pid
        // file, keys folder, key user, password user, sftp server, authentication block, csh user.
        // sshd expands %u to the login name, so it reads claves/<user>.
        escribir(config, QStringLiteral(
            "Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4/%u\n"
            "StrictModes no\n%8"
            "PermitRootLogin no\nAllowUsers %5 %6 %9\nAllowAgentForwarding yes\n"
            "MaxStartups 200\nMaxSessions 100\nMaxAuthTries 10\nLogLevel ERROR\nPrintMotd no\nPrintLastLog no\n"
            "UseDNS no\nSubsystem sftp %7\n")
            .arg(puerto_).arg(hostKey, d.filePath(QStringLiteral("sshd.pid")), d.filePath(QStringLiteral("claves")),
                 usuarioLlave(), usuarioClave(), sftpServer, autenticacion, usuarioCsh()).toUtf8(), kPrivado);

        QByteArray pubHost;
        QFile ph(hostKey + QStringLiteral(".pub"));
        ph.open(QIODevice::ReadOnly);
        pubHost = ph.readAll().trimmed();
        // Known under both names, so tests can reach one server as two different hosts.
        const QByteArray tipoYLlave = pubHost.split(' ').mid(0, 2).join(' ');
        const QByteArray hostLinea = QStringLiteral("[127.0.0.1]:%1 ").arg(puerto_).toUtf8() + tipoYLlave + "\n" +
                                     QStringLiteral("[localhost]:%1 ").arg(puerto_).toUtf8() + tipoYLlave + "\n";
        escribir(knownHosts(), hostLinea, kPrivado);
        // Only localhost gets the client key from this config; other names need -i, which comando
        // passes. With the global file set to /dev/null and strict checking, only the host keys
        // written above are accepted.
        escribir(configuracionCliente(), QStringLiteral(
            "Host localhost\n  IdentityFile %2\n"
            "Host *\n  UserKnownHostsFile %1\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n"
            "  UpdateHostKeys no\n  BatchMode no\n  ConnectTimeout 10\n  ServerAliveInterval 5\n")
            .arg(knownHosts(), llavePrivada()).toUtf8(), kPrivado);
        // Each wrapper runs the real program with -F on this config; usarEnvolturas points the app
        // at them.
        for (const QString& prog : {QStringLiteral("ssh"), QStringLiteral("sftp"), QStringLiteral("scp")}) {
            escribir(d.filePath(QStringLiteral("bin/") + prog),
                     QStringLiteral("#!/bin/sh\nexec /usr/bin/%1 -F '%2' \"$@\"\n").arg(prog, configuracionCliente()).toUtf8(),
                     kEjecutable);
        }

        sshd_ = std::make_unique<QProcess>();
        // Not the test's own error output: a session's process keeps what it inherits for as long
        // as its client stays connected, and a connection master that a killed app left persists
        // after the test ends; whoever reads the test's output would wait for it. sshd logs to -E.
        sshd_->setStandardOutputFile(QProcess::nullDevice());
        // sshd.stderr is kept because the failure reason below is read from it.
        sshd_->setStandardErrorFile(d.filePath(QStringLiteral("sshd.stderr")));
        QStringList argumentos{QStringLiteral("-D"), QStringLiteral("-f"), config, QStringLiteral("-E"),
                               d.filePath(QStringLiteral("sshd.log"))};
        QString ejecutable = programa;
        // unshare --mount gives sshd its own mount namespace, and private propagation keeps the
        // binds inside it. The inline script bind-mounts pairs until it meets --, then execs the
        // rest. For one pair (/a, /b) this runs: unshare ... sh -c script sh /a /b -- sshd -D -f
        // config -E log, where the sh fills $0.
        if (!montajes.isEmpty()) {
            // sshd and every session it starts see the mounts; the test process does not.
            QStringList envoltura{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                  QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                  QStringLiteral("set -e; while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\"; shift 2; done; "
                                                 "shift; exec \"$@\""),
                                  QStringLiteral("sh")};
            for (const auto& [de, a] : montajes) envoltura << de << a;
            envoltura << QStringLiteral("--") << programa << argumentos;
            ejecutable = QStringLiteral("/usr/bin/unshare");
            argumentos = envoltura;
        }
        sshd_->start(ejecutable, argumentos);
        // A start failure ends every attempt at once, unlike a lost port.
        if (!sshd_->waitForStarted(5000)) { motivo_ = QStringLiteral("sshd did not start"); return; }
        // Waiting on the process, not sleeping: that is how its object learns that it ended.
        for (QDeadlineTimer plazo(20000); !plazo.hasExpired() && sshd_->state() != QProcess::NotRunning;) {
            // Checking who owns the listening socket, not just that the port answers, catches
            // another process that took the port first.
            if (escuchaEn(sshd_->processId(), puerto_)) {
                motivo_.clear();
                return;
            }
            sshd_->waitForFinished(25);
        }
        QFile log(d.filePath(QStringLiteral("sshd.log")));
        log.open(QIODevice::ReadOnly);
        QFile errores(d.filePath(QStringLiteral("sshd.stderr")));
        errores.open(QIODevice::ReadOnly);
        // The reason combines sshd's log and its error output; after five failed attempts it names
        // the last port tried.
        motivo_ = QStringLiteral("sshd is not listening on port %1: ").arg(puerto_) + QString::fromUtf8(log.readAll() + errores.readAll());
        // The process is killed and dropped before the next attempt, so sshd_ is empty when every
        // attempt fails.
        sshd_->kill();
        sshd_->waitForFinished(2000);
        sshd_.reset();
    }
}

void ServidorSSH::parar() {
    // terminate lets sshd exit on its own, with kill after three seconds. A second call finds
    // sshd_ empty and servicioPam_ cleared, so it does nothing.
    if (sshd_ && sshd_->state() != QProcess::NotRunning) {
        sshd_->terminate();
        if (!sshd_->waitForFinished(3000)) sshd_->kill();
        sshd_->waitForFinished(1000);
    }
    sshd_.reset();
    // The PAM file lives in /etc/pam.d, outside the temporary folder, so only this removes it.
    if (!servicioPam_.isEmpty()) QFile::remove(QStringLiteral("/etc/pam.d/") + servicioPam_);
    servicioPam_.clear();
}

bool ServidorSSH::autorizar(const QString& usuario, const QString& lineaPublica) {
    QFile f(dir_->filePath(QStringLiteral("claves/") + usuario));
    // Append mode creates the file even for an empty line, so the password account gets an
    // existing but empty key list; 0644 lets sshd open it as that user.
    if (!f.open(QIODevice::Append)) return false;
    if (!lineaPublica.isEmpty()) f.write(lineaPublica.toUtf8() + "\n");
    f.close();
    return f.setPermissions(kLectura);
}

void ServidorSSH::usarEnvolturas() const {
    // Each wrapper's path is passed to Programas::fijar under the plain program name.
    for (const QString& prog : {QStringLiteral("ssh"), QStringLiteral("sftp"), QStringLiteral("scp")})
        Programas::fijar(prog, QDir(carpetaEnvolturas()).filePath(prog));
}

bool ServidorSSH::comando(const QString& usuario, const QString& cmd, QByteArray* salida) const {
    // BatchMode makes ssh fail instead of prompting. The result is true only for exit status 0
    // within 30 s.
    return ejecutar(QDir(carpetaEnvolturas()).filePath(QStringLiteral("ssh")),
                    {QStringLiteral("-i"), llavePrivada(), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                     QStringLiteral("-p"), QString::number(puerto_), usuario + QLatin1Char('@') + host(), QStringLiteral("--"), cmd},
                    {}, salida);
}
