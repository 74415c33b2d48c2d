// Copies between two test sshds: directly (the source server runs scp with an agent of the
// copy's own forwarded), and through this machine when no key opens the target.
#include "transfer/Transferencias.h"

#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "platform/Programas.h"
#include "platform/Texto.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>

namespace {

using apoyo::arbol;
using apoyo::esperarHecho;

// An ssh-agent in debug mode, so the test can read what was added and for how long.
struct Agente {
    QTemporaryDir dir;
    QProcess proceso;
    QString socket;
    Agente() {
        socket = dir.filePath(QStringLiteral("agente"));
        proceso.start(QStringLiteral("/usr/bin/ssh-agent"), {QStringLiteral("-d"), QStringLiteral("-a"), socket});
        proceso.waitForStarted(5000);
        apoyo::esperar([&] { return QFileInfo::exists(socket); }, 5000);
        qputenv("SSH_AUTH_SOCK", socket.toUtf8());
    }
    ~Agente() {
        qunsetenv("SSH_AUTH_SOCK");
        proceso.terminate();
        proceso.waitForFinished(3000);
    }
    QString registro() { return QString::fromUtf8(proceso.readAllStandardError()); }
};

QString huella(const QString& llave) {
    auto r = apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), llave});
    return QString::fromUtf8(r.salida).section(QLatin1Char(' '), 1, 1);
}

class CopiaServidores : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ServidorSSH::compartido().disponible()) otro = ServidorSSH::nuevo().release();
    }
    static void TearDownTestSuite() {
        delete otro;
        otro = nullptr;
    }
    void SetUp() override {
        ServidorSSH& a = ServidorSSH::compartido();
        if (!a.disponible()) GTEST_SKIP() << "no test sshd: " << a.motivo().toStdString();
        ASSERT_TRUE(otro && otro->disponible()) << (otro ? otro->motivo().toStdString() : "");
        a.usarEnvolturas();
        remA = std::make_unique<apoyo::CarpetaRemota>(a);
        remB = std::make_unique<apoyo::CarpetaRemota>(*otro);
        origen = std::make_unique<ClienteSFTP>(apoyo::registroDe(a));
        destino = std::make_unique<ClienteSFTP>(apoyo::registroDe(*otro));
        ASSERT_TRUE(remA->correrComo(QStringLiteral("cd ") + Comillas::shell(remA->ruta) +
                                     QStringLiteral(" && echo uno > \"uno 'x'\" && mkdir -p 'dos dirs/sub' && echo d > 'dos dirs/sub/-f'")));
        ASSERT_TRUE(esperarHecho([&](auto h) { origen->listar(remA->ruta, h); }));
        ASSERT_TRUE(esperarHecho([&](auto h) { destino->listar(remB->ruta, h); }));
        ASSERT_EQ(origen->entradas().size(), 2);
    }
    // The copy's own folders only ("pellmora-" and a UUID): other test executables running
    // beside this one make and remove folders of their own in the same temporary folder.
    static QStringList temporales() {
        static const QRegularExpression copia(QStringLiteral("^pellmora-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        return QDir(QDir::tempPath())
            .entryList({QStringLiteral("pellmora-*")}, QDir::AllEntries | QDir::NoDotAndDotDot)
            .filter(copia);
    }
    bool copiar(const QList<Remoto>& entradas) {
        return esperarHecho([&](auto h) { Transferencias::copiar(*origen, entradas, *destino, h); });
    }

    static inline ServidorSSH* otro = nullptr;
    std::unique_ptr<apoyo::CarpetaRemota> remA, remB;
    std::unique_ptr<ClienteSFTP> origen, destino;
};

// Ends a connection with the scope that owns what it writes into.
struct Desconectar {
    QMetaObject::Connection c;
    ~Desconectar() { QObject::disconnect(c); }
};

// The `pellmora-agente-*` folders in the temporary folder.
QStringList agentes() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("pellmora-agente-*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

// A key of its own whose login on `srv` first writes what the forwarded agent holds into
// `visto`, then runs what was asked.
QString llaveQueMiraElAgente(ServidorSSH& srv, const apoyo::CarpetaTemporal& tmp, const QString& visto) {
    const QString llave = tmp.archivo(QStringLiteral("origen"));
    apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "origen", "-f", llave});
    QFile pub(llave + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly)) return {};
    srv.autorizar(ServidorSSH::usuarioLlave(),
                  QStringLiteral("command=\"ssh-add -l > '%1' 2>&1; eval \\\"$SSH_ORIGINAL_COMMAND\\\"\" ").arg(visto) +
                      QString::fromUtf8(pub.readAll()).trimmed());
    return llave;
}

