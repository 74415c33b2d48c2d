// Copies between two servers: the source server runs scp towards the target with an agent
// of the copy's own forwarded, and when that fails the entries travel through this machine.
#include "transfer/Transferencias.h"

#include "platform/Rutas.h"
#include "platform/Comillas.h"
#include "platform/HijosDeLaApp.h"
#include "platform/Programas.h"
#include "platform/Texto.h"
#include "transfer/Lote.h"

#include <algorithm>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <utility>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Transferencias {

namespace {

// The prefix of the folders transfers into a server's folder work in (see ordenRecibir).
const QString kPrefijoCopia = QStringLiteral(".pellmora-");

// The identity files ssh would offer the target: its own key (a file, or one of the key
// library), else those of its configuration (`ssh -G`) that exist.
QStringList llavesOfrecidas(const ClienteSFTP& destino) {
    if (const auto r = destino.conectable().rutaLlave()) return {*r};
    QProcess p;
    HijosDeLaApp::atar(p);
    p.setStandardInputFile(QProcess::nullDevice());
    QStringList args{QStringLiteral("-G")};
    const Servidor& srv = destino.conectable();
    if (srv.puerto != 22) args << QStringLiteral("-p") << QString::number(srv.puerto);
    args << QStringLiteral("--") << srv.destino();
    p.start(Programas::ruta(QStringLiteral("ssh")), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    QStringList r;
    for (const QByteArray& l : p.readAllStandardOutput().left(ClienteSFTP::kRespuestaMaxima).split('\n')) {
        if (!l.startsWith("identityfile ")) continue;
        const QString ruta = Rutas::expandirTilde(QString::fromUtf8(l.mid(13)).trimmed());
        if (QFileInfo(ruta).isFile() && !r.contains(ruta)) r << ruta;
    }
    return r;
}

const QString kPrefijoAgente = QStringLiteral("pellmora-agente-");
const QString kCandado = QStringLiteral("dueno");

// Whether a live process holds the lock of an agent's folder.
bool conDueno(const QString& carpeta) {
    const int fd = ::open(QFile::encodeName(carpeta + QLatin1Char('/') + kCandado).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool tomado = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return tomado;
}

// Where agents' folders go: the temporary folder, unless a socket there would pass the 107
// bytes a socket's path may have (ssh-agent cannot bind one); then /tmp, whose private folder
// (mkdtemp, 0700) keeps it this user's all the same.
QString baseDeAgentes() {
    const QString t = Rutas::temporal();
    const QByteArray socket = QFile::encodeName(t + QLatin1Char('/') + kPrefijoAgente) + "XXXXXX/agente";
    return Rutas::cabeSocket(socket.size()) ? t : QStringLiteral("/tmp");
}

void quitarCarpetaDeAgente(const QString& carpeta) {
    for (const QString& n : {QStringLiteral("agente"), kCandado}) ::unlink(QFile::encodeName(carpeta + QLatin1Char('/') + n).constData());
    ::rmdir(QFile::encodeName(carpeta).constData());
}

}  // namespace

std::optional<QString> llaveAceptada(const ClienteSFTP& destino) {
    const QStringList ofrecidas = llavesOfrecidas(destino);
    if (ofrecidas.isEmpty()) return std::nullopt;
    const Servidor& srv = destino.conectable();
    const QProcessEnvironment entorno = destino.entorno();
    const bool conRespuestas = entorno.contains(QStringLiteral("SSH_ASKPASS"));
    // A connection of its own, by public key alone and without any agent: the answer says
    // which file opened it, not what a shared connection or the user's agent did earlier.
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
                     QStringLiteral("-o"), QStringLiteral("ControlPath=none"),
                     QStringLiteral("-o"), QStringLiteral("IdentityAgent=none"),
                     QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=publickey"),
                     QStringLiteral("-o"), QStringLiteral("BatchMode=") + (conRespuestas ? QStringLiteral("no") : QStringLiteral("yes")),
                     QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
                     QStringLiteral("-o"), QStringLiteral("ConnectTimeout=%1").arg(ClienteSFTP::espera().conexion)};
    if (srv.puerto != 22) args << QStringLiteral("-p") << QString::number(srv.puerto);
    if (destino.conectable().rutaLlave())
        args << QStringLiteral("-i") << ofrecidas.first() << QStringLiteral("-o") << QStringLiteral("IdentitiesOnly=yes");
    if (!srv.salto.isEmpty()) args << QStringLiteral("-J") << srv.salto;
    args << QStringLiteral("--") << srv.destino() << QStringLiteral("true");
    QProcess p;
    HijosDeLaApp::atar(p);
    p.setProcessEnvironment(entorno);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(Programas::ruta(QStringLiteral("ssh")), args);
    const int limite = 1000 * (ClienteSFTP::espera().conexion + 20);
    if (!p.waitForFinished(limite)) {
        p.kill();
        p.waitForFinished(2000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    // "Server accepts key: PATH TYPE FINGERPRINT ...": the last one before authentication is
    // the key that got in. Matched against the files offered, so a path with spaces reads whole.
    std::optional<QString> aceptada;
    for (const QByteArray& linea : p.readAllStandardError().left(ClienteSFTP::kRespuestaMaxima).split('\n')) {
        const qsizetype i = linea.indexOf("Server accepts key: ");
        if (i < 0) continue;
        const QString resto = QString::fromUtf8(linea.mid(i + 20));
        for (const QString& ruta : ofrecidas)
            if (resto.startsWith(ruta + QLatin1Char(' '))) aceptada = ruta;
    }
    return aceptada;
}

std::shared_ptr<AgenteTemporal> AgenteTemporal::conLlave(const QString& ruta, const QProcessEnvironment& entorno) {
    // Private to this user (0700): whoever reaches the socket may use the key in it.
    QByteArray plantilla = QFile::encodeName(baseDeAgentes() + QLatin1Char('/') + kPrefijoAgente + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(plantilla.data())) return nullptr;
    std::shared_ptr<AgenteTemporal> a(new AgenteTemporal);
    a->carpeta_ = QFile::decodeName(plantilla);
    a->socket_ = a->carpeta_ + QStringLiteral("/agente");
    // Held until the agent is gone; closed on exec, so no child keeps it after the app.
    a->candado_ = ::open(QFile::encodeName(a->carpeta_ + QLatin1Char('/') + kCandado).constData(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (a->candado_ < 0 || ::flock(a->candado_, LOCK_EX | LOCK_NB) != 0) return nullptr;
    a->proceso_ = std::make_unique<QProcess>();
    HijosDeLaApp::atar(*a->proceso_);
    a->proceso_->setStandardInputFile(QProcess::nullDevice());
    a->proceso_->setStandardOutputFile(QProcess::nullDevice());
    a->proceso_->setStandardErrorFile(QProcess::nullDevice());
    // The shell keeps the parent-death signal the set-group-id agent would lose, and passes
    // the end on to the agent (which removes its socket). The agent in the foreground is the
    // shell's child; its keys expire on their own as well.
    const QString guion = QStringLiteral(
        "trap 'kill \"$a\" 2>/dev/null; exit 0' TERM HUP INT\n"
        "\"$1\" -D -t \"$3\" -a \"$2\" &\n"
        "a=$!\n"
        "wait \"$a\"\n");
    a->proceso_->start(Programas::ruta(QStringLiteral("sh")),
                       {QStringLiteral("-c"), guion, QStringLiteral("sh"), Programas::ruta(QStringLiteral("ssh-agent")), a->socket_,
                        QString::number(kVidaLlave)});
    if (!a->proceso_->waitForStarted(5000)) return nullptr;
    for (int i = 0; i < 500 && !QFileInfo::exists(a->socket_); ++i) {
        if (a->proceso_->state() != QProcess::Running) return nullptr;
        QThread::msleep(10);
    }
    QProcessEnvironment e = entorno;
    e.insert(QStringLiteral("SSH_AUTH_SOCK"), a->socket_);
    // A passphrase comes from the target's own answers, or not at all: never a terminal.
    if (!e.contains(QStringLiteral("SSH_ASKPASS_REQUIRE"))) e.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    QProcess p;
    HijosDeLaApp::atar(p);
    p.setProcessEnvironment(e);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(Programas::ruta(QStringLiteral("ssh-add")),
            {QStringLiteral("-q"), QStringLiteral("-t"), QString::number(kVidaLlave), QStringLiteral("--"), ruta});
    if (!p.waitForStarted(5000)) return nullptr;
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(2000);
        return nullptr;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return nullptr;
    return a;
}

AgenteTemporal::~AgenteTemporal() {
    if (proceso_) {
        // The shell ends the agent on SIGTERM; a shell that will not end takes the agent along
        // only by the lock, at the next start.
        proceso_->terminate();
        if (!proceso_->waitForFinished(3000)) {
            proceso_->kill();
            proceso_->waitForFinished(2000);
        }
    }
    if (!carpeta_.isEmpty()) quitarCarpetaDeAgente(carpeta_);
    if (candado_ >= 0) ::close(candado_);
}

int AgenteTemporal::terminarHuerfanos() {
    // An earlier run may have had a temporary folder too long for sockets, or a short one.
    QStringList bases{Rutas::temporal()};
    if (!bases.contains(QStringLiteral("/tmp"))) bases << QStringLiteral("/tmp");
    int terminados = 0;
    // The agents, found by the socket each was told to bind: one of ours whose folder has no
    // live owner is ended (a folder already gone counts as none).
    const QStringList procesos = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& n : procesos) {
        bool numero = false;
        const pid_t pid = pid_t(n.toInt(&numero));
        if (!numero || pid <= 1) continue;
        QFile f(QStringLiteral("/proc/") + n + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> argv = f.read(64 * 1024).split('\0');
        if (argv.isEmpty() || QFileInfo(QFile::decodeName(argv.first())).fileName() != QLatin1String("ssh-agent")) continue;
        const qsizetype i = argv.indexOf("-a");
        if (i < 0 || i + 1 >= argv.size()) continue;
        const QString socket = QFile::decodeName(argv.at(i + 1));
        if (!socket.endsWith(QLatin1String("/agente"))) continue;
        const QString carpeta = QFileInfo(socket).path();
        const bool nuestra = std::any_of(bases.cbegin(), bases.cend(), [&](const QString& b) {
            const QString base = b + QLatin1Char('/') + kPrefijoAgente;
            return carpeta.startsWith(base) && !carpeta.mid(base.size()).contains(QLatin1Char('/'));
        });
        if (!nuestra) continue;
        struct stat st {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + n).constData(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (conDueno(carpeta)) continue;
        if (::kill(pid, SIGTERM) == 0) ++terminados;
        quitarCarpetaDeAgente(carpeta);
    }
    // Folders whose agent is gone already.
    for (const QString& b : bases) {
        const QFileInfoList carpetas =
            QDir(b).entryInfoList({kPrefijoAgente + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QFileInfo& c : carpetas) {
            if (c.isSymLink() || c.ownerId() != ::geteuid() || conDueno(c.absoluteFilePath())) continue;
            quitarCarpetaDeAgente(c.absoluteFilePath());
        }
    }
    return terminados;
}

QString ordenScp(const QList<Remoto>& entradas, const Servidor& destino, const QString& carpetaDestino) {
    // "-s": the SFTP protocol takes the target path literally. The older scp protocol hands
    // the path to the target's shell unquoted, so a folder named "$(…)" would run there; an
    // scp too old to know "-s" fails, and the copy goes through this machine instead.
    QString orden = QStringLiteral("scp -s -r -o StrictHostKeyChecking=accept-new -o BatchMode=yes");
    // The source server's own ssh towards a target that never answers would hold the copy
    // for ever, while the source keeps answering our keep-alives.
    const ClienteSFTP::Espera& espera = ClienteSFTP::espera();
    orden += QStringLiteral(" -o ConnectTimeout=%1 -o ServerAliveInterval=%2 -o ServerAliveCountMax=%3")
                 .arg(espera.conexion)
                 .arg(espera.intervalo)
                 .arg(espera.intentos);
    if (destino.puerto != 22) orden += QStringLiteral(" -P ") + QString::number(destino.puerto);
    // "--": an entry or a target that begins with "-" is an operand, never an option.
    orden += QStringLiteral(" --");
    for (const Remoto& e : entradas) orden += QLatin1Char(' ') + Comillas::shell(e.ruta);
    const QString host = Comillas::hostParaOperando(destino.host);
    const QString objetivo = destino.usuario.isEmpty() ? host : destino.usuario + QLatin1Char('@') + host;
    orden += QLatin1Char(' ') + Comillas::shell(objetivo) + QLatin1Char(':') + Comillas::shell(carpetaDestino + QLatin1Char('/'));
    return orden;
}

namespace {

// Why a direct copy did not go, in words for the user; told before the copy's end.
using Motivo = std::function<void(const QString&)>;

void copiarDirectoDiciendo(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho,
                           Motivo motivo) {
    // The agent never goes to a source, or for a target, the user has not stood behind.
    if (!origen.rutaConfirmada() || !destino.rutaConfirmada()) {
        origen.fijarError(Texto::t("Un extremo tiene un cambio sin aceptar; la copia directa no se hizo."));
        if (hecho) hecho();
        return;
    }
    origen.fijarOcupado(true);
    origen.fijarError(std::nullopt);

    // The source server gets an agent of this copy's own, holding only the key the target
    // is known to accept: forwarding the user's agent would lend it every key there, and
    // every default identity would lend it keys the target never asked for. It is gone when
    // the copy ends. When no key is known to open the target, the copy goes through this
    // machine.
    const std::optional<QString> llave = llaveAceptada(destino);
    const std::shared_ptr<AgenteTemporal> agente = llave ? AgenteTemporal::conLlave(*llave, destino.entorno()) : nullptr;
    if (!agente) {
        // A key that opens the target but would not go into the agent: its passphrase is not
        // one the keyring holds (or not the right one).
        const QString porque = llave ? Texto::t("La llave del destino no se pudo cargar en el agente; ¿tiene una frase sin guardar?")
                                     : Texto::t("No hay una llave que abra el destino.");
        if (motivo) motivo(porque);
        origen.fijarError(porque);
        origen.fijarOcupado(false);
        origen.fijarProgreso(std::nullopt);
        if (hecho) hecho();
        return;
    }

    CopiaDirecta::arrancar(origen, entradas, destino, agente, std::move(hecho), std::move(motivo));
}

// The copies running now, in the order they started.
QList<QPointer<CopiaDirecta>>& registro() {
    static QList<QPointer<CopiaDirecta>> r;
    return r;
}

// A session's words on a terminal: lines end in CR LF there.
QByteArray sinRetornos(QByteArray b) {
    b.replace('\r', QByteArray());
    return b;
}

}  // namespace

CopiaDirecta::CopiaDirecta(QObject* padre) : QObject(padre) {}

CopiaDirecta::~CopiaDirecta() {
    // Quitting, or a stop whose target's shell has ended: nothing may answer into a copy
    // that is half gone. The source's session goes first; the target's shell, its input
    // ended, then removes the copy's folder on its own.
    for (QProcess* p : {scp_.data(), guardia_.data()}) {
        if (!p) continue;
        p->disconnect(this);
        p->disconnect();
    }
    delete scp_.data();
    if (guardia_) guardia_->closeWriteChannel();
    delete guardia_.data();
    registro().removeAll(this);
    if (!terminada_) {
        terminada_ = true;
        agente_.reset();
        if (origen_) {
            origen_->fijarOcupado(false);
            origen_->fijarProgreso(std::nullopt);
        }
    }
}

QList<CopiaDirecta*> CopiaDirecta::enMarcha(const ClienteSFTP* cliente) {
    QList<CopiaDirecta*> r;
    for (const QPointer<CopiaDirecta>& c : registro()) {
        if (!c || c->terminada_ || c->puesta_) continue;
        if (!cliente || c->origen_.data() == cliente || c->destino_.data() == cliente) r << c.data();
    }
    return r;
}

int CopiaDirecta::detenerDe(const QList<ClienteSFTP*>& clientes) {
    QList<QPointer<CopiaDirecta>> cuales;
    for (ClienteSFTP* cliente : clientes)
        for (CopiaDirecta* c : enMarcha(cliente))
            if (!cuales.contains(c)) cuales << c;
    for (const QPointer<CopiaDirecta>& c : cuales)
        if (c) c->detener();
    return int(cuales.size());
}

void CopiaDirecta::arrancar(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino,
                            std::shared_ptr<AgenteTemporal> agente, Hecho hecho, std::function<void(const QString&)> motivo) {
    auto* c = new CopiaDirecta(&cola());
    registro() << c;
    c->origen_ = &origen;
    c->destino_ = &destino;
    c->deTitulo_ = origen.servidor().titulo();
    c->aTitulo_ = destino.servidor().titulo();
    c->entradas_ = entradas;
    c->agente_ = std::move(agente);
    c->hecho_ = std::move(hecho);
    c->motivo_ = std::move(motivo);
    // Told once the copy can be stopped, so that what shows it offers that too.
    origen.fijarProgreso(Texto::rellenar(Texto::t("Copiando de %@ a %@…"), {Texto::visible(c->deTitulo_), Texto::visible(c->aTitulo_)}));
    // Either pane gone (its tab closed): nothing would show the copy or its end any more.
    for (ClienteSFTP* lado : {&origen, &destino})
        QObject::connect(lado, &QObject::destroyed, c, [c] { c->detener(); });

    // The target gets a folder of this copy's own, which scp fills; only once the whole copy
    // has gone well do its items move over their names, so a copy that fails half way, or
    // is stopped, leaves the target's folder as it was.
    QStringList nombres;
    for (const Remoto& e : entradas) nombres << e.nombre;
    c->id_ = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const ClienteSFTP::Orden o = destino.procesoSSHStream(destino.comandoSSH(ordenGuardarCopia(destino.ruta(), c->id_, nombres)));
    QProcess* guardia = new QProcess(c);
    c->guardia_ = guardia;
    HijosDeLaApp::atar(*guardia);
    guardia->setProcessEnvironment(o.entorno);
    QObject::connect(guardia, &QProcess::readyReadStandardOutput, c, [c, guardia] {
        c->salida_ += guardia->readAllStandardOutput();
        if (c->salida_.size() > ClienteSFTP::kRespuestaMaxima) guardia->kill();
        const qsizetype fin = c->salida_.indexOf('\n');
        if (c->empezada_ || fin < 0) return;
        bool ok = false;
        const QString pid = QString::fromLatin1(c->salida_.left(fin)).trimmed();
        pid.toUInt(&ok);
        if (!ok) {
            guardia->kill();
            return;
        }
        c->empezada_ = true;
        c->copiar(pid);
    });
    QObject::connect(guardia, &QProcess::readyReadStandardError, c, [c, guardia] {
        c->errores_ += guardia->readAllStandardError();
        if (c->errores_.size() > ClienteSFTP::kRespuestaMaxima) c->errores_ = c->errores_.right(ClienteSFTP::kRespuestaMaxima);
    });
    QObject::connect(guardia, &QProcess::finished, c, [c, guardia](int codigo, QProcess::ExitStatus estado) {
        c->errores_ += guardia->readAllStandardError();
        if (!c->copiada_ && c->empezada_) {
            // Gone while scp still runs: so is its folder, and the copy has failed. The
            // source's session ends too, rather than copy into nothing.
            c->copiada_ = true;
            c->fallaCopia_ = Bomba::textoError({}, c->errores_);
            if (c->scp_) c->scp_->terminate();
        }
        c->guardiaTerminada(estado == QProcess::NormalExit && codigo == 0);
    });
    QObject::connect(guardia, &QProcess::errorOccurred, c, [c](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) c->guardiaTerminada(false);
    });
    guardia->start(o.programa, o.argumentos);
}

void CopiaDirecta::copiar(const QString& pid) {
    if (!origen_ || !destino_ || detenida_) {
        if (guardia_) guardia_->closeWriteChannel();
        return;
    }
    const QString carpeta = QDir::cleanPath(destino_->ruta() + QStringLiteral("/") + kPrefijoCopia + id_ + QLatin1Char('-') + pid);
    // ssh keeps the first value of an option, so these lead. A connection of its own: a
    // shared one forwards whatever its first user asked for.
    // ssh turns forwarding off when no agent is named to it, whatever ForwardAgent says: the
    // login to the source keeps the user's own agent where there is one, and is named the
    // copy's agent where there is none (the source is lent that agent anyway).
    // A terminal of its own on the source: when this session ends, however it ends, the
    // source's sshd hangs it up, and the hangup ends scp and scp's login to the target, which
    // would otherwise copy on into a folder nobody waits for. scp's own output goes nowhere
    // (its progress meter would fill the terminal); its errors still come. "LogLevel=ERROR"
    // leaves out the "Connection closed" a terminal session ends with, which would stand in
    // for scp's reason.
    const QString propio = QProcessEnvironment::systemEnvironment().value(QStringLiteral("SSH_AUTH_SOCK"));
    QStringList args{QStringLiteral("-tt"),
                     QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                     QStringLiteral("-o"), QStringLiteral("ForwardAgent=\"") + agente_->socket() + QLatin1Char('"'),
                     QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), QStringLiteral("-o"),
                     QStringLiteral("ControlPath=none")};
    if (!propio.isEmpty()) args << QStringLiteral("-o") << QStringLiteral("IdentityAgent=\"") + propio + QLatin1Char('"');
    args << origen_->comandoSSH(ordenScp(entradas_, destino_->servidor(), carpeta) + QStringLiteral(" </dev/null >/dev/null"));
    QProcessEnvironment entorno = origen_->entorno();
    if (propio.isEmpty()) entorno.insert(QStringLiteral("SSH_AUTH_SOCK"), agente_->socket());

    auto* p = new QProcess(this);
    scp_ = p;
    HijosDeLaApp::atar(*p);
    p->setProcessEnvironment(entorno);
    p->setStandardInputFile(QProcess::nullDevice());
    // Both outputs are short unless something is wrong: past the cap the copy has failed.
    auto guardar = [p](QByteArray& en, const QByteArray& pieza) {
        en += pieza;
        if (en.size() > ClienteSFTP::kRespuestaMaxima) {
            en = en.right(ClienteSFTP::kRespuestaMaxima);
            p->kill();
        }
    };
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p, guardar] { guardar(salidaScp_, p->readAllStandardOutput()); });
    connect(p, &QProcess::readyReadStandardError, this, [this, p, guardar] { guardar(erroresScp_, p->readAllStandardError()); });
    auto fin = [this](bool bien) {
        if (copiada_) return;
        copiada_ = true;
        if (!bien) fallaCopia_ = Bomba::textoError(sinRetornos(erroresScp_), sinRetornos(salidaScp_));
        if (!guardia_) return;
        if (bien) guardia_->write("poner\n");
        guardia_->closeWriteChannel();
    };
    connect(p, &QProcess::finished, this, [this, p, fin, guardar](int codigo, QProcess::ExitStatus estado) {
        guardar(salidaScp_, p->readAllStandardOutput());
        guardar(erroresScp_, p->readAllStandardError());
        fin(estado == QProcess::NormalExit && codigo == 0);
    });
    connect(p, &QProcess::errorOccurred, this, [this, p, fin](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        erroresScp_ += p->errorString().toUtf8();
        fin(false);
    });
    p->start(Programas::ruta(QStringLiteral("ssh")), args);
}

void CopiaDirecta::guardiaTerminada(bool bien) {
    // The target's shell has ended: the copy too, once scp has. Before scp has, the copy
    // has nowhere to go.
    if (guardia_) guardia_->deleteLater();
    if (detenida_ || terminada_) {
        deleteLater();
        return;
    }
    const QString motivo = Bomba::textoError({}, errores_);
    if (!copiada_) return fallar(motivo);
    if (fallaCopia_) return fallar(*fallaCopia_);
    if (!bien) return fallar(motivo);
    // Everything stands in place: what remains is the target pane's new listing, which
    // nothing needs to stop.
    puesta_ = true;
    agente_.reset();
    if (destino_) {
        destino_->listar(std::nullopt, [yo = QPointer<CopiaDirecta>(this)] {
            if (yo) yo->terminar();
        });
        return;
    }
    terminar();
}

void CopiaDirecta::fallar(const QString& descripcion) {
    if (motivo_) motivo_(descripcion);
    if (origen_) origen_->fijarError(Texto::rellenar(Texto::t("Directo falló (%@). Usa «vía esta Mac»."), {descripcion}));
    terminar();
}

void CopiaDirecta::terminar() {
    if (terminada_) return;
    terminada_ = true;
    agente_.reset();
    registro().removeAll(this);
    if (origen_) {
        origen_->fijarOcupado(false);
        origen_->fijarProgreso(std::nullopt);
    }
    // The caller may go on with another copy (through this machine) that outlives this one.
    if (Hecho h = std::exchange(hecho_, {})) h();
    if (!guardia_ || guardia_->state() == QProcess::NotRunning) deleteLater();
}

void CopiaDirecta::detener() {
    if (terminada_ || detenida_) return;
    detenida_ = true;
    // The source's session first: its end hangs up scp there, and with it scp's login to the
    // target. Then the target's shell hears its input end and removes the copy's folder,
    // again until nothing of scp's last writes is left in it.
    if (scp_) {
        scp_->disconnect(this);
        scp_->terminate();
    }
    if (guardia_) guardia_->closeWriteChannel();
    terminar();
}

void copiarDirecto(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho) {
    copiarDirectoDiciendo(origen, entradas, destino, std::move(hecho), {});
}

namespace {

const QString kPrefijoViaMac = QStringLiteral("pellmora-");
// A copy's folder this young may be one whose maker has not taken hold of it yet.
constexpr time_t kCopiaJoven = 5;

bool esCarpetaDeCopia(const QString& nombre) {
    static const QRegularExpression forma(
        QStringLiteral("^pellmora-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return forma.match(nombre).hasMatch();
}

// The hold a copy through this machine keeps on its folder while it runs: the system lets
// go of it when the process ends, however it ends, so the next start can tell a leftover
// from the folder of a copy still running in another instance.
struct Sosten {
    QString ruta;
    int fd = -1;
    // Removes the folder, then lets go of it.
    void soltar() {
        if (!ruta.isEmpty()) borrarArbol(ruta);
        ruta.clear();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Sosten() { soltar(); }
};

}  // namespace

int limpiarCopiasHuerfanas(const QString& carpeta) {
    int quitadas = 0;
    const QDir dir(carpeta);
    for (const QString& nombre : dir.entryList({kPrefijoViaMac + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!esCarpetaDeCopia(nombre)) continue;
        const QByteArray ruta = QFile::encodeName(dir.filePath(nombre));
        struct stat st{};
        // Ours alone: this user's own folder, never through a link.
        if (::lstat(ruta.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (std::time(nullptr) - st.st_mtime < kCopiaJoven) continue;
        const int fd = ::open(ruta.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            borrarArbol(dir.filePath(nombre));
            ++quitadas;
        }
        ::close(fd);
    }
    return quitadas;
}

void copiarViaMac(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho) {
    // Private to this user (0700) and removed afterwards, also when a leg fails: the
    // files of a server must not linger readable in a shared temporary folder. Held while
    // the copy runs, so that one this process could not remove (killed) goes at the next start.
    const QString tmp = QDir::tempPath() + QLatin1Char('/') + kPrefijoViaMac + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(tmp).constData(), 0700) != 0) {
        origen.fijarError(Texto::rellenar(Texto::t("Bajada falló: %@"), {tmp + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))}));
        if (hecho) hecho();
        return;
    }
    auto sosten = std::make_shared<Sosten>();
    sosten->ruta = tmp;
    sosten->fd = ::open(QFile::encodeName(tmp).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sosten->fd >= 0) ::flock(sosten->fd, LOCK_EX | LOCK_NB);
    const qsizetype antes = origen.lotes().size();
    bajarParaCopia(origen, entradas, QUrl::fromLocalFile(tmp), destino.servidor().titulo(),
          [o = QPointer<ClienteSFTP>(&origen), d = QPointer<ClienteSFTP>(&destino), entradas, tmp, hecho, antes, sosten] {
        // The download half's batch: a cancel of it is a cancel of the whole copy.
        QPointer<Lote> bajada;
        if (o && o->lotes().size() > antes) bajada = o->lotes().last();
        if (!o || !d || o->error() || (bajada && bajada->cancelado())) {
            sosten->soltar();
            if (hecho) hecho();
            return;
        }
        QList<QUrl> urls;
        for (const Remoto& e : entradas) urls << QUrl::fromLocalFile(QDir(tmp).filePath(e.nombre));
        const qsizetype previos = d->lotes().size();
        subir(*d, urls, [sosten, hecho] {
            sosten->soltar();
            if (hecho) hecho();
        });
        // The upload half sums up the copy, and the status bar shows it rather than the
        // download half that only led to it.
        if (d && d->lotes().size() > previos) {
            d->lotes().last()->fijarDeCopia(true);
            d->lotes().last()->fijarCopiaDe(o ? o->servidor().titulo() : QString());
            if (bajada) bajada->fijarVisto(true);
        }
    });
}

void copiar(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho) {
    // Both sides are asked about before anything connects: the source, then the target.
    // The waiting copy belongs to the side that asks; it finds the other gone when it goes on.
    auto otraVez = [o = QPointer<ClienteSFTP>(&origen), d = QPointer<ClienteSFTP>(&destino), entradas, hecho] {
        if (o && d) copiar(*o, entradas, *d, hecho);
        else if (hecho) hecho();
    };
    if (!origen.trasConfirmar(otraVez, hecho) || !destino.trasConfirmar(otraVez, hecho)) return;
    // The source is lent an agent that opens the target: only when the user stands behind
    // both ends. Otherwise the entries travel through this machine.
    if (!origen.rutaConfirmada() || !destino.rutaConfirmada()) {
        origen.fijarProgreso(Texto::t("Copiando vía esta Mac: un extremo tiene un cambio sin aceptar…"));
        copiarViaMac(origen, entradas, destino, [o = QPointer<ClienteSFTP>(&origen), hecho] {
            if (o) o->fijarProgreso(std::nullopt);
            if (hecho) hecho();
        });
        return;
    }
    // Through this machine the data travels twice over the user's own link: the user is told
    // that it does, and why.
    auto porque = std::make_shared<QString>();
    auto fin = [o = QPointer<ClienteSFTP>(&origen), d = QPointer<ClienteSFTP>(&destino), entradas, hecho, porque] {
        if (!o || !d || !o->error()) {
            if (hecho) hecho();
            return;
        }
        o->fijarError(std::nullopt);
        QString texto = Texto::t("Directo no se pudo; copiando vía esta Mac…");
        if (!porque->isEmpty()) texto += QLatin1Char(' ') + *porque;
        o->fijarProgreso(texto);
        copiarViaMac(*o, entradas, *d, [o, hecho] {
            if (o) o->fijarProgreso(std::nullopt);
            if (hecho) hecho();
        });
    };
    copiarDirectoDiciendo(origen, entradas, destino, fin, [porque](const QString& m) { *porque = m; });
}

}  // namespace Transferencias
