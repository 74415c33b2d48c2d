// Closing asks first when it would end work: a program in the foreground of a plain local
// terminal (a real bash running sleep or vi) or its start-up command, a live ssh connection, a
// file browser's copies and transfers. An idle shell, a tmux-backed terminal and an ended tab
// close at once; "No volver a preguntar" is kept.
#include "Banco.h"

#include "platform/Rutas.h"
#include "sessions/Cierre.h"
#include "sessions/Tmux.h"
#include "support/Modales.h"
#include "support/ServidorSSH.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"
#include "transfer/Transferencias.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const char* kSshQueEspera = "#!/bin/sh\necho conectado\nexec sleep 600\n";

QString pantalla(const Pestana* p) { return p->vista()->modelo().textoPantalla(); }

struct Cierres : ::testing::Test {
    Banco b;
    QStringList vistas;  // informative texts of the questions answered

    void SetUp() override { apoyo::olvidarPendientes(); }
    void TearDown() override {
        EXPECT_EQ(apoyo::pendientes(), 0u) << "a question that never came";
        apoyo::olvidarPendientes();
    }

    // A bash tab titled `titulo`, at its prompt.
    Pestana* abrirBash(const QString& titulo) {
        qputenv("SHELL", "/bin/bash");
        b.s().abrir(std::nullopt);
        Pestana* p = b.s().pestanas().last();
        p->fijarTitulo(titulo);
        p->fijarTituloManual(true);
        p->vista()->enviar("echo LISTO$((40+2))\r");
        EXPECT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("LISTO42")); }));
        return p;
    }
    // Runs `orden` in the tab and waits until `programa` has its terminal.
    void correr(Pestana* p, const QByteArray& orden, const QString& programa) {
        p->vista()->enviar(orden + "\r");
        ASSERT_TRUE(apoyo::esperar([&] { return p->programaAlFrente() == programa; }))
            << p->programaAlFrente().value_or(QStringLiteral("-")).toStdString();
    }
    Pestana* abrirRemota(const QString& titulo) {
        Servidor s;
        s.host = QStringLiteral("h");
        s.nombre = titulo;
        b.libreta << s;
        b.s().abrir(s);
        Pestana* p = b.s().pestanas().last();
        EXPECT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("conectado")); }));
        return p;
    }
    // Answers the next close question with the button named `boton`, ticking the check box
    // first when asked to.
    void responder(const char* boton, bool noVolver = false) {
        apoyo::responder(QStringLiteral("preguntaCerrar"), [this, boton, noVolver](QWidget* w) {
            auto* m = qobject_cast<QMessageBox*>(w);
            ASSERT_TRUE(m);
            vistas << m->text() + QLatin1Char('|') + m->informativeText();
            if (noVolver) m->checkBox()->setChecked(true);
            auto* b = m->findChild<QAbstractButton*>(QString::fromLatin1(boton));
            ASSERT_TRUE(b);
            b->click();
        });
    }
    bool abierta(Pestana* p) { return b.s().pestanas().contains(p); }
};

TEST_F(Cierres, UnProgramaAlFrentePreguntaUnShellOciosoNo) {
    Pestana* p = abrirBash(QStringLiteral("Prueba"));
    EXPECT_EQ(p->programaAlFrente(), std::nullopt) << "bash itself at its prompt";
    // An idle shell closes at once.
    Pestana* ocioso = abrirBash(QStringLiteral("Ocioso"));
    b.s().cerrarPreguntando(ocioso);
    EXPECT_FALSE(abierta(ocioso));
    EXPECT_TRUE(vistas.isEmpty());

    correr(p, "vi", QStringLiteral("vi"));
    responder("cancelar");
    b.s().cerrarPreguntando(p);
    EXPECT_TRUE(abierta(p)) << "Cancelar keeps the tab";
    ASSERT_EQ(vistas.size(), 1);
    EXPECT_EQ(vistas.last(), QStringLiteral("¿Cerrar la pestaña?|Sigue en marcha: vi en «Prueba». Al cerrar se termina."));
    EXPECT_EQ(p->programaAlFrente(), QStringLiteral("vi")) << "vi still runs";

    responder("cerrar");
    const qint64 bash = p->vista()->pidHijo();
    b.s().cerrarPreguntando(p);
    EXPECT_FALSE(abierta(p));
    EXPECT_EQ(vistas.size(), 2);
    EXPECT_TRUE(apoyo::esperar([&] { return ::kill(pid_t(bash), 0) != 0; }));
}

