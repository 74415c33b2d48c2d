// One running copy per data folder, with real processes of the real executable: a second
// start hands over to the running window and ends; a copy killed mid-run leaves a lock the
// next start takes over; another data folder, and the password-prompt mode, are not held.
#include "app/CopiaUnica.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One start of the app, offscreen, on a data folder, with its trace collected.
class Arranque {
public:
    Arranque(const apoyo::CarpetaTemporal& raiz, const QString& datos, const QProcessEnvironment& extra = {})
        : Arranque(raiz.archivo(QStringLiteral("config")), datos, extra) {}
    // `enHijo`: runs in the child before the app starts (to become another user).
    Arranque(const QString& config, const QString& datos, const QProcessEnvironment& extra,
             const std::function<void()>& enHijo = {}) {
        auto e = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"PELLMORA_CAPTURA", "PELLMORA_ESCENARIO", "PELLMORA_SIMULAR_ACTUALIZACION", "PELLMORA_ASKPASS_ID",
                              "PELLMORA_ASKPASS_LLAVE"})
            e.remove(QLatin1String(v));
        e.insert(extra);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("PELLMORA_CARPETA"), datos);
        e.insert(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        p_.setProcessEnvironment(e);
        if (enHijo) p_.setChildProcessModifier(enHijo);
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
    bool dijo(const QByteArray& texto) { return traza().contains(texto); }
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
    // Not after the session's folders: a start from an su or ssh -X session meets it too.
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const bool habia = qEnvironmentVariableIsSet(variable);
        const QByteArray antes = qgetenv(variable);
        qputenv(variable, raiz.archivo(QStringLiteral("b")).toUtf8());
        EXPECT_EQ(CopiaUnica::nombreSocket(raiz.archivo(QStringLiteral("a"))), a) << variable;
        habia ? qputenv(variable, antes) : qunsetenv(variable);
    }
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

    // Through a link to the folder: the same folder, however it is named; and from another
    // session of the user's (su, ssh -X), whose runtime folder is another.
    const QString enlace = c.raiz.archivo(QStringLiteral("enlace"));
    ASSERT_TRUE(QFile::link(c.datos, enlace));
    QProcessEnvironment otraSesion;
    otraSesion.insert(QStringLiteral("XDG_RUNTIME_DIR"), c.raiz.archivo(QStringLiteral("config")));
    Arranque segunda(c.raiz, enlace, otraSesion);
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

namespace {

// A capture run on a folder, its picture in the folder's root.
QProcessEnvironment captura(const Carpetas& c, const QString& escenario) {
    QProcessEnvironment e;
    e.insert(QStringLiteral("PELLMORA_CAPTURA"), c.raiz.archivo(escenario + QStringLiteral(".png")));
    e.insert(QStringLiteral("PELLMORA_ESCENARIO"), escenario);
    return e;
}

}  // namespace

