// What a server sends in a transfer, read as the pump reads it: tar streams that the real tar
// made, then bent at random (headers above all), cut into pieces of every size; and the error
// output that carries a download's inventory. Whatever the bytes, the reading stays inside
// them, and the way they were cut changes nothing of what comes out.
#include "transfer/LectorTar.h"
#include "transfer/SeparadorPreambulo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace {

struct Lectura {
    // Each file's start, with its size, and then the content bytes told for it in all (how
    // many reports tell them depends on the cuts).
    QStringList archivos;
    QList<int64_t> contados;
    QByteArray salida;  // what went on (rewritten with sanear)
    bool operator==(const Lectura&) const = default;
};

// Reads `flujo` in pieces of the sizes `corte` gives, holding back what the reader asks to,
// as the pump does.
Lectura leer(const QByteArray& flujo, bool sanear, const std::function<int64_t()>& corte) {
    Lectura r;
    LectorTar lector;
    lector.sanear = sanear;
    lector.alEmpezar = [&r](const QString& n, int64_t t) {
        r.archivos << QStringLiteral("%1 %2").arg(n).arg(t);
        r.contados << 0;
    };
    lector.alAvanzar = [&r](const QString& n, int64_t t) {
        if (r.archivos.isEmpty() || !r.archivos.last().startsWith(n + QLatin1Char(' '))) {
            r.archivos << QStringLiteral("? ") + n;
            r.contados << 0;
        }
        r.contados.last() += t;
    };
    QByteArray guardado;
    int64_t desde = 0;
    while (desde < flujo.size()) {
        const int64_t n = std::min<int64_t>(std::max<int64_t>(corte(), 1), flujo.size() - desde);
        QByteArray trozo = guardado + flujo.mid(desde, n);
        desde += n;
        lector.alimentar(trozo.data(), trozo.size());
        const int64_t retenidos = lector.retener();
        r.salida += trozo.left(trozo.size() - retenidos);
        guardado = trozo.right(retenidos);
    }
    r.salida += guardado;
    return r;
}

QByteArray tarDe(const QString& carpeta, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(carpeta);
    p.start(QStringLiteral("/usr/bin/tar"), QStringList{QStringLiteral("cf"), QStringLiteral("-")} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput();
}

}  // namespace

TEST(FlujoTar, StreamsBentAtRandomAndCutAnywhere) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString raiz = dir.path();
    const QString largo = QStringLiteral("nombre-largo-").repeated(12);
    ASSERT_TRUE(QDir(raiz).mkpath(QStringLiteral("d/") + largo + QStringLiteral("/sub")));
    auto escribir = [&](const QString& rel, const QByteArray& datos, int modo = 0644) {
        QFile f(raiz + QLatin1Char('/') + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(datos);
        f.close();
        ::chmod(QFile::encodeName(f.fileName()).constData(), mode_t(modo));
    };
    escribir(QStringLiteral("d/a"), QByteArray(3000, 'a'));
    escribir(QStringLiteral("d/") + largo + QStringLiteral("/sub/b"), "b");
    escribir(QStringLiteral("d/setuid"), "s", 04755);
    escribir(QStringLiteral("d/ñandú ☂"), QByteArray(600, 'n'));
    ::mkfifo(QFile::encodeName(raiz + QStringLiteral("/d/fifo")).constData(), 0644);
    QFile::link(QStringLiteral("a"), raiz + QStringLiteral("/d/enlace"));
    ::link(QFile::encodeName(raiz + QStringLiteral("/d/a")).constData(), QFile::encodeName(raiz + QStringLiteral("/d/duro")).constData());

    const QList<QByteArray> semillas{tarDe(raiz, {QStringLiteral("--format=gnu"), QStringLiteral("d")}),
                                     tarDe(raiz, {QStringLiteral("--format=pax"), QStringLiteral("d")}),
                                     tarDe(raiz, {QStringLiteral("--format=ustar"), QStringLiteral("d/a"), QStringLiteral("d/fifo")})};
    for (const QByteArray& s : semillas) ASSERT_GT(s.size(), 0);

    QRandomGenerator azar(2024);
    for (int vuelta = 0; vuelta < 2500; ++vuelta) {
        QByteArray flujo = semillas[vuelta % semillas.size()];
        // Bend: fields of a header block (name, mode, size, checksum, type, prefix) or any
        // byte; now and then a cut, or a header's size made huge or negative in base 256.
        const int cambios = 1 + int(azar.bounded(12));
        for (int c = 0; c < cambios; ++c) {
            const qsizetype bloque = qsizetype(azar.bounded(quint32(flujo.size() / 512))) * 512;
            static const int campos[] = {0, 100, 124, 148, 156, 157, 257, 345};
            const qsizetype en = azar.bounded(4) == 0 ? qsizetype(azar.bounded(quint32(flujo.size())))
                                                      : bloque + campos[azar.bounded(8)] + azar.bounded(12);
            if (en >= flujo.size()) continue;
            switch (azar.bounded(5)) {
            case 0: flujo[en] = char(azar.bounded(256)); break;
            case 1: flujo[en] = '\0'; break;
            case 2: flujo[en] = char('0' + azar.bounded(8)); break;
            case 3:
                if (bloque + 136 <= flujo.size()) {
                    flujo[bloque + 124] = char(azar.bounded(2) ? 0x80 : 0xff);
                    for (int k = 125; k < 136; ++k) flujo[bloque + k] = char(azar.bounded(256));
                }
                break;
            default: flujo.truncate(en); break;
            }
        }
        for (const bool sanear : {false, true}) {
            const Lectura entera = leer(flujo, sanear, [&] { return flujo.size(); });
            const int tope = 1 + int(azar.bounded(2000));
            const Lectura trozos = leer(flujo, sanear, [&] { return int64_t(azar.bounded(quint32(tope))) + 1; });
            ASSERT_EQ(trozos.archivos, entera.archivos) << "round " << vuelta << (sanear ? " (sanitising)" : "");
            ASSERT_EQ(trozos.contados, entera.contados) << "round " << vuelta << (sanear ? " (sanitising)" : "");
            ASSERT_TRUE(trozos.salida == entera.salida) << "round " << vuelta << (sanear ? " (sanitising)" : "");
            ASSERT_EQ(entera.salida.size(), flujo.size());
            if (!sanear) {
                ASSERT_EQ(entera.salida, flujo);
            }
        }
    }
}

