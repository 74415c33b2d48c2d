// The address book's files under faults: short writes, files that cannot be read, a keyring
// that does not answer; and the first import of a large ~/.ssh/config.
#include "Banco.h"
#include "addressbook/Actividad.h"
#include "addressbook/Llavero.h"
#include "platform/AvisosDeArchivos.h"
#include "platform/Escritor.h"
#include "platform/Programas.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Notices that reach the app, collected instead of shown.
struct Avisos {
    QStringList vistos;
    Avisos() {
        AvisosDeArchivos::compartidos().fijarDestino([this](const QString& t) { vistos << t; });
        tomar();
    }
    ~Avisos() { AvisosDeArchivos::compartidos().fijarDestino({}); }
    QStringList tomar() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return std::exchange(vistos, {});
    }
};

int modo(const QString& ruta) {
    struct stat st {};
    ::stat(QFile::encodeName(ruta).constData(), &st);
    return int(st.st_mode & 07777);
}

}  // namespace

using Guardado = Banco;

// On a nearly full disk a save of the whole book fails part-way: the good file stays, the
// user hears it once (folder and reason), and the next change writes everything.
TEST_F(Guardado, AShortWriteKeepsTheBookAndTheNextChangeWritesIt) {
    Avisos avisos;
    for (int i = 0; i < 5; ++i) lib->guardar(remoto(QStringLiteral("s%1").arg(i)));
    const QByteArray bueno = bytes();
    ASSERT_FALSE(bueno.isEmpty());
    EXPECT_EQ(modo(archivo()), 0600);
    EXPECT_EQ(modo(datos()), 0700);
    avisos.tomar();
    {
        apoyo::LimiteDeArchivo limite(bueno.size() + 100);
        for (int i = 0; i < 40; ++i) {
            Servidor s = remoto(QStringLiteral("nuevo%1").arg(i));
            s.notas = QString(200, QLatin1Char('n'));
            lib->guardar(s);
            esperar();
        }
        EXPECT_FALSE(lib->guardadoAlDia());
    }
    EXPECT_EQ(bytes(), bueno);
    EXPECT_EQ(QDir(datos()).entryList({".libreta.json.*"}, QDir::Files | QDir::Hidden), QStringList());
    const QStringList vistos = avisos.tomar();
    ASSERT_EQ(vistos.size(), 1) << vistos.join('\n').toStdString();
    EXPECT_TRUE(vistos[0].contains(datos())) << vistos[0].toStdString();
    EXPECT_TRUE(vistos[0].contains(QStringLiteral("File too large"))) << vistos[0].toStdString();

    lib->guardar(remoto(QStringLiteral("otra vez")));
    EXPECT_TRUE(lib->guardadoAlDia());
    EXPECT_EQ(leido().value("servidores").toArray().size(), 46);
    abrir();
    EXPECT_EQ(lib->servidores().size(), 46);
}

// The activity log too: a failed save keeps the previous file.
TEST_F(Guardado, AShortWriteKeepsTheActivityLog) {
    Avisos avisos;
    Actividad log(datos(), [this] { return Fecha{reloj}; });
    const QUuid a = QUuid::createUuid();
    log.entre(a);
    const QString ruta = log.archivo();
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray antes = f.readAll();
    f.close();
    EXPECT_EQ(modo(ruta), 0600);
    {
        apoyo::LimiteDeArchivo limite(antes.size() + 10);
        for (int i = 0; i < 20; ++i) log.fallo(QUuid::createUuid());
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), antes);
    f.close();
    EXPECT_EQ(avisos.tomar().size(), 1);
    log.entre(a);
    Actividad otra(datos());
    EXPECT_EQ(otra.registros().size(), 21);
}

// An unreadable book is kept aside and the user is told once, with the copy's name.
TEST_F(Guardado, AnUnreadableBookIsToldOnceWithTheCopysName) {
    Avisos avisos;
    escribir("{ roto");
    abrir();
    ASSERT_FALSE(lib->apartado().isEmpty());
    QStringList vistos = avisos.tomar();
    ASSERT_EQ(vistos.size(), 1);
    EXPECT_TRUE(vistos[0].contains(QFileInfo(lib->apartado()).fileName())) << vistos[0].toStdString();
    abrir();  // still broken: nothing new kept, nothing said again
    EXPECT_TRUE(lib->apartado().isEmpty());
    EXPECT_TRUE(avisos.tomar().isEmpty());
}

