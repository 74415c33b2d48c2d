// The terminal view with real children on real pseudo-terminals.
#include "platform/EmuladorTerminal.h"
#include "support/Apoyo.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace {

// Records what the terminal reports to its delegate, so each test can check how many ends were
// reported, the status given and every size change, in order.
struct Oyente : EmuladorTerminal::Delegado {
    int finales = 0;
    std::optional<int> estado;
    QString pantallaAlFinal;
    QList<QPair<int, int>> tamanos;
    // The screen is copied at the moment of the report, so a test can check that the child's
    // output was already shown when its end was reported.
    void procesoTerminado(EmuladorTerminal* v, std::optional<int> e) override {
        ++finales;
        estado = e;
        pantallaAlFinal = v->modelo().textoPantalla();
    }
    void tamanoCambiado(EmuladorTerminal*, int c, int f) override { tamanos.append({c, f}); }
};

QString pantalla(const EmuladorTerminal& t) { return t.modelo().textoPantalla(); }

// Signal 0 checks for the process without signalling it. Only ESRCH counts as gone, so a process
// owned by someone else (EPERM) still counts as alive, and so does a zombie until it is reaped.
bool vive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

// The process has ended and waits to be reaped (a zombie), or is gone already.
bool terminado(qint64 pid) {
    // A file that cannot be opened means no process with that pid exists, which counts as ended.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return true;
    const QByteArray stat = f.readAll();
    // The command name in parentheses may itself contain ')' or spaces, so the last ')' marks its
    // end. The state letter sits two bytes later: in "1234 (sh) Z 1 …" the byte after ") " is 'Z'.
    const qsizetype fin = stat.lastIndexOf(')');
    return fin < 0 || stat.mid(fin + 2, 1) == "Z";
}

// `estado` uses the raw waitpid encoding: an exit code sits in bits 8–15, and a killing signal
// sits in the low bits.
struct CasoFin {
    const char* nombre;
    const char* ejecutable;
    QStringList argumentos;
    int estado;  // raw wait status
};

class FinDelHijo : public testing::TestWithParam<CasoFin> {};

TEST_P(FinDelHijo, RawStatusAfterTheOutput) {
    const CasoFin& c = GetParam();
    EmuladorTerminal t(QRect(0, 0, 800, 480));
    Oyente o;
    t.fijarDelegado(&o);
    ASSERT_TRUE(t.arrancarProceso(QString::fromLatin1(c.ejecutable), c.argumentos, {QStringLiteral("PATH=/usr/bin:/bin")},
                                  QStringLiteral("hijo")));
    const qint64 pid = t.pidHijo();
    EXPECT_GT(pid, 0);
    // Waits for the delegate's report, not for the process, so the order between output and the
    // end report is what gets tested.
    ASSERT_TRUE(apoyo::esperar([&] { return o.finales > 0; }));
    ASSERT_TRUE(o.estado.has_value());
    EXPECT_EQ(*o.estado, c.estado);
    // Skipped for 127 (nothing ran, so nothing was printed) and for the signal case: SIGKILL gives
    // WIFEXITED false, even though that child also printed.
    if (WIFEXITED(c.estado) && WEXITSTATUS(c.estado) != 127) {
        // What the child wrote is on the screen when its end is told.
        EXPECT_TRUE(o.pantallaAlFinal.contains(QStringLiteral("adios"))) << qPrintable(o.pantallaAlFinal);
    }
    // After the report the pid is cleared and the child is already reaped, so `vive` is false even
    // though a zombie would still answer.
    EXPECT_EQ(t.pidHijo(), 0);
    EXPECT_FALSE(vive(pid));
    // A second turn of the event loop must not report the same end again.
    QCoreApplication::processEvents();
    EXPECT_EQ(o.finales, 1);
}

// Worked statuses: exit 3 gives 3 << 8 = 768; SIGKILL without a core dump gives 9; a missing
// executable gives exit 127, i.e. 127 << 8 = 32512.
const CasoFin kCasosFin[] = {
    {"cero", "/bin/sh", {QStringLiteral("-c"), QStringLiteral("echo adios")}, 0},
    {"tres", "/bin/sh", {QStringLiteral("-c"), QStringLiteral("echo adios; exit 3")}, 3 << 8},
    {"senal", "/bin/sh", {QStringLiteral("-c"), QStringLiteral("echo adios; kill -KILL $$")}, SIGKILL},
    {"no_ejecutable", "/no/existe/programa", {}, 127 << 8},
};

// The case name becomes the test name suffix, so each `nombre` must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Terminal, FinDelHijo, testing::ValuesIn(kCasosFin),
                         [](const testing::TestParamInfo<CasoFin>& i) { return std::string(i.param.nombre); });

