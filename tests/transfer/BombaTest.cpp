// The byte pump with real processes: tar on both ends, and small shell stand-ins for
// processes that fail, die or hang. Every case also checks that no child is left behind.
#include "transfer/Bomba.h"
#include "transfer/SeparadorPreambulo.h"

#include "platform/Programas.h"
#include "support/Apoyo.h"
#include "transfer/ApoyoTransferencias.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;
using apoyo::conMarca;
using apoyo::hijos;

Bomba::Proceso sh(const QString& guion) { return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), guion}}; }
Bomba::Proceso tar(const QStringList& args) { return {Programas::ruta(QStringLiteral("tar")), args}; }

struct Corrida {
    Bomba bomba;
    QStringList empiezan;
    int avances = 0;
    int64_t ultimoFlujo = 0;
    std::optional<Bomba::Fin> fin;

    Corrida() {
        QObject::connect(&bomba, &Bomba::empieza, [this](const QString& n, qint64) { empiezan << n; });
        QObject::connect(&bomba, &Bomba::avanza, [this](const QString&, qint64, qint64 f) {
            ++avances;
            ultimoFlujo = f;
        });
        QObject::connect(&bomba, &Bomba::fin, [this](const Bomba::Fin& f) { fin = f; });
    }
    bool correr(const Bomba::Proceso& de, const Bomba::Proceso& a, int ms = 20000) {
        bomba.arrancar(de, a);
        return apoyo::esperar([this] { return fin.has_value(); }, ms);
    }
};

class BombaTest : public ::testing::Test {
protected:
    void SetUp() override { antes_ = hijos(); }
    void TearDown() override { EXPECT_EQ(hijos() - antes_, QSet<int>()) << "a child process was left behind"; }
    QSet<int> antes_;
    apoyo::CarpetaTemporal tmp;
};

TEST_F(BombaTest, PasaElFlujoEnteroYReportaCadaArchivo) {
    QDir(tmp.ruta()).mkpath(QStringLiteral("origen/lote/sub"));
    QDir(tmp.ruta()).mkpath(QStringLiteral("destino"));
    QByteArray grande(8 << 20, 0);
    for (qsizetype i = 0; i < grande.size(); i += 4096) grande[i] = char(i / 4096);
    ASSERT_TRUE(tmp.escribir(QStringLiteral("origen/lote/grande.bin"), grande));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("origen/lote/sub/chico"), "hola"));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("origen/lote/vacío"), ""));

    Corrida c;
    QElapsedTimer reloj;
    reloj.start();
    ASSERT_TRUE(c.correr(tar({QStringLiteral("cf"), QStringLiteral("-"), QStringLiteral("-C"), tmp.archivo(QStringLiteral("origen")),
                              QStringLiteral("lote")}),
                         tar({QStringLiteral("xf"), QStringLiteral("-"), QStringLiteral("-C"), tmp.archivo(QStringLiteral("destino"))})));
    ASSERT_TRUE(c.fin->exito()) << c.fin->error().toStdString();
    QFile copia(tmp.archivo(QStringLiteral("destino/lote/grande.bin")));
    ASSERT_TRUE(copia.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copia.readAll() == grande);
    EXPECT_TRUE(QFile::exists(tmp.archivo(QStringLiteral("destino/lote/sub/chico"))));
    EXPECT_EQ(QSet<QString>(c.empiezan.begin(), c.empiezan.end()),
              (QSet<QString>{QStringLiteral("lote/grande.bin"), QStringLiteral("lote/sub/chico"), QStringLiteral("lote/vacío")}));
    // The stream is whole blocks: headers, data, padding and the end blocks.
    EXPECT_GE(c.fin->flujo, (8 << 20) + 5 * 512);
    EXPECT_EQ(c.fin->flujo % 512, 0);
    // Progress is handed over at most every 0.1 s.
    EXPECT_LE(c.avances, reloj.elapsed() / 100 + 1);
}

