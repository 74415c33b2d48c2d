#include "Banco.h"
#include "addressbook/Llavero.h"
#include "sessions/Sesiones.h"
#include "sessions/Tmux.h"

#include <QFileInfo>
#include <QJsonObject>
#include <functional>
#include <vector>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>

#include <sys/stat.h>

using Libro = Banco;

TEST_F(Libro, MissingFileStartsEmptyAndLoadingWritesNothing) {
    EXPECT_TRUE(lib->servidores().isEmpty());
    EXPECT_FALSE(QFile::exists(archivo()));

    const QByteArray viejo = R"({"fragmentos": [], "servidores": [{"host": "a", "id": "0e4b1c2d-3f40-4a5b-8c6d-7e8f90a1b2c3"}]})";
    escribir(viejo);
    abrir();
    ASSERT_EQ(lib->servidores().size(), 1);
    EXPECT_EQ(textoUUID(lib->servidores()[0].id), QStringLiteral("0E4B1C2D-3F40-4A5B-8C6D-7E8F90A1B2C3"));
    EXPECT_TRUE(lib->gruposDeclarados().isEmpty());
    EXPECT_EQ(bytes(), viejo);  // loading did not write

    // The first change writes the whole envelope, with the optional lists as empty arrays.
    lib->guardar(Fragmento());
    const QJsonObject o = leido();
    EXPECT_EQ(o.keys(), (QStringList{"fragmentos", "grupos", "llaves", "servidores"}));
    EXPECT_EQ(o.value("grupos").toArray().size(), 0);
    EXPECT_EQ(o.value("llaves").toArray().size(), 0);
    EXPECT_EQ(o.value("servidores").toArray().at(0).toObject().value("id").toString(),
              QStringLiteral("0E4B1C2D-3F40-4A5B-8C6D-7E8F90A1B2C3"));
}