// The source server sees an agent that holds the target's key and nothing else: not the
// user's agent with its unrelated deploy key, not the usual key in ~/.ssh. The user's agent
// is left as it was, and the copy's agent is gone when the copy ends.
TEST_F(CopiaServidores, DirectaConUnAgentePropioQueSoloTieneLaLlaveDelDestino) {
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ssh"));
    const QString usual = QDir::homePath() + QStringLiteral("/.ssh/id_ed25519");
    QFile::remove(usual);
    apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", usual});
    apoyo::CarpetaTemporal tmp;
    const QString despliegue = tmp.archivo(QStringLiteral("despliegue"));
    apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "despliegue", "-f", despliegue});
    Agente agente;
    ASSERT_EQ(apoyo::correr(QStringLiteral("/usr/bin/ssh-add"), {"-q", despliegue}).estado, 0);

    const QString visto = ServidorSSH::casa(ServidorSSH::usuarioLlave()) + QStringLiteral("/agente-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces);
    Servidor s = apoyo::registroDe(ServidorSSH::compartido());
    s.llave = llaveQueMiraElAgente(ServidorSSH::compartido(), tmp, visto);
    origen = std::make_unique<ClienteSFTP>(s);
    ASSERT_TRUE(esperarHecho([&](auto h) { origen->listar(remA->ruta, h); }));
    ASSERT_EQ(origen->entradas().size(), 2);
    const QStringList antes = agentes();
    const QSet<int> hijosAntes = apoyo::hijos();

    ASSERT_TRUE(copiar(origen->entradas()));
    EXPECT_FALSE(origen->error()) << origen->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(remB->ruta), arbol(remA->ruta));
    EXPECT_TRUE(origen->lotes().isEmpty()) << "a direct copy makes no batch";
    EXPECT_TRUE(destino->lotes().isEmpty());
    EXPECT_FALSE(origen->progreso());
    EXPECT_FALSE(origen->ocupado());
    EXPECT_EQ(destino->entradas().size(), 2) << "the target lists its folder again";

    QFile f(visto);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the source server never ran the copy";
    const QStringList lineas = QString::fromUtf8(f.readAll()).trimmed().split(QLatin1Char('\n'));
    f.close();
    QFile::remove(visto);
    ASSERT_EQ(lineas.size(), 1) << lineas.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lineas.first().contains(huella(otro->llavePrivada()))) << lineas.first().toStdString();

    // The user's agent holds what it held; the copy's agent and its folder are gone.
    const auto propio = apoyo::correr(QStringLiteral("/usr/bin/ssh-add"), {"-l"});
    EXPECT_EQ(QString::fromUtf8(propio.salida).trimmed().count(QLatin1Char('\n')), 0) << propio.salida.toStdString();
    EXPECT_TRUE(propio.salida.contains(huella(despliegue).toUtf8()));
    EXPECT_EQ(agentes(), antes);
    EXPECT_TRUE(apoyo::esperar([&] { return (apoyo::hijos() - hijosAntes).isEmpty(); }, 5000));
    QFile::remove(usual);
    QFile::remove(usual + QStringLiteral(".pub"));
}

// A target with no key of its own: of the three identities ssh would offer it, the agent holds
// only the one the target accepts. The app has no agent of its own (the variable unset, as
// in a session without one), and the copy still goes directly.
TEST_F(CopiaServidores, SinLlavePropiaElAgenteSoloLlevaLaQueElDestinoAceptaYSinAgenteDelUsuario) {
    const QByteArray antesSock = qgetenv("SSH_AUTH_SOCK");
    qunsetenv("SSH_AUTH_SOCK");
    // The identities ssh offers every host, as a configuration of the user's names them
    // (ssh looks for its default ones in the account's real home, out of a test's reach).
    apoyo::CarpetaTemporal ids;
    const QStringList tipos = {QStringLiteral("rsa"), QStringLiteral("ecdsa"), QStringLiteral("ed25519")};
    QString identidades;
    for (const QString& t : tipos) {
        const QString f = ids.archivo(QStringLiteral("id_") + t);
        ASSERT_EQ(apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {"-q", "-t", t, "-N", "", "-C", t, "-f", f}).estado, 0);
        identidades += QStringLiteral("  IdentityFile ") + f + QLatin1Char('\n');
    }
    QFile base(otro->configuracionCliente());
    ASSERT_TRUE(base.open(QIODevice::ReadOnly));
    ASSERT_TRUE(ids.escribir(QStringLiteral("config"), "Host 127.0.0.1\n" + identidades.toUtf8() + base.readAll(), 0600));
    for (const QString& prog : {QStringLiteral("ssh"), QStringLiteral("sftp"), QStringLiteral("scp")}) {
        ASSERT_TRUE(ids.escribir(prog, QStringLiteral("#!/bin/sh\nexec /usr/bin/%1 -F '%2' \"$@\"\n").arg(prog, ids.archivo(QStringLiteral("config"))).toUtf8(), 0755));
        Programas::fijar(prog, ids.archivo(prog));
    }
    const QString aceptada = ids.archivo(QStringLiteral("id_ecdsa"));
    {
        QFile pub(aceptada + QStringLiteral(".pub"));
        ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
        ASSERT_TRUE(otro->autorizar(ServidorSSH::usuarioLlave(), QString::fromUtf8(pub.readAll()).trimmed()));
    }
    apoyo::CarpetaTemporal tmp;
    const QString visto = ServidorSSH::casa(ServidorSSH::usuarioLlave()) + QStringLiteral("/agente-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces);
    Servidor a = apoyo::registroDe(ServidorSSH::compartido());
    a.llave = llaveQueMiraElAgente(ServidorSSH::compartido(), tmp, visto);
    origen = std::make_unique<ClienteSFTP>(a);
    ASSERT_TRUE(esperarHecho([&](auto h) { origen->listar(remA->ruta, h); }));
    Servidor b = apoyo::registroDe(*otro);
    b.llave.clear();
    destino = std::make_unique<ClienteSFTP>(b);
    ASSERT_TRUE(esperarHecho([&](auto h) { destino->listar(remB->ruta, h); }));
    ASSERT_EQ(destino->ruta(), remB->ruta) << destino->error().value_or(QString()).toStdString();
    EXPECT_EQ(Transferencias::llaveAceptada(*destino), aceptada);
    const QStringList antes = agentes();

    ASSERT_TRUE(copiar(origen->entradas()));
    EXPECT_FALSE(origen->error()) << origen->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(remB->ruta), arbol(remA->ruta));
    EXPECT_TRUE(origen->lotes().isEmpty()) << "went through this machine";
    QFile f(visto);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the source server never ran the copy";
    const QStringList lineas = QString::fromUtf8(f.readAll()).trimmed().split(QLatin1Char('\n'));
    f.close();
    QFile::remove(visto);
    ASSERT_EQ(lineas.size(), 1) << lineas.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lineas.first().contains(huella(aceptada))) << lineas.first().toStdString();
    EXPECT_EQ(agentes(), antes);

    ServidorSSH::compartido().usarEnvolturas();
    if (!antesSock.isEmpty()) qputenv("SSH_AUTH_SOCK", antesSock);
}

