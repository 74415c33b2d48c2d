// Copies between two servers: the source server runs scp towards the target with an agent
// of the copy's own forwarded, and when that fails the entries travel through this machine.
#include "transfer/Transferencias.h"

#include "platform/Rutas.h"
#include "platform/Comillas.h"
#include "platform/HijosDeLaApp.h"
#include "platform/Programas.h"
#include "platform/Texto.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Transferencias {

namespace {

// The prefix of the folders transfers into a server's folder work in (see ordenRecibir).
const QString kPrefijoCopia = QStringLiteral(".pellmora-");

// The keys that open the target: its own key (a file, or one of the key library), else the
// identity files ssh would offer it (`ssh -G`), those that exist.
QStringList llavesDelDestino(const ClienteSFTP& destino) {
    if (const auto r = destino.servidor().rutaLlave()) return {*r};
    QProcess p;
    HijosDeLaApp::atar(p);
    p.setStandardInputFile(QProcess::nullDevice());
    QStringList args{QStringLiteral("-G")};
    const Servidor& srv = destino.servidor();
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

}  // namespace

std::shared_ptr<AgenteTemporal> AgenteTemporal::conLlaves(const QStringList& rutas, const QProcessEnvironment& entorno) {
    if (rutas.isEmpty()) return nullptr;
    // Private to this user (0700): whoever reaches the socket may use the keys in it.
    QByteArray plantilla = QFile::encodeName(Rutas::temporal() + QStringLiteral("/pellmora-agente-XXXXXX"));
    if (!::mkdtemp(plantilla.data())) return nullptr;
    std::shared_ptr<AgenteTemporal> a(new AgenteTemporal);
    a->carpeta_ = QFile::decodeName(plantilla);
    a->socket_ = a->carpeta_ + QStringLiteral("/agente");
    a->proceso_ = std::make_unique<QProcess>();
    HijosDeLaApp::atar(*a->proceso_);
    a->proceso_->setStandardInputFile(QProcess::nullDevice());
    a->proceso_->setStandardOutputFile(QProcess::nullDevice());
    a->proceso_->setStandardErrorFile(QProcess::nullDevice());
    // In the foreground: the agent is this process's child and ends when the copy does.
    a->proceso_->start(Programas::ruta(QStringLiteral("ssh-agent")), {QStringLiteral("-D"), QStringLiteral("-a"), a->socket_});
    if (!a->proceso_->waitForStarted(5000)) return nullptr;
    for (int i = 0; i < 500 && !QFileInfo::exists(a->socket_); ++i) {
        if (a->proceso_->state() != QProcess::Running) return nullptr;
        QThread::msleep(10);
    }
    QProcessEnvironment e = entorno;
    e.insert(QStringLiteral("SSH_AUTH_SOCK"), a->socket_);
    // A passphrase comes from the target's own answers, or not at all: never a terminal.
    if (!e.contains(QStringLiteral("SSH_ASKPASS_REQUIRE"))) e.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    for (const QString& ruta : rutas) {
        QProcess p;
        HijosDeLaApp::atar(p);
        p.setProcessEnvironment(e);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(Programas::ruta(QStringLiteral("ssh-add")),
                {QStringLiteral("-q"), QStringLiteral("-t"), QString::number(kVidaLlave), QStringLiteral("--"), ruta});
        if (!p.waitForStarted(5000)) continue;
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(2000);
            continue;
        }
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) ++a->llaves_;
    }
    if (a->llaves_ == 0) return nullptr;
    return a;
}