TEST_F(BombaTest, ProcesoQueNoArranca) {
    struct Caso {
        const char* que;
        bool productorFalla;
    };
    for (const Caso& caso : {Caso{"producer", true}, Caso{"consumer", false}}) {
        const Bomba::Proceso roto{tmp.archivo(QStringLiteral("no-existe")), {}};
        // A consumer that would wait for ever: the pump must stop it itself.
        const Bomba::Proceso espera = sh(QStringLiteral("sleep 30; :"));
        Corrida c;
        QElapsedTimer reloj;
        reloj.start();
        ASSERT_TRUE(caso.productorFalla ? c.correr(roto, espera) : c.correr(espera, roto)) << caso.que;
        EXPECT_LT(reloj.elapsed(), 10000) << caso.que;
        EXPECT_FALSE(c.fin->exito()) << caso.que;
        EXPECT_TRUE(c.fin->errorArranque.contains(QStringLiteral("no-existe"))) << c.fin->errorArranque.toStdString();
        EXPECT_EQ(c.fin->error(), c.fin->errorArranque);
        EXPECT_TRUE(c.empiezan.isEmpty());
    }
}

// What each child starts with, whatever this process has set for itself: no signal blocked or
// ignored that it did not ask for (tar and ssh must die of a broken pipe), standard streams
// alone, and a process group of its own. The app ignores SIGPIPE and blocks others in threads.
TEST_F(BombaTest, CadaHijoEmpiezaLimpio) {
    struct sigaction ignorar{}, antes{};
    ignorar.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignorar, &antes), 0);
    sigset_t usr;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr, nullptr);
    // A descriptor this process holds open without close-on-exec.
    const int abierto = ::open(QFile::encodeName(tmp.archivo(QStringLiteral("abierto"))).constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(abierto, 0);

    const QString informe = tmp.archivo(QStringLiteral("informe"));
    // The signals are read last, by a program the shell becomes, from its own status: a shell
    // blocks every signal around each fork it makes, so its status read by another process
    // shows that mask at times, whatever it was given.
    const QString guion = QStringLiteral("ls -l /proc/$$/fd; [ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ ] && echo grupo-propio; "
                                         "exec grep -E '^(SigBlk|SigIgn):' /proc/self/status");
    Corrida c;
    ASSERT_TRUE(c.correr(sh(QStringLiteral("exec >&2; ") + guion), sh(QStringLiteral("exec > '") + informe + QStringLiteral("'; ") + guion)));
    ::sigaction(SIGPIPE, &antes, nullptr);
    ::pthread_sigmask(SIG_UNBLOCK, &usr, nullptr);
    ::close(abierto);
    ASSERT_TRUE(c.fin->exito()) << c.fin->error().toStdString();

    QFile f(informe);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray consumidor = f.readAll();
    for (const QByteArray& visto : {consumidor, c.fin->erroresProductor}) {
        EXPECT_TRUE(visto.contains("SigBlk:\t0000000000000000")) << visto.toStdString();
        EXPECT_TRUE(visto.contains("SigIgn:\t0000000000000000")) << visto.toStdString();
        EXPECT_FALSE(visto.contains("abierto")) << visto.toStdString();
        EXPECT_TRUE(visto.contains(" 2 -> ")) << visto.toStdString();
        EXPECT_TRUE(visto.contains("grupo-propio")) << visto.toStdString();
    }
}

