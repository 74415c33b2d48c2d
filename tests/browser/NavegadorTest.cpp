// A file-browser tab with this machine on both sides, as a person uses it: what the two
// tables list, double clicks through the window's watcher, the path bar, the transfer
// buttons and drops between the panes.
#include "Escena.h"

#include "addressbook/Libreta.h"
#include "browser/Escritorio.h"
#include "platform/Programas.h"
#include "support/ServidorSSH.h"
#include "support/TextoPintado.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"
#include "transfer/Transferencias.h"
#include "transfer/ApoyoTransferencias.h"
#include "browser/PanelMac.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QPushButton>
#include <QUuid>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

TEST(Navegador, BothSidesListTheLocalFolderAndTheStatusCountsThem) {
    Escena e;
    e.abrirLocal();
    EXPECT_EQ(e.p->titulo(), QStringLiteral("SFTP · Este equipo · Este equipo"));
    // The model's listing order: folders first, then names.
    EXPECT_EQ(e.nombres(true), (QStringList{"carpeta", "a.txt", "b.txt"}));
    EXPECT_EQ(e.nombres(false), e.nombres(true));
    EXPECT_EQ(e.tabla(true)->modelo()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Este equipo"));
    EXPECT_EQ(e.tabla(true)->modelo()->columnCount(), 3) << "no permissions column for this machine";
    EXPECT_EQ(e.nav->estado(), QStringLiteral("Este equipo · 3   |   Este equipo · 3"));
    EXPECT_EQ(e.nav->barra()->textoLinea(), e.nav->estado());
    EXPECT_EQ(e.barraRuta(true)->ruta(), e.ruta(QStringLiteral("izq")));

    // The window's watcher finds the two tables, left first.
    const QList<QTableView*> tablas = e.p->tablasSFTP();
    ASSERT_EQ(tablas.size(), 2);
    EXPECT_EQ(tablas[0], e.tabla(true));
    EXPECT_EQ(tablas[1], e.tabla(false));
}

TEST(Navegador, ButtonsFollowTheSelectionAndCopyIt) {
    Escena e;
    e.abrirLocal();
    QPushButton* aDerecha = e.nav->boton(true);
    QPushButton* aIzquierda = e.nav->boton(false);
    EXPECT_EQ(aDerecha->text(), QStringLiteral("Copiar →"));
    EXPECT_EQ(aIzquierda->text(), QStringLiteral("← Copiar"));
    EXPECT_FALSE(aDerecha->isEnabled());
    EXPECT_FALSE(aIzquierda->isEnabled());

    e.barraRuta(false)->editar();
    e.barraRuta(false)->campo()->setText(e.ruta(QStringLiteral("der")));
    QTest::keyClick(e.barraRuta(false)->campo(), Qt::Key_Return);
    ASSERT_EQ(e.p->localDerecha()->ruta().toLocalFile(), e.ruta(QStringLiteral("der")));
    e.esperarLocales();
    EXPECT_TRUE(e.nombres(false).isEmpty());

    e.seleccionar(true, {"a.txt", "carpeta"});
    EXPECT_EQ(e.nav->selIzq(), (QSet<QString>{e.ruta("izq/a.txt"), e.ruta("izq/carpeta")}));
    EXPECT_TRUE(aDerecha->isEnabled());
    EXPECT_FALSE(aIzquierda->isEnabled());
    EXPECT_TRUE(e.panel(true)->boton(QStringLiteral("trash"))->isEnabled());
    EXPECT_FALSE(e.panel(true)->boton(QStringLiteral("pencil"))->isEnabled()) << "renaming takes exactly one row";

    // With the keyboard in the left table: the click and the transfer leave it there.
    QApplication::setActiveWindow(&e.ventana);
    e.tabla(true)->setFocus();
    ASSERT_TRUE(apoyo::esperar([&] { return e.tabla(true)->hasFocus(); }, 2000));
    QTest::mouseClick(aDerecha, Qt::LeftButton);
    ASSERT_TRUE(apoyo::esperar([&] { return e.nombres(false).size() == 2; }));
    EXPECT_EQ(e.nombres(false), (QStringList{"carpeta", "a.txt"}));
    EXPECT_TRUE(QFile::exists(e.ruta("der/carpeta/dentro.txt")));
    EXPECT_EQ(e.nav->selIzq().size(), 2) << "a transfer leaves the selection alone";
    EXPECT_TRUE(e.tabla(true)->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    // Reached with Tab and pressed with the space bar, the button greys out while the copy
    // runs: the keyboard goes back to the table the selection is in.
    aDerecha->setFocus();
    QTest::keyClick(aDerecha, Qt::Key_Space);
    EXPECT_TRUE(e.tabla(true)->hasFocus());
}

TEST(Navegador, ARowDroppedOnTheOtherPaneCopiesTheWholeSelection) {
    Escena e;
    e.abrirLocal();
    auto* derecha = static_cast<PanelMac*>(e.panel(false));
    derecha->ir(e.ruta(QStringLiteral("der")));
    e.seleccionar(true, {"a.txt", "b.txt"});
    ASSERT_EQ(Arrastre::selecciones().value(QStringLiteral("local")).size(), 2) << "the pane publishes its selection";

    // The payload a drag of the row "a.txt" carries, dropped on the right table.
    std::unique_ptr<QMimeData> datos(Arrastre::proveedor(QStringLiteral("local"), {{e.ruta("izq/a.txt"), false}},
                                                         QUrl::fromLocalFile(e.ruta("izq/a.txt"))));
    ASSERT_TRUE(e.tabla(false)->aceptaDatos(datos.get()));
    e.tabla(false)->soltarDatos(datos.get());
    ASSERT_TRUE(apoyo::esperar([&] { return e.nombres(false).size() == 2; }));
    EXPECT_EQ(e.nombres(false), (QStringList{"a.txt", "b.txt"}));
    EXPECT_FALSE(e.p->localDerecha()->error());

    // Data with no payload and no file is not taken.
    QMimeData vacio;
    vacio.setText(QStringLiteral("hola"));
    EXPECT_FALSE(e.tabla(false)->aceptaDatos(&vacio));
}

TEST(Navegador, DoubleClicksGoThroughTheWindowWatcherToTheTab) {
    Escena e;
    e.abrirLocal();
    QList<QUrl> abiertos;
    Escritorio::abridor() = [&](const QUrl& u) { abiertos << u; };

    // A file opens in its application; the pane stays where it is.
    e.dobleClicFila(true, 1);
    EXPECT_EQ(abiertos, (QList<QUrl>{QUrl::fromLocalFile(e.ruta("izq/a.txt"))}));
    // A folder is entered.
    e.dobleClicFila(true, 0);
    EXPECT_EQ(e.p->local()->ruta().toLocalFile(), e.ruta(QStringLiteral("izq/carpeta")));
    e.esperarLocales();
    EXPECT_EQ(e.nombres(true), QStringList{"dentro.txt"});
    EXPECT_EQ(e.nombres(false).size(), 3) << "the other pane does not move";
    // Below the last row: nothing.
    TablaArchivos* t = e.tabla(true);
    e.dobleClic(t->viewport(), QPoint(20, t->viewport()->height() - 5));
    EXPECT_EQ(e.p->local()->ruta().toLocalFile(), e.ruta(QStringLiteral("izq/carpeta")));
    // Rows out of range do nothing when called directly.
    for (int fila : {-1, 1}) e.p->dobleClicSFTP(true, fila);
    EXPECT_EQ(abiertos.size(), 1);

    // Sorting by name (the header) changes the rows the indices name.
    e.p->dobleClicSFTP(false, 0);
    ASSERT_EQ(e.p->localDerecha()->ruta().toLocalFile(), e.ruta(QStringLiteral("izq/carpeta")));
    e.p->localDerecha()->fijarRuta(QUrl::fromLocalFile(e.ruta("izq")));
    e.p->localDerecha()->recargar();
    e.esperarLocales();
    QTest::mouseClick(e.tabla(false)->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(e.tabla(false)->horizontalHeader()->sectionViewportPosition(0) + 10, 5));
    EXPECT_EQ(e.nombres(false), (QStringList{"a.txt", "b.txt", "carpeta"}));
    e.p->dobleClicSFTP(false, 2);
    EXPECT_EQ(e.p->localDerecha()->ruta().toLocalFile(), e.ruta(QStringLiteral("izq/carpeta")));
    Escritorio::abridor() = nullptr;
}

TEST(Navegador, PathBarBreadcrumbsAndTypedPaths) {
    Escena e;
    e.abrirLocal();
    e.p->local()->fijarRuta(QUrl::fromLocalFile(e.ruta("izq/carpeta")));
    e.p->local()->recargar();
    e.esperarLocales();
    BarraRuta* barra = e.barraRuta(true);
    const QList<QPushButton*> migas = barra->findChildren<QPushButton*>(QStringLiteral("miga"));
    ASSERT_GE(migas.size(), 3);
    EXPECT_EQ(migas.last()->text(), QStringLiteral("carpeta"));
    EXPECT_TRUE(migas.last()->property("actual").toBool());
    EXPECT_FALSE(migas[migas.size() - 2]->property("actual").toBool());

    // A click on a breadcrumb goes there.
    QTest::mouseClick(migas[migas.size() - 2], Qt::LeftButton);
    EXPECT_EQ(e.p->local()->ruta().toLocalFile(), e.ruta(QStringLiteral("izq")));
    e.esperarLocales();
    EXPECT_EQ(e.nombres(true).size(), 3);

    // The free space of the row opens the field holding the path; Escape goes nowhere.
    QWidget* fila = barra->findChild<QWidget*>(QStringLiteral("migas"));
    QTest::mouseClick(fila, Qt::LeftButton, {}, QPoint(fila->width() - 3, fila->height() / 2));
    ASSERT_TRUE(barra->editando());
    EXPECT_EQ(barra->campo()->text(), e.ruta(QStringLiteral("izq")));
    barra->campo()->setText(QStringLiteral("/no/va"));
    QTest::keyClick(barra->campo(), Qt::Key_Escape);
    EXPECT_FALSE(barra->editando());
    EXPECT_EQ(e.p->local()->ruta().toLocalFile(), e.ruta(QStringLiteral("izq")));

    // A typed path, "~" for the home folder; a folder that cannot be read is kept, with its error.
    barra->editar();
    EXPECT_EQ(barra->campo()->text(), e.ruta(QStringLiteral("izq"))) << "each edit starts from the current path";
    barra->campo()->setText(QStringLiteral("~"));
    QTest::keyClick(barra->campo(), Qt::Key_Return);
    EXPECT_EQ(e.p->local()->ruta().toLocalFile(), QDir::homePath());
    barra->editar();
    barra->campo()->setText(e.ruta(QStringLiteral("falta")));
    QTest::keyClick(barra->campo(), Qt::Key_Return);
    EXPECT_EQ(e.p->local()->ruta().toLocalFile(), e.ruta(QStringLiteral("falta")));
    e.esperarLocales();
    EXPECT_TRUE(e.nombres(true).isEmpty());
    EXPECT_TRUE(e.nav->hayError());
    EXPECT_EQ(e.nav->estado(), *e.p->local()->error());
    EXPECT_TRUE(e.nav->barra()->lineaEnRojo());
}

// A later success clears an older error from the status line: after the server pane's failed
// listing, a local rename that failed and then one that went well, the line tells the panes
// again instead of bringing the server's failure back.
TEST(Navegador, ALaterSuccessClearsAnOlderErrorFromTheStatusLine) {
    Escena e;
    ASSERT_TRUE(e.b.tmp.escribir(QStringLiteral("ssh"), "#!/bin/sh\necho 'ssh: connect to host h port 22: Connection refused' >&2\nexit 255\n", 0755));
    Programas::fijar(QStringLiteral("ssh"), e.b.tmp.archivo(QStringLiteral("ssh")));
    Servidor s;
    s.host = QStringLiteral("h");
    s.nombre = QStringLiteral("Prod");
    e.abrir(s, false);
    ClienteSFTP* c = e.p->sftpDerecha();
    ASSERT_TRUE(c);
    ASSERT_TRUE(apoyo::esperar([&] { return c->error().has_value() && !c->ocupado(); }, 30000));
    EXPECT_EQ(e.nav->estado(), *c->error());

    NavegadorLocal* l = e.p->local();
    auto a = [&] {
        for (const Remoto& r : l->entradas())
            if (r.nombre == QLatin1String("a.txt")) return r;
        return Remoto{};
    };
    // "b.txt" stands there and nobody is asked: the rename fails, and says so.
    l->renombrar(a(), QStringLiteral("b.txt"), {});
    e.esperarLocales();
    ASSERT_TRUE(l->error());
    EXPECT_EQ(e.nav->estado(), *l->error());
    l->renombrar(a(), QStringLiteral("c.txt"), {});
    e.esperarLocales();
    EXPECT_FALSE(l->error());
    EXPECT_TRUE(c->error()) << "the server pane's own error stays the pane's";
    EXPECT_FALSE(e.nav->hayError());
    EXPECT_EQ(e.nav->estado(), QStringLiteral("Este equipo · 3   |   Prod · 0"));
    EXPECT_FALSE(e.nav->barra()->lineaEnRojo());
    Programas::fijar(QStringLiteral("ssh"), QString());
}

// The status line shows the newest news of the tab, whichever pane made it: a pane with no
// error of its own clears an older error of the other pane when an operation of its goes well
// (a change made, another folder shown). Reading the same folder again, as a pane does after
// a download into it, is no news: the error stays. Against the test sshd, with a folder the
// account may list but not change.
TEST(Navegador, ALaterSuccessInTheOtherPaneClearsAnOlderError) {
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    const QString casa = ServidorSSH::casa(ServidorSSH::usuarioLlave());
    // Made as root: the account cannot delete what is inside.
    const QString cerrada = casa + QStringLiteral("/pm-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(QDir().mkpath(cerrada));
    ASSERT_TRUE(QFile(cerrada + QStringLiteral("/fijo")).open(QIODevice::WriteOnly));
    struct Quitar {
        QString ruta;
        ~Quitar() { QDir(ruta).removeRecursively(); }
    } quitar{cerrada};
    // A folder the account owns, for an upload.
    const apoyo::CarpetaRemota carpetaPropia(srv);
    const QString propia = carpetaPropia.ruta;
    ASSERT_TRUE(QFileInfo(propia).isDir());
    const QString nueva = QStringLiteral("pm-nueva-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    Quitar quitarNueva{casa + QLatin1Char('/') + nueva};

    using Paso = std::function<void(Escena&)>;
    auto entrada = [](const QList<Remoto>& es, const QString& nombre) {
        for (const Remoto& r : es)
            if (r.nombre == nombre) return r;
        ADD_FAILURE() << "no " << nombre.toStdString();
        return Remoto{};
    };
    const Paso borrarEnElServidor = [&](Escena& e) {
        ClienteSFTP* c = e.p->sftpDerecha();
        ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { c->borrar({entrada(c->entradas(), QStringLiteral("fijo"))}, h); }));
        ASSERT_EQ(c->error(), QStringLiteral("No pude borrar «fijo»: el servidor no lo permite."));
    };
    const Paso renombrarAUnNombreTomado = [&](Escena& e) {
        NavegadorLocal* l = e.p->local();
        l->renombrar(entrada(l->entradas(), QStringLiteral("a.txt")), QStringLiteral("b.txt"), {});
        e.esperarLocales();
        ASSERT_TRUE(l->error());
    };
    const Paso dosRenombresLocales = [&](Escena& e) {
        NavegadorLocal* l = e.p->local();
        for (const auto& [de, a] : {std::pair{"a.txt", "c.txt"}, std::pair{"c.txt", "d.txt"}}) {
            l->renombrar(entrada(l->entradas(), QString::fromUtf8(de)), QString::fromUtf8(a), {});
            e.esperarLocales();
            ASSERT_FALSE(l->error());
            EXPECT_FALSE(e.nav->hayError()) << "after renaming to " << a;
        }
    };
    const Paso carpetaEnElServidor = [&](Escena& e) {
        ClienteSFTP* c = e.p->sftpDerecha();
        ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { c->crearCarpeta(nueva, h); }));
        ASSERT_FALSE(c->error());
    };
    const Paso otraCarpetaEnElServidor = [&](Escena& e) {
        ClienteSFTP* c = e.p->sftpDerecha();
        ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { c->listar(casa, h); }));
        ASSERT_FALSE(c->error());
    };
    const Paso subirAlServidor = [&](Escena& e) {
        ClienteSFTP* c = e.p->sftpDerecha();
        ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { Transferencias::subir(*c, {QUrl::fromLocalFile(e.ruta(QStringLiteral("izq/b.txt")))}, h); }));
        ASSERT_FALSE(c->error());
        ASSERT_TRUE(QFileInfo::exists(propia + QStringLiteral("/b.txt")));
    };
    // Two files the account may rename, one onto the other.
    for (const char* n : {"/uno.txt", "/dos.txt"}) ASSERT_TRUE(QFile(propia + QString::fromUtf8(n)).open(QIODevice::WriteOnly));
    const Paso noReemplazarEnElServidor = [&](Escena& e) {
        ClienteSFTP* c = e.p->sftpDerecha();
        bool preguntado = false;
        ASSERT_TRUE(apoyo::esperarHecho([&](auto h) {
            c->renombrar(entrada(c->entradas(), QStringLiteral("uno.txt")), QStringLiteral("dos.txt"),
                         [&](const QString&) { return !(preguntado = true); }, h);
        }));
        EXPECT_TRUE(preguntado);
        ASSERT_TRUE(QFileInfo::exists(propia + QStringLiteral("/uno.txt")));
    };
    const Paso releerLaCarpetaLocal = [&](Escena& e) {
        e.p->local()->recargar();
        e.esperarLocales();
    };
    const struct {
        const char* caso;
        QString carpeta;  // where the server pane is
        Paso falla, despues;
        bool sigue;  // the error stays on the line
    } casos[] = {
        {"a server delete refused, then two local renames", cerrada, borrarEnElServidor, dosRenombresLocales, false},
        {"a local rename refused, then a folder made on the server", casa, renombrarAUnNombreTomado, carpetaEnElServidor, false},
        {"a local rename refused, then another folder shown on the server", cerrada, renombrarAUnNombreTomado, otraCarpetaEnElServidor,
         false},
        {"a local rename refused, then an upload to the server", propia, renombrarAUnNombreTomado, subirAlServidor, false},
        {"a server delete refused, then the local folder read again", cerrada, borrarEnElServidor, releerLaCarpetaLocal, true},
        // Declining to replace changes nothing: no news.
        {"a local rename refused, then a server rename onto a taken name declined", propia, renombrarAUnNombreTomado,
         noReemplazarEnElServidor, true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        Escena e;
        Servidor s = apoyo::registroDe(srv);
        s.nombre = QStringLiteral("Prod");
        e.abrir(s, false);
        ClienteSFTP* c = e.p->sftpDerecha();
        ASSERT_TRUE(c);
        ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { c->listar(caso.carpeta, h); }));
        ASSERT_FALSE(c->error()) << c->error()->toStdString();

        caso.falla(e);
        const QString error = e.nav->estado();
        EXPECT_TRUE(e.nav->hayError());
        EXPECT_TRUE(e.nav->barra()->lineaEnRojo());
        caso.despues(e);
        if (caso.sigue) {
            EXPECT_EQ(e.nav->estado(), error);
            EXPECT_TRUE(e.nav->barra()->lineaEnRojo());
            continue;
        }
        EXPECT_FALSE(e.nav->hayError());
        EXPECT_EQ(e.nav->estado(), QStringLiteral("Este equipo · %1   |   Prod · %2").arg(e.p->local()->entradas().size()).arg(c->entradas().size()));
        EXPECT_FALSE(e.nav->barra()->lineaEnRojo());
    }
}