// A capture run is started by a script that counts on its scenario having run when it ends
// well: beside the copy that holds its data folder it runs nothing, hands nothing over and
// says why, whether that copy is the user's own window or another capture run.
TEST(CopiaUnica, ACaptureRunBesideTheHolderRunsNothingAndSaysWhy) {
    REQUIERE_CAJA();
    const struct {
        const char* nombre;
        const char* escenario;  // of the holder; none: the user's own start
    } kDuenas[] = {{"the user's window", nullptr}, {"another capture run", "web-demo"}};
    for (const auto& duena : kDuenas) {
        SCOPED_TRACE(duena.nombre);
        Carpetas c;
        Arranque primera(c.raiz, c.datos, duena.escenario ? captura(c, QLatin1String(duena.escenario)) : QProcessEnvironment());
        ASSERT_TRUE(primera.esperarVentana()) << primera.traza().constData();

        // "claves" would write its six passwords and quit at once.
        Arranque corrida(c.raiz, c.datos, captura(c, QStringLiteral("claves")));
        ASSERT_TRUE(corrida.esperarFin()) << corrida.traza().constData();
        EXPECT_EQ(corrida.proceso().exitStatus(), QProcess::NormalExit);
        EXPECT_NE(corrida.proceso().exitCode(), 0);
        const QByteArray traza = corrida.traza();
        EXPECT_TRUE(traza.contains("RECHAZADO claves: otra copia de Pellmora usa la carpeta de datos " +
                                   QFile::encodeName(c.datos) + "; el modo de captura no corre junto a ella\n"))
            << traza.constData();
        EXPECT_FALSE(traza.contains("CLAVE ")) << traza.constData();
        EXPECT_FALSE(traza.contains("ventana: a la vista"));
        EXPECT_FALSE(traza.contains("captura: despachador"));
        EXPECT_FALSE(QFileInfo::exists(c.raiz.archivo(QStringLiteral("claves.png"))));
        // Nothing was asked of the holder, which runs on as it was.
        EXPECT_FALSE(corrida.dijo("entregada"));
        EXPECT_FALSE(primera.dijo("ventana: al frente"));
        EXPECT_FALSE(primera.dijo("otro arranque pide la ventana"));
        EXPECT_TRUE(primera.enPie());
    }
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

// A copy that holds the folder but does not answer (stopped here): the next start says so on
// screen within moments, rather than waiting in silence.
TEST(CopiaUnica, AStartThatCannotReachTheRunningCopySaysSoOnScreen) {
    REQUIERE_CAJA();
    Carpetas c;
    Arranque detenida(c.raiz, c.datos);
    ASSERT_TRUE(detenida.esperarVentana()) << detenida.traza().constData();
    ::kill(pid_t(detenida.proceso().processId()), SIGSTOP);

    Arranque segunda(c.raiz, c.datos);
    EXPECT_TRUE(apoyo::esperar([&] { return segunda.dijo("copia única: aviso en pantalla") || !segunda.enPie(); }, 30000))
        << segunda.traza().constData();
    EXPECT_TRUE(segunda.dijo("no responde")) << segunda.traza().constData();
    // The alert waits for the user: the start has not ended on its own, nor opened a window.
    EXPECT_TRUE(segunda.enPie());
    EXPECT_FALSE(segunda.dijo("ventana: a la vista"));
    ::kill(pid_t(detenida.proceso().processId()), SIGCONT);
}

namespace {

// A process of another user (nobody) at a folder's socket name, made by fork: `hacer` runs in
// it, after it has dropped to that user, and its result is the process's exit status.
pid_t comoOtroUsuario(const std::function<int()>& hacer) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(hacer());
}

sockaddr_un direccion(const QString& nombre, socklen_t* largo) {
    sockaddr_un d{};
    d.sun_family = AF_UNIX;
    const QByteArray n = nombre.toUtf8();
    std::memcpy(d.sun_path + 1, n.constData(), size_t(n.size()));
    *largo = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n.size()));
    return d;
}

int esperarFin(pid_t pid) {
    int estado = -1;
    apoyo::esperar([&] { return ::waitpid(pid, &estado, WNOHANG) == pid; }, 20000);
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// Another user's process that listens at the name first and says "listo" to anyone; 0 when
// it could not listen.
pid_t impostor(const QString& nombre) {
    int tubo[2];
    if (::pipe(tubo) != 0) return 0;
    const pid_t pid = comoOtroUsuario([&] {
        socklen_t largo = 0;
        const sockaddr_un d = direccion(nombre, &largo);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&d), largo) != 0 || ::listen(fd, 8) != 0) return 1;
        (void)!::write(tubo[1], "l", 1);
        for (;;) {
            const int cliente = ::accept(fd, nullptr, nullptr);
            if (cliente < 0) return 2;
            char b[64];
            (void)!::read(cliente, b, sizeof b);
            (void)!::write(cliente, "listo\n", 6);
            ::close(cliente);
        }
    });
    ::close(tubo[1]);
    char l = 0;
    const bool escucha = ::read(tubo[0], &l, 1) == 1;
    ::close(tubo[0]);
    if (escucha) return pid;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 0;
}

QString nombreDe(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

}  // namespace

// The socket's name is one that anyone could take: a copy hands over only to a holder of its
// own user, and a holder answers only its own user.
TEST(CopiaUnica, OnlyCopiesOfOneUserTalk) {
    REQUIERE_CAJA();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    Carpetas c;

    // Another user listens at the name first and says "listo" to anyone.
    const QString nombre = CopiaUnica::nombreSocket(c.datos);
    const pid_t otro = impostor(nombre);
    ASSERT_GT(otro, 0) << "the other user's process could not listen";

    // This user's copy holds the folder (the lock) but cannot listen: the start does not
    // take the stranger's answer for a hand-over, and says at once who holds the name.
    QLockFile cerrojo(CopiaUnica::archivoCerrojo(c.datos));
    ASSERT_TRUE(cerrojo.tryLock(0));
    CopiaUnica segunda(c.datos, [] {});
    EXPECT_EQ(segunda.tomar(60000), CopiaUnica::Resultado::ajena);
    EXPECT_EQ(segunda.usuarioAjeno(), nombreDe(65534));
    ::kill(otro, SIGKILL);
    ::waitpid(otro, nullptr, 0);
    cerrojo.unlock();

    // A holder of this user's, asked by another user: no window, no answer.
    int pedidos = 0;
    CopiaUnica duena(c.datos, [&] { ++pedidos; });
    ASSERT_EQ(duena.tomar(), CopiaUnica::Resultado::primera);
    const pid_t extrano = comoOtroUsuario([&] {
        socklen_t largo = 0;
        const sockaddr_un d = direccion(nombre, &largo);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&d), largo) != 0) return 1;
        (void)!::write(fd, "frente\n", 7);
        char b[64];
        const ssize_t n = ::read(fd, b, sizeof b);
        return n > 0 ? 3 : 0;
    });
    EXPECT_EQ(esperarFin(extrano), 0) << "1: could not connect, 3: got an answer";
    EXPECT_EQ(pedidos, 0);
}