TEST_F(BombaTest, ConsumidorQueMuereTerminaConSuError) {
    struct Caso {
        const char* que;
        QString guionConsumidor;
        QString error;
    };
    const QString largo = QString(150, QLatin1Char('a')) + QStringLiteral("\n") + QString(150, QLatin1Char('b'));
    const Caso casos[] = {
        {"reason after ssh notices", QStringLiteral("echo '** aviso de ssh' >&2; echo 'tar: sin espacio' >&2; exit 2"),
         QStringLiteral("tar: sin espacio")},
        {"only ** lines", QStringLiteral("echo '** uno' >&2; echo '**dos' >&2; exit 1"), QStringLiteral("terminó con error")},
        // The tail starts at a word, not in the middle of one.
        {"over 200 characters keeps the tail", QStringLiteral("printf '%s\\n' '") + largo + QStringLiteral("' >&2; exit 1"),
         QStringLiteral("…") + QString(150, QLatin1Char('b'))},
        {"killed by a signal", QStringLiteral("kill -9 $$"), QStringLiteral("terminó con error")},
        {"controls written out", QStringLiteral("printf 'tar: \\033[2Jmal\\rx\\tz\\342\\200\\256fin\\n' >&2; exit 1"),
         QStringLiteral("tar: \\x1b[2Jmal\\rx\\tz\\u202efin")},
    };
    for (const Caso& caso : casos) {
        Corrida c;
        // A producer that never stops writing must end once nobody reads.
        ASSERT_TRUE(c.correr(sh(QStringLiteral("exec cat /dev/zero")), sh(caso.guionConsumidor))) << caso.que;
        EXPECT_FALSE(c.fin->exito()) << caso.que;
        EXPECT_EQ(c.fin->error(), caso.error) << caso.que;
        EXPECT_TRUE(c.fin->errorArranque.isEmpty());
    }
}

TEST_F(BombaTest, ErroresAbundantesNoDetienenElFlujo) {
    // 1 MiB of error output from each side while the stream flows: more than a pipe holds.
    QDir(tmp.ruta()).mkpath(QStringLiteral("destino"));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("x"), QByteArray(1 << 20, 'x')));
    Corrida c;
    const QString ruido = QStringLiteral("head -c 1048576 /dev/zero | tr '\\0' 'e' >&2; ");
    ASSERT_TRUE(c.correr(sh(ruido + QStringLiteral("exec tar cf - -C '") + tmp.ruta() + QStringLiteral("' x")),
                         sh(ruido + QStringLiteral("exec tar xf - -C '") + tmp.archivo(QStringLiteral("destino")) + QStringLiteral("'"))));
    EXPECT_TRUE(c.fin->exito()) << c.fin->error().left(100).toStdString();
    EXPECT_EQ(QFileInfo(tmp.archivo(QStringLiteral("destino/x"))).size(), 1 << 20);
    EXPECT_EQ(c.fin->erroresConsumidor.size(), Bomba::kErroresMaximos);
}

TEST_F(BombaTest, CancelarAMitadDetieneTodo) {
    // Half of a real archive, then a producer that hangs, with a grandchild of its own.
    QDir(tmp.ruta()).mkpath(QStringLiteral("destino"));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("a"), QByteArray(100000, 'a')));
    auto r = apoyo::correr(Programas::ruta(QStringLiteral("tar")), {QStringLiteral("cf"), QStringLiteral("-"), QStringLiteral("-C"), tmp.ruta(), QStringLiteral("a")});
    ASSERT_EQ(r.estado, 0);
    ASSERT_TRUE(tmp.escribir(QStringLiteral("mitad.tar"), r.salida.left(50000)));
    const QString marca = QStringLiteral("31.4159");
    Corrida c;
    c.bomba.arrancar(sh(QStringLiteral("cat '") + tmp.archivo(QStringLiteral("mitad.tar")) + QStringLiteral("'; sleep ") + marca + QStringLiteral("; :")),
                     tar({QStringLiteral("xf"), QStringLiteral("-"), QStringLiteral("-C"), tmp.archivo(QStringLiteral("destino"))}));
    ASSERT_TRUE(apoyo::esperar([&] { return !c.empiezan.isEmpty(); }));
    EXPECT_EQ(c.empiezan, QStringList{QStringLiteral("a")});
    // What came before the stall is told, though no later bytes come to carry it.
    EXPECT_TRUE(apoyo::esperar([&] { return c.ultimoFlujo == 50000; }, 20000)) << c.ultimoFlujo;
    EXPECT_FALSE(c.fin);
    c.bomba.cancelar();
    ASSERT_TRUE(apoyo::esperar([&] { return c.fin.has_value(); }, 5000));
    EXPECT_FALSE(c.fin->exito());
    EXPECT_FALSE(c.fin->error().isEmpty());
    EXPECT_EQ(conMarca(marca), 0) << "the producer's own child survived the cancel";
    // Cancelling an ended pump does nothing.
    c.bomba.cancelar();
}

