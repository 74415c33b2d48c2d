// Copies between two test sshds: directly (the source server runs scp with an agent of the
// copy's own forwarded), and through this machine when no key opens the target.
#include "transfer/Transferencias.h"

#include "addressbook/Llavero.h"
#include "platform/Programas.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <pwd.h>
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
    destino = std::make_unique<ClienteSFTP>(b);
    ASSERT_TRUE(esperarHecho([&](auto h) { destino->listar(suya, h); }));
    ASSERT_EQ(destino->ruta(), suya) << destino->error().value_or(QString()).toStdString();
    const QStringList antes = temporales();
    const QStringList agentesAntes = agentes();

    ASSERT_TRUE(copiar(origen->entradas()));
    EXPECT_FALSE(origen->error()) << origen->error().value_or(QString()).toStdString();
    EXPECT_FALSE(destino->error()) << destino->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(suya), arbol(remA->ruta));
    ASSERT_EQ(origen->lotes().size(), 1);
    ASSERT_EQ(destino->lotes().size(), 1);
    EXPECT_EQ(origen->lotes().first()->sentido(), Lote::Sentido::bajada);
    EXPECT_EQ(destino->lotes().first()->sentido(), Lote::Sentido::subida);
    EXPECT_FALSE(origen->progreso());
    EXPECT_EQ(temporales(), antes) << "the temporary folder stays behind";
    EXPECT_EQ(agentes(), agentesAntes);
    QDir(suya).removeRecursively();
    Llavero::borrar(textoUUID(b.id));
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
