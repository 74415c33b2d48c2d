// One running copy per data folder, with real processes of the real executable: a second
// start hands over to the running window and ends; a copy killed mid-run leaves a lock the
// next start takes over; another data folder, and the password-prompt mode, are not held.
#include "app/CopiaUnica.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// One start of the app, offscreen, on a data folder, with its trace collected.
class Arranque {
public:
    Arranque(const apoyo::CarpetaTemporal& raiz, const QString& datos) {
        auto e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("PELLMORA_CARPETA"), datos);
        e.insert(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), raiz.archivo(QStringLiteral("config")));
        e.remove(QStringLiteral("PELLMORA_CAPTURA"));
        e.remove(QStringLiteral("PELLMORA_SIMULAR_ACTUALIZACION"));
        e.remove(QStringLiteral("PELLMORA_ASKPASS_ID"));
        e.remove(QStringLiteral("PELLMORA_ASKPASS_LLAVE"));
        p_.setProcessEnvironment(e);
        p_.start(apoyo::ejecutablePellmora(), {});
    }
    ~Arranque() {
        if (p_.state() == QProcess::NotRunning) return;
        p_.terminate();
        if (!p_.waitForFinished(20000)) p_.kill();
        p_.waitForFinished(5000);
    }
    const QByteArray& traza() {
        traza_ += p_.readAllStandardError();
        return traza_;
    }
    bool dijo(const char* texto) { return traza().contains(texto); }
    bool enPie() const { return p_.state() != QProcess::NotRunning; }
    // Until the window is up, or the process has ended.
    bool esperarVentana() {
        return apoyo::esperar([&] { return dijo("ventana: a la vista") || !enPie(); }, 60000) && dijo("ventana: a la vista");
    }
    bool esperarFin(int ms = 30000) {
        return apoyo::esperar([&] { return !enPie(); }, ms);
    }
    QProcess& proceso() { return p_; }

private:
    QProcess p_;
    QByteArray traza_;
};

struct Carpetas {
    apoyo::CarpetaTemporal raiz;
    QString datos;
    Carpetas() : datos(raiz.archivo(QStringLiteral("datos"))) {
        QDir().mkpath(datos);
        QDir().mkpath(raiz.archivo(QStringLiteral("config/Pellmora")));
        // No tabs come back and nothing asks at quit.
        raiz.escribir(QStringLiteral("config/Pellmora/preferencias.json"), "{\"reabrirPestanas\": false}");
    }
};

}  // namespace

TEST(CopiaUnica, TheSocketNameFollowsTheFolderNotThePathToIt) {
    apoyo::CarpetaTemporal raiz;
    ASSERT_TRUE(QDir().mkpath(raiz.archivo(QStringLiteral("a"))));
    ASSERT_TRUE(QDir().mkpath(raiz.archivo(QStringLiteral("b"))));
    ASSERT_TRUE(QFile::link(raiz.archivo(QStringLiteral("a")), raiz.archivo(QStringLiteral("enlace"))));
    const QString a = CopiaUnica::nombreSocket(raiz.archivo(QStringLiteral("a")));
    EXPECT_EQ(CopiaUnica::nombreSocket(raiz.archivo(QStringLiteral("enlace"))), a);
    EXPECT_EQ(CopiaUnica::nombreSocket(raiz.archivo(QStringLiteral("b/../a/"))), a);
    EXPECT_NE(CopiaUnica::nombreSocket(raiz.archivo(QStringLiteral("b"))), a);
    // Inside the user's private runtime folder when there is one.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) EXPECT_TRUE(a.startsWith(runtime + QLatin1Char('/'))) << a.toStdString();
}