// With a grace period, a cancel stops the producer alone: a consumer that ends once its
// input has ended finishes its work (and its status is its own); one that does not is
// stopped when the grace runs out.
TEST_F(BombaTest, CancelarConGraciaDejaTerminarAlConsumidor) {
    const QString marcaProductor = QStringLiteral("41.4213");
    const QString fin = tmp.archivo(QStringLiteral("fin"));
    const struct {
        const char* caso;
        QString consumidor;
        bool terminaSolo;
    } casos[] = {
        {"termina al acabarse su entrada", QStringLiteral("cat >/dev/null; echo hecho > '") + fin + QStringLiteral("'"), true},
        {"no termina", QStringLiteral("cat >/dev/null; sleep 17.3205; echo hecho > '") + fin + QStringLiteral("'"), false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        QFile::remove(fin);
        Corrida c;
        c.bomba.dejarTerminarConsumidor(caso.terminaSolo ? 60000 : 300);
        c.bomba.arrancar(sh(QStringLiteral("cat /dev/zero; : ") + marcaProductor), sh(caso.consumidor));
        ASSERT_TRUE(apoyo::esperar([&] { return conMarca(marcaProductor) > 0; }, 5000));
        c.bomba.cancelar();
        ASSERT_TRUE(apoyo::esperar([&] { return c.fin.has_value(); }, 30000));
        EXPECT_FALSE(c.fin->exito());
        EXPECT_EQ(c.fin->estadoProductor, -1);
        EXPECT_EQ(c.fin->estadoConsumidor, caso.terminaSolo ? 0 : -1);
        EXPECT_EQ(QFile::exists(fin), caso.terminaSolo);
        EXPECT_EQ(conMarca(QStringLiteral("17.3205")), 0);
    }
}

TEST_F(BombaTest, DestruirLaBombaEnMarchaNoDejaProcesos) {
    const QString marca = QStringLiteral("27.1828");
    {
        Bomba b;
        b.arrancar(sh(QStringLiteral("sleep ") + marca + QStringLiteral("; :")), sh(QStringLiteral("exec cat >/dev/null")));
        apoyo::esperar([&] { return conMarca(marca) > 0; }, 5000);
    }
    EXPECT_EQ(conMarca(marca), 0);
}

TEST_F(BombaTest, UnInformeQueTerminaLaBombaEsElUltimo) {
    // Reports come to the main thread in bundles; a receiver that ends the pump at the first
    // file gets no more of them, and no process outlives the pump.
    QDir(tmp.ruta()).mkpath(QStringLiteral("origen/d"));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(tmp.escribir(QStringLiteral("origen/d/%1").arg(i), "x"));
    auto* bomba = new Bomba;
    int informes = 0;
    QObject::connect(bomba, &Bomba::empieza, [&](const QString&, qint64) {
        ++informes;
        delete bomba;
    });
    QObject::connect(bomba, &Bomba::avanza, [&] { ++informes; });
    bool fin = false;
    QObject::connect(bomba, &Bomba::fin, [&] { fin = true; });
    bool destruida = false;
    QObject::connect(bomba, &QObject::destroyed, [&] { destruida = true; });
    bomba->arrancar(tar({QStringLiteral("cf"), QStringLiteral("-"), QStringLiteral("-C"), tmp.archivo(QStringLiteral("origen")), QStringLiteral("d")}),
                    sh(QStringLiteral("exec cat >/dev/null")));
    ASSERT_TRUE(apoyo::esperar([&] { return destruida; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(informes, 1);
    EXPECT_FALSE(fin);
}

TEST_F(BombaTest, PreambuloEnLaSalidaDeErrores) {
    // The preamble comes on the error output, after its mark's line, while the stream flows
    // to the consumer; it is handed over before any report of the stream, however late it
    // comes, and is no part of the error text.
    QDir(tmp.ruta()).mkpath(QStringLiteral("origen/d"));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("origen/d/a"), QByteArray(300000, 'a')));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("origen/d/b"), "b"));
    const QString origen = tmp.archivo(QStringLiteral("origen"));
    const auto archivo = apoyo::correr(Programas::ruta(QStringLiteral("tar")), {QStringLiteral("cf"), QStringLiteral("-"), QStringLiteral("-C"), origen, QStringLiteral("d")});
    ASSERT_EQ(archivo.estado, 0);
    const QString tarDe = QStringLiteral("tar cf - -C '") + origen + QStringLiteral("' d");
    const QByteArray marca = "**marca-1";
    struct Caso {
        const char* que;
        QString guion;
        std::optional<QByteArray> preambulo;  // nothing: handed over as not whole
        QByteArray errores;
    };
    const Caso casos[] = {
        {"before the stream, between other text",
         QStringLiteral("printf 'ssh dice\\n**marca-1\\n12\\t./d/a\\n1\\0' >&2; printf '1\\t./d/b\\0\\0luego\\n' >&2; exec ") + tarDe,
         QByteArray("12\t./d/a\n1\0" "1\t./d/b\0", 19), "ssh dice\nluego\n"},
        {"after the whole stream",
         tarDe + QStringLiteral("; sleep 0.3; printf '**marca-1\\n3\\tx\\0\\0' >&2"), QByteArray("3\tx\0", 4), ""},
        {"in pieces", QStringLiteral("(printf '**mar'; sleep 0.2; printf 'ca-1\\n3\\t'; sleep 0.2; printf 'x\\0'; sleep 0.2; printf '\\0fin') >&2 & ") +
                          tarDe + QStringLiteral("; wait"),
         QByteArray("3\tx\0", 4), "fin"},
        {"a line that only begins like the mark",
         QStringLiteral("printf '**marca-1 no\\n**marca-\\n**marca-1\\n\\0' >&2; exec ") + tarDe, QByteArray(), "**marca-1 no\n**marca-\n"},
        {"never ends", QStringLiteral("printf '**marca-1\\n3\\tx\\0' >&2; exec ") + tarDe, std::nullopt, ""},
        {"no mark", QStringLiteral("printf 'solo un error' >&2; exec ") + tarDe, std::nullopt, "solo un error"},
    };
    for (const Caso& caso : casos) {
        const QString destino = tmp.archivo(QStringLiteral("destino-") + QString::number(&caso - casos));
        QDir().mkpath(destino);
        Corrida c;
        QStringList sucesos;
        std::optional<std::optional<QByteArray>> llegado;
        QObject::connect(&c.bomba, &Bomba::preambulo, [&](const QByteArray& datos, bool entero) {
            EXPECT_FALSE(llegado) << caso.que << ": handed over twice";
            llegado = entero ? std::optional<QByteArray>(datos) : std::nullopt;
            if (!entero) {
                EXPECT_TRUE(datos.isEmpty()) << caso.que;
            }
            sucesos << QStringLiteral("preambulo");
        });
        QObject::connect(&c.bomba, &Bomba::empieza, [&](const QString& n, qint64) { sucesos << n; });
        c.bomba.separarPreambuloDeErrores(marca);
        ASSERT_TRUE(c.correr(sh(caso.guion), tar({QStringLiteral("xf"), QStringLiteral("-"), QStringLiteral("-C"), destino}))) << caso.que;
        ASSERT_TRUE(llegado) << caso.que;
        EXPECT_EQ(*llegado, caso.preambulo) << caso.que;
        EXPECT_EQ(c.fin->erroresProductor, caso.errores) << caso.que;
        EXPECT_TRUE(c.fin->exito()) << caso.que << ": " << c.fin->error().toStdString();
        ASSERT_FALSE(sucesos.isEmpty()) << caso.que;
        EXPECT_EQ(sucesos.takeFirst(), QStringLiteral("preambulo")) << caso.que;
        sucesos.sort();
        EXPECT_EQ(sucesos, (QStringList{QStringLiteral("d/a"), QStringLiteral("d/b")})) << caso.que;
        EXPECT_EQ(c.fin->flujo, archivo.salida.size()) << caso.que;
        EXPECT_EQ(QFileInfo(destino + QStringLiteral("/d/a")).size(), 300000) << caso.que;
    }
}

