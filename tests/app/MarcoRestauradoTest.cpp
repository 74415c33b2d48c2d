// The real executable on a 1280×720 screen (the offscreen platform given that screen) with a
// session saved on a bigger one: the window comes back whole inside the screen.
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// "{{x, y}, {w, h}}" with the origin at the bottom left of a screen `alto` high, as a
// rectangle with its origin at the top left.
QRect marcoArriba(const QString& texto, int alto) {
    QList<int> v;
    static const QRegularExpression numero(QStringLiteral("-?\\d+(\\.\\d+)?"));
    for (auto it = numero.globalMatch(texto); it.hasNext();) v << int(it.next().captured().toDouble());
    if (v.size() != 4) return {};
    return QRect(v[0], alto - (v[1] + v[3]), v[2], v[3]);
}

}  // namespace

TEST(MarcoRestaurado, AFrameSavedOnABiggerScreenComesBackInsideThisOne) {
    REQUIERE_CAJA();
    apoyo::CarpetaTemporal raiz;
    const QString datos = raiz.archivo(QStringLiteral("datos"));
    ASSERT_TRUE(QDir().mkpath(datos));
    ASSERT_TRUE(QDir().mkpath(raiz.archivo(QStringLiteral("config/Pellmora"))));
    raiz.escribir(QStringLiteral("pantallas.json"),
                  R"({"screens": [{"name": "portatil", "x": 0, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96}]})");
    // One plain terminal, in a window 1850×1000 whose top was 100 above this screen's top.
    raiz.escribir(QStringLiteral("datos/sesion.json"), QStringLiteral(R"({
    "limpio": false,
    "mosaico": [],
    "orientacion": "horizontal",
    "panelActivo": 0,
    "paneles": [{"activa": 0, "pestanas": [{"directorio": "%1", "rutaDerecha": "", "rutaIzquierda": "",
                                            "sftp": false, "titulo": "Terminal", "tituloManual": false}]}],
    "ventana": "{{-40, -180}, {1850, 1000}}",
    "vertical": false
})").arg(raiz.ruta()).toUtf8());

    auto e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + raiz.archivo(QStringLiteral("pantallas.json")));
    e.insert(QStringLiteral("PELLMORA_CARPETA"), datos);
    e.insert(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1"));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), raiz.archivo(QStringLiteral("config")));
    e.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    e.remove(QStringLiteral("PELLMORA_CAPTURA"));
    e.remove(QStringLiteral("PELLMORA_SIMULAR_ACTUALIZACION"));
    QProcess app;
    app.setProcessEnvironment(e);
    app.start(apoyo::ejecutablePellmora(), {});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray traza;
    ASSERT_TRUE(apoyo::esperar([&] {
        traza += app.readAllStandardError();
        return traza.contains("ventana: marco restaurado") || app.state() == QProcess::NotRunning;
    }, 60000));
    ASSERT_TRUE(traza.contains("ventana: marco restaurado")) << traza.constData();
    // The frame the app keeps in its session is where the window is.
    auto marco = [&] {
        QFile f(datos + QStringLiteral("/sesion.json"));
        if (!f.open(QIODevice::ReadOnly)) return QRect();
        return marcoArriba(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("ventana")).toString(), 720);
    };
    const QRect pantalla(0, 0, 1280, 720);
    // The last save at quit records the frame the window has.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(20000));
    traza += app.readAllStandardError();
    const QRect m = marco();
    ASSERT_TRUE(m.isValid()) << traza.constData();
    EXPECT_TRUE(pantalla.contains(m)) << m.x() << "," << m.y() << " " << m.width() << "×" << m.height();
    // As large as the screen, less the frame the window system draws around it.
    EXPECT_GE(m.width(), pantalla.width() - 16);
    EXPECT_GE(m.height(), pantalla.height() - 40);
}
