// A book of n servers written as libreta.json into a folder, the same made-up servers for every
// benchmark that needs a large book (groups, users, ports and notes varied so search and sort
// have real work).
#pragma once

#include "addressbook/Libreta.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

inline void escribirLibroDeMuestra(const QString& carpeta, int n, QJsonDocument::JsonFormat formato) {
    QDir().mkpath(carpeta);
    QJsonArray servidores;
    const char* grupos[] = {"Producción", "Pruebas", "Web", "Bases", ""};
    for (int i = 0; i < n; ++i) {
        Servidor s;
        s.nombre = QStringLiteral("servidor-%1").arg(i);
        s.host = QStringLiteral("host%1.ejemplo.mx").arg(i);
        s.usuario = i % 3 ? QStringLiteral("root") : QStringLiteral("despliegue");
        s.puerto = 22 + i % 5;
        s.grupo = QString::fromUtf8(grupos[i % 5]);
        s.notas = QStringLiteral("Réplica %1 del clúster de cómputo").arg(i % 97);
        s.modificado = Fecha{700000000.0 + i * 0.37};
        servidores.append(s.aJson());
    }
    QJsonObject o;
    o.insert(QStringLiteral("servidores"), servidores);
    o.insert(QStringLiteral("fragmentos"), QJsonArray());
    QFile f(QDir(carpeta).filePath(QStringLiteral("libreta.json")));
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(o).toJson(formato));
}