// Resets the count so only this run's end is awaited. On failure it returns a bracketed marker,
// which makes a failing EXPECT_EQ show where things went wrong.
QString correrHasta(EmuladorTerminal& t, Oyente& o, const QString& ejecutable, const QStringList& args, const QStringList& entorno,
                   const QString& nombre, const std::optional<QString>& carpeta = std::nullopt) {
    o.finales = 0;
    if (!t.arrancarProceso(ejecutable, args, entorno, nombre, carpeta)) return QStringLiteral("<no arrancó>");
    if (!apoyo::esperar([&] { return o.finales > 0; })) return QStringLiteral("<no terminó>");
    return o.pantallaAlFinal.trimmed();
}

TEST(TerminalProceso, ExactEnvironmentProgramNameAndClean) {
    // Another terminal runs alongside: its pty must not leak into the second child.
    EmuladorTerminal otra(QRect(0, 0, 400, 200));
    ASSERT_TRUE(otra.arrancarProceso(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}, QStringLiteral("sleep")));

    EmuladorTerminal t(QRect(0, 0, 1200, 480));
    Oyente o;
    t.fijarDelegado(&o);
    // Exactly the list, in its order, repeated names and all.
    const QStringList entorno{QStringLiteral("ZETA=1"), QStringLiteral("ALFA=dos palabras"), QStringLiteral("ALFA=repetida"),
                              QStringLiteral("PATH=/usr/bin:/bin")};
    // env prints one variable per line, so equality with the joined list shows nothing was added,
    // dropped, sorted or deduplicated.
    EXPECT_EQ(correrHasta(t, o, QStringLiteral("/usr/bin/env"), {}, entorno, QStringLiteral("env")), entorno.join(QLatin1Char('\n')));
    // The next comparison expects the screen to hold only the next child's output.
    t.reiniciar();
    // argv[0] is the program name given (the terminal drops the NUL between arguments).
    EXPECT_EQ(correrHasta(t, o, QStringLiteral("/bin/cat"), {QStringLiteral("/proc/self/cmdline")}, {}, QStringLiteral("mi-programa")),
              QStringLiteral("mi-programamarker").replace(QStringLiteral("marker"), QStringLiteral("/proc/self/cmdline")));
    t.reiniciar();

    apoyo::CarpetaTemporal tmp;
    // Prints five lines: the working directory, "contty" if stdin is a terminal, "sid S pid P"
    // (field 6 of /proc stat is the session), the ignored-signal mask, and "fds" followed by any
    // descriptor that is neither a pipe nor a pty.
    const QString guion = QStringLiteral(
        "pwd; tty >/dev/null && echo contty; echo sid $(cut -d' ' -f6 /proc/$$/stat) pid $$; grep SigIgn /proc/$$/status;"
        "echo fds $(readlink /proc/$$/fd/* 2>/dev/null | grep -v -e pipe: -e /dev/pts/)");
    const QStringList lineas =
        correrHasta(t, o, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), guion}, {QStringLiteral("PATH=/usr/bin:/bin")},
                    QStringLiteral("sh"), tmp.ruta())
            .split(QLatin1Char('\n'));
    ASSERT_EQ(lineas.size(), 5) << qPrintable(lineas.join(QLatin1Char('|')));
    // Both sides are resolved, since the temporary folder may be reached through a symlink.
    EXPECT_EQ(QDir(lineas[0]).canonicalPath(), QDir(tmp.ruta()).canonicalPath());
    EXPECT_EQ(lineas[1], QStringLiteral("contty"));
    const QStringList sid = lineas[2].split(QLatin1Char(' '));
    ASSERT_EQ(sid.size(), 4);
    EXPECT_EQ(sid[1], sid[3]) << "the child leads a session of its own";
    // An all-zero mask means the child inherited no ignored signals.
    EXPECT_EQ(lineas[3].simplified(), QStringLiteral("SigIgn: 0000000000000000"));
    // Besides its terminal (and the pipe reading this very list) the child holds nothing.
    EXPECT_EQ(lineas[4], QStringLiteral("fds"));
}

