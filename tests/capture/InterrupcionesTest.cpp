// A capture run cut short, as a desktop cuts it: a signal (a logout, `kill`, Ctrl+C in the
// shell that started it) or the display going away under it. Whoever started the run learns
// from its status that it did not go through, and what the run had made by then is gone: its
// folder on the server, its address-book entry and tmux session, its files on this machine.
// A run killed outright can undo nothing: the next start sweeps its private folder.
#include "capture/CorridaSSH.h"
#include "capture/PantallaVirtual.h"
#include "sessions/Tmux.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <memory>
#include <utime.h>

namespace {

// A server whose tar takes in nothing for a long while: a transfer to it starts and stays
// under way, its folder made, until the run is cut.
struct ServidorAtascado {
    apoyo::CarpetaTemporal dir;
    std::unique_ptr<ServidorSSH> servidor;

    ServidorAtascado() {
        dir.escribir(QStringLiteral("tar"), "#!/bin/sh\nexec sleep 20\n", 0755);
        servidor = ServidorSSH::conCarpetas({{dir.archivo(QStringLiteral("tar")), QStringLiteral("/usr/bin/tar")}});
    }
};

// What the scenarios make in the server's /tmp (this machine's), by prefix.
QSet<QString> carpetasRemotas() {
    static const QRegularExpression nuestra(QStringLiteral("^ft-(prueba|avance)-[0-9a-f]{16}$"));
    QSet<QString> r;
    for (const QString& n : QDir(QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (nuestra.match(n).hasMatch()) r.insert(n);
    return r;
}

enum class Corte {
    senal,     // the signal of the case
    pantalla,  // the X server the run shows on goes away
};

struct Caso {
    const char* escenario;
    Corte corte;
    int senal;              // for Corte::senal
    const char* hastaLinea;  // the run is cut once it has written a line that matches this
    bool remota;            // by then it has made a folder on the server, and files here
};

const Caso kCasos[] = {
    // An upload under way into the run's folder on the server, its test files here.
    {"avance", Corte::senal, SIGTERM, "^AVANCE ", true},
    // The folder made and entered, its upload under way.
    {"sftpops", Corte::senal, SIGINT, "^PASO entrar: ok ", true},
    // The saved terminal in the address book, its tmux session alive.
    {"guardar", Corte::senal, SIGHUP, "^GUARDAR sesion=pellmora-[0-9a-f]{8} viva=true$", false},
    {"avance", Corte::pantalla, 0, "^AVANCE ", true},
    {"guardar", Corte::pantalla, 0, "^GUARDAR sesion=pellmora-[0-9a-f]{8} viva=true$", false},
};

std::string nombre(const Caso& c) {
    return std::string(c.escenario) + (c.corte == Corte::senal ? " señal " + std::to_string(c.senal) : " sin pantalla");
}

TEST(Interrupciones, ARunCutShortEndsWithAFailureAndLeavesNothingBehind) {
    REQUIERE_CAJA();
    const ServidorAtascado atascado;
    REQUIERE_SSHD(*atascado.servidor);
    const ServidorSSH& srv = *atascado.servidor;
    apoyo::CarpetaTemporal dir;

    // One after the other: what appears in /tmp while a run goes is that run's.
    int i = 0;
    for (const Caso& caso : kCasos) {
        SCOPED_TRACE(nombre(caso));
        std::unique_ptr<PantallaVirtual> pantalla;
        auto c = std::make_unique<CorridaSSH>(dir.archivo(QString::number(i++)), QString::fromLatin1(caso.escenario));
        c->agregar(CorridaSSH::entradaDe(srv, QStringLiteral("Cantera")));
        c->conocer(srv);
        if (caso.corte == Corte::pantalla) {
            pantalla = std::make_unique<PantallaVirtual>();
            ASSERT_TRUE(pantalla->lista()) << pantalla->razon().toStdString();
            c->variable(QStringLiteral("DISPLAY"), pantalla->display());
            c->variable(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        const QSet<QString> antes = carpetasRemotas();
        ASSERT_TRUE(c->arrancar()) << c->motivo().toStdString();
        const QStringList hasta = c->esperar({QRegularExpression(QString::fromLatin1(caso.hastaLinea))}, 120000);
        ASSERT_EQ(hasta.size(), 1) << c->texto().toStdString();

        // What the run has made by now (the server's /tmp is this machine's, where other runs
        // of these scenarios may come and go meanwhile).
        const QSet<QString> suyas = carpetasRemotas() - antes;
        if (caso.remota) {
            EXPECT_GE(suyas.size(), 1) << c->texto().toStdString();
            EXPECT_EQ(c->restos().size(), 1) << c->texto().toStdString();
        }
        QString sesion;
        if (const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("sesion=(pellmora-[0-9a-f]{8})")).match(hasta[0]);
            m.hasMatch()) {
            sesion = m.captured(1);
            ASSERT_TRUE(Tmux::viva(sesion));
        }

        if (caso.corte == Corte::senal) {
            EXPECT_TRUE(c->senal(caso.senal)) << c->texto().toStdString();
            // As a shell tells a command that signal ended.
            EXPECT_EQ(c->estado(), 128 + caso.senal) << c->texto().toStdString();
        } else {
            pantalla.reset();
            EXPECT_TRUE(c->termino(90000)) << c->texto().toStdString();
            EXPECT_NE(c->estado(), 0) << c->texto().toStdString();
        }
        // No end picture: the run did not get there.
        EXPECT_FALSE(QFile::exists(c->foto())) << c->texto().toStdString();

        // Gone when the run has ended; another run's goes with that run.
        auto quedan = [&suyas] {
            QStringList r;
            for (const QString& n : suyas)
                if (QFileInfo::exists(QStringLiteral("/tmp/") + n)) r << n;
            return r;
        };
        apoyo::esperar([&] { return quedan().isEmpty(); }, 30000);
        EXPECT_EQ(quedan(), QStringList());
        EXPECT_EQ(c->restos(), QStringList()) << c->texto().toStdString();
        if (!sesion.isEmpty()) {
            EXPECT_FALSE(Tmux::viva(sesion)) << sesion.toStdString();
            if (Tmux::viva(sesion)) Tmux::matar(sesion);
            QFile libreta(dir.archivo(QString::number(i - 1)) + QStringLiteral("/data/Pellmora/libreta.json"));
            ASSERT_TRUE(libreta.open(QIODevice::ReadOnly));
            const QByteArray texto = libreta.readAll();
            QStringList nombres;
            for (const QJsonValue s : QJsonDocument::fromJson(texto).object().value(QStringLiteral("servidores")).toArray())
                nombres << s.toObject().value(QStringLiteral("nombre")).toString();
            EXPECT_EQ(nombres, QStringList{QStringLiteral("Cantera")}) << texto.constData();
        }
    }
}

// Killed outright, a run undoes nothing; its private folder is no longer held, and the next
// start removes it once it is old enough not to be one just being made.
TEST(Interrupciones, TheNextStartSweepsThePrivateFolderOfARunKilledOutright) {
    REQUIERE_CAJA();
    const ServidorAtascado atascado;
    REQUIERE_SSHD(*atascado.servidor);
    const ServidorSSH& srv = *atascado.servidor;
    apoyo::CarpetaTemporal dir;
    const QString raiz = dir.archivo(QStringLiteral("corrida"));

    QStringList dejadas;
    const QSet<QString> previas = carpetasRemotas();
    {
        CorridaSSH c(raiz, QStringLiteral("avance"));
        c.agregar(CorridaSSH::entradaDe(srv, QStringLiteral("Cantera")));
        c.conocer(srv);
        ASSERT_TRUE(c.arrancar()) << c.motivo().toStdString();
        ASSERT_EQ(c.esperar({QRegularExpression(QStringLiteral("^AVANCE "))}, 120000).size(), 1) << c.texto().toStdString();
        EXPECT_TRUE(c.senal(SIGKILL));
        dejadas = c.restos();
        ASSERT_EQ(dejadas.size(), 1);
        // Ten minutes old.
        const QByteArray ruta = QFile::encodeName(c.temporal() + u'/' + dejadas[0]);
        const time_t antes = std::time(nullptr) - 600;
        const utimbuf tiempos{antes, antes};
        ASSERT_EQ(::utime(ruta.constData(), &tiempos), 0);
        // What the killed run's remote step left is no concern here.
        for (const QString& n : carpetasRemotas() - previas) QDir(QStringLiteral("/tmp/") + n).removeRecursively();
    }
    // Any start will do: a run that opens nothing, over the same temporary folder.
    CorridaSSH otra(raiz, QString());
    ASSERT_TRUE(otra.arrancar()) << otra.motivo().toStdString();
    EXPECT_TRUE(otra.termino(120000)) << otra.texto().toStdString();
    EXPECT_EQ(otra.estado(), 0) << otra.texto().toStdString();
    EXPECT_FALSE(QFileInfo::exists(otra.temporal() + u'/' + dejadas[0]));
}

}  // namespace
