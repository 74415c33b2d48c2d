// The end of a capture run as an outside tool counts on it: the end picture comes no earlier
// than the scenario's final wait, measured from the dispatcher's run, and the run ends by
// itself with its pictures. A "web-" run lasts its long wait with the photo channel open.
#include "capture/CorridaCaptura.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace {

// How much shorter than the final wait a told span may read: timers' rounding, with room.
constexpr qint64 kHolgura = 1000;

struct Caso {
    const char* escenario;
    double espera;  // seconds
    int fotos;      // pictures of the end snapshot: the main window, then a sheet
};

const Caso kCasos[] = {
    {"", 3.5, 1},
    // No scenario has this name (wrong case): only the end picture.
    {"Local", 3.5, 1},
    // The sheet is on show with the keyboard in its field by then.
    {"terminal", 3.5, 2},
    {"barra", 8, 1},
};

std::vector<CorridaCaptura*>& corridas() {
    static std::vector<CorridaCaptura*> c;
    return c;
}

// The photo channel's folder of the run, its own.
QString canal(const CorridaCaptura& c) { return c.casa() + "/run/pellmora-demo"; }

CorridaCaptura*& web() {
    static CorridaCaptura* c = nullptr;
    return c;
}

// Once the dispatcher has run, asks the running web-demo for a picture, once.
void pedirFoto(const CorridaCaptura& c) {
    static bool pedida = false;
    if (pedida || c.momentoDe(QStringLiteral("] captura: despachador")) < 0) return;
    pedida = true;
    const QString carpeta = canal(c);
    ASSERT_TRUE(QDir().mkpath(carpeta));
    ASSERT_EQ(::chmod(QFile::encodeName(carpeta).constData(), 0700), 0);
    const QByteArray orden = "foto " + QFile::encodeName(c.casa() + "/pedida.png");
    QFile f(carpeta + "/orden.nueva");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(orden), orden.size());
    f.close();
    ASSERT_EQ(std::rename(QFile::encodeName(carpeta + "/orden.nueva").constData(),
                          QFile::encodeName(carpeta + "/orden").constData()),
              0);
}

bool respondida(const CorridaCaptura& c) { return !c.empiezan(QStringLiteral("FOTO ")).isEmpty(); }

[[maybe_unused]] const bool registradas = LoteCaptura::registrar([] {
    for (const Caso& caso : kCasos) {
        CorridaCaptura& c = LoteCaptura::nueva(QString::fromUtf8(caso.escenario));
        c.conTraza();
        corridas().push_back(&c);
    }
    // Its 600 s are not waited for: once the channel has answered after the dispatcher ran,
    // it is ended through the quit path of a signal, as the channel has no command to end it.
    CorridaCaptura& w = LoteCaptura::nueva(QStringLiteral("web-demo"), respondida, pedirFoto);
    w.conTraza();
    const QString run = w.casa() + "/run";
    QDir().mkpath(run);
    ::chmod(QFile::encodeName(run).constData(), 0700);
    w.entorno().insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    web() = &w;
});

TEST(EsperasFinales, TheEndPictureComesNoEarlierThanTheFinalWaitAndTheRunEndsByItself) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    ASSERT_EQ(corridas().size(), std::size(kCasos));
    for (size_t i = 0; i < std::size(kCasos); ++i) {
        const Caso& caso = kCasos[i];
        const CorridaCaptura& c = *corridas()[i];
        SCOPED_TRACE(caso.escenario);
        const std::string todo = c.lineas().join('\n').toStdString();
        EXPECT_TRUE(c.termino());
        EXPECT_EQ(c.estado(), 0) << todo;
        EXPECT_TRUE(c.salida().isEmpty());
        const qint64 duro = c.desdeDespachador();
        ASSERT_GE(duro, 0) << todo;
        EXPECT_GE(duro, qint64(caso.espera * 1000) - kHolgura) << duro << " ms";
        // The pictures of the visible windows, and no more.
        const QImage principal(c.foto(), "PNG");
        EXPECT_FALSE(principal.isNull());
        EXPECT_GE(principal.width(), 900);  // the main window at its least size or more
        const QString ultima = QFileInfo(c.foto()).path() + QStringLiteral("/foto-%1.png");
        for (int k = 1; k < caso.fotos; ++k) EXPECT_FALSE(QImage(ultima.arg(k), "PNG").isNull()) << k;
        EXPECT_FALSE(QFile::exists(ultima.arg(caso.fotos)));
    }
}

TEST(EsperasFinales, AWebRunLastsWithItsPhotoChannelOpen) {
    REQUIERE_CAJA();
    EXPECT_TRUE(LoteCaptura::correr());
    ASSERT_TRUE(web());
    const CorridaCaptura& c = *web();
    const std::string todo = c.lineas().join('\n').toStdString();
    // Still running after the dispatcher: the channel took the command and answered it.
    const QStringList respuestas = c.empiezan(QStringLiteral("FOTO "));
    ASSERT_EQ(respuestas.size(), 1) << todo;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^FOTO ok .*/pedida\\.png \\d+x\\d+$")).match(respuestas[0]).hasMatch())
        << respuestas[0].toStdString();
    EXPECT_FALSE(QImage(c.casa() + "/pedida.png", "PNG").isNull());
    // Nothing of the end picture: the run was ended long before its wait was over.
    EXPECT_FALSE(QFile::exists(c.foto()));
    EXPECT_EQ(c.estado(), 0) << todo;
}

}  // namespace