// The widths the tab's content has at the window's default size: the sidebar hidden, and
// pinned at its widest and at its narrowest.
const int kAnchosPorOmision[] = {1100, 880, 700};

// What the bottom bar paints, line by line, and whether all of it lies inside the bar.
struct Pintura {
    QStringList lineas;
    bool dentro = true;
};
Pintura pintadoEnLaBarra(Escena& e) {
    e.ventana.layout()->activate();
    QApplication::processEvents();
    e.nav->layout()->activate();
    QApplication::processEvents();
    Pintura r;
    BarraTransferencias* b = e.nav->barra();
    for (const apoyo::Pintado& p : apoyo::textosPintados(b)) r.dentro = r.dentro && p.donde.x() + p.ancho <= b->width() + 0.5;
    r.lineas = apoyo::lineasPintadas(b);
    return r;
}

// At the default width a failure's first sentence shows whole, on a second line where one
// does not hold it; a later sentence shows only whole.
TEST(Navegador, AFailuresFirstSentenceShowsWholeAtTheDefaultWidth) {
    const QString papelera =
        QStringLiteral("No se pudo mover «informe trimestral de ventas.pdf» a la papelera: no hay permiso para moverlo de esta carpeta.");
    const QString ruta = QStringLiteral("Sin conexión con «servidor-de-produccion.ejemplo.mx»: su conexión cambió desde otro equipo "
                                        "y no la aceptaste.");
    const struct {
        QString texto, primera;
    } casos[] = {{papelera, papelera}, {ruta + QStringLiteral(" Recargar vuelve a preguntar."), ruta}};
    for (const int ancho : kAnchosPorOmision)
        for (const auto& c : casos) {
            SCOPED_TRACE(ancho);
            Escena e;
            e.abrirLocal();
            e.ventana.resize(ancho, 600);
            e.p->local()->fijarError(c.texto);
            ASSERT_EQ(e.nav->estado(), c.texto);
            const Pintura p = pintadoEnLaBarra(e);
            const QString leido = p.lineas.join(QLatin1Char(' '));
            EXPECT_TRUE(leido.startsWith(c.primera)) << leido.toStdString();
            EXPECT_TRUE(leido == c.primera || leido == c.texto || leido == c.primera + QStringLiteral(" …")) << leido.toStdString();
            EXPECT_TRUE(p.dentro) << leido.toStdString();
            EXPECT_EQ(e.nav->barra()->textoLineaVisible().split(QLatin1Char('\n')), p.lineas);
        }
}

