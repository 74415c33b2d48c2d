#include "sessions/LlaveDeHost.h"

#include "addressbook/Modelos.h"
#include "platform/Programas.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"

#include <QFileInfo>
#include <QProcess>

namespace LlaveDeHost {
namespace {

constexpr int kEsperaMs = 15000;

struct Corrida {
    bool bien = false;
    int estado = -1;
    QByteArray salida;
};

Corrida correr(const QString& programa, const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(programa, args);
    Corrida c;
    if (!p.waitForFinished(kEsperaMs)) {
        p.kill();
        p.waitForFinished(1000);
        return c;
    }
    c.bien = p.exitStatus() == QProcess::NormalExit;
    c.estado = p.exitCode();
    // What ssh -G prints for one host, and a few key lines: small.
    c.salida = p.readAllStandardOutput().left(1 << 20);
    return c;
}

// What ssh itself makes of the entry (its config files, HostName, Port, HostKeyAlias,
// UserKnownHostsFile): the name it looks the key up by and the files it looks in.
struct Consulta {
    QString nombre;
    QStringList archivos;
};

std::optional<Consulta> preguntarASsh(const Servidor& s) {
    QStringList args{QStringLiteral("-G")};
    if (s.puerto != 22) args << QStringLiteral("-p") << QString::number(s.puerto);
    args << QStringLiteral("--") << s.destino();
    const Corrida c = correr(Programas::ruta(QStringLiteral("ssh")), args);
    if (!c.bien || c.estado != 0) return std::nullopt;
    QString host, alias;
    int puerto = 22;
    QStringList archivos;
    for (const QByteArray& crudo : c.salida.split('\n')) {
        const QString linea = QString::fromUtf8(crudo).trimmed();
        const qsizetype espacio = linea.indexOf(QLatin1Char(' '));
        if (espacio <= 0) continue;
        const QString clave = linea.left(espacio), valor = linea.mid(espacio + 1).trimmed();
        if (clave == QLatin1String("hostname")) host = valor;
        else if (clave == QLatin1String("port")) puerto = valor.toInt();
        else if (clave == QLatin1String("hostkeyalias")) alias = valor;
        else if (clave == QLatin1String("userknownhostsfile"))
            for (const QString& a : valor.split(QLatin1Char(' '), Qt::SkipEmptyParts)) archivos << Rutas::expandirTilde(a);
    }
    if (host.isEmpty() || puerto <= 0) return std::nullopt;
    Consulta r;
    // ssh files a host under its lower-case name, or under the alias the user gave it.
    r.nombre = (!alias.isEmpty() && alias != QLatin1String("none")) ? alias : nombre(host.toLower(), puerto);
    r.archivos = archivos;
    return r;
}

bool conoce(const QString& keygen, const QString& nombreHost, const QString& archivo) {
    const Corrida c = correr(keygen, {QStringLiteral("-F"), nombreHost, QStringLiteral("-f"), archivo});
    return c.bien && c.estado == 0 && !c.salida.trimmed().isEmpty();
}

}  // namespace

QString nombre(const QString& host, int puerto) {
    if (puerto == 22) return host;
    return QStringLiteral("[%1]:%2").arg(host).arg(puerto);
}

bool cambio(const QStringList& lineas) {
    for (const QString& l : lineas)
        if (l.contains(QLatin1String("REMOTE HOST IDENTIFICATION HAS CHANGED")) ||
            (l.startsWith(QLatin1String("Host key for ")) && l.contains(QLatin1String("has changed"))))
            return true;
    return false;
}

std::optional<QString> olvidar(const Servidor& s) {
    const std::optional<Consulta> c = preguntarASsh(s);
    if (!c) return Texto::t("No pude saber dónde guarda ssh la llave de este servidor.");
    const QString keygen = Programas::ruta(QStringLiteral("ssh-keygen"));
    bool habia = false;
    for (const QString& archivo : c->archivos) {
        if (!QFileInfo(archivo).isFile() || !conoce(keygen, c->nombre, archivo)) continue;
        habia = true;
        // The name goes to ssh-keygen as one argument of its own: no shell reads it.
        const Corrida r = correr(keygen, {QStringLiteral("-R"), c->nombre, QStringLiteral("-f"), archivo});
        if (!r.bien || r.estado != 0 || conoce(keygen, c->nombre, archivo))
            return Texto::rellenar(Texto::t("No pude quitar la llave anterior de %@."), {Rutas::abreviarCasa(archivo)});
    }
    if (!habia) return Texto::rellenar(Texto::t("No encontré una llave guardada para %@."), {c->nombre});
    return std::nullopt;
}

}  // namespace LlaveDeHost
