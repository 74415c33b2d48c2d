#include "sessions/Tmux.h"

#include "platform/Comillas.h"
#include "platform/Paquete.h"
#include "platform/Programas.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <pwd.h>
#include <unistd.h>

namespace Tmux {
namespace {

// A wedged tmux must not hold the window forever.
constexpr int kEsperaMaxima = 15000;

int correr(const QStringList& args, bool esperar) {
    const std::optional<QString> programa = ruta();
    if (!programa) return -1;
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(*programa, args);
    if (!p.waitForStarted()) return -1;
    if (!esperar) {
        p.waitForFinished(kEsperaMaxima);
        return 0;
    }
    if (!p.waitForFinished(kEsperaMaxima)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The shell tmux starts reads the stored path: quoted so that blanks or quotes keep it one
// word, but with a leading "~/" or "~name/" left outside the quotes, since the shell expands a
// tilde only while it is unquoted and the stored path counts on that.
// The shell tmux itself runs a start command with, when SHELL does not name one.
QString shellDeLaCuenta() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell)
        return QString::fromLocal8Bit(pw->pw_shell);
    return QStringLiteral("/bin/sh");
}

QString rutaParaShell(const QString& ruta) {
    static const QRegularExpression tilde(QStringLiteral("^~[A-Za-z0-9._-]*(/|$)"));
    const QRegularExpressionMatch m = tilde.match(ruta);
    if (!m.hasMatch()) return Comillas::shell(ruta);
    const QString resto = ruta.mid(m.capturedLength());
    return m.captured() + (resto.isEmpty() ? QString() : Comillas::shell(resto));
}

}  // namespace

std::optional<QString> ruta() {
    // Looked up on every call (a handful of stat calls): the program table can point tmux
    // elsewhere, and a tmux installed while the app runs is then found too.
    const QString r = Programas::tmux();
    if (r.isEmpty()) return std::nullopt;
    const QFileInfo fi(r);
    if (!fi.isFile() || !fi.isExecutable()) return std::nullopt;
    return r;
}

std::optional<QString> conf() {
    static const QString r = Paquete::recurso(QStringLiteral("tmux"), QStringLiteral("conf"));
    if (r.isEmpty()) return std::nullopt;
    return r;
}

QStringList base() {
    QStringList a{QStringLiteral("-L"), QStringLiteral("pellmora")};
    if (const std::optional<QString> c = conf()) a << QStringLiteral("-f") << *c;
    return a;
}

QStringList argumentos(const QString& sesion, const QString& carpeta, const QString& comando,
                       const QString& shell) {
    QStringList a = base();
    a << QStringLiteral("new-session") << QStringLiteral("-A") << QStringLiteral("-s") << sesion
      << QStringLiteral("-c") << carpeta;
    // tmux hands its start command to its default shell with "-c": the account's login shell,
    // since the client that starts the app's tmux server has no SHELL in its environment.
    const QString elegido = rutaParaShell(shell.isEmpty() ? Programas::shellDeUsuario() : shell);
    if (!comando.isEmpty())
        a << Comillas::comandoYShell(comando, elegido, Comillas::shellPosix(shellDeLaCuenta()));
    else if (!shell.isEmpty())
        a << QStringLiteral("exec ") + elegido + QStringLiteral(" -l");
    return a;
}

void matar(const QString& sesion) {
    correr(base() << QStringLiteral("kill-session") << QStringLiteral("-t") << sesion, true);
}

bool viva(const QString& sesion) {
    if (!ruta()) return false;
    return correr(base() << QStringLiteral("has-session") << QStringLiteral("-t") << sesion, true) == 0;
}

QSet<QString> vivas() {
    const std::optional<QString> programa = ruta();
    if (!programa) return {};
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(*programa, base() << QStringLiteral("list-sessions") << QStringLiteral("-F")
                              << QStringLiteral("#{session_name}"));
    if (!p.waitForStarted()) return {};
    if (!p.waitForFinished(kEsperaMaxima)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    const QByteArray salida = p.readAllStandardOutput();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString texto = utf8.decode(salida);
    if (utf8.hasError()) return {};
    QSet<QString> nombres;
    for (const QString& l : texto.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) nombres.insert(l);
    return nombres;
}

QString nombreSesion(const QUuid& id) {
    return QStringLiteral("pellmora-") + id.toString(QUuid::WithoutBraces).toUpper().left(8).toLower();
}

}  // namespace Tmux
