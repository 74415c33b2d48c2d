// Transfers that would replace items of their target ask once, before anything moves, in
// the browser as a person uses it against the test sshd: "Subir →" and "← Bajar" with a
// selection, and rows dropped on the other pane. "Omitir" moves the rest, "Cancelar"
// nothing, "Reemplazar" all, local replaced items going to the Trash.
#include "Escena.h"

#include "browser/PanelRemoto.h"
#include "support/Modales.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

struct Reemplazos : ::testing::Test {
    QStringList vistas;  // "text|informative text" of every question answered

    void SetUp() override { apoyo::olvidarPendientes(); }
    void TearDown() override {
        EXPECT_EQ(apoyo::pendientes(), 0u) << "a question that never came";
        apoyo::olvidarPendientes();
    }
    void responder(const char* boton) {
        apoyo::responder(QStringLiteral("preguntaReemplazar"), [this, boton](QWidget* w) {
            auto* m = qobject_cast<QMessageBox*>(w);
            ASSERT_TRUE(m);
            vistas << m->text() + QLatin1Char('|') + m->informativeText();
            // Over the browser's window, framed as a dialog: a window manager draws only the
            // buttons of a frame the app has set out (a customised one), else all of them.
            EXPECT_TRUE(m->parentWidget());
            EXPECT_TRUE(m->windowFlags().testFlag(Qt::CustomizeWindowHint));
            EXPECT_FALSE(m->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
            EXPECT_TRUE(m->windowFlags().testFlag(Qt::WindowCloseButtonHint));
            auto* b = m->findChild<QAbstractButton*>(QString::fromLatin1(boton));
            ASSERT_TRUE(b);
            b->click();
        });
    }
    // The browser on the test server, its right pane listing `carpeta` with its two items.
    static void abrirEn(Escena& e, ClienteSFTP*& c, const ServidorSSH& srv, const apoyo::CarpetaRemota& carpeta) {
        e.abrir(apoyo::registroDe(srv), false);
        c = e.p->sftpDerecha();
        ASSERT_TRUE(apoyo::esperar([&] { return c->listadoAlguna() && !c->ocupado(); }, 30000));
        c->listar(carpeta.ruta);
        ASSERT_TRUE(apoyo::esperar([&] { return c->ruta() == carpeta.ruta && !c->ocupado() && e.nombres(false).size() == 2; }, 30000));
    }
    static QByteArray leer(const QString& ruta) {
        QFile f(ruta);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no está)");
    }
    static QStringList nombresDe(const Lote* l) {
        QStringList r;
        for (const Transferencia* t : l->archivos()) r << t->nombre();
        return r;
    }
    // Waits until `n` batches have ended and the pane has listed its folder again.
    static bool lotesTerminados(ClienteSFTP* c, int n) {
        return apoyo::esperar([&] {
            if (c->lotes().size() != n || c->ocupado()) return false;
            for (const Lote* l : c->lotes())
                if (!l->terminado()) return false;
            return true;
        }, 60000);
    }
};

const QString kRemota = QStringLiteral("En el servidor no hay papelera: lo que se reemplace se pierde.");
const QString kLocal = QStringLiteral("Lo que se reemplace va a la papelera.");

