/*
 * Answers the app's identity from build-time constants and finds its executable and resources on
 * disk. It also keeps two process-wide values the caller sets: argv[0] and the rights.
 * programaAskpass, carpetaRecursos and recurso all start from ejecutable, which needs
 * fijarArgumentoCero only when /proc/self/exe cannot be read.
 */
#include "platform/Paquete.h"

#include "PaqueteConfig.h"

#include <QFileInfo>
#include <QDir>

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace Paquete {
namespace {
QString argumentoCero;
Derechos derechosActuales;
}  // namespace

QString identificador() { return QStringLiteral("mx.pellmora.Pellmora"); }
QString identificadorPredecesor() { return QStringLiteral("mx.mistrune.Mistrune"); }
QString version() { return QStringLiteral(PELLMORA_VERSION); }
QString build() { return QStringLiteral(PELLMORA_BUILD); }
QString copyright() { return QString::fromUtf8(PELLMORA_COPYRIGHT); }

void fijarArgumentoCero(const char* argv0) { argumentoCero = QString::fromLocal8Bit(argv0 ? argv0 : ""); }

QString ejecutable() {
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the length it returns bounds the string; one byte is
    // left spare.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return QString::fromLocal8Bit(buf, int(n));
    if (!argumentoCero.isEmpty()) return QFileInfo(argumentoCero).absoluteFilePath();
    return {};
}

QString programaAskpass() {
    const QString exe = ejecutable();
    const QFileInfo junto(QFileInfo(exe).absoluteDir().filePath(QStringLiteral("pellmora-askpass")));
    if (junto.isFile() && junto.isExecutable()) return junto.filePath();
    return exe;
}

QString carpetaRecursos() {
    // Beside the executable in a build folder or a folder of its own; an install under a
    // prefix keeps them in the prefix's share folder.
    const QDir junto(QFileInfo(ejecutable()).absolutePath());
    // tmux.conf beside the executable marks a build folder or a self-contained copy.
    if (junto.exists(QStringLiteral("tmux.conf"))) return junto.path();
    const QString compartida = junto.filePath(QStringLiteral("../share/pellmora"));
    if (QFileInfo(compartida).isDir()) return QDir::cleanPath(compartida);
    return junto.path();
}

QString recurso(const QString& nombre, const QString& tipo) {
    // recurso("pellmora_es", "qm") looks for "<folder>/pellmora_es.qm" and gives an empty string
    // when that file is absent.
    const QString ruta = QDir(carpetaRecursos()).filePath(tipo.isEmpty() ? nombre : nombre + QLatin1Char('.') + tipo);
    return QFileInfo::exists(ruta) ? ruta : QString();
}

Derechos derechos() { return derechosActuales; }
void fijarDerechos(const Derechos& d) { derechosActuales = d; }

}  // namespace Paquete
