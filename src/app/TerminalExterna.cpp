#include "app/TerminalExterna.h"

#include "app/Aviso.h"
#include "platform/Comillas.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "platform/Texto.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

namespace TerminalExterna {
namespace {

const QString kAjuste = QStringLiteral("terminalExterna");

bool esSegura(QChar c) {
    if (c.unicode() >= 0x80) return false;
    return c.isLetterOrNumber() || QStringLiteral("@%+=:,./-_").contains(c);
}

// A program by name: the table's path when it runs, else the one on the PATH.
std::optional<QString> ejecutable(const QString& nombre) {
    const QString ruta = Programas::ruta(nombre);
    const QFileInfo fi(ruta);
    if (fi.isFile() && fi.isExecutable()) return ruta;
    // Only the default place falls back to the PATH: a path fixed on purpose stands as it is.
    if (ruta != QStringLiteral("/usr/bin/") + nombre) return std::nullopt;
    const QString enPath = QStandardPaths::findExecutable(nombre);
    if (enPath.isEmpty()) return std::nullopt;
    return enPath;
}

// The script runner answers with its error on standard error.
std::optional<QString> correrGuion(const QString& osascript, const QString& texto) {
    QProcess p;
    p.start(osascript, {});
    if (!p.waitForStarted()) return p.errorString();
    p.write(texto.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardError()).trimmed();
}

std::optional<QString> correrAqui(Aplicacion app, const QString& comando) {
    const std::optional<QString> nombre = programa(app);
    if (!nombre) return Texto::t("no hay una versión para este sistema");
    const std::optional<QString> ruta = ejecutable(*nombre);
    if (!ruta) return Texto::rellenar(Texto::t("no encontré el programa «%@»"), {*nombre});
    QProcess p;
    p.setProgram(*ruta);
    p.setArguments(argumentos(comando, Programas::shellDeUsuario()));
    if (!p.startDetached()) return p.errorString();
    return std::nullopt;
}

}  // namespace

QString palabra(const QString& texto) {
    if (!texto.isEmpty() && std::all_of(texto.begin(), texto.end(), esSegura)) return texto;
    return Comillas::shell(texto);
}

QString comando(const Servidor& servidor) {
    if (servidor.esLocal) {
        // A folder read as an option would leave the shell where it started.
        QString r = QStringLiteral("cd ") + palabra(Comillas::noOpcion(servidor.carpetaResuelta()));
        if (!servidor.comando.isEmpty()) r += QStringLiteral("; ") + servidor.comando;
        return r;
    }
    // The external terminal's ssh asks for passwords and passphrases itself.
    QStringList palabras{QStringLiteral("ssh")};
    for (const QString& a : servidor.argumentos())
        if (a != QLatin1String("-tt")) palabras << palabra(a);
    return palabras.join(QLatin1Char(' '));
}

Aplicacion aplicacion(const QString& ajuste) {
    if (ajuste == QLatin1String("iTerm")) return Aplicacion::iTerm;
    if (ajuste == QLatin1String("Ghostty")) return Aplicacion::ghostty;
    return Aplicacion::terminal;
}

QString nombre(const Preferencias& preferencias) {
    return preferencias.texto(kAjuste, QStringLiteral("Terminal"));
}

QString escapar(const QString& comando) {
    QString r = comando;
    r.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    r.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return r;
}

QString guion(Aplicacion app, const QString& comando) {
    const QString c = escapar(comando);
    switch (app) {
    case Aplicacion::iTerm:
        return QStringLiteral("tell application \"iTerm\"\nactivate\nset w to (create window with default profile)\n"
                              "tell current session of w to write text \"") +
               c + QStringLiteral("\"\nend tell");
    case Aplicacion::ghostty:
        return QStringLiteral("tell application \"Ghostty\" to activate\n"
                              "tell application \"System Events\" to keystroke \"n\" using command down\n"
                              "delay 0.4\n"
                              "tell application \"System Events\" to keystroke \"") +
               c + QStringLiteral("\" & return");
    case Aplicacion::terminal:
        break;
    }
    return QStringLiteral("tell application \"Terminal\"\nactivate\ndo script \"") + c + QStringLiteral("\"\nend tell");
}

std::optional<QString> programa(Aplicacion app) {
    switch (app) {
    case Aplicacion::terminal: return QStringLiteral("x-terminal-emulator");  // the desktop's chosen terminal
    case Aplicacion::ghostty: return QStringLiteral("ghostty");
    case Aplicacion::iTerm: break;
    }
    return std::nullopt;
}

QStringList argumentos(const QString& comando, const QString& shell) {
    return {QStringLiteral("-e"), shell, QStringLiteral("-c"),
            comando + QStringLiteral("; exec ") + palabra(shell) + QStringLiteral(" -l")};
}

void abrir(const Servidor& servidor) { abrir(servidor, Preferencias::compartidas()); }

void abrir(const Servidor& servidor, const Preferencias& preferencias) {
    const QString c = comando(servidor);
    const QString elegida = nombre(preferencias);
    const Aplicacion app = aplicacion(elegida);

    std::optional<QString> error;
    const std::optional<QString> osascript = ejecutable(QStringLiteral("osascript"));
    if (osascript) error = correrGuion(*osascript, guion(app, c));
    else error = correrAqui(app, c);
    if (error) Aviso::mostrar(Texto::rellenar(Texto::t("No pude abrir %@: %@"), {elegida, *error}));
}

}  // namespace TerminalExterna