TEST(SeparadorPreambulo, CualquierCorteDaLoMismo) {
    // The same bytes cut at every place, and fed a byte at a time, give the same text and
    // preamble; a preamble over its limit is not kept, and the text after it still is.
    const QByteArray entrada = QByteArray::fromStdString("aviso\n**mx\n**\n**m\n1\ta\nb\0" "2\tc\0\0" "resto\n**m\n"s);
    const QByteArray texto = "aviso\n**mx\n**\nresto\n**m\n";
    const QByteArray preambulo = QByteArray::fromStdString("1\ta\nb\0" "2\tc\0"s);
    auto correr = [](const QList<QByteArray>& trozos, int64_t maximo, QByteArray* t) {
        SeparadorPreambulo s("**m", maximo);
        s.alTexto = [t](const char* d, size_t n) { t->append(d, qsizetype(n)); };
        for (const QByteArray& q : trozos) s.alimentar(q.constData(), size_t(q.size()));
        s.terminar();
        EXPECT_EQ(s.fase(), SeparadorPreambulo::Fase::hecho);
        return s.entero() ? std::optional<QByteArray>(s.tomar()) : std::nullopt;
    };
    for (qsizetype corte = 0; corte <= entrada.size(); ++corte) {
        QByteArray t;
        EXPECT_EQ(correr({entrada.left(corte), entrada.mid(corte)}, 1 << 20, &t), preambulo) << corte;
        EXPECT_EQ(t, texto) << corte;
    }
    QList<QByteArray> bytes;
    for (char ch : entrada) bytes << QByteArray(1, ch);
    QByteArray t;
    EXPECT_EQ(correr(bytes, 1 << 20, &t), preambulo);
    EXPECT_EQ(t, texto);
    t.clear();
    EXPECT_EQ(correr({entrada}, preambulo.size() - 1, &t), std::nullopt);
    EXPECT_EQ(t, texto);
}

