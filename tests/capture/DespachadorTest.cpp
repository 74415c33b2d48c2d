#include "capture/Despachador.h"
#include "support/Apoyo.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CasoEspera {
    const char* escenario;
    double segundos;
};

// Those that report until the run ends, for an outside tool, last their time; every other
// one takes its end picture once its last step has happened, bounded by the common limit.
const CasoEspera kEsperas[] = {
    {"benchmark", 900}, {"web-terminal", 600},   {"web-demo", 600},    {"fichas", 300},   {"migas", 120},
    {"sftpclics", 120}, {"", 120},               {"Local", 120},       {"local", 120},    {"cambios", 120},
    {"clics", 120},     {"barra", 120},          {"orden", 120},       {"grupos", 120},   {"arrastre", 120},
    {"ssh:torvel1", 120}, {"sftp:Cantera", 120}, {"dividir", 120},     {"falla", 120},    {"claves", 120},
};

TEST(Despachador, LimitOfTheEndPictureOfEachScenario) {
    EXPECT_EQ(Despachador::kLimiteFinal, 120);
    for (const CasoEspera& c : kEsperas)
        EXPECT_DOUBLE_EQ(Despachador::limiteFinal(QString::fromLatin1(c.escenario)), c.segundos) << c.escenario;
}

TEST(Despachador, PictureNamesOfLaterWindows) {
    EXPECT_EQ(Despachador::rutaFoto("/tmp/x.png", 0), QStringLiteral("/tmp/x.png"));
    EXPECT_EQ(Despachador::rutaFoto("/tmp/x.png", 1), QStringLiteral("/tmp/x-1.png"));
    EXPECT_EQ(Despachador::rutaFoto("/tmp/a.png.png", 1), QStringLiteral("/tmp/a-1.png-1.png"));
    EXPECT_EQ(Despachador::rutaFoto("/tmp/sin", 2), QStringLiteral("/tmp/sin"));
    EXPECT_EQ(Despachador::rutaFoto("", 0), QString());
}

TEST(Despachador, PicturesAreTheOwnersAloneAndNeverWrittenThroughALink) {
    apoyo::CarpetaTemporal dir;
    QLabel ventana(QStringLiteral("hola"));
    ventana.resize(120, 40);

    // An existing file readable by others is replaced and closed to them.
    ASSERT_TRUE(dir.escribir("a.png", "viejo", 0644));
    ASSERT_TRUE(Despachador::escribirFoto(&ventana, dir.archivo("a.png")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.archivo("a.png")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const QImage leida(dir.archivo("a.png"), "PNG");
    EXPECT_EQ(leida.size(), ventana.grab().size());

    ASSERT_TRUE(dir.escribir("victima", "intacta", 0644));
    ASSERT_EQ(::symlink(QFile::encodeName(dir.archivo("victima")).constData(),
                        QFile::encodeName(dir.archivo("enlace.png")).constData()), 0);
    EXPECT_FALSE(Despachador::escribirFoto(&ventana, dir.archivo("enlace.png")));
    QFile victima(dir.archivo("victima"));
    ASSERT_TRUE(victima.open(QIODevice::ReadOnly));
    EXPECT_EQ(victima.readAll(), QByteArray("intacta"));

    EXPECT_FALSE(Despachador::escribirFoto(&ventana, dir.archivo("no/hay/carpeta.png")));
}

}  // namespace
