#include "Banco.h"

#include "addressbook/Direcciones.h"
#include "addressbook/Llavero.h"
#include "platform/Comillas.h"
#include "platform/Idioma.h"
#include "platform/Paquete.h"
#include "sessions/LlaveDeHost.h"
#include "sessions/SesionesTmux.h"
#include "sessions/Tmux.h"
#include "support/ServidorSSH.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {

// A stand-in for ssh: prints enough to scroll past the first screenful, then waits for the
// test to say how to end: an exit code, or "senal" to die by a signal; "entra " before it
// first runs the local command, as ssh does once the server has let it in.
const char* kSshFalso = R"(#!/bin/sh
lc=
for a; do case "$a" in LocalCommand=*) lc="${a#LocalCommand=}" ;; esac; done
echo "conectando $*"
i=0
while [ $i -lt 60 ]; do echo "linea vieja $i"; i=$((i+1)); done
echo listo
read orden
case "$orden" in entra\ *) sh -c "$lc"; orden="${orden#entra }" ;; esac
case "$orden" in
  senal) kill -TERM $$ ;;
  *) echo "ssh: connect to host h port 22: Connection refused"; exit "$orden" ;;
esac
)";

QString pantalla(const Pestana* p) { return p->vista()->modelo().textoPantalla(); }

QByteArray leerProc(qint64 pid, const char* que) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(que)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
QStringList partes(const QByteArray& datos) {
    QStringList l;
    for (const QByteArray& p : datos.split('\0'))
        if (!p.isEmpty()) l << QString::fromLocal8Bit(p);
    return l;
}

struct TerminalesReales : ::testing::Test {
    Banco b;

    Servidor remoto() {
        Servidor s;
        s.host = QStringLiteral("h");
        b.libreta << s;
        return s;
    }
    void usarSshFalso() {
        b.tmp.escribir(QStringLiteral("ssh"), kSshFalso, 0755);
        Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("ssh")));
    }
    // Opens a bash tab and waits for its prompt to take commands.
    Pestana* abrirBash() {
        qputenv("SHELL", "/bin/bash");
        b.s().abrir(std::nullopt);
        Pestana* p = b.s().pestanas().last();
        p->vista()->enviar("echo LISTO$((40+2))\r");
        EXPECT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("LISTO42")); }));
        return p;
    }
    // Opens a tab and waits for its program to be ready.
    Pestana* abrirListo(const std::optional<Servidor>& s, const QString& senal) {
        b.s().abrir(s);
        Pestana* p = b.s().pestanas().last();
        EXPECT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(senal); })) << pantalla(p).toStdString();
        return p;
    }
};

struct Final {
    const char* nombre;
    const char* orden;  // what the stand-in is told ("" : ssh cannot be run at all)
    double segundos;
    bool cierra;
    int codigo;          // shown in the failure notice
    std::vector<bool> actividad;
};

}  // namespace

TEST_F(TerminalesReales, EndingsOfARemoteTab) {
    // A connection counts as made once ssh got in, whenever that was; one that never got in
    // failed, however long it waited. How long it ran decides only whether the tab stays.
    const Final casos[] = {
        {"in, then 0 after 2 s", "entra 0", 2, true, 0, {true}},
        {"never in, 0 after 2 s", "0", 2, true, 0, {false}},
        {"in, then 1 after 3 s", "entra 1", 3, false, 1, {true}},
        {"never in, 1 after 3 s", "1", 3, false, 1, {false}},
        {"in, then 1 after 10 s", "entra 1", 10, true, 0, {true}},
        {"never in, 1 after 10 s", "1", 10, true, 0, {false}},
        {"in, then 255 after an hour", "entra 255", 3600, false, 255, {true}},
        {"never in, 255 after an hour", "255", 3600, false, 255, {false}},
        {"never in, signal after 2 s", "senal", 2, true, 0, {false}},
        {"in, then a signal after 8 s", "entra senal", 8, true, 0, {true}},
        {"missing ssh", "", 1, false, 127, {false}},
    };
    for (const Final& c : casos) {
        SCOPED_TRACE(c.nombre);
        b.rehacer();
        b.actividad.clear();
        const Servidor s = remoto();
        if (*c.orden) usarSshFalso();
        else Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("no-existe/ssh")));

        b.s().abrir(s);
        QPointer<Pestana> p = b.s().pestanas().last();
        if (*c.orden) {
            ASSERT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("listo")); }));
            b.ahora = b.ahora.mas(c.segundos);
            p->vista()->enviar(QByteArray(c.orden) + "\r");
        }
        ASSERT_TRUE(apoyo::esperar([&] { return b.s().pestanas().isEmpty() || (p && p->falla()); }));
        if (c.cierra) {
            EXPECT_TRUE(b.s().pestanas().isEmpty());
            EXPECT_EQ(b.s().cerradas().size(), 1);
        } else {
            ASSERT_EQ(b.s().pestanas().size(), 1);
            EXPECT_TRUE(p->terminada());
            const QString mensaje = QStringLiteral("Conexión terminada (código %1).").arg(c.codigo);
            // The reason in the user's words first, ssh's own line below it.
            if (*c.orden)
                EXPECT_EQ(*p->falla(), QStringLiteral("El servidor rechazó la conexión.\nssh: connect to host h port 22: Connection refused"));
            else EXPECT_EQ(*p->falla(), mensaje);
            EXPECT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(mensaje); }));
        }
        std::vector<bool> vistos;
        for (const auto& [id, exito] : b.actividad) {
            EXPECT_EQ(id, s.id);
            vistos.push_back(exito);
        }
        EXPECT_EQ(vistos, c.actividad);
        // What the activity log itself now holds for the server.
        const Actividad::Registro r = b.registro().registros().value(s.id);
        EXPECT_EQ(r.exito, c.actividad.back() ? std::optional<Fecha>(b.ahora) : std::nullopt);
        EXPECT_EQ(r.fallo, c.actividad.back() ? std::nullopt : std::optional<Fecha>(b.ahora));
        EXPECT_EQ(b.registro().estado(s.id), c.actividad.back() ? Actividad::Estado::reciente : Actividad::Estado::fallida);
    }
}

TEST_F(TerminalesReales, RetryStartsANewAttemptThatCountsOnItsOwn) {
    const Servidor s = remoto();
    usarSshFalso();
    Pestana* p = abrirListo(s, QStringLiteral("listo"));
    // The private folder of the attempt, as its ssh is told it.
    auto carpetaDelIntento = [](const Pestana* p) {
        for (const QString& a : p->ultimoArranque()->argumentos)
            if (a.startsWith(QStringLiteral("LocalCommand="))) return QFileInfo(a.section(QLatin1Char('\''), 3, 3)).path();
        return QString();
    };
    const QString intento = carpetaDelIntento(p);
    ASSERT_FALSE(intento.isEmpty());
    EXPECT_TRUE(QFileInfo(intento).isDir());
    b.ahora = b.ahora.mas(3);
    p->vista()->enviar("1\r");
    ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }));
    // The attempt is over: its folder goes now, not at the next start.
    EXPECT_FALSE(QFileInfo::exists(intento));
    const qint64 primero = p->vista()->pidHijo();
    const QStringList argumentosAntes = p->ultimoArranque()->argumentos;

    p->reintentar();
    EXPECT_FALSE(p->falla());
    EXPECT_FALSE(p->terminada());
    EXPECT_FALSE(p->autenticada());
    EXPECT_EQ(p->arranque(), b.ahora);
    EXPECT_FALSE(pantalla(p).contains(QStringLiteral("Conexión terminada")));
    ASSERT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("listo")); }));
    EXPECT_NE(p->vista()->pidHijo(), primero);
    // Each attempt has its own mark: the second one's ssh is told a new place.
    EXPECT_NE(p->ultimoArranque()->argumentos, argumentosAntes);
    // Made the moment ssh gets in, while it still runs.
    p->vista()->enviar("entra 0\r");
    ASSERT_TRUE(apoyo::esperar([&] { return b.actividad.size() == 2; }, 5000));
    EXPECT_EQ(b.actividad[0].second, false);
    EXPECT_EQ(b.actividad[1].second, true);
    ASSERT_TRUE(apoyo::esperar([&] { return b.s().pestanas().isEmpty(); }));
    EXPECT_EQ(b.actividad.size(), 2u);
    // A local tab is never retried.
    b.s().abrir(std::nullopt);
    Pestana* local = b.s().pestanas().last();
    const auto antes = local->ultimoArranque()->programa;
    local->reintentar();
    EXPECT_FALSE(local->terminada());
}

// Through the real ssh and the password-prompt program, against a server that asks for the
// password in a keyboard-interactive conversation (where ssh would try three times).
TEST_F(TerminalesReales, ARefusedStoredPasswordIsSentOnceAndTheTabSaysSo) {
    REQUIERE_CAJA();
    static std::unique_ptr<ServidorSSH> srv = ServidorSSH::conPreguntas();
    REQUIERE_SSHD(*srv);
    srv->usarEnvolturas();
    const QString buena = QStringLiteral("buena-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString mala = QStringLiteral("vieja-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    Servidor s;
    s.host = srv->host();
    s.puerto = srv->puerto();
    s.usuario = ServidorSSH::usuarioClave();
    s.conContrasena = true;
    b.libreta << s;
    // The user's own server: its secrets were confirmed for it on this machine.
    ASSERT_TRUE(Direcciones::confirmar(b.libretaReal().carpetaDeDatos(), s));
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), mala.toUtf8()));
    srv->fijarPreguntas({QStringLiteral("Password: ")}, buena);

    b.s().abrir(s);
    QPointer<Pestana> p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return !p || p->falla(); }, 30000));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->contrasenaRechazada());
    EXPECT_FALSE(p->autenticada());
    EXPECT_EQ(*p->falla(), QStringLiteral("El servidor rechazó la contraseña guardada."));
    // The server saw the stored password once.
    EXPECT_EQ(srv->respuestas(), QStringList{mala});
    ASSERT_EQ(b.actividad.size(), 1u);
    EXPECT_FALSE(b.actividad[0].second);
    EXPECT_EQ(b.registro().estado(s.id), Actividad::Estado::fallida);

    // With the right password stored, a retry gets in, and that counts at once.
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), buena.toUtf8()));
    srv->fijarPreguntas({QStringLiteral("Password: ")}, buena);
    p->reintentar();
    EXPECT_FALSE(p->contrasenaRechazada());
    ASSERT_TRUE(apoyo::esperar([&] { return p && p->autenticada(); }, 30000)) << pantalla(p).toStdString();
    EXPECT_EQ(srv->respuestas(), QStringList{buena});
    ASSERT_TRUE(apoyo::esperar([&] { return b.actividad.size() == 2; }));
    EXPECT_TRUE(b.actividad[1].second);
    EXPECT_FALSE(p->terminada());
    b.s().cerrar(p);
    Llavero::borrar(textoUUID(s.id));
}