TEST(BombaTexto, ColaDeErrores) {
    struct Caso {
        QByteArray productor, consumidor;
        QString esperado;
    };
    const QString emoji = QStringLiteral("😀");
    const Caso casos[] = {
        {"", "", QStringLiteral("terminó con error")},
        {"\n\n", "** solo avisos\n", QStringLiteral("terminó con error")},
        {"uno\n", "dos\n\ntres", QStringLiteral("uno dos tres")},
        {"  ** con espacio delante no es aviso\n", "", QStringLiteral("  ** con espacio delante no es aviso")},
        {"\xff\xfe roto\n", "bien\n", QStringLiteral("bien")},
        // The cut never splits a character made of two UTF-16 units.
        {(QStringLiteral("x") + emoji.repeated(100) + QStringLiteral("y")).toUtf8(), "",
         QStringLiteral("…") + emoji.repeated(99) + QStringLiteral("y")},
        // ssh's line ends carry a carriage return: it is no part of the reason.
        {"", "tar: a: Cannot open\r\n", QStringLiteral("tar: a: Cannot open")},
    };
    for (const Caso& c : casos) EXPECT_EQ(Bomba::textoError(c.productor, c.consumidor), c.esperado) << c.productor.toStdString();
}

// tar's complaints about items read in words: reading on the producer's side, writing on the
// consumer's, with its closing line left out; anything else stays as tar wrote it.
TEST(BombaTexto, TarSaysWhatFailedInWords) {
    const struct {
        QByteArray productor, consumidor;
        QString esperado;
    } casos[] = {
        {"tar: c/cerrada: Cannot open: Permission denied\ntar: Exiting with failure status due to previous errors\n", "",
         QStringLiteral("no hay permiso para leer «c/cerrada».")},
        {"", "tar: a\\: b/x: Cannot open: Permission denied\r\n", QStringLiteral("no hay permiso para escribir «a: b/x».")},
        {"tar: d/1: Cannot stat: No such file or directory\ntar: d/1: Cannot stat: No such file or directory\n"
         "tar: d/2: file changed as we read it\n",
         "", QStringLiteral("«d/1» ya no está. «d/2» cambió mientras se leía.")},
        {"", "tar: d: Cannot mkdir: Read-only file system\n", QStringLiteral("no se pudo escribir «d»: el disco es de solo lectura.")},
        {"tar: d: Cannot open: Too many levels of symbolic links\n", "",
         QStringLiteral("tar: d: Cannot open: Too many levels of symbolic links")},
        // A disk that took only part of a write was full; tar gives no reason then.
        {"", "tar: archivo10m.bin: Wrote only 4608 of 10240 bytes\ntar: Exiting with failure status due to previous errors\n",
         QStringLiteral("no se pudo escribir «archivo10m.bin»: no queda espacio en el disco.")},
        // The upload's own line for a folder it cannot work in names the user's folder.
        {"", "/home/ana/solo-lectura: Permission denied\n", QStringLiteral("no hay permiso para escribir en «solo-lectura».")},
        {"", "/srv/ro: Read-only file system\n", QStringLiteral("no se pudo escribir en «ro»: el disco es de solo lectura.")},
        {"", "/: Permission denied\n", QStringLiteral("no hay permiso para escribir en «/».")},
        // A folder of the user's that is called tar is no tar speaking.
        {"", "/home/ana/tar: Permission denied\n", QStringLiteral("no hay permiso para escribir en «tar».")},
        {"", "/srv/backups/tar: No space left on device\n",
         QStringLiteral("no se pudo escribir en «tar»: no queda espacio en el disco.")},
        // The tar here names itself by its whole path.
        {"", "/usr/bin/tar: d: Cannot mkdir: Read-only file system\n",
         QStringLiteral("no se pudo escribir «d»: el disco es de solo lectura.")},
        {"", "/srv/x: Too many open files\n", QStringLiteral("/srv/x: Too many open files")},
        {"/home/ana/x: Permission denied\n", "", QStringLiteral("/home/ana/x: Permission denied")},
    };
    for (const auto& c : casos) EXPECT_EQ(Bomba::textoError(c.productor, c.consumidor), c.esperado) << c.productor.toStdString();
}

