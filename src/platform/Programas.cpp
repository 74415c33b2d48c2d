/*
 * Maps program names to the paths to run: a path set through fijar wins, tmux is searched for
 * among fixed places, and other names fall back to /usr/bin.
 */
#include "platform/Programas.h"

#include "platform/Paquete.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <pwd.h>
#include <unistd.h>

namespace Programas {
namespace {
// A function-local static, built on first use and shared by every call.
QHash<QString, QString>& tabla() {
    static QHash<QString, QString> t;
    return t;
}
}  // namespace

QString ruta(const QString& nombre) {
    auto it = tabla().constFind(nombre);
    if (it != tabla().constEnd()) return it.value();
    // An unset tmux goes through the search, which may give an empty path.
    if (nombre == QLatin1String("tmux")) return tmux();
    return QStringLiteral("/usr/bin/") + nombre;
}

void fijar(const QString& nombre, const QString& r) {
    if (r.isEmpty()) tabla().remove(nombre);
    else tabla().insert(nombre, r);
}

QString tmux() {
    auto it = tabla().constFind(QStringLiteral("tmux"));
    if (it != tabla().constEnd()) return it.value();
    const QString candidatos[] = {
        QDir(Paquete::carpetaRecursos()).filePath(QStringLiteral("tmux")),
        QStringLiteral("/opt/homebrew/bin/tmux"),
        QStringLiteral("/usr/local/bin/tmux"),
        QStringLiteral("/usr/bin/tmux"),
    };
    for (const QString& c : candidatos) {
        QFileInfo fi(c);
        // The first candidate that is an executable regular file wins; for example, with none
        // beside the app and one in /usr/local/bin, that one is returned.
        if (fi.isFile() && fi.isExecutable()) return c;
    }
    return {};
}

QString shellDeUsuario() {
    const QByteArray env = qgetenv("SHELL");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell)
        return QString::fromLocal8Bit(pw->pw_shell);
    return QStringLiteral("/bin/sh");
}

}  // namespace Programas