// A server behind a jump host. The password-prompt program answers only the server's own
// prompt: a jump host that asks for a password gets nothing, and the card names it instead of
// saying the stored password was refused; a server that refused the stored password behind a
// jump host that let the key in is said to have refused it.
TEST_F(TerminalesReales, BehindAJumpHostTheCardSaysWhoAskedForAPassword) {
    REQUIERE_CAJA();
    static std::unique_ptr<ServidorSSH> preguntas = ServidorSSH::conPreguntas();
    ServidorSSH& claves = ServidorSSH::compartido();
    struct Caso {
        const char* nombre;
        ServidorSSH* srv;
        QString saltoUsuario;  // the account on the jump host ("localhost": the same sshd by another name)
        bool claveBuena;
        QString falla;
        bool rechazada;
    };
    const Caso casos[] = {
        {"the jump host asks", preguntas.get(), ServidorSSH::usuarioClave(), true,
         QStringLiteral("El salto «pmclave@localhost» pidió una contraseña; la guardada solo se envía a este servidor."), false},
        {"the jump host lets the key in, the server refuses", &claves, ServidorSSH::usuarioLlave(), false,
         QStringLiteral("El servidor rechazó la contraseña guardada."), true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        REQUIERE_SSHD(*c.srv);
        c.srv->usarEnvolturas();
        const QString guardada = c.claveBuena ? c.srv->clave() : QStringLiteral("vieja-") + QUuid::createUuid().toString();
        Servidor s;
        s.host = c.srv->host();
        s.puerto = c.srv->puerto();
        s.usuario = ServidorSSH::usuarioClave();
        s.salto = c.saltoUsuario + QStringLiteral("@localhost:") + QString::number(c.srv->puerto());
        s.conContrasena = true;
        b.libreta << s;
        ASSERT_TRUE(Direcciones::confirmar(b.libretaReal().carpetaDeDatos(), s));
        ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), guardada.toUtf8()));
        if (c.srv == preguntas.get()) c.srv->fijarPreguntas({QStringLiteral("Password: ")}, c.srv->clave());

        b.s().abrir(s);
        QPointer<Pestana> p = b.s().pestanas().last();
        ASSERT_TRUE(apoyo::esperar([&] { return !p || p->falla(); }, 60000));
        ASSERT_TRUE(p);
        EXPECT_EQ(*p->falla(), c.falla) << pantalla(p).toStdString();
        EXPECT_EQ(p->contrasenaRechazada(), c.rechazada);
        EXPECT_FALSE(p->autenticada());
        // The jump host never saw the stored password.
        if (c.srv == preguntas.get()) {
            EXPECT_FALSE(c.srv->respuestas().contains(guardada)) << c.srv->respuestas().join('|').toStdString();
        }
        b.s().cerrar(p);
        Llavero::borrar(textoUUID(s.id));
    }
}

// What the card says of an attempt that never got in: ssh's refusal rather than the line it
// writes as it closes; any other failure its last line.
TEST_F(TerminalesReales, TheCardPrefersTheRefusalToTheLastLine) {
    const struct {
        const char* nombre;
        const char* salida;
        const char* falla;
    } casos[] = {
        {"refusal above the closing line",
         "pmclave@bastion: Permission denied (publickey,password).\nConnection closed by UNKNOWN port 65535\n",
         "El servidor no aceptó el acceso.\npmclave@bastion: Permission denied (publickey,password)."},
        {"no refusal", "kex_exchange_identification: read: Connection reset by peer\nConnection reset by 10.0.0.1 port 22\n",
         "El servidor cortó la conexión.\nConnection reset by 10.0.0.1 port 22"},
        {"a line of no known kind", "ssh: unexpected words\n", "ssh no pudo conectarse al servidor.\nssh: unexpected words"},
        {"a key that is not the known one, without the warning", "Host key verification failed.\n",
         "No se pudo comprobar la llave del servidor.\nHost key verification failed."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        b.rehacer();
        b.tmp.escribir(QStringLiteral("ssh"),
                       QStringLiteral("#!/bin/sh\n[ \"$1\" = -G ] && exit 1\nprintf '%1' >&2\nexit 255\n").arg(QString::fromUtf8(c.salida)).toUtf8(),
                       0755);
        Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("ssh")));
        b.s().abrir(remoto());
        QPointer<Pestana> p = b.s().pestanas().last();
        ASSERT_TRUE(apoyo::esperar([&] { return !p || p->falla(); }));
        ASSERT_TRUE(p);
        EXPECT_EQ(*p->falla(), QString::fromUtf8(c.falla));
    }
}

// A server whose address another device changed through sync: the stored password stays
// home until the user agrees; an address changed on this machine takes it along as always.
TEST_F(TerminalesReales, AnAddressChangedThroughSyncAsksBeforeTheStoredPasswordGoesThere) {
    REQUIERE_CAJA();
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    const QString idAskpass = QStringLiteral("PELLMORA_ASKPASS_ID=");
    auto entornoDe = [](Pestana* p) { return p->ultimoArranque() ? p->ultimoArranque()->entorno : QStringList(); };
    auto conSecreto = [&](Pestana* p) { return !entornoDe(p).filter(idAskpass).isEmpty(); };

    Libreta& libreta = b.libretaReal();
    Servidor s;
    s.nombre = QStringLiteral("Prod");
    s.host = srv.host();
    s.puerto = srv.puerto();
    s.usuario = QStringLiteral("nadie");
    s.conContrasena = true;
    libreta.guardar(s);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), srv.clave().toUtf8()));

    // Another device points the entry at the account the password opens.
    Servidor movido = s;
    movido.usuario = ServidorSSH::usuarioClave();
    libreta.aplicarDesdeNube(movido);
    b.s().abrir(movido);
    QPointer<Pestana> p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return p->preguntaDireccion().has_value(); }));
    EXPECT_EQ(*p->preguntaDireccion(),
              QStringLiteral("La dirección de «Prod» cambió desde otro equipo: ahora es pmclave@127.0.0.1:%1 (antes nadie@127.0.0.1:%1). "
                             "¿Usar la contraseña guardada ahí?").arg(srv.puerto()));
    EXPECT_EQ(p->vista()->pidHijo(), 0);
    EXPECT_TRUE(b.actividad.empty());

    // Declined: ssh starts, without the stored password, and asks in the terminal itself.
    p->responderDireccion(false);
    EXPECT_FALSE(p->preguntaDireccion());
    ASSERT_TRUE(p->ultimoArranque());
    EXPECT_FALSE(conSecreto(p));
    EXPECT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("password:")); }, 30000))
        << pantalla(p).toStdString();
    EXPECT_FALSE(p->autenticada());
    b.s().cerrar(p);
    b.actividad.clear();

    // The answer holds for the entry as it is: a new tab goes the same way, unasked.
    b.s().abrir(movido);
    p = b.s().pestanas().last();
    EXPECT_FALSE(p->preguntaDireccion());
    ASSERT_TRUE(p->ultimoArranque());
    EXPECT_FALSE(conSecreto(p));
    b.s().cerrar(p);
    b.actividad.clear();

    // The next change through sync is asked about again; agreed: the password goes there, and
    // from now on.
    movido.host = QStringLiteral("localhost");
    libreta.aplicarDesdeNube(movido);
    b.s().abrir(movido);
    p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return p->preguntaDireccion().has_value(); }));
    p->responderDireccion(true);
    EXPECT_TRUE(conSecreto(p));
    ASSERT_TRUE(apoyo::esperar([&] { return p && p->autenticada(); }, 30000)) << pantalla(p).toStdString();
    b.s().cerrar(p);
    b.s().abrir(movido);
    p = b.s().pestanas().last();
    EXPECT_FALSE(p->preguntaDireccion());
    EXPECT_TRUE(conSecreto(p));
    b.s().cerrar(p);

    // Changed on this machine: no question.
    Servidor aqui = libreta.servidores().value(0);
    ASSERT_EQ(aqui.id, s.id);
    aqui.host = QStringLiteral("localhost");
    libreta.guardar(aqui);
    b.s().abrir(aqui);
    p = b.s().pestanas().last();
    EXPECT_FALSE(p->preguntaDireccion());
    EXPECT_TRUE(conSecreto(p));
    b.s().cerrar(p);

    // Another device sets only the command the login runs: asked, naming it, and nothing
    // starts until then; declined, the tab connects without the password.
    Servidor conComando = libreta.servidores().value(0);
    conComando.comando = QStringLiteral("touch /tmp/pellmora-no-debe-correr");
    libreta.aplicarDesdeNube(conComando);
    b.s().abrir(conComando);
    p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return p->preguntaDireccion().has_value(); }));
    EXPECT_EQ(*p->preguntaDireccion(),
              QStringLiteral("La conexión de «Prod» cambió desde otro equipo: el comando ahora es «touch /tmp/pellmora-no-debe-correr». "
                             "¿Usar la contraseña guardada ahí?"));
    EXPECT_EQ(p->vista()->pidHijo(), 0);
    EXPECT_FALSE(p->ultimoArranque());
    p->responderDireccion(false);
    ASSERT_TRUE(p->ultimoArranque());
    EXPECT_FALSE(conSecreto(p));
    b.s().cerrar(p);
    Llavero::borrar(textoUUID(s.id));
}

