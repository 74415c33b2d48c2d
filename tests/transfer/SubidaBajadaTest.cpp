// Uploads and downloads end to end against the test sshd: awkward names, names that tools
// would read as options, an unreadable subfolder, a folder that is a symbolic link, and a
// cancel half way.
#include "transfer/Transferencias.h"

#include "platform/Comillas.h"
#include "platform/Programas.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

using apoyo::arbol;
using apoyo::esperarHecho;

class SubidaBajada : public ::testing::Test {
protected:
    void SetUp() override {
        apoyo::abrirRemota(remota, cliente);
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(cliente->ruta(), remota->ruta) << cliente->error().value_or(QString()).toStdString();
        Transferencias::mostrador() = [this](const QStringList& rutas) { mostradas << rutas; };
    }

    std::optional<Remoto> entrada(const QString& nombre) const {
        for (const Remoto& e : cliente->entradas())
            if (e.nombre == nombre) return e;
        return std::nullopt;
    }
    Lote* ultimoLote() const { return cliente->lotes().isEmpty() ? nullptr : cliente->lotes().last(); }
    static QStringList nombres(const Lote* l) {
        QStringList r;
        for (const Transferencia* t : l->archivos()) r << t->nombre();
        return r;
    }
    static bool todasListas(const Lote* l) {
        for (const Transferencia* t : l->archivos())
            if (!t->estado().es(Transferencia::Estado::Caso::lista) || t->hecho() != t->tamano()) return false;
        return true;
    }

    apoyo::CarpetaTemporal local;
    std::unique_ptr<apoyo::CarpetaRemota> remota;
    std::unique_ptr<ClienteSFTP> cliente;
    QList<QStringList> mostradas;
};

const QStringList kNombresDificiles = {
    QStringLiteral("con espacio"), QStringLiteral("comilla'simple"), QStringLiteral("comilla\"doble"),
    QStringLiteral("barra\\invertida"), QStringLiteral("-guion"), QStringLiteral("ñandú acción"),
};

TEST_F(SubidaBajada, IdaYVueltaConNombresDificiles) {
    QDir d(local.ruta());
    d.mkpath(QStringLiteral("ida/-carpeta 'x'/vacía"));
    QList<QUrl> urls;
    for (const QString& n : kNombresDificiles) {
        ASSERT_TRUE(local.escribir(QStringLiteral("ida/") + n, n.toUtf8() + "\n"));
        urls << QUrl::fromLocalFile(local.archivo(QStringLiteral("ida/") + n));
    }
    ASSERT_TRUE(local.escribir(QStringLiteral("ida/-carpeta 'x'/dentro \"1\""), QByteArray(70000, 'z')));
    ASSERT_EQ(::symlink("dentro \"1\"", QFile::encodeName(local.archivo(QStringLiteral("ida/-carpeta 'x'/enlace"))).constData()), 0);
    urls << QUrl::fromLocalFile(local.archivo(QStringLiteral("ida/-carpeta 'x'")));

    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::subir(*cliente, urls, h); }));
    Lote* subida = ultimoLote();
    ASSERT_TRUE(subida);
    EXPECT_FALSE(subida->error()) << subida->error().value_or(QString()).toStdString();
    EXPECT_TRUE(subida->terminado());
    EXPECT_FALSE(cliente->ocupado());
    // Regular files only: the empty folder and the link travel without rows.
    QStringList esperados = kNombresDificiles;
    esperados << QStringLiteral("-carpeta 'x'/dentro \"1\"");
    EXPECT_EQ(nombres(subida), esperados);
    EXPECT_TRUE(todasListas(subida));
    EXPECT_EQ(arbol(remota->ruta), arbol(local.archivo(QStringLiteral("ida"))));
    // The upload lists the remote folder again.
    EXPECT_TRUE(entrada(QStringLiteral("-guion")));

    QList<Remoto> todas = cliente->entradas();
    d.mkpath(QStringLiteral("vuelta"));
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, todas, QUrl::fromLocalFile(local.archivo(QStringLiteral("vuelta"))), true, h); }));
    Lote* bajada = ultimoLote();
    ASSERT_NE(bajada, subida);
    EXPECT_FALSE(bajada->error()) << bajada->error().value_or(QString()).toStdString();
    EXPECT_EQ(bajada->sentido(), Lote::Sentido::bajada);
    EXPECT_TRUE(todasListas(bajada));
    // Loose files first, then what the inventory found inside the folders.
    EXPECT_EQ(nombres(bajada).last(), QStringLiteral("-carpeta 'x'/dentro \"1\""));
    EXPECT_EQ(nombres(bajada).size(), esperados.size());
    EXPECT_EQ(arbol(local.archivo(QStringLiteral("vuelta"))), arbol(local.archivo(QStringLiteral("ida"))));
    ASSERT_EQ(mostradas.size(), 1);
    EXPECT_EQ(mostradas.first().size(), todas.size());
}