// One record that does not read costs that record alone: the rest loads, the file as it was
// is kept aside once (private), the user hears which records are missing, and a later save,
// which writes the book without them, leaves their bytes in that copy.
TEST_F(Guardado, AMalformedRecordIsLeftOutAndTheRestLoads) {
    Avisos avisos;
    const QByteArray libro = R"({
    "fragmentos": [{"id": "00000000-0000-4000-8000-00000000000F", "nombre": "ver", "texto": "ls"}, 7],
    "grupos": [{"nombre": ["Web"]}, {"nombre": "Bases"}],
    "llaves": [{"nombre": "vieja", "conFrase": "sí"}],
    "servidores": [
        {"host": "uno.mx", "id": "00000000-0000-4000-8000-000000000001", "nombre": "Uno"},
        {"host": "dos.mx", "nombre": "Prod", "puerto": "22"},
        {"host": "tres.mx", "id": "no es un id"},
        "cuatro",
        {"id": "00000000-0000-4000-8000-000000000005", "nombre": "Cinco", "modificado": 1.5e8},
        {"esLocal": 1}
    ]
})";
    escribir(libro);
    abrir();
    QStringList nombres;
    for (const Servidor& s : lib->servidores()) nombres << s.nombre;
    EXPECT_EQ(nombres, (QStringList{"Uno", "Cinco"}));
    ASSERT_EQ(lib->fragmentos().size(), 1);
    EXPECT_EQ(lib->fragmentos()[0].texto, QStringLiteral("ls"));
    ASSERT_EQ(lib->gruposDeclarados().size(), 1);
    EXPECT_EQ(lib->gruposDeclarados()[0].nombre, QStringLiteral("Bases"));
    EXPECT_TRUE(lib->llaves().isEmpty());

    // Kept aside, byte for byte and for this user alone, before anything was written.
    ASSERT_FALSE(lib->apartado().isEmpty());
    QFile copia(lib->apartado());
    ASSERT_TRUE(copia.open(QIODevice::ReadOnly));
    EXPECT_EQ(copia.readAll(), libro);
    EXPECT_EQ(modo(lib->apartado()), 0600);
    EXPECT_EQ(bytes(), libro);

    const QStringList vistos = avisos.tomar();
    ASSERT_EQ(vistos.size(), 1) << vistos.join('\n').toStdString();
    for (const char* nombrado : {"«Prod»", "«tres.mx»", "la entrada 4", "la entrada 6", "el fragmento 2", "el grupo 1",
                                 "la llave «vieja»"})
        EXPECT_TRUE(vistos[0].contains(QString::fromUtf8(nombrado))) << nombrado << " in " << vistos[0].toStdString();
    EXPECT_TRUE(vistos[0].contains(QFileInfo(lib->apartado()).fileName())) << vistos[0].toStdString();
    EXPECT_FALSE(vistos[0].contains(QStringLiteral("Uno"))) << vistos[0].toStdString();

    // A change writes what was read; the records left out live on in the copy.
    const QString apartado = lib->apartado();
    lib->guardar(remoto(QStringLiteral("Nuevo")));
    EXPECT_EQ(leido().value("servidores").toArray().size(), 3);
    ASSERT_TRUE(copia.seek(0));
    EXPECT_EQ(copia.readAll(), libro);
    abrir();
    EXPECT_EQ(lib->servidores().size(), 3);
    EXPECT_TRUE(lib->apartado().isEmpty());
    EXPECT_TRUE(avisos.tomar().isEmpty());

    // The same broken bytes again (restored by hand, say) are not kept twice nor told again.
    escribir(libro);
    abrir();
    EXPECT_EQ(lib->servidores().size(), 2);
    EXPECT_TRUE(lib->apartado().isEmpty());
    EXPECT_TRUE(avisos.tomar().isEmpty());
    EXPECT_EQ(QDir(datos()).entryList({"libreta.json.ilegible-*"}, QDir::Files), QStringList{QFileInfo(apartado).fileName()});
}

// A large book, as the store writes it, is read in pieces: every record comes back in its
// order, and a record that does not read deep inside is told by its own name and place.
TEST_F(Guardado, ALargeBookReadsInPiecesAsAWhole) {
    Avisos avisos;
    QJsonArray servidores;
    for (int i = 0; i < 3000; ++i) {
        Servidor s = remoto(QStringLiteral("s%1").arg(i), QStringLiteral("h%1.mx").arg(i));
        s.notas = QStringLiteral("nota %1 «con» \"comillas\" y\nsaltos").arg(i);
        servidores.append(s.aJson());
    }
    escribir(QJsonDocument(QJsonObject{{"servidores", servidores}, {"fragmentos", QJsonArray()}}).toJson());
    abrir();
    ASSERT_EQ(lib->servidores().size(), 3000);
    lib->guardar(lib->servidores()[0]);  // now in the store's own layout
    QByteArray texto = bytes();
    ASSERT_GT(texto.size(), 1 << 20);
    // One record near the end spoiled in place.
    const QByteArray malo = "\"nombre\":\"s2900\"";
    ASSERT_TRUE(texto.contains(malo));
    texto.replace(malo, "\"nombre\":2900");
    escribir(texto);
    abrir();
    ASSERT_EQ(lib->servidores().size(), 2999);
    for (int i = 0, j = 0; i < 3000; ++i) {
        if (i == 2900) continue;
        ASSERT_EQ(lib->servidores()[j].nombre, QStringLiteral("s%1").arg(i));
        EXPECT_EQ(lib->servidores()[j].notas, QStringLiteral("nota %1 «con» \"comillas\" y\nsaltos").arg(i));
        EXPECT_EQ(lib->servidores()[j].id, QUuid::fromString(servidores[i].toObject().value("id").toString()));
        ++j;
    }
    const QStringList vistos = avisos.tomar();
    ASSERT_EQ(vistos.size(), 1);
    EXPECT_TRUE(vistos[0].contains(QStringLiteral("«h2900.mx»"))) << vistos[0].toStdString();

    // Records not one per line: nowhere to cut, read in one piece all the same.
    texto.replace("\"nombre\":2900", "\"nombre\":\"s2900\"");
    texto.replace("},\n{", "},{");
    escribir(texto);
    abrir();
    EXPECT_EQ(lib->servidores().size(), 3000);
    EXPECT_TRUE(lib->apartado().isEmpty());
}