// A server that logs in with a key of the library (no password, no passphrase) is asked about
// a synced command or key choice too, before ssh starts: the command the other device wrote
// never runs on the user's server unless the user agrees. Declined, the tab goes without the
// key and without that command, and the answer holds until the next change.
TEST_F(TerminalesReales, AKeyOnlyServerAsksBeforeASyncedCommandRunsOnIt) {
    REQUIERE_CAJA();
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    Libreta& libreta = b.libretaReal();
    Llave k;
    k.nombre = QStringLiteral("Trabajo");
    libreta.guardar(k);
    {
        QFile privada(srv.llavePrivada());
        ASSERT_TRUE(privada.open(QIODevice::ReadOnly));
        ASSERT_TRUE(Llavero::guardarDatos(textoUUID(k.id) + QStringLiteral(".llave"), privada.readAll()));
    }
    Servidor s;
    s.nombre = QStringLiteral("Prod");
    s.host = srv.host();
    s.puerto = srv.puerto();
    s.usuario = ServidorSSH::usuarioLlave();
    s.llaveID = k.id;
    libreta.guardar(s);
    const QString casa = ServidorSSH::casa(ServidorSSH::usuarioLlave());
    const QString marca = casa + QStringLiteral("/marca-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto conLlave = [](Pestana* p) { return p->ultimoArranque() && p->ultimoArranque()->argumentos.contains(QStringLiteral("-i")); };
    auto conOrden = [](Pestana* p, const QString& orden) {
        return p->ultimoArranque() && !p->ultimoArranque()->argumentos.filter(orden).isEmpty();
    };

    // Confirmed here: no question, the key goes.
    b.s().abrir(s);
    QPointer<Pestana> p = b.s().pestanas().last();
    EXPECT_FALSE(p->preguntaDireccion());
    EXPECT_TRUE(conLlave(p));
    ASSERT_TRUE(apoyo::esperar([&] { return p && p->autenticada(); }, 30000)) << pantalla(p).toStdString();
    b.s().cerrar(p);

    Servidor conComando = s;
    conComando.comando = QStringLiteral("touch ") + marca;
    libreta.aplicarDesdeNube(conComando);
    b.s().abrir(conComando);
    p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return p->preguntaDireccion().has_value(); }));
    EXPECT_EQ(*p->preguntaDireccion(), QStringLiteral("La conexión de «Prod» cambió desde otro equipo: el comando ahora es «touch %1». "
                                                      "¿Usar la llave guardada ahí?").arg(marca));
    EXPECT_EQ(p->botonesDireccion(), std::make_pair(QStringLiteral("Usar la llave"), QStringLiteral("Conectar sin ella")));
    EXPECT_FALSE(p->ultimoArranque());
    EXPECT_EQ(p->vista()->pidHijo(), 0);

    // Declined: ssh starts without the key and without the command.
    p->responderDireccion(false);
    ASSERT_TRUE(p->ultimoArranque());
    EXPECT_FALSE(conLlave(p));
    EXPECT_FALSE(conOrden(p, marca));
    EXPECT_FALSE(p->ultimoArranque()->entorno.filter(QStringLiteral("PELLMORA_ASKPASS")).size() > 0);
    // Whatever ssh makes of that (no key of its own here: the server asks for a password),
    // the command never ran.
    EXPECT_TRUE(apoyo::esperar([&] { return !p || p->terminada() || pantalla(p).contains(QStringLiteral("assword")); }, 30000))
        << pantalla(p).toStdString();
    EXPECT_FALSE(QFileInfo::exists(marca));
    if (p) b.s().cerrar(p);

    // The answer holds: a new tab goes the same way without asking.
    b.s().abrir(conComando);
    p = b.s().pestanas().last();
    EXPECT_FALSE(p->preguntaDireccion());
    ASSERT_TRUE(p->ultimoArranque());
    EXPECT_FALSE(conLlave(p));
    EXPECT_FALSE(conOrden(p, marca));
    b.s().cerrar(p);

    // The next synced change asks again; agreed, the key and the command go.
    const QString otra = marca + QStringLiteral("-2");
    conComando.comando = QStringLiteral("touch ") + otra;
    libreta.aplicarDesdeNube(conComando);
    b.s().abrir(conComando);
    p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return p->preguntaDireccion().has_value(); }));
    EXPECT_EQ(p->vista()->pidHijo(), 0);
    EXPECT_FALSE(QFileInfo::exists(otra));
    p->responderDireccion(true);
    EXPECT_TRUE(conLlave(p));
    EXPECT_TRUE(apoyo::esperar([&] { return QFileInfo::exists(otra); }, 30000)) << pantalla(p).toStdString();
    b.s().cerrar(p);
    EXPECT_TRUE(Direcciones::revisar(libreta.carpetaDeDatos(), conComando).confirmada());
    srv.comando(ServidorSSH::usuarioLlave(), QStringLiteral("rm -f -- ") + Comillas::shell(otra));
    EXPECT_FALSE(QFileInfo::exists(marca));
    Llavero::borrar(textoUUID(k.id) + QStringLiteral(".llave"));
}

// A synced address of a server that logs in with the user's own default keys or agent (no
// secret stored here) is asked about too.
TEST_F(TerminalesReales, AServerWithNothingStoredAsksAboutASyncedAddress) {
    REQUIERE_CAJA();
    usarSshFalso();
    Libreta& libreta = b.libretaReal();
    Servidor s;
    s.nombre = QStringLiteral("Casa");
    s.host = QStringLiteral("casa.example");
    libreta.guardar(s);
    Servidor movido = s;
    movido.host = QStringLiteral("casa.exаmple");  // a Cyrillic "а"
    libreta.aplicarDesdeNube(movido);
    b.s().abrir(movido);
    QPointer<Pestana> p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return p->preguntaDireccion().has_value(); }));
    EXPECT_EQ(*p->preguntaDireccion(),
              QStringLiteral("La dirección de «Casa» cambió desde otro equipo: ahora es casa.exаmple [casa.xn--exmple-4nf] "
                             "(antes casa.example). ¿Aceptar el cambio?"));
    EXPECT_EQ(p->botonesDireccion(), std::make_pair(QStringLiteral("Aceptar el cambio"), QStringLiteral("Conectar sin aceptarlo")));
    EXPECT_FALSE(p->ultimoArranque());
    p->responderDireccion(true);
    EXPECT_TRUE(p->ultimoArranque());
    b.s().cerrar(p);
}

// Secrets never travel with the book. Where the twin rule keeps one of two alike entries, this
// machine's password, or key and passphrase, of the one that goes serve the one that stays, here
// only: its tab logs in with them unasked (they go to the address they went to before), while
// its record, which every other machine reads, still says it has none.
TEST_F(TerminalesReales, TheEntryThatStaysAfterATwinMergeLogsInWithWhatThisMachineHeld) {
    REQUIERE_CAJA();
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    Libreta& libreta = b.libretaReal();

    // A library key with its passphrase, that the key account takes.
    apoyo::CarpetaTemporal claves;
    const QString archivo = claves.archivo(QStringLiteral("id"));
    const QString frase = QStringLiteral("frase del gemelo");
    ASSERT_EQ(apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                                   QStringLiteral("-N"), frase, QStringLiteral("-f"), archivo}).estado, 0);
    QFile pub(archivo + QStringLiteral(".pub")), priv(archivo);
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly) && priv.open(QIODevice::ReadOnly));
    ASSERT_TRUE(srv.autorizar(ServidorSSH::usuarioLlave(), QString::fromUtf8(pub.readAll()).trimmed()));
    Llave k;
    k.nombre = QStringLiteral("del gemelo");
    k.conFrase = true;
    libreta.guardar(k);
    const QString idK = textoUUID(k.id);
    ASSERT_TRUE(Llavero::guardarDatos(idK + QStringLiteral(".llave"), priv.readAll()));
    ASSERT_TRUE(Llavero::guardarDatos(idK + QStringLiteral(".frase"), frase.toUtf8()));
    QStringList cuentas{idK + QStringLiteral(".llave"), idK + QStringLiteral(".frase")};

    struct Caso {
        const char* nombre;
        bool porBorrado;  // the twin rule ran on another machine: its deletion arrives
        bool conLlave;    // the one that goes logs in with the key, else with its password
    };
    const Caso casos[] = {
        {"a downloaded older twin stays, password", false, false},
        {"a downloaded older twin stays, key with its passphrase", false, true},
        {"one of two alike deleted in the folder, password", true, false},
        {"one of two alike deleted in the folder, key with its passphrase", true, true},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Servidor va;
        va.nombre = QStringLiteral("gemelo %1").arg(++n);
        va.host = srv.host();
        va.puerto = srv.puerto();
        va.usuario = c.conLlave ? ServidorSSH::usuarioLlave() : ServidorSSH::usuarioClave();
        if (c.conLlave) va.llaveID = k.id;
        else va.conContrasena = true;
        libreta.guardar(va);
        cuentas << textoUUID(va.id) << textoUUID(va.id) + QStringLiteral(".llave");
        if (!c.conLlave) {
            ASSERT_TRUE(Llavero::guardarDatos(textoUUID(va.id), srv.clave().toUtf8()));
        }
        // The alike entry made on another machine, which holds nothing for it.
        Servidor queda = va;
        queda.id = QUuid::createUuid();
        queda.conContrasena = false;
        queda.llaveID.reset();
        queda.llaveGuardada = false;
        queda.modificado = Fecha{b.ahora.segundos - 100};
        cuentas << textoUUID(queda.id) << textoUUID(queda.id) + QStringLiteral(".llave");
        if (!c.porBorrado) {
            libreta.aplicarDesdeNube(queda);
        } else {
            Libreta::LoteNube lote;
            lote.servidores = {queda};
            lote.enCarpeta = {va.id, queda.id};
            libreta.aplicarDesdeNube(lote);
            libreta.quitarDesdeNube(va.id, QStringLiteral("Servidor"));
        }
        const QList<Servidor>& libro = libreta.servidores();
        EXPECT_TRUE(std::none_of(libro.cbegin(), libro.cend(), [&](const Servidor& x) { return x.id == va.id; }));
        const auto it = std::find_if(libro.cbegin(), libro.cend(), [&](const Servidor& x) { return x.id == queda.id; });
        ASSERT_NE(it, libro.cend());
        const Servidor enLibro = *it;
        // What travels still says nothing of a password or key.
        EXPECT_FALSE(enLibro.conContrasena);
        EXPECT_FALSE(enLibro.llaveGuardada);
        EXPECT_FALSE(enLibro.llaveID);

        b.s().abrir(enLibro);
        QPointer<Pestana> p = b.s().pestanas().last();
        EXPECT_FALSE(p->preguntaDireccion());
        ASSERT_TRUE(p->ultimoArranque());
        const QStringList& entorno = p->ultimoArranque()->entorno;
        const QStringList& args = p->ultimoArranque()->argumentos;
        if (c.conLlave) {
            EXPECT_TRUE(entorno.contains(QStringLiteral("PELLMORA_ASKPASS_LLAVE=") + idK)) << entorno.join(' ').toStdString();
            const qsizetype i = args.indexOf(QStringLiteral("-i"));
            ASSERT_GE(i, 0) << args.join(' ').toStdString();
            EXPECT_EQ(args.value(i + 1), Servidor::archivoDeLlave(idK));
        } else {
            EXPECT_TRUE(entorno.contains(QStringLiteral("PELLMORA_ASKPASS_ID=") + textoUUID(queda.id))) << entorno.join(' ').toStdString();
        }
        EXPECT_TRUE(apoyo::esperar([&] { return p && p->autenticada(); }, 30000)) << pantalla(p).toStdString();
        b.s().cerrar(p);
        b.actividad.clear();
    }
    for (const QString& cuenta : std::as_const(cuentas)) Llavero::borrar(cuenta);
}

