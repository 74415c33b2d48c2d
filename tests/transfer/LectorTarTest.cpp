// The tar reader against archives that GNU tar writes here and now, in each format it
// writes, fed whole, in odd chunks and one byte at a time.
#include "transfer/LectorTar.h"

#include "platform/Programas.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct Informe {
    QStringList empiezan;           // "name:size" in stream order
    QMap<QString, int64_t> bytes;   // content bytes reported per name
    int avisosCero = 0;             // progress steps of 0 bytes (empty files)
    bool operator==(const Informe&) const = default;
};

Informe leer(const QByteArray& flujo, const std::function<int64_t(int64_t)>& trozo) {
    Informe inf;
    LectorTar l;
    l.alEmpezar = [&](const QString& n, int64_t t) { inf.empiezan << n + QLatin1Char(':') + QString::number(t); };
    l.alAvanzar = [&](const QString& n, int64_t b) {
        inf.bytes[n] += b;
        if (b == 0) ++inf.avisosCero;
    };
    int64_t i = 0;
    while (i < flujo.size()) {
        const int64_t k = std::min<int64_t>(trozo(i), flujo.size() - i);
        l.alimentar(flujo.constData() + i, k);
        i += k;
    }
    return inf;
}

Informe entero(const QByteArray& f) { return leer(f, [&](int64_t) { return f.size(); }); }
Informe byteAByte(const QByteArray& f) { return leer(f, [](int64_t) { return 1; }); }
Informe alAzar(const QByteArray& f) {
    QRandomGenerator azar(7);
    return leer(f, [&](int64_t) { return 1 + azar.bounded(1500); });
}

// A folder with what a transfer meets: nested folders, an empty file and an empty
// folder, a symbolic and a hard link, sizes on and off block boundaries, long and
// non-ASCII names.
struct Arbol {
    apoyo::CarpetaTemporal tmp;
    QMap<QString, int64_t> archivos;  // path relative to tmp -> size, regular files only

    void archivo(const QString& rel, int64_t tam) {
        QDir().mkpath(QFileInfo(tmp.archivo(rel)).path());
        QByteArray d(tam, 0);
        for (qsizetype i = 0; i < d.size(); ++i) d[i] = char('a' + i % 23);
        ASSERT_TRUE(tmp.escribir(rel, d));
        archivos[rel] = tam;
    }

    Arbol() {
        const QString largo = QStringLiteral("carpeta con un nombre bastante largo para pasar de cien caracteres ");
        archivo(QStringLiteral("raiz/a.txt"), 10);
        archivo(QStringLiteral("raiz/vacio"), 0);
        archivo(QStringLiteral("raiz/justo512"), 512);
        archivo(QStringLiteral("raiz/grande.bin"), 200000);
        archivo(QStringLiteral("raiz/ñandú y acción.txt"), 777);
        archivo(QStringLiteral("raiz/") + largo + QStringLiteral("/") + largo + QStringLiteral("/archivo final.dat"), 1025);
        QDir().mkpath(tmp.archivo(QStringLiteral("raiz/sub/vacía")));
        ::symlink("a.txt", QFile::encodeName(tmp.archivo(QStringLiteral("raiz/enlace"))).constData());
        ::link(QFile::encodeName(tmp.archivo(QStringLiteral("raiz/a.txt"))).constData(),
               QFile::encodeName(tmp.archivo(QStringLiteral("raiz/sub/duro"))).constData());
    }

    QByteArray tar(const QString& formato) const {
        auto r = apoyo::correr(Programas::ruta(QStringLiteral("tar")),
                               {QStringLiteral("--format=") + formato, QStringLiteral("-cf"), QStringLiteral("-"),
                                QStringLiteral("-C"), tmp.ruta(), QStringLiteral("raiz")});
        EXPECT_EQ(r.estado, 0) << r.errores.toStdString();
        return r.salida;
    }
};

class LectorTarFormato : public ::testing::TestWithParam<const char*> {};

