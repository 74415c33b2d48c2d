/*
 * Makes a desktop entry for an installed copy that the desktop's search folders do not cover,
 * placed in the user's applications folder. registrar first checks the <prefix>/bin layout and
 * reads <prefix>/share/applications/<id>.desktop. It then compares that share folder, by canonical
 * path, with each XDG data folder. Otherwise it copies the entry line by line, pointing Exec,
 * TryExec and Icon at absolute paths, and writes it with QSaveFile only when the bytes differ.
 * Exec values pass through argumentoExec first and valor second, so any backslashes added by the
 * quoting are doubled too.
 */
#include "platform/Lanzador.h"

#include "platform/Paquete.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace Lanzador {
namespace {

QString entrada() { return Paquete::identificador() + QStringLiteral(".desktop"); }

// Where a path ends up in the desktop's own lookups: links resolved, no trailing slash.
QString real(const QString& ruta) {
    const QString c = QFileInfo(ruta).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so the cleaned absolute path is
    // compared instead.
    return c.isEmpty() ? QDir::cleanPath(QDir(ruta).absolutePath()) : c;
}

// A control character would end the line and start keys of its own.
bool cabeEnEntrada(const QString& ruta) {
    // An empty path is rejected as well.
    for (const QChar c : ruta)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return !ruta.isEmpty();
}

// An entry's string value: a backslash stands for itself only when doubled.
QString valor(const QString& texto) {
    QString r = texto;
    r.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return r;
}

QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

QString archivoUsuario(const QString& datosUsuario) {
    return QDir(datosUsuario).filePath(QStringLiteral("applications/") + entrada());
}

QString argumentoExec(const QString& ruta) {
    // Field codes start with "%", in quotes too.
    QString r = ruta;
    // "%" becomes "%%", so "/opt/100%/bin/pellmora" keeps its percent sign literally.
    r.replace(QLatin1Char('%'), QStringLiteral("%%"));
    static const QString reservados = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    bool comillas = false;
    // Quotes are added only when a reserved character appears. "/opt/My App/bin/pellmora" becomes
    // "\"/opt/My App/bin/pellmora\"", while a path without reserved characters stays bare.
    for (const QChar c : r) comillas = comillas || reservados.contains(c);
    if (!comillas) return r;
    QString q;
    for (const QChar c : r) {
        // Inside double quotes these four characters keep a special meaning, so each is preceded
        // by a backslash.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) q += QLatin1Char('\\');
        q += c;
    }
    return QLatin1Char('"') + q + QLatin1Char('"');
}

Resultado registrar(const QString& ejecutable, const QString& datosUsuario, const QStringList& datosSistema) {
    const QFileInfo exe(ejecutable);
    const QDir bin = exe.absoluteDir();
    // A build folder has no bin directory above the executable, so there is nothing to register.
    if (bin.dirName() != QLatin1String("bin")) return Resultado::sinInstalar;
    const QString prefijo = QDir::cleanPath(bin.absoluteFilePath(QStringLiteral("..")));
    const QString compartido = prefijo + QStringLiteral("/share");
    const QByteArray instalada = leer(compartido + QStringLiteral("/applications/") + entrada());
    // A missing, unreadable or empty installed entry counts as not installed.
    if (instalada.isEmpty()) return Resultado::sinInstalar;

    // A prefix the desktop already searches lists the installed entry itself, and finds the
    // executable on PATH.
    const QString propio = real(compartido);
    QStringList leidas = datosSistema;
    leidas << datosUsuario;
    // The user's own folder is checked too: a prefix equal to XDG_DATA_HOME is already read by the
    // desktop.
    for (const QString& carpeta : std::as_const(leidas))
        if (!carpeta.isEmpty() && real(carpeta) == propio) return Resultado::sistema;

    const QString ruta = exe.absoluteFilePath();
    QString icono = compartido + QStringLiteral("/icons/hicolor/scalable/apps/") + Paquete::identificador() + QStringLiteral(".svg");
    if (!QFileInfo::exists(icono)) icono = compartido + QStringLiteral("/pellmora/") + Paquete::identificador() + QStringLiteral(".svg");
    // A control character in either path would split the entry's line, so nothing is written.
    if (!cabeEnEntrada(ruta) || !cabeEnEntrada(icono)) return Resultado::fallo;

    QStringList lineas;
    for (const QString& linea : QString::fromUtf8(instalada).split(QLatin1Char('\n'))) {
        if (linea.startsWith(QLatin1String("Exec="))) lineas << QStringLiteral("Exec=") + valor(argumentoExec(ruta));
        else if (linea.startsWith(QLatin1String("TryExec="))) lineas << QStringLiteral("TryExec=") + valor(ruta);
        else if (linea.startsWith(QLatin1String("Icon="))) lineas << QStringLiteral("Icon=") + valor(icono);
        else lineas << linea;
    }
    const QByteArray nueva = lineas.join(QLatin1Char('\n')).toUtf8();
    const QString destino = archivoUsuario(datosUsuario);
    // An unreadable destination reads as empty and never matches, so it gets rewritten.
    if (leer(destino) == nueva) return Resultado::alDia;
    if (!QDir().mkpath(QFileInfo(destino).absolutePath())) return Resultado::fallo;
    QSaveFile f(destino);
    // commit replaces the destination only after every byte is written; on failure the old entry
    // stays.
    if (!f.open(QIODevice::WriteOnly) || f.write(nueva) != nueva.size() || !f.commit()) return Resultado::fallo;
    return Resultado::escrito;
}

Resultado registrar() {
    QString usuario = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, and ~/.local/share is used in its place.
    if (usuario.isEmpty() || QDir::isRelativePath(usuario)) usuario = QDir::homePath() + QStringLiteral("/.local/share");
    QStringList sistema;
    for (const QString& c : qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!QDir::isRelativePath(c)) sistema << c;
    // With no absolute XDG_DATA_DIRS, the two default system folders are assumed.
    if (sistema.isEmpty()) sistema = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return registrar(Paquete::ejecutable(), usuario, sistema);
}

}  // namespace Lanzador