// A save killed half-way (kill -9) leaves its temporary beside the book; the next start
// removes it, and the book is whole.
TEST_F(Guardado, TemporariesOfSavesKilledHalfWayGoAtTheNextStart) {
    for (int i = 0; i < 3; ++i) lib->guardar(remoto(QStringLiteral("s%1").arg(i)));
    esperar();
    auto temporales = [this] {
        return QDir(datos()).entryList({".libreta.json.*"}, QDir::Files | QDir::Hidden).size() +
               QDir(datos() + "/llaves").entryList({".*"}, QDir::Files | QDir::Hidden).size();
    };
    auto entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("PELLMORA_PRUEBA_ESCRIBIR"), datos());
    for (int intento = 0; intento < 40 && temporales() < 2; ++intento) {
        QProcess hija;
        hija.setProcessEnvironment(entorno);
        hija.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SaveKilled.Hija")});
        ASSERT_TRUE(hija.waitForStarted());
        QByteArray salida;
        while (!salida.contains("escribiendo") && hija.waitForReadyRead(20000)) salida += hija.readAllStandardOutput();
        ASSERT_TRUE(salida.contains("escribiendo")) << salida.constData();
        QThread::msleep(2 + 7 * (intento % 9));
        ::kill(pid_t(hija.processId()), SIGKILL);
        hija.waitForFinished();
    }
    ASSERT_GE(temporales(), 2) << "no save was caught half-way";
    abrir();
    EXPECT_EQ(temporales(), 0);
    // What is there is a whole book: the last save that finished.
    EXPECT_TRUE(QJsonDocument::fromJson(bytes()).isObject());
}

// Saves a large book again and again, and a key file beside it, until it is killed.
TEST(SaveKilled, Hija) {
    const QString carpeta = qEnvironmentVariable("PELLMORA_PRUEBA_ESCRIBIR");
    if (carpeta.isEmpty()) GTEST_SKIP() << "run by TemporariesOfSavesKilledHalfWayGoAtTheNextStart";
    QByteArray libro = "{\"fragmentos\": [], \"servidores\": [";
    for (int i = 0; i < 40000; ++i) libro += QByteArray(i ? "," : "") + "{\"host\": \"h" + QByteArray::number(i) + ".ejemplo.mx\"}";
    libro += "]}";
    const QString llave = carpeta + "/llaves/" + textoUUID(QUuid::createUuid());
    QDir().mkpath(carpeta + "/llaves");
    std::printf("escribiendo\n");
    std::fflush(stdout);
    for (;;) {
        Escritor::escribirAtomico(carpeta + "/libreta.json", libro);
        Escritor::escribirAtomico(llave, libro);
    }
}

// The one-time import is marked done only once its entries are on disk.
TEST_F(Guardado, TheFirstImportIsMarkedOnlyAfterItsSave) {
    REQUIERE_CAJA();
    Avisos avisos;
    QDir().mkpath(QDir::home().filePath(".ssh"));
    const QString config = QDir::home().filePath(".ssh/config");
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("Host uno\n  HostName 10.0.0.1\n");
    }
    {
        apoyo::LimiteDeArchivo limite(10);
        lib->primeraSincronizacionLista();
    }
    EXPECT_EQ(lib->servidores().size(), 1);
    EXPECT_FALSE(prefs->contiene("sshConfigImportado"));
    EXPECT_EQ(avisos.tomar().size(), 1);

    // The next start finds the book still empty and imports again, this time for good.
    abrir();
    EXPECT_TRUE(lib->servidores().isEmpty());
    lib->primeraSincronizacionLista();
    EXPECT_EQ(lib->servidores().size(), 1);
    EXPECT_TRUE(prefs->booleano("sshConfigImportado"));
    QFile::remove(config);
}

