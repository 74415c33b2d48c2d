// The in-line scenarios as scripts run them: the real executable in capture mode on the
// offscreen platform, with the sandbox's keyring. What they report, how they end, what they
// leave behind in the address book and the keyring.
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "capture/Corrida.h"
#include "platform/Preferencias.h"
#include "sync/Nube.h"

#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// Writes an address book with a saved local terminal and a server that cannot be reached.
void sembrarServidores(const QString& raiz) {
    apoyo::CarpetaTemporal otros;
    Preferencias prefs(otros.archivo("prefs.json"));
    Nube nube{Nube::Entorno{[&] { return otros.ruta(); }, nullptr, false}};
    Libreta libreta(Libreta::Entorno{corrida::datos(raiz), &prefs, {}, false, false});
    nube.fijarLibreta(&libreta);
    Servidor terminal;
    terminal.nombre = "Mi terminal";
    terminal.esLocal = true;
    terminal.carpeta = raiz;
    libreta.guardar(terminal);
    Servidor caido;
    caido.nombre = "Caído";
    caido.host = "127.0.0.1";
    caido.puerto = 1;
    libreta.guardar(caido);
    libreta.esperarEscritura();
}

struct Corrida {
    const char* escenario;
    std::vector<const char*> lineas;  // every report line, in order, each matching its pattern
    int codigo = 0;
    int fotos = 1;       // pictures of the end snapshot; 0: the run ended before it
    int pestanas = -1;   // tabs saved at the end (-1: not looked at)
    std::vector<const char*> titulos = {};  // the saved tabs' titles, when given
    bool conServidores = false;
    bool sinCarpeta = false;  // PELLMORA_CARPETA unset
    bool llavesVacias = false; // PELLMORA_LLAVES_PRUEBA names an empty folder
};

const Corrida kCorridas[] = {
    // Six passwords, and the end before any picture.
    {"claves", {"^CLAVE .+$", "^CLAVE .+$", "^CLAVE .+$", "^CLAVE .+$", "^CLAVE .+$", "^CLAVE .+$"}, 0, 0},
    {"revision", {"^SERVIDORES 0 · con ruta de llave lista=0$"}, 0, 0},
    // The key scenarios never run on the user's own data.
    {"revision", {"^RECHAZADO revision: necesita PELLMORA_CARPETA"}, 1, 0, -1, {}, false, true},
    {"llavesio", {"^RECHAZADO llavesio: necesita PELLMORA_CARPETA"}, 1, 0, -1, {}, false, true},
    // Without test keys only the generated key is tried: the self-test fails.
    {"llavesio", {"^GENERADA ED25519 \\| SHA256:\\S+ \\| pub=ssh-ed25519 \\S{18}…$", "^FIN llaves en libreta=0$"}, 1, 0,
     -1, {}, false, false, true},
    {"muchas", {}, 0, 1, 9,
     {"Torvel producción", "kelda4 logs", "Cantera", "Velor bot", "Ferno 17", "NAS", "Alvastro", "monitor", "local"}},
    // The sheet is a window of its own in the picture set.
    {"editor", {}, 0, 2, 0},
    {"terminal", {}, 0, 2, 0},
    {"llaves", {}, 0, 2, 0},
    {"ssh:Mi terminal", {}, 0, 1, 1, {}, true},
    // The terminal tab fails (a failed tab is not saved); the file-browser tab for its server
    // comes once it has.
    {"sftp:Caído", {}, 0, 1, 1, {"SFTP · Este equipo · Caído"}, true},
    {"ssh:Nadie", {}, 0, 1, 0, {}, true},
    {"sftp:", {}, 0, 1, 0, {}, true},
};

