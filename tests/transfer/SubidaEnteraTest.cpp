// Uploads and copies that end half way, against the test sshd: the target folder is left as
// it was but for the items that arrived whole, whether the batch was cancelled, its
// connection dropped, or it was to replace items there. What a transfer that died left is
// removed by the next upload into that folder, and names of every kind reach their place.
#include "transfer/Transferencias.h"

#include "platform/Programas.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using apoyo::arbol;
using apoyo::esperarHecho;

constexpr qint64 kMega = qint64(1) << 20;

// The folders uploads work in, left in a remote folder.
QStringList restos(const QString& carpeta) {
    return QDir(carpeta).entryList({QStringLiteral(".pellmora-*")}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A file that streams `tamano` bytes and takes no room on the disk here.
bool disperso(const QString& ruta, qint64 tamano) {
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) && f.resize(tamano);
}

bool escribir(const QString& ruta, const QByteArray& datos) {
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) && f.write(datos) == datos.size();
}

QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no es un archivo>");
}

Transferencia* archivo(const Lote* l, const QString& nombre) {
    for (Transferencia* t : l->archivos())
        if (t->nombre() == nombre) return t;
    return nullptr;
}

bool es(const Transferencia* t, Transferencia::Estado::Caso caso) { return t && t->estado().es(caso); }

class SubidaEntera : public ::testing::Test {
protected:
    void SetUp() override {
        apoyo::abrirRemota(remota, cliente);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(cliente->ruta(), remota->ruta) << cliente->error().value_or(QString()).toStdString();
    }

    Lote* ultimoLote(const ClienteSFTP& c) const { return c.lotes().isEmpty() ? nullptr : c.lotes().last(); }

    // After an upload of "primero" and a big "grande" over an old one was cut in the big file:
    // the item that had arrived is in place and the one it cut is the old file, whole.
    void soloLoEntero() const {
        QFile primero(remota->archivo(QStringLiteral("primero")));
        ASSERT_TRUE(primero.open(QIODevice::ReadOnly));
        EXPECT_EQ(primero.readAll(), "primero");
        QFile grande(remota->archivo(QStringLiteral("grande")));
        ASSERT_TRUE(grande.open(QIODevice::ReadOnly));
        EXPECT_EQ(grande.readAll(), "viejo");
    }

    // A drop of local items on the pane, as the user makes it: the question about the items
    // already there is answered "Reemplazar" (and noted); the batch is cancelled once
    // `listo` holds for it. False when it never got that far or never ended.
    bool soltarYCancelar(const QList<QUrl>& urls, const std::function<bool(const Lote*)>& listo) {
        bool fin = false;
        const qsizetype antes = cliente->lotes().size();
        Transferencias::ejecutar({}, urls, cliente.get(), {cliente.get()}, nullptr,
                                 [this](const QStringList& nombres, bool remoto) {
                                     preguntados << nombres;
                                     EXPECT_TRUE(remoto);
                                     return Transferencias::Reemplazo::reemplazar;
                                 },
                                 [&] { fin = true; });
        const bool enMarcha = apoyo::esperar([&] { return cliente->lotes().size() > antes && listo(ultimoLote(*cliente)); }, 60000);
        if (cliente->lotes().size() > antes) {
            Lote* l = ultimoLote(*cliente);
            EXPECT_TRUE(l->cancelar());
            if (l->cancelar()) l->cancelar()();
        }
        return apoyo::esperar([&] { return fin; }, 60000) && enMarcha;
    }

    void TearDown() override {
        // Names that are no UTF-8 are beyond QDir's removal.
        QProcess::execute(QStringLiteral("/bin/chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), QStringLiteral("--"), local.ruta()});
        QProcess::execute(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), QStringLiteral("--"), local.archivo(QStringLiteral("ida"))});
    }

    apoyo::CarpetaTemporal local;
    std::unique_ptr<apoyo::CarpetaRemota> remota;
    std::unique_ptr<ClienteSFTP> cliente;
    QList<QStringList> preguntados;
};

// The case of the report: a big file cancelled half way, new or replacing a file or a
// folder that was there. The folder is as it was the moment the batch has ended.
TEST_F(SubidaEntera, CancelarUnArchivoGrandeDejaLaCarpetaComoEstaba) {
    const QString nombre = QStringLiteral("grande-local.bin");
    ASSERT_TRUE(disperso(local.archivo(nombre), qint64(8) << 30));
    const struct {
        const char* caso;
        const char* preparar;  // run in the remote folder beforehand
    } casos[] = {
        {"nuevo", "echo otro > otro"},
        {"sobre un archivo", "echo otro > otro && printf 'el viejo' > grande-local.bin"},
        {"sobre una carpeta", "echo otro > otro && mkdir -p grande-local.bin/sub && echo dentro > grande-local.bin/sub/f"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        apoyo::CarpetaRemota carpeta(ServidorSSH::compartido());
        ASSERT_TRUE(carpeta.correrComo(QStringLiteral("cd ") + Comillas::shell(carpeta.ruta) + QStringLiteral(" && ") +
                                       QString::fromUtf8(c.preparar)));
        ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(carpeta.ruta, h); }));
        const auto antes = arbol(carpeta.ruta);
        preguntados.clear();

        ASSERT_TRUE(soltarYCancelar({QUrl::fromLocalFile(local.archivo(nombre))}, [](const Lote* l) { return l->hecho() > 64 * kMega; }));
        EXPECT_EQ(preguntados, antes.size() > 1 ? QList<QStringList>{{nombre}} : QList<QStringList>{});
        Lote* l = ultimoLote(*cliente);
        EXPECT_TRUE(l->terminado());
        // Stopped, not failed: the file waits as it did, and nothing reads as an error.
        EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
        EXPECT_TRUE(l->detenido());
        EXPECT_EQ(l->archivos().first()->estado(), Transferencia::Estado::pendiente());
        EXPECT_FALSE(cliente->error()) << cliente->error().value_or(QString()).toStdString();
        EXPECT_FALSE(cliente->ocupado());
        // Neither a cut file nor the folder it was cut in, and the old item whole.
        EXPECT_EQ(arbol(carpeta.ruta), antes);
        EXPECT_EQ(restos(carpeta.ruta), QStringList());
        for (const Remoto& e : cliente->entradas()) EXPECT_FALSE(e.nombre.startsWith(QStringLiteral(".pellmora-"))) << "the pane lists it";
    }
}

