// Capture mode as scripts use it: the real executable, started with the capture variables,
// must end by itself with its pictures written.
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace {

struct Corrida {
    const char* escenario;  // nullptr: variable not set
    const char* linea;      // a report line the run must write, or nullptr
};

const Corrida kCorridas[] = {
    {nullptr, nullptr},
    // Wrong case matches nothing.
    {"Local", nullptr},
    {"local", nullptr},
};

TEST(ProcesoCaptura, EndsByItselfWithItsPicture) {
    REQUIERE_CAJA();
    // Side by side, each run with folders of its own so that their saved sessions do not meet.
    apoyo::CarpetaTemporal dir;
    std::vector<std::unique_ptr<QProcess>> procesos;
    for (size_t i = 0; i < std::size(kCorridas); ++i) {
        const QString raiz = dir.archivo(QString::number(i));
        for (const char* sub : {"home", "config", "data"}) ASSERT_TRUE(QDir().mkpath(raiz + "/" + sub));
        auto e = QProcessEnvironment::systemEnvironment();
        e.insert("HOME", raiz + "/home");
        e.insert("XDG_CONFIG_HOME", raiz + "/config");
        e.insert("XDG_DATA_HOME", raiz + "/data");
        e.insert("PELLMORA_CARPETA", raiz + "/data/Pellmora");
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.insert("PELLMORA_CAPTURA", raiz + "/foto.png");
        if (kCorridas[i].escenario) e.insert("PELLMORA_ESCENARIO", kCorridas[i].escenario);
        else e.remove("PELLMORA_ESCENARIO");
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(e);
        p->start(apoyo::ejecutablePellmora(), {});
        ASSERT_TRUE(p->waitForStarted());
        procesos.push_back(std::move(p));
    }
    for (size_t i = 0; i < procesos.size(); ++i) {
        QProcess& p = *procesos[i];
        const char* nombre = kCorridas[i].escenario ? kCorridas[i].escenario : "(sin escenario)";
        // Nothing to wait for: the picture comes once the window shows. The bound only guards
        // against a run that never ends.
        ASSERT_TRUE(p.waitForFinished(60000)) << nombre;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << nombre;
        EXPECT_EQ(p.exitCode(), 0) << nombre;
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty()) << nombre;
        const QByteArray errores = p.readAllStandardError();
        if (kCorridas[i].linea) EXPECT_TRUE(errores.contains(kCorridas[i].linea)) << nombre << errores.constData();
        else EXPECT_FALSE(errores.contains("PENDIENTE")) << nombre;

        const QString foto = dir.archivo(QString::number(i)) + "/foto.png";
        const QImage imagen(foto, "PNG");
        EXPECT_FALSE(imagen.isNull()) << nombre;
        EXPECT_GE(imagen.width(), 900) << nombre;  // the main window at its least size or more
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(foto).constData(), &st), 0) << nombre;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << nombre;
        // One visible window: nothing written under a later window's name.
        EXPECT_FALSE(QFile::exists(dir.archivo(QString::number(i)) + "/foto-1.png")) << nombre;
    }
}

}  // namespace