// A transfer's line at the default width: its figures whole, the name of the file under way
// shortened in its middle where the line does not fit.
TEST(Navegador, ATransfersFiguresShowWholeAtTheDefaultWidth) {
    for (const int ancho : kAnchosPorOmision) {
        SCOPED_TRACE(ancho);
        Escena e;
        e.abrirLocal();
        e.ventana.resize(ancho, 600);
        Servidor s;
        s.host = QStringLiteral("nadie.invalid");
        ClienteSFTP c(s);
        Fecha ahora{800000000.0};
        const QString nombre = QStringLiteral("respaldo-completo-de-la-base-de-datos-de-produccion-2026-12-16.tar.gz");
        auto* l = new Lote(Lote::Sentido::subida, QStringLiteral("/srv"), QStringLiteral("Prod"),
                           {new Transferencia(nombre, qint64(36) * 1000 * 1000 * 1000), new Transferencia(QStringLiteral("otro"), 10)},
                           [&ahora] { return ahora; });
        c.agregarLote(l);
        l->archivos()[0]->fijarEstado(Transferencia::Estado::activa());
        l->avanzar(1);
        ahora = ahora.mas(2);
        l->avanzar(qint64(4321) * 1000 * 1000);
        e.nav->barra()->fijar({&c}, false, QString(), false);
        const QString resumen = l->resumen();
        const qsizetype finNombre = resumen.indexOf(nombre) + nombre.size();
        ASSERT_GT(finNombre, nombre.size());
        const QString cifras = resumen.mid(finNombre);  // " 12 % · 4,32 GB de 36 GB (12 %) · … · faltan …"
        ASSERT_TRUE(cifras.contains(QStringLiteral(" · faltan "))) << resumen.toStdString();

        const Pintura p = pintadoEnLaBarra(e);
        // The summary leaves the window its width: it gives way, not the window.
        EXPECT_EQ(e.nav->width(), ancho);
        // Painted after the number of batches.
        ASSERT_EQ(p.lineas.size(), 2) << p.lineas.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(p.lineas.first(), QStringLiteral("1"));
        const QString linea = p.lineas.last();
        EXPECT_TRUE(p.dentro) << linea.toStdString();
        EXPECT_TRUE(linea.startsWith(QStringLiteral("Subiendo 1/2 · res"))) << linea.toStdString();
        // The figures that show are whole ones from their start: all of them while the name's
        // ellipsis leaves room, at least the amount done and the total where it does not.
        const QStringList piezas = cifras.split(QStringLiteral(" · "));
        qsizetype enteras = 0;
        for (qsizetype k = piezas.size(); k >= 2 && !enteras; --k)
            if (linea.endsWith(QStringList(piezas.mid(0, k)).join(QStringLiteral(" · ")))) enteras = k;
        EXPECT_GE(enteras, 2) << linea.toStdString();
        if (ancho >= 880) {
            EXPECT_EQ(enteras, piezas.size()) << linea.toStdString();
        }
        if (linea != resumen) {
            EXPECT_TRUE(linea.contains(QChar(0x2026))) << linea.toStdString();
        }
        delete l;
    }
}