// The record's password flag travels to every machine; the password stays in the keyring of
// the machine it was saved on. Where this keyring holds none, the tab runs ssh as for an entry
// without a password: ssh asks in the terminal, and nothing answers it behind the user's back.
TEST_F(TerminalesReales, AStoredPasswordIsUsedOnlyWhereThisMachinesKeyringHoldsIt) {
    REQUIERE_CAJA();
    static std::unique_ptr<ServidorSSH> srv = ServidorSSH::conPreguntas();
    REQUIERE_SSHD(*srv);
    srv->usarEnvolturas();
    Libreta& libreta = b.libretaReal();
    struct Caso {
        const char* nombre;
        bool bandera;    // the synced record says a password was saved
        bool enLlavero;  // this machine's keyring holds one under the entry's id
        bool usada;      // the stored password answers ssh
    };
    const Caso casos[] = {
        {"saved on this machine", true, true, true},
        {"saved on another machine", true, false, false},
        {"none saved anywhere", false, false, false},
        {"a keyring item the record does not name", false, true, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QString clave = QStringLiteral("clave-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        Servidor s;
        s.nombre = QString::fromUtf8(c.nombre);
        s.host = srv->host();
        s.puerto = srv->puerto();
        s.usuario = ServidorSSH::usuarioClave();
        // The entry made here; the flag arrives with a download, as another machine's save sends it.
        libreta.guardar(s);
        s.conContrasena = c.bandera;
        libreta.aplicarDesdeNube(s);
        if (c.enLlavero) {
            ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), clave.toUtf8()));
        }
        srv->fijarPreguntas({QStringLiteral("Password: ")}, clave);

        b.s().abrir(s);
        QPointer<Pestana> p = b.s().pestanas().last();
        EXPECT_FALSE(p->preguntaDireccion());
        ASSERT_TRUE(p->ultimoArranque());
        const QStringList& entorno = p->ultimoArranque()->entorno;
        const QStringList& args = p->ultimoArranque()->argumentos;
        auto conPrefijo = [](const QStringList& l, const char* prefijo) {
            return std::any_of(l.cbegin(), l.cend(), [&](const QString& x) { return x.startsWith(QLatin1String(prefijo)); });
        };
        EXPECT_EQ(conPrefijo(entorno, "SSH_ASKPASS="), c.usada) << entorno.join(' ').toStdString();
        EXPECT_EQ(conPrefijo(entorno, "SSH_ASKPASS_REQUIRE="), c.usada);
        EXPECT_EQ(entorno.contains(QStringLiteral("PELLMORA_ASKPASS_ID=") + textoUUID(s.id)), c.usada);
        EXPECT_EQ(args.contains(QStringLiteral("NumberOfPasswordPrompts=1")), c.usada) << args.join(' ').toStdString();
        if (!c.usada) {
            // ssh's own prompt, in the terminal; the server has had no answer yet.
            ASSERT_TRUE(apoyo::esperar([&] { return !p || p->falla() || pantalla(p).contains(QStringLiteral("Password:")); }, 30000));
            ASSERT_TRUE(p);
            ASSERT_FALSE(p->falla()) << p->falla()->toStdString() << "\n" << pantalla(p).toStdString();
            EXPECT_TRUE(srv->respuestas().isEmpty()) << srv->respuestas().join('|').toStdString();
            p->vista()->enviar(clave.toUtf8() + "\r");
        }
        ASSERT_TRUE(apoyo::esperar([&] { return !p || p->autenticada(); }, 30000)) << pantalla(p).toStdString();
        EXPECT_EQ(srv->respuestas(), QStringList{clave});
        // What travels is left as it came.
        const auto it = std::find_if(libreta.servidores().cbegin(), libreta.servidores().cend(),
                                     [&](const Servidor& x) { return x.id == s.id; });
        ASSERT_NE(it, libreta.servidores().cend());
        EXPECT_EQ(it->conContrasena, c.bandera);
        b.s().cerrar(p);
        Llavero::borrar(textoUUID(s.id));
    }
}

// A tab restored at start from the book as it was, for an entry that the first sync pass then
// merged into an alike one: this machine's password went to the entry that stays, and so does
// the tab, for its first connection, its retries and the next start.
TEST_F(TerminalesReales, ATabWhoseEntryWasMergedIntoATwinFollowsTheOneThatStays) {
    REQUIERE_CAJA();
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    Libreta& libreta = b.libretaReal();
    struct Caso {
        const char* nombre;
        bool porBorrado;  // the twin rule ran on another machine: its deletion arrives
    };
    const Caso casos[] = {
        {"a downloaded older twin stays", false},
        {"one of two alike deleted in the folder", true},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Servidor va;
        va.nombre = QStringLiteral("gemelo restaurado %1").arg(++n);
        va.host = srv.host();
        va.puerto = srv.puerto();
        va.usuario = ServidorSSH::usuarioClave();
        va.conContrasena = true;
        libreta.guardar(va);
        ASSERT_TRUE(Llavero::guardarDatos(textoUUID(va.id), srv.clave().toUtf8()));
        // The book the session is restored from: the start's, before any sync.
        b.libreta = libreta.servidores();
        EstadoPestana guardada;
        guardada.servidor = va.id;
        guardada.titulo = va.titulo();

        // The first pass brings the alike entry made earlier on another machine: it stays.
        Servidor queda = va;
        queda.id = QUuid::createUuid();
        queda.conContrasena = false;
        queda.modificado = Fecha{b.ahora.segundos - 100};
        if (!c.porBorrado) {
            libreta.aplicarDesdeNube(queda);
        } else {
            Libreta::LoteNube lote;
            lote.servidores = {queda};
            lote.enCarpeta = {va.id, queda.id};
            lote.quitados = {{va.id, QStringLiteral("Servidor")}};
            libreta.aplicarDesdeNube(lote);
        }
        const QList<Servidor>& libro = libreta.servidores();
        ASSERT_TRUE(std::none_of(libro.cbegin(), libro.cend(), [&](const Servidor& x) { return x.id == va.id; }));

        // Restored as a start restores it: into a panel of its own.
        Pestana* restaurada = b.s().restauracion().pestana(guardada);
        ASSERT_TRUE(restaurada);
        auto* panel = new Panel;
        panel->fijarPestanas({restaurada});
        panel->fijarActiva(restaurada->id());
        b.s().reemplazarPaneles({panel}, panel->id(), Orientacion::horizontal);
        QPointer<Pestana> p = restaurada;
        ASSERT_TRUE(p->servidor());
        EXPECT_EQ(p->servidor()->id, queda.id);
        ASSERT_TRUE(p->ultimoArranque());
        EXPECT_TRUE(p->ultimoArranque()->entorno.contains(QStringLiteral("PELLMORA_ASKPASS_ID=") + textoUUID(queda.id)))
            << p->ultimoArranque()->entorno.join(' ').toStdString();
        ASSERT_TRUE(apoyo::esperar([&] { return !p || p->autenticada(); }, 30000)) << pantalla(p).toStdString();
        // The next start reopens it as the entry that stays.
        EXPECT_EQ(b.s().restauracion().foto(p).servidor, queda.id);

        // The session ends with an error; the retry logs in as well.
        p->vista()->enviar("exit 3\r");
        ASSERT_TRUE(apoyo::esperar([&] { return !p || p->falla(); }, 30000)) << pantalla(p).toStdString();
        ASSERT_TRUE(p);
        p->reintentar();
        ASSERT_TRUE(apoyo::esperar([&] { return !p || p->autenticada(); }, 30000)) << pantalla(p).toStdString();
        EXPECT_EQ(p->servidor()->id, queda.id);
        b.s().cerrar(p);
        Llavero::borrar(textoUUID(va.id));
        Llavero::borrar(textoUUID(queda.id));
    }
}

