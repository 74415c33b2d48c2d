// The local pane: its start folder, listing, and changes that never lose data.
#include "platform/Idioma.h"
#include "platform/Preferencias.h"
#include "platform/Rutas.h"
#include "support/Apoyo.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/NombreArchivo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <QUrl>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool escribir(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) && f.write(datos) == datos.size();
}

QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no existe>");
}

QStringList nombres(const QList<Remoto>& l) {
    QStringList r;
    for (const Remoto& e : l) r << e.nombre;
    return r;
}

const Remoto* buscar(const NavegadorLocal& n, const QString& nombre) {
    for (const Remoto& e : n.entradas())
        if (e.nombre == nombre) return &e;
    return nullptr;
}

struct Local : ::testing::Test {
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs{tmp.archivo(QStringLiteral("prefs.json"))};
    QString dir = tmp.archivo(QStringLiteral("pane"));

    void SetUp() override {
        QDir().mkpath(dir);
        prefs.fijar(QStringLiteral("carpetaLocal"), dir);
    }
    QString en(const QString& n) const { return dir + QLatin1Char('/') + n; }
};

TEST_F(Local, StartFolder) {
    escribir(tmp.archivo(QStringLiteral("archivo")), "x");
    // The Downloads folder only when it is there; the home folder otherwise.
    const QString enDescargas = QUrl::fromLocalFile(Rutas::descargas()).toLocalFile();
    const bool habia = QFileInfo(enDescargas).isDir();
    if (!habia) {
        prefs.quitar(QStringLiteral("carpetaLocal"));
        EXPECT_EQ(NavegadorLocal::carpetaPorOmision(prefs).toLocalFile(), QDir::homePath());
        ASSERT_TRUE(QDir().mkpath(enDescargas));
    }
    const QString descargas = enDescargas;
    const struct {
        std::optional<QString> guardada;
        QString esperada;
    } casos[] = {
        {std::nullopt, descargas},
        {QString(), descargas},
        {tmp.archivo(QStringLiteral("no-existe")), descargas},
        {QStringLiteral("~/") + QDir::home().relativeFilePath(dir), descargas},  // no tilde expansion
        {dir, dir},
        {tmp.archivo(QStringLiteral("archivo")), tmp.archivo(QStringLiteral("archivo"))},
    };
    for (const auto& c : casos) {
        if (c.guardada) prefs.fijar(QStringLiteral("carpetaLocal"), *c.guardada);
        else prefs.quitar(QStringLiteral("carpetaLocal"));
        EXPECT_EQ(NavegadorLocal::carpetaPorOmision(prefs).toLocalFile(), c.esperada) << c.guardada.value_or("(unset)").toStdString();
    }
    if (!habia) QDir().rmdir(enDescargas);
    // A regular file as the start folder: the reading fails, visibly.
    NavegadorLocal n(prefs);
    EXPECT_EQ(n.ruta().toLocalFile(), tmp.archivo(QStringLiteral("archivo")));
    ASSERT_TRUE(n.error());
    EXPECT_TRUE(n.entradas().isEmpty());
    // Moving on to a folder that lists clears the error shown for the other one.
    n.fijarRuta(QUrl::fromLocalFile(dir));
    n.recargar();
    EXPECT_FALSE(n.error());
}

TEST_F(Local, ListingOrderAndAttributes) {
    QDir(dir).mkdir(QStringLiteral("zeta"));
    QDir(dir).mkdir(QStringLiteral("Alfa"));
    escribir(en(QStringLiteral("b.txt")), "0123456789");
    escribir(en(QStringLiteral("A.txt")), "");
    escribir(en(QStringLiteral(".oculto")), "x");
    QFile::link(QStringLiteral("zeta"), en(QStringLiteral("enlace")));
    NavegadorLocal n(prefs);
    EXPECT_FALSE(n.error());
    const QStringList l = nombres(n.entradas());
    ASSERT_EQ(l.size(), 6) << l.join(' ').toStdString();
    EXPECT_EQ(l.mid(0, 2), (QStringList{"Alfa", "zeta"}));
    EXPECT_TRUE(l.contains(".oculto"));
    EXPECT_LT(l.indexOf("A.txt"), l.indexOf("b.txt"));

    const Remoto* zeta = buscar(n, QStringLiteral("zeta"));
    EXPECT_TRUE(zeta->esDir);
    EXPECT_EQ(zeta->tamano, 0);
    EXPECT_EQ(zeta->tamanoOrden(), -1);
    EXPECT_EQ(zeta->ruta, en(QStringLiteral("zeta")));
    const Remoto* b = buscar(n, QStringLiteral("b.txt"));
    EXPECT_EQ(b->tamano, 10);
    EXPECT_TRUE(b->permisos.isEmpty());
    EXPECT_FALSE(b->fecha.isEmpty());
    EXPECT_NEAR(b->marca, QFileInfo(b->ruta).lastModified().toMSecsSinceEpoch() / 1000.0, 0.001);
    EXPECT_FALSE(buscar(n, QStringLiteral("enlace"))->esDir);  // the link itself, not its folder

    // Column sorting starts from the listing and leaves it alone.
    n.fijarOrden({{Criterio::Clave::tamano, false}});
    EXPECT_EQ(n.ordenadas().first().nombre, QStringLiteral("b.txt"));
    EXPECT_EQ(nombres(n.entradas()), l);
}

