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

QString comandoYShell(const QString& comando, const QString& shell, bool posix) {
    return (posix ? QStringLiteral("trap : INT; ") : QString()) + comando + QStringLiteral("; exec ") + shell +
           QStringLiteral(" -l");
}

bool shellPosix(const QString& ruta) {
    QString nombre = ruta.mid(ruta.lastIndexOf(QLatin1Char('/')) + 1);
    // A login shell's name as the system shows it ("-bash").
    if (nombre.startsWith(QLatin1Char('-'))) nombre.remove(0, 1);
    for (const char* posix : {"sh", "bash", "rbash", "dash", "zsh", "ksh", "ksh93", "mksh", "lksh", "pdksh", "oksh",
                              "ash", "yash", "posh", "busybox"})
        if (nombre == QLatin1String(posix)) return true;
    return false;
}

}  // namespace Comillas
