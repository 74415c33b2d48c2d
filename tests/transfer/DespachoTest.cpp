// The dispatch of drops: which transfer runs for each pair of source and target pane,
// widened to the source selection, without repeats, in the documented order.
#include "transfer/Transferencias.h"

#include "platform/Preferencias.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/Transferencia.h"

#include <QMimeData>
#include <QUuid>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using Arrastre::Carga;
using Arrastre::Elemento;
using apoyo::esperarHecho;

// Fixture that builds a temporary folder holding origen (files a, b, c, d, and carp with
// carp/dentro and an empty carp/sub) and an empty destino. It then opens a local pane on destino.
// The same pane is handed to the dispatch as the target and again in a later argument, and tests
// read both its error and its reloaded entries.
class Despacho : public ::testing::Test {
protected:
    void SetUp() override {
        // The selection registry outlives each test, so it is cleared here and in TearDown.
        // Otherwise a selection registered by one test would widen the drags of the next.
        Arrastre::selecciones().clear();
        QDir d(tmp.ruta());
        d.mkpath(QStringLiteral("origen/carp/sub"));
        d.mkpath(QStringLiteral("destino"));
        // Each file holds its own name as content, so a later read can tell which source ended up
        // in destino (ArchivosDeFuera expects "a").
        for (const char* n : {"a", "b", "c", "d"}) tmp.escribir(QStringLiteral("origen/") + QLatin1String(n), n);
        tmp.escribir(QStringLiteral("origen/carp/dentro"), "x");
        // The preferences path lies inside this test's own temporary folder, so no settings carry
        // over from another test.
        preferencias = std::make_unique<Preferencias>(tmp.archivo(QStringLiteral("prefs.json")));
        panel = std::make_unique<NavegadorLocal>(*preferencias);
        // Tests start on a destino that has already finished loading.
        irA(QStringLiteral("destino"));
    }
    void TearDown() override { Arrastre::selecciones().clear(); }