TEST(TerminalProceso, SizeSeenByTheChildFollowsTheView) {
    EmuladorTerminal t(QRect(0, 0, 800, 480));
    Oyente o;
    t.fijarDelegado(&o);
    t.show();
    const int c0 = t.columnas(), f0 = t.filas();
    ASSERT_GT(c0, 20);
    ASSERT_GT(f0, 5);
    // The shell reports the size, blocks on `read`, then reports again, so the second line shows
    // the size after the resize.
    ASSERT_TRUE(t.arrancarProceso(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("stty size; read x; stty size")},
                                  {QStringLiteral("PATH=/usr/bin:/bin")}, QStringLiteral("sh")));
    // `stty size` prints rows before columns, e.g. "24 80" for 80 columns by 24 rows.
    const QString primera = QStringLiteral("%1 %2").arg(f0).arg(c0);
    ASSERT_TRUE(apoyo::esperar([&] { return pantalla(t).contains(primera); })) << qPrintable(pantalla(t));
    t.resize(400, 240);
    ASSERT_TRUE(apoyo::esperar([&] { return t.columnas() != c0; }));
    const int c1 = t.columnas(), f1 = t.filas();
    EXPECT_LT(c1, c0);
    EXPECT_LT(f1, f0);
    ASSERT_FALSE(o.tamanos.isEmpty());
    EXPECT_EQ(o.tamanos.last(), qMakePair(c1, f1));
    // Carriage return ends the `read`, letting the second `stty size` run.
    t.enviar("\r");
    ASSERT_TRUE(apoyo::esperar([&] { return o.finales > 0; }));
    EXPECT_TRUE(o.pantallaAlFinal.contains(QStringLiteral("%1 %2").arg(f1).arg(c1))) << qPrintable(o.pantallaAlFinal);
}

TEST(TerminalProceso, EndingTheChildTellsNothingAndLeavesNoZombie) {
    EmuladorTerminal t(QRect(0, 0, 800, 480));
    Oyente o;
    t.fijarDelegado(&o);
    // A child that ignores SIGTERM still goes: its terminal is hung up.
    ASSERT_TRUE(t.arrancarProceso(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo listo; sleep 30")},
                                  {QStringLiteral("PATH=/usr/bin:/bin")}, QStringLiteral("sh")));
    ASSERT_TRUE(apoyo::esperar([&] { return pantalla(t).contains(QStringLiteral("listo")); }));
    const qint64 pid = t.pidHijo();
    // Ends the child through the terminal. The shell ignores SIGTERM, so it only goes because its
    // terminal is hung up.
    t.terminarHijo();
    EXPECT_EQ(t.pidHijo(), 0);
    // Gone and reaped: a zombie would still answer kill(pid, 0).
    EXPECT_TRUE(apoyo::esperar([&] { return !vive(pid); }, 5000));
    // An always-false condition just turns the event loop for 200 ms, giving a late report time to
    // arrive.
    apoyo::esperar([] { return false; }, 200);
    EXPECT_EQ(o.finales, 0);

    // An end that had already happened but was not told yet is not told after terminarHijo.
    ASSERT_TRUE(t.arrancarProceso(QStringLiteral("/bin/true"), {}, {}, QStringLiteral("true")));
    const qint64 pid2 = t.pidHijo();
    // Until the child has ended, without turning the event loop that would tell of it.
    QDeadlineTimer plazo(20000);
    while (!terminado(pid2) && !plazo.hasExpired()) ::usleep(2000);
    ASSERT_TRUE(terminado(pid2));
    // The child is already a zombie here, and its end must not be reported even though it happened
    // before this call.
    t.terminarHijo();
    apoyo::esperar([] { return false; }, 200);
    EXPECT_EQ(o.finales, 0);
    EXPECT_TRUE(apoyo::esperar([&] { return !vive(pid2); }, 5000));
}

TEST(TerminalProceso, DefaultEnvironment) {
    const QByteArray logname = qgetenv("LOGNAME"), display = qgetenv("DISPLAY");
    // Checked separately because qgetenv gives an empty value both when a variable is unset and
    // when it is set to empty.
    const bool habiaLogname = qEnvironmentVariableIsSet("LOGNAME"), habiaDisplay = qEnvironmentVariableIsSet("DISPLAY");
    qputenv("LOGNAME", "quien");
    qunsetenv("DISPLAY");
    // The flag `true` adds COLORTERM as the second entry, as comparison with the `false` call
    // below shows.
    const QStringList e = EmuladorTerminal::entornoPredeterminado(QStringLiteral("xterm-256color"), true);
    ASSERT_GE(e.size(), 4);
    EXPECT_EQ(e[0], QStringLiteral("TERM=xterm-256color"));
    EXPECT_EQ(e[1], QStringLiteral("COLORTERM=truecolor"));
    EXPECT_EQ(e[2], QStringLiteral("LANG=en_US.UTF-8"));
    EXPECT_EQ(e[3], QStringLiteral("LOGNAME=quien"));
    EXPECT_FALSE(e.join(QLatin1Char('\n')).contains(QStringLiteral("DISPLAY=")));
    const QStringList sin = EmuladorTerminal::entornoPredeterminado(QStringLiteral("vt100"), false);
    EXPECT_EQ(sin[0], QStringLiteral("TERM=vt100"));
    EXPECT_EQ(sin[1], QStringLiteral("LANG=en_US.UTF-8"));
    if (habiaLogname) qputenv("LOGNAME", logname); else qunsetenv("LOGNAME");
    // DISPLAY is put back only if it existed, since it was unset above and needs no other cleanup.
    if (habiaDisplay) qputenv("DISPLAY", display);
}

}  // namespace