// "Cerrar las demás" names every program and counts the connections of the others, never
// those of the tab that stays.
TEST_F(Cierres, LasDemasNombranLoQueCorreYCuentanLasConexiones) {
    b.tmp.escribir(QStringLiteral("ssh"), kSshQueEspera, 0755);
    Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("ssh")));
    Pestana* queda = abrirBash(QStringLiteral("Queda"));
    correr(queda, "sleep 600", QStringLiteral("sleep"));
    Pestana* uno = abrirRemota(QStringLiteral("uno"));
    Pestana* dos = abrirRemota(QStringLiteral("dos"));
    EXPECT_TRUE(uno->conexionViva());
    Pestana* vi = abrirBash(QStringLiteral("Notas"));
    correr(vi, "sleep 601", QStringLiteral("sleep"));

    EXPECT_EQ(Cierre::enMarcha(b.s().pestanas()).texto(),
              QStringLiteral("sleep en «Queda», sleep en «Notas», 2 conexiones abiertas"));
    responder("cancelar");
    b.s().cerrarOtrasPreguntando(queda);
    ASSERT_EQ(vistas.size(), 1);
    EXPECT_EQ(vistas.last(),
              QStringLiteral("¿Cerrar las demás pestañas?|Sigue en marcha: sleep en «Notas», 2 conexiones abiertas. Al cerrar se terminan."));
    EXPECT_EQ(b.s().pestanas().size(), 4);

    responder("cerrar");
    b.s().cerrarOtrasPreguntando(queda);
    EXPECT_EQ(b.s().pestanas(), QList<Pestana*>{queda});
    Q_UNUSED(dos);

    // One connection reads in the singular; an ended one counts for nothing.
    Pestana* tres = abrirRemota(QStringLiteral("tres"));
    EXPECT_EQ(Cierre::enMarcha({tres}).texto(), QStringLiteral("1 conexión abierta"));
    tres->vista()->terminarHijo();
    b.s().cerrar(tres);
}

