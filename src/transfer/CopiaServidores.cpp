// Copies between two servers: the source server runs scp towards the target with this
// machine's agent forwarded, and when that fails the entries travel through this machine.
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
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace Transferencias {

void cargarLlavesEnAgente(const QStringList& rutas) {
    // Only what the copy needs, and only for a few minutes: a forwarded agent lends its
    // keys to the source server for as long as they stay loaded.
    QStringList candidatas = rutas;
    if (candidatas.isEmpty())
        candidatas = {QStringLiteral("~/.ssh/id_ed25519"), QStringLiteral("~/.ssh/id_rsa"), QStringLiteral("~/.ssh/id_ecdsa")};
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    for (const QString& c : candidatas) {
        const QString ruta = Rutas::expandirTilde(c);
        if (ruta.isEmpty() || !QFileInfo::exists(ruta)) continue;
        QProcess p;
        HijosDeLaApp::atar(p);
        p.setProcessEnvironment(entorno);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(Programas::ruta(QStringLiteral("ssh-add")),
                {QStringLiteral("-q"), QStringLiteral("-t"), QString::number(kVidaLlave), QStringLiteral("--"), ruta});
        if (!p.waitForStarted(5000)) continue;
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(2000);
        }
    }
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

    // The source logs in with its own key file; the agent only has to open the target.
    QStringList llaves;
    if (const auto r = destino.servidor().rutaLlave()) llaves << *r;
    cargarLlavesEnAgente(llaves);

    QStringList args = origen.comandoSSH(ordenScp(entradas, destino.servidor(), destino.ruta()));
    // Agent forwarding goes with the options, before the target.
    qsizetype fin = args.indexOf(QStringLiteral("--"));
    if (fin < 0) fin = args.size() - 2;
    args.insert(fin, QStringLiteral("ForwardAgent=yes"));
    args.insert(fin, QStringLiteral("-o"));
    args.insert(fin, QStringLiteral("-A"));

    auto terminar = [o = QPointer<ClienteSFTP>(&origen), hecho] {
        if (o) {
            o->fijarOcupado(false);
            o->fijarProgreso(std::nullopt);
        }
        if (hecho) hecho();
    };
    origen.procesoSSH(args, [o = QPointer<ClienteSFTP>(&origen), d = QPointer<ClienteSFTP>(&destino), terminar](const ClienteSFTP::Corrida& c) {
        if (c.ok()) {
            if (d) d->listar(std::nullopt, terminar);
            else terminar();
            return;
        }
        if (o) o->fijarError(Texto::rellenar(Texto::t("Directo falló (%@). Usa «vía esta Mac»."), {c.falla->descripcion}));
        terminar();
    });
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