TEST(EnLineaProceso, EachScenarioReportsAndEndsAsItShould) {
    REQUIERE_CAJA();
    apoyo::CarpetaTemporal dir;
    std::vector<std::unique_ptr<QProcess>> procesos;
    for (size_t i = 0; i < std::size(kCorridas); ++i) {
        const Corrida& c = kCorridas[i];
        const QString raiz = dir.archivo(QString::number(i));
        auto e = corrida::entorno(raiz, c.escenario);
        if (c.conServidores) sembrarServidores(raiz);
        if (c.sinCarpeta) e.remove("PELLMORA_CARPETA");
        if (c.llavesVacias) e.insert("PELLMORA_LLAVES_PRUEBA", raiz + "/home");
        procesos.push_back(corrida::arrancar(e));
        ASSERT_TRUE(procesos.back()->waitForStarted()) << c.escenario;
    }
    for (size_t i = 0; i < procesos.size(); ++i) {
        const Corrida& c = kCorridas[i];
        const QString raiz = dir.archivo(QString::number(i));
        QProcess& p = *procesos[i];
        SCOPED_TRACE(c.escenario);
        // The bound only guards against a run that never ends.
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.codigo);
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        const QStringList lineas = corrida::lineasDeReporte(p.readAllStandardError());
        ASSERT_EQ(size_t(lineas.size()), c.lineas.size()) << lineas.join('\n').toStdString();
        for (size_t k = 0; k < c.lineas.size(); ++k)
            EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.lineas[k])).match(lineas[k]).hasMatch())
                << lineas[k].toStdString();
        EXPECT_EQ(corrida::fotosEscritas(raiz), c.fotos);
        if (c.fotos == 2) {
            // The main window comes first, whatever was made before it; the sheet after it.
            const QImage principal(raiz + "/foto.png", "PNG");
            const QImage hoja(raiz + "/foto-1.png", "PNG");
            EXPECT_GT(principal.width(), hoja.width());
            EXPECT_GT(principal.width() * principal.height(), hoja.width() * hoja.height());
        }
        if (c.pestanas < 0) continue;
        const QJsonArray pestanas = corrida::pestanasGuardadas(raiz);
        EXPECT_EQ(pestanas.size(), c.pestanas);
        if (!c.titulos.empty()) {
            QStringList titulos, esperados;
            for (const QJsonValue v : pestanas) titulos << v.toObject().value("titulo").toString();
            for (const char* t : c.titulos) esperados << QString::fromUtf8(t);
            EXPECT_EQ(titulos, esperados);
        }
        for (const QJsonValue v : pestanas)
            EXPECT_EQ(v.toObject().value("sftp").toBool(), QString::fromUtf8(c.escenario).startsWith("sftp:"));
    }
}

// The key self-tests against the sandbox's keyring, one run after another on one data folder:
// a clean run, one that keeps its encrypted key, the library check, and a run over keys and
// servers the user already had, which it must leave as they were.
class Llaves : public ::testing::Test {
protected:
    apoyo::CarpetaTemporal dir;
    QString raiz = dir.archivo("corrida");
    QString llaves = dir.archivo("llaves");
    const QString frase = QStringLiteral("frase-0123");  // ten characters, as the scenario's

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(llaves));
        for (const auto& [nombre, f] : {std::pair{"id_juguete", QString()}, std::pair{"id_cifrada", frase}})
            ASSERT_EQ(apoyo::correr("ssh-keygen", {"-q", "-t", "ed25519", "-C", "t", "-N", f, "-f", llaves + "/" + nombre}).estado, 0);
    }

    QString huella(const char* nombre) const {
        const apoyo::Resultado r = apoyo::correr("ssh-keygen", {"-l", "-f", llaves + "/" + nombre + ".pub"});
        return QString::fromUtf8(r.salida).split(u' ').value(1);
    }

    struct Fin {
        int codigo = -1;
        QStringList lineas;
    };
    Fin correr(const char* escenario, bool conservar = false) {
        auto e = corrida::entorno(raiz, escenario);
        e.insert("PELLMORA_LLAVES_PRUEBA", llaves);
        e.insert("PELLMORA_FRASE_PRUEBA", frase);
        if (conservar) e.insert("PELLMORA_CONSERVAR", "1");
        auto p = corrida::arrancar(e);
        Fin f;
        if (!p->waitForStarted() || !p->waitForFinished(120000)) return f;
        f.codigo = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
        f.lineas = corrida::lineasDeReporte(p->readAllStandardError());
        return f;
    }

    // The address book as the runs left it.
    struct Libro {
        apoyo::CarpetaTemporal otros;
        Preferencias prefs{otros.archivo("prefs.json")};
        Nube nube{Nube::Entorno{[this] { return otros.ruta(); }, nullptr, false}};
        Libreta libreta;
        explicit Libro(const QString& raiz)
            : libreta(Libreta::Entorno{corrida::datos(raiz), &prefs, {}, false, false}) {
            nube.fijarLibreta(&libreta);
        }
    };

    static void comparar(const QStringList& lineas, const QStringList& patrones) {
        ASSERT_EQ(lineas.size(), patrones.size()) << lineas.join('\n').toStdString();
        for (qsizetype i = 0; i < patrones.size(); ++i)
            EXPECT_TRUE(QRegularExpression(patrones[i]).match(lineas[i]).hasMatch())
                << lineas[i].toStdString() << "\n  !~ " << patrones[i].toStdString();
    }
};

