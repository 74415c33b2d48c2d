// Private temporary folders and the start-up cleanup of those a killed run left: a folder
// goes only when no live process holds it, nothing serves in it, and it is not brand new.
#include "platform/CarpetaPrivada.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// As if made ten minutes ago.
void envejecer(const QString& ruta) {
    const time_t antes = std::time(nullptr) - 600;
    const timeval t[2] = {{antes, 0}, {antes, 0}};
    ::utimes(QFile::encodeName(ruta).constData(), t);
}

QString hacer(const QString& carpeta, const QString& nombre) {
    const QString r = carpeta + QLatin1Char('/') + nombre;
    QDir().mkpath(r);
    QFile f(r + QStringLiteral("/dentro"));
    f.open(QIODevice::WriteOnly);
    f.write("x");
    f.close();
    envejecer(r);
    return r;
}

TEST(CarpetaPrivada, IsPrivateHeldAndGoesWithItsObject) {
    apoyo::CarpetaTemporal tmp;
    QString ruta;
    {
        CarpetaPrivada c(tmp.ruta(), QStringLiteral("pellmora-intento-"));
        ASSERT_TRUE(c.valida());
        ruta = c.ruta();
        EXPECT_TRUE(QFileInfo(ruta).fileName().startsWith(QStringLiteral("pellmora-intento-")));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(ruta).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        QFile(c.archivo(QStringLiteral("marca"))).open(QIODevice::WriteOnly);
        envejecer(ruta);
        // Its own process holds it: the cleanup leaves it.
        EXPECT_EQ(CarpetaPrivada::quitarHuerfanasEn(tmp.ruta()), 0);
        EXPECT_TRUE(QFileInfo::exists(c.archivo(QStringLiteral("marca"))));
    }
    EXPECT_FALSE(QFileInfo::exists(ruta));
    EXPECT_FALSE(CarpetaPrivada(QStringLiteral("/no/existe"), QStringLiteral("pellmora-ssh-")).valida());
}

// What each folder of a dead run, a live one or someone else looks like to the cleanup.
TEST(CarpetaPrivada, OnlyFoldersOfDeadRunsGo) {
    apoyo::CarpetaTemporal tmp;
    const QString t = tmp.ruta();

    // Held by another live process, then that process is killed with SIGKILL.
    const QString sostenida = hacer(t, QStringLiteral("pellmora-ssh-vivo01"));
    QProcess dueno;
    // flock keeps the lock to itself ("-o"): its command, which ends when its input does, holds none.
    dueno.start(QStringLiteral("/usr/bin/flock"), {QStringLiteral("-o"), QStringLiteral("-x"), sostenida, QStringLiteral("/bin/sh"),
                                                  QStringLiteral("-c"), QStringLiteral("echo listo; read x")});
    ASSERT_TRUE(dueno.waitForReadyRead(20000));
    // Something still listens in an agent's folder that nobody locked.
    const QString agente = hacer(t, QStringLiteral("pellmora-agente-abc123"));
    const int escucha = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un dir {};
    dir.sun_family = AF_UNIX;
    const QByteArray sock = QFile::encodeName(agente + QStringLiteral("/agente"));
    ASSERT_LT(size_t(sock.size()), sizeof(dir.sun_path));
    std::memcpy(dir.sun_path, sock.constData(), size_t(sock.size()));
    ASSERT_EQ(::bind(escucha, reinterpret_cast<sockaddr*>(&dir), sizeof(dir)), 0);
    ASSERT_EQ(::listen(escucha, 1), 0);
    envejecer(agente);

    const QString muerta = hacer(t, QStringLiteral("pellmora-intento-muerto"));
    const QString vieja = hacer(t, QStringLiteral("pellmora-ssh-viejo9"));
    const QString marcas = hacer(t, QStringLiteral("pellmora-marcas-a1b2c3"));
    // A capture run's folder of test files.
    const QString captura = hacer(t, QStringLiteral("pellmora-captura-d4e5f6"));
    // Just made: its maker may be about to take hold of it.
    const QString joven = t + QStringLiteral("/pellmora-agente-joven1");
    QDir().mkpath(joven);
    const QString ajena = hacer(t, QStringLiteral("pellmora-otra-cosa"));
    const QString archivo = t + QStringLiteral("/pellmora-ssh-archivo");
    QFile(archivo).open(QIODevice::WriteOnly);
    // A link with one of our names leads elsewhere: neither it nor what it leads to goes.
    const QString lejos = hacer(t, QStringLiteral("lejos"));
    ASSERT_TRUE(QFile::link(lejos, t + QStringLiteral("/pellmora-ssh-enlace")));

    EXPECT_EQ(CarpetaPrivada::quitarHuerfanasEn(t), 4);
    EXPECT_FALSE(QFileInfo::exists(muerta));
    EXPECT_FALSE(QFileInfo::exists(vieja));
    EXPECT_FALSE(QFileInfo::exists(marcas));
    EXPECT_FALSE(QFileInfo::exists(captura));
    for (const QString& queda : {sostenida, agente, joven, ajena, archivo, lejos + QStringLiteral("/dentro")})
        EXPECT_TRUE(QFileInfo::exists(queda)) << queda.toStdString();
    EXPECT_TRUE(QFileInfo(t + QStringLiteral("/pellmora-ssh-enlace")).isSymLink());

    // The holder dies without a word, and the agent stops listening: their folders go next.
    dueno.kill();
    ASSERT_TRUE(dueno.waitForFinished(20000));
    ::close(escucha);
    EXPECT_EQ(CarpetaPrivada::quitarHuerfanasEn(t), 2);
    EXPECT_FALSE(QFileInfo::exists(sostenida));
    EXPECT_FALSE(QFileInfo::exists(agente));
    EXPECT_TRUE(QFileInfo::exists(joven));
}

}  // namespace