AgenteTemporal::~AgenteTemporal() {
    if (proceso_) {
        proceso_->terminate();
        if (!proceso_->waitForFinished(3000)) {
            proceso_->kill();
            proceso_->waitForFinished(2000);
        }
    }
    if (!socket_.isEmpty()) ::unlink(QFile::encodeName(socket_).constData());
    if (!carpeta_.isEmpty()) ::rmdir(QFile::encodeName(carpeta_).constData());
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

void copiarDirecto(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho) {
    origen.fijarOcupado(true);
    origen.fijarError(std::nullopt);
    origen.fijarProgreso(Texto::rellenar(Texto::t("Copiando de %@ a %@…"), {origen.servidor().titulo(), destino.servidor().titulo()}));

    // The source server gets an agent of this copy's own, holding only what opens the
    // target: forwarding the user's agent would lend it every key there. It is gone when
    // the copy ends. Without such a key the copy goes through this machine.
    const std::shared_ptr<AgenteTemporal> agente = AgenteTemporal::conLlaves(llavesDelDestino(destino), destino.entorno());
    if (!agente) {
        origen.fijarError(Texto::t("No hay una llave que abra el destino."));
        origen.fijarOcupado(false);
        origen.fijarProgreso(std::nullopt);
        if (hecho) hecho();
        return;
    }

    // The target gets a folder of this copy's own, which scp fills; only once the whole copy
    // has gone well do its items move over their names, so a copy that fails half way
    // leaves the target's folder as it was.
    QStringList nombres;
    for (const Remoto& e : entradas) nombres << e.nombre;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const ClienteSFTP::Orden o = destino.procesoSSHStream(destino.comandoSSH(ordenGuardarCopia(destino.ruta(), id, nombres)));
    QPointer<QProcess> guardia = new QProcess(&cola());
    HijosDeLaApp::atar(*guardia);
    guardia->setProcessEnvironment(o.entorno);

    struct Marcha {
        bool empezada = false;  // the folder is there: scp runs
        bool copiada = false;   // scp has ended: the target's shell decides
        std::optional<QString> fallaCopia;
        QByteArray salida, errores;
    };
    auto m = std::make_shared<Marcha>();
    // The agent goes as soon as the copy has ended, whoever still holds this action.
    auto vivo = std::make_shared<std::shared_ptr<AgenteTemporal>>(agente);
    auto terminar = [o = QPointer<ClienteSFTP>(&origen), hecho, vivo] {
        vivo->reset();
        if (o) {
            o->fijarOcupado(false);
            o->fijarProgreso(std::nullopt);
        }
        if (hecho) hecho();
    };
    auto fallar = [o = QPointer<ClienteSFTP>(&origen), terminar](const QString& descripcion) {
        if (o) o->fijarError(Texto::rellenar(Texto::t("Directo falló (%@). Usa «vía esta Mac»."), {descripcion}));
        terminar();
    };
    // The target's folder is named: the source server copies into it.
    auto copiar = [m, guardia, entradas, id, socket = agente->socket(), o = QPointer<ClienteSFTP>(&origen),
                   d = QPointer<ClienteSFTP>(&destino)](const QString& pid) {
        if (!o || !d) {
            if (guardia) guardia->closeWriteChannel();
            return;
        }
        const QString carpeta = QDir::cleanPath(d->ruta() + QStringLiteral("/") + kPrefijoCopia + id + QLatin1Char('-') + pid);
        // ssh keeps the first value of an option, so these lead. A connection of its own: a
        // shared one forwards whatever its first user asked for.
        QStringList args{QStringLiteral("-o"), QStringLiteral("ForwardAgent=\"") + socket + QLatin1Char('"'),
                         QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), QStringLiteral("-o"),
                         QStringLiteral("ControlPath=none")};
        args << o->comandoSSH(ordenScp(entradas, d->servidor(), carpeta));
        o->procesoSSH(args, [m, guardia](const ClienteSFTP::Corrida& c) {
            m->copiada = true;
            if (!c.ok()) m->fallaCopia = c.falla->descripcion;
            if (!guardia) return;
            if (c.ok()) guardia->write("poner\n");
            guardia->closeWriteChannel();
        });
    };
    QObject::connect(guardia, &QProcess::readyReadStandardOutput, guardia, [guardia, m, copiar] {
        m->salida += guardia->readAllStandardOutput();
        if (m->salida.size() > ClienteSFTP::kRespuestaMaxima) guardia->kill();
        const qsizetype fin = m->salida.indexOf('\n');
        if (m->empezada || fin < 0) return;
        bool ok = false;
        const QString pid = QString::fromLatin1(m->salida.left(fin)).trimmed();
        pid.toUInt(&ok);
        if (!ok) {
            guardia->kill();
            return;
        }
        m->empezada = true;
        copiar(pid);
    });
    QObject::connect(guardia, &QProcess::readyReadStandardError, guardia, [guardia, m] {
        m->errores += guardia->readAllStandardError();
        if (m->errores.size() > ClienteSFTP::kRespuestaMaxima) m->errores = m->errores.right(ClienteSFTP::kRespuestaMaxima);
    });
    // The target's shell has ended: the copy too, once scp has. Before scp has, the copy has
    // nowhere to go (scp, when it runs, fails and is not waited for).
    auto alTerminar = [guardia, m, fallar, terminar, d = QPointer<ClienteSFTP>(&destino)](bool bien) {
        if (guardia) guardia->deleteLater();
        const QString motivo = Bomba::textoError({}, m->errores);
        if (!m->copiada) return fallar(motivo);
        if (m->fallaCopia) return fallar(*m->fallaCopia);
        if (!bien) return fallar(motivo);
        if (d) d->listar(std::nullopt, terminar);
        else terminar();
    };
    QObject::connect(guardia, &QProcess::finished, guardia, [guardia, m, alTerminar](int codigo, QProcess::ExitStatus estado) {
        m->errores += guardia->readAllStandardError();
        if (!m->copiada && m->empezada) {
            // Gone while scp still runs: so is its folder, and the copy has failed (scp's
            // end, when it comes, finds nobody waiting).
            m->copiada = true;
            m->fallaCopia = Bomba::textoError({}, m->errores);
        }
        alTerminar(estado == QProcess::NormalExit && codigo == 0);
    });
    QObject::connect(guardia, &QProcess::errorOccurred, guardia, [guardia, alTerminar](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) alTerminar(false);
    });
    guardia->start(o.programa, o.argumentos);
}