// What an item replaced may take the server minutes to remove (a folder of a hundred
// thousand files): here the server's rm waits until the test lets it go, well past the time
// a cancelled batch gives the server to finish. Cancelled on the big file, after a folder and
// a file had taken their places over a folder each: their rows read done and the cut file's
// row reads waiting, as the server holds them, and the pane never lists the folder the
// upload works in, however long that folder stays.
TEST_F(SubidaEntera, LoQueSeReemplazaTardaEnIrseYLasFilasDicenLoQueHay) {
    apoyo::CarpetaRemota ayuda(ServidorSSH::compartido());
    const QString retener = ayuda.archivo(QStringLiteral("retener"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/rm"), ayuda.archivo(QStringLiteral("rm-real"))));
    ASSERT_TRUE(escribir(retener, {}));
    ASSERT_TRUE(escribir(ayuda.archivo(QStringLiteral("rm")),
                         QStringLiteral("#!/bin/sh\nwhile [ -e %1 ]; do sleep 0.1; done\nexec %2 \"$@\"\n")
                             .arg(Comillas::shell(retener), Comillas::shell(ayuda.archivo(QStringLiteral("rm-real"))))
                             .toUtf8()));
    for (const char* n : {"rm", "rm-real"})
        ASSERT_EQ(::chmod(QFile::encodeName(ayuda.archivo(QString::fromLatin1(n))).constData(), 0755), 0);
    std::unique_ptr<ServidorSSH> lento = ServidorSSH::conCarpetas({{ayuda.archivo(QStringLiteral("rm")), QStringLiteral("/usr/bin/rm")}});
    REQUIERE_SSHD(*lento);
    // Whatever becomes of the test, the server's rm goes on and this client goes before its server.
    struct Soltar {
        QString retener;
        ~Soltar() { QFile::remove(retener); }
    } soltar{retener};
    struct Cerrar {
        std::unique_ptr<ClienteSFTP>& cliente;
        ~Cerrar() { cliente.reset(); }
    } cerrar{cliente};
    lento->usarEnvolturas();
    cliente = std::make_unique<ClienteSFTP>(apoyo::registroDe(*lento));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(remota->ruta, h); }));
    ASSERT_EQ(cliente->ruta(), remota->ruta) << cliente->error().value_or(QString()).toStdString();

    const QString ida = local.archivo(QStringLiteral("ida"));
    ASSERT_TRUE(escribir(ida + QStringLiteral("/datos/a"), "a nuevo"));
    ASSERT_TRUE(escribir(ida + QStringLiteral("/datos/sub/b"), "b"));
    ASSERT_TRUE(escribir(ida + QStringLiteral("/otro"), "otro nuevo"));
    ASSERT_TRUE(disperso(ida + QStringLiteral("/grande"), qint64(8) << 30));
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) +
                                   QStringLiteral(" && mkdir -p datos/sub otro && printf 'a viejo' > datos/a && echo solo > datos/solo-viejo && "
                                                  "echo dentro > otro/dentro && printf viejo > grande")));
    QList<QUrl> urls;
    for (const QString& n : {QStringLiteral("datos"), QStringLiteral("otro"), QStringLiteral("grande")})
        urls << QUrl::fromLocalFile(ida + QLatin1Char('/') + n);
    ASSERT_TRUE(soltarYCancelar(urls, [](const Lote* l) {
        const Transferencia* t = archivo(l, QStringLiteral("grande"));
        return es(t, Transferencia::Estado::Caso::activa) && t->hecho() > 64 * kMega;
    }));
    EXPECT_EQ(preguntados, (QList<QStringList>{{QStringLiteral("datos"), QStringLiteral("otro"), QStringLiteral("grande")}}));
    ASSERT_FALSE(restos(remota->ruta).isEmpty()) << "nothing held the removal: the case is not tested";

    // The server holds the new folder and the new file, and the old big file, whole.
    EXPECT_EQ(arbol(remota->archivo(QStringLiteral("datos"))), arbol(ida + QStringLiteral("/datos")));
    EXPECT_EQ(leer(remota->archivo(QStringLiteral("otro"))), "otro nuevo");
    EXPECT_EQ(leer(remota->archivo(QStringLiteral("grande"))), "viejo");

    // The rows say the same.
    const Lote* l = ultimoLote(*cliente);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->terminado());
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    EXPECT_FALSE(cliente->error()) << cliente->error().value_or(QString()).toStdString();
    const struct {
        const char* nombre;
        Transferencia::Estado::Caso estado;
    } filas[] = {{"datos/a", Transferencia::Estado::Caso::lista},
                 {"datos/sub/b", Transferencia::Estado::Caso::lista},
                 {"otro", Transferencia::Estado::Caso::lista},
                 {"grande", Transferencia::Estado::Caso::pendiente}};
    ASSERT_EQ(l->archivos().size(), qsizetype(std::size(filas)));
    for (const auto& f : filas) EXPECT_TRUE(es(archivo(l, QString::fromLatin1(f.nombre)), f.estado)) << f.nombre;
    EXPECT_TRUE(l->detenido());

    // The pane, as the upload left it and listed anew, shows the user's items alone while the
    // upload's folder is still there.
    auto vistos = [this] {
        QStringList r;
        for (const Remoto& e : cliente->entradas()) r << e.nombre;
        return r.join(QLatin1Char('|')).toStdString();
    };
    EXPECT_EQ(vistos(), "datos|grande|otro");
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    EXPECT_EQ(vistos(), "datos|grande|otro");
    EXPECT_FALSE(restos(remota->ruta).isEmpty());

    // Let go, the server removes what was replaced and nothing else.
    QFile::remove(retener);
    EXPECT_TRUE(apoyo::esperar([&] { return restos(remota->ruta).isEmpty(); }, 60000)) << "the upload's folder stayed";
    EXPECT_EQ(arbol(remota->archivo(QStringLiteral("datos"))), arbol(ida + QStringLiteral("/datos")));
    EXPECT_TRUE(QFileInfo(remota->archivo(QStringLiteral("otro"))).isFile());
    EXPECT_EQ(QFileInfo(remota->archivo(QStringLiteral("grande"))).size(), 5);
}