    // A fatal ASSERT inside a void helper returns only from the helper, not from the calling test.
    // The 60000 ms wait fails the test if the pane is still loading by then.
    void irA(const QString& rel) {
        panel->fijarRuta(QUrl::fromLocalFile(tmp.archivo(rel)));
        panel->recargar();
        ASSERT_TRUE(apoyo::esperar([&] { return !panel->cargando(); }, 60000));
    }
    // Builds an element from the absolute path of `rel`. Folders must pass `dir` explicitly, since
    // it defaults to false.
    Elemento el(const QString& rel, bool dir = false) const { return Elemento{tmp.archivo(rel), dir}; }
    // Runs the dispatch with the pane as target and waits for the completion callback `h`. With
    // the default empty client list, only local loads and plain URLs can travel.
    bool ejecutar(const QList<Carga>& cargas, const QList<QUrl>& urls = {}, const QList<ClienteSFTP*>& clientes = {}) {
        return esperarHecho([&](auto h) { Transferencias::ejecutar(cargas, urls, panel.get(), clientes, panel.get(), preguntar(), h); });
    }
    // The question about replaced items, answered with `respuesta`; a question nobody
    // expected fails the test.
    Transferencias::Preguntar preguntar() {
        // Questions and their remote flags are recorded in order, so tests can count them and
        // check the last one. With no answer set, cancelar is returned, so an unexpected question
        // also moves nothing.
        return [this](const QStringList& nombres, bool remoto) {
            preguntas << nombres;
            remotas << remoto;
            if (!respuesta) ADD_FAILURE() << "unexpected question about " << nombres.join(QLatin1Char(',')).toStdString();
            return respuesta.value_or(Transferencias::Reemplazo::cancelar);
        };
    }
    // If the file cannot be opened, readAll gives an empty array, which then fails the comparison
    // with the expected content.
    QByteArray leer(const QString& ruta) const {
        QFile f(ruta);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    // A QDir built from a path sorts by name, ignoring case. The exact list comparisons below
    // depend on that order.
    QStringList en(const QString& rel) const { return QDir(tmp.archivo(rel)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // Stays empty unless a case sets it, which is what makes any question fail the test.
    std::optional<Transferencias::Reemplazo> respuesta;
    QList<QStringList> preguntas;
    QList<bool> remotas;
    apoyo::CarpetaTemporal tmp;
    std::unique_ptr<Preferencias> preferencias;
    std::unique_ptr<NavegadorLocal> panel;
};

TEST_F(Despacho, LocalALocal) {
    // One file and one folder in a single load; the folder comes across recursively.
    ASSERT_TRUE(ejecutar({Carga{QStringLiteral("local"), {el(QStringLiteral("origen/a")), el(QStringLiteral("origen/carp"), true)}}}));
    EXPECT_EQ(en(QStringLiteral("destino")), (QStringList{QStringLiteral("a"), QStringLiteral("carp")}));
    // The empty subfolder is recreated rather than skipped.
    EXPECT_EQ(en(QStringLiteral("destino/carp/sub")), QStringList());
    EXPECT_TRUE(QFile::exists(tmp.archivo(QStringLiteral("destino/carp/dentro"))));
    EXPECT_TRUE(QFile::exists(tmp.archivo(QStringLiteral("origen/a")))) << "copied, never moved";
    EXPECT_FALSE(panel->error());
    // Two entries: a and carp.
    EXPECT_EQ(panel->entradas().size(), 2) << "the pane reads its folder again";

    // Onto its own folder: nothing, and no error.
    irA(QStringLiteral("origen"));
    // Dropping origen/b onto its own folder has to leave origen unchanged.
    ASSERT_TRUE(ejecutar({Carga{QStringLiteral("local"), {el(QStringLiteral("origen/b"))}}}));
    EXPECT_FALSE(panel->error());
    // Five entries means a, b, c, d and carp, with no extra copy of b.
    EXPECT_EQ(en(QStringLiteral("origen")).size(), 5);
}

// Dropping carp onto carp itself and onto its child sub are refused alike, with nothing written to
// the target.
TEST_F(Despacho, CarpetaDentroDeSiMismaSeRechaza) {
    for (const char* dentro : {"origen/carp", "origen/carp/sub"}) {
        irA(QString::fromLatin1(dentro));
        const QStringList antes = en(QString::fromLatin1(dentro));
        ASSERT_TRUE(ejecutar({Carga{QStringLiteral("local"), {el(QStringLiteral("origen/carp"), true)}}}));
        // The message names only the folder's last path component.
        EXPECT_EQ(panel->error(), QStringLiteral("No puedo copiar la carpeta «carp» dentro de sí misma.")) << dentro;
        EXPECT_EQ(en(QString::fromLatin1(dentro)), antes) << dentro;
    }
}

TEST_F(Despacho, FalloDeCopiaQuedaVisibleYSigueConLasDemas) {
    // A named pipe is no file to copy.
    QFile::remove(tmp.archivo(QStringLiteral("origen/b")));
    // A FIFO stands in place of b, so its copy fails while c, later in the same load, is still
    // copied.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.archivo(QStringLiteral("origen/b"))).constData(), 0600), 0);
    ASSERT_TRUE(ejecutar({Carga{QStringLiteral("local"), {el(QStringLiteral("origen/b")), el(QStringLiteral("origen/c"))}}}));
    ASSERT_TRUE(panel->error());
    // Only the prefix naming the file is checked; the rest of the message is not.
    EXPECT_TRUE(panel->error()->startsWith(QStringLiteral("No pude copiar «b»: "))) << panel->error()->toStdString();
    EXPECT_TRUE(QFile::exists(tmp.archivo(QStringLiteral("destino/c"))));
    // destino was empty, so there was nothing to ask about.
    EXPECT_TRUE(preguntas.isEmpty());
}

// Items that stand in the target are asked about once, before anything moves: "Cancelar"
// moves nothing, "Omitir" the rest, "Reemplazar" all, the replaced ones to the Trash.
TEST_F(Despacho, LoQueSeReemplazaSePreguntaUnaVez) {
    REQUIERE_CAJA();  // the Trash of a private HOME
    // One answer to the question and the state it must leave behind.
    struct Caso {
        Transferencias::Reemplazo respuesta;
        QByteArray b;     // destino/b afterwards
        bool c;           // destino/c copied
        bool enPapelera;  // the old destino/b is in the Trash
    };
    using R = Transferencias::Reemplazo;
    // cancelar keeps the old b and copies nothing. omitir keeps b but copies c. reemplazar writes
    // origen/b's content "b" and sends the old b to the Trash.
    const Caso casos[] = {{R::cancelar, "viejo", false, false}, {R::omitir, "viejo", true, false}, {R::reemplazar, "b", true, true}};
    for (const Caso& k : casos) {
        SCOPED_TRACE(int(k.respuesta));
        // Each round rebuilds destino, because the previous round changed it.
        QDir(tmp.archivo(QStringLiteral("destino"))).removeRecursively();
        QDir(tmp.ruta()).mkpath(QStringLiteral("destino/carp"));
        tmp.escribir(QStringLiteral("destino/b"), "viejo");
        tmp.escribir(QStringLiteral("destino/carp/propio"), "mio");
        irA(QStringLiteral("destino"));
        preguntas.clear();
        respuesta = k.respuesta;
        const QString marca = QUuid::createUuid().toString(QUuid::WithoutBraces);
        tmp.escribir(QStringLiteral("destino/b"), marca.toUtf8());
        ASSERT_TRUE(ejecutar({Carga{QStringLiteral("local"), {el(QStringLiteral("origen/b")), el(QStringLiteral("origen/c")),
                                                               el(QStringLiteral("origen/carp"), true)}}}));
        // A single question names both b and carp, the two that already exist in destino; c is not
        // in it.
        ASSERT_EQ(preguntas.size(), 1);
        EXPECT_EQ(preguntas.first(), (QStringList{QStringLiteral("b"), QStringLiteral("carp")}));
        // False marks the question as one about a local target.
        EXPECT_FALSE(remotas.last());
        EXPECT_EQ(leer(tmp.archivo(QStringLiteral("destino/b"))), k.respuesta == R::reemplazar ? k.b : marca.toUtf8());
        EXPECT_EQ(QFile::exists(tmp.archivo(QStringLiteral("destino/c"))), k.c);
        // A replaced folder is replaced whole, not merged into.
        EXPECT_EQ(QFile::exists(tmp.archivo(QStringLiteral("destino/carp/propio"))), k.respuesta != R::reemplazar);
        // dentro only exists if the folder was copied in place of the old one.
        EXPECT_EQ(QFile::exists(tmp.archivo(QStringLiteral("destino/carp/dentro"))), k.respuesta == R::reemplazar);
        EXPECT_EQ(apoyo::enPapelera(marca.toUtf8()), k.enPapelera);
        EXPECT_FALSE(panel->error()) << panel->error().value_or(QString()).toStdString();
    }
}

TEST_F(Despacho, SeleccionEnsanchaYRepetidasSeQuitan) {
    // Registers a, b and c as the "local" selection. A load whose element lies in it is widened to
    // the whole selection.
    Arrastre::selecciones()[QStringLiteral("local")] = {el(QStringLiteral("origen/a")), el(QStringLiteral("origen/b")),
                                                        el(QStringLiteral("origen/c"))};
    // Three one-row drags of rows of one selection: one transfer of the three (a second
    // one would fail on the names already taken).
    ASSERT_TRUE(ejecutar({Carga{QStringLiteral("local"), {el(QStringLiteral("origen/a"))}},
                          Carga{QStringLiteral("local"), {el(QStringLiteral("origen/b"))}},
                          Carga{QStringLiteral("local"), {el(QStringLiteral("origen/c"))}}}));
    // Each name appears once, so the three widened loads were merged into one transfer.
    EXPECT_EQ(en(QStringLiteral("destino")), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_FALSE(panel->error()) << panel->error().value_or(QString()).toStdString();

    // A row outside the selection travels alone.
    ASSERT_TRUE(ejecutar({Carga{QStringLiteral("local"), {el(QStringLiteral("origen/d"))}}}));
    // Four entries: a, b, c plus d, which lies outside the selection and was not widened.
    EXPECT_EQ(en(QStringLiteral("destino")).size(), 4);
}

TEST_F(Despacho, ArchivosDeFueraVanDespuesDeLasCargasEnLocal) {
    QDir(tmp.ruta()).mkpath(QStringLiteral("fuera"));
    // A file outside both panes with the same name as origen/a but different content.
    tmp.escribir(QStringLiteral("fuera/a"), "de fuera");
    ASSERT_TRUE(ejecutar({Carga{QStringLiteral("local"), {el(QStringLiteral("origen/a"))}}},
                         {QUrl::fromLocalFile(tmp.archivo(QStringLiteral("fuera/a")))}));
    // destino/a holds "a", so the load was copied before the dropped URL.
    QFile a(tmp.archivo(QStringLiteral("destino/a")));
    a.open(QIODevice::ReadOnly);
    EXPECT_EQ(a.readAll(), "a");
    EXPECT_TRUE(panel->error()) << "the plain file came second and found its name taken";

    // Dropped data decodes into the same dispatch.
    std::unique_ptr<QMimeData> fila(Arrastre::proveedor(QStringLiteral("local"), {el(QStringLiteral("origen/c"))}));
    // soltar decodes the MIME data that proveedor built for origin "local" and element c, then
    // dispatches it like the loads above.
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::soltar({fila.get()}, panel.get(), {}, panel.get(), preguntar(), h); }));
    EXPECT_TRUE(QFile::exists(tmp.archivo(QStringLiteral("destino/c"))));
}

// Adds a remote folder and an SFTP client opened on it, for dispatches to and from a server.
class DespachoRemoto : public Despacho {
protected:
    void SetUp() override {
        Despacho::SetUp();
        apoyo::abrirRemota(remota, cliente);
    }
    // Collects the names of a batch's files in their order.
    QStringList nombresDe(const Lote* l) const {
        QStringList r;
        for (const Transferencia* t : l->archivos()) r << t->nombre();
        return r;
    }
    // Sends to the server behind `c`. The client list holds only the fixture's client, and no pane
    // is passed for reloading.
    bool ejecutarEn(ClienteSFTP* c, const QList<Carga>& cargas, const QList<QUrl>& urls = {}) {
        return esperarHecho([&](auto h) { Transferencias::ejecutar(cargas, urls, c, {cliente.get()}, nullptr, preguntar(), h); });
    }
    std::unique_ptr<apoyo::CarpetaRemota> remota;
    std::unique_ptr<ClienteSFTP> cliente;
};

TEST_F(DespachoRemoto, TablaDeOrigenesHaciaUnServidor) {
    // The server's own id, in text form, as a load origin.
    const QString propio = textoUUID(cliente->servidor().id);
    // Plain files first, then the payloads in order; its own server and unknown origins
    // give nothing.
    ASSERT_TRUE(ejecutarEn(cliente.get(),
                           {Carga{QStringLiteral("local"), {el(QStringLiteral("origen/a"))}},
                            Carga{propio, {Elemento{remota->archivo(QStringLiteral("x")), false}}},
                            Carga{QStringLiteral("0F0E0D0C-0B0A-0908-0706-050403020100"), {el(QStringLiteral("origen/c"))}}},
                           {QUrl::fromLocalFile(tmp.archivo(QStringLiteral("origen/b")))}));
    // Two batches: the dropped URL b first, then the local load a. The server's own element and
    // the unknown origin add none.
    ASSERT_EQ(cliente->lotes().size(), 2);
    EXPECT_EQ(nombresDe(cliente->lotes().at(0)), QStringList{QStringLiteral("b")});
    EXPECT_EQ(nombresDe(cliente->lotes().at(1)), QStringList{QStringLiteral("a")});
    // The remote folder ends up holding exactly the two uploaded files.
    EXPECT_EQ(QDir(remota->ruta).entryList(QDir::Files), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(DespachoRemoto, DeUnServidorAEstaMaquina) {
    // Creates the file remoto on the server through a shell command, with the path quoted for the
    // shell.
    ASSERT_TRUE(remota->correrComo(QStringLiteral("echo r > ") + Comillas::shell(remota->archivo(QStringLiteral("remoto")))));
    // A load whose origin is the client's server, so the element is a remote path.
    const Carga c{textoUUID(cliente->servidor().id), {Elemento{remota->archivo(QStringLiteral("remoto")), false}}};
    // The local pane is the target, so this dispatch is a download.
    ASSERT_TRUE(esperarHecho([&](auto h) { Transferencias::ejecutar({c}, {}, panel.get(), {cliente.get()}, panel.get(), preguntar(), h); }));
    // One batch, and it finished without error.
    ASSERT_EQ(cliente->lotes().size(), 1);
    EXPECT_FALSE(cliente->lotes().first()->error());
    ASSERT_EQ(panel->entradas().size(), 1) << "the pane reads its folder again after the download";
    EXPECT_EQ(panel->entradas().first().nombre, QStringLiteral("remoto"));
}

}  // namespace