TEST_F(Local, RenameNeverReplaces) {
    escribir(en(QStringLiteral("uno")), "primero");
    escribir(en(QStringLiteral("dos")), "segundo");
    QDir(dir).mkpath(QStringLiteral("lleno/dentro"));
    QDir(dir).mkdir(QStringLiteral("vacio"));
    NavegadorLocal n(prefs);
    const QStringList antes = nombres(n.entradas());

    // rename(2) would put "uno" over "dos", and a folder over an empty one, without a word.
    n.renombrar(*buscar(n, QStringLiteral("uno")), QStringLiteral("dos"));
    ASSERT_TRUE(n.error());
    EXPECT_EQ(leer(en(QStringLiteral("dos"))), "segundo");
    EXPECT_EQ(leer(en(QStringLiteral("uno"))), "primero");
    n.renombrar(*buscar(n, QStringLiteral("lleno")), QStringLiteral("vacio"));
    ASSERT_TRUE(n.error());
    EXPECT_TRUE(QFileInfo::exists(en(QStringLiteral("lleno/dentro"))));
    EXPECT_EQ(nombres(n.entradas()), antes);

    n.renombrar(*buscar(n, QStringLiteral("uno")), QStringLiteral("tres"));
    EXPECT_FALSE(n.error());
    EXPECT_EQ(leer(en(QStringLiteral("tres"))), "primero");
    EXPECT_TRUE(buscar(n, QStringLiteral("tres")));
    EXPECT_FALSE(buscar(n, QStringLiteral("uno")));
}

TEST_F(Local, CreateFolder) {
    NavegadorLocal n(prefs);
    n.crearCarpeta(QStringLiteral("falta/sub"));
    ASSERT_TRUE(n.error());
    EXPECT_TRUE(n.error()->contains(QStringLiteral("falta/sub")));
    n.crearCarpeta(QStringLiteral("nueva"));
    EXPECT_FALSE(n.error());
    ASSERT_TRUE(buscar(n, QStringLiteral("nueva")));
    EXPECT_TRUE(buscar(n, QStringLiteral("nueva"))->esDir);
    n.crearCarpeta(QStringLiteral("nueva"));
    EXPECT_TRUE(n.error());
}

// "../fuera.txt" would move a file out of the pane's folder and "../hermana" make a folder
// beside it: such names are refused with the reason, and nothing changes anywhere.
TEST_F(Local, NamesThatWouldLeaveTheFolderAreRefused) {
    escribir(en(QStringLiteral("x.txt")), "x");
    NavegadorLocal n(prefs);
    const QStringList antes = nombres(n.entradas());
    const QStringList arriba = QDir(tmp.ruta()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& malo : {QStringLiteral("../fuera.txt"), QStringLiteral("../hermana"), QStringLiteral("sub/x"),
                                QStringLiteral("/tmp/x"), QStringLiteral("."), QStringLiteral("..")}) {
        n.renombrar(*buscar(n, QStringLiteral("x.txt")), malo);
        EXPECT_EQ(n.error(), NombreArchivo::problema(malo)) << malo.toStdString();
        n.crearCarpeta(malo);
        EXPECT_EQ(n.error(), NombreArchivo::problema(malo)) << malo.toStdString();
        EXPECT_EQ(nombres(n.entradas()), antes);
    }
    EXPECT_EQ(leer(en(QStringLiteral("x.txt"))), "x");
    EXPECT_EQ(QDir(tmp.ruta()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), arriba);
    // Dots inside a name are a name.
    n.crearCarpeta(QStringLiteral("..."));
    EXPECT_FALSE(n.error());
    EXPECT_TRUE(buscar(n, QStringLiteral("...")));
}