// Several items, cancelled on the third: the first two are in place whole (one of them over
// an old file), the third and the fourth are not, and what they were to replace stays.
TEST_F(SubidaEntera, CanceladaTrasSusPrimerosElementos) {
    const QString ida = local.archivo(QStringLiteral("ida"));
    ASSERT_TRUE(escribir(ida + QStringLiteral("/uno"), "uno nuevo"));
    const QString dos = QStringLiteral("carpeta 'dos'");
    ASSERT_TRUE(escribir(ida + QLatin1Char('/') + dos + QStringLiteral("/con\nsalto"), "a"));
    ASSERT_TRUE(escribir(ida + QLatin1Char('/') + dos + QStringLiteral("/solo lectura/dentro"), QByteArray(300000, 'b')));
    ASSERT_TRUE(escribir(ida + QLatin1Char('/') + dos + QStringLiteral("/\"x\""), "c"));
    const QByteArray noUtf8 = QFile::encodeName(ida + QLatin1Char('/') + dos) + "/caf\xe9";
    ASSERT_EQ(::close(::open(noUtf8.constData(), O_WRONLY | O_CREAT, 0644)), 0);
    ASSERT_EQ(::symlink("con\nsalto", QFile::encodeName(ida + QLatin1Char('/') + dos + QStringLiteral("/enlace")).constData()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ida + QLatin1Char('/') + dos + QStringLiteral("/solo lectura")).constData(), 0555), 0);
    ASSERT_TRUE(escribir(ida + QStringLiteral("/tres/a"), "a"));
    ASSERT_TRUE(disperso(ida + QStringLiteral("/tres/grande"), qint64(8) << 30));
    ASSERT_TRUE(escribir(ida + QStringLiteral("/cuatro"), "cuatro nuevo"));

    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) +
                                   QStringLiteral(" && printf 'uno viejo' > uno && mkdir tres && echo viejo > tres/viejo && "
                                                  "printf 'cuatro viejo' > cuatro")));
    const auto antes = arbol(remota->ruta);

    QList<QUrl> urls;
    for (const QString& n : {QStringLiteral("uno"), dos, QStringLiteral("tres"), QStringLiteral("cuatro")})
        urls << QUrl::fromLocalFile(ida + QLatin1Char('/') + n);
    ASSERT_TRUE(soltarYCancelar(urls, [](const Lote* l) {
        const Transferencia* t = archivo(l, QStringLiteral("tres/grande"));
        return es(t, Transferencia::Estado::Caso::activa) && t->hecho() > 64 * kMega;
    }));
    ASSERT_EQ(preguntados.size(), 1);
    EXPECT_EQ(preguntados.first(), (QStringList{QStringLiteral("uno"), QStringLiteral("tres"), QStringLiteral("cuatro")}));

    // In place, whole: the first two.
    QFile uno(remota->archivo(QStringLiteral("uno")));
    ASSERT_TRUE(uno.open(QIODevice::ReadOnly));
    EXPECT_EQ(uno.readAll(), "uno nuevo");
    EXPECT_EQ(arbol(remota->archivo(dos)), arbol(ida + QLatin1Char('/') + dos));
    struct stat st{};
    ASSERT_EQ(::lstat((QFile::encodeName(remota->archivo(dos)) + "/caf\xe9").constData(), &st), 0) << "a name that is no UTF-8";
    ASSERT_EQ(::lstat(QFile::encodeName(remota->archivo(dos + QStringLiteral("/solo lectura"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    // As they were: the cut one and the one after it (the big file is not read here: the
    // tree of the local side would take its 8 GiB).
    auto ahora = arbol(remota->ruta);
    for (auto it = ahora.begin(); it != ahora.end();)
        it = QString::fromStdString(it->first).startsWith(dos) || it->first == "uno" ? ahora.erase(it) : std::next(it);
    auto esperado = antes;
    esperado.erase("uno");
    EXPECT_EQ(ahora, esperado);
    EXPECT_EQ(restos(remota->ruta), QStringList());

    // The rows say the same: the files of the cut folder did not arrive, not even the one
    // that had passed whole; they wait, as a stopped batch's files do.
    const Lote* l = ultimoLote(*cliente);
    EXPECT_TRUE(es(archivo(l, QStringLiteral("uno")), Transferencia::Estado::Caso::lista));
    EXPECT_TRUE(es(archivo(l, dos + QStringLiteral("/\"x\"")), Transferencia::Estado::Caso::lista));
    for (const QString& n : {QStringLiteral("tres/a"), QStringLiteral("tres/grande"), QStringLiteral("cuatro")})
        EXPECT_TRUE(es(archivo(l, n), Transferencia::Estado::Caso::pendiente)) << n.toStdString();
}

// The connection goes while the stream flows (its ssh killed, as a network would): the
// server still puts the whole items in place and clears the rest away on its own.
TEST_F(SubidaEntera, ConexionCaidaDejaSoloLoEntero) {
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("primero")), "primero"));
    ASSERT_TRUE(disperso(local.archivo(QStringLiteral("grande")), qint64(8) << 30));
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && printf viejo > grande")));
    bool fin = false;
    Transferencias::subir(*cliente, {QUrl::fromLocalFile(local.archivo(QStringLiteral("primero"))), QUrl::fromLocalFile(local.archivo(QStringLiteral("grande")))},
                          [&] { fin = true; });
    Lote* l = ultimoLote(*cliente);
    ASSERT_TRUE(l);
    ASSERT_TRUE(apoyo::esperar([&] { return l->archivos().at(1)->hecho() > 64 * kMega; }, 60000));
    // The stream's ssh is the one whose command names the remote folder.
    int muertos = 0;
    for (const QString& p : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(p));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> args = f.readAll().split('\0');
        if (!args.isEmpty() && args.first().endsWith("ssh") && args.join(' ').contains(QFile::encodeName(remota->ruta)) &&
            args.join(' ').contains("tar xf -") && ::kill(p.toInt(), SIGKILL) == 0)
            ++muertos;
    }
    ASSERT_EQ(muertos, 1);
    ASSERT_TRUE(apoyo::esperar([&] { return fin; }, 60000));
    EXPECT_TRUE(l->error());
    EXPECT_TRUE(apoyo::esperar([&] { return restos(remota->ruta).isEmpty(); }, 30000)) << "the server left its folder";
    soloLoEntero();
}