// A source whose entry changed through sync: the copy asks before anything connects, and
// declined, the source is lent no agent that opens the target: the entries travel through
// this machine.
TEST_F(CopiaServidores, UnOrigenSinAceptarPreguntaYNoRecibeAgente) {
    REQUIERE_CAJA();
    apoyo::CarpetaTemporal tmp;
    const QString visto = ServidorSSH::casa(ServidorSSH::usuarioLlave()) + QStringLiteral("/agente-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The source logs in with a key its configuration names (nothing this app stores), and
    // each login writes what agent it was lent.
    const QString propia = llaveQueMiraElAgente(ServidorSSH::compartido(), tmp, visto);
    QFile base(otro->configuracionCliente());
    ASSERT_TRUE(base.open(QIODevice::ReadOnly));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("config"),
                             "Host 127.0.0.1\n  IdentityFile " + propia.toUtf8() + "\n" + base.readAll(), 0600));
    for (const QString& prog : {QStringLiteral("ssh"), QStringLiteral("sftp"), QStringLiteral("scp")}) {
        ASSERT_TRUE(tmp.escribir(prog, QStringLiteral("#!/bin/sh\nexec /usr/bin/%1 -F '%2' \"$@\"\n").arg(prog, tmp.archivo(QStringLiteral("config"))).toUtf8(), 0755));
        Programas::fijar(prog, tmp.archivo(prog));
    }
    Servidor a = apoyo::registroDe(ServidorSSH::compartido());
    a.llave.clear();
    Libreta::compartida().guardar(a);
    Servidor b = apoyo::registroDe(*otro);
    Libreta::compartida().guardar(b);
    origen = std::make_unique<ClienteSFTP>(a);
    destino = std::make_unique<ClienteSFTP>(b);
    ASSERT_TRUE(esperarHecho([&](auto h) { origen->listar(remA->ruta, h); }));
    ASSERT_EQ(origen->ruta(), remA->ruta) << origen->error().value_or(QString()).toStdString();
    ASSERT_TRUE(esperarHecho([&](auto h) { destino->listar(remB->ruta, h); }));
    ASSERT_EQ(destino->ruta(), remB->ruta) << destino->error().value_or(QString()).toStdString();
    QFile::remove(visto);

    Servidor cambiado = a;
    cambiado.comando = QStringLiteral("true");
    Libreta::compartida().aplicarDesdeNube(cambiado);
    const QStringList agentesAntes = agentes();
    bool hecho = false;
    Transferencias::copiar(*origen, origen->entradas(), *destino, [&] { hecho = true; });
    ASSERT_TRUE(origen->preguntaRuta());
    EXPECT_FALSE(destino->preguntaRuta());
    EXPECT_FALSE(hecho);
    EXPECT_EQ(agentes(), agentesAntes);
    EXPECT_FALSE(QFileInfo::exists(visto)) << "the source was reached before the answer";

    origen->responderRuta(false);
    ASSERT_TRUE(apoyo::esperar([&] { return hecho; }, 120000));
    EXPECT_FALSE(origen->error()) << origen->error().value_or(QString()).toStdString();
    EXPECT_FALSE(destino->error()) << destino->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(remB->ruta), arbol(remA->ruta));
    EXPECT_FALSE(origen->lotes().isEmpty()) << "went directly";
    EXPECT_EQ(agentes(), agentesAntes);
    QFile f(visto);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the source was never reached";
    const QString dicho = QString::fromUtf8(f.readAll());
    EXPECT_FALSE(dicho.contains(huella(b.llave))) << dicho.toStdString();
    f.close();
    QFile::remove(visto);
    Libreta::compartida().borrar(cambiado);
    Libreta::compartida().borrar(b);
    ServidorSSH::compartido().usarEnvolturas();
}