TEST_F(Local, TrashGoesOnAfterAFailure) {
    REQUIERE_CAJA();
    escribir(en(QStringLiteral("basura.txt")), "adiós");
    NavegadorLocal n(prefs);
    Remoto fantasma = NavegadorLocal::entrada(en(QStringLiteral("fantasma")));
    n.borrar({fantasma, *buscar(n, QStringLiteral("basura.txt"))});
    ASSERT_TRUE(n.error());
    EXPECT_FALSE(n.error()->isEmpty());
    EXPECT_FALSE(buscar(n, QStringLiteral("basura.txt")));

    const QString papelera = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    EXPECT_EQ(leer(papelera + QStringLiteral("/files/basura.txt")), "adiós");
    const QByteArray info = leer(papelera + QStringLiteral("/info/basura.txt.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]")) << info.constData();
    EXPECT_TRUE(info.contains("Path=")) << info.constData();

    escribir(en(QStringLiteral("otra")), "x");
    n.recargar();
    n.borrar({*buscar(n, QStringLiteral("otra"))});
    EXPECT_FALSE(n.error());

    // A link whose target is gone is still an entry, and goes to the Trash as a link.
    ASSERT_TRUE(QFile::link(QStringLiteral("no-hay"), en(QStringLiteral("roto"))));
    escribir(papelera + QStringLiteral("/info/roto.trashinfo"), "[Trash Info]\n");  // an older one of that name
    n.recargar();
    ASSERT_TRUE(buscar(n, QStringLiteral("roto")));
    n.borrar({*buscar(n, QStringLiteral("roto"))});
    EXPECT_FALSE(n.error()) << n.error()->toStdString();
    EXPECT_FALSE(buscar(n, QStringLiteral("roto")));
    EXPECT_TRUE(QFileInfo(papelera + QStringLiteral("/files/roto.2")).isSymLink());
    const QByteArray infoRoto = leer(papelera + QStringLiteral("/info/roto.2.trashinfo"));
    EXPECT_TRUE(infoRoto.contains("Path=" + QUrl::toPercentEncoding(en(QStringLiteral("roto")), "/"))) << infoRoto.constData();
    EXPECT_TRUE(infoRoto.contains("\nDeletionDate=")) << infoRoto.constData();
}

// The Trash keeps where each item came from as a percent-encoded path, so that a file
// manager reads it back whole: a name with a line break (or a "%") is restored under its own
// name, not under the part before the break.
TEST_F(Local, ANameWithALineBreakGoesToTheTrashWhole) {
    REQUIERE_CAJA();
    const QString papelera = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    for (const QString& nombre : {QStringLiteral("dos\nlíneas"), QStringLiteral("100% seguro\r"), QStringLiteral("Path=falso\nx")}) {
        SCOPED_TRACE(nombre.toStdString());
        ASSERT_TRUE(escribir(en(nombre), "contenido"));
        NavegadorLocal n(prefs);
        ASSERT_TRUE(buscar(n, nombre));
        n.borrar({*buscar(n, nombre)});
        ASSERT_FALSE(n.error()) << n.error()->toStdString();
        EXPECT_FALSE(QFileInfo::exists(en(nombre)));
        EXPECT_EQ(leer(papelera + QStringLiteral("/files/") + nombre), "contenido");
        const QByteArray info = leer(papelera + QStringLiteral("/info/") + nombre + QStringLiteral(".trashinfo"));
        const QList<QByteArray> lineas = info.split('\n');
        ASSERT_EQ(lineas.size(), 4) << info.constData();  // three lines, each ended
        EXPECT_EQ(lineas[0], "[Trash Info]");
        ASSERT_TRUE(lineas[1].startsWith("Path=")) << info.constData();
        EXPECT_TRUE(lineas[2].startsWith("DeletionDate=")) << info.constData();
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(lineas[1].mid(5))), QDir::cleanPath(en(nombre)));
        EXPECT_FALSE(lineas[1].contains('\r'));
    }
}