TEST_F(Reemplazos, LosBotonesPreguntanEnAmbosSentidos) {
    REQUIERE_CAJA();  // the Trash of a private HOME
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    apoyo::CarpetaRemota carpeta(srv);
    ASSERT_TRUE(carpeta.correrComo(QStringLiteral("printf 'del servidor' > ") + Comillas::shell(carpeta.archivo("b.txt")) +
                                   QStringLiteral(" && printf 'c remoto' > ") + Comillas::shell(carpeta.archivo("c.txt"))));
    Escena e;
    ClienteSFTP* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(abrirEn(e, c, srv, carpeta));
    QPushButton* subir = e.nav->boton(true);
    QPushButton* bajar = e.nav->boton(false);
    ASSERT_EQ(subir->text(), QStringLiteral("Subir →"));

    // "Omitir": the file that is not there travels, the one that is stays as it was.
    e.seleccionar(true, {"a.txt", "b.txt"});
    responder("omitir");
    QTest::mouseClick(subir, Qt::LeftButton);
    ASSERT_TRUE(lotesTerminados(c, 1));
    ASSERT_EQ(vistas.size(), 1);
    EXPECT_EQ(vistas.last(), QStringLiteral("¿Reemplazar 1 elemento que ya existe?|«b.txt»\n\n") + kRemota);
    EXPECT_EQ(nombresDe(c->lotes().first()), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(leer(carpeta.archivo("a.txt")), "aa");
    EXPECT_EQ(leer(carpeta.archivo("b.txt")), "del servidor");

    // "Cancelar": nothing moves, no batch.
    responder("cancelar");
    QTest::mouseClick(subir, Qt::LeftButton);
    ASSERT_TRUE(apoyo::esperar([&] { return vistas.size() == 2; }, 30000));
    EXPECT_TRUE(vistas.last().startsWith(QStringLiteral("¿Reemplazar 2 elementos que ya existen?|«a.txt», «b.txt»")))
        << vistas.last().toStdString();
    QTest::qWait(300);
    EXPECT_EQ(c->lotes().size(), 1);

    // "Reemplazar": both replace the server's, as a transfer always did there.
    responder("reemplazar");
    QTest::mouseClick(subir, Qt::LeftButton);
    ASSERT_TRUE(lotesTerminados(c, 2));
    EXPECT_EQ(vistas.size(), 3);
    EXPECT_EQ(leer(carpeta.archivo("b.txt")), "bbbb");

    // Down: the local b.txt, changed since, would be replaced; "Reemplazar" puts it in the
    // Trash and the server's in its place; c.txt, new here, arrives as well.
    const QByteArray marca = QUuid::createUuid().toByteArray();
    e.b.tmp.escribir(QStringLiteral("izq/b.txt"), marca);
    ASSERT_TRUE(carpeta.correrComo(QStringLiteral("printf 'nuevo del servidor' > ") + Comillas::shell(carpeta.archivo("b.txt"))));
    e.seleccionar(false, {"b.txt", "c.txt"});
    ASSERT_EQ(e.nav->selDer().size(), 2);
    responder("reemplazar");
    QTest::mouseClick(bajar, Qt::LeftButton);
    ASSERT_TRUE(lotesTerminados(c, 3));
    ASSERT_EQ(vistas.size(), 4);
    EXPECT_EQ(vistas.last(), QStringLiteral("¿Reemplazar 1 elemento que ya existe?|«b.txt»\n\n") + kLocal);
    EXPECT_FALSE(c->lotes().last()->error()) << c->lotes().last()->error().value_or(QString()).toStdString();
    EXPECT_EQ(leer(e.ruta("izq/b.txt")), "nuevo del servidor");
    EXPECT_EQ(leer(e.ruta("izq/c.txt")), "c remoto");
    EXPECT_TRUE(apoyo::enPapelera(marca)) << "the replaced local file can be had back";

    // A batch where nothing stands in the way asks nothing.
    ASSERT_TRUE(carpeta.correrComo(QStringLiteral("printf d > ") + Comillas::shell(carpeta.archivo("d.txt"))));
    c->listar();
    ASSERT_TRUE(apoyo::esperar([&] { return !c->ocupado() && e.nombres(false).contains(QStringLiteral("d.txt")); }, 30000));
    e.seleccionar(false, {"d.txt"});
    QTest::mouseClick(bajar, Qt::LeftButton);
    ASSERT_TRUE(lotesTerminados(c, 4));
    EXPECT_EQ(vistas.size(), 4);
    EXPECT_EQ(leer(e.ruta("izq/d.txt")), "d");
}

TEST_F(Reemplazos, SoltarFilasPreguntaLoMismo) {
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    apoyo::CarpetaRemota carpeta(srv);
    ASSERT_TRUE(carpeta.correrComo(QStringLiteral("printf remoto > ") + Comillas::shell(carpeta.archivo("a.txt")) +
                                   QStringLiteral(" && mkdir ") + Comillas::shell(carpeta.archivo("carpeta"))));
    Escena e;
    ClienteSFTP* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(abrirEn(e, c, srv, carpeta));

    // Local rows dropped on the server: a file and a folder stand there. "Cancelar".
    std::unique_ptr<QMimeData> locales(Arrastre::proveedor(
        QStringLiteral("local"), {{e.ruta("izq/a.txt"), false}, {e.ruta("izq/carpeta"), true}, {e.ruta("izq/b.txt"), false}}));
    responder("cancelar");
    e.tabla(false)->soltarDatos(locales.get());
    ASSERT_TRUE(apoyo::esperar([&] { return vistas.size() == 1; }, 30000));
    EXPECT_EQ(vistas.last(), QStringLiteral("¿Reemplazar 2 elementos que ya existen?|«a.txt», «carpeta»\n\n") + kRemota);
    QTest::qWait(300);
    EXPECT_TRUE(c->lotes().isEmpty());
    EXPECT_FALSE(QFile::exists(carpeta.archivo("b.txt")));

    // A server row dropped on this machine, where its name stands: "Omitir" leaves nothing
    // to move, and nothing moves.
    std::unique_ptr<QMimeData> remotas(
        Arrastre::proveedor(textoUUID(c->servidor().id), {{carpeta.archivo("a.txt"), false}}));
    responder("omitir");
    e.tabla(true)->soltarDatos(remotas.get());
    ASSERT_TRUE(apoyo::esperar([&] { return vistas.size() == 2; }, 30000));
    EXPECT_EQ(vistas.last(), QStringLiteral("¿Reemplazar 1 elemento que ya existe?|«a.txt»\n\n") + kLocal);
    QTest::qWait(300);
    EXPECT_TRUE(c->lotes().isEmpty());
    EXPECT_EQ(leer(e.ruta("izq/a.txt")), "aa");
}

}  // namespace

