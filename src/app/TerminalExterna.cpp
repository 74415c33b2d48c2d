#include "app/TerminalExterna.h"

#include "addressbook/Libreta.h"
#include "app/Aviso.h"
#include "app/PreguntaDireccion.h"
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

// How each terminal takes the program it runs.
enum class Forma { e, dobleGuion, x, directo, start };

struct Conocida {
    const char* ajuste;
    const char* titulo;
    const char* programa;
    Forma forma;
};

const Conocida kConocidas[] = {
    {"GNOME Terminal", "GNOME Terminal", "gnome-terminal", Forma::dobleGuion},
    {"Konsole", "Konsole", "konsole", Forma::e},
    {"Xfce Terminal", "Xfce Terminal", "xfce4-terminal", Forma::x},
    {"kitty", "kitty", "kitty", Forma::directo},
    {"Alacritty", "Alacritty", "alacritty", Forma::e},
    {"WezTerm", "WezTerm", "wezterm", Forma::start},
    {"foot", "foot", "foot", Forma::directo},
    {"Ghostty", "Ghostty", "ghostty", Forma::e},
    {"xterm", "xterm", "xterm", Forma::e},
};

const QString kDelEscritorio = QStringLiteral("Terminal");

QString enPath(const QString& nombre) {
    if (nombre.isEmpty()) return {};
    if (nombre.contains(QLatin1Char('/'))) {
        const QFileInfo fi(nombre);
        return fi.isFile() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(nombre);
}

// The desktop's own terminal: the one the user names in $TERMINAL, else Debian's
// alternative for it.
std::optional<Eleccion> delEscritorio() {
    for (const QString& n : {QString::fromLocal8Bit(qgetenv("TERMINAL")).trimmed(), QStringLiteral("x-terminal-emulator")}) {
        const QString ruta = enPath(n);
        if (!ruta.isEmpty()) return Eleccion{kDelEscritorio, Texto::t("La del escritorio"), ruta};
    }
    return std::nullopt;
}

std::optional<QString> correrAqui(const QString& ajuste, const QString& comando) {
    const std::optional<Eleccion> e = resolver(ajuste);
    if (!e) return Texto::t("no encontré ninguna terminal en este equipo");
    if (!QProcess::startDetached(e->programa, argumentosPara(e->programa, orden(comando, Programas::shellDeUsuario()))))
        return Texto::rellenar(Texto::t("no pude arrancar «%@»"), {e->programa});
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

QList<Eleccion> instaladas() {
    QList<Eleccion> r;
    if (auto e = delEscritorio()) r << *e;
    for (const Conocida& c : kConocidas) {
        const QString ruta = enPath(QString::fromLatin1(c.programa));
        if (!ruta.isEmpty()) r << Eleccion{QString::fromLatin1(c.ajuste), QString::fromLatin1(c.titulo), ruta};
    }
    return r;
}

std::optional<Eleccion> resolver(const QString& ajuste) {
    const QList<Eleccion> hay = instaladas();
    for (const Eleccion& e : hay)
        if (e.ajuste == ajuste) return e;
    if (hay.isEmpty()) return std::nullopt;
    return hay.first();
}

QStringList argumentosPara(const QString& programa, const QStringList& orden) {
    QString nombre = QFileInfo(programa).fileName();
    // Debian's alternative and $TERMINAL point at a real terminal, whose own form counts
    // (Debian's ".wrapper" programs behind the alternative take "-e" themselves).
    const QString destino = QFileInfo(programa).canonicalFilePath();
    if (!destino.isEmpty()) nombre = QFileInfo(destino).fileName();
    Forma forma = Forma::e;
    for (const Conocida& c : kConocidas)
        if (nombre == QLatin1String(c.programa)) forma = c.forma;
    switch (forma) {
    case Forma::dobleGuion: return QStringList{QStringLiteral("--")} + orden;
    case Forma::x: return QStringList{QStringLiteral("-x")} + orden;
    case Forma::directo: return orden;
    case Forma::start: return QStringList{QStringLiteral("start"), QStringLiteral("--")} + orden;
    case Forma::e: break;
    }
    return QStringList{QStringLiteral("-e")} + orden;
}

QStringList orden(const QString& comando, const QString& shell) {
    return {shell, QStringLiteral("-c"), Comillas::comandoYShell(comando, palabra(shell), Comillas::shellPosix(shell))};
}

void abrir(const Servidor& servidor) { abrir(servidor, Preferencias::compartidas(), Libreta::compartida()); }

void abrir(const Servidor& dado, const Preferencias& preferencias, const Libreta& libreta) {
    // This terminal's ssh gets the saved key file and runs the command with it, as a tab's
    // would: where it goes is asked about first, in the same words.
    const std::optional<Servidor> servidor = PreguntaDireccion::resolver(dado, libreta);
    if (!servidor) return;
    const QString c = comando(*servidor);
    const QString elegida = nombre(preferencias);
    const Aplicacion app = aplicacion(elegida);

    std::optional<QString> error;
    const std::optional<QString> osascript = ejecutable(QStringLiteral("osascript"));
    if (osascript) error = correrGuion(*osascript, guion(app, c));
    else error = correrAqui(elegida, c);
    if (error) Aviso::mostrar(Texto::rellenar(Texto::t("No pude abrir %@: %@"), {elegida, *error}));
}

}  // namespace TerminalExterna