// The predecessor's keyring items: a keyring that does not answer is not taken for an
// empty one. Run in a child whose session bus leads nowhere.
TEST(Mudanza, AKeyringThatDoesNotAnswerLeavesTheMigrationPending) {
    apoyo::CarpetaTemporal tmp;
    auto entorno = QProcessEnvironment::systemEnvironment();
    entorno.insert(QStringLiteral("PELLMORA_PRUEBA_MUDANZA"), tmp.archivo(QStringLiteral("prefs.json")));
    entorno.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + tmp.archivo(QStringLiteral("nadie")));
    const auto r = apoyo::correr(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Mudanza.Hija")}, entorno);
    ASSERT_EQ(r.estado, 0) << r.salida.constData();
    ASSERT_TRUE(r.salida.contains("[  PASSED  ] 1 test")) << r.salida.constData();
    Preferencias prefs(tmp.archivo(QStringLiteral("prefs.json")));
    EXPECT_FALSE(prefs.contiene(QStringLiteral("llaveroMudado")));
}

TEST(Mudanza, Hija) {
    const QString archivo = qEnvironmentVariable("PELLMORA_PRUEBA_MUDANZA");
    if (archivo.isEmpty()) GTEST_SKIP() << "run by AKeyringThatDoesNotAnswerLeavesTheMigrationPending";
    Preferencias prefs(archivo);
    prefs.fijar(QStringLiteral("otra"), 1);  // the file exists, so a missing flag is a real answer
    EXPECT_EQ(Llavero::mudarDeMistrune(prefs), 0);
}

// 60 hosts of ~/.ssh/config sharing one key file and 2 with another: ssh-keygen looks at
// each distinct key once, beside the main thread, which keeps running meanwhile.
TEST_F(Guardado, ImportInspectsEachDistinctKeyOnceBesideTheMainThread) {
    REQUIERE_CAJA();
    const QString ssh = QDir::home().filePath(".ssh");
    QDir().mkpath(ssh);
    for (const char* n : {"id_comun", "id_otra"}) {
        QFile::remove(ssh + "/" + n);
        QFile::remove(ssh + "/" + n + ".pub");
        ASSERT_EQ(apoyo::correr("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", ssh + "/" + n}).estado, 0);
    }
    QByteArray config;
    for (int i = 0; i < 62; ++i)
        config += QStringLiteral("Host h%1\n  IdentityFile ~/.ssh/%2\n").arg(i).arg(i < 60 ? "id_comun" : "id_otra").toUtf8();
    {
        QFile f(ssh + "/config");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(config);
    }
    // A stand-in ssh-keygen that counts its runs and waits until the test lets it go.
    const QString cuenta = tmp.archivo("corridas"), paso = tmp.archivo("paso");
    const QString envoltura = tmp.archivo("ssh-keygen");
    ASSERT_TRUE(tmp.escribir("ssh-keygen",
                             QStringLiteral("#!/bin/sh\necho x >> '%1'\nwhile [ ! -e '%2' ]; do sleep 0.02; done\nexec /usr/bin/ssh-keygen \"$@\"\n")
                                 .arg(cuenta, paso)
                                 .toUtf8(),
                             0700));
    const QString antes = Programas::ruta("ssh-keygen");
    Programas::fijar("ssh-keygen", envoltura);

    EXPECT_EQ(lib->importarSSHConfig(), 62);
    // Back on the main loop at once, with the keys still being looked at.
    bool turno = false;
    QTimer::singleShot(0, [&] { turno = true; });
    EXPECT_TRUE(apoyo::esperar([&] { return turno; }, 5000));
    for (const Servidor& s : lib->servidores()) EXPECT_FALSE(s.llaveID);

    QFile(paso).open(QIODevice::WriteOnly);
    EXPECT_TRUE(apoyo::esperar([&] {
        for (const Servidor& s : lib->servidores())
            if (!s.llaveID) return false;
        return true;
    }, 30000));
    Programas::fijar("ssh-keygen", antes);
    ASSERT_EQ(lib->llaves().size(), 2);
    QFile f(cuenta);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count('\n'), 4);  // two keys, two runs each (-y, then -l)
    EXPECT_EQ(lib->servidores()[0].llaveID, lib->servidores()[59].llaveID);
    EXPECT_NE(lib->servidores()[0].llaveID, lib->servidores()[61].llaveID);
    EXPECT_EQ(lib->llaves()[0].nombre, QStringLiteral("id_comun"));
    for (const Servidor& s : lib->servidores()) EXPECT_TRUE(nube->pendientes().contains(textoUUID(s.id)));
    for (const Llave& k : QList<Llave>(lib->llaves())) lib->borrar(k);
    QDir(ssh).removeRecursively();
}