// The running copy is this test process: the real executable started on its folder asks for
// the window, which is brought up here, and ends without building a window of its own.
TEST(CopiaUnica, ASecondStartAsksTheHolderForItsWindowAndEnds) {
    REQUIERE_CAJA();
    Carpetas c;
    int pedidos = 0;
    CopiaUnica duena(c.datos, [&] { ++pedidos; });
    ASSERT_EQ(duena.tomar(), CopiaUnica::Resultado::primera);
    EXPECT_TRUE(QFileInfo::exists(CopiaUnica::archivoCerrojo(c.datos)));

    // Through a link to the folder: the same folder, however it is named.
    const QString enlace = c.raiz.archivo(QStringLiteral("enlace"));
    ASSERT_TRUE(QFile::link(c.datos, enlace));
    Arranque segunda(c.raiz, enlace);
    ASSERT_TRUE(segunda.esperarFin()) << segunda.traza().constData();
    EXPECT_EQ(segunda.proceso().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(segunda.proceso().exitCode(), 0);
    EXPECT_EQ(pedidos, 1);
    EXPECT_TRUE(segunda.dijo("entregada")) << segunda.traza().constData();
    EXPECT_FALSE(segunda.dijo("ventana: a la vista"));
    // It wrote nothing into the folder that is not its own.
    EXPECT_FALSE(QFileInfo::exists(c.datos + QStringLiteral("/sesion.json")));
    EXPECT_FALSE(QFileInfo::exists(c.datos + QStringLiteral("/libreta.json")));

    // Once the holder lets go, the next start runs.
    duena.soltar();
    Arranque tercera(c.raiz, c.datos);
    EXPECT_TRUE(tercera.esperarVentana()) << tercera.traza().constData();
}

TEST(CopiaUnica, TwoStartsOfTheAppOnOneFolderLeaveOneRunning) {
    REQUIERE_CAJA();
    Carpetas c;
    Arranque primera(c.raiz, c.datos);
    ASSERT_TRUE(primera.esperarVentana()) << primera.traza().constData();

    Arranque segunda(c.raiz, c.datos);
    ASSERT_TRUE(segunda.esperarFin()) << segunda.traza().constData();
    EXPECT_EQ(segunda.proceso().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(segunda.proceso().exitCode(), 0);
    EXPECT_FALSE(segunda.dijo("ventana: a la vista"));
    EXPECT_TRUE(apoyo::esperar([&] { return primera.dijo("ventana: al frente"); }));
    EXPECT_TRUE(primera.enPie());

    // ssh's password-prompt mode on the same folder answers as ever: no window, no hand-over.
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PELLMORA_CARPETA"), c.datos);
    e.insert(QStringLiteral("PELLMORA_ASKPASS_ID"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    e.insert(QStringLiteral("PELLMORA_ASKPASS_HOST"), QStringLiteral("srv.example"));
    const apoyo::Resultado r = apoyo::correr(apoyo::ejecutablePellmora(), {QStringLiteral("ana@srv.example's password: ")}, e);
    ASSERT_TRUE(r.terminado);
    EXPECT_EQ(r.estado, 1);  // no such account in the keyring
    EXPECT_EQ(r.salida, QByteArray());

    // A data folder of its own runs beside it.
    Carpetas otra;
    Arranque aparte(otra.raiz, otra.datos);
    EXPECT_TRUE(aparte.esperarVentana()) << aparte.traza().constData();
    EXPECT_TRUE(primera.enPie());
}

TEST(CopiaUnica, ALockLeftByAKilledCopyIsTakenOver) {
    REQUIERE_CAJA();
    Carpetas c;
    {
        Arranque muerta(c.raiz, c.datos);
        ASSERT_TRUE(muerta.esperarVentana()) << muerta.traza().constData();
        ::kill(pid_t(muerta.proceso().processId()), SIGKILL);
        ASSERT_TRUE(muerta.esperarFin());
    }
    // What it left: the lock naming a process that is gone, and its socket.
    ASSERT_TRUE(QFileInfo::exists(CopiaUnica::archivoCerrojo(c.datos)));

    Arranque nueva(c.raiz, c.datos);
    ASSERT_TRUE(nueva.esperarVentana()) << nueva.traza().constData();
    EXPECT_TRUE(nueva.dijo("esta copia tiene la carpeta"));

    // And it holds the folder as the first did: the next start hands over to it.
    Arranque otra(c.raiz, c.datos);
    ASSERT_TRUE(otra.esperarFin()) << otra.traza().constData();
    EXPECT_EQ(otra.proceso().exitCode(), 0);
    EXPECT_TRUE(apoyo::esperar([&] { return nueva.dijo("ventana: al frente"); }));
}