TEST_F(SubidaBajada, NombresQueParecenOpcionesNoLoSon) {
    // On the server: a folder named "-delete" (find would delete its parent's tree) and
    // files named like tar options that would run a command.
    const QString trampa = remota->archivo(QStringLiteral("PWNED"));
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) +
                                   QStringLiteral(" && mkdir ./-delete && echo dato > ./-delete/f && echo 1 > ./--checkpoint=1 && "
                                                  "echo 2 > './--checkpoint-action=exec=touch PWNED'")));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    ASSERT_EQ(cliente->entradas().size(), 3);

    // The files alone first (with "-delete" among them tar would stop at a bad option before
    // it could run anything), then the folder.
    QList<Remoto> archivos, carpetas;
    for (const Remoto& e : cliente->entradas()) (e.esDir ? carpetas : archivos) << e;
    for (const QList<Remoto>& grupo : {archivos, carpetas}) {
        ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, grupo, QUrl::fromLocalFile(local.ruta()), false, h); }));
        EXPECT_FALSE(ultimoLote()->error()) << ultimoLote()->error().value_or(QString()).toStdString();
    }
    Lote* l = ultimoLote();
    EXPECT_TRUE(nombres(l).contains(QStringLiteral("-delete/f")));
    EXPECT_FALSE(QFile::exists(trampa));
    EXPECT_TRUE(QFile::exists(remota->archivo(QStringLiteral("-delete/f")))) << "find deleted on the server";
    EXPECT_EQ(arbol(local.ruta()), arbol(remota->ruta));

    // And back up from here, into a fresh remote folder, with a "-C" besides: the local tar
    // must not read them as options either.
    ASSERT_TRUE(local.escribir(QStringLiteral("-C"), "3"));
    apoyo::CarpetaRemota otra(ServidorSSH::compartido());
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(otra.ruta, h); }));
    QList<QUrl> urls;
    for (const QString& n : QDir(local.ruta()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) urls << QUrl::fromLocalFile(local.archivo(n));
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::subir(*cliente, urls, h); }));
    EXPECT_FALSE(ultimoLote()->error()) << ultimoLote()->error().value_or(QString()).toStdString();
    EXPECT_EQ(arbol(otra.ruta), arbol(local.ruta()));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("PWNED"))));
    EXPECT_FALSE(QFile::exists(local.archivo(QStringLiteral("PWNED"))));
}

TEST_F(SubidaBajada, InventarioConservaLoQueFindImprimio) {
    // One subfolder the account cannot read: find exits non-zero, yet what it printed is
    // the inventory; tar then fails on that subfolder and the batch says so.
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) +
                                   QStringLiteral(" && mkdir -p c/cerrada c/abierta && echo hola > c/abierta/a && echo x > c/cerrada/b && "
                                                  "echo top > c/z && chmod 000 c/cerrada")));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    ASSERT_TRUE(entrada(QStringLiteral("c")));
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, {*entrada(QStringLiteral("c"))}, QUrl::fromLocalFile(local.ruta()), true, h); }));
    Lote* l = ultimoLote();
    QStringList n = nombres(l);
    n.sort();
    EXPECT_EQ(n, (QStringList{QStringLiteral("c/abierta/a"), QStringLiteral("c/z")}));
    // The server's tar gave its reason in English; the batch and the pane give it in words.
    EXPECT_EQ(l->error(), QStringLiteral("no hay permiso para leer «c/cerrada»."));
    EXPECT_EQ(cliente->error(), QStringLiteral("Bajada falló: ") + *l->error());
    EXPECT_TRUE(mostradas.isEmpty()) << "a failed download shows nothing";
    // Nor does it leave anything half there: the target is as it was.
    EXPECT_TRUE(arbol(local.ruta()).empty());
}