// Streams of the shapes a hostile server sends a download (made by the real tar, names kept
// as given): a link where a folder was asked for, names that climb out or are absolute, a
// hard link to a member nobody asked for, a file written through a link the stream brought.
// The reader reports only the regular files, each once with its size, whatever the cuts; it
// leaves such headers as they are (what is placed is judged once unpacked, by its kind), and
// only a device or FIFO is rewritten.
TEST(FlujoTar, HostileShapesAreReadAsTheyAreWhateverTheCuts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString raiz = dir.path();
    ASSERT_TRUE(QDir(raiz).mkpath(QStringLiteral("f/Fotos")));
    ASSERT_TRUE(QDir(raiz).mkpath(QStringLiteral("fuera")));
    auto escribir = [&](const QString& rel, const QByteArray& datos) {
        QFile f(raiz + QLatin1Char('/') + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(datos);
    };
    escribir(QStringLiteral("f/Fotos/a.jpg"), QByteArray(700, 'a'));
    escribir(QStringLiteral("f/secreto"), "s");
    escribir(QStringLiteral("trepa.txt"), QByteArray(513, 't'));
    escribir(QStringLiteral("fuera/pw"), "x");
    ASSERT_TRUE(QFile::link(raiz + QStringLiteral("/fuera"), raiz + QStringLiteral("/f/Carpeta")));
    ASSERT_TRUE(QFile::link(raiz + QStringLiteral("/fuera"), raiz + QStringLiteral("/f/Fotos/l")));
    ASSERT_EQ(::link(QFile::encodeName(raiz + QStringLiteral("/f/secreto")).constData(),
                     QFile::encodeName(raiz + QStringLiteral("/f/Fotos/h")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(raiz + QStringLiteral("/f/Fotos/tubo")).constData(), 0644), 0);

    const QString f = raiz + QStringLiteral("/f");
    const QStringList literales{QStringLiteral("--absolute-names"), QStringLiteral("-C"), f};
    struct Caso {
        const char* nombre;
        QStringList args;
        QStringList archivos;  // the reports, in order
        bool reescrito;        // sanitising changes bytes
    };
    const Caso casos[] = {
        {"a link where a folder was asked for", literales + QStringList{QStringLiteral("Carpeta")}, {}, false},
        {"a name that climbs out", literales + QStringList{QStringLiteral("Fotos/../../trepa.txt")},
         {QStringLiteral("Fotos/../../trepa.txt 513")}, false},
        {"an absolute name", literales + QStringList{raiz + QStringLiteral("/trepa.txt")}, {raiz + QStringLiteral("/trepa.txt 513")},
         false},
        {"a hard link to a member nobody asked for", literales + QStringList{QStringLiteral("secreto"), QStringLiteral("Fotos/h")},
         {QStringLiteral("secreto 1")}, false},
        {"a file through a link the stream brought",
         literales + QStringList{QStringLiteral("Fotos/l"), QStringLiteral("Fotos/l/pw"), QStringLiteral("Fotos/a.jpg")},
         {QStringLiteral("Fotos/l/pw 1"), QStringLiteral("Fotos/a.jpg 700")}, false},
        {"and a FIFO among them", literales + QStringList{QStringLiteral("Fotos/tubo"), QStringLiteral("Fotos/a.jpg")},
         {QStringLiteral("Fotos/a.jpg 700")}, true},
    };
    QRandomGenerator azar(0x5eed);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        QProcess p;
        p.setWorkingDirectory(raiz);
        p.start(QStringLiteral("/usr/bin/tar"), QStringList{QStringLiteral("cf"), QStringLiteral("-"), QStringLiteral("--format=gnu")} + c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        const QByteArray flujo = p.readAllStandardOutput();
        ASSERT_GT(flujo.size(), 0);
        for (const bool sanear : {false, true}) {
            const Lectura entera = leer(flujo, sanear, [&] { return flujo.size(); });
            EXPECT_EQ(entera.archivos, c.archivos);
            EXPECT_EQ(entera.salida == flujo, !(sanear && c.reescrito));
            EXPECT_EQ(entera.salida.size(), flujo.size());
            for (int vuelta = 0; vuelta < 200; ++vuelta) {
                const int tope = 1 + int(azar.bounded(1500));
                const Lectura trozos = leer(flujo, sanear, [&] { return int64_t(azar.bounded(quint32(tope))) + 1; });
                ASSERT_EQ(trozos, entera) << "round " << vuelta << (sanear ? " (sanitising)" : "");
            }
        }
    }
}

TEST(FlujoTar, ErrorOutputWithAnInventoryCutAnywhere) {
    using namespace std::string_literals;
    const QByteArray marca = "**marca";
    // Made of the bytes that matter to the separator, with whole mark lines now and then.
    QRandomGenerator azar(99);
    const QByteArray letras = QByteArray::fromStdString("\n\0*mxa\t"s);
    struct Salida {
        QByteArray texto, preambulo;
        SeparadorPreambulo::Fase fase;
        bool entero;
        bool operator==(const Salida&) const = default;
    };
    auto separar = [&](const QByteArray& datos, int64_t maximo, const std::function<qsizetype()>& corte) {
        Salida s;
        SeparadorPreambulo sep(marca, maximo);
        sep.alTexto = [&s](const char* d, size_t n) { s.texto.append(d, qsizetype(n)); };
        for (qsizetype desde = 0; desde < datos.size();) {
            const qsizetype n = std::min(std::max<qsizetype>(corte(), 1), datos.size() - desde);
            sep.alimentar(datos.constData() + desde, size_t(n));
            desde += n;
        }
        sep.terminar();
        s.fase = sep.fase();
        s.entero = sep.entero();
        s.preambulo = sep.tomar();
        return s;
    };
    for (int vuelta = 0; vuelta < 3000; ++vuelta) {
        QByteArray datos;
        const int largo = int(azar.bounded(300));
        while (datos.size() < largo) {
            if (azar.bounded(20) == 0) datos += '\n' + marca + '\n';
            else datos += letras[azar.bounded(quint32(letras.size()))];
        }
        const int64_t maximo = azar.bounded(3) == 0 ? int64_t(azar.bounded(40)) : int64_t(1) << 20;
        const Salida entera = separar(datos, maximo, [&] { return datos.size(); });
        const Salida trozos = separar(datos, maximo, [&] { return qsizetype(azar.bounded(9)); });
        ASSERT_TRUE(trozos == entera) << "round " << vuelta;
        ASSERT_LE(entera.texto.size() + entera.preambulo.size(), datos.size());
        // Without a mark's line, every byte is text.
        if (entera.fase == SeparadorPreambulo::Fase::buscando) {
            ASSERT_EQ(entera.texto, datos);
        }
    }
}
