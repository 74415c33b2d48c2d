#include "addressbook/Libreta.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "sessions/Sesiones.h"
#include "sessions/Tmux.h"
#include "sync/Nube.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Puts $SHELL back as it was when the test ends.
struct ConShell {
    QByteArray antes = qgetenv("SHELL");
    bool habia = qEnvironmentVariableIsSet("SHELL");
    explicit ConShell(const char* valor) { qputenv("SHELL", valor); }
    ~ConShell() { habia ? qputenv("SHELL", antes) : qunsetenv("SHELL"); }
};

// The app's tmux server is shut down after each test that may have started it.
struct TmuxReal : ::testing::Test {
    void SetUp() override {
        if (!apoyo::enCaja()) GTEST_SKIP() << "needs scripts/sandbox.sh (private TMUX_TMPDIR)";
        if (!Tmux::ruta()) GTEST_SKIP() << "no tmux";
    }
    void TearDown() override {
        if (!apoyo::enCaja() || !Tmux::ruta()) return;
        apoyo::correr(*Tmux::ruta(), Tmux::base() << QStringLiteral("kill-server"));
        // A client that reaches the server while it is going away fails ("server exited
        // unexpectedly"): the next test starts once the server's socket is gone.
        const QString socket = qEnvironmentVariable("TMUX_TMPDIR", QStringLiteral("/tmp")) +
                               QStringLiteral("/tmux-%1/pellmora").arg(::getuid());
        apoyo::esperar([&] { return !QFileInfo::exists(socket); }, 3000);
    }
};

}  // namespace

