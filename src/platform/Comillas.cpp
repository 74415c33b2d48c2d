#include "platform/Comillas.h"

namespace Comillas {

QString shell(const QString& texto) {
    QString r;
    r.reserve(texto.size() + 2);
    r += QLatin1Char('\'');
    for (QChar c : texto) {
        if (c == QLatin1Char('\'')) r += QStringLiteral("'\\''");
        else r += c;
    }
    r += QLatin1Char('\'');
    return r;
}

QString shell(const QStringList& palabras) {
    QStringList q;
    q.reserve(palabras.size());
    for (const QString& p : palabras) q << shell(p);
    return q.join(QLatin1Char(' '));
}

QString noOpcion(const QString& nombre) {
    return nombre.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + nombre : nombre;
}

std::optional<QString> sftp(const QString& texto) {
    QString r;
    r.reserve(texto.size() + 2);
    r += QLatin1Char('"');
    for (QChar c : texto) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f) return std::nullopt;
        if (c == QLatin1Char('\\')) r += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"')) r += QStringLiteral("\\\"");
        else r += c;
    }
    r += QLatin1Char('"');
    return r;
}

bool cabeEnLineaSftp(const QString& linea) { return linea.toUtf8().size() + 1 <= kLineaSftpMaxima; }

QString hostParaOperando(const QString& host) {
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

QString cualquierShell(const QString& texto) {
    QString r;
    r.reserve(texto.size() + 2);
    bool dentro = false;
    for (QChar c : texto) {
        const bool fuera = c == QLatin1Char('\'') || c == QLatin1Char('\\') || c == QLatin1Char('!');
        if (fuera == dentro) {
            r += QLatin1Char('\'');
            dentro = !dentro;
        }
        if (fuera) r += QLatin1Char('\\');
        r += c;
    }
    if (dentro) r += QLatin1Char('\'');
    else if (texto.isEmpty()) r += QStringLiteral("''");
    return r;
}

namespace {

// The names of the shells known to read POSIX command lines.
constexpr const char* kShellsPosix[] = {"sh",    "bash",  "rbash", "dash", "zsh",  "ksh", "ksh93",  "mksh",
                                        "lksh",  "pdksh", "oksh",  "ash",  "yash", "posh", "busybox"};

// The start-up line in a POSIX shell's own terms. Ctrl+C reaches every process of the
// terminal's foreground group, this shell as well: a trap that merely kept the shell alive
// let a loop go on to its next round, so the trap itself puts the login shell in its place,
// once the interrupted program has ended. A program that died of the interrupt left the
// cursor just after the echoed "^C": a line break first, or the prompt starts there and the
// first line that wraps is drawn wrong. The command reaches the shell quoted, through eval,
// so nothing in it (a comment, an unclosed quote) can swallow what follows.
QString lineaPosix(const QString& comando, const QString& shell) {
    const QString relevo = QStringLiteral("exec ") + shell + QStringLiteral(" -l");
    return QStringLiteral("trap ") + Comillas::shell(QStringLiteral("[ $? = 130 ] && echo; ") + relevo) +
           QStringLiteral(" INT; eval ") + Comillas::shell(comando) + QStringLiteral("; ") + relevo;
}

}  // namespace

QString comandoYShell(const QString& comando, const QString& shell, bool posix) {
    const QString linea = lineaPosix(comando, shell);
    if (posix) return linea;
    return QStringLiteral("exec /bin/sh -c ") + cualquierShell(linea);
}

QString comandoYShellEnServidor(const QString& comando) {
    QStringList posix;
    // busybox takes its shell's name first ("busybox sh -c"): as a login shell it gets sh.
    for (const char* n : kShellsPosix)
        if (qstrcmp(n, "busybox") != 0) posix << QString::fromLatin1(n);
    // The line goes to /bin/sh as its first argument: sh hands it to a POSIX login shell, or
    // runs it itself.
    const QString despacho = QStringLiteral("case ${SHELL##*/} in ") + posix.join(QLatin1Char('|')) +
                             QStringLiteral(") exec \"$SHELL\" -c \"$1\";; esac; eval \"$1\"");
    return QStringLiteral("exec /bin/sh -c ") + cualquierShell(despacho) + QStringLiteral(" sh ") +
           cualquierShell(lineaPosix(comando, QStringLiteral("\"$SHELL\"")));
}

namespace {

// A shell's name from its path, or from a login shell's name as the system shows it ("-bash").
QString nombreDeShell(const QString& ruta) {
    QString nombre = ruta.mid(ruta.lastIndexOf(QLatin1Char('/')) + 1);
    if (nombre.startsWith(QLatin1Char('-'))) nombre.remove(0, 1);
    return nombre;
}

}  // namespace

bool shellPosix(const QString& ruta) {
    const QString nombre = nombreDeShell(ruta);
    for (const char* posix : kShellsPosix)
        if (nombre == QLatin1String(posix)) return true;
    return false;
}

bool loginConComando(const QString& ruta) {
    const QString nombre = nombreDeShell(ruta);
    return nombre != QLatin1String("csh") && nombre != QLatin1String("tcsh");
}

}  // namespace Comillas
