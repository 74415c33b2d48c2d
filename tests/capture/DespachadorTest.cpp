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
    bool hastaLaEspera;  // runs until then for an outside tool, with no last step to wait for
};

// Outside tools count on these: the end picture never comes earlier.
const CasoEspera kEsperas[] = {
    {"cambios", 60, false},        {"clics", 60, true},         {"plegar", 60, false},       {"benchmark", 900, true},
    {"web-terminal", 600, true},   {"web-sftp", 600, true},     {"web-grupos", 600, true},   {"web-demo", 600, true},
    {"web-", 600, true},           {"fichas", 300, true},       {"barra", 8, false},         {"orden", 14, false},
    {"grupos", 60, false},         {"esquema", 60, false},      {"sftpops", 120, false},     {"arrastre", 120, false},
    {"sftpdrag", 120, false},      {"sftpclics", 120, true},    {"avance", 120, false},      {"migas", 120, true},
    {"ssh:torvel1", 9, false},     {"ssh:", 9, false},          {"sftp:Cantera", 9, false},  {"sftp:a:b", 9, false},
    {"dividir", 9, false},         {"dos", 9, false},           {"unir", 9, false},          {"unir-der", 9, false},
    {"unir-cerrar", 9, false},     {"titulos", 9, false},       {"falla", 9, false},         {"guardar", 9, false},
    {"guardar-ocupada", 9, false}, {"local", 3.5, false},       {"editor", 3.5, false},      {"terminal", 3.5, false},
    {"reabrir", 3.5, false},       {"menus", 3.5, false},       {"muchas", 3.5, false},      {"llaves", 3.5, false},
    {"claves", 3.5, false},        {"", 3.5, false},            {"Local", 3.5, false},       {"sshx", 3.5, false},
    {"ssh", 3.5, false},           {"Web-demo", 3.5, false},    {"benchmarks", 3.5, false},
};

TEST(Despachador, FinalWaitOfEachScenario) {
    for (const CasoEspera& c : kEsperas) {
        EXPECT_DOUBLE_EQ(Despachador::esperaFinal(QString::fromLatin1(c.escenario)), c.segundos) << c.escenario;
        EXPECT_EQ(Despachador::correHastaLaEspera(QString::fromLatin1(c.escenario)), c.hastaLaEspera) << c.escenario;
    }
    // A step that never happens holds the picture back a bounded while only.
    EXPECT_GT(Despachador::kLimiteFinal, 0);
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