// A direct copy between the two servers of a file-browser tab has no batch, so nothing would
// run on for it once the tab goes: the bar offers "Cancelar" while it runs, and closing the tab
// asks and names it ("Cancelar" leaves it copying). Either way it stops at once, and soon
// nothing of it is left on either server: not its folder on the target, not its processes.
TEST_F(Cierres, UnaCopiaDirectaEntreSusPanelesSeDetieneConLaBarraOAlCerrar) {
    using Transferencias::CopiaDirecta;
    ServidorSSH& a = ServidorSSH::compartido();
    REQUIERE_SSHD(a);
    const std::unique_ptr<ServidorSSH> otro = ServidorSSH::nuevo();
    ASSERT_TRUE(otro && otro->disponible()) << (otro ? otro->motivo().toStdString() : "");
    a.usarEnvolturas();
    apoyo::CarpetaRemota remA(a), remB(*otro);
    ASSERT_TRUE(remA.correrComo(QStringLiteral("cd ") + Comillas::shell(remA.ruta) + QStringLiteral(" && truncate -s 8G grande")));
    const Servidor sa = apoyo::registroDe(a), sb = apoyo::registroDe(*otro);
    b.s().abrirSFTP(sa);
    Pestana* p = b.s().pestanas().last();
    p->fijarSftpIzquierda(new ClienteSFTP(sa));
    p->fijarSftpDerecha(new ClienteSFTP(sb));
    ClienteSFTP* izq = p->sftpIzquierda();
    ClienteSFTP* der = p->sftpDerecha();
    ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { izq->listar(remA.ruta, h); }));
    ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { der->listar(remB.ruta, h); }));
    ASSERT_EQ(izq->entradas().size(), 1);
    EXPECT_TRUE(Cierre::enMarcha({p}).vacio()) << "an idle file browser closes at once";
    QWidget* navegador = p->vistaSFTP();
    auto* detener = navegador->findChild<QAbstractButton*>(QStringLiteral("detenerCopia"));
    ASSERT_TRUE(detener);
    EXPECT_FALSE(detener->isVisibleTo(navegador));
    const auto antes = apoyo::arbol(remB.ruta);

    // Starts a copy and waits until scp fills its folder on the target; the copy's processes.
    auto empezar = [&](QSet<int>& suyos) {
        Transferencias::copiar(*izq, izq->entradas(), *der);
        QString obra;
        ASSERT_TRUE(apoyo::esperar([&] {
            const QStringList l = apoyo::enObra(remB.ruta);
            if (l.size() != 1) return false;
            obra = remB.ruta + QLatin1Char('/') + l.first();
            return QFileInfo(obra + QStringLiteral("/grande")).size() > (qint64(16) << 20);
        }, 120000)) << izq->error().value_or(QString()).toStdString();
        ASSERT_EQ(CopiaDirecta::enMarcha().size(), 1);
        suyos = apoyo::procesosDe(QFileInfo(obra).fileName().mid(10, 36), obra);
        EXPECT_GE(suyos.size(), 5);
    };
    auto nadaQueda = [&](const QSet<int>& suyos) {
        EXPECT_TRUE(CopiaDirecta::enMarcha().isEmpty()) << "stopped at once";
        EXPECT_TRUE(apoyo::esperar([&] { return apoyo::enObra(remB.ruta).isEmpty(); }, 60000));
        EXPECT_TRUE(apoyo::esperar([&] {
            for (int pid : suyos)
                if (apoyo::vivo(pid)) return false;
            return true;
        }, 60000));
        EXPECT_EQ(apoyo::arbol(remB.ruta), antes);
    };

    // The bar's "Cancelar".
    QSet<int> suyos;
    empezar(suyos);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(apoyo::esperar([&] { return detener->isVisibleTo(navegador); }, 5000));
    detener->click();
    nadaQueda(suyos);
    EXPECT_FALSE(izq->error()) << izq->error()->toStdString();
    EXPECT_FALSE(izq->ocupado());
    EXPECT_TRUE(apoyo::esperar([&] { return !detener->isVisibleTo(navegador); }, 5000));
    EXPECT_TRUE(izq->lotes().isEmpty()) << "went on through this machine";

    // Closing the tab, after its target pane went elsewhere: the copy runs on meanwhile, and
    // is still the tab's.
    empezar(suyos);
    if (HasFatalFailure()) return;
    p->fijarSftpDerecha(new ClienteSFTP(sb));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(CopiaDirecta::enMarcha().size(), 1) << "a pane's change does not stop it";
    const QString copia = QStringLiteral("copia de ") + sa.titulo() + QStringLiteral(" a ") + sb.titulo() + QStringLiteral(" en «") +
                          p->titulo() + QStringLiteral("»");
    EXPECT_EQ(Cierre::enMarcha({p}).texto(), copia);
    EXPECT_EQ(Cierre::enMarcha(b.s().pestanas()).texto(), copia) << "the app's quit names it too";
    responder("cancelar");
    b.s().cerrarPreguntando(p);
    EXPECT_TRUE(abierta(p));
    ASSERT_EQ(vistas.size(), 1);
    EXPECT_EQ(vistas.last(), QStringLiteral("¿Cerrar la pestaña?|Sigue en marcha: ") + copia + QStringLiteral(". Al cerrar se termina."));
    ASSERT_EQ(CopiaDirecta::enMarcha().size(), 1) << "Cancelar leaves it copying";
    responder("cerrar");
    b.s().cerrarPreguntando(p);
    EXPECT_FALSE(abierta(p));
    nadaQueda(suyos);
    for (const char* programa : {"sftp", "scp"}) Programas::fijar(QString::fromLatin1(programa), QString());
}