// What transfers that died left (a server that went down) goes with the next upload into
// the folder; what is not certainly such a leftover stays: the folder of an upload still
// at work, one of another account, one named otherwise.
TEST_F(SubidaEntera, LaSiguienteSubidaBorraLoQueDejoUnaMuerta) {
    // A shell of the account's that is still running, and a process id that is not.
    QByteArray salida;
    ASSERT_TRUE(ServidorSSH::compartido().comando(ServidorSSH::usuarioLlave(), QStringLiteral("nohup sleep 300 >/dev/null 2>&1 & echo $!"), &salida));
    const int vivo = salida.trimmed().toInt();
    ASSERT_GT(vivo, 0);
    int muerto = 4000000;
    while (muerto > 1 && !(::kill(muerto, 0) != 0 && errno == ESRCH)) --muerto;
    auto id = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    const QString muerta = QStringLiteral(".pellmora-%1-%2").arg(id()).arg(muerto);
    const QString viva = QStringLiteral(".pellmora-%1-%2").arg(id()).arg(vivo);
    const QString ajena = QStringLiteral(".pellmora-%1-%2").arg(id()).arg(muerto);
    const QString otra = QStringLiteral(".pellmora-%1").arg(id());
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && mkdir -p ") +
                                   Comillas::shell(QStringList{muerta + QStringLiteral("/sub"), viva, otra}) + QStringLiteral(" && echo x > ") +
                                   Comillas::shell(muerta + QStringLiteral("/sub/cortado")) + QStringLiteral(" && chmod 500 ") +
                                   Comillas::shell(muerta + QStringLiteral("/sub")) + QStringLiteral(" && echo y > .pellmora-nota")));
    // The test runs as root, as the server's other accounts' owner would.
    ASSERT_TRUE(QDir().mkpath(remota->archivo(ajena)));
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("nuevo")), "nuevo"));

    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::subir(*cliente, {QUrl::fromLocalFile(local.archivo(QStringLiteral("nuevo")))}, h); }));
    EXPECT_FALSE(ultimoLote(*cliente)->error()) << ultimoLote(*cliente)->error().value_or(QString()).toStdString();
    QStringList quedan = QDir(remota->ruta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    quedan.sort();
    QStringList esperadas{viva, ajena, otra, QStringLiteral(".pellmora-nota"), QStringLiteral("nuevo")};
    esperadas.sort();
    EXPECT_EQ(quedan, esperadas);
    ::kill(vivo, SIGKILL);
    QDir(remota->archivo(ajena)).removeRecursively();
}