TEST_F(SubidaBajada, BajadaConInventarioIgualQueLaSecuencial) {
    // Loose files and folders; in one folder a name with a line break and a tab made to
    // look like an inventory line of its own, and a file of NUL bytes.
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) +
                                   QStringLiteral(" && mkdir -p 'd 1/sub' ./-d2 && printf hola > 'd 1/a' && : > 'd 1/sub/vacío' && "
                                                  "head -c 70000 /dev/zero > 'd 1/sub/b' && printf x > $'./-d2/linea\\n5\\tfalso\\\\0' && "
                                                  "head -c 3000 /dev/zero > ./-d2/ceros && echo suelto > suelto && echo otro > ./-otro")));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    // Loose files before folders, in the order given.
    QList<Remoto> entradas;
    for (const QString& n : {QStringLiteral("suelto"), QStringLiteral("d 1"), QStringLiteral("-otro"), QStringLiteral("-d2")}) {
        ASSERT_TRUE(entrada(n)) << n.toStdString();
        entradas << *entrada(n);
    }

    // The batch a separate inventory command would have made, and the stream's size.
    QByteArray inventario, flujo;
    ASSERT_TRUE(ServidorSSH::compartido().comando(
        ServidorSSH::usuarioLlave(),
        QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && find './d 1' ./-d2 -type f -printf '%s\\t%p\\0'"), &inventario));
    ASSERT_TRUE(ServidorSSH::compartido().comando(
        ServidorSSH::usuarioLlave(),
        QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && tar cf - -- suelto 'd 1' -otro -d2 | wc -c"), &flujo));
    QList<QPair<QString, qint64>> esperado{{QStringLiteral("suelto"), 7}, {QStringLiteral("-otro"), 5}};
    esperado << Transferencias::leerInventario(QString::fromUtf8(inventario));
    // The name with a line break is one file, with one row.
    ASSERT_EQ(esperado.size(), 2 + 5);
    EXPECT_TRUE(esperado.contains(qMakePair(QStringLiteral("-d2/linea\n5\tfalso\\0"), qint64(1))));

    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, entradas, QUrl::fromLocalFile(local.ruta()), true, h); }));
    ASSERT_EQ(cliente->lotes().size(), 1);
    Lote* l = ultimoLote();
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    EXPECT_TRUE(l->terminado());
    EXPECT_FALSE(cliente->ocupado());
    QList<QPair<QString, qint64>> visto;
    for (const Transferencia* t : l->archivos()) visto << qMakePair(t->nombre(), t->tamano());
    EXPECT_EQ(visto, esperado);
    EXPECT_TRUE(todasListas(l));
    // Progress counts the files' contents, the measure of the total: neither the inventory
    // in front of the stream nor tar's headers count.
    EXPECT_EQ(l->hecho(), l->total());
    EXPECT_GT(flujo.trimmed().toLongLong(), l->total());
    EXPECT_EQ(arbol(local.ruta()), arbol(remota->ruta));
    EXPECT_EQ(mostradas.size(), 1);
}

TEST_F(SubidaBajada, BajadaQueFallaAntesDelInventario) {
    // The remote folder goes away after the listing: the stream ends before its inventory.
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && mkdir c && echo 1 > c/x && echo 2 > f")));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    const QList<Remoto> todas = cliente->entradas();
    ASSERT_EQ(todas.size(), 2);
    ASSERT_TRUE(remota->correrComo(QStringLiteral("rm -rf -- ") + Comillas::shell(remota->ruta)));
    const QSet<int> antes = apoyo::hijos();
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, todas, QUrl::fromLocalFile(local.ruta()), true, h); }));
    Lote* l = ultimoLote();
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->terminado());
    // Only the loose file has a row, as when the inventory fails.
    EXPECT_EQ(nombres(l), QStringList{QStringLiteral("f")});
    ASSERT_TRUE(l->error());
    EXPECT_TRUE(l->error()->contains(QStringLiteral("No such file"))) << l->error()->toStdString();
    EXPECT_EQ(l->archivos().first()->estado(), Transferencia::Estado::error(*l->error()));
    EXPECT_EQ(cliente->error(), QStringLiteral("Bajada falló: ") + *l->error());
    EXPECT_FALSE(cliente->ocupado());
    EXPECT_TRUE(mostradas.isEmpty());
    EXPECT_TRUE(apoyo::esperar([&] { return apoyo::hijos() - antes == QSet<int>(); }, 5000));
}