// A saved local terminal's start-up command runs in a shell of its own, which the login shell
// replaces once the command ends: while it runs (a loop of the shell's own, a program reading
// the terminal), closing names it and "Cerrar" ends it; once it has ended (Ctrl+C), the idle
// shell closes at once.
TEST_F(Cierres, UnComandoInicialQueSigueSeNombra) {
    for (const char* comando : {"echo EN42; while :; do sleep 1; done", "echo EN42; cat"}) {
        SCOPED_TRACE(comando);
        vistas.clear();
        Servidor x;
        x.esLocal = true;
        x.nombre = QStringLiteral("Prueba");
        x.shell = QStringLiteral("/bin/bash");
        x.comando = QString::fromUtf8(comando);
        b.libreta << x;
        b.s().abrir(x);
        Pestana* p = b.s().pestanas().last();
        ASSERT_TRUE(apoyo::esperar([&] { return p->comandoEnMarcha().has_value(); }));
        EXPECT_EQ(p->programaAlFrente(), std::nullopt) << "the shell that runs it holds the terminal";
        responder("cancelar");
        b.s().cerrarPreguntando(p);
        EXPECT_TRUE(abierta(p));
        ASSERT_EQ(vistas.size(), 1);
        EXPECT_EQ(vistas.last(), QStringLiteral("¿Cerrar la pestaña?|Sigue en marcha: comando «") + x.comando +
                                     QStringLiteral("» en «Prueba». Al cerrar se termina."));
        EXPECT_EQ(p->comandoEnMarcha(), x.comando) << "Cancelar leaves it running";
        const qint64 shell = p->vista()->pidHijo();
        responder("cerrar");
        b.s().cerrarPreguntando(p);
        EXPECT_FALSE(abierta(p));
        EXPECT_TRUE(apoyo::esperar([&] { return ::kill(pid_t(shell), 0) != 0; }));

        b.s().abrir(x);
        Pestana* q = b.s().pestanas().last();
        // Once the command has begun (its shell has set what Ctrl+C does).
        ASSERT_TRUE(apoyo::esperar([&] { return pantalla(q).contains(QStringLiteral("EN42")); }));
        q->vista()->enviar("\x03");
        ASSERT_TRUE(apoyo::esperar([&] { return !q->comandoEnMarcha() && q->vista()->pidHijo() > 0; }));
        b.s().cerrarPreguntando(q);
        EXPECT_FALSE(abierta(q));
        EXPECT_EQ(vistas.size(), 2) << "the login shell after it runs nothing";
    }
}

