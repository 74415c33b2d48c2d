#include "platform/AvisosDeArchivos.h"
#include "platform/Escritor.h"
#include "platform/Preferencias.h"
#include "support/Apoyo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int modo(const QString& ruta) {
    struct stat st {};
    ::stat(QFile::encodeName(ruta).constData(), &st);
    return int(st.st_mode & 07777);
}

// Notices that reach the app, collected instead of shown.
struct Avisos {
    QStringList vistos;
    Avisos() {
        AvisosDeArchivos::compartidos().fijarDestino([this](const QString& t) { vistos << t; });
        tomar();
        vistos.clear();
    }
    ~Avisos() { AvisosDeArchivos::compartidos().fijarDestino({}); }
    QStringList tomar() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return std::exchange(vistos, {});
    }
};

}  // namespace

// A write that comes up short (a size limit makes write() take part of the bytes, then fail)
// leaves the good file as it was and no temporary beside it; the next try succeeds.
TEST(EscrituraAtomica, AShortWriteNeverReplacesAGoodFile) {
    apoyo::CarpetaTemporal tmp;
    const QString ruta = tmp.archivo(QStringLiteral("libreta.json"));
    const QByteArray bueno(3000, 'a'), grande(200000, 'b');
    ASSERT_TRUE(Escritor::escribirAtomico(ruta, bueno));
    EXPECT_EQ(modo(ruta), 0600);
    QString razon;
    {
        apoyo::LimiteDeArchivo limite(49152);
        EXPECT_FALSE(Escritor::escribirAtomico(ruta, grande, &razon));
    }
    EXPECT_FALSE(razon.isEmpty());
    EXPECT_EQ(leer(ruta), bueno);
    EXPECT_EQ(QDir(tmp.ruta()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("libreta.json")});
    ASSERT_TRUE(Escritor::escribirAtomico(ruta, grande));
    EXPECT_EQ(leer(ruta), grande);
}

// The same on a file system that is really full.
TEST(EscrituraAtomica, AFullDiskLeavesTheOldFile) {
    apoyo::DiscoChico disco(64 * 1024);
    if (!disco.listo()) GTEST_SKIP() << disco.razon().toStdString();
    const QString ruta = disco.ruta() + QStringLiteral("/preferencias.json");
    ASSERT_TRUE(Escritor::escribirAtomico(ruta, QByteArray(2000, 'x')));
    QString razon;
    EXPECT_FALSE(Escritor::escribirAtomico(ruta, QByteArray(300000, 'y'), &razon));
    EXPECT_FALSE(razon.isEmpty());
    EXPECT_EQ(leer(ruta), QByteArray(2000, 'x'));
    EXPECT_EQ(QDir(disco.ruta()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("preferencias.json")});
}

// One notice per folder while its saves keep failing; a success there ends the episode.
TEST(AvisosDeArchivos, AFailureIsToldOncePerFolder) {
    Avisos avisos;
    AvisosDeArchivos& a = AvisosDeArchivos::compartidos();
    const QString uno = QStringLiteral("/datos/uno/libreta.json"), otro = QStringLiteral("/datos/uno/nube.json");
    a.informar(uno, false, QStringLiteral("No space left on device"));
    a.informar(uno, false, QStringLiteral("No space left on device"));
    a.informar(otro, false, QStringLiteral("No space left on device"));
    QStringList vistos = avisos.tomar();
    ASSERT_EQ(vistos.size(), 1);
    EXPECT_TRUE(vistos[0].contains(QStringLiteral("/datos/uno"))) << vistos[0].toStdString();
    EXPECT_TRUE(vistos[0].contains(QStringLiteral("No space left on device")));
    a.informar(uno, true, {});  // the other file still fails: still the same episode
    a.informar(uno, false, QStringLiteral("Read-only file system"));
    EXPECT_TRUE(avisos.tomar().isEmpty());
    a.informar(QStringLiteral("/otra/preferencias.json"), false, QStringLiteral("Disk quota exceeded"));
    EXPECT_EQ(avisos.tomar().size(), 1);
    a.informar(otro, true, {});
    a.informar(uno, true, {});
    a.informar(uno, false, QStringLiteral("Read-only file system"));
    vistos = avisos.tomar();
    ASSERT_EQ(vistos.size(), 1);
    EXPECT_TRUE(vistos[0].contains(QStringLiteral("Read-only file system")));
    a.informar(uno, true, {});
    a.informar(QStringLiteral("/otra/preferencias.json"), true, {});
}