// Another user took the name before the first start: that start runs and says that a later
// start will not reach it, and the later start names the same reason instead of blaming the
// running copy for not answering.
TEST(CopiaUnica, WhenAnotherUserHoldsTheNameBothStartsSaySo) {
    REQUIERE_CAJA();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    Carpetas c;
    const pid_t otro = impostor(CopiaUnica::nombreSocket(c.datos));
    ASSERT_GT(otro, 0) << "the other user's process could not listen";
    const QByteArray usuario = nombreDe(65534).toLocal8Bit();
    const QByteArray razon = "el usuario " + usuario + " de este equipo ocupa el nombre";

    Arranque primera(c.raiz, c.datos);
    ASSERT_TRUE(primera.esperarVentana()) << primera.traza().constData();
    EXPECT_TRUE(apoyo::esperar([&] { return primera.dijo(razon.constData()); }, 30000)) << primera.traza().constData();
    EXPECT_TRUE(primera.dijo("Esta copia de Pellmora usa la carpeta de datos")) << primera.traza().constData();

    Arranque segunda(c.raiz, c.datos);
    EXPECT_TRUE(apoyo::esperar([&] { return segunda.dijo("copia única: aviso en pantalla") || !segunda.enPie(); }, 30000))
        << segunda.traza().constData();
    EXPECT_TRUE(segunda.dijo(razon.constData())) << segunda.traza().constData();
    EXPECT_TRUE(segunda.dijo("Otra copia de Pellmora usa la carpeta de datos")) << segunda.traza().constData();
    EXPECT_FALSE(segunda.dijo("no responde")) << segunda.traza().constData();
    EXPECT_FALSE(segunda.dijo("ventana: a la vista"));
    EXPECT_TRUE(primera.enPie());
    ::kill(otro, SIGKILL);
    ::waitpid(otro, nullptr, 0);
}