TEST_F(TerminalesReales, AnEndStillOnItsWayWhenTheTabClosesRunsNoEndRule) {
    const Servidor s = remoto();
    usarSshFalso();
    Pestana* p = abrirListo(s, QStringLiteral("listo"));
    // The view tells of an exit with 1 within six seconds, and the tab is closed before the
    // tab has handled it.
    p->procesoTerminado(p->vista(), 1 << 8);
    b.s().cerrar(p);
    QCoreApplication::processEvents();
    EXPECT_TRUE(b.s().pestanas().isEmpty());
    EXPECT_EQ(b.s().cerradas().size(), 1);
    EXPECT_TRUE(b.actividad.empty());
    EXPECT_TRUE(b.registro().registros().isEmpty());
}

TEST_F(TerminalesReales, FailureTextIsTheLastLineOfTheScreenAsItIsNow) {
    const Servidor s = remoto();
    usarSshFalso();
    Pestana* p = abrirListo(s, QStringLiteral("listo"));
    ASSERT_GT(p->vista()->modelo().lineasHistorial(), 0);  // the first screenful has scrolled away
    p->vista()->enviar("1\r");
    ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }));
    // ssh's line, below the reason it gives in the user's words.
    EXPECT_EQ(*p->falla(), QStringLiteral("El servidor rechazó la conexión.\nssh: connect to host h port 22: Connection refused"));
}

TEST_F(TerminalesReales, ExactEnvironmentAndProgramNameOfRemoteAndLocalChildren) {
    REQUIERE_CAJA();
    // ssh itself, talking to a peer that never answers, so it stays put.
    QTcpServer mudo;
    ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost));
    Servidor s;
    s.host = QStringLiteral("127.0.0.1");
    s.puerto = mudo.serverPort();
    s.conContrasena = true;
    b.libreta << s;
    // The user's own server: its secrets were confirmed for it on this machine, and its
    // password is in this machine's keyring.
    ASSERT_TRUE(Direcciones::confirmar(b.libretaReal().carpetaDeDatos(), s));
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), "de este equipo"));
    b.s().abrir(s);
    Llavero::borrar(textoUUID(s.id));
    Pestana* p = b.s().pestanas().last();
    const qint64 pid = p->vista()->pidHijo();
    ASSERT_TRUE(apoyo::esperar([&] { return partes(leerProc(pid, "cmdline")).value(0) == QStringLiteral("ssh"); }));
    // The base list in its order, then the password-prompt entries (in no particular order)
    // and the private folder of this attempt.
    const QStringList entorno = partes(leerProc(pid, "environ"));
    const QStringList base = Pestana::entornoBase();
    EXPECT_EQ(entorno.mid(0, base.size()), base);
    QStringList askpass = entorno.mid(base.size());
    askpass.sort();
    const QString intento = askpass.filter(QRegularExpression(QStringLiteral("^PELLMORA_ASKPASS_INTENTO="))).value(0).mid(25);
    ASSERT_FALSE(intento.isEmpty());
    EXPECT_TRUE(QFileInfo(intento).isDir());
    EXPECT_EQ(int(QFileInfo(intento).permissions()) & 0x0077, 0);
    EXPECT_EQ(askpass, (QStringList{"DISPLAY=:0", "PELLMORA_ASKPASS_HOST=127.0.0.1",
                                    "PELLMORA_ASKPASS_ID=" + textoUUID(s.id), "PELLMORA_ASKPASS_INTENTO=" + intento,
                                    "PELLMORA_ASKPASS_RESUELTO=127.0.0.1",
                                    // No user in the entry: ssh logs in with this machine's login name.
                                    "PELLMORA_ASKPASS_USUARIO=" + QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name),
                                    "SSH_ASKPASS=" + Paquete::programaAskpass(),
                                    "SSH_ASKPASS_REQUIRE=force"}));
    // The server's own argument vector, as the launch code builds it, with this attempt's
    // options after "-tt": the mark ssh leaves once in, and one try of the stored password.
    QStringList argumentos = s.argumentos();
    EXPECT_EQ(argumentos.mid(argumentos.size() - 2), (QStringList{"--", "127.0.0.1"}));
    argumentos = argumentos.mid(0, 1) +
                 QStringList{"-o", "PermitLocalCommand=yes", "-o", "LocalCommand='/usr/bin/touch' '" + intento + "/entro'", "-o",
                             "NumberOfPasswordPrompts=1"} +
                 argumentos.mid(1);
    EXPECT_EQ(partes(leerProc(pid, "cmdline")), QStringList{"ssh"} + argumentos);
    EXPECT_EQ(entorno.value(0), QStringLiteral("TERM=xterm-256color"));
    EXPECT_TRUE(base.contains(QStringLiteral("COLORTERM=truecolor")));
    // One LANG, naming a UTF-8 locale this machine has.
    const QStringList langs = base.filter(QRegularExpression(QStringLiteral("^LANG=")));
    ASSERT_EQ(langs.size(), 1);
    EXPECT_EQ(langs[0], QStringLiteral("LANG=") + Idioma::utf8());
    for (const char* pasa : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME"})
        EXPECT_TRUE(entorno.contains(QString::fromLatin1(pasa) + QLatin1Char('=') + qEnvironmentVariable(pasa))) << pasa;
    EXPECT_FALSE(entorno.contains(QStringLiteral("SHELL=") + qEnvironmentVariable("SHELL")));

    // A saved terminal with its own shell, a command and a folder.
    Servidor t = b.local(QStringLiteral("obra"));
    t.shell = QStringLiteral("/bin/bash");
    t.comando = QStringLiteral("sleep 30");
    t.carpeta = b.tmp.ruta();
    b.libreta.last() = t;
    b.s().abrir(t);
    Pestana* q = b.s().pestanas().last();
    const qint64 pidLocal = q->vista()->pidHijo();
    ASSERT_TRUE(apoyo::esperar([&] { return partes(leerProc(pidLocal, "cmdline")).value(0) == QStringLiteral("bash"); }));
    EXPECT_EQ(partes(leerProc(pidLocal, "cmdline")),
              (QStringList{"bash", "-l", "-c",
                           "trap '[ $? = 130 ] && echo; exec '\\''/bin/bash'\\'' -l' INT; eval 'sleep 30'; exec '/bin/bash' -l"}));
    EXPECT_EQ(partes(leerProc(pidLocal, "environ")), Pestana::entornoBase());
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pidLocal)).canonicalFilePath(),
              QFileInfo(b.tmp.ruta()).canonicalFilePath());
    // A saved terminal logs a success when it starts, and nothing when it ends.
    ASSERT_EQ(b.actividad.size(), 1u);
    EXPECT_EQ(b.actividad[0], std::make_pair(t.id, true));
}

TEST_F(TerminalesReales, LocalTabsStartAndEnd) {
    // A plain local tab: $SHELL with "-l", no folder when directorio names none.
    b.s().abrir(std::nullopt);
    Pestana* plano = b.s().pestanas().last();
    ASSERT_TRUE(plano->ultimoArranque());
    EXPECT_EQ(plano->ultimoArranque()->programa, qEnvironmentVariable("SHELL"));
    EXPECT_EQ(plano->ultimoArranque()->argumentos, QStringList{"-l"});
    EXPECT_EQ(plano->ultimoArranque()->nombre, QStringLiteral("espera"));
    EXPECT_FALSE(plano->ultimoArranque()->carpeta);
    EXPECT_EQ(plano->titulo(), QStringLiteral("Terminal"));

    // An unnamed saved terminal whose folder is missing starts at home; a shell with "~".
    Servidor t = b.local();
    t.carpeta = QStringLiteral("~/no-existe");
    t.shell = QStringLiteral("~/bin/sh");
    b.s().abrir(t);
    Pestana* guardada = b.s().pestanas().last();
    EXPECT_EQ(guardada->ultimoArranque()->programa, QDir::homePath() + QStringLiteral("/bin/sh"));
    EXPECT_EQ(guardada->ultimoArranque()->carpeta, QDir::homePath());
    EXPECT_EQ(guardada->titulo(), QStringLiteral("no-existe"));
    EXPECT_FALSE(guardada->tituloManual());

    // A shell that cannot be run exits with 127 and its local tab closes at once, unlogged.
    ASSERT_TRUE(apoyo::esperar([&] { return b.s().pestanas().size() == 1; }));
    EXPECT_EQ(b.s().pestanas().first(), plano);
    b.actividad.clear();

    // Ending the shell closes the tab whatever the status.
    ::kill(pid_t(plano->vista()->pidHijo()), SIGKILL);
    ASSERT_TRUE(apoyo::esperar([&] { return b.s().pestanas().isEmpty(); }));
    EXPECT_TRUE(b.actividad.empty());
}

TEST_F(TerminalesReales, TitlesAndWorkingFoldersFromARealShell) {
    Pestana* p = abrirBash();
    p->vista()->enviar("printf '\\033]0;hola\\007'\r");
    ASSERT_TRUE(apoyo::esperar([&] { return p->titulo() == QStringLiteral("hola"); }));
    p->vista()->enviar("printf '\\033]2;adios\\007'\r");
    ASSERT_TRUE(apoyo::esperar([&] { return p->titulo() == QStringLiteral("adios"); }));

    p->vista()->enviar("printf '\\033]7;file://maquina/tmp/con%%20blanco\\007'\r");
    ASSERT_TRUE(apoyo::esperar([&] { return p->directorio() == QStringLiteral("/tmp/con blanco"); }));
    p->vista()->enviar("printf '\\033]7;/srv/plano\\007'\r");
    ASSERT_TRUE(apoyo::esperar([&] { return p->directorio() == QStringLiteral("/srv/plano"); }));

    // A renamed tab keeps its name.
    p->fijarTitulo(QStringLiteral("mío"));
    p->fijarTituloManual(true);
    p->vista()->enviar("printf '\\033]0;otra\\007'; echo hecho\r");
    ASSERT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("\nhecho")); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(p->titulo(), QStringLiteral("mío"));
}