// Files that do not load leave the store empty, and their contents are kept aside.
TEST_F(Libro, UndecodableFileIsKeptBesideIt) {
    struct Caso {
        const char* nombre;
        QByteArray contenido;
    } casos[] = {
        {"no JSON", "{ esto no es"},
        {"without servidores", R"({"fragmentos": []})"},
        {"without fragmentos", R"({"servidores": []})"},
        {"a list that is not an array", R"({"fragmentos": [], "servidores": [], "grupos": {}})"},
        {"an array that is not an object", R"([{"fragmentos": [], "servidores": []}])"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        esperar();
        QDir(datos()).removeRecursively();
        escribir(c.contenido);
        abrir();
        EXPECT_TRUE(lib->servidores().isEmpty());
        ASSERT_FALSE(lib->apartado().isEmpty());
        QFile a(lib->apartado());
        ASSERT_TRUE(a.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), c.contenido);
        EXPECT_EQ(bytes(), c.contenido);  // untouched until the first save
        EXPECT_EQ(QFileInfo(lib->apartado()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        const QString primero = lib->apartado();
        lib->guardar(remoto("nuevo"));
        EXPECT_EQ(lib->servidores().size(), 1);
        a.seek(0);
        EXPECT_EQ(a.readAll(), c.contenido);

        // A second bad start keeps its own copy; the first one is not overwritten.
        escribir("otra cosa");
        abrir();
        EXPECT_NE(lib->apartado(), primero);
        EXPECT_TRUE(QFile::exists(primero));
        // A file that stays broken is kept once, not again at every start.
        const int copias = int(QDir(datos()).entryList({"libreta.json.ilegible-*"}, QDir::Files).size());
        abrir();
        EXPECT_TRUE(lib->apartado().isEmpty());
        EXPECT_EQ(QDir(datos()).entryList({"libreta.json.ilegible-*"}, QDir::Files).size(), copias);
    }
}

TEST_F(Libro, WrittenFileIsTheRecordsStoredForm) {
    Servidor s = remoto("uno", "db1");
    s.llaveID = QUuid::createUuid();
    lib->guardar(s);
    lib->guardar(remoto("dos"));
    lib->crearGrupo("Web");
    Fragmento f;
    f.texto = "ls";
    lib->guardar(f);
    const QByteArray texto = bytes();
    // One record per line, nothing indented.
    EXPECT_TRUE(texto.startsWith("{\"fragmentos\":[\n{\"id\":")) << texto.left(80).constData();
    const QList<QByteArray> lineas = texto.trimmed().split('\n');
    EXPECT_EQ(lineas.size(), 11) << texto.constData();  // a record per line, and the envelope
    for (const QByteArray& l : lineas) EXPECT_FALSE(l.startsWith(' ')) << l.constData();
    const QJsonObject o = leido();
    QJsonArray servidores;
    for (const Servidor& x : lib->servidores()) servidores.append(x.aJson());
    EXPECT_EQ(o.value("servidores").toArray(), servidores);
    EXPECT_EQ(o.value("grupos").toArray().at(0).toObject(), lib->gruposDeclarados()[0].aJson());
    EXPECT_EQ(o.value("fragmentos").toArray().at(0).toObject(), lib->fragmentos()[0].aJson());

    // Changing one entry of several rewrites that entry and keeps the others as they were.
    Servidor cambio = lib->servidores()[0];
    cambio.notas = "nota \"con\" comillas\n";
    reloj += 1.5;
    lib->guardar(cambio);
    abrir();
    ASSERT_EQ(lib->servidores().size(), 2);
    EXPECT_EQ(lib->servidores()[0].notas, cambio.notas);
    EXPECT_EQ(lib->servidores()[0].modificado, Fecha{reloj});
    EXPECT_EQ(lib->servidores()[1].nombre, QStringLiteral("dos"));
}

// A large book, changed one entry at a time, always writes exactly its lists (the encoded
// form of unchanged records is reused between saves; a first save of thousands encodes them
// on several threads; the reused forms of records gone are dropped once most are gone).
TEST_F(Libro, LargeBookWritesExactlyItsLists) {
    QJsonArray servidores;
    for (int i = 0; i < 2500; ++i) servidores.append(remoto(QString::number(i)).aJson());
    escribir(QJsonDocument(QJsonObject{{"servidores", servidores}, {"fragmentos", QJsonArray()}}).toJson());
    abrir();
    ASSERT_EQ(lib->servidores().size(), 2500);
    auto coincide = [&] {
        QJsonArray esperado;
        for (const Servidor& x : lib->servidores()) esperado.append(x.aJson());
        return leido().value("servidores").toArray() == esperado;
    };
    for (int i : {0, 2499, 1250, 0}) {
        Servidor s = lib->servidores()[i];
        s.nombre += "*";
        reloj += 1;
        lib->guardar(s);
        ASSERT_TRUE(coincide()) << i;
    }
    lib->borrar(lib->servidores()[10]);
    for (int i = 0; i < 100; ++i) lib->aplicarDesdeNube(remoto("nuevo" + QString::number(i)));
    EXPECT_TRUE(coincide());
    for (int i = 0; i < 150; ++i) lib->quitarDesdeNube(lib->servidores()[0].id, "Servidor");
    EXPECT_TRUE(coincide());
    Libreta::LoteNube quitar;
    for (int i = 0; i < 1500; ++i) quitar.quitados << std::make_pair(lib->servidores()[i].id, QStringLiteral("Servidor"));
    lib->aplicarDesdeNube(quitar);
    ASSERT_EQ(lib->servidores().size(), 949);
    EXPECT_TRUE(coincide());
    Servidor s = lib->servidores()[500];
    s.notas = "después";
    reloj += 1;
    lib->guardar(s);
    EXPECT_TRUE(coincide());
    abrir();
    EXPECT_EQ(lib->servidores().size(), 949);
}

// Each operation writes first and marks after; the table of marks of the store.
TEST_F(Libro, SavesAndMarksOfEntriesAndSnippets) {
    QStringList enLaEscritura;
    QObject::connect(lib.get(), &Libreta::servidoresCambiados, [&] {
        enLaEscritura << QStringList(nube->pendientes().values()).join(',') + "|" +
                             QStringList(nube->borrados().values()).join(',');
    });

    Servidor s = remoto("web");
    lib->guardar(s);
    const QString k = textoUUID(s.id);
    EXPECT_EQ(enLaEscritura, QStringList{"|"});  // not yet marked when the file was written
    EXPECT_TRUE(nube->pendientes().contains(k));
    EXPECT_EQ(lib->servidores()[0].modificado, Fecha{reloj});

    lib->borrar(s);
    EXPECT_TRUE(lib->servidores().isEmpty());
    EXPECT_EQ(enLaEscritura.last(), k + "|");
    EXPECT_TRUE(nube->borrados().contains(k));
    EXPECT_FALSE(nube->pendientes().contains(k));

    // A saved local terminal: no mark, remembered folder, kept in place.
    Servidor otro = remoto("otro");
    lib->guardar(otro);
    Servidor t;
    t.esLocal = true;
    t.carpeta = "~/proyectos";
    lib->guardar(t);
    lib->guardar(remoto("tercero"));
    const auto pendientesAntes = nube->pendientes();
    reloj += 10;
    t.nombre = "mi terminal";
    lib->guardar(t);
    EXPECT_EQ(nube->pendientes(), pendientesAntes);
    EXPECT_EQ(prefs->texto("ultimaCarpetaTerminal"), QStringLiteral("~/proyectos"));
    EXPECT_EQ(lib->servidores()[1].nombre, QStringLiteral("mi terminal"));
    EXPECT_EQ(lib->servidores()[1].modificado, Fecha{reloj});

    // Deleting it ends its persistent session, and marks nothing.
    QList<QUuid> terminadas;
    lib->fijarTerminarSesion([&](const Servidor& x) { terminadas << x.id; });
    t.sesionViva = true;
    const auto borradosAntes = nube->borrados();
    lib->borrar(t);
    EXPECT_EQ(terminadas, QList<QUuid>{t.id});
    EXPECT_EQ(nube->borrados(), borradosAntes);
    EXPECT_EQ(lib->servidores().size(), 2);

    // Deleting what is not stored still saves and marks.
    QSignalSpy escrituras(lib.get(), &Libreta::servidoresCambiados);
    Servidor fantasma = remoto("fantasma");
    lib->borrar(fantasma);
    EXPECT_EQ(escrituras.count(), 1);
    EXPECT_TRUE(nube->borrados().contains(textoUUID(fantasma.id)));

    Fragmento f;
    lib->guardar(f);
    EXPECT_TRUE(nube->pendientes().contains("F:" + textoUUID(f.id)));
    lib->borrar(f);
    EXPECT_TRUE(nube->borrados().contains("F:" + textoUUID(f.id)));
    EXPECT_FALSE(nube->pendientes().contains("F:" + textoUUID(f.id)));
}

// Deleting an item handed straight from the store's own list (what a view holding a row does):
// the list it came from is replaced on the way, and a listener of the change allocates over
// what was freed, as a view rebuilding its rows does. What is deleted, marked and cleaned up
// is still that item.
TEST_F(Libro, DeletingAnItemOfTheStoresOwnList) {
    std::vector<QByteArray> garabatos;
    auto garabatear = [&] {
        // Several of each small size: the allocator hands freed blocks back by size, last freed first.
        for (int n = 8; n < 16384; n += 8)
            for (int i = n < 2048 ? 8 : 1; i > 0; --i) garabatos.emplace_back(n, 'Z');
    };
    QObject::connect(lib.get(), &Libreta::servidoresCambiados, garabatear);
    QObject::connect(lib.get(), &Libreta::fragmentosCambiados, garabatear);
    QObject::connect(lib.get(), &Libreta::llavesCambiadas, garabatear);
    QDir().mkpath(datos() + "/llaves");
    auto archivoPropio = [&](const QUuid& id) {
        QFile f(lib->archivoDeLlave(textoUUID(id)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    };

    struct Caso {
        const char* nombre;
        std::function<void()> guardarTres;
        std::function<QUuid()> primero;
        std::function<void()> borrarPrimero;  // handed the list's own element
        std::function<QList<QUuid>()> ids;
        const char* prefijo;     // of the sync key
        const char* enArchivo;   // the list in libreta.json
        bool conArchivoDeLlave;  // a key file in the data folder goes with it
    };
    const Caso casos[] = {
        {"server",
         [&] { for (const char* n : {"uno", "dos", "tres"}) lib->guardar(remoto(n)); },
         [&] { return lib->servidores().first().id; },
         [&] { lib->borrar(lib->servidores().first()); },
         [&] { QList<QUuid> r; for (const Servidor& x : lib->servidores()) r << x.id; return r; },
         "", "servidores", true},
        {"snippet",
         [&] { for (int i = 0; i < 3; ++i) lib->guardar(Fragmento()); },
         [&] { return lib->fragmentos().first().id; },
         [&] { lib->borrar(lib->fragmentos().first()); },
         [&] { QList<QUuid> r; for (const Fragmento& x : lib->fragmentos()) r << x.id; return r; },
         "F:", "fragmentos", false},
        {"key",
         [&] { for (int i = 0; i < 3; ++i) lib->guardar(Llave()); },
         [&] { return lib->llaves().first().id; },
         [&] { lib->borrar(lib->llaves().first()); },
         [&] { QList<QUuid> r; for (const Llave& x : lib->llaves()) r << x.id; return r; },
         "K:", "llaves", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        c.guardarTres();
        const QList<QUuid> antes = c.ids();
        ASSERT_EQ(antes.size(), 3);
        const QUuid id = c.primero();
        const QString archivo = c.conArchivoDeLlave ? archivoPropio(id) : QString();
        const QSet<QString> borradosAntes = nube->borrados();
        // The writer beside the main thread holds the lists it was handed until it has written
        // them; once it has, the store's list is the only holder.
        esperar();
        c.borrarPrimero();
        garabatos.clear();
        EXPECT_EQ(c.ids(), antes.mid(1));
        EXPECT_EQ(nube->borrados() - borradosAntes, QSet<QString>{c.prefijo + textoUUID(id)});
        QStringList guardados;
        for (const auto& v : leido().value(c.enArchivo).toArray()) guardados << v.toObject().value("id").toString();
        EXPECT_EQ(guardados.size(), 2);
        EXPECT_FALSE(guardados.contains(textoUUID(id)));
        if (c.conArchivoDeLlave) {
            EXPECT_FALSE(QFile::exists(archivo));
        }
    }

    // A group named by one of its own entries: every entry of it follows.
    while (!lib->servidores().isEmpty()) lib->borrar(lib->servidores().first());
    for (const char* n : {"a", "b", "c"}) {
        Servidor s = remoto(n);
        s.grupo = QStringLiteral("Web");
        lib->guardar(s);
    }
    esperar();
    lib->renombrarGrupo(lib->servidores().first().grupo, QStringLiteral("Producción"));
    garabatos.clear();
    for (const Servidor& s : lib->servidores()) EXPECT_EQ(s.grupo, QStringLiteral("Producción")) << s.nombre.toStdString();
    esperar();
    lib->borrarGrupo(lib->servidores().first().grupo);
    garabatos.clear();
    for (const Servidor& s : lib->servidores()) EXPECT_EQ(s.grupo, QString()) << s.nombre.toStdString();
}

// A persistent terminal that is deleted takes its tmux session with it, once the sessions
// subsystem listens to the store (as the app sets it up); the flags of the entry given decide,
// not those stored.
TEST_F(Libro, DeletingAPersistentTerminalEndsItsTmuxSession) {
    REQUIERE_CAJA();
    if (!Tmux::ruta()) GTEST_SKIP() << "no tmux";
    Sesiones::enlazarBorrados(*lib);
    Servidor viva = Servidor::terminal(QString());
    Servidor sinSesion = Servidor::terminal(QString());
    viva.sesionViva = true;
    sinSesion.sesionViva = false;
    for (const Servidor& t : {viva, sinSesion}) {
        lib->guardar(t);
        const auto r = apoyo::correr(*Tmux::ruta(), Tmux::base() << "new-session" << "-d" << "-s" << Tmux::nombreSesion(t.id));
        ASSERT_EQ(r.estado, 0) << r.errores.constData();
        ASSERT_TRUE(Tmux::viva(Tmux::nombreSesion(t.id)));
    }
    lib->borrar(viva);
    lib->borrar(sinSesion);
    EXPECT_TRUE(lib->servidores().isEmpty());
    EXPECT_FALSE(Tmux::viva(Tmux::nombreSesion(viva.id)));
    EXPECT_TRUE(Tmux::viva(Tmux::nombreSesion(sinSesion.id)));
    Tmux::matar(Tmux::nombreSesion(sinSesion.id));
}

// Secrets of a server go with it: keyring accounts in both variants and its key file.
TEST_F(Libro, DeletingAServerRemovesItsSecretsAndKeyFile) {
    REQUIERE_CAJA();
    Servidor s = remoto("con clave");
    s.conContrasena = true;
    const QString id = textoUUID(s.id);
    ASSERT_TRUE(Llavero::guardarDatos(id, "secreto"));
    ASSERT_TRUE(Llavero::guardarDatos(id + ".llave", "llave privada"));
    QDir().mkpath(datos() + "/llaves");
    QFile archivoLlave(lib->archivoDeLlave(id));
    ASSERT_TRUE(archivoLlave.open(QIODevice::WriteOnly));
    archivoLlave.close();
    lib->guardar(s);
    lib->borrar(s);
    EXPECT_FALSE(Llavero::leerDatos(id));
    EXPECT_FALSE(Llavero::leerDatos(id + ".llave"));
    EXPECT_FALSE(QFile::exists(lib->archivoDeLlave(id)));
}

// The entry's own keyring copy follows its library key.
TEST_F(Libro, SavingAServerCopiesItsLibraryKey) {
    REQUIERE_CAJA();
    const QUuid llave = QUuid::createUuid();
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(llave) + ".llave", "bytes de la llave"));
    Servidor s = remoto("usa llave");
    s.llaveID = llave;
    lib->guardar(s);
    const QString propia = textoUUID(s.id) + ".llave";
    EXPECT_EQ(Llavero::leerDatos(propia).value_or(""), QByteArray("bytes de la llave"));
    EXPECT_TRUE(lib->servidores()[0].llaveGuardada);
    EXPECT_TRUE(QJsonDocument::fromJson(bytes())["servidores"][0]["llaveGuardada"].toBool());

    Servidor sin = lib->servidores()[0];
    sin.llaveID.reset();
    lib->guardar(sin);
    EXPECT_FALSE(Llavero::leerDatos(propia));
    EXPECT_FALSE(lib->servidores()[0].llaveGuardada);

    // A library key that is not in the keyring leaves both alone.
    Servidor huerfano = lib->servidores()[0];
    huerfano.llaveID = QUuid::createUuid();
    huerfano.llaveGuardada = true;
    lib->guardar(huerfano);
    EXPECT_TRUE(lib->servidores()[0].llaveGuardada);
    Llavero::borrar(textoUUID(llave) + ".llave");
}

// ---------------------------------------------------------------- data folder

namespace {
int modo(const QString& ruta) {
    struct stat st;
    return ::stat(QFile::encodeName(ruta).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Sets environment variables for one test and puts them back after it.
class Variables {
public:
    void fijar(const char* nombre, const QByteArray& valor) {
        if (!viejos_.contains(nombre)) viejos_.insert(nombre, {qEnvironmentVariableIsSet(nombre), qgetenv(nombre)});
        qputenv(nombre, valor);
    }
    ~Variables() {
        for (auto it = viejos_.begin(); it != viejos_.end(); ++it) {
            if (it->first) qputenv(it.key().constData(), it->second);
            else qunsetenv(it.key().constData());
        }
    }

private:
    QMap<QByteArray, std::pair<bool, QByteArray>> viejos_;
};
}  // namespace

TEST(CarpetaDeDatos, RulesOfTheDataFolder) {
    REQUIERE_CAJA();
    apoyo::CarpetaTemporal tmp;
    Variables v;
    v.fijar("HOME", QFile::encodeName(tmp.archivo("casa")));
    v.fijar("XDG_DATA_HOME", QFile::encodeName(tmp.archivo("datos")));
    QDir().mkpath(tmp.archivo("casa"));

    v.fijar("PELLMORA_CARPETA", "~/x");
    EXPECT_EQ(Libreta::carpeta(), tmp.archivo("casa/x"));
    EXPECT_TRUE(QFileInfo(tmp.archivo("casa/x")).isDir());
    EXPECT_EQ(modo(tmp.archivo("casa/x")), 0700);  // notes and commands are the user's own
    EXPECT_EQ(Libreta::archivo(), tmp.archivo("casa/x/libreta.json"));

    // Empty: the application-data folder; with only the predecessor's, it is copied whole.
    v.fijar("PELLMORA_CARPETA", "");
    const QString mistrune = tmp.archivo("datos/Mistrune");
    QDir().mkpath(mistrune + "/llaves");
    QFile::setPermissions(mistrune + "/llaves", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile llave(mistrune + "/llaves/ABC");
    ASSERT_TRUE(llave.open(QIODevice::WriteOnly));
    llave.write("privada");
    llave.close();
    llave.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QFile libro(mistrune + "/libreta.json");
    ASSERT_TRUE(libro.open(QIODevice::WriteOnly));
    libro.write("{}");
    libro.close();

    const QString pellmora = tmp.archivo("datos/Pellmora");
    EXPECT_EQ(Libreta::carpeta(), pellmora);
    EXPECT_TRUE(QFile::exists(pellmora + "/libreta.json"));
    // Copied from a folder open to everyone: closed, with what is in it.
    EXPECT_EQ(modo(pellmora), 0700);
    EXPECT_EQ(modo(pellmora + "/libreta.json"), 0600);
    EXPECT_EQ(modo(pellmora + "/llaves/ABC"), 0600);
    EXPECT_EQ(modo(pellmora + "/llaves"), 0700);
    EXPECT_TRUE(QDir(tmp.archivo("datos")).entryList({"Pellmora.copia-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());

    // With both present the predecessor is ignored.
    QFile::remove(pellmora + "/libreta.json");
    Libreta::carpeta();
    EXPECT_FALSE(QFile::exists(pellmora + "/libreta.json"));

    // Worked out on every use: removed while running, made again (copying again).
    QDir(pellmora).removeRecursively();
    EXPECT_EQ(Libreta::carpeta(), pellmora);
    EXPECT_TRUE(QFile::exists(pellmora + "/libreta.json"));

    // With neither, an empty folder.
    QDir(pellmora).removeRecursively();
    QDir(mistrune).removeRecursively();
    EXPECT_EQ(Libreta::carpeta(), pellmora);
    EXPECT_TRUE(QDir(pellmora).isEmpty());
}