namespace {

// A rename onto another file of the folder asks first, in both panes alike, through the
// toolbar as a person does it: Return keeps the other file (and nothing moves), "Reemplazar"
// replaces it, the local one going to the Trash.
TEST(RenombrarEnPaneles, SobreOtroArchivoPreguntaEnAmbosPaneles) {
    REQUIERE_CAJA();
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    apoyo::olvidarPendientes();
    apoyo::CarpetaRemota carpeta(srv);
    ASSERT_TRUE(carpeta.correrComo(QStringLiteral("printf 'b remoto' > ") + Comillas::shell(carpeta.archivo("b.txt")) +
                                   QStringLiteral(" && printf 'c remoto' > ") + Comillas::shell(carpeta.archivo("c.txt"))));
    Escena e;
    ClienteSFTP* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(Reemplazos::abrirEn(e, c, srv, carpeta));
    auto leer = [](const QString& ruta) {
        QFile f(ruta);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no está)");
    };
    const QByteArray marca = QUuid::createUuid().toByteArray();
    e.b.tmp.escribir(QStringLiteral("izq/b.txt"), marca);
    e.esperarLocales();

    for (const bool remoto : {true, false}) {
        SCOPED_TRACE(remoto ? "server pane" : "local pane");
        const bool izquierdo = !remoto;
        const QString de = remoto ? QStringLiteral("b.txt") : QStringLiteral("a.txt");
        const QString a = remoto ? QStringLiteral("c.txt") : QStringLiteral("b.txt");
        const QString rutaDe = remoto ? carpeta.archivo("b.txt") : e.ruta(QStringLiteral("izq/a.txt"));
        const QString rutaA = remoto ? carpeta.archivo("c.txt") : e.ruta(QStringLiteral("izq/b.txt"));
        const QByteArray antesDe = leer(rutaDe);
        const QByteArray antesA = leer(rutaA);
        QStringList vistas;
        for (const bool reemplazar : {false, true}) {
            apoyo::responder(QStringLiteral("pedirNombre"), [a](QWidget* w) {
                auto* campo = w->findChild<QLineEdit*>(QStringLiteral("nombre"));
                ASSERT_TRUE(campo);
                campo->selectAll();
                QTest::keyClicks(campo, a);
                QTest::keyClick(campo, Qt::Key_Return);
            });
            apoyo::responder(QStringLiteral("preguntaRenombrar"), [&vistas, reemplazar](QWidget* w) {
                auto* m = qobject_cast<QMessageBox*>(w);
                ASSERT_TRUE(m);
                vistas << m->text() + QLatin1Char('|') + m->informativeText();
                if (reemplazar) m->findChild<QAbstractButton*>(QStringLiteral("reemplazar"))->click();
                else QTest::keyClick(m, Qt::Key_Return);  // the default keeps the other file
            });
            e.seleccionar(izquierdo, {de});
            QToolButton* lapiz = e.panel(izquierdo)->boton(QStringLiteral("pencil"));
            ASSERT_TRUE(lapiz && lapiz->isEnabled());
            lapiz->click();
            ASSERT_TRUE(apoyo::esperar([&] { return apoyo::pendientes() == 0u; }, 30000));
            ASSERT_TRUE(apoyo::esperar([&] {
                e.esperarLocales();
                return !c->ocupado() && e.nombres(izquierdo).contains(de) == !reemplazar;
            }, 30000));
            EXPECT_EQ(leer(rutaA), reemplazar ? antesDe : antesA);
            EXPECT_EQ(leer(rutaDe), reemplazar ? QByteArray("(no está)") : antesDe);
            EXPECT_FALSE(e.nav->hayError()) << e.nav->estado().toStdString();
        }
        const QString texto = QStringLiteral("Ya hay un archivo llamado «%1» en esta carpeta. ¿Reemplazarlo?|").arg(a) +
                              (remoto ? QStringLiteral("En el servidor no hay papelera: lo que se reemplace se pierde.")
                                      : QStringLiteral("Lo que se reemplace va a la papelera."));
        EXPECT_EQ(vistas, QStringList(2, texto));
    }
    EXPECT_TRUE(apoyo::enPapelera(marca)) << "the replaced local file can be had back";
}

}  // namespace