TEST(EntornoDeTerminal, TheLocaleIsOneThisMachineHas) {
    const auto solo = [](QList<QByteArray> hay) { return [hay](const QByteArray& n) { return hay.contains(n); }; };
    struct Caso {
        std::function<bool(const QByteArray&)> instalado;
        QByteArray propio;
        const char* lang;
    };
    const Caso casos[] = {
        {solo({"es_MX.UTF-8", "de_DE.UTF-8"}), "de_DE.UTF-8", "es_MX.UTF-8"},
        {solo({"de_DE.UTF-8"}), "de_DE.UTF-8", "de_DE.UTF-8"},   // the app's own
        {solo({"de_DE.UTF-8"}), "de_DE.utf8", "C.UTF-8"},        // named, not installed by that name
        {solo({"de_DE"}), "de_DE", "C.UTF-8"},                   // not a UTF-8 one
        {solo({}), "", "C.UTF-8"},
    };
    for (const Caso& c : casos) EXPECT_EQ(Idioma::utf8(c.instalado, c.propio), QString::fromLatin1(c.lang)) << c.propio.data();
    // On this machine, the C library loads what is chosen.
    EXPECT_TRUE(Idioma::instalado(Idioma::utf8().toLocal8Bit()));
    EXPECT_FALSE(Idioma::instalado("xx_NO.UTF-8"));
}

TEST_F(TerminalesReales, ALocalShellGetsTheDesktopSessionAndAUtf8Locale) {
    const QByteArray antes = qgetenv("SSH_AUTH_SOCK");
    const bool habia = qEnvironmentVariableIsSet("SSH_AUTH_SOCK");
    const QString agente = b.tmp.archivo(QStringLiteral("agente.sock"));
    qputenv("SSH_AUTH_SOCK", agente.toLocal8Bit());
    qputenv("WAYLAND_DISPLAY", "wayland-9");
    Pestana* p = abrirBash();
    if (habia) qputenv("SSH_AUTH_SOCK", antes);
    else qunsetenv("SSH_AUTH_SOCK");
    qunsetenv("WAYLAND_DISPLAY");
    // The answers are worked out by the shell, so the echoed command line never matches them.
    p->vista()->enviar(QStringLiteral("[ \"$SSH_AUTH_SOCK\" = '%1' ] && echo AGENTE_$((1+1)); echo W_$WAYLAND_DISPLAY\r").arg(agente).toUtf8());
    p->vista()->enviar("locale charmap; printf 'ma\\303\\261ana\\n'\r");
    ASSERT_TRUE(apoyo::esperar([&] { return pantalla(p).contains(QStringLiteral("mañana")); })) << pantalla(p).toStdString();
    EXPECT_TRUE(pantalla(p).contains(QStringLiteral("\nAGENTE_2"))) << pantalla(p).toStdString();
    EXPECT_TRUE(pantalla(p).contains(QStringLiteral("\nW_wayland-9")));
    EXPECT_TRUE(pantalla(p).contains(QStringLiteral("\nUTF-8"))) << pantalla(p).toStdString();
}

TEST_F(TerminalesReales, ALocalShellWithoutOsc7ReportsTheFolderOfItsForegroundProgram) {
    Pestana* p = abrirBash();
    const QString obra = QFileInfo(b.tmp.archivo(QStringLiteral("obra con espacio"))).absoluteFilePath();
    ASSERT_TRUE(QDir().mkpath(obra));
    p->vista()->enviar(QStringLiteral("cd '%1'\r").arg(obra).toUtf8());
    ASSERT_TRUE(apoyo::esperar([&] { return p->directorio() == obra; })) << p->directorio().toStdString();
    // A program running in the foreground in another folder: its folder.
    p->vista()->enviar("(cd /usr && exec sleep 30)\r");
    ASSERT_TRUE(apoyo::esperar([&] { return p->directorio() == QStringLiteral("/usr"); })) << p->directorio().toStdString();
    // Ctrl+C once sleep runs: in the moment between the subshell's cd and its exec, the
    // subshell still has bash's own handler, which swallows the interrupt and lets sleep run on.
    const QString bash = QString::number(p->vista()->pidHijo());
    ASSERT_TRUE(apoyo::esperar([&] {
        return apoyo::correr(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("-P"), bash, QStringLiteral("sleep")}).estado == 0;
    }));
    p->vista()->enviar("\x03");
    // Back at the prompt, with no output asked for: the folder is read from /proc whenever it
    // is asked for, so it follows bash once bash has the terminal again.
    ASSERT_TRUE(apoyo::esperar([&] { return p->directorio() == obra; })) << p->directorio().toStdString();

    // The session save keeps it, and the tab comes back there.
    b.s().restauracion().arrancar();
    b.s().restauracion().guardar(false);
    b.rehacer();
    b.s().restauracion().arrancar();
    ASSERT_EQ(b.s().pestanas().size(), 1);
    Pestana* q = b.s().pestanas().first();
    EXPECT_TRUE(apoyo::esperar([&] { return q->vista()->pidHijo() > 0 && q->directorio() == obra; }))
        << q->directorio().toStdString();
}

TEST_F(TerminalesReales, IdleTestAndAdoptingAPlainTab) {
    Pestana* p = abrirBash();
    EXPECT_TRUE(p->ociosa());
    p->vista()->enviar("sleep 30\r");
    ASSERT_TRUE(apoyo::esperar([&] { return !p->ociosa(); }));

    // Busy: the new saved terminal stands just before it, and it stays open.
    b.s().fijarConvirtiendo(p->id());
    b.s().adoptar(b.local(QStringLiteral("nueva")));
    EXPECT_FALSE(b.s().convirtiendo());
    EXPECT_EQ(titulos(b.s().pestanas()), (QStringList{"nueva", "Terminal"}));
    EXPECT_EQ(b.s().panel()->pestanaActiva()->titulo(), QStringLiteral("nueva"));

    // Idle again: the plain tab closes and lands on the closed-tab stack.
    p->vista()->enviar("\x03");
    ASSERT_TRUE(apoyo::esperar([&] { return p->ociosa(); }));
    b.s().fijarConvirtiendo(p->id());
    b.s().adoptar(b.local(QStringLiteral("otra")));
    EXPECT_EQ(titulos(b.s().pestanas()), (QStringList{"nueva", "otra"}));
    EXPECT_EQ(b.s().cerradas().last().titulo, QStringLiteral("Terminal"));

    // The converted tab is gone: the entry simply opens.
    b.s().fijarConvirtiendo(QUuid::createUuid());
    b.s().adoptar(b.local(QStringLiteral("tercera")));
    EXPECT_EQ(titulos(b.s().pestanas()), (QStringList{"nueva", "otra", "tercera"}));
}

TEST_F(TerminalesReales, PersistentTerminalOutlivesItsTab) {
    REQUIERE_CAJA();
    ASSERT_TRUE(Tmux::ruta());
    Servidor t = b.local(QStringLiteral("persistente"), true);
    t.shell = QStringLiteral("/bin/sh");
    t.carpeta = b.tmp.ruta();
    b.libreta.last() = t;
    const QString nombre = Tmux::nombreSesion(t.id);
    SesionesTmux vigia([this] { return b.libreta; });

    b.s().abrir(t);
    Pestana* p = b.s().pestanas().last();
    EXPECT_EQ(p->ultimoArranque()->nombre, QStringLiteral("tmux"));
    EXPECT_EQ(p->ultimoArranque()->argumentos, Tmux::argumentos(nombre, t.carpeta, QString(), QStringLiteral("/bin/sh")));
    ASSERT_TRUE(apoyo::esperar([&] { return Tmux::viva(nombre); }));
    // The tab's child is the tmux client: idle whatever runs inside.
    p->vista()->enviar("sleep 30\r");
    const auto enLaSesion = [&](const QString& formato) {
        const apoyo::Resultado r = apoyo::correr(*Tmux::ruta(), Tmux::base() << QStringLiteral("display-message")
                                                                        << QStringLiteral("-p") << QStringLiteral("-t")
                                                                        << nombre << formato);
        return r.estado == 0 ? QString::fromUtf8(r.salida).trimmed() : QString();
    };
    ASSERT_TRUE(apoyo::esperar([&] { return enLaSesion(QStringLiteral("#{pane_current_command}")) == QLatin1String("sleep"); }, 20000));
    EXPECT_TRUE(p->ociosa());

    vigia.vigilar();
    ASSERT_TRUE(apoyo::esperar([&] { return vigia.viva(t); }));
    EXPECT_EQ(vigia.vivas(), QSet<QString>{nombre});

    b.s().cerrar(p);
    // Closed once its client has left the session; the session stays.
    ASSERT_TRUE(apoyo::esperar([&] { return enLaSesion(QStringLiteral("#{session_attached}")) == QLatin1String("0"); }, 20000));
    EXPECT_TRUE(Tmux::viva(nombre));
    b.s().abrir(t);  // attaches to the same session
    Pestana* otra = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return pantalla(otra).contains(QStringLiteral("sleep 30")); }));

    Tmux::matar(nombre);
    EXPECT_FALSE(Tmux::viva(nombre));
    ASSERT_TRUE(apoyo::esperar([&] { return b.s().pestanas().isEmpty(); }));  // its client ended
    vigia.refrescar();
    ASSERT_TRUE(apoyo::esperar([&] { return vigia.vivas().isEmpty(); }));
    // With no persistent terminal left nothing is polled.
    b.libreta.clear();
    vigia.refrescar();
    EXPECT_TRUE(vigia.vivas().isEmpty());
    apoyo::correr(*Tmux::ruta(), Tmux::base() << QStringLiteral("kill-server"));
}

