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
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstring>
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

// The pane reads its folder on a pool thread: a test looks once the reading is shown.
void listo(const NavegadorLocal& n) { ASSERT_TRUE(apoyo::esperar([&] { return !n.cargando(); }, 120000)); }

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
    listo(n);
    EXPECT_EQ(n.ruta().toLocalFile(), tmp.archivo(QStringLiteral("archivo")));
    ASSERT_TRUE(n.error());
    EXPECT_TRUE(n.entradas().isEmpty());
    // Moving on to a folder that lists clears the error shown for the other one.
    n.fijarRuta(QUrl::fromLocalFile(dir));
    n.recargar();
    listo(n);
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
    listo(n);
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
    listo(n);
    EXPECT_EQ(n.ordenadas().first().nombre, QStringLiteral("b.txt"));
    EXPECT_EQ(nombres(n.entradas()), l);
}

// A rename never replaces unasked. A file in the way is asked about (kept unless the answer
// is to replace it, and then it goes to the Trash); a folder in the way, or a folder onto a
// file, is refused without a question; nobody to ask is a refusal too. Every refusal says
// what failed, on which entry and why.
TEST_F(Local, RenameAsksBeforeReplacing) {
    REQUIERE_CAJA();  // the Trash of a private HOME
    const QByteArray marca = QUuid::createUuid().toByteArray();
    escribir(en(QStringLiteral("uno")), "primero");
    escribir(en(QStringLiteral("dos")), marca);
    escribir(en(QStringLiteral("tres")), "tercero");
    QDir(dir).mkpath(QStringLiteral("lleno/dentro"));
    QDir(dir).mkdir(QStringLiteral("vacio"));
    NavegadorLocal n(prefs);
    listo(n);
    const QStringList antes = nombres(n.entradas());
    QStringList preguntas;
    auto responder = [&](bool si) {
        return [&preguntas, si](const QString& nombre) {
            preguntas << nombre;
            return si;
        };
    };

    const struct {
        const char* de;
        const char* a;
        bool preguntar;  // a question is there to answer (with "Reemplazar")
    } rechazos[] = {
        {"lleno", "vacio", true},  // rename(2) would put a folder over an empty one
        {"uno", "vacio", true},
        {"lleno", "uno", true},
        {"uno", "dos", false},
    };
    for (const auto& r : rechazos) {
        n.renombrar(*buscar(n, QString::fromUtf8(r.de)), QString::fromUtf8(r.a), r.preguntar ? NavegadorLocal::Reemplazar(responder(true)) : nullptr);
        listo(n);
        ASSERT_TRUE(n.error()) << r.de;
        EXPECT_EQ(*n.error(), QStringLiteral("No se pudo renombrar «%1»: ya hay un elemento llamado «%2» en esta carpeta.")
                                  .arg(QString::fromUtf8(r.de), QString::fromUtf8(r.a)));
        EXPECT_EQ(nombres(n.entradas()), antes);
    }
    EXPECT_TRUE(preguntas.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(en(QStringLiteral("lleno/dentro"))));

    // Kept: nothing moves, and no failure to show.
    n.renombrar(*buscar(n, QStringLiteral("uno")), QStringLiteral("dos"), responder(false));
    listo(n);
    EXPECT_FALSE(n.error());
    EXPECT_EQ(preguntas, QStringList{QStringLiteral("dos")});
    EXPECT_EQ(leer(en(QStringLiteral("dos"))), marca);
    EXPECT_EQ(leer(en(QStringLiteral("uno"))), "primero");

    // Replaced: the other file can be had back from the Trash.
    n.renombrar(*buscar(n, QStringLiteral("uno")), QStringLiteral("dos"), responder(true));
    listo(n);
    EXPECT_FALSE(n.error()) << n.error()->toStdString();
    EXPECT_EQ(preguntas.size(), 2);
    EXPECT_EQ(leer(en(QStringLiteral("dos"))), "primero");
    EXPECT_FALSE(buscar(n, QStringLiteral("uno")));
    EXPECT_TRUE(apoyo::enPapelera(marca));

    // A free name asks nothing.
    n.renombrar(*buscar(n, QStringLiteral("tres")), QStringLiteral("cuatro"), responder(true));
    listo(n);
    EXPECT_FALSE(n.error());
    EXPECT_EQ(preguntas.size(), 2);
    EXPECT_EQ(leer(en(QStringLiteral("cuatro"))), "tercero");
    EXPECT_TRUE(buscar(n, QStringLiteral("cuatro")));
    EXPECT_FALSE(buscar(n, QStringLiteral("tres")));

    // An entry gone meanwhile: said in words, with its name, not a path and a system line.
    const Remoto ido = *buscar(n, QStringLiteral("cuatro"));
    ASSERT_TRUE(QFile::remove(ido.ruta));
    n.renombrar(ido, QStringLiteral("cinco"), responder(true));
    listo(n);
    ASSERT_TRUE(n.error());
    EXPECT_EQ(*n.error(), QStringLiteral("No se pudo renombrar «cuatro»: ya no está en esta carpeta."));
}