TEST_P(LectorTarFormato, ReportaCadaArchivoIgualEnCualquierTroceado) {
    Arbol arbol;
    const QByteArray flujo = arbol.tar(QString::fromLatin1(GetParam()));
    ASSERT_FALSE(flujo.isEmpty());

    const Informe a = entero(flujo);
    // The two names of a hard-linked file: whichever tar meets first carries the data, the
    // other is a link entry without data, and no new file.
    const QString duro = QStringLiteral("raiz/sub/duro"), original = QStringLiteral("raiz/a.txt");
    std::map<std::string, int64_t> esperado, reportado, bytes;
    for (auto it = arbol.archivos.cbegin(); it != arbol.archivos.cend(); ++it) esperado[it.key().toStdString()] = it.value();
    for (const QString& e : a.empiezan) {
        const int dos = e.lastIndexOf(QLatin1Char(':'));
        reportado[e.left(dos).toStdString()] = e.mid(dos + 1).toLongLong();
    }
    for (auto it = a.bytes.cbegin(); it != a.bytes.cend(); ++it) bytes[it.key().toStdString()] = it.value();
    if (reportado.count(duro.toStdString())) {
        esperado.erase(original.toStdString());
        esperado[duro.toStdString()] = 10;
    }
    EXPECT_EQ(reportado, esperado);
    EXPECT_EQ(size_t(a.empiezan.size()), esperado.size()) << "a file reported twice";
    EXPECT_EQ(bytes, esperado) << "content bytes per file must add up to the sizes";
    EXPECT_EQ(a.avisosCero, 1) << "the empty file gets one step of 0 bytes";

    EXPECT_EQ(byteAByte(flujo), a);
    EXPECT_EQ(alAzar(flujo), a);
}

INSTANTIATE_TEST_SUITE_P(Formatos, LectorTarFormato, ::testing::Values("ustar", "gnu", "posix"));

// What the pump does with a sanitising reader: each piece goes on but for the start of a
// header cut short, which comes again in front of the next piece.
QByteArray saneado(const QByteArray& flujo, const std::function<int64_t(int64_t)>& trozo) {
    LectorTar l;
    l.sanear = true;
    QByteArray salida, guardado;
    int64_t i = 0;
    while (i < flujo.size()) {
        const int64_t k = std::min<int64_t>(trozo(i), flujo.size() - i);
        QByteArray pieza = guardado + flujo.mid(i, k);
        l.alimentar(pieza.data(), pieza.size());
        const int64_t r = l.retener();
        salida += pieza.left(pieza.size() - r);
        guardado = pieza.right(r);
        i += k;
    }
    return salida + guardado;
}

class LectorTarSaneado : public ::testing::TestWithParam<const char*> {};