void copiarViaMac(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho) {
    // Private to this user (0700) and removed afterwards, also when a leg fails: the
    // files of a server must not linger readable in a shared temporary folder.
    const QString tmp = QDir::tempPath() + QStringLiteral("/pellmora-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(tmp).constData(), 0700) != 0) {
        origen.fijarError(Texto::rellenar(Texto::t("Bajada falló: %@"), {tmp + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))}));
        if (hecho) hecho();
        return;
    }
    bajar(origen, entradas, QUrl::fromLocalFile(tmp), false,
          [o = QPointer<ClienteSFTP>(&origen), d = QPointer<ClienteSFTP>(&destino), entradas, tmp, hecho] {
        if (!o || !d || o->error()) {
            borrarArbol(tmp);
            if (hecho) hecho();
            return;
        }
        QList<QUrl> urls;
        for (const Remoto& e : entradas) urls << QUrl::fromLocalFile(QDir(tmp).filePath(e.nombre));
        subir(*d, urls, [tmp, hecho] {
            borrarArbol(tmp);
            if (hecho) hecho();
        });
    });
}

void copiar(ClienteSFTP& origen, const QList<Remoto>& entradas, ClienteSFTP& destino, Hecho hecho) {
    copiarDirecto(origen, entradas, destino, [o = QPointer<ClienteSFTP>(&origen), d = QPointer<ClienteSFTP>(&destino), entradas, hecho] {
        if (!o || !d || !o->error()) {
            if (hecho) hecho();
            return;
        }
        o->fijarError(std::nullopt);
        o->fijarProgreso(Texto::t("Directo no se pudo; copiando vía esta Mac…"));
        copiarViaMac(*o, entradas, *d, [o, hecho] {
            if (o) o->fijarProgreso(std::nullopt);
            if (hecho) hecho();
        });
    });
}

}  // namespace Transferencias