// The replace question runs its own event loop, in which the pane that owns the model may be
// closed: the rename the user answered still happens, and nothing touches the model after.
TEST_F(Local, APaneClosedDuringTheReplaceQuestionLeavesTheRenameDone) {
    REQUIERE_CAJA();  // the Trash of a private HOME
    const QByteArray marca = QUuid::createUuid().toByteArray();
    escribir(en(QStringLiteral("uno")), "primero");
    escribir(en(QStringLiteral("dos")), marca);
    auto* n = new NavegadorLocal(prefs);
    listo(*n);
    const Remoto uno = *buscar(*n, QStringLiteral("uno"));
    QPointer<NavegadorLocal> vigia(n);
    n->renombrar(uno, QStringLiteral("dos"), [&](const QString&) {
        delete n;
        return true;
    });
    EXPECT_FALSE(vigia);
    EXPECT_EQ(leer(en(QStringLiteral("dos"))), "primero");
    EXPECT_FALSE(QFileInfo::exists(en(QStringLiteral("uno"))));
    EXPECT_TRUE(apoyo::enPapelera(marca));
}

TEST_F(Local, CreateFolder) {
    NavegadorLocal n(prefs);
    listo(n);
    n.crearCarpeta(QStringLiteral("falta/sub"));
    listo(n);
    ASSERT_TRUE(n.error());
    EXPECT_TRUE(n.error()->contains(QStringLiteral("falta/sub")));
    n.crearCarpeta(QStringLiteral("nueva"));
    listo(n);
    EXPECT_FALSE(n.error());
    ASSERT_TRUE(buscar(n, QStringLiteral("nueva")));
    EXPECT_TRUE(buscar(n, QStringLiteral("nueva"))->esDir);
    n.crearCarpeta(QStringLiteral("nueva"));
    listo(n);
    EXPECT_TRUE(n.error());
}

// "../fuera.txt" would move a file out of the pane's folder and "../hermana" make a folder
// beside it: such names are refused with the reason, and nothing changes anywhere.
TEST_F(Local, NamesThatWouldLeaveTheFolderAreRefused) {
    escribir(en(QStringLiteral("x.txt")), "x");
    NavegadorLocal n(prefs);
    listo(n);
    const QStringList antes = nombres(n.entradas());
    const QStringList arriba = QDir(tmp.ruta()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& malo : {QStringLiteral("../fuera.txt"), QStringLiteral("../hermana"), QStringLiteral("sub/x"),
                                QStringLiteral("/tmp/x"), QStringLiteral("."), QStringLiteral("..")}) {
        n.renombrar(*buscar(n, QStringLiteral("x.txt")), malo, {});
        listo(n);
        EXPECT_EQ(n.error(), NombreArchivo::problema(malo)) << malo.toStdString();
        n.crearCarpeta(malo);
        listo(n);
        EXPECT_EQ(n.error(), NombreArchivo::problema(malo)) << malo.toStdString();
        EXPECT_EQ(nombres(n.entradas()), antes);
    }
    EXPECT_EQ(leer(en(QStringLiteral("x.txt"))), "x");
    EXPECT_EQ(QDir(tmp.ruta()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), arriba);
    // Dots inside a name are a name.
    n.crearCarpeta(QStringLiteral("..."));
    listo(n);
    EXPECT_FALSE(n.error());
    EXPECT_TRUE(buscar(n, QStringLiteral("...")));
}