// Names of every kind, as top-level items that are new or replace a file, a folder or a
// link, through the server's shell (bash) and through a plain POSIX sh run here with the
// same command: each lands under its exact name, and the item it replaced is gone.
TEST_F(SubidaEntera, NombresDificilesLleganASuSitio) {
    const QStringList nombres = {
        QStringLiteral("con espacio "),   QStringLiteral("comilla'simple"), QStringLiteral("comilla\"doble"),
        QStringLiteral("barra\\invertida"), QStringLiteral("-guion"),        QStringLiteral("línea\nnueva"),
        QStringLiteral("tab\there"),      QStringLiteral("$(touch PWNED)"), QStringLiteral("*"),
        QStringLiteral(".pellmora-nombre"), QStringLiteral("ñandú"),
    };
    // What stands there before: nothing, a file, a folder, a link to a folder.
    enum class Antes { nada, archivo, carpeta, enlace };
    const Antes antesDe[] = {Antes::nada, Antes::archivo, Antes::carpeta, Antes::enlace};
    const QString ida = local.archivo(QStringLiteral("ida"));
    QList<QUrl> urls;
    for (int i = 0; i < nombres.size(); ++i) {
        // Odd places hold folders (with a name that is no UTF-8 inside), even ones files.
        const QString ruta = ida + QLatin1Char('/') + nombres[i];
        if (i % 2) {
            ASSERT_TRUE(escribir(ruta + QStringLiteral("/f"), nombres[i].toUtf8()));
            const QByteArray raro = QFile::encodeName(ruta) + "/\xff\xfe";
            ASSERT_EQ(::close(::open(raro.constData(), O_WRONLY | O_CREAT, 0644)), 0);
        } else {
            ASSERT_TRUE(escribir(ruta, nombres[i].toUtf8()));
        }
        urls << QUrl::fromLocalFile(ruta);
    }

    const struct {
        const char* via;
        bool aqui;  // run by /bin/sh on this machine instead of the server's shell
    } vias[] = {{"servidor", false}, {"sh de aquí", true}};
    for (const auto& v : vias) {
        SCOPED_TRACE(v.via);
        apoyo::CarpetaRemota carpeta(ServidorSSH::compartido());
        const QString objetivo = carpeta.archivo(QStringLiteral("objetivo"));
        QDir().mkpath(carpeta.archivo(QStringLiteral("objetivo")));
        for (int i = 0; i < nombres.size(); ++i) {
            const QString r = objetivo + QLatin1Char('/') + nombres[i];
            switch (antesDe[(i / 2) % 4]) {
            case Antes::nada: break;
            case Antes::archivo: ASSERT_TRUE(escribir(r, "viejo")); break;
            case Antes::carpeta: ASSERT_TRUE(escribir(r + QStringLiteral("/viejo"), "viejo")); break;
            case Antes::enlace: ASSERT_EQ(::symlink("..", QFile::encodeName(r).constData()), 0); break;
            }
        }
        // The server's account owns what it replaces.
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/chown"), {QStringLiteral("-R"), QStringLiteral("-h"), ServidorSSH::usuarioLlave() + QStringLiteral(":"),
                                                                  carpeta.ruta}), 0);
        ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(objetivo, h); }));
        if (v.aqui) {
            // The same stream and command, here: tar makes the stream with its marks as the
            // upload does, /bin/sh runs what the server's shell would.
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            apoyo::CarpetaTemporal marcas;
            QStringList args{QStringLiteral("cf"), QStringLiteral("-"), QStringLiteral("--no-unquote"), QStringLiteral("--blocking-factor=128")};
            for (int i = 0; i < nombres.size(); ++i) {
                const QString m = QStringLiteral(".pellmora-%1-%2").arg(id).arg(i);
                ASSERT_TRUE(escribir(marcas.archivo(m), {}));
                args << QStringLiteral("-C") << ida << QStringLiteral("--add-file=") + nombres[i] << QStringLiteral("-C") << marcas.ruta()
                     << QStringLiteral("--add-file=") + m;
            }
            QProcess productor, consumidor;
            productor.setStandardOutputProcess(&consumidor);
            consumidor.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), Transferencias::ordenRecibir(objetivo, id, nombres)});
            productor.start(Programas::ruta(QStringLiteral("tar")), args);
            ASSERT_TRUE(productor.waitForFinished(60000));
            ASSERT_TRUE(consumidor.waitForFinished(60000));
            EXPECT_EQ(consumidor.exitCode(), 0) << consumidor.readAllStandardError().toStdString();
        } else {
            ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::subir(*cliente, urls, h); }));
            EXPECT_FALSE(ultimoLote(*cliente)->error()) << ultimoLote(*cliente)->error().value_or(QString()).toStdString();
        }
        auto visto = arbol(objetivo);
        // As root, tar here keeps the files' owner; the server's account is who uploads.
        EXPECT_EQ(visto, arbol(ida));
        EXPECT_FALSE(QFile::exists(objetivo + QStringLiteral("/PWNED")));
        // Nothing went through the links to the folder above.
        EXPECT_EQ(QDir(carpeta.ruta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList{QStringLiteral("objetivo")});
        EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("PWNED"))));
    }
}