// A batch of a file-browser tab has its card in that tab alone: closing the tab names the
// download or upload, "Cancelar" lets it run on, and "Cerrar" stops it before the answer
// returns, with what it had begun: the stream's processes, the download's arrival folder in the
// user's folder, the upload's marks; the server's side of an upload clears its folder soon after.
TEST_F(Cierres, UnaTransferenciaSeNombraYAlCerrarSeVaConLoSuyo) {
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    for (const bool bajada : {true, false}) {
        SCOPED_TRACE(bajada ? "bajada" : "subida");
        vistas.clear();
        apoyo::CarpetaRemota rem(srv);
        const QString local = b.tmp.archivo(bajada ? QStringLiteral("destino") : QStringLiteral("origen"));
        ASSERT_TRUE(QDir().mkpath(local));
        if (bajada) {
            ASSERT_TRUE(rem.correrComo(QStringLiteral("cd ") + Comillas::shell(rem.ruta) + QStringLiteral(" && truncate -s 8G grande")));
        }
        QFile grande(local + QStringLiteral("/grande"));
        if (!bajada) {
            ASSERT_TRUE(grande.open(QIODevice::WriteOnly) && grande.resize(qint64(8) << 30));
        }
        const Servidor sa = apoyo::registroDe(srv);
        b.s().abrirSFTP(sa);
        Pestana* p = b.s().pestanas().last();
        ClienteSFTP* der = p->sftpDerecha();
        ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { der->listar(rem.ruta, h); }));
        const QSet<int> antes = apoyo::hijos();
        const QString marcas = Rutas::temporal();
        auto susMarcas = [&] { return QDir(marcas).entryList({QStringLiteral("pellmora-marcas-*")}, QDir::Dirs | QDir::NoDotAndDotDot); };
        const QString obraEn = bajada ? local : rem.ruta;
        if (bajada) Transferencias::bajar(*der, der->entradas(), QUrl::fromLocalFile(local), false);
        else Transferencias::subir(*der, {QUrl::fromLocalFile(local + QStringLiteral("/grande"))});
        QString obra;
        ASSERT_TRUE(apoyo::esperar([&] {
            const QStringList l = apoyo::enObra(obraEn);
            if (l.size() != 1) return false;
            obra = obraEn + QLatin1Char('/') + l.first();
            return QFileInfo(obra + QStringLiteral("/grande")).size() > (qint64(16) << 20);
        }, 120000)) << der->error().value_or(QString()).toStdString();
        // The stream's two processes: the local tar, and ssh with the server's side.
        QList<int> suyos;
        for (int pid : apoyo::hijos() - antes) {
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("tar")) suyos << pid;
        }
        EXPECT_EQ(suyos.size(), 2);
        if (!bajada) {
            EXPECT_EQ(susMarcas().size(), 1);
        }

        const QString nombre = (bajada ? QStringLiteral("bajada de ") : QStringLiteral("subida a ")) + sa.titulo() +
                               QStringLiteral(" en «") + p->titulo() + QStringLiteral("»");
        EXPECT_EQ(Cierre::enMarcha({p}).texto(), nombre);
        EXPECT_EQ(Cierre::enMarcha(b.s().pestanas()).texto(), nombre) << "the app's quit names it too";
        responder("cancelar");
        b.s().cerrarPreguntando(p);
        EXPECT_TRUE(abierta(p));
        ASSERT_EQ(vistas.size(), 1);
        EXPECT_EQ(vistas.last(), QStringLiteral("¿Cerrar la pestaña?|Sigue en marcha: ") + nombre + QStringLiteral(". Al cerrar se termina."));
        ASSERT_EQ(p->lotesEnMarcha().size(), 1) << "Cancelar leaves it running";

        responder("cerrar");
        b.s().cerrarPreguntando(p);
        EXPECT_FALSE(abierta(p));
        // Gone by the time the answer has returned.
        for (int pid : suyos) EXPECT_FALSE(apoyo::vivo(pid)) << pid;
        EXPECT_TRUE(susMarcas().isEmpty());
        if (bajada) {
            EXPECT_EQ(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        }
        EXPECT_TRUE(apoyo::esperar([&] { return apoyo::enObra(rem.ruta).isEmpty(); }, 60000)) << "the server's side";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Quitting ends every tab's work the way closing one does (Pestana::terminar, for each tab,
// as the app goes): the private folders of the connections still open go with it, rather
// than wait for a later start, which is the only other thing that removes them.
TEST_F(Cierres, TerminarQuitaLasCarpetasDeLosIntentosAbiertos) {
    b.tmp.escribir(QStringLiteral("ssh"), kSshQueEspera, 0755);
    Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("ssh")));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    auto intentos = [&] {
        return QDir(base).entryList({QStringLiteral("pellmora-intento-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    const QStringList antes = intentos();
    Pestana* uno = abrirRemota(QStringLiteral("uno"));
    Pestana* dos = abrirRemota(QStringLiteral("dos"));
    QStringList suyas = intentos();
    for (const QString& n : antes) suyas.removeAll(n);
    ASSERT_EQ(suyas.size(), 2) << "each connection attempt has its folder";

    for (Pestana* p : {uno, dos}) p->terminar();
    for (const QString& n : suyas) EXPECT_FALSE(QFileInfo::exists(base + QLatin1Char('/') + n)) << n.toStdString();
    const QPointer<Pestana> p1(uno), p2(dos);
    EXPECT_TRUE(apoyo::esperar([&] { return (!p1 || !p1->conexionViva()) && (!p2 || !p2->conexionViva()); }));
}

TEST_F(Cierres, NoVolverAPreguntarQuedaEnLosAjustes) {
    Pestana* p = abrirBash(QStringLiteral("Prueba"));
    correr(p, "sleep 600", QStringLiteral("sleep"));
    Pestana* q = abrirBash(QStringLiteral("Otra"));
    correr(q, "sleep 601", QStringLiteral("sleep"));

    // Ticked but cancelled: nothing is kept.
    responder("cancelar", true);
    b.s().cerrarPreguntando(p);
    EXPECT_TRUE(abierta(p));
    EXPECT_TRUE(b.prefs().booleano(QString::fromLatin1(Cierre::kClave), true));

    responder("cerrar", true);
    b.s().cerrarPreguntando(p);
    EXPECT_FALSE(abierta(p));
    EXPECT_FALSE(b.prefs().booleano(QString::fromLatin1(Cierre::kClave), true));
    EXPECT_EQ(vistas.size(), 2);

    // From now on nothing is asked.
    b.s().cerrarPreguntando(q);
    EXPECT_FALSE(abierta(q));
    EXPECT_EQ(vistas.size(), 2);
}

TEST_F(Cierres, UnaTerminalConTmuxNuncaPregunta) {
    REQUIERE_CAJA();  // private tmux server
    if (!Tmux::ruta()) GTEST_SKIP() << "no tmux";
    qputenv("SHELL", "/bin/bash");
    const Servidor viva = b.local(QStringLiteral("Viva"), true);
    b.s().abrir(viva);
    Pestana* p = b.s().pestanas().last();
    p->vista()->enviar("echo LISTO$((40+2))\r");
    ASSERT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("LISTO42")); }, 20000));
    p->vista()->enviar("sleep 6061\r");
    const QString sesion = Tmux::nombreSesion(viva.id);
    ASSERT_TRUE(apoyo::esperar([&] {
        return apoyo::correr(QStringLiteral("pgrep"), {QStringLiteral("-f"), QStringLiteral("^sleep 6061$")}).estado == 0;
    }, 20000));
    EXPECT_EQ(p->programaAlFrente(), std::nullopt);
    b.s().cerrarPreguntando(p);
    EXPECT_FALSE(abierta(p));
    EXPECT_TRUE(vistas.isEmpty());
    EXPECT_TRUE(Tmux::viva(sesion)) << "its work outlives the tab";
    Tmux::matar(sesion);
}

}  // namespace

