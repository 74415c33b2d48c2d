// How a server is reached: the ssh argument vector, the password-prompt environment and the
// key file handed to ssh; and the record of a new saved local terminal.
#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "addressbook/Modelos.h"
#include "addressbook/ModoAskpass.h"
#include "platform/Comillas.h"
#include "platform/Escritor.h"
#include "platform/Paquete.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "platform/Rutas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>

#include <fcntl.h>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// `ssh -G` only reads configuration files; more than this means a Match exec that hangs.
constexpr int kEsperaResolverMs = 5000;

// What `ssh -G` answers for an entry depends on the entry's destination and port, the ssh
// program, and the configuration files ssh reads: the user's (ssh takes the home folder of the
// passwd entry, the app's own files go by $HOME; both count), the system's, and the system's
// drop-in folder. Each file counts by its identity, size and modification time, so an edit
// (even one that keeps the size), a replacement or a new drop-in gives a new signature.
QString firmaDeConfiguracion() {
    QStringList archivos{QDir::homePath() + QStringLiteral("/.ssh/config")};
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        const QString propia = QString::fromLocal8Bit(pw->pw_dir) + QStringLiteral("/.ssh/config");
        if (propia != archivos.first()) archivos << propia;
    }
    const QString sistema = QStringLiteral("/etc/ssh/ssh_config.d");
    archivos << QStringLiteral("/etc/ssh/ssh_config") << sistema;
    for (const QString& n : QDir(sistema).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        archivos << sistema + QLatin1Char('/') + n;
    QString firma;
    for (const QString& a : std::as_const(archivos)) {
        struct stat st {};
        if (::stat(QFile::encodeName(a).constData(), &st) != 0) {
            firma += QStringLiteral("-\n");
            continue;
        }
        firma += QStringLiteral("%1 %2 %3 %4.%5\n")
                         .arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino)).arg(qlonglong(st.st_size))
                         .arg(qlonglong(st.st_mtim.tv_sec)).arg(qlonglong(st.st_mtim.tv_nsec));
    }
    return firma;
}

// One answer per entry's destination, kept while its signature holds: a terminal tab and
// every sftp command of a file-browser tab ask again, and a blocking `ssh -G` each time
// would hold the window.
struct Resuelto {
    QString firma;
    Servidor::Resolucion respuesta;
};
QMutex candadoResueltos;
QHash<QString, Resuelto> resueltos;

Servidor::Resolucion preguntarASsh(const QString& programa, const QStringList& args) {
    QProcess ssh;
    ssh.setStandardInputFile(QProcess::nullDevice());
    ssh.setStandardErrorFile(QProcess::nullDevice());
    ssh.start(programa, args);
    // A configuration whose Match exec hangs must not hang the app.
    if (!ssh.waitForFinished(kEsperaResolverMs)) {
        ssh.kill();
        ssh.waitForFinished(1000);
        return {};
    }
    if (ssh.exitStatus() != QProcess::NormalExit || ssh.exitCode() != 0) return {};
    Servidor::Resolucion r;
    for (const QByteArray& linea : ssh.readAllStandardOutput().split('\n')) {
        std::optional<QString>* campo = linea.startsWith("hostname ") ? &r.host : linea.startsWith("user ") ? &r.usuario : nullptr;
        if (!campo || campo->has_value()) continue;
        const QString v = QString::fromUtf8(linea.mid(linea.indexOf(' ') + 1)).trimmed();
        if (!v.isEmpty()) *campo = v;
    }
    return r;
}
}  // namespace

QStringList Servidor::argumentos() const {
    QStringList a{QStringLiteral("-tt")};
    if (puerto != 22) a << QStringLiteral("-p") << QString::number(puerto);
    if (auto ruta = rutaLlave()) a << QStringLiteral("-i") << *ruta << QStringLiteral("-o") << QStringLiteral("IdentitiesOnly=yes");
    if (!salto.isEmpty()) a << QStringLiteral("-J") << salto;
    a << QStringLiteral("-o") << QStringLiteral("ServerAliveInterval=30")
      << QStringLiteral("-o") << QStringLiteral("StrictHostKeyChecking=accept-new");
    // Nothing after the destination may be read as an option: a host or a command starting
    // with "-" (say "-oProxyCommand=...") would otherwise run a local command.
    a << QStringLiteral("--") << destino();
    // The server's login shell reads this line, and which shell that is only the server knows.
    if (!comando.isEmpty()) a << Comillas::comandoYShellEnServidor(comando);
    return a;
}