TEST_F(Llaves, ImportShareWriteOutDeleteAndCheckTheLibrary) {
    REQUIERE_CAJA();
    const QString e = QRegularExpression::escape(corrida::datos(raiz) + "/llaves/");
    const QString uuid = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
    const QString juguete = QRegularExpression::escape(huella("id_juguete"));
    const QString cifrada = QRegularExpression::escape(huella("id_cifrada"));
    const auto esperadas = [&](const QString& fin) {
        return QStringList{
            "^IMPORTADA juguete \\| ED25519 \\| " + juguete + " \\| frase=false \\| pub=ssh-ed25519 \\S{28}…$",
            "^REPETIDA misma id=true$",
            "^COMPARTIDA la usan 2: \\[\"prueba A\", \"prueba B\"\\]$",
            "^MATERIALIZADA " + e + uuid + " permisos=600 igual=true$",
            "^ARGUMENTOS .*-i " + e + uuid + " .*root@127\\.0\\.0\\.1$",
            "^BORRADA queda en la libreta=false llavero=false$",
            "^CIFRADA sin frase: Optional\\(true\\)$",
            "^CIFRADA con frase: ED25519 \\| " + cifrada + " \\| conFrase=true \\| frase guardada=true$",
            "^ASKPASS \\[(\"[A-Z_]+\", )*\"PELLMORA_ASKPASS_LLAVE\"(, \"[A-Z_]+\")*\\] id=" + uuid + "$",
            "^GENERADA ED25519 \\| SHA256:\\S+ \\| pub=ssh-ed25519 \\S{18}…$",
            fin,
        };
    };

    // A clean run leaves nothing behind, in the book or in the keyring.
    Fin f = correr("llavesio");
    EXPECT_EQ(f.codigo, 0);
    comparar(f.lineas, esperadas("^FIN llaves en libreta=0$"));
    const QString idCifrada = f.lineas.value(8).section("id=", -1);
    EXPECT_FALSE(Llavero::leerDatos(idCifrada + ".llave"));
    EXPECT_FALSE(Llavero::leerFrase(idCifrada));
    {
        Libro l(raiz);
        EXPECT_TRUE(l.libreta.llaves().isEmpty());
        EXPECT_TRUE(l.libreta.servidores().isEmpty());
        EXPECT_TRUE(QDir(corrida::datos(raiz) + "/llaves").isEmpty());
    }

    // Kept: the encrypted key stays, with its passphrase.
    f = correr("llavesio", true);
    EXPECT_EQ(f.codigo, 0);
    comparar(f.lineas, esperadas("^FIN llaves en libreta=1$"));

    // An encrypted key is still the one recorded.
    f = correr("revision");
    EXPECT_EQ(f.codigo, 0);
    comparar(f.lineas, {"^LLAVE cifrada \\| en llavero=true \\| huella coincide=true \\| usan=0$",
                        "^SERVIDORES 0 · con ruta de llave lista=0$"});

    // The user's own copy of the plain test key, with a server of theirs that has the name
    // of one the scenario makes.
    QUuid mia, suyo;
    {
        Libro l(raiz);
        QFile k(llaves + "/id_juguete");
        ASSERT_TRUE(k.open(QIODevice::ReadOnly));
        const std::optional<Llave> llave = l.libreta.importarLlave(k.readAll(), "mía", QString());
        ASSERT_TRUE(llave);
        mia = llave->id;
        Servidor s;
        s.nombre = "prueba A";
        s.host = "127.0.0.1";
        s.llaveID = mia;
        l.libreta.guardar(s);
        suyo = s.id;
        l.libreta.esperarEscritura();
    }
    f = correr("llavesio");
    EXPECT_EQ(f.codigo, 0);
    ASSERT_GE(f.lineas.size(), 6);
    EXPECT_TRUE(f.lineas[0].startsWith("IMPORTADA mía | ")) << f.lineas[0].toStdString();
    EXPECT_EQ(f.lineas[2], QStringLiteral("COMPARTIDA la usan 3: [\"prueba A\", \"prueba A\", \"prueba B\"]"));
    EXPECT_EQ(f.lineas[5], QStringLiteral("BORRADA queda en la libreta=true llavero=true"));
    EXPECT_EQ(f.lineas.last(), QStringLiteral("FIN llaves en libreta=2"));
    {
        Libro l(raiz);
        QStringList nombres;
        for (const Llave& k : l.libreta.llaves()) nombres << k.nombre;
        EXPECT_EQ(nombres, (QStringList{"cifrada", "mía"}));
        ASSERT_EQ(l.libreta.servidores().size(), 1);
        EXPECT_EQ(l.libreta.servidores()[0].id, suyo);
        EXPECT_EQ(l.libreta.servidores()[0].llaveID, std::optional(mia));
    }
    EXPECT_TRUE(Llavero::leerDatos(textoUUID(mia) + ".llave"));

    // A key whose private part left the keyring fails the library check.
    Llavero::borrar(textoUUID(mia) + ".llave");
    f = correr("revision");
    EXPECT_EQ(f.codigo, 1);
    comparar(f.lineas, {"^LLAVE cifrada \\| en llavero=true \\| huella coincide=true \\| usan=0$",
                        "^LLAVE mía \\| en llavero=false \\| huella coincide=false \\| usan=1$",
                        // The server keeps a copy of its key of its own.
                        "^SERVIDORES 1 · con ruta de llave lista=1$"});

    Libro l(raiz);
    for (const Servidor& s : QList<Servidor>(l.libreta.servidores())) l.libreta.borrar(s);
    for (const Llave& k : QList<Llave>(l.libreta.llaves())) l.libreta.borrar(k);
    l.libreta.esperarEscritura();
}

}  // namespace