// Another user's process held the name, and then left it: the running copy takes the name back,
// and a later start hands over to it as to any running copy, instead of waiting on a name
// nobody answers and saying that the running copy does not respond.
TEST(CopiaUnica, TheRunningCopyTakesItsNameBackOnceTheOtherUserLeavesIt) {
    REQUIERE_CAJA();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    Carpetas c;
    const pid_t otro = impostor(CopiaUnica::nombreSocket(c.datos));
    ASSERT_GT(otro, 0) << "the other user's process could not listen";
    Arranque primera(c.raiz, c.datos);
    ASSERT_TRUE(primera.esperarVentana()) << primera.traza().constData();
    ASSERT_TRUE(apoyo::esperar([&] { return primera.dijo("el socket es de otro usuario"); }, 30000))
        << primera.traza().constData();

    ::kill(otro, SIGKILL);
    ::waitpid(otro, nullptr, 0);
    ASSERT_TRUE(apoyo::esperar([&] { return primera.dijo("copia única: escucha otra vez"); }, 30000))
        << primera.traza().constData();

    Arranque segunda(c.raiz, c.datos);
    ASSERT_TRUE(segunda.esperarFin()) << segunda.traza().constData();
    EXPECT_EQ(segunda.proceso().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(segunda.proceso().exitCode(), 0);
    EXPECT_TRUE(segunda.dijo("entregada")) << segunda.traza().constData();
    EXPECT_FALSE(segunda.dijo("no responde")) << segunda.traza().constData();
    EXPECT_TRUE(apoyo::esperar([&] { return primera.dijo("ventana: al frente"); }));
    EXPECT_TRUE(primera.enPie());
}

namespace {

// A folder mounted again read-only over itself (root only): a read-only disk.
class SoloLectura {
public:
    explicit SoloLectura(const QString& carpeta) : ruta_(QFile::encodeName(carpeta)) {
        if (::mount(ruta_.constData(), ruta_.constData(), nullptr, MS_BIND, nullptr) != 0) {
            razon_ = QStringLiteral("cannot bind-mount here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        montada_ = true;
        if (::mount(nullptr, ruta_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            razon_ = QStringLiteral("cannot make the mount read-only: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SoloLectura() {
        if (montada_) ::umount2(ruta_.constData(), MNT_DETACH);
    }
    bool lista() const { return montada_ && razon_.isEmpty(); }
    const QString& razon() const { return razon_; }

private:
    QByteArray ruta_;
    bool montada_ = false;
    QString razon_;
};

}  // namespace

// A data folder the app cannot write holds no lock of anyone's: both kinds of start say why
// at once, in the user's words, instead of blaming another copy (after the wait for it, in a
// normal start). As root on a read-only disk, and as another user in a folder that is not
// theirs to write (root writes through permission bits).
TEST(CopiaUnica, AFolderThatCannotBeWrittenIsRefusedWithItsReason) {
    REQUIERE_CAJA();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only folder and to run as another user";
    const passwd* nadie = ::getpwnam("nobody");
    ASSERT_NE(nadie, nullptr);
    const uid_t uid = nadie->pw_uid;
    const gid_t gid = nadie->pw_gid;
    const struct {
        const char* nombre;
        bool comoOtro;        // run as nobody in a folder of root's; else root on a read-only mount
        bool capturando;
        const char* razon;
    } casos[] = {
        {"read-only disk, normal start", false, false, "el disco es de solo lectura."},
        {"read-only disk, capture run", false, true, "el disco es de solo lectura."},
        {"another user's folder, normal start", true, false, "no hay permiso para cambiar esta carpeta."},
        {"another user's folder, capture run", true, true, "no hay permiso para cambiar esta carpeta."},
    };
    QString sinMontaje;  // why the read-only rows could not run here
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // Somewhere another user can reach.
        QTemporaryDir dir(QStringLiteral("/tmp/pellmora-solo-XXXXXX"));
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString datos = dir.filePath(QStringLiteral("datos"));
        ASSERT_TRUE(QDir().mkpath(datos));
        std::unique_ptr<SoloLectura> montaje;
        if (!caso.comoOtro) {
            montaje = std::make_unique<SoloLectura>(datos);
            if (!montaje->lista()) {
                sinMontaje = montaje->razon();
                continue;
            }
        }
        QProcessEnvironment e;
        e.insert(QStringLiteral("HOME"), dir.path());
        for (const char* v : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) e.insert(QLatin1String(v), QString());
        if (caso.capturando) {
            e.insert(QStringLiteral("PELLMORA_CAPTURA"), dir.filePath(QStringLiteral("claves.png")));
            e.insert(QStringLiteral("PELLMORA_ESCENARIO"), QStringLiteral("claves"));
        }
        std::function<void()> enHijo;
        if (caso.comoOtro)
            enHijo = [uid, gid] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(99);
            };
        Arranque a(dir.filePath(QStringLiteral("config")), datos, e, enHijo);
        const QByteArray dicho = "no se puede escribir en la carpeta de datos " + QFile::encodeName(datos) + ": " + caso.razon;
        if (caso.capturando) {
            ASSERT_TRUE(a.esperarFin()) << a.traza().constData();
            EXPECT_EQ(a.proceso().exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(a.proceso().exitCode(), 1);
            EXPECT_TRUE(a.dijo("RECHAZADO claves: " + dicho + "\n")) << a.traza().constData();
            EXPECT_FALSE(a.dijo("CLAVE ")) << a.traza().constData();
        } else {
            // The notice waits for the user: the start has not ended on its own.
            ASSERT_TRUE(apoyo::esperar([&] { return a.dijo("copia única: aviso en pantalla") || !a.enPie(); }, 30000))
                << a.traza().constData();
            EXPECT_TRUE(a.dijo("Pellmora no puede escribir en la carpeta de datos " + QFile::encodeName(datos) + ": " +
                               caso.razon))
                << a.traza().constData();
            EXPECT_TRUE(a.enPie());
        }
        // Not after waiting for another copy, which there is none of.
        EXPECT_FALSE(a.dijo("no responde")) << a.traza().constData();
        EXPECT_FALSE(a.dijo("otra copia")) << a.traza().constData();
        EXPECT_FALSE(a.dijo("Otra copia")) << a.traza().constData();
        EXPECT_FALSE(a.dijo("ventana: a la vista"));
    }
    if (!sinMontaje.isEmpty()) GTEST_SKIP() << "read-only disk rows: " << sinMontaje.toStdString();
}