QMap<QString, QString> Servidor::askpass() const { return askpass(Libreta::compartida()); }

namespace {
// The library key whose passphrase the keyring holds. A key taken without its passphrase is
// left out: ssh asks for it in the terminal, which it cannot do while the password-prompt
// program is forced on it.
std::optional<Llave> llaveConFrase(const Libreta& libreta, const std::optional<QUuid>& llaveID) {
    const std::optional<Llave> k = libreta.llave(llaveID);
    if (k && k->conFrase && Llavero::leerDatos(textoUUID(k->id) + QStringLiteral(".frase"))) return k;
    return std::nullopt;
}
}  // namespace

bool Servidor::conAskpass() const { return conAskpass(Libreta::compartida()); }

bool Servidor::conAskpass(const Libreta& libreta) const {
    return conContrasena || llaveConFrase(libreta, llaveID).has_value();
}

namespace {
QMap<QString, QString> entradasAskpass(const Servidor& s, const Libreta& libreta, bool aceptadaAhora) {
    const std::optional<Llave> k = llaveConFrase(libreta, s.llaveID);
    const bool frase = k.has_value();
    if (!s.conContrasena && !frase) return {};
    // The secrets are found by the server's id alone: where they go and what runs with them,
    // as changed from another device through sync, gets none of them until it is confirmed on
    // this machine; nor does a server whose confirmation cannot be read.
    if (!aceptadaAhora && Direcciones::respuesta(s) != true && !Direcciones::revisar(libreta.carpetaDeDatos(), s).confirmada())
        return {};
    QMap<QString, QString> e{
        // The small program of its own: answering a prompt need not load the whole app.
        {QStringLiteral("SSH_ASKPASS"), Paquete::programaAskpass()},
        {QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force")},
        // ssh starts the prompt only with a display set; the app's own display is the one
        // a graphical prompt would reach.
        {QStringLiteral("DISPLAY"), qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral(":0") : qEnvironmentVariable("DISPLAY")},
    };
    // The password-prompt mode answers only prompts that ssh wrote about this server's host
    // or this key's file (a server writes prompts too); these say which they are.
    if (s.conContrasena) {
        e.insert(QStringLiteral("PELLMORA_ASKPASS_ID"), textoUUID(s.id));
        // ssh takes the host after the destination's last "@": a host typed as "user@host"
        // names just "host" in its prompts.
        e.insert(QString::fromLatin1(ModoAskpass::kVariableHost), s.host.mid(s.host.lastIndexOf(QLatin1Char('@')) + 1));
        const Servidor::Resolucion resuelto = s.resolver();
        // An alias of ~/.ssh/config: ssh's prompts name the host it resolves to.
        if (resuelto.host) e.insert(QString::fromLatin1(ModoAskpass::kVariableResuelto), *resuelto.host);
        // A password is one account's: ssh asks for any account of the host the same way.
        if (resuelto.usuario) e.insert(QString::fromLatin1(ModoAskpass::kVariableUsuario), *resuelto.usuario);
    }
    if (frase) {
        e.insert(QStringLiteral("PELLMORA_ASKPASS_LLAVE"), textoUUID(k->id));
        e.insert(QString::fromLatin1(ModoAskpass::kVariableArchivo), Servidor::archivoDeLlave(textoUUID(k->id)));
    }
    return e;
}
}  // namespace

QMap<QString, QString> Servidor::askpass(const Libreta& libreta) const { return entradasAskpass(*this, libreta, false); }

QMap<QString, QString> Direcciones::askpassAceptado(const Servidor& s, const Libreta& libreta) {
    return entradasAskpass(s, libreta, true);
}

namespace {
// The account ssh takes when its configuration cannot be asked: the user before the
// destination's last "@", else this machine's login name.
std::optional<QString> usuarioSinConfiguracion(const Servidor& s) {
    const QString destino = s.destino();
    const qsizetype arroba = destino.lastIndexOf(QLatin1Char('@'));
    if (arroba > 0) return destino.left(arroba);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
    return std::nullopt;
}
}  // namespace

std::optional<QString> Servidor::hostResuelto() const { return resolver().host; }

std::optional<QString> Servidor::usuarioResuelto() const { return resolver().usuario; }

Servidor::Resolucion Servidor::resolver() const {
    QStringList args{QStringLiteral("-G")};
    if (puerto != 22) args << QStringLiteral("-p") << QString::number(puerto);
    args << QStringLiteral("--") << destino();
    const QString programa = Programas::ruta(QStringLiteral("ssh"));
    const QString clave = programa + QLatin1Char('\n') + args.join(QLatin1Char('\n'));
    const QString firma = firmaDeConfiguracion();
    std::optional<Resolucion> r;
    {
        QMutexLocker candado(&candadoResueltos);
        const auto it = resueltos.constFind(clave);
        if (it != resueltos.constEnd() && it->firma == firma) r = it->respuesta;
    }
    if (!r) {
        // Asked outside the lock: two callers at once may both ask, and agree.
        r = preguntarASsh(programa, args);
        QMutexLocker candado(&candadoResueltos);
        resueltos.insert(clave, Resuelto{firma, *r});
    }
    // What is kept is ssh's own answer; the account it leaves out is filled in here.
    if (!r->usuario) r->usuario = usuarioSinConfiguracion(*this);
    return *r;
}

QString Servidor::archivoDeLlave(const QString& idTexto) {
    return QDir(QDir(Libreta::carpeta()).filePath(QStringLiteral("llaves"))).filePath(idTexto);
}

std::optional<QString> Servidor::rutaLlave() const {
    if (llaveID) {
        const QString idLlave = textoUUID(*llaveID);
        if (auto datos = Llavero::leerDatos(idLlave + QStringLiteral(".llave"))) return materializar(idLlave, *datos);
    }
    if (llaveGuardada) {
        const QString propio = textoUUID(id);
        if (auto datos = Llavero::leerDatos(propio + QStringLiteral(".llave"))) return materializar(propio, *datos);
    }
    if (!llave.isEmpty()) return Rutas::expandirTilde(llave);
    return std::nullopt;
}

QString Servidor::materializar(const QString& idTexto, const QByteArray& datos) {
    const QString ruta = archivoDeLlave(idTexto);
    const QString carpeta = QFileInfo(ruta).path();
    QDir().mkpath(carpeta);
    // Private keys live here: the folder is for this user alone, whatever it was before.
    ::chmod(QFile::encodeName(carpeta).constData(), 0700);

    QFile actual(ruta);
    if (actual.open(QIODevice::ReadOnly) && actual.readAll() == datos) {
        // The right bytes, but ssh refuses (and others may read) a key file left too open.
        struct stat st {};
        const QByteArray local = QFile::encodeName(ruta);
        if (::lstat(local.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
            ::chmod(local.constData(), 0600);
        return ruta;
    }
    actual.close();

    // The temporary file is 0600 before any byte is written, and it replaces the old file
    // only once complete: the key never exists with looser permissions.
    Escritor::escribirAtomico(ruta, datos);
    return ruta;
}

QString Servidor::carpetaSugerida() { return carpetaSugerida(Preferencias::compartidas()); }

QString Servidor::carpetaSugerida(const Preferencias& preferencias) {
    if (auto v = preferencias.valor(QStringLiteral("ultimaCarpetaTerminal")); v && v->isString()) {
        const QString ruta = Rutas::expandirTilde(v->toString());
        if (QFileInfo(ruta).isDir()) return ruta;
    }
    return Rutas::carpetaLocal(preferencias.texto(QStringLiteral("carpetaLocal")));
}

Servidor Servidor::terminal(const QString& grupo) {
    Servidor s;
    s.esLocal = true;
    s.grupo = grupo;
    s.sesionViva = !Programas::tmux().isEmpty();
    s.carpeta = Rutas::abreviarCasa(carpetaSugerida());
    return s;
}