TEST_F(SubidaBajada, BajadaCortadaNoDejaProcesos) {
    // A folder whose stream lasts (a sparse 8 GiB file), stopped in two ways: the batch's
    // cancel once the big file is on its way, and the pane closed before the inventory
    // can have arrived. Nothing may stay behind, here or on the server.
    enum class Corte { cancelar, cerrarPanel };
    for (const Corte corte : {Corte::cancelar, Corte::cerrarPanel}) {
        const QString marca = QStringLiteral("lento-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && mkdir ") + marca +
                                       QStringLiteral(" && echo 1 > ") + marca + QStringLiteral("/a && truncate -s 8G ") + marca +
                                       QStringLiteral("/grande")));
        ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
        ASSERT_TRUE(entrada(marca));
        const QSet<int> antes = apoyo::hijos();
        const QString destino = local.archivo(marca);
        QDir().mkpath(destino);
        bool listo = false;
        Transferencias::bajar(*cliente, {*entrada(marca)}, QUrl::fromLocalFile(destino), true, [&] { listo = true; });
        if (corte == Corte::cancelar) {
            ASSERT_TRUE(apoyo::esperar([&] {
                Lote* l = ultimoLote();
                return l && l->archivos().size() == 2 && (l->archivos().at(0)->estado().es(Transferencia::Estado::Caso::activa) ||
                                                          l->archivos().at(1)->estado().es(Transferencia::Estado::Caso::activa)) &&
                       l->hecho() > 0;
            }, 30000));
            Lote* l = ultimoLote();
            ASSERT_TRUE(l->cancelar());
            l->cancelar()();
            ASSERT_TRUE(apoyo::esperar([&] { return listo; }, 30000));
            EXPECT_TRUE(l->terminado());
            // Stopped, not failed: what did not arrive waits, and nothing reads as an error.
            EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
            EXPECT_TRUE(l->detenido());
            EXPECT_EQ(l->resumen(), QStringLiteral("Bajada cancelada"));
            int listas = 0;
            for (const Transferencia* t : l->archivos()) {
                if (t->estado().es(Transferencia::Estado::Caso::lista)) ++listas;
                else EXPECT_EQ(t->estado(), Transferencia::Estado::pendiente());
            }
            // Nothing took its place in the target, so no row reads done: not even the small
            // file that had passed whole before the big one.
            EXPECT_EQ(listas, 0);
            EXPECT_TRUE(arbol(destino).empty());
            EXPECT_FALSE(cliente->error()) << cliente->error().value_or(QString()).toStdString();
            EXPECT_FALSE(cliente->ocupado());
            EXPECT_TRUE(mostradas.isEmpty());
        } else {
            // The pane goes; its batch does not: it runs on until its own cancel.
            const qsizetype antesLotes = cliente->lotes().size();
            ASSERT_TRUE(apoyo::esperar([&] { return cliente->lotes().size() > antesLotes && ultimoLote()->hecho() > 0; }, 30000));
            QPointer<Lote> l = ultimoLote();
            cliente.reset();
            const qint64 hecho = l->hecho();
            const bool sigue = apoyo::esperar([&] { return l && l->hecho() > hecho; }, 30000);
            ASSERT_TRUE(sigue) << "the batch stopped with its pane";
            EXPECT_FALSE(l->terminado());
            l->cancelar()();
            ASSERT_TRUE(apoyo::esperar([&] { return listo; }, 30000));
            EXPECT_TRUE(l->terminado());
            EXPECT_TRUE(l->detenido());
            EXPECT_FALSE(l->error());
        }
        EXPECT_TRUE(apoyo::esperar([&] { return apoyo::hijos() - antes == QSet<int>(); }, 5000)) << "a child process was left behind";
        EXPECT_TRUE(apoyo::esperar([&] { return apoyo::conMarca(marca) == 0; }, 10000)) << "a process of the stream was left behind";
        if (!cliente) cliente = std::make_unique<ClienteSFTP>(apoyo::registroDe(ServidorSSH::compartido()));
        ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(remota->ruta, h); }));
    }
}

// Many small files, both ways: the batch's progress is counted in the measure of its total,
// so it never passes the total while it runs (tar's headers would have more than doubled
// it), reads 100 % only once it has ended, and ends at the total.
TEST_F(SubidaBajada, ElProgresoNuncaPasaDelTotal) {
    static constexpr int kArchivos = 600;
    ASSERT_TRUE(QDir().mkpath(local.archivo(QStringLiteral("ida/muchos"))));
    for (int i = 0; i < kArchivos; ++i)
        ASSERT_TRUE(local.escribir(QStringLiteral("ida/muchos/f%1").arg(i), QByteArray(10 + i % 7, 'x')));
    struct Vigilado {
        qint64 mayor = 0;
        int mayorPorcentaje = 0;
        bool pasado = false;
    };
    auto vigilar = [](Lote* l, Vigilado& v) {
        QObject::connect(l, &Lote::hechoCambio, l, [l, &v] {
            if (l->terminado()) return;
            v.mayor = std::max(v.mayor, l->hecho());
            v.mayorPorcentaje = std::max(v.mayorPorcentaje, l->porcentaje());
            if (l->hecho() > l->total() || l->resumen().contains(QStringLiteral("(100 %)"))) v.pasado = true;
        });
    };
    auto comprobar = [](const Lote* l, const Vigilado& v) {
        EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
        EXPECT_EQ(l->archivos().size(), kArchivos);
        EXPECT_FALSE(v.pasado) << v.mayor << " of " << l->total();
        EXPECT_LE(v.mayor, l->total());
        EXPECT_LT(v.mayorPorcentaje, 100);
        EXPECT_EQ(l->hecho(), l->total());
        EXPECT_EQ(l->porcentaje(), 100);
    };

    Vigilado subida;
    bool fin = false;
    Transferencias::subir(*cliente, {QUrl::fromLocalFile(local.archivo(QStringLiteral("ida/muchos")))}, [&] { fin = true; });
    ASSERT_TRUE(ultimoLote());
    vigilar(ultimoLote(), subida);
    ASSERT_TRUE(apoyo::esperar([&] { return fin; }, 120000));
    comprobar(ultimoLote(), subida);

    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    ASSERT_TRUE(entrada(QStringLiteral("muchos")));
    QDir().mkpath(local.archivo(QStringLiteral("vuelta")));
    Vigilado bajada;
    fin = false;
    const qsizetype antes = cliente->lotes().size();
    Transferencias::bajar(*cliente, {*entrada(QStringLiteral("muchos"))}, QUrl::fromLocalFile(local.archivo(QStringLiteral("vuelta"))), false,
                          [&] { fin = true; });
    // The batch is made once the inventory has come: followed from then on.
    ASSERT_TRUE(apoyo::esperar([&] { return cliente->lotes().size() > antes; }, 60000));
    vigilar(ultimoLote(), bajada);
    ASSERT_TRUE(apoyo::esperar([&] { return fin; }, 120000));
    comprobar(ultimoLote(), bajada);
    EXPECT_EQ(arbol(local.archivo(QStringLiteral("vuelta/muchos"))), arbol(local.archivo(QStringLiteral("ida/muchos"))));
}