TEST(Navegador, SwitchingASideRetitlesTheTabAndEmptiesItsSelection) {
    Escena e;
    e.abrirLocal();
    Servidor otro;
    otro.nombre = QStringLiteral("beta");
    otro.host = QStringLiteral("nadie.invalid");
    e.b.libreta << otro;
    e.seleccionar(false, {"a.txt"});
    ASSERT_EQ(e.nav->selDer().size(), 1);

    // The menu: this machine, a separator, then the address book by title.
    QMenu* menu = e.nav->lado(false)->selector()->menu();
    Q_EMIT menu->aboutToShow();
    QStringList textos;
    for (QAction* a : menu->actions()) textos << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(textos, (QStringList{"Este equipo", "-", "beta", "nadie.invalid"}));
    EXPECT_EQ(e.nav->lado(false)->selector()->toolTip(),
              QStringLiteral("Elegir qué se muestra en este lado: este equipo u otro servidor"));

    e.nav->lado(false)->cambiar(otro);
    EXPECT_TRUE(e.nav->selDer().isEmpty());
    ASSERT_TRUE(e.p->sftpDerecha());
    EXPECT_EQ(e.p->titulo(), QStringLiteral("SFTP · Este equipo · beta"));
    EXPECT_EQ(e.nav->boton(true)->text(), QStringLiteral("Subir →"));
    EXPECT_EQ(e.nav->boton(false)->text(), QStringLiteral("← Bajar"));
    EXPECT_EQ(e.nav->lado(false)->selector()->toolTip(), QStringLiteral("nadie.invalid"));
    EXPECT_EQ(e.tabla(false)->modelo()->columnCount(), 4);
    // Back to this machine.
    e.nav->lado(false)->cambiar(std::nullopt);
    EXPECT_FALSE(e.p->sftpDerecha());
    EXPECT_EQ(e.p->titulo(), QStringLiteral("SFTP · Este equipo · Este equipo"));
    EXPECT_EQ(e.nav->boton(true)->text(), QStringLiteral("Copiar →"));
}