// The app's quit asks with a button that says it quits, and counts what ends: one program in
// the singular, a program and two connections in the plural.
TEST_F(Cierres, LaPreguntaDeSalirDiceSalirYCuentaLoQueTermina) {
    b.tmp.escribir(QStringLiteral("ssh"), kSshQueEspera, 0755);
    Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("ssh")));
    Pestana* p = abrirBash(QStringLiteral("Prueba"));
    correr(p, "sleep 600", QStringLiteral("sleep"));
    QStringList botones;
    auto contestar = [&] {
        apoyo::responder(QStringLiteral("preguntaCerrar"), [&](QWidget* w) {
            auto* m = qobject_cast<QMessageBox*>(w);
            ASSERT_TRUE(m);
            vistas << m->text() + QLatin1Char('|') + m->informativeText();
            botones << m->findChild<QAbstractButton*>(QStringLiteral("cerrar"))->text();
            m->findChild<QAbstractButton*>(QStringLiteral("cancelar"))->click();
        });
    };
    contestar();
    EXPECT_FALSE(Cierre::confirmar(nullptr, b.s().vecinos().preferencias, b.s().pestanas(), QStringLiteral("¿Salir de Pellmora?"), true));
    abrirRemota(QStringLiteral("uno"));
    abrirRemota(QStringLiteral("dos"));
    contestar();
    EXPECT_FALSE(Cierre::confirmar(nullptr, b.s().vecinos().preferencias, b.s().pestanas(), QStringLiteral("¿Salir de Pellmora?"), true));
    contestar();
    EXPECT_FALSE(Cierre::confirmar(nullptr, b.s().vecinos().preferencias, {p}, QStringLiteral("¿Cerrar la pestaña?")));
    EXPECT_EQ(vistas, (QStringList{
                          QStringLiteral("¿Salir de Pellmora?|Sigue en marcha: sleep en «Prueba». Al salir se termina."),
                          QStringLiteral("¿Salir de Pellmora?|Sigue en marcha: sleep en «Prueba», 2 conexiones abiertas. Al salir se terminan."),
                          QStringLiteral("¿Cerrar la pestaña?|Sigue en marcha: sleep en «Prueba». Al cerrar se termina."),
                      }));
    EXPECT_EQ(botones, (QStringList{QStringLiteral("Salir"), QStringLiteral("Salir"), QStringLiteral("Cerrar")}));
    EXPECT_EQ(b.s().pestanas().size(), 3);
}