TEST_F(SubidaBajada, ComandosDelServidor) {
    // The server's tar takes the names literally: GNU tar with --no-unquote, another as it is.
    // Names without a backslash read the same either way, and the server is not asked.
    const QString literal = QStringLiteral("if tar --no-unquote --version >/dev/null 2>&1; then set -- --no-unquote; else set --; fi; ");
    EXPECT_EQ(Transferencias::ordenEmpaquetar(QStringLiteral("/h/it's"), {QStringLiteral("-a"), QStringLiteral("b\\tc")}),
              QStringLiteral("cd '/h/it'\\''s' && { ") + literal + QStringLiteral("LC_ALL= LC_MESSAGES=C tar cf - \"$@\" -- '-a' 'b\\tc'; }"));
    EXPECT_EQ(Transferencias::ordenEmpaquetar(QStringLiteral("/h"), {QStringLiteral("-a"), QStringLiteral("b c")}),
              QStringLiteral("cd '/h' && { set --; LC_ALL= LC_MESSAGES=C tar cf - \"$@\" -- '-a' 'b c'; }"));
    // Run by sh, as a server runs it: the stream on standard output; on the error output the
    // mark's line, the inventory and its empty record, and only then tar's complaint about a
    // name that is not there. "./" keeps "-delete" a folder to find, not an action.
    apoyo::CarpetaTemporal aqui;
    QDir(aqui.ruta()).mkpath(QStringLiteral("-delete"));
    ASSERT_TRUE(aqui.escribir(QStringLiteral("-delete/x"), "hola"));
    ASSERT_TRUE(aqui.escribir(QStringLiteral("-f"), "ab"));
    const QString inv = Transferencias::ordenInventarioYEmpaquetar(aqui.ruta(), {QStringLiteral("-delete"), QStringLiteral("-f")},
                                                                   {QStringLiteral("-delete"), QStringLiteral("-f"), QStringLiteral("falta")},
                                                                   QStringLiteral("**m-1"));
    const auto r = apoyo::correr(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), inv}, QProcessEnvironment::systemEnvironment(), {}, 20000);
    EXPECT_NE(r.estado, 0);
    const QByteArray inventario = QByteArray::fromStdString("**m-1\n4\t./-delete/x\0" "2\t./-f\0\0"s);
    EXPECT_TRUE(r.errores.startsWith(inventario)) << r.errores.toStdString();
    EXPECT_TRUE(r.errores.mid(inventario.size()).contains("falta")) << r.errores.toStdString();
    EXPECT_TRUE(QDir(aqui.archivo(QStringLiteral("-delete"))).exists());
    ASSERT_TRUE(aqui.escribir(QStringLiteral("flujo.tar"), r.salida));
    const auto lista = apoyo::correr(Programas::ruta(QStringLiteral("tar")), {QStringLiteral("tf"), aqui.archivo(QStringLiteral("flujo.tar"))},
                                     QProcessEnvironment::systemEnvironment(), {}, 20000);
    EXPECT_EQ(lista.salida, "-delete/\n-delete/x\n-f\n");
    // Records end with a NUL byte; a line feed is part of a name.
    EXPECT_EQ(Transferencias::leerInventario(QStringLiteral("12\t./a/b\n\nx\t./c\n3\t\n-1\t./d\n0\t./a/e f\tg\n7\tsin/punto\n")
                                                 .replace(QLatin1Char('\n'), QChar(0)) +
                                             QStringLiteral("5\t./a/l\n9\tfalso") + QChar(0)),
              (QList<QPair<QString, qint64>>{{QStringLiteral("a/b"), 12},
                                             {QStringLiteral("a/e f\tg"), 0},
                                             {QStringLiteral("sin/punto"), 7},
                                             {QStringLiteral("a/l\n9\tfalso"), 5}}));
}

TEST_F(SubidaBajada, CarpetaQueEsEnlaceViajaEntera) {
    QDir(local.ruta()).mkpath(QStringLiteral("real/sub"));
    ASSERT_TRUE(local.escribir(QStringLiteral("real/a"), "aaa"));
    ASSERT_TRUE(local.escribir(QStringLiteral("real/sub/b"), "bbbb"));
    ASSERT_EQ(::symlink("real", QFile::encodeName(local.archivo(QStringLiteral("enlace"))).constData()), 0);
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::subir(*cliente, {QUrl::fromLocalFile(local.archivo(QStringLiteral("enlace")))}, h); }));
    Lote* l = ultimoLote();
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    QStringList n = nombres(l);
    n.sort();
    EXPECT_EQ(n, (QStringList{QStringLiteral("enlace/a"), QStringLiteral("enlace/sub/b")}));
    // What the batch calls done is on the server, as a folder.
    EXPECT_EQ(arbol(remota->archivo(QStringLiteral("enlace"))), arbol(local.archivo(QStringLiteral("real"))));
    EXPECT_FALSE(QFileInfo(remota->archivo(QStringLiteral("enlace"))).isSymLink());
}