// Settings: a failed save keeps the old file and is told; the next setting writes everything.
TEST(Preferencias, AFailedSaveKeepsTheFileAndTheNextChangeWritesAll) {
    Avisos avisos;
    apoyo::CarpetaTemporal tmp;
    const QString archivo = tmp.archivo(QStringLiteral("Pellmora/preferencias.json"));
    Preferencias p(archivo);
    p.fijar(QStringLiteral("tema"), QStringLiteral("claro"));
    EXPECT_EQ(modo(QFileInfo(archivo).absolutePath()), 0700);
    EXPECT_EQ(modo(archivo), 0600);
    const QByteArray antes = leer(archivo);
    {
        apoyo::LimiteDeArchivo limite(100);
        p.fijar(QStringLiteral("atajos"), QString(4000, QLatin1Char('k')));
    }
    EXPECT_EQ(leer(archivo), antes);
    const QStringList vistos = avisos.tomar();
    ASSERT_EQ(vistos.size(), 1);
    EXPECT_TRUE(vistos[0].contains(QFileInfo(archivo).absolutePath())) << vistos[0].toStdString();
    p.fijar(QStringLiteral("fuente"), 14);
    Preferencias otra(archivo);
    EXPECT_EQ(otra.texto(QStringLiteral("tema")), QStringLiteral("claro"));
    EXPECT_EQ(otra.texto(QStringLiteral("atajos")).size(), 4000);
    EXPECT_EQ(otra.numero(QStringLiteral("fuente")), 14);
}

// A settings file that cannot be read is kept aside before the next setting replaces it,
// the user told once; the same broken bytes are not kept twice.
TEST(Preferencias, ACorruptFileIsKeptAsideFirst) {
    Avisos avisos;
    apoyo::CarpetaTemporal tmp;
    const QByteArray roto = R"({"tema": "claro", "atajos": )";
    ASSERT_TRUE(tmp.escribir(QStringLiteral("preferencias.json"), roto));
    const QString archivo = tmp.archivo(QStringLiteral("preferencias.json"));
    {
        Preferencias p(archivo);
        EXPECT_FALSE(p.contiene(QStringLiteral("tema")));
        ASSERT_FALSE(p.apartado().isEmpty());
        EXPECT_EQ(leer(p.apartado()), roto);
        EXPECT_EQ(modo(p.apartado()), 0600);
        const QStringList vistos = avisos.tomar();
        ASSERT_EQ(vistos.size(), 1);
        EXPECT_TRUE(vistos[0].contains(QFileInfo(p.apartado()).fileName())) << vistos[0].toStdString();
        p.fijar(QStringLiteral("fuente"), 15);
        EXPECT_EQ(leer(p.apartado()), roto);
    }
    // Broken again in the same way: the copy already there is enough.
    ASSERT_TRUE(tmp.escribir(QStringLiteral("preferencias.json"), roto));
    Preferencias p(archivo);
    EXPECT_FALSE(p.contiene(QStringLiteral("fuente")));
    EXPECT_TRUE(p.apartado().isEmpty());
    EXPECT_TRUE(avisos.tomar().isEmpty());
    EXPECT_EQ(QDir(tmp.ruta()).entryList({QStringLiteral("preferencias.json.ilegible-*")}, QDir::Files).size(), 1);
}