// An upload that fails with nothing put in place: every row reads failed, none done, and
// the failure says why in the words of the user's folder: a folder the account cannot
// write (the reason names that folder, not the upload's own hidden one), and a full disk
// (tar's reason, which it could not write down on that disk).
TEST_F(SubidaEntera, UnaSubidaFallidaNoDaNadaPorLlegado) {
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("ida/a")), "a"));
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("ida/carpeta/b")), "b"));
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("ida/grande")), QByteArray(3 << 20, 'g')));
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("ida/z")), "z"));
    QList<QUrl> urls;
    for (const QString& n : {QStringLiteral("a"), QStringLiteral("carpeta"), QStringLiteral("grande"), QStringLiteral("z")})
        urls << QUrl::fromLocalFile(local.archivo(QStringLiteral("ida/") + n));

    // A small disk of the test account's own, mounted over a folder of the remote one.
    struct Disco {
        QString punto;
        bool montado = false;
        ~Disco() {
            if (montado) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), punto});
        }
    };
    const struct {
        const char* caso;
        bool discoLleno;
        const char* motivo;
    } casos[] = {{"carpeta sin escritura", false, "no hay permiso para escribir en «"}, {"disco lleno", true, "no queda espacio en el disco."}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        apoyo::CarpetaRemota carpeta(ServidorSSH::compartido());
        Disco disco;
        QString destino = carpeta.ruta;
        if (c.discoLleno) {
            destino = carpeta.archivo(QStringLiteral("pequeño"));
            ASSERT_TRUE(carpeta.correrComo(QStringLiteral("mkdir ") + Comillas::shell(destino)));
            const struct passwd* pw = ::getpwnam(ServidorSSH::usuarioLlave().toUtf8().constData());
            ASSERT_TRUE(pw);
            disco.punto = destino;
            disco.montado = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                                     QStringLiteral("size=1m,mode=0755,uid=%1,gid=%2").arg(pw->pw_uid).arg(pw->pw_gid),
                                                                     QStringLiteral("tmpfs"), destino}) == 0;
            if (!disco.montado) GTEST_SKIP() << "no tmpfs can be mounted here";
        } else {
            ASSERT_TRUE(carpeta.correrComo(QStringLiteral("chmod 555 ") + Comillas::shell(destino)));
        }
        ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(destino, h); }));
        ASSERT_EQ(cliente->ruta(), destino);
        const auto antes = arbol(destino);

        ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::subir(*cliente, urls, h); }));
        const Lote* l = ultimoLote(*cliente);
        ASSERT_TRUE(l);
        EXPECT_TRUE(l->terminado());
        ASSERT_TRUE(l->error());
        EXPECT_TRUE(l->error()->contains(QString::fromUtf8(c.motivo))) << l->error()->toStdString();
        EXPECT_FALSE(l->error()->contains(QStringLiteral("terminó con error"))) << l->error()->toStdString();
        EXPECT_FALSE(l->error()->contains(QStringLiteral(".pellmora-"))) << l->error()->toStdString();
        if (!c.discoLleno) {
            EXPECT_TRUE(l->error()->contains(QStringLiteral("«") + QFileInfo(destino).fileName() + QStringLiteral("»")))
                << l->error()->toStdString();
        }
        EXPECT_TRUE(cliente->error() && cliente->error()->contains(QString::fromUtf8(c.motivo)));
        ASSERT_EQ(l->archivos().size(), 4);
        for (const Transferencia* t : l->archivos())
            EXPECT_TRUE(es(t, Transferencia::Estado::Caso::error)) << t->nombre().toStdString();
        EXPECT_EQ(l->listos(), 0);
        EXPECT_FALSE(l->resumen().startsWith(QStringLiteral("Subidos"))) << l->resumen().toStdString();
        EXPECT_EQ(arbol(destino), antes);
        EXPECT_EQ(restos(destino), QStringList());
        if (!c.discoLleno) carpeta.correrComo(QStringLiteral("chmod 755 ") + Comillas::shell(destino));
    }
}

// The pane's status line after an upload the server could not take says why in words, as
// the other reasons read: a folder the account cannot write, and one big file on a disk too
// small for it (tar could write only part of a block there, and gave no reason of its own).
TEST_F(SubidaEntera, UnaSubidaQueElServidorNoTomaLoDiceEnPalabras) {
    ASSERT_TRUE(disperso(local.archivo(QStringLiteral("archivo10m.bin")), 10 * kMega));
    const struct passwd* pw = ::getpwnam(ServidorSSH::usuarioLlave().toUtf8().constData());
    ASSERT_TRUE(pw);
    const struct {
        const char* carpeta;
        bool discoPequeno;
        const char* razon;
    } casos[] = {
        {"solo-lectura", false, "no hay permiso para escribir en «solo-lectura»."},
        {"disco-lleno", true, "no se pudo escribir «archivo10m.bin»: no queda espacio en el disco."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.carpeta);
        const QString destino = remota->archivo(QString::fromUtf8(c.carpeta));
        ASSERT_TRUE(remota->correrComo(QStringLiteral("mkdir ") + Comillas::shell(destino)));
        // Unmounted whatever the test's outcome.
        struct Montaje {
            QString punto;
            ~Montaje() {
                if (!punto.isEmpty()) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), punto});
            }
        } montaje;
        if (c.discoPequeno) {
            const bool montado = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                               QStringLiteral("size=1m,mode=0755,uid=%1,gid=%2").arg(pw->pw_uid).arg(pw->pw_gid),
                                                               QStringLiteral("tmpfs"), destino}) == 0;
            if (!montado) GTEST_SKIP() << "no tmpfs can be mounted here";
            montaje.punto = destino;
        } else {
            ASSERT_TRUE(remota->correrComo(QStringLiteral("chmod 555 ") + Comillas::shell(destino)));
        }
        ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(destino, h); }));
        ASSERT_EQ(cliente->ruta(), destino);
        ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::subir(*cliente, {QUrl::fromLocalFile(local.archivo(QStringLiteral("archivo10m.bin")))}, h); }));
        const Lote* l = ultimoLote(*cliente);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->error(), QString::fromUtf8(c.razon));
        EXPECT_EQ(cliente->error(), QStringLiteral("Subida falló: ") + QString::fromUtf8(c.razon));
        EXPECT_EQ(restos(destino), QStringList());
        if (!c.discoPequeno) remota->correrComo(QStringLiteral("chmod 755 ") + Comillas::shell(destino));
    }
}