// A target that no key opens (an account with a password): the source is given no agent at
// all, and the copy goes through this machine.
TEST_F(CopiaServidores, SinLlaveParaElDestinoVaPorEstaMaquina) {
    REQUIERE_CAJA();
    ASSERT_FALSE(QFileInfo::exists(QDir::homePath() + QStringLiteral("/.ssh/id_ed25519")));
    const QString suya = ServidorSSH::casa(ServidorSSH::usuarioClave()) + QStringLiteral("/t-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(QDir().mkpath(suya));
    const passwd* pw = ::getpwnam("pmclave");
    ASSERT_TRUE(pw);
    ASSERT_EQ(::chown(QFile::encodeName(suya).constData(), pw->pw_uid, pw->pw_gid), 0);
    Servidor b;
    b.host = otro->host();
    b.puerto = otro->puerto();
    b.usuario = ServidorSSH::usuarioClave();
    b.conContrasena = true;
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(b.id), otro->clave().toUtf8()));
    ASSERT_TRUE(Direcciones::confirmar(Libreta::carpeta(), b));
    destino = std::make_unique<ClienteSFTP>(b);
    ASSERT_TRUE(esperarHecho([&](auto h) { destino->listar(suya, h); }));
    ASSERT_EQ(destino->ruta(), suya) << destino->error().value_or(QString()).toStdString();
    const QStringList antes = temporales();
    const QStringList agentesAntes = agentes();
    QStringList avisos;
    const Desconectar oyente{QObject::connect(origen.get(), &ClienteSFTP::progresoCambio, origen.get(),
                                              [&] { avisos << origen->progreso().value_or(QString()); })};

    ASSERT_TRUE(copiar(origen->entradas()));
    EXPECT_FALSE(origen->error()) << origen->error().value_or(QString()).toStdString();
    EXPECT_FALSE(destino->error()) << destino->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(suya), arbol(remA->ruta));
    // The user is told that the copy goes through this machine, and why.
    EXPECT_TRUE(avisos.contains(Texto::t("Directo no se pudo; copiando vía esta Mac…") + QLatin1Char(' ') +
                                Texto::t("No hay una llave que abra el destino.")))
        << avisos.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(origen->lotes().size(), 1);
    ASSERT_EQ(destino->lotes().size(), 1);
    EXPECT_EQ(origen->lotes().first()->sentido(), Lote::Sentido::bajada);
    EXPECT_EQ(destino->lotes().first()->sentido(), Lote::Sentido::subida);
    // The download half's card names the server the copy goes to, not the private folder
    // it passes through.
    EXPECT_EQ(origen->lotes().first()->destino(), b.titulo());
    // The upload half sums up the whole copy, and the status bar shows it rather than the
    // download half.
    EXPECT_TRUE(destino->lotes().first()->resumen().startsWith(QStringLiteral("Copiados 2 archivos · ")))
        << destino->lotes().first()->resumen().toStdString();
    EXPECT_TRUE(origen->lotes().first()->visto());
    EXPECT_FALSE(destino->lotes().first()->visto());
    EXPECT_FALSE(origen->progreso());
    EXPECT_EQ(temporales(), antes) << "the temporary folder stays behind";
    EXPECT_EQ(agentes(), agentesAntes);
    QDir(suya).removeRecursively();
    Llavero::borrar(textoUUID(b.id));
}

// A target that logs in with a library key protected by a passphrase the keyring holds: the
// copy's agent is given the key (ssh-add's question answered from the keyring), and the copy
// goes directly, never through this machine.
TEST_F(CopiaServidores, LaLlaveConFraseDelDestinoEntraAlAgenteYLaCopiaVaDirecta) {
    REQUIERE_CAJA();
    apoyo::CarpetaTemporal tmp;
    const QString archivo = tmp.archivo(QStringLiteral("destino"));
    const QString frase = QStringLiteral("frase del destino ñ");
    const std::optional<QByteArray> privada =
        apoyo::llaveConFraseAutorizada(*otro, ServidorSSH::usuarioLlave(), archivo, frase, QStringLiteral("destino"));
    ASSERT_TRUE(privada);
    const std::optional<Llave> k = Libreta::compartida().importarLlave(*privada, QStringLiteral("destino"), frase);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->conFrase);

    Servidor b = apoyo::registroDe(*otro);
    b.llave.clear();
    b.llaveID = k->id;
    ASSERT_TRUE(Direcciones::confirmar(Libreta::carpeta(), b));
    destino = std::make_unique<ClienteSFTP>(b);
    ASSERT_TRUE(esperarHecho([&](auto h) { destino->listar(remB->ruta, h); }));
    ASSERT_EQ(destino->ruta(), remB->ruta) << destino->error().value_or(QString()).toStdString();
    QStringList avisos;
    const Desconectar oyente{QObject::connect(origen.get(), &ClienteSFTP::progresoCambio, origen.get(),
                                              [&] { avisos << origen->progreso().value_or(QString()); })};
    const QStringList antes = agentes();

    ASSERT_TRUE(copiar(origen->entradas()));
    EXPECT_FALSE(origen->error()) << origen->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(remB->ruta), arbol(remA->ruta));
    EXPECT_TRUE(origen->lotes().isEmpty()) << "went through this machine: " << avisos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(destino->lotes().isEmpty());
    EXPECT_EQ(agentes(), antes);
    Libreta::compartida().borrar(*k);
}