TEST_F(SubidaBajada, CancelarUnaSubidaAMitad) {
    ASSERT_TRUE(local.escribir(QStringLiteral("primero"), "1"));
    QFile grande(local.archivo(QStringLiteral("grande")));
    ASSERT_TRUE(grande.open(QIODevice::WriteOnly));
    ASSERT_TRUE(grande.resize(qint64(8) << 30));  // sparse: no disk, but 8 GiB to stream
    grande.close();
    bool listo = false;
    Transferencias::subir(*cliente, {QUrl::fromLocalFile(local.archivo(QStringLiteral("primero"))), QUrl::fromLocalFile(grande.fileName())},
                          [&] { listo = true; });
    Lote* l = ultimoLote();
    ASSERT_TRUE(l);
    ASSERT_TRUE(apoyo::esperar([&] { return l->archivos().at(1)->estado().es(Transferencia::Estado::Caso::activa); }, 30000));
    ASSERT_TRUE(l->cancelar());
    l->cancelar()();
    ASSERT_TRUE(apoyo::esperar([&] { return listo; }, 30000));
    EXPECT_TRUE(l->terminado());
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    EXPECT_EQ(l->resumen(), QStringLiteral("Subida cancelada"));
    EXPECT_TRUE(l->archivos().at(0)->estado().es(Transferencia::Estado::Caso::lista));
    EXPECT_EQ(l->archivos().at(1)->estado(), Transferencia::Estado::pendiente());
    EXPECT_FALSE(cliente->error()) << cliente->error().value_or(QString()).toStdString();
    l->cancelar()();  // nothing left to stop
}

TEST_F(SubidaBajada, NombresConBarraInvertidaSonLiterales) {
    // Each literal name has a sibling named by what tar's escapes would make of it. After an
    // upload and a download, each side holds exactly the bytes of the file named, and the
    // siblings are untouched.
    const QString tab = QStringLiteral("tab\\tname"), tabSuelto = QStringLiteral("tab\tname");
    const QString carpeta = QStringLiteral("C:\\temp"), carpetaSuelta = QStringLiteral("C:\temp");
    const QString doble = QStringLiteral("dos\\\\barras"), dobleSuelto = QStringLiteral("dos\\barras");
    auto sembrar = [](const std::function<bool(const QString&, const QByteArray&)>& poner, const QByteArray& lado) {
        return poner(QStringLiteral("tab\\tname"), lado + " literal") && poner(QStringLiteral("tab\tname"), lado + " hermano") &&
               poner(QStringLiteral("C:\\temp/f"), lado + " literal") && poner(QStringLiteral("C:\temp/f"), lado + " hermano") &&
               poner(QStringLiteral("dos\\\\barras"), lado + " literal") && poner(QStringLiteral("dos\\barras"), lado + " hermano");
    };
    const QString ida = local.archivo(QStringLiteral("ida"));
    auto ponerLocal = [&](const QString& rel, const QByteArray& datos) {
        QDir().mkpath(QFileInfo(ida + QLatin1Char('/') + rel).absolutePath());
        QFile f(ida + QLatin1Char('/') + rel);
        return f.open(QIODevice::WriteOnly) && f.write(datos) == datos.size();
    };
    auto ponerRemoto = [&](const QString& rel, const QByteArray& datos) {
        return remota->correrComo(QStringLiteral("mkdir -p -- \"$(dirname -- ") + Comillas::shell(remota->archivo(rel)) +
                                  QStringLiteral(")\" && printf %s ") + Comillas::shell(QString::fromUtf8(datos)) + QStringLiteral(" > ") +
                                  Comillas::shell(remota->archivo(rel)));
    };
    ASSERT_TRUE(sembrar(ponerLocal, "local"));
    ASSERT_TRUE(sembrar(ponerRemoto, "remoto"));
    const auto antesLocal = arbol(ida);

    ASSERT_TRUE(esperarHecho([&](auto h) {
        Transferencias::subir(*cliente, {QUrl::fromLocalFile(ida + QLatin1Char('/') + tab), QUrl::fromLocalFile(ida + QLatin1Char('/') + carpeta),
                                         QUrl::fromLocalFile(ida + QLatin1Char('/') + doble)}, h);
    }));
    Lote* l = ultimoLote();
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    auto leerRemoto = [&](const QString& rel) {
        QFile f(remota->archivo(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<falta>");
    };
    EXPECT_EQ(leerRemoto(tab), "local literal");
    EXPECT_EQ(leerRemoto(carpeta + QStringLiteral("/f")), "local literal");
    EXPECT_EQ(leerRemoto(doble), "local literal");
    EXPECT_EQ(leerRemoto(tabSuelto), "remoto hermano");
    EXPECT_EQ(leerRemoto(carpetaSuelta + QStringLiteral("/f")), "remoto hermano");
    EXPECT_EQ(leerRemoto(dobleSuelto), "remoto hermano");

    // Back down over the other side's literal files, from the server's own listing.
    ASSERT_TRUE(remota->correrComo(QStringLiteral("cd ") + Comillas::shell(remota->ruta) + QStringLiteral(" && printf 'remoto 2' > ") +
                                   Comillas::shell(tab) + QStringLiteral(" && printf 'remoto 2' > ") + Comillas::shell(carpeta + QStringLiteral("/f")) +
                                   QStringLiteral(" && printf 'remoto 2' > ") + Comillas::shell(doble)));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    QList<Remoto> bajan;
    for (const QString& n : {tab, carpeta, doble}) {
        ASSERT_TRUE(entrada(n)) << n.toStdString();
        bajan << *entrada(n);
    }
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, bajan, QUrl::fromLocalFile(ida), false, h); }));
    l = ultimoLote();
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    auto leerLocal = [&](const QString& rel) {
        QFile f(ida + QLatin1Char('/') + rel);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<falta>");
    };
    EXPECT_EQ(leerLocal(tab), "remoto 2");
    EXPECT_EQ(leerLocal(carpeta + QStringLiteral("/f")), "remoto 2");
    EXPECT_EQ(leerLocal(doble), "remoto 2");
    EXPECT_EQ(leerLocal(tabSuelto), "local hermano");
    EXPECT_EQ(leerLocal(carpetaSuelta + QStringLiteral("/f")), "local hermano");
    EXPECT_EQ(leerLocal(dobleSuelto), "local hermano");
    EXPECT_EQ(arbol(ida).size(), antesLocal.size()) << "nothing more, nothing less";
}

