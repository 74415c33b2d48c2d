// Copies between two test sshds with an ssh-agent of the test's own: directly (the source
// server runs scp with the agent forwarded), and through this machine when that fails.
#include "transfer/Transferencias.h"

#include "platform/Programas.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

TEST_F(CopiaServidores, DirectaConElAgenteReenviado) {
    // A usual key in ~/.ssh that this copy does not need: it must stay out of the agent.
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.ssh"));
    const QString usual = QDir::homePath() + QStringLiteral("/.ssh/id_ed25519");
    QFile::remove(usual);
    apoyo::correr(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                          QStringLiteral("-N"), QString(), QStringLiteral("-f"), usual});
    Agente agente;
    ASSERT_TRUE(copiar(origen->entradas()));
    EXPECT_FALSE(origen->error()) << origen->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(remB->ruta), arbol(remA->ruta));
    EXPECT_TRUE(origen->lotes().isEmpty()) << "a direct copy makes no batch";
    EXPECT_TRUE(destino->lotes().isEmpty());
    EXPECT_FALSE(origen->progreso());
    EXPECT_FALSE(origen->ocupado());
    EXPECT_EQ(destino->entradas().size(), 2) << "the target lists its folder again";

    // Only the target's key went in, and for a few minutes.
    apoyo::esperar([] { return false; }, 200);
    const QString registro = agente.registro();
    EXPECT_EQ(registro.count(QStringLiteral("process_add_identity: add")), 1) << registro.toStdString();
    EXPECT_TRUE(registro.contains(huella(otro->llavePrivada()))) << registro.toStdString();
    EXPECT_FALSE(registro.contains(huella(usual)));
    EXPECT_TRUE(registro.contains(QStringLiteral("(life: %1)").arg(Transferencias::kVidaLlave))) << registro.toStdString();
    QFile::remove(usual);
    QFile::remove(usual + QStringLiteral(".pub"));
}

TEST_F(CopiaServidores, SinAgenteVaPorEstaMaquina) {
    // No agent: the source server cannot log in to the target, the copy goes through here.
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK"));
    const QStringList antes = temporales();
    ASSERT_TRUE(copiar(origen->entradas()));
    EXPECT_FALSE(origen->error()) << origen->error().value_or(QString()).toStdString();
    EXPECT_FALSE(destino->error()) << destino->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(remB->ruta), arbol(remA->ruta));
    ASSERT_EQ(origen->lotes().size(), 1);
    ASSERT_EQ(destino->lotes().size(), 1);
    EXPECT_EQ(origen->lotes().first()->sentido(), Lote::Sentido::bajada);
    EXPECT_EQ(destino->lotes().first()->sentido(), Lote::Sentido::subida);
    EXPECT_FALSE(origen->progreso());
    EXPECT_EQ(temporales(), antes) << "the temporary folder stays behind";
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