// An upload that replaces a link to a folder replaces the link: what the link pointed to
// keeps its modes, however read-only, and its files.
TEST_F(SubidaEntera, ReemplazarUnEnlaceNoTocaLoQueApunta) {
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) +
                                   QStringLiteral(" && mkdir -p protegida/sub && printf llave > protegida/llave && printf solo > protegida/solo && "
                                                  "chmod 600 protegida/llave && chmod 444 protegida/solo && chmod 555 protegida/sub && "
                                                  "chmod 555 protegida && ln -s protegida enlace && ln -s protegida otro")));
    auto modos = [this] {
        std::map<std::string, unsigned> r;
        for (const char* n : {"protegida", "protegida/llave", "protegida/solo", "protegida/sub"}) {
            struct stat st{};
            if (::lstat(QFile::encodeName(remota->archivo(QString::fromUtf8(n))).constData(), &st) == 0) r[n] = st.st_mode & 07777;
        }
        return r;
    };
    const auto antes = modos();
    ASSERT_EQ(antes.size(), 4u);
    const auto arbolAntes = arbol(remota->archivo(QStringLiteral("protegida")));
    // A file over one link, a folder over the other.
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("ida/enlace")), "nuevo"));
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("ida/otro/f")), "f"));
    ASSERT_TRUE(esperarHecho([&](auto h) {
        Transferencias::subir(*cliente, {QUrl::fromLocalFile(local.archivo(QStringLiteral("ida/enlace"))),
                                         QUrl::fromLocalFile(local.archivo(QStringLiteral("ida/otro")))}, h);
    }));
    const Lote* l = ultimoLote(*cliente);
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->error()) << l->error()->toStdString();
    EXPECT_EQ(l->listos(), 2);
    QFileInfo enlace(remota->archivo(QStringLiteral("enlace")));
    EXPECT_FALSE(enlace.isSymLink());
    EXPECT_TRUE(enlace.isFile());
    EXPECT_TRUE(QFileInfo(remota->archivo(QStringLiteral("otro"))).isDir());
    EXPECT_FALSE(QFileInfo(remota->archivo(QStringLiteral("otro"))).isSymLink());
    EXPECT_EQ(modos(), antes);
    EXPECT_EQ(arbol(remota->archivo(QStringLiteral("protegida"))), arbolAntes);
    EXPECT_EQ(restos(remota->ruta), QStringList());
}

// A copy through this machine cancelled while it uploads: what the target already has
// whole stays, the rest is as it was.
TEST_F(SubidaEntera, CopiaCanceladaDejaSoloLoEntero) {
    apoyo::CarpetaRemota origenRemoto(ServidorSSH::compartido());
    // A real gigabyte on the source (a sparse one would be written whole here on the way).
    ASSERT_TRUE(origenRemoto.correrComo(QStringLiteral("cd ") + Comillas::shell(origenRemoto.ruta) +
                                        QStringLiteral(" && echo a > a && mkdir -p 'b x/sub' && echo b > 'b x/sub/f' && mkdir c && "
                                                       "head -c 1073741824 /dev/zero > c/grande && echo d > d")));
    ClienteSFTP origen(apoyo::registroDe(ServidorSSH::compartido()));
    ASSERT_TRUE(esperarHecho([&](auto h) { origen.listar(origenRemoto.ruta, h); }));
    QList<Remoto> entradas;
    for (const QString& n : {QStringLiteral("a"), QStringLiteral("b x"), QStringLiteral("c"), QStringLiteral("d")})
        for (const Remoto& e : origen.entradas())
            if (e.nombre == n) entradas << e;
    ASSERT_EQ(entradas.size(), 4);
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && echo viejo > d && mkdir c && echo viejo > c/v")));
    const auto antes = arbol(remota->ruta);

    bool fin = false;
    Transferencias::copiarViaMac(origen, entradas, *cliente, [&] { fin = true; });
    ASSERT_TRUE(apoyo::esperar([&] {
        const Lote* l = ultimoLote(*cliente);
        const Transferencia* t = l ? archivo(l, QStringLiteral("c/grande")) : nullptr;
        return es(t, Transferencia::Estado::Caso::activa) && t->hecho() > 32 * kMega;
    }, 120000));
    ultimoLote(*cliente)->cancelar()();
    ASSERT_TRUE(apoyo::esperar([&] { return fin; }, 60000));
    EXPECT_FALSE(ultimoLote(origen)->error()) << "the download had ended";
    EXPECT_FALSE(ultimoLote(*cliente)->error()) << ultimoLote(*cliente)->error().value_or(QString()).toStdString();
    EXPECT_TRUE(ultimoLote(*cliente)->detenido());

    auto esperado = antes;
    esperado["a"] = arbol(origenRemoto.ruta)["a"];
    for (const auto& [ruta, que] : arbol(origenRemoto.ruta))
        if (QString::fromStdString(ruta).startsWith(QStringLiteral("b x"))) esperado[ruta] = que;
    EXPECT_EQ(arbol(remota->ruta), esperado);
    EXPECT_EQ(restos(remota->ruta), QStringList());
}

}  // namespace