TEST(Tmux, SessionNameIsTheFirstEightHexDigitsLowerCased) {
    EXPECT_EQ(Tmux::nombreSesion(QUuid(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"))),
              QStringLiteral("pellmora-3f2504e0"));
    // Ids that share their first eight digits share one session.
    EXPECT_EQ(Tmux::nombreSesion(QUuid(QStringLiteral("3F2504E0-0000-11D3-9A0C-0305E82C3301"))),
              Tmux::nombreSesion(QUuid(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"))));
}

TEST(Tmux, FoundAtTheUsualPlacesAndConfiguredFromBesideTheExecutable) {
    ASSERT_TRUE(Tmux::ruta().has_value());
    EXPECT_EQ(*Tmux::ruta(), QStringLiteral("/usr/bin/tmux"));
    ASSERT_TRUE(Tmux::conf().has_value());
    EXPECT_EQ(QFileInfo(*Tmux::conf()).fileName(), QStringLiteral("tmux.conf"));
    EXPECT_EQ(Tmux::base(), (QStringList{"-L", "pellmora", "-f", *Tmux::conf()}));

    Programas::fijar(QStringLiteral("tmux"), QStringLiteral("/nonexistent/tmux"));
    EXPECT_FALSE(Tmux::ruta().has_value());
    EXPECT_FALSE(Tmux::viva(QStringLiteral("pellmora-00000000")));
    EXPECT_TRUE(Tmux::vivas().isEmpty());
    Programas::fijar(QStringLiteral("tmux"), QString());
    EXPECT_TRUE(Tmux::ruta().has_value());
}

TEST(Tmux, ClientArgumentLists) {
    ConShell bash("/bin/bash");
    struct Caso { const char* comando; const char* shell; QStringList cola; };
    const Caso casos[] = {
        {"make watch", "", {"trap '[ $? = 130 ] && echo; exec '\\''/bin/bash'\\'' -l' INT; eval 'make watch'; exec '/bin/bash' -l"}},
        {"", "/opt/homebrew/bin/fish", {"exec '/opt/homebrew/bin/fish' -l"}},
        {"top", "~/bin/my shell", {"trap '[ $? = 130 ] && echo; exec ~/'\\''bin/my shell'\\'' -l' INT; eval 'top'; exec ~/'bin/my shell' -l"}},
        // The account's shell reads the line (bash here), whatever shell follows.
        {"tail -f log", "/usr/bin/fish",
         {"trap '[ $? = 130 ] && echo; exec '\\''/usr/bin/fish'\\'' -l' INT; eval 'tail -f log'; exec '/usr/bin/fish' -l"}},
        // as stored; the tilde stays unquoted
        {"", "~", {"exec ~ -l"}},
        {"", "~$(id)/x", {"exec '~$(id)/x' -l"}},
        {"", "", {}},
    };
    for (const Caso& c : casos) {
        const QStringList a = Tmux::argumentos(QStringLiteral("pellmora-abc"), QStringLiteral("/srv/x"),
                                               QString::fromUtf8(c.comando), QString::fromUtf8(c.shell));
        const QStringList esperado = Tmux::base() + QStringList{"new-session", "-A", "-s", "pellmora-abc", "-c", "/srv/x"} + c.cola;
        EXPECT_EQ(a, esperado) << c.comando << " / " << c.shell;
    }
}

TEST(Tmux, TheStartCommandRunsTheStoredShell) {
    // What tmux hands to sh -c, run by sh: a shell stored under "~" is found in the home
    // folder, and blanks or quotes in its path keep it one word.
    apoyo::CarpetaTemporal casa;
    ASSERT_TRUE(QDir(casa.ruta()).mkpath(QStringLiteral("bin")));
    for (const char* nombre : {"bin/my shell", "bin/it's"})
        ASSERT_TRUE(casa.escribir(QString::fromUtf8(nombre), "#!/bin/sh\necho \"corre $1\"\n", 0755));
    QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("HOME"), casa.ruta());
    for (const QString& guardado : {QStringLiteral("~/bin/my shell"), casa.archivo(QStringLiteral("bin/it's"))}) {
        const QString orden = Tmux::argumentos(QStringLiteral("s"), QStringLiteral("/"), QStringLiteral("echo antes"),
                                               guardado).last();
        const apoyo::Resultado r = apoyo::correr(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), orden}, entorno);
        EXPECT_EQ(r.salida, QByteArray("antes\ncorre -l\n")) << orden.toStdString() << r.errores.constData();
    }
}

TEST_F(TmuxReal, SessionsOnTheAppsOwnServer) {
    // No server yet: nothing lives.
    EXPECT_TRUE(Tmux::vivas().isEmpty());
    EXPECT_FALSE(Tmux::viva(QStringLiteral("pellmora-11111111")));

    for (const char* nombre : {"pellmora-11111111", "pellmora-22222222"}) {
        auto r = apoyo::correr(*Tmux::ruta(), Tmux::base() << "new-session" << "-d" << "-s" << nombre);
        ASSERT_EQ(r.estado, 0) << r.errores.constData();
    }
    EXPECT_EQ(Tmux::vivas(), (QSet<QString>{"pellmora-11111111", "pellmora-22222222"}));
    EXPECT_TRUE(Tmux::viva(QStringLiteral("pellmora-11111111")));
    // The user's default server knows nothing of them.
    auto suyo = apoyo::correr(*Tmux::ruta(), {"has-session", "-t", "pellmora-11111111"});
    EXPECT_NE(suyo.estado, 0);

    Tmux::matar(QStringLiteral("pellmora-11111111"));
    EXPECT_FALSE(Tmux::viva(QStringLiteral("pellmora-11111111")));
    EXPECT_EQ(Tmux::vivas(), (QSet<QString>{"pellmora-22222222"}));
}

TEST_F(TmuxReal, DeletingAPersistentSavedTerminalEndsItsSession) {
    apoyo::CarpetaTemporal tmp;
    const QString datos = tmp.archivo(QStringLiteral("datos"));
    Preferencias prefs(tmp.archivo(QStringLiteral("preferencias.json")));
    Nube nube(Nube::Entorno{[&] { return datos; }, nullptr, false});
    Libreta libreta(Libreta::Entorno{datos, &prefs, {}, false, false});
    nube.fijarLibreta(&libreta);
    Sesiones::enlazarBorrados(libreta);

    Servidor viva, simple;
    for (Servidor* t : {&viva, &simple}) {
        t->esLocal = true;
        t->carpeta = tmp.ruta();
        const QString nombre = Tmux::nombreSesion(t->id);
        auto r = apoyo::correr(*Tmux::ruta(), Tmux::base() << "new-session" << "-d" << "-s" << nombre);
        ASSERT_EQ(r.estado, 0) << r.errores.constData();
    }
    viva.sesionViva = true;
    libreta.guardar(viva);
    libreta.guardar(simple);

    libreta.borrar(viva);  // the session is gone when the delete returns
    EXPECT_FALSE(Tmux::viva(Tmux::nombreSesion(viva.id)));
    libreta.borrar(simple);  // without a persistent session nothing is ended
    EXPECT_TRUE(Tmux::viva(Tmux::nombreSesion(simple.id)));
    libreta.esperarEscritura();
}

// The status bar of a session on the app's server shows the session's whole name, as tmux
// expands it under the app's configuration.
TEST_F(TmuxReal, TheStatusBarShowsTheWholeSessionName) {
    const QString nombre = Tmux::nombreSesion(QUuid(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301")));
    auto r = apoyo::correr(*Tmux::ruta(), Tmux::base() << "new-session" << "-d" << "-s" << nombre);
    ASSERT_EQ(r.estado, 0) << r.errores.constData();
    // The left part as the status line draws it: expanded, then cut to its length limit.
    r = apoyo::correr(*Tmux::ruta(), Tmux::base() << "display-message" << "-p" << "-t" << nombre
                                                  << "#{=/#{status-left-length}/:#{E:status-left}}");
    ASSERT_EQ(r.estado, 0) << r.errores.constData();
    EXPECT_TRUE(QString::fromUtf8(r.salida).contains(QLatin1Char('[') + nombre + QLatin1Char(']'))) << r.salida.constData();
    Tmux::matar(nombre);
}
