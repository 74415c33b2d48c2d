#pragma once
// What a sync tool does between two machines' folders: the files one side lacks, in a random
// order (the order the tool happens to copy them in).
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

inline QStringList faltantes(const QString& de, const QString& a, QRandomGenerator& azar) {
    QStringList faltan;
    QDirIterator it(de, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString r = QDir(de).relativeFilePath(it.next());
        if (!QFileInfo::exists(a + "/" + r)) faltan << r;
    }
    std::shuffle(faltan.begin(), faltan.end(), azar);
    return faltan;
}