namespace {

// The target's side of a direct copy, with the copy made by hand where scp would make it:
// the items move over their names only when told so after a whole copy; a copy that ends
// without that word, or whose connection goes, leaves the target as it was.
TEST_F(SubidaEntera, LaCopiaDirectaSoloPoneLoQueSeLeDice) {
    apoyo::CarpetaRemota fuente(ServidorSSH::compartido());
    ASSERT_TRUE(fuente.correrComo(QStringLiteral("cd ") + Comillas::shell(fuente.ruta) +
                                  QStringLiteral(" && printf 'a nuevo' > a && mkdir -p 'b x/sub' && echo f > 'b x/sub/f' && echo c > ./-c")));
    const QStringList nombres{QStringLiteral("a"), QStringLiteral("b x"), QStringLiteral("-c")};
    enum class Fin { poner, sinPalabra, conexionCaida };
    const struct {
        const char* caso;
        Fin fin;
    } casos[] = {{"se le dice", Fin::poner}, {"no se le dice", Fin::sinPalabra}, {"se cae la conexión", Fin::conexionCaida}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        apoyo::CarpetaRemota carpeta(ServidorSSH::compartido());
        ASSERT_TRUE(carpeta.correrComo(QStringLiteral("cd ") + Comillas::shell(carpeta.ruta) +
                                       QStringLiteral(" && echo viejo > a && mkdir 'b x' && echo viejo > 'b x/viejo'")));
        const auto antes = arbol(carpeta.ruta);
        ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(carpeta.ruta, h); }));
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const ClienteSFTP::Orden o = cliente->procesoSSHStream(cliente->comandoSSH(Transferencias::ordenGuardarCopia(carpeta.ruta, id, nombres)));
        QProcess guardia;
        guardia.setProcessEnvironment(o.entorno);
        guardia.start(o.programa, o.argumentos);
        ASSERT_TRUE(guardia.waitForStarted());
        ASSERT_TRUE(apoyo::esperar([&] { return guardia.canReadLine() || guardia.state() == QProcess::NotRunning; }, 30000));
        const QString pid = QString::fromLatin1(guardia.readLine()).trimmed();
        const QString dentro = carpeta.archivo(QStringLiteral(".pellmora-") + id + QLatin1Char('-') + pid);
        ASSERT_TRUE(QFileInfo(dentro).isDir()) << dentro.toStdString() << " " << guardia.readAllStandardError().toStdString();
        ASSERT_TRUE(carpeta.correrComo(QStringLiteral("cp -R ") + Comillas::shell(fuente.ruta) + QStringLiteral("/. ") +
                                       Comillas::shell(dentro)));
        switch (c.fin) {
        case Fin::poner: guardia.write("poner\n"); [[fallthrough]];
        case Fin::sinPalabra: guardia.closeWriteChannel(); break;
        case Fin::conexionCaida: guardia.kill(); break;
        }
        ASSERT_TRUE(guardia.waitForFinished(30000));
        if (c.fin != Fin::conexionCaida) {
            EXPECT_EQ(guardia.exitCode(), 0) << guardia.readAllStandardError().toStdString();
        }
        EXPECT_TRUE(apoyo::esperar([&] { return restos(carpeta.ruta).isEmpty(); }, 30000)) << "the copy's folder stayed";
        EXPECT_EQ(arbol(carpeta.ruta), c.fin == Fin::poner ? arbol(fuente.ruta) : antes);
    }
}

}  // namespace

namespace {

// --- A killed app -------------------------------------------------------------------------

// Run only as a child of LaAppMuertaDejaSoloLoEntero: an upload to the test sshd that runs
// until the parent kills this process.
TEST(AyudanteSubida, DISABLED_SubeHastaQueLoMaten) {
    const QString carpeta = qEnvironmentVariable("PELLMORA_PRUEBA_REMOTA");
    const QString local = qEnvironmentVariable("PELLMORA_PRUEBA_LOCAL");
    if (carpeta.isEmpty() || local.isEmpty()) GTEST_SKIP();
    Programas::fijar(QStringLiteral("ssh"), qEnvironmentVariable("PELLMORA_PRUEBA_SSH"));
    Servidor s;
    s.host = QStringLiteral("127.0.0.1");
    s.puerto = qEnvironmentVariable("PELLMORA_PRUEBA_PUERTO").toInt();
    s.usuario = ServidorSSH::usuarioLlave();
    s.llave = qEnvironmentVariable("PELLMORA_PRUEBA_LLAVE");
    ClienteSFTP cliente(s);
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente.listar(carpeta, h); }));
    Transferencias::subir(cliente, {QUrl::fromLocalFile(local + QStringLiteral("/primero")), QUrl::fromLocalFile(local + QStringLiteral("/grande"))});
    apoyo::esperar([] { return false; }, 600000);
}

// The app is killed (kill -9) while a big file streams: on the server the item that had
// arrived is in place, the cut one is not, the file it was to replace is whole, and the
// upload's folder is gone, with nobody left to ask for it.
TEST_F(SubidaEntera, LaAppMuertaDejaSoloLoEntero) {
    ASSERT_TRUE(escribir(local.archivo(QStringLiteral("ida/primero")), "primero"));
    ASSERT_TRUE(disperso(local.archivo(QStringLiteral("ida/grande")), qint64(8) << 30));
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && printf viejo > grande")));
    const ServidorSSH& srv = ServidorSSH::compartido();
    QProcess hijo;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("PELLMORA_PRUEBA_REMOTA"), remota->ruta);
    e.insert(QStringLiteral("PELLMORA_PRUEBA_LOCAL"), local.archivo(QStringLiteral("ida")));
    e.insert(QStringLiteral("PELLMORA_PRUEBA_SSH"), QDir(srv.carpetaEnvolturas()).filePath(QStringLiteral("ssh")));
    e.insert(QStringLiteral("PELLMORA_PRUEBA_PUERTO"), QString::number(srv.puerto()));
    e.insert(QStringLiteral("PELLMORA_PRUEBA_LLAVE"), srv.llavePrivada());
    hijo.setProcessEnvironment(e);
    hijo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    hijo.start(QStringLiteral("/proc/self/exe"),
               {QStringLiteral("--gtest_filter=AyudanteSubida.DISABLED_SubeHastaQueLoMaten"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(hijo.waitForStarted());
    // The big file is on its way into the upload's folder.
    const bool enMarcha = apoyo::esperar([&] {
        const QStringList r = restos(remota->ruta);
        return r.size() == 1 && QFileInfo(remota->archivo(r.first() + QStringLiteral("/grande"))).size() > 64 * kMega;
    }, 60000);
    ::kill(pid_t(hijo.processId()), SIGKILL);
    hijo.waitForFinished();
    ASSERT_TRUE(enMarcha) << "the upload never got going";

    EXPECT_TRUE(apoyo::esperar([&] { return restos(remota->ruta).isEmpty(); }, 30000)) << "the upload's folder stayed";
    soloLoEntero();
}

}  // namespace
