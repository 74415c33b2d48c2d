// The updater against a copy installed with `cmake --install` into a temporary prefix, whose
// "firmantes" lists a key made for the test, with the list of versions and the archives served
// from 127.0.0.1 by the test itself.
#include "platform/Actualizador.h"
#include "support/Apoyo.h"
#include "support/CopiaInstalada.h"
#include "support/ServidorHTTP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <memory>

namespace {

using Fase = Actualizador::Fase;

struct Banco {
    apoyo::CopiaInstalada copia;
    ServidorHTTP http;
    apoyo::CarpetaTemporal cache;
    std::optional<QUrl> feed;
    QStringList listas;
    std::function<void()> ahora;
    int salidas = 0;
    std::unique_ptr<Actualizador> a;

    Banco() {
        feed = http.url(QStringLiteral("/versiones.json"));
        a = std::make_unique<Actualizador>(
            Actualizador::Instalacion::de(copia.prefijo() + QStringLiteral("/bin/pellmora"), QString()), 1, cache.ruta(),
            [this] { return feed; },
            [this](const Actualizador::Version& v, std::function<void()> accion) {
                listas << v.version;
                ahora = std::move(accion);
                return true;
            },
            [this] { ++salidas; });
    }
    void publicar(const QList<QJsonObject>& entradas) {
        http.poner(QStringLiteral("/versiones.json"), apoyo::CopiaInstalada::feed(entradas));
    }
    // Checks and waits for the check and whatever download follows it to end.
    void buscar() {
        a->buscar();
        ASSERT_TRUE(apoyo::esperar([&] {
            const Fase f = a->fase();
            return f != Fase::buscando && f != Fase::descargando && f != Fase::verificando;
        }, 60000));
    }
    QStringList enCache() const { return QDir(cache.ruta()).entryList(QDir::Files | QDir::Hidden); }
    QString instalada() const {
        QFile f(copia.marca());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

enum class Servido { completo, mitad, conSobra, ninguno };

struct Caso {
    const char* nombre;
    qint64 build;           // of the published version; the running copy is build 1
    bool llaveAjena;        // signed with a key that "firmantes" does not list
    bool sumaAjena;         // the list gives another archive's SHA-256
    Servido servido;        // what the archive's address answers
    bool sinServidor;       // the list's address has nobody listening
    Fase fase;
    const char* motivo;     // part of the reason, for a failure
    int pedidos;            // requests the server saw
};

const Caso kCasos[] = {
    {"nothing newer", 1, false, false, Servido::completo, false, Fase::alDia, "", 1},
    {"wrong checksum", 2, false, true, Servido::completo, false, Fase::fallo, "no coincide con su suma SHA-256", 2},
    {"wrong signature", 2, true, false, Servido::completo, false, Fase::fallo, "La firma de Pellmora 0.2.0 no es válida", 2},
    {"truncated download", 2, false, false, Servido::mitad, false, Fase::fallo, "llegó incompleta", 2},
    {"bigger than announced", 2, false, false, Servido::conSobra, false, Fase::fallo, "más grande de lo anunciado", 2},
    {"archive missing", 2, false, false, Servido::ninguno, false, Fase::fallo,
     "La descarga de Pellmora 0.2.0 falló: el archivo no está en el servidor. Detalle: ", 2},
    {"unreachable list", 2, false, false, Servido::completo, true, Fase::fallo,
     "No pude leer la lista de versiones: el servidor rechazó la conexión. Detalle: ", 0},
};

}  // namespace

TEST(Actualizador, NothingUnverifiedIsKeptAndNothingIsInstalledWhenAStepFails) {
    for (const Caso& c : kCasos) {
        SCOPED_TRACE(c.nombre);
        Banco b;
        ASSERT_EQ(b.copia.falla(), QString());
        const apoyo::CopiaInstalada::Publicacion p = b.copia.publicar(QStringLiteral("0.2.0"), c.build, c.llaveAjena);
        ASSERT_FALSE(p.archivo.isEmpty());
        ASSERT_FALSE(p.firma.isEmpty());
        apoyo::CopiaInstalada::Publicacion anunciada = p;
        if (c.sumaAjena) anunciada.sha256 = QString::fromLatin1(QByteArray(64, 'a'));
        b.publicar({apoyo::CopiaInstalada::entrada(QStringLiteral("0.2.0"), c.build, QStringLiteral("pellmora-0.2.0.tar.gz"), anunciada)});
        if (c.servido == Servido::completo) b.http.poner(QStringLiteral("/pellmora-0.2.0.tar.gz"), p.archivo);
        if (c.servido == Servido::mitad) b.http.poner(QStringLiteral("/pellmora-0.2.0.tar.gz"), p.archivo.left(p.archivo.size() / 2));
        if (c.servido == Servido::conSobra) b.http.poner(QStringLiteral("/pellmora-0.2.0.tar.gz"), p.archivo + QByteArray(4096, 'x'));
        if (c.sinServidor) b.feed = ServidorHTTP::sinServidor(QStringLiteral("/versiones.json"));

        b.buscar();
        EXPECT_EQ(b.a->fase(), c.fase) << b.a->motivo().toStdString();
        EXPECT_TRUE(b.a->motivo().contains(QString::fromUtf8(c.motivo))) << b.a->motivo().toStdString();
        EXPECT_EQ(b.http.pedidos().size(), c.pedidos) << b.http.pedidos().join(' ').toStdString();
        EXPECT_TRUE(b.listas.isEmpty());
        EXPECT_EQ(b.enCache(), QStringList()) << "a download that failed a check was kept";
        EXPECT_EQ(b.instalada(), QString());
        EXPECT_EQ(b.copia.vecinos(), QStringList());
        // The installed copy still starts as it did.
        EXPECT_TRUE(QFileInfo(b.copia.prefijo() + QStringLiteral("/bin/pellmora")).size() > 100000);
    }
}

TEST(Actualizador, ANewerVersionIsDownloadedVerifiedAndInstalledNowThenStarted) {
    Banco b;
    ASSERT_EQ(b.copia.falla(), QString());
    const auto vieja = b.copia.publicar(QStringLiteral("0.1.5"), 3);
    const auto nueva = b.copia.publicar(QStringLiteral("0.2.0"), 7);
    b.http.poner(QStringLiteral("/a/pellmora-0.2.0.tar.gz"), nueva.archivo);
    // The newest by build number, whatever the order; addresses are taken relative to the list.
    b.publicar({apoyo::CopiaInstalada::entrada(QStringLiteral("0.2.0"), 7, QStringLiteral("a/pellmora-0.2.0.tar.gz"), nueva),
                apoyo::CopiaInstalada::entrada(QStringLiteral("0.1.5"), 3, QStringLiteral("a/pellmora-0.1.5.tar.gz"), vieja)});

    b.buscar();
    ASSERT_EQ(b.a->fase(), Fase::lista) << b.a->motivo().toStdString();
    EXPECT_EQ(b.listas, QStringList{QStringLiteral("0.2.0")});
    EXPECT_EQ(b.a->encontrada()->notas, QStringLiteral("Arreglos varios."));
    EXPECT_EQ(b.enCache(), QStringList{QStringLiteral("pellmora-7.tar.gz")});
    EXPECT_EQ(b.instalada(), QString());  // ready is not installed

    // A second check finds the same one ready and downloads nothing again.
    b.buscar();
    EXPECT_EQ(b.a->fase(), Fase::lista);
    EXPECT_EQ(b.http.pedidos(), (QStringList{"/versiones.json", "/a/pellmora-0.2.0.tar.gz", "/versiones.json"}));

    ASSERT_TRUE(b.ahora);
    b.ahora();
    EXPECT_EQ(b.a->fase(), Fase::instalada) << b.a->motivo().toStdString();
    EXPECT_EQ(b.salidas, 1);
    EXPECT_EQ(b.instalada(), QStringLiteral("0.2.0"));
    EXPECT_EQ(b.enCache(), QStringList());
    EXPECT_EQ(b.copia.vecinos(), QStringList()) << "the private folder or the old copy was left behind";
    const QFileInfo carpeta(b.copia.prefijo());
    EXPECT_EQ(carpeta.permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
    // Installing again does nothing; quitting installs nothing more.
    b.ahora();
    b.a->alSalir();
    EXPECT_EQ(b.salidas, 1);

    // The new version starts once the app has ended.
    EXPECT_FALSE(QFile::exists(b.copia.arrancada()));
    Actualizador::arrancarNuevaAlFinal();
    EXPECT_TRUE(apoyo::esperar([&] { return QFileInfo(b.copia.arrancada()).size() > 0; }, 10000));
}

TEST(Actualizador, AReadyUpdateLeftWaitingIsInstalledAtQuitWithoutARestart) {
    Banco b;
    ASSERT_EQ(b.copia.falla(), QString());
    const auto nueva = b.copia.publicar(QStringLiteral("0.3.0"), 9);
    b.http.poner(QStringLiteral("/pellmora.tar.gz"), nueva.archivo);
    b.publicar({apoyo::CopiaInstalada::entrada(QStringLiteral("0.3.0"), 9, QStringLiteral("pellmora.tar.gz"), nueva)});
    b.buscar();
    ASSERT_EQ(b.a->fase(), Fase::lista) << b.a->motivo().toStdString();

    b.a->alSalir();
    EXPECT_EQ(b.instalada(), QStringLiteral("0.3.0"));
    EXPECT_EQ(b.salidas, 0);
    Actualizador::arrancarNuevaAlFinal();  // nothing to start
    EXPECT_EQ(b.copia.vecinos(), QStringList());
    EXPECT_EQ(b.enCache(), QStringList());
}

TEST(Actualizador, ListsAndAddresses) {
    struct Direccion {
        const char* url;
        bool admitida;
    };
    const Direccion direcciones[] = {
        {"https://pellmora.mx/actualizaciones/linux.json", true}, {"http://127.0.0.1:8080/v.json", true},
        {"http://localhost/v.json", true},                         {"http://[::1]/v.json", true},
        {"file:///srv/espejo/v.json", true},                       {"http://pellmora.mx/v.json", false},
        {"http://10.0.0.1/v.json", false},                         {"ftp://127.0.0.1/v.json", false},
        {"https:///v.json", false},
    };
    for (const Direccion& d : direcciones) EXPECT_EQ(Actualizador::direccionAdmitida(QUrl(QString::fromLatin1(d.url))), d.admitida) << d.url;
    EXPECT_EQ(Actualizador::feedPorOmision().scheme(), QStringLiteral("https"));

    // Entries missing a field, with a malformed one, or pointing to an address not admitted are
    // left out; the rest are read.
    const QByteArray firma = "-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----\n";
    apoyo::CopiaInstalada::Publicacion p{QByteArray("x"), firma, QString::fromLatin1(QByteArray(64, 'A'))};
    using apoyo::CopiaInstalada;
    QJsonObject sinSuma = CopiaInstalada::entrada("1.0", 10, "a.tar.gz", p);
    sinSuma.remove("sha256");
    QJsonObject buildRoto = CopiaInstalada::entrada("1.1", 11, "a.tar.gz", p);
    buildRoto["build"] = 11.5;
    QJsonObject sinFirma = CopiaInstalada::entrada("1.2", 12, "a.tar.gz", p);
    sinFirma["firma"] = "x";
    const QByteArray json = CopiaInstalada::feed({CopiaInstalada::entrada("0.9", 9, "v/a.tar.gz", p), sinSuma, buildRoto, sinFirma,
                                                  CopiaInstalada::entrada("<b>1.3</b>", 13, "a.tar.gz", p),
                                                  CopiaInstalada::entrada("2.0", 20, "http://pellmora.mx/a.tar.gz", p)});
    const auto leidas = Actualizador::leer(json, QUrl("https://pellmora.mx/actualizaciones/linux.json"));
    ASSERT_TRUE(leidas);
    ASSERT_EQ(leidas->size(), 1);
    EXPECT_EQ(leidas->first().archivo, QUrl("https://pellmora.mx/actualizaciones/v/a.tar.gz"));
    EXPECT_EQ(leidas->first().sha256, QByteArray(64, 'a'));
    EXPECT_FALSE(Actualizador::masNueva(*leidas, 9));
    EXPECT_EQ(Actualizador::masNueva(*leidas, 8)->version, QStringLiteral("0.9"));
    // A file of this machine only from a list on this machine.
    const QByteArray local = CopiaInstalada::feed({CopiaInstalada::entrada("3.0", 30, "file:///srv/espejo/a.tar.gz", p),
                                                   CopiaInstalada::entrada("3.1", 31, "b.tar.gz", p)});
    const auto deLaRed = Actualizador::leer(local, QUrl("https://pellmora.mx/actualizaciones/linux.json"));
    ASSERT_TRUE(deLaRed);
    ASSERT_EQ(deLaRed->size(), 1);
    EXPECT_EQ(deLaRed->first().version, QStringLiteral("3.1"));
    const auto deAqui = Actualizador::leer(local, QUrl("file:///srv/espejo/linux.json"));
    ASSERT_TRUE(deAqui);
    ASSERT_EQ(deAqui->size(), 2);
    EXPECT_EQ(deAqui->at(0).archivo, QUrl("file:///srv/espejo/a.tar.gz"));
    EXPECT_EQ(deAqui->at(1).archivo, QUrl("file:///srv/espejo/b.tar.gz"));
    EXPECT_FALSE(Actualizador::leer("[]", QUrl()));
    EXPECT_FALSE(Actualizador::leer("{\"versiones\": 3}", QUrl()));
}

TEST(Actualizador, OnlyACopyInAFolderOfItsOwnThatCanBeWrittenIsUpdatedInPlace) {
    apoyo::CopiaInstalada copia;
    ASSERT_EQ(copia.falla(), QString());
    const auto de = [&] { return Actualizador::Instalacion::de(copia.prefijo() + QStringLiteral("/bin/pellmora"), QString()); };
    EXPECT_EQ(de().impedimento(), QString());
    EXPECT_EQ(de().firmantes, copia.prefijo() + QStringLiteral("/share/pellmora/firmantes"));

    // A build folder: the executable is not under bin/ of a prefix.
    const Actualizador::Instalacion compilacion = Actualizador::Instalacion::de(apoyo::ejecutablePellmora(), QStringLiteral("/x"));
    EXPECT_EQ(compilacion.prefijo, QString());
    EXPECT_EQ(compilacion.firmantes, QStringLiteral("/x/firmantes"));
    EXPECT_TRUE(compilacion.impedimento().contains(QStringLiteral("instalación propia")));

    // A shared prefix such as /usr or ~/.local is never swapped.
    ASSERT_TRUE(QDir().mkpath(copia.prefijo() + QStringLiteral("/share/otra-app")));
    EXPECT_TRUE(de().impedimento().contains(QStringLiteral("no es solo de Pellmora"))) << de().impedimento().toStdString();
    ASSERT_TRUE(QDir(copia.prefijo() + QStringLiteral("/share/otra-app")).removeRecursively());
    ASSERT_TRUE(QFile(copia.prefijo() + QStringLiteral("/bin/otro")).open(QIODevice::WriteOnly));
    EXPECT_TRUE(de().impedimento().contains(QStringLiteral("no es solo de Pellmora")));
}

TEST(Actualizador, ADownloadThatCannotBeSavedIsNotKept) {
    Banco b;
    ASSERT_EQ(b.copia.falla(), QString());
    const auto p = b.copia.publicar(QStringLiteral("0.2.0"), 2);
    ASSERT_GT(p.archivo.size(), 200);
    b.http.poner(QStringLiteral("/pellmora.tar.gz"), p.archivo);
    b.publicar({apoyo::CopiaInstalada::entrada(QStringLiteral("0.2.0"), 2, QStringLiteral("pellmora.tar.gz"), p)});
    {
        // As on a full disk: writes past 100 bytes come up short.
        apoyo::LimiteDeArchivo limite(100);
        b.buscar();
    }
    EXPECT_EQ(b.a->fase(), Fase::fallo);
    EXPECT_TRUE(b.a->motivo().startsWith(QStringLiteral("No pude guardar la descarga en "))) << b.a->motivo().toStdString();
    EXPECT_EQ(b.enCache(), QStringList());
    EXPECT_TRUE(b.listas.isEmpty());
}

// The list is not signed: whoever serves it (a mirror, a proxy, a captured domain) may announce
// an older signed archive as a new version, or one that unpacks more than the app's folders.
// What the archive is, it says inside what the signature covers; the running copy is build 1.
TEST(Actualizador, AnArchiveIsWhatItSaysInsideNotWhatTheListSays) {
    using Contenido = apoyo::CopiaInstalada::Contenido;
    struct Hostil {
        const char* nombre;
        Contenido contenido;
        const char* motivo;
    };
    const Hostil casos[] = {
        {"an older release announced as newer", Contenido{1}, "es Pellmora 9.9.9 (build 1), que no es más nueva que esta (build 1)"},
        {"a release that does not say what it is", Contenido{50, false, true}, "no dice qué versión es"},
        {"a newer release under another number", Contenido{50}, "es Pellmora 9.9.9 (build 50)"},
        {"an extra folder at the top", Contenido{99, false, false, QStringLiteral("etc")}, "trae algo fuera de bin/ y share/: etc/"},
        // Signed and whole, announced as it is: refused when checked, not once it is to be
        // installed after it was announced ready.
        {"a link member", Contenido{99, false, false, {}, QStringLiteral("ayuda")},
         "El archivo de Pellmora 9.9.9 trae un enlace: share/pellmora/ayuda."},
    };
    for (const Hostil& c : casos) {
        SCOPED_TRACE(c.nombre);
        Banco b;
        ASSERT_EQ(b.copia.falla(), QString());
        const auto p = b.copia.publicar(QStringLiteral("9.9.9"), c.contenido);
        b.http.poner(QStringLiteral("/pellmora.tar.gz"), p.archivo);
        b.publicar({apoyo::CopiaInstalada::entrada(QStringLiteral("9.9.9"), 99, QStringLiteral("pellmora.tar.gz"), p)});
        b.buscar();
        EXPECT_EQ(b.a->fase(), Fase::fallo);
        EXPECT_TRUE(b.a->motivo().contains(QString::fromUtf8(c.motivo))) << b.a->motivo().toStdString();
        EXPECT_TRUE(b.listas.isEmpty());
        EXPECT_EQ(b.enCache(), QStringList());
        EXPECT_EQ(b.instalada(), QString());
        EXPECT_EQ(b.copia.vecinos(), QStringList());
        // Quitting installs nothing either.
        b.a->alSalir();
        EXPECT_EQ(b.instalada(), QString());
        EXPECT_FALSE(QFileInfo::exists(b.copia.prefijo() + QStringLiteral("/etc")));
    }
}

// A signature that does not hold says why in the user's words, as ssh-keygen told it.
TEST(Actualizador, ASignatureThatDoesNotHoldSaysWhy) {
    Banco b;
    ASSERT_EQ(b.copia.falla(), QString());
    const auto buena = b.copia.publicar(QStringLiteral("0.2.0"), 2);
    // The same bytes signed by another key: only the signer is wrong.
    const QByteArray ajena = b.copia.firmar(buena.archivo, true);
    const auto otra = b.copia.publicar(QStringLiteral("0.2.1"), 3);
    ASSERT_NE(buena.archivo, otra.archivo);
    struct Caso {
        const char* nombre;
        QByteArray firma;
        const char* razon;
    };
    const Caso casos[] = {
        {"made by a key that is not the release key", ajena, "no la hizo la llave de las versiones de Pellmora"},
        {"the release key's signature of another archive", otra.firma, "no corresponde a este archivo"},
        {"no signature at all inside its armour",
         "-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----\n", "no tiene el formato de una firma"},
        {"a signature cut short", "-----BEGIN SSH SIGNATURE-----\nU1NIU0lHAAAAAQ==\n-----END SSH SIGNATURE-----\n",
         "no tiene el formato de una firma"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        apoyo::CopiaInstalada::Publicacion p = buena;
        p.firma = c.firma;
        b.http.poner(QStringLiteral("/pellmora.tar.gz"), p.archivo);
        b.publicar({apoyo::CopiaInstalada::entrada(QStringLiteral("0.2.0"), 2, QStringLiteral("pellmora.tar.gz"), p)});
        b.buscar();
        EXPECT_EQ(b.a->fase(), Fase::fallo);
        EXPECT_EQ(b.a->motivo().toStdString(),
                  QStringLiteral("La firma de Pellmora 0.2.0 no es válida (%1).").arg(QString::fromUtf8(c.razon)).toStdString());
        EXPECT_EQ(b.enCache(), QStringList());
    }
}

// The cap on the list holds for the whole answer, not only while it is on its way.
TEST(Actualizador, AListOverOneMebibyteIsRefused) {
    Banco b;
    ASSERT_EQ(b.copia.falla(), QString());
    const auto p = b.copia.publicar(QStringLiteral("0.2.0"), 2);
    b.http.poner(QStringLiteral("/pellmora.tar.gz"), p.archivo);
    QJsonObject e = apoyo::CopiaInstalada::entrada(QStringLiteral("0.2.0"), 2, QStringLiteral("pellmora.tar.gz"), p);
    e.insert(QStringLiteral("notas"), QString(1 << 20, QLatin1Char('n')));
    const QByteArray grande = apoyo::CopiaInstalada::feed({e});
    ASSERT_GT(grande.size(), 1 << 20);
    struct Forma {
        const char* nombre;
        std::function<void()> servir;
    };
    apoyo::CarpetaTemporal tmp;
    tmp.escribir(QStringLiteral("versiones.json"), grande);
    const Forma formas[] = {
        {"over http", [&] { b.publicar({e}); }},
        {"from a local file", [&] { b.feed = QUrl::fromLocalFile(tmp.archivo(QStringLiteral("versiones.json"))); }},
    };
    for (const Forma& f : formas) {
        SCOPED_TRACE(f.nombre);
        f.servir();
        b.buscar();
        EXPECT_EQ(b.a->fase(), Fase::fallo);
        EXPECT_TRUE(b.a->motivo().contains(QStringLiteral("pasa de 1 MiB"))) << b.a->motivo().toStdString();
        EXPECT_TRUE(b.listas.isEmpty());
        EXPECT_EQ(b.enCache(), QStringList());
    }
}

// A list and archives on this machine (a local mirror): a regular file is read, off the
// window's thread, and installs as from the network; a FIFO, as the list or as the archive,
// fails at once with the reason while the window keeps serving its events, and nothing is kept.
TEST(Actualizador, LocalFilesAreReadOnlyWhenRegularAndNeverHoldTheWindow) {
    Banco b;
    ASSERT_EQ(b.copia.falla(), QString());
    const auto p = b.copia.publicar(QStringLiteral("0.2.0"), 2);
    apoyo::CarpetaTemporal espejo;
    ASSERT_TRUE(espejo.escribir(QStringLiteral("pellmora-0.2.0.tar.gz"), p.archivo));
    ASSERT_EQ(::mkfifo(QFile::encodeName(espejo.archivo(QStringLiteral("tubo.tar.gz"))).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(espejo.archivo(QStringLiteral("tubo.json"))).constData(), 0600), 0);
    ASSERT_TRUE(espejo.escribir(QStringLiteral("con-tubo.json"),
                                apoyo::CopiaInstalada::feed({apoyo::CopiaInstalada::entrada(
                                    QStringLiteral("0.2.0"), 2, QStringLiteral("tubo.tar.gz"), p)})));
    ASSERT_TRUE(espejo.escribir(QStringLiteral("bien.json"),
                                apoyo::CopiaInstalada::feed({apoyo::CopiaInstalada::entrada(
                                    QStringLiteral("0.2.0"), 2, QStringLiteral("pellmora-0.2.0.tar.gz"), p)})));

    struct Caso {
        const char* nombre;
        const char* lista;
        Fase fase;
        const char* motivo;
    } casos[] = {
        {"a FIFO as the archive", "con-tubo.json", Fase::fallo, "tubo.tar.gz no es un archivo normal"},
        {"a FIFO as the list", "tubo.json", Fase::fallo, "No pude leer la lista de versiones: "},
        {"regular files", "bien.json", Fase::lista, ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        b.feed = QUrl::fromLocalFile(espejo.archivo(QString::fromLatin1(c.lista)));
        b.a->buscar();
        // The file is read on a thread of its own: the call returns before anything is read.
        EXPECT_NE(b.a->fase(), Fase::fallo) << b.a->motivo().toStdString();
        ASSERT_TRUE(apoyo::esperar([&] {
            const Fase f = b.a->fase();
            return f != Fase::buscando && f != Fase::descargando && f != Fase::verificando;
        }, 60000));
        EXPECT_EQ(b.a->fase(), c.fase) << b.a->motivo().toStdString();
        EXPECT_TRUE(b.a->motivo().contains(QString::fromUtf8(c.motivo))) << b.a->motivo().toStdString();
        if (c.fase == Fase::fallo) {
            EXPECT_EQ(b.enCache(), QStringList());
            EXPECT_TRUE(b.listas.isEmpty());
        }
    }
    EXPECT_EQ(b.listas, QStringList{QStringLiteral("0.2.0")});
    EXPECT_EQ(b.enCache(), QStringList{QStringLiteral("pellmora-2.tar.gz")});
    EXPECT_TRUE(b.http.pedidos().isEmpty());
}
