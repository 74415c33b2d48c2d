#pragma once
// A real sshd on 127.0.0.1 for the tests that connect: a free port, a throwaway host key,
// an account that logs in with a generated key ("pmllave"), its twin whose login shell is
// tcsh ("pmcsh"), and one whose password is set for the run ("pmclave"). Needs root (to own the accounts) and the sandbox; otherwise the
// tests that need it are skipped with the reason.
//
// ssh reads ~/.ssh from the passwd entry, not from $HOME, so the client side never uses
// the user's files: wrappers for ssh, sftp and scp add "-F <private config>" (known hosts
// of this server only, strict checking on) and then run the real /usr/bin programs.
#include <QString>
#include <QStringList>
#include <QList>
#include <QPair>
#include <QTemporaryDir>
#include <memory>

class QProcess;

class ServidorSSH {
public:
    // The server of this test executable, started on first use and stopped at exit.
    static ServidorSSH& compartido();

    // A second, independent server (for copies between two servers).
    static std::unique_ptr<ServidorSSH> nuevo();

    // A server that finds folders of the test at fixed places of its file system (each pair:
    // the test's folder, then the place, which must exist): bind mounts in a mount namespace
    // of its own, so the machine's own folders stay as they are. For scenarios that list
    // places such as /root or /var/lib that the test account could not read otherwise.
    static std::unique_ptr<ServidorSSH> conCarpetas(const QList<QPair<QString, QString>>& montajes);

    // A server whose only login is keyboard-interactive through a PAM conversation that
    // asks exactly the prompts the test sets (the password account, pmclave): how a server
    // of any kind, a hostile one included, reaches ssh's password-prompt program.
    static std::unique_ptr<ServidorSSH> conPreguntas();
    // The prompts of the next logins, in order, and the answer that lets them in.
    void fijarPreguntas(const QStringList& preguntas, const QString& clave);
    // What the client answered since the prompts were set, one entry per prompt asked, in
    // order ("-": no answer at all).
    QStringList respuestas() const;
    ~ServidorSSH();

    bool disponible() const { return motivo_.isEmpty(); }
    const QString& motivo() const { return motivo_; }

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int puerto() const { return puerto_; }
    static QString usuarioLlave() { return QStringLiteral("pmllave"); }
    static QString usuarioClave() { return QStringLiteral("pmclave"); }
    // The key account's twin (same key) whose login shell is tcsh, when tcsh is installed
    // (bash otherwise): a server whose shell does not read POSIX command lines.
    static QString usuarioCsh() { return QStringLiteral("pmcsh"); }
    static constexpr char kShellCsh[] = "/usr/bin/tcsh";
    QString clave() const { return clave_; }             // pmclave's password
    QString llavePrivada() const;                        // pmllave's unencrypted ed25519 key
    QString carpeta() const { return dir_->path(); }     // this server's private files
    QString configuracionCliente() const;                // ssh_config for the wrappers
    QString knownHosts() const;
    QString carpetaEnvolturas() const;                   // ssh, sftp, scp wrappers

    // Adds a public key (the line of a .pub file) to an account's authorised keys.
    bool autorizar(const QString& usuario, const QString& lineaPublica);

    // Points the app's program table at the wrappers (ssh, sftp, scp).
    void usarEnvolturas() const;

    // Runs a command on the server as the key account (pmllave) with the generated key.
    // The password account (pmclave) takes no key at all. "localhost" (the same server)
    // is reached with the generated key by the wrappers' config, "127.0.0.1" without it.
    bool comando(const QString& usuario, const QString& cmd, QByteArray* salida = nullptr) const;

    // Home folder of an account on this machine.
    static QString casa(const QString& usuario);

private:
    ServidorSSH();
    void arrancar(bool preguntas = false, const QList<QPair<QString, QString>>& montajes = {});
    void parar();
    QString carpetaPreguntas() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> sshd_;
    QString motivo_;
    QString clave_;
    int puerto_ = 0;
    QString servicioPam_;  // /etc/pam.d/<this> while a server with prompts runs
};

#define REQUIERE_SSHD(srv) \
    do { if (!(srv).disponible()) GTEST_SKIP() << "no test sshd: " << (srv).motivo().toStdString(); } while (0)