// A drop or a button between two servers asks about the names that stand in the target's
// folder, found by one look there (the pane's listing is older than the file): "Omitir"
// copies the rest and leaves the target's own item as it was.
TEST_F(CopiaServidores, ElDespachoPreguntaPorLoQueYaEstaEnElDestino) {
    ASSERT_TRUE(remB->correrComo(QStringLiteral("cd ") + Comillas::shell(remB->ruta) + QStringLiteral(" && echo viejo > \"uno 'x'\"")));
    Arrastre::Carga carga{textoUUID(origen->servidor().id), {}};
    for (const Remoto& r : origen->entradas()) carga.elementos.append({r.ruta, r.esDir});
    QList<QStringList> preguntas;
    const Transferencias::Preguntar preguntar = [&](const QStringList& nombres, bool remoto) {
        preguntas << nombres;
        EXPECT_TRUE(remoto);
        return Transferencias::Reemplazo::omitir;
    };
    ASSERT_TRUE(esperarHecho([&](auto h) {
        Transferencias::ejecutar({carga}, {}, destino.get(), {origen.get(), destino.get()}, nullptr, preguntar, h);
    }, 120000));
    ASSERT_EQ(preguntas.size(), 1);
    EXPECT_EQ(preguntas.first(), QStringList{QStringLiteral("uno 'x'")});
    QFile viejo(remB->archivo(QStringLiteral("uno 'x'")));
    ASSERT_TRUE(viejo.open(QIODevice::ReadOnly));
    EXPECT_EQ(viejo.readAll(), "viejo\n");
    EXPECT_TRUE(QFile::exists(remB->archivo(QStringLiteral("dos dirs/sub/-f"))));
}

// A copy through this machine cancelled while it downloads stops there: no upload starts,
// the target is as it was, nothing reads as failed, and the server's files do not stay here.
TEST_F(CopiaServidores, CancelarLaBajadaDetieneLaCopiaEntera) {
    ASSERT_TRUE(remA->correrComo(QStringLiteral("cd ") + Comillas::shell(remA->ruta) + QStringLiteral(" && truncate -s 8G grande")));
    ASSERT_TRUE(esperarHecho([&](auto h) { origen->listar(std::nullopt, h); }));
    ASSERT_EQ(origen->entradas().size(), 3);
    const auto antesDestino = arbol(remB->ruta);
    const QStringList antes = temporales();
    bool fin = false;
    Transferencias::copiarViaMac(*origen, origen->entradas(), *destino, [&] { fin = true; });
    ASSERT_TRUE(apoyo::esperar([&] { return !origen->lotes().isEmpty() && origen->lotes().last()->hecho() > (qint64(16) << 20); }, 120000));
    Lote* bajada = origen->lotes().last();
    ASSERT_TRUE(bajada->cancelar());
    bajada->cancelar()();
    ASSERT_TRUE(apoyo::esperar([&] { return fin; }, 60000));
    EXPECT_TRUE(bajada->detenido());
    EXPECT_EQ(bajada->resumen(), QStringLiteral("Bajada cancelada"));
    EXPECT_TRUE(destino->lotes().isEmpty()) << "the upload half started after the cancel";
    EXPECT_FALSE(origen->error()) << origen->error()->toStdString();
    EXPECT_FALSE(destino->error()) << destino->error()->toStdString();
    EXPECT_EQ(arbol(remB->ruta), antesDestino);
    EXPECT_EQ(temporales(), antes);
}

