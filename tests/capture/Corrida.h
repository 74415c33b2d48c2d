#pragma once
// Runs of the real executable in capture mode, each in folders of its own (HOME, settings,
// data, runtime), sharing the sandbox's keyring.
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <sys/stat.h>

namespace corrida {

// The data folder of a run.
inline QString datos(const QString& raiz) { return raiz + "/data/Pellmora"; }

// The environment of a capture run rooted at `raiz`: its picture is raiz/foto.png, its data
// folder raiz/data/Pellmora.
inline QProcessEnvironment entorno(const QString& raiz, const QString& escenario) {
    for (const char* sub : {"home", "config", "data", "run"}) QDir().mkpath(raiz + "/" + sub);
    ::chmod(QFile::encodeName(raiz + "/run").constData(), 0700);
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", raiz + "/home");
    e.insert("XDG_CONFIG_HOME", raiz + "/config");
    e.insert("XDG_DATA_HOME", raiz + "/data");
    e.insert("XDG_RUNTIME_DIR", raiz + "/run");
    e.insert("PELLMORA_CARPETA", datos(raiz));
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("PELLMORA_CAPTURA", raiz + "/foto.png");
    e.insert("PELLMORA_ESCENARIO", escenario);
    for (const char* v : {"PELLMORA_LLAVES_PRUEBA", "PELLMORA_FRASE_PRUEBA", "PELLMORA_CONSERVAR", "PELLMORA_BENCH_TABS"})
        e.remove(v);
    return e;
}

inline std::unique_ptr<QProcess> arrancar(const QProcessEnvironment& e, const QString& carpeta = {}) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(e);
    if (!carpeta.isEmpty()) p->setWorkingDirectory(carpeta);
    p->start(apoyo::ejecutablePellmora(), {});
    return p;
}

// The report lines among what the run wrote on standard error (a tag in capitals and a blank
// first); the keyring's and the toolkit's own messages are left out.
inline QStringList lineasDeReporte(const QByteArray& errores) {
    static const QRegularExpression kTag(QStringLiteral("^[A-Z]{3,} "));
    QStringList r;
    for (const QString& l : QString::fromUtf8(errores).split(u'\n'))
        if (kTag.match(l).hasMatch()) r << l;
    return r;
}

// The tabs of every pane in the session saved in the data folder `datos`.
inline QJsonArray pestanasEn(const QString& datos) {
    QFile f(datos + "/sesion.json");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QJsonArray r;
    for (const QJsonValue panel : QJsonDocument::fromJson(f.readAll()).object().value("paneles").toArray())
        for (const QJsonValue p : panel.toObject().value("pestanas").toArray()) r.append(p);
    return r;
}

// The tabs saved when the run ended.
inline QJsonArray pestanasGuardadas(const QString& raiz) { return pestanasEn(datos(raiz)); }

// The pictures the end snapshot wrote: raiz/foto.png, raiz/foto-1.png...
inline int fotosEscritas(const QString& raiz) {
    int n = 0;
    while (QFile::exists(n == 0 ? raiz + "/foto.png" : raiz + QStringLiteral("/foto-%1.png").arg(n))) ++n;
    return n;
}

}  // namespace corrida