// An archive from a server with a FIFO, a device node (as root, who alone can make one), a
// set-user-id file and a set-group-id folder comes out of the reader without the first two
// and without the set-id bits, in any chunking; what real tar then unpacks holds no FIFO,
// no device and no set-id bit, and the other entries whole.
TEST_P(LectorTarSaneado, NiDispositivosNiFifosNiSetId) {
    Arbol arbol;
    const QByteArray raiz = QFile::encodeName(arbol.tmp.archivo(QStringLiteral("raiz")));
    ASSERT_EQ(::mkfifo((raiz + "/tubo").constData(), 0644), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((raiz + "/nulo").constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    arbol.archivo(QStringLiteral("raiz/suid"), 600);
    ASSERT_EQ(::chmod((raiz + "/suid").constData(), 04755), 0);
    ASSERT_EQ(::chmod((raiz + "/sub").constData(), 02775), 0);
    const QByteArray flujo = arbol.tar(QString::fromLatin1(GetParam()));
    ASSERT_FALSE(flujo.isEmpty());

    const QByteArray entero = saneado(flujo, [&](int64_t) { return flujo.size(); });
    ASSERT_EQ(entero.size(), flujo.size());
    EXPECT_EQ(saneado(flujo, [](int64_t) { return 1; }), entero);
    QRandomGenerator azar(11);
    EXPECT_EQ(saneado(flujo, [&](int64_t) { return 1 + azar.bounded(1500); }), entero);
    // The reader reports the same files on the rewritten stream.
    EXPECT_EQ(leer(entero, [&](int64_t) { return entero.size(); }).empiezan.join(QLatin1Char('|')).toStdString(),
              leer(flujo, [&](int64_t) { return flujo.size(); }).empiezan.join(QLatin1Char('|')).toStdString());

    apoyo::CarpetaTemporal destino;
    apoyo::CarpetaTemporal archivo;
    ASSERT_TRUE(archivo.escribir(QStringLiteral("a.tar"), entero));
    const auto r = apoyo::correr(Programas::ruta(QStringLiteral("tar")),
                                 {QStringLiteral("-xf"), archivo.archivo(QStringLiteral("a.tar")), QStringLiteral("-C"), destino.ruta()});
    EXPECT_EQ(r.estado, 0) << r.errores.toStdString();
    EXPECT_TRUE(r.errores.isEmpty()) << r.errores.toStdString();
    const QByteArray fuera = QFile::encodeName(destino.archivo(QStringLiteral("raiz")));
    struct stat st {};
    EXPECT_NE(::lstat((fuera + "/tubo").constData(), &st), 0);
    EXPECT_NE(::lstat((fuera + "/nulo").constData(), &st), 0);
    ASSERT_EQ(::lstat((fuera + "/suid").constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 06000, 0u);
    EXPECT_EQ(st.st_size, 600);
    ASSERT_EQ(::lstat((fuera + "/sub").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 06000, 0u);
    for (auto it = arbol.archivos.cbegin(); it != arbol.archivos.cend(); ++it)
        EXPECT_EQ(QFileInfo(destino.archivo(it.key())).size(), it.value()) << it.key().toStdString();
    EXPECT_TRUE(QFileInfo(destino.archivo(QStringLiteral("raiz/enlace"))).isSymLink());
}

INSTANTIATE_TEST_SUITE_P(Formatos, LectorTarSaneado, ::testing::Values("ustar", "gnu", "posix"));

TEST(LectorTar, FlujoCortadoNoReportaMasDeLoQueLlego) {
    Arbol arbol;
    const QByteArray flujo = arbol.tar(QStringLiteral("gnu"));
    const Informe completo = entero(flujo);
    const QString grande = QStringLiteral("raiz/grande.bin");
    ASSERT_TRUE(completo.bytes.contains(grande));

    // Cut at every kind of place: inside a header, inside a long-name body, inside data.
    for (int64_t corte : {int64_t(1), int64_t(300), int64_t(511), int64_t(513), int64_t(flujo.size() / 3),
                          int64_t(flujo.size() / 2), int64_t(flujo.size() - 1025)}) {
        const QByteArray parte = flujo.left(corte);
        const Informe i = byteAByte(parte);
        EXPECT_EQ(i, entero(parte)) << corte;
        int64_t total = 0;
        for (auto it = i.bytes.cbegin(); it != i.bytes.cend(); ++it) {
            EXPECT_LE(it.value(), completo.bytes.value(it.key())) << corte;
            total += it.value();
        }
        EXPECT_LT(total, corte);
    }
}

// Hand-made headers for encodings GNU tar does not write for small files.
QByteArray cabecera(const QByteArray& nombre, char tipo, const QByteArray& campoTamano) {
    QByteArray b(512, 0);
    b.replace(0, nombre.size(), nombre);
    b.replace(124, campoTamano.size(), campoTamano);
    b[156] = tipo;
    b.replace(257, 6, QByteArray("ustar\0", 6));
    return b;
}
QByteArray datos(int64_t n) {
    QByteArray d(n, 'x');
    d.append(QByteArray((512 - n % 512) % 512, 0));
    return d;
}
QByteArray octal(int64_t n) { return QByteArray::number(qlonglong(n), 8).rightJustified(11, '0') + '\0'; }
QByteArray registroPax(const QByteArray& clave, const QByteArray& valor) {
    const QByteArray cola = " " + clave + "=" + valor + "\n";
    int largo = cola.size() + 1;
    while (QByteArray::number(largo).size() + cola.size() != largo) ++largo;
    return QByteArray::number(largo) + cola;
}
QByteArray pax(const QByteArray& cuerpo) {
    return cabecera("PaxHeaders/x", 'x', octal(cuerpo.size())) + cuerpo + QByteArray((512 - cuerpo.size() % 512) % 512, 0);
}

TEST(LectorTar, CabecerasRaras) {
    struct Caso {
        const char* que;
        QByteArray flujo;
        QStringList empiezan;
        int64_t bytes;  // of the last reported file
    };
    QByteArray base256(12, 0);
    base256[0] = char(0x80);
    base256[10] = char(0x01);
    base256[11] = char(0x02);  // 0x0102 = 258
    const QByteArray nombreLf = "linea\nrota con path=falso";
    const Caso casos[] = {
        {"octal padded with leading spaces", cabecera("a", '0', "      1750 ") + datos(1000) + cabecera("b", '0', octal(3)) + datos(3),
         {QStringLiteral("a:1000"), QStringLiteral("b:3")}, 3},
        {"base-256 size", cabecera("c", '0', base256) + datos(258) + cabecera("d", '0', octal(1)) + datos(1),
         {QStringLiteral("c:258"), QStringLiteral("d:1")}, 1},
        {"pax size record overrides the header field",
         pax(registroPax("size", "600") + registroPax("path", "largo/de/verdad")) + cabecera("corto", '0', octal(0)) + datos(600) +
             cabecera("e", '0', octal(2)) + datos(2),
         {QStringLiteral("largo/de/verdad:600"), QStringLiteral("e:2")}, 2},
        {"pax path record wins over linkpath", pax(registroPax("linkpath", "otro") + registroPax("path", "bueno")) +
                                                  cabecera("malo", '0', octal(5)) + datos(5),
         {QStringLiteral("bueno:5")}, 5},
        {"pax path with a line feed", pax(registroPax("path", nombreLf)) + cabecera("x", '0', octal(4)) + datos(4),
         {QString::fromUtf8(nombreLf) + QStringLiteral(":4")}, 4},
        {"ustar prefix", [] {
             QByteArray h = cabecera("nombre", '0', octal(7));
             h.replace(345, 7, "prefijo");
             return h + datos(7);
         }(),
         {QStringLiteral("prefijo/nombre:7")}, 7},
        {"headers after two zero blocks are still read",
         cabecera("f", '0', octal(1)) + datos(1) + QByteArray(1024, 0) + cabecera("g", '0', octal(2)) + datos(2),
         {QStringLiteral("f:1"), QStringLiteral("g:2")}, 2},
        {"oversized long name is skipped, not buffered",
         cabecera("././@LongLink", 'L', octal(LectorTar::kCuerpoMaximo + 1)) + datos(LectorTar::kCuerpoMaximo + 1) +
             cabecera("h", '0', octal(9)) + datos(9),
         {QStringLiteral("h:9")}, 9},
        {"negative base-256 size reads as 0", [] {
             QByteArray t(12, char(0xff));
             return cabecera("neg", '0', t) + cabecera("i", '0', octal(1)) + datos(1);
         }(),
         {QStringLiteral("neg:0"), QStringLiteral("i:1")}, 1},
    };
    for (const Caso& c : casos) {
        const Informe a = entero(c.flujo);
        EXPECT_EQ(a.empiezan, c.empiezan) << c.que;
        const QString ultimo = c.empiezan.last().left(c.empiezan.last().lastIndexOf(QLatin1Char(':')));
        EXPECT_EQ(a.bytes.value(ultimo), c.bytes) << c.que;
        EXPECT_EQ(byteAByte(c.flujo), a) << c.que;
        EXPECT_EQ(alAzar(c.flujo), a) << c.que;
    }
}

TEST(LectorTar, SoloRetieneCabecerasNoDatos) {
    // A file's data passes without being gathered, however the stream is cut.
    QByteArray flujo = cabecera("grande", '0', octal(5 << 20)) + datos(5 << 20);
    LectorTar l;
    int64_t visto = 0;
    l.alAvanzar = [&](const QString&, int64_t b) { visto += b; };
    for (int64_t i = 0; i < flujo.size(); i += 4096) {
        l.alimentar(flujo.constData() + i, std::min<int64_t>(4096, flujo.size() - i));
        EXPECT_LT(l.resto.size(), 512);
    }
    EXPECT_EQ(visto, 5 << 20);
}

}  // namespace