TEST_F(SubidaBajada, ListasVaciasNoHacenNada) {
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::subir(*cliente, {}, h); }));
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, {}, QUrl::fromLocalFile(local.ruta()), true, h); }));
    EXPECT_TRUE(cliente->lotes().isEmpty());
    EXPECT_FALSE(cliente->ocupado());
}

// A server's tar may carry any kind of entry. What arrives here is never a device node, a
// FIFO or a set-id file, even with the app running as root, whose tar would make them all.
TEST_F(SubidaBajada, DownloadsMakeNoDevicesFifosOrSetIdFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root's tar makes devices and keeps set-id bits";
    // Made as root on the server's file system (the server runs here); its account reads them.
    const QByteArray raro = QFile::encodeName(remota->archivo(QStringLiteral("raro")));
    ASSERT_EQ(::mkdir(raro.constData(), 0755), 0);
    ASSERT_EQ(::mkfifo((raro + "/tubo").constData(), 0644), 0);
    ASSERT_EQ(::mknod((raro + "/nulo").constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((raro + "/disco").constData(), S_IFBLK | 0644, makedev(7, 200)), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(remota->archivo(QStringLiteral("tubo suelto"))).constData(), 0644), 0);
    const struct {
        const char* nombre;
        mode_t modo;
    } archivos[] = {{"/suid", 04755}, {"/sgid", 02755}, {"/normal", 0644}};
    for (const auto& a : archivos) {
        QFile f(QString::fromUtf8(raro + a.nombre));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(a.nombre);
        f.close();
        ASSERT_EQ(::chmod((raro + a.nombre).constData(), a.modo), 0);
    }
    ASSERT_EQ(::mkdir((raro + "/compartida").constData(), 0755), 0);
    ASSERT_EQ(::chmod((raro + "/compartida").constData(), 02775), 0);
    ASSERT_TRUE(QFile(QString::fromUtf8(raro + "/compartida/dentro")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    ASSERT_TRUE(entrada(QStringLiteral("raro")));
    ASSERT_TRUE(entrada(QStringLiteral("tubo suelto")));

    ASSERT_TRUE(esperarHecho([&](auto h) {
        Transferencias::bajar(*cliente, {*entrada(QStringLiteral("raro")), *entrada(QStringLiteral("tubo suelto"))},
                              QUrl::fromLocalFile(local.ruta()), false, h);
    }));
    // The FIFO asked for by name is told of; everything else is in place.
    ASSERT_TRUE(ultimoLote());
    ASSERT_TRUE(ultimoLote()->error());
    EXPECT_EQ(*ultimoLote()->error(), QStringLiteral("«tubo suelto» no es un archivo, una carpeta ni un enlace: no se baja."));

    const QByteArray aqui = QFile::encodeName(local.archivo(QStringLiteral("raro")));
    struct stat st {};
    for (const char* nunca : {"/tubo", "/nulo", "/disco"}) EXPECT_NE(::lstat((aqui + nunca).constData(), &st), 0) << nunca;
    EXPECT_NE(::lstat(QFile::encodeName(local.archivo(QStringLiteral("tubo suelto"))).constData(), &st), 0);
    for (const auto& a : archivos) {
        ASSERT_EQ(::lstat((aqui + a.nombre).constData(), &st), 0) << a.nombre;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << a.nombre;
        EXPECT_EQ(st.st_mode & 07777, a.modo & 0777) << a.nombre;
        QFile f(QString::fromUtf8(aqui + a.nombre));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(a.nombre));
    }
    ASSERT_EQ(::lstat((aqui + "/compartida").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(::lstat((aqui + "/compartida/dentro").constData(), &st), 0);
}

// The folder the listing showed became, by the time of the download, a link to the folders of
// this very machine: what arrives is not what the user asked for, and it takes no place.
TEST_F(SubidaBajada, AFolderThatComesBackAsALinkIsRefused) {
    const QString objetivo = local.archivo(QStringLiteral("privado"));
    ASSERT_TRUE(QDir().mkpath(objetivo));
    ASSERT_TRUE(local.escribir(QStringLiteral("privado/clave"), "no"));
    ASSERT_TRUE(remota->correrComo(QStringLiteral("mkdir -p -- ") + Comillas::shell(remota->archivo(QStringLiteral("Fotos/viaje")))));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    const std::optional<Remoto> fotos = entrada(QStringLiteral("Fotos"));
    ASSERT_TRUE(fotos && fotos->esDir);
    ASSERT_TRUE(remota->correrComo(QStringLiteral("rm -rf -- ") + Comillas::shell(remota->archivo(QStringLiteral("Fotos"))) +
                                   QStringLiteral(" && ln -s -- ") + Comillas::shell(objetivo) + QLatin1Char(' ') +
                                   Comillas::shell(remota->archivo(QStringLiteral("Fotos")))));
    const QString destino = local.archivo(QStringLiteral("bajadas"));
    ASSERT_TRUE(QDir().mkpath(destino));
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::bajar(*cliente, {*fotos}, QUrl::fromLocalFile(destino), true, h); }));
    Lote* l = ultimoLote();
    ASSERT_TRUE(l);
    ASSERT_TRUE(l->error());
    EXPECT_EQ(*l->error(), QStringLiteral("«Fotos» era una carpeta en la lista y llegó como un enlace: no se baja."));
    EXPECT_EQ(cliente->error(), std::optional<QString>(QStringLiteral("Bajada falló: ") + *l->error()));
    EXPECT_EQ(QDir(destino).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(mostradas.isEmpty());
}

// What arrives takes the user's umask, as a file manager's copy would, whoever runs the app:
// root's tar would otherwise keep a server's 0777 folder and 0666 file as they were.
TEST_F(SubidaBajada, DownloadedModesTakeTheUsersUmask) {
    ASSERT_TRUE(remota->correrComo(QStringLiteral("mkdir -p -- ") + Comillas::shell(remota->archivo(QStringLiteral("abierta/sub"))) +
                                   QStringLiteral(" && printf x > ") + Comillas::shell(remota->archivo(QStringLiteral("abierta/sub/f"))) +
                                   QStringLiteral(" && printf y > ") + Comillas::shell(remota->archivo(QStringLiteral("suelto"))) +
                                   QStringLiteral(" && chmod 0777 ") + Comillas::shell(remota->archivo(QStringLiteral("abierta"))) +
                                   QLatin1Char(' ') + Comillas::shell(remota->archivo(QStringLiteral("abierta/sub"))) +
                                   QStringLiteral(" && chmod 0666 ") + Comillas::shell(remota->archivo(QStringLiteral("abierta/sub/f"))) +
                                   QLatin1Char(' ') + Comillas::shell(remota->archivo(QStringLiteral("suelto")))));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(std::nullopt, h); }));
    ASSERT_TRUE(entrada(QStringLiteral("abierta")) && entrada(QStringLiteral("suelto")));
    const struct {
        mode_t umask;
        mode_t carpeta, archivo;
    } casos[] = {{022, 0755, 0644}, {077, 0700, 0600}, {002, 0775, 0664}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.umask);
        const mode_t antes = ::umask(c.umask);
        const QString destino = local.archivo(QStringLiteral("umask-") + QString::number(c.umask, 8));
        ASSERT_TRUE(QDir().mkpath(destino));
        ASSERT_TRUE(esperarHecho([&](auto h) {
            Transferencias::bajar(*cliente, {*entrada(QStringLiteral("abierta")), *entrada(QStringLiteral("suelto"))},
                                  QUrl::fromLocalFile(destino), false, h);
        }));
        ::umask(antes);
        ASSERT_TRUE(ultimoLote());
        EXPECT_FALSE(ultimoLote()->error()) << ultimoLote()->error().value_or(QString()).toStdString();
        const struct {
            const char* rel;
            mode_t modo;
        } rutas[] = {{"/abierta", c.carpeta}, {"/abierta/sub", c.carpeta}, {"/abierta/sub/f", c.archivo}, {"/suelto", c.archivo}};
        for (const auto& r : rutas) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(destino + QString::fromUtf8(r.rel)).constData(), &st), 0) << r.rel;
            EXPECT_EQ(st.st_mode & 07777, r.modo) << r.rel;
        }
    }
}

}  // namespace
