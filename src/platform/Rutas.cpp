#include "platform/Rutas.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace Rutas {

QString soporteAplicaciones() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

QString descargas() {
    QString d = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return d.isEmpty() ? QDir::home().filePath(QStringLiteral("Downloads")) : d;
}

QString temporal() { return QDir::tempPath(); }

QString expandirTilde(const QString& ruta) {
    if (ruta == QLatin1String("~")) return QDir::homePath();
    if (ruta.startsWith(QLatin1String("~/"))) return QDir::homePath() + ruta.mid(1);
    return ruta;
}

QString abreviarCasa(const QString& ruta) {
    const QString casa = QDir::homePath();
    if (ruta == casa) return QStringLiteral("~");
    if (ruta.startsWith(casa + QLatin1Char('/'))) return QLatin1Char('~') + ruta.mid(casa.size());
    return ruta;
}

QString aLaPapelera(const QString& ruta) { return aLaPapelera(ruta, nullptr); }

QString aLaPapelera(const QString& ruta, QString* error) {
    QFile f(ruta);
    if (!f.moveToTrash()) {
        if (error) *error = f.errorString();
        return {};
    }
    return f.fileName();
}

}  // namespace Rutas