// A move to the Trash that fails says why in the pane's words, never the system's own line
// ("Operation not permitted").
TEST_F(Local, ATrashFailureSaysWhyInWords) {
    REQUIERE_CAJA();
    escribir(en(QStringLiteral("fijo.txt")), "quieto");
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), en(QStringLiteral("fijo.txt"))}) != 0)
        GTEST_SKIP() << "no immutable files on this file system";
    struct Suelta {
        QString ruta;
        ~Suelta() { QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), ruta}); }
    } suelta{en(QStringLiteral("fijo.txt"))};
    const struct {
        const char* nombre;
        const char* motivo;
    } casos[] = {{"fijo.txt", "no hay permiso para moverlo de esta carpeta."}, {"fantasma", "ya no está en esta carpeta."}};
    NavegadorLocal n(prefs);
    listo(n);
    for (const auto& c : casos) {
        const QString nombre = QString::fromUtf8(c.nombre);
        n.borrar({NavegadorLocal::entrada(en(nombre))});
        listo(n);
        EXPECT_EQ(n.error(), QStringLiteral("No se pudo mover «") + nombre + QStringLiteral("» a la papelera: ") +
                                 QString::fromUtf8(c.motivo));
    }
    EXPECT_TRUE(buscar(n, QStringLiteral("fijo.txt")));
}

