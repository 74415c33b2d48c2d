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

QString aLaPapelera(const QString& ruta) {
    QString dentro;
    if (!QFile::moveToTrash(ruta, &dentro)) return {};
    return dentro;
}

}  // namespace Rutas