// A server renamed in the address book while its tab is open: the tab title, the side
// selector, the column header and the status line all take the new name at once.
TEST(Navegador, AnAddressBookEditReachesEverythingThatNamesTheServer) {
    Escena e;
    // The pane's first listing waits and never answers: nothing ends it with an error.
    e.b.tmp.escribir(QStringLiteral("sftp-mudo"), "#!/bin/sh\nexec sleep 600\n", 0755);
    Programas::fijar(QStringLiteral("sftp"), e.ruta(QStringLiteral("sftp-mudo")));
    Servidor s;
    s.nombre = QStringLiteral("antes");
    s.host = QStringLiteral("nadie.invalid");
    Libreta::compartida().guardar(s);
    e.abrir(s, false);
    ASSERT_TRUE(e.p->sftpDerecha());
    EXPECT_EQ(e.p->titulo(), QStringLiteral("SFTP · Este equipo · antes"));

    Servidor editado = s;
    editado.nombre = QStringLiteral("después");
    Libreta::compartida().guardar(editado);
    EXPECT_TRUE(apoyo::esperar([&] { return e.p->titulo() == QStringLiteral("SFTP · Este equipo · después"); }, 2000))
        << e.p->titulo().toStdString();
    EXPECT_EQ(e.nav->lado(false)->selector()->text(), QStringLiteral("después"));
    EXPECT_EQ(e.tabla(false)->modelo()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("después"));
    EXPECT_TRUE(e.nav->barra()->textoLinea().endsWith(QStringLiteral("|   después · 0"))) << e.nav->barra()->textoLinea().toStdString();
    // A tab named by hand keeps its name.
    e.p->fijarTitulo(QStringLiteral("mío"));
    e.p->fijarTituloManual(true);
    editado.nombre = QStringLiteral("otra vez");
    Libreta::compartida().guardar(editado);
    EXPECT_TRUE(apoyo::esperar([&] { return e.nav->lado(false)->selector()->text() == QStringLiteral("otra vez"); }, 2000));
    EXPECT_EQ(e.p->titulo(), QStringLiteral("mío"));

    Libreta::compartida().borrar(editado);
    Programas::fijar(QStringLiteral("sftp"), QString());
}