// On another file system the item goes to that file system's own Trash, at the top of its
// mount, with its path written relative to that top.
TEST_F(Local, AnItemOnAnotherFileSystemGoesToThatOnesTrash) {
    const QString shm = QStringLiteral("/dev/shm");
    struct stat a {}, b {};
    if (::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(tmp.ruta()).constData(), &b) != 0 || a.st_dev == b.st_dev ||
        !QFileInfo(shm).isWritable())
        GTEST_SKIP() << "no second writable file system";
    const QString nombre = QStringLiteral("pellmora-papelera-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                           QStringLiteral("\nx");
    const QString ruta = shm + QLatin1Char('/') + nombre;
    ASSERT_TRUE(escribir(ruta, "lejos"));
    const QString propia = shm + QStringLiteral("/.Trash-") + QString::number(::geteuid());
    const bool habia = QFileInfo::exists(propia);
    QString error;
    const QString dentro = Rutas::aLaPapelera(ruta, &error);
    EXPECT_FALSE(dentro.isEmpty()) << error.toStdString();
    const QByteArray info = leer(propia + QStringLiteral("/info/") + nombre + QStringLiteral(".trashinfo"));
    const QString enPapelera = propia + QStringLiteral("/files/") + nombre;
    const QByteArray datos = leer(enPapelera);
    QFile::remove(enPapelera);
    QFile::remove(propia + QStringLiteral("/info/") + nombre + QStringLiteral(".trashinfo"));
    QFile::remove(ruta);
    if (!habia) QDir(propia).removeRecursively();
    EXPECT_EQ(dentro, enPapelera);
    EXPECT_EQ(datos, "lejos");
    EXPECT_TRUE(info.contains("\nPath=" + QUrl::toPercentEncoding(nombre, "/") + "\n")) << info.constData();
}

}  // namespace

// Both panes write a date by one rule: the time of day for the last half year, else the
// year, with the month in the app's language. A folder of a year ago shows its year here as
// it does on the server.
TEST_F(Local, DatesReadAsTheServerPanesDo) {
    const QDateTime ahora = QDateTime::currentDateTime();
    const QDateTime viejo(ahora.date().addYears(-1).addDays(-20), QTime(14, 50));
    const QDateTime reciente = ahora.addSecs(-3600);
    const QLocale idioma = Idioma::app();
    for (const QDateTime& cuando : {viejo, reciente}) {
        const QString nombre = QStringLiteral("c%1").arg(cuando.toSecsSinceEpoch());
        QDir(dir).mkpath(nombre);
        const struct timespec tiempos[2] = {{cuando.toSecsSinceEpoch(), 0}, {cuando.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(en(nombre)).constData(), tiempos, 0), 0);
        const Remoto local = NavegadorLocal::entrada(en(nombre));
        const QByteArray segundos = QByteArray::number(cuando.toSecsSinceEpoch());
        const auto remoto = ClienteSFTP::leerListado(QByteArray("/srv\n") + '\0' + "drwxr-xr-x 4096 " + segundos + " " + nombre.toUtf8() + '\0', ahora);
        ASSERT_TRUE(remoto && remoto->entradas.size() == 1);
        EXPECT_EQ(Remoto::fechaVisible(local.fecha), Remoto::fechaVisible(remoto->entradas[0].fecha));
        const QString esperada = idioma.monthName(cuando.date().month(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                 QString::number(cuando.date().day()) + QLatin1Char(' ') +
                                 (cuando == viejo ? QString::number(cuando.date().year()) : cuando.toString(QStringLiteral("HH:mm")));
        EXPECT_EQ(Remoto::fechaVisible(local.fecha), esperada);
    }
}

namespace {

// A folder beyond the server pane's cap of entries shows that cap, and says so in the words
// the server pane uses; at the cap it shows everything and says nothing.
TEST_F(Local, AHugeFolderShowsTheCapAndSaysSo) {
    const QString grande = en(QStringLiteral("grande"));
    ASSERT_TRUE(QDir().mkpath(grande));
    const qsizetype tope = ClienteSFTP::kEntradasMaximas;
    for (qsizetype i = 0; i < tope + 3; ++i) {
        const QByteArray ruta = QFile::encodeName(grande + QStringLiteral("/n%1").arg(i, 7, 10, QLatin1Char('0')));
        const int fd = ::open(ruta.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << ruta.constData();
        ::close(fd);
    }
    NavegadorLocal n(prefs);
    n.fijarRuta(QUrl::fromLocalFile(grande));
    n.recargar();
    EXPECT_EQ(n.entradas().size(), tope);
    ASSERT_TRUE(n.error());
    EXPECT_EQ(*n.error(), QStringLiteral("Esta carpeta tiene más de %1 entradas: solo se muestran %1.")
                              .arg(Idioma::app().toString(qlonglong(tope))));

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(QFile::remove(grande + QStringLiteral("/n%1").arg(i, 7, 10, QLatin1Char('0'))));
    n.recargar();
    EXPECT_EQ(n.entradas().size(), tope);
    EXPECT_FALSE(n.error()) << n.error()->toStdString();
}

}  // namespace