TEST_F(Local, TrashGoesOnAfterAFailure) {
    REQUIERE_CAJA();
    escribir(en(QStringLiteral("basura.txt")), "adiós");
    NavegadorLocal n(prefs);
    listo(n);
    Remoto fantasma = NavegadorLocal::entrada(en(QStringLiteral("fantasma")));
    n.borrar({fantasma, *buscar(n, QStringLiteral("basura.txt"))});
    listo(n);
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
    listo(n);
    n.borrar({*buscar(n, QStringLiteral("otra"))});
    listo(n);
    EXPECT_FALSE(n.error());

    // A link whose target is gone is still an entry, and goes to the Trash as a link.
    ASSERT_TRUE(QFile::link(QStringLiteral("no-hay"), en(QStringLiteral("roto"))));
    escribir(papelera + QStringLiteral("/info/roto.trashinfo"), "[Trash Info]\n");  // an older one of that name
    n.recargar();
    listo(n);
    ASSERT_TRUE(buscar(n, QStringLiteral("roto")));
    n.borrar({*buscar(n, QStringLiteral("roto"))});
    listo(n);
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
        listo(n);
        ASSERT_TRUE(buscar(n, nombre));
        n.borrar({*buscar(n, nombre)});
        listo(n);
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
    int error = 0;
    const QString dentro = Rutas::aLaPapelera(ruta, &error);
    EXPECT_FALSE(dentro.isEmpty()) << std::strerror(error);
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
// the server pane uses; at the cap it shows everything and says nothing. The entries shown
// are the head of the table's order, whatever order the folder hands them out in, and a new
// order shows its own head. The reading is done off the window's thread.
TEST_F(Local, AHugeFolderShowsTheHeadOfItsOrderAndSaysSo) {
    const QString grande = en(QStringLiteral("grande"));
    ASSERT_TRUE(QDir().mkpath(grande));
    const qsizetype tope = ClienteSFTP::kEntradasMaximas;
    auto nombre = [](qsizetype i) { return QStringLiteral("n%1").arg(i, 7, 10, QLatin1Char('0')); };
    for (qsizetype i = 0; i < tope + 3; ++i) {
        const QByteArray ruta = QFile::encodeName(grande + QLatin1Char('/') + nombre(i));
        const int fd = ::open(ruta.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << ruta.constData();
        ::close(fd);
    }
    NavegadorLocal n(prefs);
    listo(n);
    n.fijarRuta(QUrl::fromLocalFile(grande));
    n.recargar();
    EXPECT_TRUE(n.cargando()) << "read on the window's thread";
    EXPECT_EQ(nombres(n.entradas()), QStringList{QStringLiteral("grande")}) << "the folder before, until the new one is read";
    listo(n);
    ASSERT_EQ(n.entradas().size(), tope);
    EXPECT_EQ(n.entradas().first().nombre, nombre(0));
    EXPECT_EQ(n.entradas().last().nombre, nombre(tope - 1));
    ASSERT_TRUE(n.error());
    EXPECT_EQ(*n.error(), QStringLiteral("Esta carpeta tiene más de %1 entradas: solo se muestran %1.")
                              .arg(Idioma::app().toString(qlonglong(tope))));

    // Names descending: the last names of the folder, the table's head now.
    n.fijarOrden({{Criterio::Clave::nombreOrden, false}});
    listo(n);
    ASSERT_EQ(n.entradas().size(), tope);
    EXPECT_EQ(n.ordenadas().first().nombre, nombre(tope + 2));
    EXPECT_EQ(n.ordenadas().last().nombre, nombre(3));
    EXPECT_EQ(n.entradas().first().nombre, nombre(3)) << "the entries stay in the listing order";

    n.fijarOrden({});
    listo(n);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(QFile::remove(grande + QLatin1Char('/') + nombre(i)));
    n.recargar();
    listo(n);
    EXPECT_EQ(n.entradas().size(), tope);
    EXPECT_FALSE(n.error()) << n.error()->toStdString();
}

// Only the newest reading is shown: one asked for before it (another folder) is dropped,
// whoever waited for it hears that it ended.
TEST_F(Local, AnOvertakenReadingIsDropped) {
    QDir(dir).mkdir(QStringLiteral("a"));
    QDir(dir).mkdir(QStringLiteral("b"));
    escribir(en(QStringLiteral("a/solo-a")), "a");
    escribir(en(QStringLiteral("b/solo-b")), "b");
    NavegadorLocal n(prefs);
    listo(n);
    int cambios = 0;
    QObject::connect(&n, &NavegadorLocal::entradasCambio, [&] { ++cambios; });
    int hechos = 0;
    n.fijarRuta(QUrl::fromLocalFile(en(QStringLiteral("a"))));
    n.recargar([&] { ++hechos; });
    n.fijarRuta(QUrl::fromLocalFile(en(QStringLiteral("b"))));
    n.recargar([&] { ++hechos; });
    ASSERT_TRUE(apoyo::esperar([&] { return hechos == 2; }));
    EXPECT_FALSE(n.cargando());
    EXPECT_EQ(cambios, 1);
    EXPECT_EQ(nombres(n.entradas()), QStringList{QStringLiteral("solo-b")});
}

// The head of a huge listing in the table's order, for any order, out of entries handed in
// in any order: the same entries ordenarPor() puts first over the whole listing.
TEST(Cabeza, KeepsTheHeadOfTheTablesOrder) {
    QList<Remoto> todas;
    for (int i = 0; i < 1000; ++i) {
        Remoto r;
        r.nombre = QStringLiteral("e%1").arg((i * 7919) % 1000, 6, 10, QLatin1Char('0'));
        r.ruta = QStringLiteral("/x/") + r.nombre;
        r.esDir = i % 10 == 0;
        r.tamano = (i * 31) % 17;
        todas << r;
    }
    for (const QList<Criterio>& orden : QList<QList<Criterio>>{{}, {{Criterio::Clave::nombreOrden, false}},
                                                                {{Criterio::Clave::tamanoOrden, true}},
                                                                {{Criterio::Clave::tamano, false}, {Criterio::Clave::nombre, true}}}) {
        for (qsizetype maximas : {qsizetype(0), qsizetype(1), qsizetype(99), qsizetype(1000), qsizetype(5000)}) {
            CabezaDeListado c(orden, maximas);
            for (const Remoto& r : todas) c.agregar(r);
            const QList<Remoto> cabeza = c.tomar();
            QList<Remoto> listado = todas;
            Remoto::ordenarParaListado(listado);
            EXPECT_EQ(ordenarPor(cabeza, orden), ordenarPor(listado, orden).mid(0, maximas)) << maximas;
            QList<Remoto> enListado = cabeza;
            Remoto::ordenarParaListado(enListado);
            EXPECT_EQ(cabeza, enListado) << "kept in the listing order";
            EXPECT_EQ(c.cortada(), maximas < todas.size());
        }
    }
}

}  // namespace