TEST(Navegador, MenuOrderIsByTitleCaselessAndStable) {
    auto srv = [](const char* n) {
        Servidor s;
        s.nombre = QString::fromUtf8(n);
        return s;
    };
    const QList<Servidor> orden = PanelArchivos::ordenMenu({srv("beta"), srv("Alfa"), srv("alfa")});
    QStringList t;
    for (const Servidor& s : orden) t << s.nombre;
    EXPECT_EQ(t, (QStringList{"Alfa", "alfa", "beta"}));
}

TEST(Navegador, TheSnapshotKeepsThePanesAndRestoreBringsThemBack) {
    Banco b;
    b.prefs().fijar(QStringLiteral("carpetaLocal"), b.tmp.ruta());
    Servidor s;
    s.host = QStringLiteral("h");
    b.libreta << s;
    b.s().abrirSFTP(s);
    Pestana* p = b.s().pestanas().last();
    EstadoPestana foto = b.s().restauracion().foto(p);
    EXPECT_TRUE(foto.sftp);
    EXPECT_FALSE(foto.izquierda);
    EXPECT_EQ(foto.rutaIzquierda, b.tmp.ruta());
    EXPECT_EQ(foto.derecha, s.id);
    EXPECT_EQ(foto.rutaDerecha, QStringLiteral("."));

    // The saved left folder comes back; a right server deleted since comes back as this machine.
    QDir(b.tmp.ruta()).mkpath(QStringLiteral("otra"));
    foto.rutaIzquierda = b.tmp.archivo(QStringLiteral("otra"));
    foto.rutaDerecha = QStringLiteral("/srv");
    b.libreta.clear();
    b.libreta << s;
    std::unique_ptr<Pestana> r(b.s().restauracion().pestana(foto));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->local()->ruta().toLocalFile(), b.tmp.archivo(QStringLiteral("otra")));
    ASSERT_TRUE(r->sftpDerecha());
    EXPECT_EQ(r->sftpDerecha()->servidor().id, s.id);
    EXPECT_TRUE(r->sftpDerecha()->listadoAlguna()) << "the saved remote folder is listed again";
    r.reset();

    EstadoPestana sinServidor = foto;
    sinServidor.servidor.reset();
    b.libreta.clear();
    std::unique_ptr<Pestana> q(b.s().restauracion().pestana(sinServidor));
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->sftpDerecha());
    EXPECT_EQ(q->titulo(), QStringLiteral("SFTP · Este equipo · Este equipo"));
    EXPECT_TRUE(q->tablasSFTP().isEmpty()) << "no browser built yet";
}

}  // namespace