// A connection that went reads as such, whether ssh said why (in its words) or said nothing
// and ended with its status for a failed connection.
TEST(BombaTexto, ALostConnectionSaysSo) {
    const struct {
        QByteArray productor, consumidor;
        int estadoProductor, estadoConsumidor;
        QString esperado;
    } casos[] = {
        {"", "", 255, 2, QStringLiteral("se perdió la conexión con el servidor.")},
        {"client_loop: send disconnect: Broken pipe\r\n", "", 255, 2, QStringLiteral("se perdió la conexión con el servidor.")},
        {"Connection to 10.0.0.1 closed by remote host.\r\n", "tar: Unexpected EOF\n", 255, 2,
         QStringLiteral("se perdió la conexión con el servidor.")},
        {"", "tar: x: Cannot write: No space left on device\n", 0, 2, QStringLiteral("no queda espacio en el disco.")},
        {"", "", 0, 2, QStringLiteral("terminó con error")},
        // A connection that never came up: the terminal's words for why.
        {"ssh: connect to host 127.0.0.1 port 1: Connection refused\r\n", "tar: This does not look like a tar archive\n", 255, 2,
         QStringLiteral("el servidor rechazó la conexión.")},
        {"", "ssh: Could not resolve hostname nadie.invalid: Name or service not known\r\n", 0, 255,
         QStringLiteral("no se encontró el servidor con ese nombre.")},
        {"Bad owner or permissions on /root/.ssh/config\r\n", "", 255, 2, QStringLiteral("Bad owner or permissions on /root/.ssh/config")},
        // Not ssh's own failure: what a command said stays its own.
        {"", "curl: (7) Failed to connect: Connection refused\n", 0, 2,
         QStringLiteral("curl: (7) Failed to connect: Connection refused")},
    };
    for (const auto& c : casos)
        EXPECT_EQ(Bomba::textoError(c.productor, c.consumidor, c.estadoProductor, c.estadoConsumidor), c.esperado)
            << c.productor.toStdString();
}

}  // namespace