// A direct copy stopped half way leaves nothing behind, on either server or here: the
// target's folder as it was (no folder of the copy's, no part of a file), no process of it
// (here, the source's scp and its login to the target, the target's shell and writer), no
// agent, and no copy through this machine in its place. Stopped by its own action (what the
// bar's "Cancelar" does), by either pane going (its tab closed) and by the app quitting.
TEST_F(CopiaServidores, UnaCopiaDirectaDetenidaNoDejaNada) {
    ASSERT_TRUE(remA->correrComo(QStringLiteral("cd ") + Comillas::shell(remA->ruta) + QStringLiteral(" && truncate -s 8G grande")));
    ASSERT_TRUE(esperarHecho([&](auto h) { origen->listar(std::nullopt, h); }));
    ASSERT_EQ(origen->entradas().size(), 3);
    using Transferencias::CopiaDirecta;
    struct Caso {
        const char* como;
        std::function<void()> detener;
        bool seSabe = true;  // the caller hears the copy's end (nobody does while the app quits)
    };
    const Caso casos[] = {
        {"its own stop", [] { ASSERT_EQ(CopiaDirecta::detenerDe({}), 0); CopiaDirecta::enMarcha().first()->detener(); }},
        {"the source pane gone", [this] { origen.reset(); }},
        {"the target pane gone", [this] { destino.reset(); }},
        // What quitting does to everything the transfer owner holds.
        {"the app quitting", [] { delete CopiaDirecta::enMarcha().first(); }, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.como);
        if (!origen) {
            origen = std::make_unique<ClienteSFTP>(apoyo::registroDe(ServidorSSH::compartido()));
            ASSERT_TRUE(esperarHecho([&](auto h) { origen->listar(remA->ruta, h); }));
        }
        if (!destino) {
            destino = std::make_unique<ClienteSFTP>(apoyo::registroDe(*otro));
            ASSERT_TRUE(esperarHecho([&](auto h) { destino->listar(remB->ruta, h); }));
        }
        const auto antes = arbol(remB->ruta);
        const QStringList agentesAntes = agentes();
        const QStringList temporalesAntes = temporales();
        bool fin = false;
        Transferencias::copiar(*origen, origen->entradas(), *destino, [&] { fin = true; });
        // Under way: scp fills the copy's folder on the target.
        QString obra;
        ASSERT_TRUE(apoyo::esperar([&] {
            const QStringList l = apoyo::enObra(remB->ruta);
            if (l.size() != 1) return false;
            obra = remB->ruta + QLatin1Char('/') + l.first();
            return QFileInfo(obra + QStringLiteral("/grande")).size() > (qint64(16) << 20);
        }, 120000)) << origen->error().value_or(QString()).toStdString();
        ASSERT_FALSE(fin);
        ASSERT_EQ(CopiaDirecta::enMarcha(origen.get()).size(), 1);
        EXPECT_EQ(CopiaDirecta::enMarcha(destino.get()), CopiaDirecta::enMarcha(origen.get()));
        EXPECT_EQ(CopiaDirecta::enMarcha().first()->deTitulo(), origen->servidor().titulo());
        EXPECT_EQ(CopiaDirecta::enMarcha().first()->aTitulo(), destino->servidor().titulo());
        const QString id = QFileInfo(obra).fileName().mid(10, 36);
        const QSet<int> suyos = apoyo::procesosDe(id, obra);
        // Here: the target's ssh and the source's; there: the target's shell, the source's
        // scp and its ssh, the target's writer.
        EXPECT_GE(suyos.size(), 5) << suyos.size();

        caso.detener();
        // At once for the user: the pane is free, and nothing reads as failed.
        EXPECT_EQ(fin, caso.seSabe);
        EXPECT_TRUE(CopiaDirecta::enMarcha().isEmpty());
        if (origen) {
            EXPECT_FALSE(origen->error()) << origen->error()->toStdString();
            EXPECT_FALSE(origen->ocupado());
            EXPECT_FALSE(origen->progreso());
            EXPECT_TRUE(origen->lotes().isEmpty()) << "went on through this machine";
        }
        // And soon on both servers.
        EXPECT_TRUE(apoyo::esperar([&] { return apoyo::enObra(remB->ruta).isEmpty(); }, 60000))
            << apoyo::enObra(remB->ruta).join(QLatin1Char(' ')).toStdString();
        QSet<int> quedan;
        EXPECT_TRUE(apoyo::esperar([&] {
            quedan = apoyo::procesosDe(id, obra);
            for (int pid : suyos)
                if (apoyo::vivo(pid)) quedan.insert(pid);
            return quedan.isEmpty();
        }, 60000)) << quedan.size();
        EXPECT_EQ(arbol(remB->ruta), antes);
        EXPECT_EQ(agentes(), agentesAntes);
        EXPECT_EQ(temporales(), temporalesAntes);
    }
}

TEST_F(CopiaServidores, FalloDeLaBajadaNoDejaNadaAtras) {
    const QStringList antes = temporales();
    Remoto falta;
    falta.nombre = QStringLiteral("no-existe");
    falta.ruta = remA->archivo(falta.nombre);
    ASSERT_TRUE(copiar({falta}));
    ASSERT_TRUE(origen->error());
    EXPECT_TRUE(origen->error()->startsWith(QStringLiteral("Bajada falló: "))) << origen->error()->toStdString();
    EXPECT_TRUE(destino->lotes().isEmpty()) << "no upload after a failed download";
    EXPECT_FALSE(origen->progreso());
    EXPECT_EQ(temporales(), antes) << "a failed copy must not leave the server's files here";
}

// --- An agent outliving the app ---