namespace {

// The screen's lines, blanks trimmed off their ends.
QStringList lineas(const Pestana* p) {
    QStringList r;
    for (const QString& l : pantalla(p).split(QLatin1Char('\n'))) r << l.trimmed();
    return r;
}

// After Ctrl+C: the terminal echoed "^C" on a line that the prompt, then the typed probe,
// do not share.
::testing::AssertionResult indicacionEnSuLinea(const Pestana* p) {
    const QStringList l = lineas(p);
    if (!l.contains(QStringLiteral("^C"))) return ::testing::AssertionFailure() << "no ^C line:\n" << pantalla(p).toStdString();
    for (const QString& x : l)
        if (x.contains(QStringLiteral("echo VIVO")) && x.contains(QStringLiteral("^C")))
            return ::testing::AssertionFailure() << "the prompt follows ^C:\n" << pantalla(p).toStdString();
    return ::testing::AssertionSuccess();
}

// Something (the prompt) has come on a line after the one "^C" was echoed on.
bool algoTrasCtrlC(const Pestana* p) {
    const QStringList l = lineas(p);
    const qsizetype i = l.lastIndexOf(QStringLiteral("^C"));
    if (i < 0) return false;
    for (qsizetype k = i + 1; k < l.size(); ++k)
        if (!l[k].isEmpty()) return true;
    return false;
}

// The probe's answer came (after a prompt, when the probe was typed before it).
bool respondio(const Pestana* p) {
    for (const QString& l : lineas(p))
        if (l.endsWith(QStringLiteral("VIVO42"))) return true;
    return false;
}

// Typed into any shell (POSIX or tcsh), prints VIVO42.
constexpr char kSonda[] = "echo VIVO`expr 6 \\* 7`\r";

}  // namespace

// A start-up command that people stop with Ctrl+C (tail -f, a dev server, a loop that runs a
// program again and again): the command ends whole, the user's shell takes its place at
// once, in the folder the command went to, on a line of its own; the tab, or the kept-alive
// session, stays.
TEST_F(TerminalesReales, CtrlCStopsTheStartCommandAndTheShellFollows) {
    REQUIERE_CAJA();
    ASSERT_TRUE(Tmux::ruta());
    ASSERT_TRUE(QFile::exists(QString::fromLatin1(ServidorSSH::kShellCsh))) << "scripts/deps.sh installs tcsh";
    const QString bucle = QStringLiteral("cd /usr && while true; do echo PASO; sleep 1; done");
    struct Caso {
        const char* nombre;
        bool viva;
        QString shell;
        QString comando;
        const char* programa;  // what runs under the shell when Ctrl+C comes
    };
    const Caso casos[] = {
        {"kept alive in tmux", true, QStringLiteral("/bin/bash"), QStringLiteral("tail -f /dev/null"), "tail"},
        {"kept alive in tmux, a loop", true, QStringLiteral("/bin/bash"), bucle, "sleep"},
        {"plain, bash", false, QStringLiteral("/bin/bash"), QStringLiteral("tail -f /dev/null"), "tail"},
        {"plain, bash, a loop", false, QStringLiteral("/bin/bash"), bucle, "sleep"},
        {"plain, dash, a loop", false, QStringLiteral("/bin/sh"), bucle, "sleep"},
        // Not a POSIX shell: /bin/sh runs the command, and tcsh comes back after it.
        {"plain, tcsh, a loop", false, QString::fromLatin1(ServidorSSH::kShellCsh), bucle, "sleep"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        b.rehacer();
        Servidor t = b.local(QString::fromUtf8(c.nombre), c.viva);
        t.shell = c.shell;
        t.comando = c.comando;
        t.carpeta = b.tmp.ruta();
        b.libreta.last() = t;
        const QString sesion = Tmux::nombreSesion(t.id);
        const auto enLaSesion = [&](const QString& formato) {
            const apoyo::Resultado r = apoyo::correr(*Tmux::ruta(), Tmux::base() << QStringLiteral("display-message")
                                                                            << QStringLiteral("-p") << QStringLiteral("-t")
                                                                            << sesion << formato);
            return r.estado == 0 ? QString::fromUtf8(r.salida).trimmed() : QString();
        };
        b.s().abrir(t);
        QPointer<Pestana> p = b.s().pestanas().last();
        // The process that runs the command line: the tab's own child, or the session pane's
        // first process. Under tmux the pane's foreground group is that shell's own (it runs
        // without job control), so tmux's current command names the shell, not the command.
        QString hijo;
        if (c.viva) {
            ASSERT_TRUE(apoyo::esperar([&] { return !(hijo = enLaSesion(QStringLiteral("#{pane_pid}"))).isEmpty(); }, 20000));
        } else {
            hijo = QString::number(p->vista()->pidHijo());
        }
        const auto corre = [&](const char* programa) {
            return apoyo::correr(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("-P"), hijo, QString::fromLatin1(programa)})
                       .estado == 0;
        };
        ASSERT_TRUE(apoyo::esperar([&] { return corre(c.programa); }, 20000)) << pantalla(p).toStdString();

        p->vista()->enviar("\x03");
        // The shell the user chose has taken the command's place (a loop that went on to its
        // next round would never let it), and takes commands. The program is told by its
        // binary: tcsh blanks its own arguments once it has read them, so only a command line
        // still holding "-c" says the command has not let go.
        const QString binario = QFileInfo(c.shell).canonicalFilePath();
        ASSERT_TRUE(apoyo::esperar([&] {
            const QStringList linea = partes(leerProc(hijo.toLongLong(), "cmdline"));
            return QFileInfo(QStringLiteral("/proc/%1/exe").arg(hijo)).canonicalFilePath() == binario &&
                   !linea.isEmpty() && !linea.contains(QStringLiteral("-c"));
        }, 20000)) << partes(leerProc(hijo.toLongLong(), "cmdline")).join(' ').toStdString() << "\n" << pantalla(p).toStdString();
        EXPECT_FALSE(corre(c.programa));
        if (c.comando == bucle) {
            EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(hijo)).canonicalFilePath(), QStringLiteral("/usr"));
        }
        ASSERT_TRUE(apoyo::esperar([&] { return !p || algoTrasCtrlC(p); }, 20000)) << (p ? pantalla(p).toStdString() : "");
        ASSERT_TRUE(p);
        p->vista()->enviar(kSonda);
        ASSERT_TRUE(apoyo::esperar([&] { return p && respondio(p); }, 20000))
            << (p ? pantalla(p).toStdString() : std::string("the tab is gone"));
        ASSERT_TRUE(p);
        EXPECT_TRUE(indicacionEnSuLinea(p));
        EXPECT_FALSE(p->terminada());
        EXPECT_TRUE(b.s().pestanas().contains(p.data()));
        if (c.viva) {
            EXPECT_TRUE(Tmux::viva(sesion));
        }
        b.s().cerrar(p);
        if (c.viva) Tmux::matar(sesion);
    }
    apoyo::correr(*Tmux::ruta(), Tmux::base() << QStringLiteral("kill-server"));
}