// The ssh-agent serving `socket`, if one runs (a zombie counts as gone).
pid_t agenteDe(const QString& socket) {
    for (const QString& n : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/") + n + QStringLiteral("/cmdline"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> argv = f.readAll().split('\0');
        if (!argv.contains(QFile::encodeName(socket)) || !argv.first().endsWith("ssh-agent")) continue;
        QFile st(QStringLiteral("/proc/") + n + QStringLiteral("/stat"));
        if (st.open(QIODevice::ReadOnly) && st.readAll().contains(") Z ")) continue;
        return pid_t(n.toInt());
    }
    return 0;
}

pid_t padreDe(pid_t pid) {
    QFile st(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!st.open(QIODevice::ReadOnly)) return 0;
    const QByteArray t = st.readAll();
    return pid_t(t.mid(t.lastIndexOf(')') + 2).split(' ').value(1).toInt());
}

// The copier of these tests: a process of its own (this test program again) that starts a
// copy's agent with the key it is given, says where, and waits to be killed.
TEST(AgenteHuerfano, Copiador) {
    const QString llave = qEnvironmentVariable("PELLMORA_COPIADOR_LLAVE");
    if (llave.isEmpty()) GTEST_SKIP() << "run by AgenteHuerfano.NingunAgenteSobreviveALaApp";
    const auto agente = Transferencias::AgenteTemporal::conLlave(llave, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(agente);
    std::printf("SOCKET=%s\n", QFile::encodeName(agente->socket()).constData());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

// kill -9 of the app mid-copy: its agent ends with it. When even the small shell that watches
// the agent is killed, the next start ends the agent; an agent of an instance still running
// is left alone. The same for an app whose temporary folder is too long for a socket's path.
TEST(AgenteHuerfano, NingunAgenteSobreviveALaApp) {
    for (const bool larga : {false, true}) {
        SCOPED_TRACE(larga ? "temporary folder too long for a socket" : "temporary folder as it is");
        apoyo::CarpetaTemporal tmp;
        QString temporalDelCopiador;
        if (larga) {
            temporalDelCopiador = tmp.archivo(QString(100, QLatin1Char('t')));
            ASSERT_TRUE(QDir().mkpath(temporalDelCopiador));
        }
        const QString llave = tmp.archivo(QStringLiteral("llave"));
        ASSERT_EQ(apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", llave}).estado, 0);
        const QString h = huella(llave);
        auto tiene = [&](const QString& socket) {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
            return apoyo::correr(QStringLiteral("/usr/bin/ssh-add"), {"-l"}, e).salida.contains(h.toUtf8());
        };
        struct Copiador {
            QProcess p;
            QString socket;
        };
        auto copiador = [&](Copiador& c) {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert(QStringLiteral("PELLMORA_COPIADOR_LLAVE"), llave);
            if (!temporalDelCopiador.isEmpty()) e.insert(QStringLiteral("TMPDIR"), temporalDelCopiador);
            c.p.setProcessEnvironment(e);
            c.p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=AgenteHuerfano.Copiador")});
            ASSERT_TRUE(apoyo::esperar([&] {
                c.p.waitForReadyRead(50);
                const QByteArray todo = c.p.peek(1 << 20);
                const qsizetype i = todo.indexOf("SOCKET=");
                if (i < 0 || todo.indexOf('\n', i) < 0) return false;
                c.socket = QString::fromUtf8(todo.mid(i + 7, todo.indexOf('\n', i) - i - 7));
                return true;
            }, 30000)) << c.p.readAllStandardError().toStdString();
            ASSERT_TRUE(tiene(c.socket));
        };

        // The app killed: the agent and its key are gone with it.
        {
            Copiador c;
            copiador(c);
            const pid_t agente = agenteDe(c.socket);
            ASSERT_GT(agente, 0);
            ASSERT_EQ(::kill(pid_t(c.p.processId()), SIGKILL), 0);
            c.p.waitForFinished(10000);
            EXPECT_TRUE(apoyo::esperar([&] { return agenteDe(c.socket) == 0; }, 20000));
            EXPECT_FALSE(QFileInfo::exists(c.socket));
        }

        // The app and the agent's watcher killed: the agent runs on with the key until the next
        // start, which ends it and removes its folder; this instance's own agent stays.
        const auto propio = Transferencias::AgenteTemporal::conLlave(llave, QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(propio);
        Copiador c;
        copiador(c);
        const pid_t agente = agenteDe(c.socket);
        ASSERT_GT(agente, 0);
        const pid_t vigia = padreDe(agente);
        ASSERT_GT(vigia, 1);
        ASSERT_EQ(::kill(vigia, SIGKILL), 0);
        ASSERT_EQ(::kill(pid_t(c.p.processId()), SIGKILL), 0);
        c.p.waitForFinished(10000);
        ASSERT_TRUE(apoyo::esperar([&] { return padreDe(agente) != vigia; }, 10000));
        ASSERT_EQ(agenteDe(c.socket), agente);
        EXPECT_TRUE(tiene(c.socket));

        EXPECT_GE(Transferencias::AgenteTemporal::terminarHuerfanos(), 1);
        EXPECT_TRUE(apoyo::esperar([&] { return agenteDe(c.socket) == 0; }, 20000));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(c.socket).path()));
        EXPECT_TRUE(tiene(propio->socket()));
    }
}

// The folder of a copy through this machine that was killed goes at the next start; one that
// a running copy holds stays, and so does anything that is not certainly such a folder.
TEST(CopiasHuerfanas, SoloSeVanLasDeCopiasMuertas) {
    apoyo::CarpetaTemporal tmp;
    auto carpeta = [&](const QString& nombre) {
        const QString ruta = tmp.archivo(nombre);
        EXPECT_TRUE(QDir().mkpath(ruta + QStringLiteral("/sub")));
        EXPECT_TRUE(tmp.escribir(nombre + QStringLiteral("/sub/archivo"), "del servidor"));
        ::chmod(QFile::encodeName(ruta + QStringLiteral("/sub")).constData(), 0555);
        return ruta;
    };
    auto envejecer = [](const QString& ruta) {
        const struct timespec viejo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(ruta).constData(), viejo, AT_SYMLINK_NOFOLLOW);
    };
    auto uuid = [] { return QStringLiteral("pellmora-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    const QString muerta = carpeta(uuid());
    const QString viva = carpeta(uuid());
    const QString joven = carpeta(uuid());
    const QString otroNombre = carpeta(QStringLiteral("pellmora-no-es-una-copia"));
    const QString destinoEnlace = carpeta(QStringLiteral("ajena"));
    const QString enlace = tmp.archivo(uuid());
    ASSERT_EQ(::symlink(QFile::encodeName(destinoEnlace).constData(), QFile::encodeName(enlace).constData()), 0);

    // Two copies at work, each a process holding its folder as a copy does: one is then
    // killed as the app would be.
    auto sostener = [](const QString& ruta) -> pid_t {
        const QByteArray r = QFile::encodeName(ruta);
        int tubo[2];
        if (::pipe2(tubo, O_CLOEXEC) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(r.constData(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(tubo[1], "x", 1);
            for (;;) ::pause();
        }
        ::close(tubo[1]);
        char c = 0;
        const bool listo = pid > 0 && ::read(tubo[0], &c, 1) == 1;
        ::close(tubo[0]);
        return listo ? pid : -1;
    };
    const pid_t copiaMuerta = sostener(muerta);
    const pid_t copiaViva = sostener(viva);
    ASSERT_GT(copiaMuerta, 0);
    ASSERT_GT(copiaViva, 0);
    for (const QString& r : {muerta, viva, otroNombre, destinoEnlace}) envejecer(r);
    envejecer(enlace);

    EXPECT_EQ(Transferencias::limpiarCopiasHuerfanas(tmp.ruta()), 0) << "both are held";
    ::kill(copiaMuerta, SIGKILL);
    ASSERT_EQ(::waitpid(copiaMuerta, nullptr, 0), copiaMuerta);
    EXPECT_EQ(Transferencias::limpiarCopiasHuerfanas(tmp.ruta()), 1);
    EXPECT_FALSE(QFileInfo::exists(muerta));
    EXPECT_TRUE(QFileInfo::exists(viva + QStringLiteral("/sub/archivo")));
    EXPECT_TRUE(QFileInfo::exists(joven + QStringLiteral("/sub/archivo"))) << "its copy may not hold it yet";
    EXPECT_TRUE(QFileInfo::exists(otroNombre + QStringLiteral("/sub/archivo")));
    EXPECT_TRUE(QFileInfo(enlace).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(destinoEnlace + QStringLiteral("/sub/archivo")));
    ::kill(copiaViva, SIGKILL);
    ::waitpid(copiaViva, nullptr, 0);
    for (const QString& r : {viva, joven, otroNombre, destinoEnlace}) ::chmod(QFile::encodeName(r + QStringLiteral("/sub")).constData(), 0755);
}

TEST(OrdenScp, PuertoComillasYFinDeOpciones) {
    Servidor b;
    b.host = QStringLiteral("b.ejemplo.mx");
    b.usuario = QStringLiteral("-ana");
    b.puerto = 22;
    Remoto e;
    e.ruta = QStringLiteral("/srv/it's -r");
    EXPECT_EQ(Transferencias::ordenScp({e}, b, QStringLiteral("/dest/o'k")),
              QStringLiteral("scp -s -r -o StrictHostKeyChecking=accept-new -o BatchMode=yes -o ConnectTimeout=20 -o ServerAliveInterval=10 -o ServerAliveCountMax=2 -- '/srv/it'\\''s -r' '-ana@b.ejemplo.mx':'/dest/o'\\''k/'"));
    b.puerto = 2222;
    b.host = QStringLiteral("::1");
    b.usuario.clear();
    EXPECT_EQ(Transferencias::ordenScp({e, e}, b, QStringLiteral("/d")),
              QStringLiteral("scp -s -r -o StrictHostKeyChecking=accept-new -o BatchMode=yes -o ConnectTimeout=20 -o ServerAliveInterval=10 -o ServerAliveCountMax=2 -P 2222 -- '/srv/it'\\''s -r' '/srv/it'\\''s -r' '[::1]':'/d/'"));
}

}  // namespace