// The same on a server: the command that ssh runs there ends with Ctrl+C, loop or not, and
// the tab has the account's shell instead of "Conexión terminada", whatever shell that is: a
// csh-family one takes the line without a word of complaint.
TEST_F(TerminalesReales, CtrlCStopsTheRemoteStartCommandAndTheTabKeepsAShell) {
    REQUIERE_CAJA();
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    ASSERT_TRUE(QFile::exists(QString::fromLatin1(ServidorSSH::kShellCsh))) << "scripts/deps.sh installs tcsh";
    srv.usarEnvolturas();
    struct Caso {
        const char* nombre;
        QString usuario;
        bool bucle;
    };
    const Caso casos[] = {
        {"bash, a single program", ServidorSSH::usuarioLlave(), false},
        {"bash, a loop", ServidorSSH::usuarioLlave(), true},
        {"tcsh, a single program", ServidorSSH::usuarioCsh(), false},
        {"tcsh, a loop", ServidorSSH::usuarioCsh(), true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        b.rehacer();
        // A command of this run alone: other tests log in as the same account.
        const QString espera = QStringLiteral("sleep %1").arg(100000 + QRandomGenerator::global()->bounded(800000));
        Servidor s;
        s.host = srv.host();
        s.puerto = srv.puerto();
        s.usuario = c.usuario;
        s.llave = srv.llavePrivada();
        s.comando = c.bucle ? QStringLiteral("cd /usr && while true; do %1; done").arg(espera) : espera;
        b.libreta << s;
        ASSERT_TRUE(Direcciones::confirmar(b.libretaReal().carpetaDeDatos(), s));
        const auto corre = [&] {
            return srv.comando(ServidorSSH::usuarioLlave(), QStringLiteral("pgrep -x -f ") + Comillas::shell(espera) + QStringLiteral(" >/dev/null"));
        };

        b.s().abrir(s);
        QPointer<Pestana> p = b.s().pestanas().last();
        ASSERT_TRUE(apoyo::esperar([&] { return !p || p->terminada() || corre(); }, 30000)) << (p ? pantalla(p).toStdString() : "");
        ASSERT_TRUE(p);
        ASSERT_FALSE(p->terminada()) << pantalla(p).toStdString();

        p->vista()->enviar("\x03");
        // The prompt, on a line of its own; a loop that went on to its next round would never
        // read the probe.
        ASSERT_TRUE(apoyo::esperar([&] { return !p || algoTrasCtrlC(p); }, 20000)) << (p ? pantalla(p).toStdString() : "");
        ASSERT_TRUE(p);
        p->vista()->enviar(kSonda);
        ASSERT_TRUE(apoyo::esperar([&] { return !p || p->terminada() || respondio(p); }, 20000))
            << (p ? pantalla(p).toStdString() : "");
        ASSERT_TRUE(p);
        EXPECT_FALSE(corre());
        EXPECT_FALSE(p->terminada()) << pantalla(p).toStdString();
        EXPECT_FALSE(p->falla());
        EXPECT_TRUE(indicacionEnSuLinea(p));
        for (const char* queja : {"trap", "encontrado", "not found"})
            EXPECT_FALSE(pantalla(p).contains(QString::fromLatin1(queja))) << pantalla(p).toStdString();
        if (c.bucle) {
            // The folder the command went to is the shell's.
            p->vista()->enviar("pwd\r");
            EXPECT_TRUE(apoyo::esperar([&] { return p && lineas(p).contains(QStringLiteral("/usr")); }, 20000))
                << (p ? pantalla(p).toStdString() : "");
        }
        b.s().cerrar(p);
    }
}

// --- No keyring ---

// The tab's side of a keyring that cannot be read. Runs only in a process of its own, started
// by the test below with a session bus that has no Secret Service (the keyring library keeps
// its first connection for the life of a process).
TEST(SinLlavero, EnUnProcesoPropio) {
    if (qEnvironmentVariable("PELLMORA_PRUEBA_SIN_LLAVERO") != QLatin1String("1"))
        GTEST_SKIP() << "run by SinLlavero.LaPestanaLoDiceYSshNoArranca in a process of its own";
    Banco b;
    // ssh, when it really starts, leaves a mark ("-G" is the launch code asking ssh's
    // configuration about the host).
    const QString marca = b.tmp.archivo(QStringLiteral("ssh-arranco"));
    b.tmp.escribir(QStringLiteral("ssh"),
                   QStringLiteral("#!/bin/sh\n[ \"$1\" = -G ] && exit 1\ntouch '%1'\nexec sleep 600\n").arg(marca).toUtf8(), 0755);
    Programas::fijar(QStringLiteral("ssh"), b.tmp.archivo(QStringLiteral("ssh")));
    const QString mensaje = QStringLiteral("No pude abrir el Llavero para leer la contraseña.");

    Servidor s;
    s.host = QStringLiteral("127.0.0.1");
    s.conContrasena = true;
    b.libreta << s;
    // The user's own server: its secrets were confirmed for it on this machine.
    ASSERT_TRUE(Direcciones::confirmar(b.libretaReal().carpetaDeDatos(), s));
    b.s().abrir(s);
    Pestana* p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }));
    EXPECT_EQ(*p->falla(), mensaje);
    EXPECT_TRUE(p->terminada());
    EXPECT_TRUE(pantalla(p).remove(QLatin1Char('\n')).contains(mensaje)) << pantalla(p).toStdString();
    EXPECT_EQ(p->vista()->pidHijo(), 0);
    // No connection was tried: nothing for the activity log either.
    EXPECT_TRUE(b.actividad.empty());

    // A retry asks the keyring again; still nothing, still no ssh.
    p->reintentar();
    ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }));
    EXPECT_EQ(*p->falla(), mensaje);
    EXPECT_EQ(b.s().pestanas().size(), 1);

    // A server that needs nothing from the keyring starts as always.
    Servidor sinClave;
    sinClave.host = QStringLiteral("127.0.0.1");
    b.libreta << sinClave;
    b.s().abrir(sinClave);
    EXPECT_TRUE(apoyo::esperar([&] { return QFileInfo::exists(marca); }));
    EXPECT_FALSE(b.s().pestanas().last()->falla());
}

TEST(SinLlavero, LaPestanaLoDiceYSshNoArranca) {
    apoyo::CarpetaTemporal tmp;
    // A session bus of our own that offers no Secret Service and starts none. Its socket goes
    // in a short folder of its own: a socket's path may not pass 107 bytes, and the temporary
    // folder a test is given can be long.
    QTemporaryDir corta(QStringLiteral("/tmp/pm-bus-XXXXXX"));
    ASSERT_TRUE(corta.isValid());
    tmp.escribir(QStringLiteral("bus.conf"), QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n").arg(corta.path()).toUtf8());
    const QString yo = QCoreApplication::applicationFilePath();
    const QString filtro = QStringLiteral("--gtest_filter=SinLlavero.EnUnProcesoPropio");
    struct Caso {
        const char* nombre;
        QString programa;
        QStringList argumentos;
        QString bus;  // empty: the one dbus-run-session sets
    };
    const Caso casos[] = {
        {"no session bus at all", yo, {filtro}, QStringLiteral("unix:path=") + tmp.archivo(QStringLiteral("no-hay"))},
        {"a session bus without a Secret Service", QStringLiteral("/usr/bin/dbus-run-session"),
         {QStringLiteral("--config-file=") + tmp.archivo(QStringLiteral("bus.conf")), QStringLiteral("--"), yo, filtro}, QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("PELLMORA_PRUEBA_SIN_LLAVERO"), QStringLiteral("1"));
        if (c.bus.isEmpty()) e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), c.bus);
        const auto r = apoyo::correr(c.programa, c.argumentos, e, {}, 120000);
        ASSERT_TRUE(r.terminado);
        EXPECT_EQ(r.estado, 0) << r.salida.constData() << r.errores.constData();
        EXPECT_TRUE(r.salida.contains("[  PASSED  ] 1 test.")) << r.salida.constData();
    }
}

TEST(LlaveDeHost, KnownHostsNamesTheHostAndAnyPortButTwentyTwo) {
    EXPECT_EQ(LlaveDeHost::nombre(QStringLiteral("srv.example"), 22), QStringLiteral("srv.example"));
    EXPECT_EQ(LlaveDeHost::nombre(QStringLiteral("srv.example"), 2222), QStringLiteral("[srv.example]:2222"));
    EXPECT_EQ(LlaveDeHost::nombre(QStringLiteral("::1"), 2222), QStringLiteral("[::1]:2222"));
    EXPECT_TRUE(LlaveDeHost::cambio({QStringLiteral("@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @")}));
    EXPECT_TRUE(LlaveDeHost::cambio({QStringLiteral("Host key for [h]:2222 has changed and you have requested strict checking.")}));
    EXPECT_FALSE(LlaveDeHost::cambio({QStringLiteral("Host key verification failed.")}));
    EXPECT_FALSE(LlaveDeHost::cambio({QStringLiteral("ssh: connect to host h port 22: Connection refused")}));
}

// A server whose key is not the one known_hosts holds for it, through the real ssh and sshd:
// the card says why in Spanish with ssh's line below; once the user agrees, the old key goes
// (only under this server's name) and a retry gets in and keeps the server's real key.
TEST_F(TerminalesReales, AChangedServerKeyIsToldAndCanBeForgotten) {
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    const QString kh = srv.knownHosts();
    const QByteArray original = apoyo::leerTexto(kh).toUtf8();
    ASSERT_FALSE(original.isEmpty());
    // The shared server's known_hosts serves the other tests of this run: put back as it was.
    struct Devolver {
        QString ruta;
        QByteArray datos;
        ~Devolver() {
            QFile f(ruta);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(datos);
        }
    } devolver{kh, original};

    const apoyo::Resultado hecha = apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"),
        {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
         QStringLiteral("-f"), b.tmp.archivo(QStringLiteral("otra"))});
    ASSERT_EQ(hecha.estado, 0) << hecha.errores.constData();
    const QByteArray otra = apoyo::leerTexto(b.tmp.archivo(QStringLiteral("otra.pub"))).toUtf8().split(' ').mid(0, 2).join(' ');
    const QString nombre = QStringLiteral("[localhost]:%1").arg(srv.puerto());
    QByteArray conOtra;
    for (const QByteArray& linea : original.split('\n'))
        if (!linea.isEmpty() && !linea.startsWith(nombre.toUtf8() + ' ')) conOtra += linea + '\n';
    conOtra += nombre.toUtf8() + ' ' + otra + '\n';
    {
        QFile f(kh);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(conOtra);
    }

    Servidor s;
    s.host = QStringLiteral("localhost");
    s.puerto = srv.puerto();
    s.usuario = ServidorSSH::usuarioLlave();
    b.libreta << s;
    b.s().abrir(s);
    QPointer<Pestana> p = b.s().pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return !p || p->falla(); }, 30000));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->autenticada());
    EXPECT_TRUE(p->llaveCambiada());
    EXPECT_FALSE(p->contrasenaRechazada());
    EXPECT_EQ(*p->falla(), QStringLiteral("La llave del servidor cambió desde la última conexión.\nHost key verification failed."))
        << pantalla(p).toStdString();

    ASSERT_EQ(p->olvidarLlaveCambiada(), std::nullopt);
    EXPECT_FALSE(p->llaveCambiada());
    const QString despues = apoyo::leerTexto(kh);
    EXPECT_FALSE(despues.contains(QString::fromUtf8(otra))) << despues.toStdString();
    // The same server under its other name keeps its entry.
    EXPECT_TRUE(despues.contains(QStringLiteral("[127.0.0.1]:%1 ").arg(srv.puerto()))) << despues.toStdString();
    // Nothing more to forget.
    EXPECT_NE(p->olvidarLlaveCambiada(), std::nullopt);

    p->reintentar();
    ASSERT_TRUE(apoyo::esperar([&] { return p && p->autenticada(); }, 30000)) << pantalla(p).toStdString();
    EXPECT_FALSE(p->falla());
    // ssh filed the server's real key under the name.
    const QByteArray real = original.split('\n').first().split(' ').mid(1, 2).join(' ');
    EXPECT_TRUE(apoyo::esperar([&] { return apoyo::leerTexto(kh).contains(nombre + QLatin1Char(' ') + QString::fromUtf8(real)); }))
        << apoyo::leerTexto(kh).toStdString();
    b.s().cerrar(p);
}
