// The main window as a person meets it: the welcome view, tabs opened and closed from the tab
// bar, the split through the drop zones, the update badge, the sidebar commands and the
// start-up steps.
#include "editors/Globo.h"
#include "support/Modales.h"
#include "Raiz.h"

#include "app/ArrastreVentana.h"
#include "app/AvisoActualizacion.h"
#include "app/BarraLateral.h"
#include "app/FilaServidor.h"
#include "app/Bienvenida.h"
#include "app/CapaDestinos.h"
#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "browser/NavegadorSFTP.h"
#include "browser/PanelArchivos.h"
#include "browser/PanelRemoto.h"
#include "editors/EditorServidor.h"
#include "sessions/ContenedorTerminales.h"
#include "sessions/Restaurar.h"
#include "support/ServidorSSH.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/ClienteSFTP.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

QString uuidTexto(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QStringList textosDe(const QWidget* w) {
    QStringList t;
    for (const QLabel* l : w->findChildren<QLabel*>())
        if (!l->text().isEmpty()) t << l->text();
    for (const QPushButton* b : w->findChildren<QPushButton*>()) t << b->text();
    return t;
}

}  // namespace

TEST(Ventana, WithNoTabTheWelcomeViewOffersTheThreeWaysToStart) {
    Raiz v;
    v.r();
    Bienvenida* bienvenida = v.paneles().bienvenida();
    ASSERT_TRUE(bienvenida->isVisible());
    EXPECT_FALSE(v.paneles().rejilla()->isVisible());
    const QStringList textos = textosDe(bienvenida);
    EXPECT_TRUE(textos.contains(QStringLiteral("Pellmora")));
    EXPECT_TRUE(textos.contains(QStringLiteral("Terminal local")));
    EXPECT_TRUE(textos.contains(QStringLiteral("Nueva terminal…")));
    EXPECT_TRUE(textos.contains(QStringLiteral("Nuevo servidor…")));
    // The tab bar: only the new-terminal button and the drag strip, no chips, no tab menu.
    EXPECT_TRUE(v.barra().fichas().isEmpty());
    EXPECT_TRUE(v.barra().botonNueva()->isVisible());
    EXPECT_TRUE(v.barra().arrastre()->isVisible());
    EXPECT_FALSE(v.barra().botonTodas()->isVisible());
    EXPECT_FALSE(v.barra().botonUnificar()->isVisible());
    // The drop-zone layer is there, blank and transparent to clicks.
    EXPECT_FALSE(v.paneles().destinos()->activa());
    EXPECT_TRUE(v.paneles().destinos()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(Ventana, TheEditorButtonsOfTheWelcomeViewOnlyOpenTheEditor) {
    Raiz v;
    v.r();
    QTest::mouseClick(v.paneles().bienvenida()->botonNuevaTerminal(), Qt::LeftButton);
    ASSERT_EQ(v.editados.size(), 1);
    EXPECT_TRUE(v.editados[0].esLocal);
    EXPECT_TRUE(v.editados[0].grupo.isEmpty());
    ASSERT_TRUE(v.r().editando());
    EXPECT_EQ(v.r().editando()->id, v.editados[0].id);

    QTest::mouseClick(v.paneles().bienvenida()->botonNuevoServidor(), Qt::LeftButton);
    ASSERT_EQ(v.editados.size(), 2);
    EXPECT_FALSE(v.editados[1].esLocal);
    EXPECT_NE(v.editados[1].id, v.editados[0].id);

    // Cancelling the editor leaves the welcome view as it was.
    v.cerrarEditor();
    Raiz::asentar();
    EXPECT_FALSE(v.r().editando());
    EXPECT_TRUE(v.s().pestanas().isEmpty());
    EXPECT_TRUE(v.paneles().bienvenida()->isVisible());
}

TEST(Ventana, ALocalTerminalOpensInATabAndShowsInTheTabBar) {
    Raiz v;
    v.r();
    QTest::mouseClick(v.paneles().bienvenida()->botonTerminal(), Qt::LeftButton);
    Raiz::asentar();
    ASSERT_EQ(v.s().pestanas().size(), 1);
    Pestana* p = v.s().pestanas()[0];
    EXPECT_FALSE(v.paneles().bienvenida()->isVisible());
    EXPECT_TRUE(v.paneles().rejilla()->isVisible());
    ASSERT_EQ(v.barra().fichas().size(), 1);
    FichaPestana* ficha = v.barra().fichas()[0];
    EXPECT_EQ(ficha->titulo(), p->titulo());
    EXPECT_TRUE(ficha->activa());
    EXPECT_EQ(ficha->atajo(), QStringLiteral("Alt+1"));
    EXPECT_TRUE(v.barra().botonTodas()->isVisible());
    // The tab's terminal is shown inside the tile.
    ASSERT_TRUE(p->vista());
    EXPECT_TRUE(p->vista()->isVisible());
    EXPECT_TRUE(v.paneles().celdas()[0]->isAncestorOf(p->vista()));
    // One tile, no title strip outside a split.
    EXPECT_FALSE(v.paneles().celdas()[0]->titulo()->isVisible());
    EXPECT_FALSE(v.paneles().celdas()[1]->isVisible());
    // The terminal gets the keyboard once it is in the window.
    EXPECT_TRUE(apoyo::esperar([&] { return p->vista()->hasFocus(); }, 3000));
}

TEST(Ventana, TheTabBarActivatesAndClosesTabs) {
    Raiz v;
    v.r();
    QTest::mouseClick(v.barra().botonNueva(), Qt::LeftButton);
    QTest::mouseClick(v.barra().botonNueva(), Qt::LeftButton);
    QTest::mouseClick(v.barra().botonNueva(), Qt::LeftButton);
    Raiz::asentar();
    ASSERT_EQ(v.s().pestanas().size(), 3);
    const QList<Pestana*> tabs = v.s().pestanas();
    v.s().pestanas()[0]->fijarTitulo(QStringLiteral("uno"));
    v.s().pestanas()[1]->fijarTitulo(QStringLiteral("dos"));
    v.s().pestanas()[2]->fijarTitulo(QStringLiteral("tres"));
    Raiz::asentar();
    EXPECT_EQ(v.titulosDeFichas(), (QStringList{"uno", "dos", "tres"}));
    QList<FichaPestana*> fichas = v.barra().fichas();
    EXPECT_TRUE(fichas[2]->activa());
    EXPECT_FALSE(fichas[0]->activa());

    // A click on a chip makes its tab the active one; the tile shows it.
    QTest::mouseClick(fichas[0]->clic(), Qt::LeftButton, {}, QPoint(20, 15));
    Raiz::asentar();
    EXPECT_EQ(v.s().activa(), tabs[0]->id());
    EXPECT_TRUE(v.barra().fichas()[0]->activa());
    EXPECT_FALSE(v.barra().fichas()[2]->activa());
    EXPECT_TRUE(tabs[0]->vista()->isVisible());
    EXPECT_FALSE(tabs[2]->vista()->isVisible());

    // The all-tabs menu lists every tab with its shortcut, the active one checked.
    const QList<QAction*> entradas = v.barra().menuTodas()->actions();
    ASSERT_EQ(entradas.size(), 3);
    EXPECT_TRUE(entradas[0]->isChecked());
    EXPECT_FALSE(entradas[1]->isChecked());
    EXPECT_TRUE(entradas[1]->text().startsWith(QStringLiteral("dos\t")));
    EXPECT_TRUE(entradas[1]->text().endsWith(QStringLiteral("Alt+2")));
    entradas[1]->trigger();
    Raiz::asentar();
    EXPECT_EQ(v.s().activa(), tabs[1]->id());

    // The close button of a chip closes its tab; the chips of the others stay theirs.
    FichaPestana* segunda = v.barra().fichas()[1];
    QTest::mouseClick(segunda->botonCerrar(), Qt::LeftButton);
    Raiz::asentar();
    EXPECT_EQ(v.titulosDeFichas(), (QStringList{"uno", "tres"}));
    EXPECT_EQ(v.barra().fichas()[1]->atajo(), QStringLiteral("Alt+2"));
}

TEST(Ventana, TheChipMenuSavesOnlyAPlainLocalShell) {
    Raiz v;
    v.r();
    Servidor guardada = v.b.local(QStringLiteral("guardada"));
    v.b.libretaReal().guardar(guardada);
    v.s().abrir(std::nullopt);
    v.s().abrir(guardada);
    Raiz::asentar();
    const QList<FichaPestana*> fichas = v.barra().fichas();
    ASSERT_EQ(fichas.size(), 2);
    auto titulos = [](const QList<ClicNativo::Opcion>& o) {
        QStringList t;
        for (const auto& x : o) t << x.titulo;
        return t;
    };
    EXPECT_EQ(titulos(fichas[0]->menu()), (QStringList{"Renombrar…", "Guardar esta terminal…", "-", "Cerrar",
                                                        "Cerrar las demás"}));
    EXPECT_EQ(titulos(fichas[1]->menu()), (QStringList{"Renombrar…", "-", "Cerrar", "Cerrar las demás"}));

    // Saving a plain shell named by hand: the editor opens on a saved terminal named after
    // the tab, in the folder its shell reported, and the tab is marked for the hand-over.
    Pestana* plana = v.s().pestanas()[0];
    plana->fijarTitulo(QStringLiteral("mi consola"));
    plana->fijarTituloManual(true);
    plana->directorioCambiado(plana->vista(), QDir::homePath() + QStringLiteral("/proyectos"));
    Raiz::asentar();
    v.barra().fichas()[0]->menu()[1].accion();
    ASSERT_TRUE(v.r().editando());
    EXPECT_TRUE(v.r().editando()->esLocal);
    EXPECT_EQ(v.r().editando()->nombre, QStringLiteral("mi consola"));
    EXPECT_EQ(v.r().editando()->carpeta, QStringLiteral("~/proyectos"));
    EXPECT_EQ(v.s().convirtiendo(), plana->id());
}

TEST(Ventana, DroppingATabOnAZoneSplitsTheWindow) {
    Raiz v;
    v.r();
    v.s().abrir(std::nullopt);
    v.s().abrir(std::nullopt);
    v.s().abrir(std::nullopt);
    Raiz::asentar();
    const QList<Pestana*> tabs = v.s().pestanas();
    v.s().activar(tabs[0]);
    v.s().activar(tabs[1]);
    CapaDestinos* capa = v.paneles().destinos();

    // A chip being dragged brings the zones up over the content area.
    v.s().fijarArrastrando(tabs[2]->id());
    Raiz::asentar();
    EXPECT_TRUE(capa->activa());
    EXPECT_FALSE(capa->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(capa->ladoALado()->activo());

    // Text that is no tab's id changes nothing but the zone's highlight.
    capa->ladoALado()->sobre(true);
    capa->ladoALado()->soltar(QStringLiteral("no es un id"));
    capa->ladoALado()->sobre(false);
    EXPECT_TRUE(v.s().mosaico().isEmpty());

    capa->ladoALado()->soltar(uuidTexto(tabs[2]->id()));
    Raiz::asentar();
    EXPECT_FALSE(v.s().arrastrando());
    EXPECT_FALSE(capa->activa());
    ASSERT_EQ(v.s().mosaico(), (QList<QUuid>{tabs[1]->id(), tabs[2]->id()}));
    EXPECT_EQ(v.s().orientacion(), Orientacion::horizontal);
    EXPECT_EQ(v.paneles().rejilla()->orientation(), Qt::Horizontal);
    const QList<Celda*> celdas = v.paneles().celdas();
    ASSERT_TRUE(celdas[1]->isVisible());
    EXPECT_EQ(celdas[0]->pestana(), tabs[1]);
    EXPECT_EQ(celdas[1]->pestana(), tabs[2]);
    EXPECT_TRUE(tabs[1]->vista()->isVisible());
    EXPECT_TRUE(tabs[2]->vista()->isVisible());
    // Title strips with the tabs' shortcuts; the dropped one is the active cell.
    EXPECT_TRUE(celdas[0]->titulo()->isVisible());
    EXPECT_EQ(celdas[0]->titulo()->atajo(), QStringLiteral("Alt+2"));
    EXPECT_FALSE(celdas[0]->titulo()->activa());
    EXPECT_TRUE(celdas[1]->titulo()->activa());
    EXPECT_TRUE(v.barra().botonUnificar()->isVisible());

    // A click anywhere in the other tile makes it the active cell and its tab the active tab.
    QTest::mouseClick(celdas[0]->titulo(), Qt::LeftButton);
    Raiz::asentar();
    EXPECT_EQ(v.s().celdaActiva(), 0);
    EXPECT_EQ(v.s().activa(), tabs[1]->id());
    EXPECT_TRUE(celdas[0]->titulo()->activa());

    // A rename of the other tile's tab repaints its strip at once, while that tile stays
    // inactive.
    struct Pinturas : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++n;
            return false;
        }
    } pinturas;
    celdas[1]->titulo()->installEventFilter(&pinturas);
    Raiz::asentar();
    pinturas.n = 0;
    tabs[2]->fijarTitulo(QStringLiteral("renombrada"));
    EXPECT_TRUE(apoyo::esperar([&] { return pinturas.n > 0; }, 5000));
    EXPECT_FALSE(celdas[1]->titulo()->activa());
    celdas[1]->titulo()->removeEventFilter(&pinturas);

    // A server dragged from the sidebar names no tab: only the drag ends.
    v.s().fijarArrastrando(tabs[0]->id());
    capa->arribaYAbajo()->soltar(QStringLiteral("srv:") + uuidTexto(QUuid::createUuid()));
    EXPECT_FALSE(v.s().arrastrando());
    EXPECT_EQ(v.s().orientacion(), Orientacion::horizontal);

    // "Arriba y abajo" puts the dropped tab below.
    v.s().fijarArrastrando(tabs[0]->id());
    capa->arribaYAbajo()->soltar(QStringLiteral("srv:") + uuidTexto(tabs[0]->id()));
    Raiz::asentar();
    EXPECT_EQ(v.s().orientacion(), Orientacion::vertical);
    EXPECT_EQ(v.paneles().rejilla()->orientation(), Qt::Vertical);
    EXPECT_EQ(v.s().mosaico().last(), tabs[0]->id());

    // The single-terminal button joins the tiles again.
    QTest::mouseClick(v.barra().botonUnificar(), Qt::LeftButton);
    Raiz::asentar();
    EXPECT_TRUE(v.s().mosaico().isEmpty());
    EXPECT_FALSE(celdas[1]->isVisible());
    EXPECT_FALSE(celdas[0]->titulo()->isVisible());
    EXPECT_FALSE(v.barra().botonUnificar()->isVisible());
}

TEST(Ventana, DraggingAChipWithTheMouseOntoAZoneSplitsTheWindow) {
    Raiz v;
    v.r();
    v.s().abrir(std::nullopt);
    v.s().abrir(std::nullopt);
    Raiz::asentar();
    const QList<Pestana*> tabs = v.s().pestanas();
    QWidget* chip = v.barra().fichas()[1]->clic();
    QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(20, 15));
    QTest::mouseMove(chip, QPoint(40, 25));
    Raiz::asentar();
    ASSERT_EQ(v.s().arrastrando(), tabs[1]->id());
    ASSERT_TRUE(v.s().fichaArrastrada());
    EXPECT_TRUE(v.paneles().destinos()->activa());
    Destino* zona = v.paneles().destinos()->ladoALado();
    const QPoint encima = chip->mapFromGlobal(zona->mapToGlobal(zona->rect().center()));
    QTest::mouseMove(chip, encima);
    EXPECT_TRUE(zona->encima());
    QTest::mouseRelease(chip, Qt::LeftButton, {}, encima);
    Raiz::asentar();
    EXPECT_FALSE(zona->encima());
    EXPECT_FALSE(v.s().arrastrando());
    EXPECT_EQ(v.s().mosaico(), (QList<QUuid>{tabs[0]->id(), tabs[1]->id()}));

    // Released outside the zones, the drag just ends.
    QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(20, 15));
    QTest::mouseMove(chip, QPoint(40, 25));
    QTest::mouseRelease(chip, Qt::LeftButton, {}, QPoint(40, 25));
    Raiz::asentar();
    EXPECT_FALSE(v.s().arrastrando());
}

struct CasoCaja {
    const char* nombre;
    QRectF capa;
    std::optional<QRectF> ficha;
    double izquierda;  // expected left edge of the box in the layer
};

TEST(Ventana, TheZoneBoxFollowsTheChipButKeepsClearOfTheEdges) {
    const QSizeF caja(300, 110);
    const CasoCaja casos[] = {
        {"chip far left", QRectF(200, 38, 900, 600), QRectF(210, 4, 80, 30), 8},
        {"chip far right", QRectF(200, 38, 900, 600), QRectF(1050, 4, 80, 30), 900 - 8 - 300},
        {"chip in the middle", QRectF(200, 38, 900, 600), QRectF(600, 4, 100, 30), 650 - 200 - 150},
        {"no chip frame", QRectF(200, 38, 900, 600), std::nullopt, 450 - 150},
        {"narrow layer", QRectF(0, 38, 316, 600), QRectF(0, 4, 40, 30), 158 - 150},
        {"narrow layer, chip right", QRectF(0, 38, 316, 600), QRectF(280, 4, 40, 30), 158 - 150},
    };
    for (const CasoCaja& c : casos) {
        const QRectF r = CapaDestinos::colocar(c.capa, c.ficha, caja);
        EXPECT_DOUBLE_EQ(r.left(), c.izquierda) << c.nombre;
        EXPECT_DOUBLE_EQ(r.top(), 10) << c.nombre;
        EXPECT_EQ(r.size(), caja) << c.nombre;
    }
}

TEST(Ventana, TheUpdateBadgeShowsAPendingUpdateAndInstallsKeepingTheTabs) {
    Raiz v;
    v.r();
    v.s().abrir(std::nullopt);
    Raiz::asentar();
    AvisoActualizacion* aviso = v.barra().aviso();
    EXPECT_FALSE(aviso->isVisible());

    int instalaciones = 0;
    v.actualizacion.fijarVersion(QStringLiteral("2.3"));
    Raiz::asentar();
    ASSERT_TRUE(aviso->isVisible());
    EXPECT_EQ(aviso->text(), QStringLiteral("Actualización lista"));
    EXPECT_EQ(aviso->toolTip(), QStringLiteral("La versión 2.3 ya se descargó"));

    // Without an install action the button only closes the popover.
    QTest::mouseClick(aviso, Qt::LeftButton);
    ASSERT_TRUE(aviso->abierto());
    QTest::mouseClick(aviso->botonInstalar(), Qt::LeftButton);
    EXPECT_FALSE(aviso->abierto());
    EXPECT_FALSE(v.s().restauracion().conservarAlSalir());

    v.actualizacion.fijarInstalar([&] { ++instalaciones; });
    Raiz::asentar();
    // The badge opens and closes its popover.
    QTest::mouseClick(aviso, Qt::LeftButton);
    ASSERT_TRUE(aviso->abierto());
    ASSERT_TRUE(aviso->globo());
    EXPECT_TRUE(aviso->globo()->isVisible());
    const QStringList textos = textosDe(aviso->globo());
    EXPECT_TRUE(textos.contains(QStringLiteral("Se instala sola al cerrar Pellmora o la última pestaña.")));
    EXPECT_TRUE(textos.contains(QStringLiteral("Reiniciar e instalar ahora")));
    aviso->click();
    EXPECT_FALSE(aviso->abierto());
    EXPECT_EQ(instalaciones, 0);

    // Return in the open popover installs, keeping the tabs for the next start.
    aviso->click();
    ASSERT_TRUE(aviso->botonInstalar());
    QTest::keyClick(aviso->botonInstalar(), Qt::Key_Return);
    EXPECT_EQ(instalaciones, 1);
    EXPECT_FALSE(aviso->abierto());
    EXPECT_TRUE(v.s().restauracion().conservarAlSalir());

    v.actualizacion.fijarVersion(std::nullopt);
    Raiz::asentar();
    EXPECT_FALSE(aviso->isVisible());
}

TEST(Ventana, TheSidebarCommandsCycleItsThreeStates) {
    Raiz v;
    v.r();
    v.s().abrir(std::nullopt);  // a tab, so nothing slides in by itself
    Raiz::asentar();
    ContenidoPrincipal& r = v.r();
    auto estado = [&] { return std::pair{r.barraOculta(), r.barraTemporal()}; };
    ASSERT_EQ(estado(), std::pair(false, false));
    EXPECT_TRUE(r.barraFija()->isVisible());
    EXPECT_FALSE(v.barra().botonBarra()->isVisible());

    v.notificaciones.publicar(Notificaciones::alternarBarra);
    Raiz::asentar();
    EXPECT_EQ(estado(), std::pair(true, false));
    EXPECT_TRUE(v.b.prefs().booleano(QStringLiteral("barraOculta")));
    EXPECT_FALSE(r.barraFija()->isVisible());
    EXPECT_TRUE(v.barra().botonBarra()->isVisible());

    v.notificaciones.publicar(Notificaciones::alternarBarra);
    EXPECT_EQ(estado(), std::pair(true, true));
    EXPECT_TRUE(apoyo::esperar([&] { return r.barraFlotante()->mapTo(&r, QPoint(0, 0)).x() == 0; }, 3000));
    v.notificaciones.publicar(Notificaciones::alternarBarra);
    EXPECT_EQ(estado(), std::pair(true, false));
    v.notificaciones.publicar(Notificaciones::alternarBarra);
    EXPECT_EQ(estado(), std::pair(true, true));

    // "fijarBarra" from the temporary state pins the sidebar and closes the temporary one.
    v.notificaciones.publicar(Notificaciones::fijarBarra);
    Raiz::asentar();
    EXPECT_EQ(estado(), std::pair(false, false));
    EXPECT_TRUE(r.barraFija()->isVisible());
    v.notificaciones.publicar(Notificaciones::fijarBarra);
    EXPECT_EQ(estado(), std::pair(true, false));

    // The tab bar's sidebar button opens and closes the temporary sidebar; a click on the
    // backdrop closes it too.
    Raiz::asentar();
    QTest::mouseClick(v.barra().botonBarra(), Qt::LeftButton);
    EXPECT_EQ(estado(), std::pair(true, true));
    QTest::mouseClick(v.barra().botonBarra(), Qt::LeftButton);
    EXPECT_EQ(estado(), std::pair(true, false));
    r.fijarBarraTemporal(true);
    Raiz::asentar();
    QTest::mouseClick(r.fondoTemporal(), Qt::LeftButton, {}, QPoint(800, 400));
    EXPECT_EQ(estado(), std::pair(true, false));

    // Choosing a tab closes the temporary sidebar.
    v.s().abrir(std::nullopt);
    r.fijarBarraTemporal(true);
    v.s().activar(v.s().pestanas()[0]);
    EXPECT_EQ(estado(), std::pair(true, false));

    // Another writer of the setting pins the sidebar again.
    v.b.prefs().fijar(QStringLiteral("barraOculta"), false);
    EXPECT_TRUE(r.barraFija()->isVisible());
}

TEST(Ventana, WithTheSidebarHiddenAndNoTabTheTemporarySidebarSlidesIn) {
    {
        Raiz v;
        v.b.prefs().fijar(QStringLiteral("barraOculta"), true);
        v.r();
        // Not at once: it slides in a moment after the window shows (however long the loop
        // then takes to come round).
        EXPECT_FALSE(v.temporalAlMostrar);
        EXPECT_TRUE(apoyo::esperar([&] { return v.r().barraTemporal(); }));

        // Closing the last tab brings it in again.
        v.s().abrir(std::nullopt);
        EXPECT_FALSE(v.r().barraTemporal());
        v.s().cerrar(v.s().pestanas()[0]);
        EXPECT_FALSE(v.r().barraTemporal());
        EXPECT_TRUE(apoyo::esperar([&] { return v.r().barraTemporal(); }));
    }
    {
        // Capture mode keeps it closed.
        Raiz v;
        v.b.prefs().fijar(QStringLiteral("barraOculta"), true);
        v.captura = true;
        v.r();
        bool paso = false;
        QTimer::singleShot(600, [&] { paso = true; });
        apoyo::esperar([&] { return paso; }, 3000);
        EXPECT_FALSE(v.r().barraTemporal());
    }
}

TEST(Ventana, TheCaptureScenarioIsScheduledOnceForTheFirstShowingOnly) {
    Raiz v;
    v.r();
    EXPECT_EQ(v.capturasProgramadas, 1);
    v.ventana->hide();
    Raiz::asentar();
    v.ventana->show();
    Raiz::asentar();
    EXPECT_EQ(v.capturasProgramadas, 1);
}

TEST(Ventana, CommandsForTheCurrentServerFollowTheirOrderOfPreference) {
    Raiz v;
    Programas::fijar(QStringLiteral("ssh"), v.b.tmp.archivo(QStringLiteral("espera")));
    Servidor uno, dos;
    uno.host = QStringLiteral("uno.ejemplo");
    dos.host = QStringLiteral("dos.ejemplo");
    v.b.libretaReal().guardar(uno);
    v.b.libretaReal().guardar(dos);
    ContenidoPrincipal& r = v.r();

    // Nothing current: nothing happens.
    v.notificaciones.publicar(Notificaciones::abrirSFTP);
    v.notificaciones.publicar(Notificaciones::editarServidor);
    EXPECT_TRUE(v.s().pestanas().isEmpty());
    EXPECT_TRUE(v.editados.isEmpty());

    // A plain local shell active: the sidebar selection decides for the file browser; with
    // nothing selected no tab opens, and a short notice says where the command finds a server.
    v.s().abrir(std::nullopt);
    v.notificaciones.publicar(Notificaciones::abrirSFTP);
    ASSERT_EQ(v.s().pestanas().size(), 1);
    ASSERT_TRUE(Globo::actual());
    QStringList globo;
    for (const QLabel* l : Globo::actual()->findChildren<QLabel*>()) globo << l->text();
    EXPECT_TRUE(globo.contains(QStringLiteral("Elige un servidor en la barra lateral o activa una de sus pestañas.")))
        << globo.join(QLatin1Char('|')).toStdString();
    r.fijarSeleccion(dos.id);
    v.notificaciones.publicar(Notificaciones::abrirSFTP);
    ASSERT_EQ(v.s().pestanas().size(), 2);
    EXPECT_EQ(v.s().pestanas()[1]->tipo(), TipoPestana::sftp);
    EXPECT_EQ(v.s().pestanas()[1]->servidor()->id, dos.id);

    // A remote tab active: it wins over the selection for the file browser and the external
    // terminal, while the editor prefers the selection.
    v.s().abrir(uno);
    v.notificaciones.publicar(Notificaciones::abrirEnTerminal);
    ASSERT_EQ(v.enTerminal.size(), 1);
    EXPECT_EQ(v.enTerminal[0].id, uno.id);
    v.notificaciones.publicar(Notificaciones::editarServidor);
    ASSERT_EQ(v.editados.size(), 1);
    EXPECT_EQ(v.editados[0].id, dos.id);

    // A selection whose entry was deleted falls back to the active tab's server.
    v.b.libretaReal().borrar(dos);
    v.notificaciones.publicar(Notificaciones::editarServidor);
    ASSERT_EQ(v.editados.size(), 2);
    EXPECT_EQ(v.editados[1].id, uno.id);
}

TEST(Ventana, NotificationsOpenTheEditorAndTheManagers) {
    Raiz v;
    ContenidoPrincipal& r = v.r();
    Servidor preparada = Servidor::terminal(QStringLiteral("trabajo"));
    preparada.nombre = QStringLiteral("preparada");
    v.notificaciones.publicar(Notificaciones::nuevaTerminal, QVariant::fromValue(preparada));
    ASSERT_TRUE(r.editando());
    EXPECT_EQ(r.editando()->id, preparada.id);
    EXPECT_EQ(r.editando()->nombre, QStringLiteral("preparada"));

    v.notificaciones.publicar(Notificaciones::nuevaTerminal, QVariant(42));
    ASSERT_TRUE(r.editando());
    EXPECT_NE(r.editando()->id, preparada.id);
    EXPECT_TRUE(r.editando()->esLocal);
    EXPECT_TRUE(r.editando()->grupo.isEmpty());

    v.notificaciones.publicar(Notificaciones::nuevoServidor);
    EXPECT_FALSE(r.editando()->esLocal);
    EXPECT_EQ(v.editados.size(), 3);

    v.notificaciones.publicar(Notificaciones::abrirLlaves);
    v.notificaciones.publicar(Notificaciones::abrirGrupos);
    EXPECT_TRUE(r.llaves());
    EXPECT_TRUE(r.grupos());
    EXPECT_EQ(v.llaves, 1);
    EXPECT_EQ(v.grupos, 1);
}

// The server "nadie", on nadie.ejemplo.
static Servidor nadie() {
    Servidor s;
    s.nombre = QStringLiteral("nadie");
    s.host = QStringLiteral("nadie.ejemplo");
    return s;
}

// Saves `s` and opens it with `ssh` (written as the script "falla") standing for ssh; the tab.
static Pestana* abrirConSsh(Raiz& v, const QByteArray& ssh, const Servidor& s = nadie()) {
    v.b.tmp.escribir(QStringLiteral("falla"), ssh, 0755);
    Programas::fijar(QStringLiteral("ssh"), v.b.tmp.archivo(QStringLiteral("falla")));
    v.b.libretaReal().guardar(s);
    v.r();
    v.s().abrir(s);
    return v.s().pestanas()[0];
}

// Opens `s` with `ssh` standing for ssh, and waits for the tab's failure card; null when none
// came.
static AvisoFalla* tarjetaDeFalla(Raiz& v, const QByteArray& ssh, Pestana*& p, const Servidor& s = nadie()) {
    p = abrirConSsh(v, ssh, s);
    if (!apoyo::esperar([&] { return p->falla().has_value(); }, 20000)) return nullptr;
    Raiz::asentar();
    return v.paneles().celdas()[0]->falla();
}

TEST(Ventana, AFailedConnectionShowsTheFailureCardOverTheTab) {
    Raiz v;
    Pestana* p = nullptr;
    AvisoFalla* tarjeta = tarjetaDeFalla(v, "#!/bin/sh\necho 'ssh: connect to host nadie port 22: refused' >&2\nexit 255\n", p);
    ASSERT_TRUE(tarjeta && tarjeta->isVisible());
    EXPECT_EQ(tarjeta->encabezado()->text(), QStringLiteral("No se pudo conectar con ") + p->titulo());
    EXPECT_EQ(tarjeta->reintentar()->text(), QStringLiteral("Reintentar"));
    EXPECT_TRUE(v.barra().fichas()[0]->isVisible());

    QTest::mouseClick(tarjeta->cerrar(), Qt::LeftButton);
    Raiz::asentar();
    EXPECT_TRUE(v.s().pestanas().isEmpty());
    EXPECT_TRUE(v.paneles().bienvenida()->isVisible());
}

// A name that came from another device through sync may hold what turns or hides text: a
// right-to-left override ("pago<RLO>fdp.exe" reads "pagoexe.pdf"), escape codes, a line
// break, an invisible character. Wherever the name is drawn (the sidebar row, the tab chip
// and its hover bubble, the card over the tab) those show as their codes, never at work,
// and the entry itself keeps its name.
TEST(Ventana, ASyncedNameIsDrawnInertEverywhere) {
    struct Caso {
        const char* nombre;
        QString texto;
        QString dibujado;
    };
    const Caso casos[] = {
        {"right-to-left override", QStringLiteral("pago\u202Efdp.exe"), QStringLiteral("pago\\u202efdp.exe")},
        {"escape code and bell", QStringLiteral("web\x1b[31mrojo\x07"), QStringLiteral("web\\x1b[31mrojo\\x07")},
        {"line break", QStringLiteral("uno\ndos"), QStringLiteral("uno\\ndos")},
        {"isolate and zero-width space", QStringLiteral("a\u2067b\u200Bc"), QStringLiteral("a\\u2067b\\u200bc")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        Raiz v;
        v.b.tmp.escribir(QStringLiteral("falla"), "#!/bin/sh\necho 'ssh: connect to host h port 22: refused' >&2\nexit 255\n", 0755);
        Programas::fijar(QStringLiteral("ssh"), v.b.tmp.archivo(QStringLiteral("falla")));
        Servidor s;
        s.nombre = c.texto;
        s.host = QStringLiteral("h.ejemplo");
        v.b.libretaReal().guardar(s);
        v.r();
        Raiz::asentar();
        auto* lateral = v.r().findChild<BarraLateral*>(QStringLiteral("barraFija"));
        ASSERT_TRUE(lateral);
        lateral->lineas();
        FilaServidor* fila = lateral->fila(s.id);
        ASSERT_TRUE(fila);
        EXPECT_EQ(fila->textoTitulo(), c.dibujado);

        v.s().abrir(s);
        Pestana* p = v.s().pestanas()[0];
        EXPECT_EQ(p->titulo(), c.texto);  // the tab keeps the entry's own name
        ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }, 20000));
        Raiz::asentar();
        ASSERT_EQ(v.barra().fichas().size(), 1);
        FichaPestana* ficha = v.barra().fichas()[0];
        EXPECT_EQ(ficha->titulo(), c.dibujado);
        // The bubble a pointer over the chip brings up.
        ASSERT_TRUE(ficha->clic());
        EXPECT_EQ(ficha->clic()->campos().ayuda, std::optional<QString>(c.dibujado));
        AvisoFalla* tarjeta = v.paneles().celdas()[0]->falla();
        ASSERT_TRUE(tarjeta && tarjeta->isVisible());
        EXPECT_EQ(tarjeta->encabezado()->text(), QStringLiteral("No se pudo conectar con ") + c.dibujado);
    }
}

// The server's key is not the one known_hosts holds: the card gives the reason in Spanish
// with ssh's line below, and a way to forget the old key that asks first; cancelling forgets
// nothing.
TEST(Ventana, AChangedServerKeyCardAsksBeforeForgettingTheOldKey) {
    Raiz v;
    Pestana* p = nullptr;
    AvisoFalla* tarjeta = tarjetaDeFalla(v,
                                         "#!/bin/sh\n[ \"$1\" = -G ] && exit 1\n"
                                         "printf '@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\\n' >&2\n"
                                         "printf '@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\\n' >&2\n"
                                         "printf 'Host key for nadie.ejemplo has changed and you have requested strict checking.\\n' >&2\n"
                                         "printf 'Host key verification failed.\\n' >&2\nexit 255\n",
                                         p);
    ASSERT_TRUE(tarjeta && tarjeta->isVisible());
    EXPECT_TRUE(p->llaveCambiada());
    EXPECT_EQ(tarjeta->texto()->text(),
              QStringLiteral("La llave del servidor cambió desde la última conexión.\nHost key verification failed."));
    ASSERT_TRUE(tarjeta->olvidarLlave()->isVisible());
    EXPECT_EQ(tarjeta->olvidarLlave()->text(), QStringLiteral("Olvidar la llave anterior…"));
    EXPECT_FALSE(tarjeta->cambiarContrasena()->isVisible());

    QString pregunta;
    apoyo::responder(QStringLiteral("preguntaOlvidarLlave"), [&](QWidget* w) {
        auto* m = qobject_cast<QMessageBox*>(w);
        ASSERT_TRUE(m);
        pregunta = m->text() + QLatin1Char('|') + m->informativeText();
        // Cancelling is what Return does.
        EXPECT_EQ(m->defaultButton()->text(), QStringLiteral("Cancelar"));
        m->defaultButton()->click();
    });
    QTest::mouseClick(tarjeta->olvidarLlave(), Qt::LeftButton);
    EXPECT_EQ(apoyo::pendientes(), 0u);
    EXPECT_TRUE(pregunta.startsWith(QStringLiteral("¿Olvidar la llave guardada de nadie?|La llave del servidor cambió")))
        << pregunta.toStdString();
    EXPECT_TRUE(p->llaveCambiada());
    EXPECT_TRUE(p->terminada());
}

// The server refused the stored password: the card says so and leads to the server's editor,
// on its password field.
TEST(Ventana, ARefusedStoredPasswordLeadsToTheEditorsPasswordField) {
    Raiz v;
    // ssh as it ends when the password-prompt program gave the stored password and the server
    // said no: the prompt's mark in the attempt's folder, ssh's complaint, status 255 ("-G" is
    // the launch code asking ssh's configuration about the host).
    v.b.tmp.escribir(QStringLiteral("rechazo"),
                     "#!/bin/sh\n[ \"$1\" = -G ] && exit 1\n: > \"$PELLMORA_ASKPASS_INTENTO/contrasena\"\n"
                     "echo 'pmclave@prod.ejemplo: Permission denied (password).' >&2\nexit 255\n",
                     0755);
    Programas::fijar(QStringLiteral("ssh"), v.b.tmp.archivo(QStringLiteral("rechazo")));
    Servidor s;
    s.nombre = QStringLiteral("Prod");
    s.host = QStringLiteral("prod.ejemplo");
    s.usuario = QStringLiteral("pmclave");
    s.conContrasena = true;
    v.b.libretaReal().guardar(s);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), "vieja"));
    QPointer<EditorServidor> editor;
    v.hojas.editor = [&](const Servidor& x, Libreta& libreta, QWidget* ventana, Hojas::Cerrada) {
        v.editados << x;
        EditorServidor::Entorno e;
        e.sesiones = &v.b.s();
        e.notificaciones = &v.notificaciones;
        editor = new EditorServidor(x, libreta, e, ventana);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->open();
    };
    v.r();
    v.s().abrir(s);
    Pestana* p = v.s().pestanas()[0];
    ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }, 20000));
    Raiz::asentar();
    AvisoFalla* tarjeta = v.paneles().celdas()[0]->falla();
    ASSERT_TRUE(tarjeta->isVisible());
    EXPECT_EQ(tarjeta->texto()->text(), QStringLiteral("El servidor rechazó la contraseña guardada."));
    // One line, whole: not wrapped into a first line that the card's height then cuts off.
    EXPECT_GE(tarjeta->texto()->width(), tarjeta->texto()->fontMetrics().horizontalAdvance(tarjeta->texto()->text()));
    EXPECT_TRUE(tarjeta->reintentar()->isVisible());
    ASSERT_TRUE(tarjeta->cambiarContrasena()->isVisible());
    EXPECT_EQ(tarjeta->cambiarContrasena()->text(), QStringLiteral("Cambiar contraseña…"));

    QTest::mouseClick(tarjeta->cambiarContrasena(), Qt::LeftButton);
    Raiz::asentar();
    ASSERT_EQ(v.editados.size(), 1);
    EXPECT_EQ(v.editados[0].id, s.id);
    ASSERT_TRUE(editor);
    auto* campo = editor->findChild<QLineEdit*>(QStringLiteral("contrasena"));
    ASSERT_TRUE(campo);
    EXPECT_EQ(editor->focusWidget(), campo);
    editor->close();

    // Any other failure offers no such thing.
    v.b.tmp.escribir(QStringLiteral("rechazo"), "#!/bin/sh\necho 'ssh: connect to host prod.ejemplo port 22: refused' >&2\nexit 255\n",
                     0755);
    p->reintentar();
    ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }, 20000));
    Raiz::asentar();
    EXPECT_TRUE(tarjeta->isVisible());
    EXPECT_FALSE(tarjeta->cambiarContrasena()->isVisible());
    Llavero::borrar(textoUUID(s.id));
}

// The stored password went to the wrong account, which refused it; the user puts the account
// right in the editor the card opens, and "Reintentar" connects as the record now says,
// through the real ssh and sshd.
TEST(Ventana, ARetryAfterAnEditFromTheCardConnectsAsEdited) {
    REQUIERE_CAJA();
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    Raiz v;
    Servidor s;
    s.nombre = QStringLiteral("Prueba");
    s.host = srv.host();
    s.puerto = srv.puerto();
    s.usuario = QStringLiteral("pmotra");  // no such account: it refuses every password
    s.conContrasena = true;
    v.b.libretaReal().guardar(s);
    ASSERT_TRUE(Llavero::guardarDatos(textoUUID(s.id), srv.clave().toUtf8()));
    QPointer<EditorServidor> editor;
    v.hojas.editor = [&](const Servidor& x, Libreta& libreta, QWidget* ventana, Hojas::Cerrada) {
        EditorServidor::Entorno e;
        e.sesiones = &v.b.s();
        e.notificaciones = &v.notificaciones;
        editor = new EditorServidor(x, libreta, e, ventana);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->open();
    };
    v.r();
    v.s().abrir(s);
    QPointer<Pestana> p = v.s().pestanas()[0];
    ASSERT_TRUE(apoyo::esperar([&] { return !p || p->falla().has_value(); }, 30000));
    ASSERT_TRUE(p);
    Raiz::asentar();
    AvisoFalla* tarjeta = v.paneles().celdas()[0]->falla();
    ASSERT_TRUE(tarjeta->isVisible());
    EXPECT_EQ(tarjeta->texto()->text(), QStringLiteral("El servidor rechazó la contraseña guardada."));
    ASSERT_TRUE(tarjeta->cambiarContrasena()->isVisible());

    QTest::mouseClick(tarjeta->cambiarContrasena(), Qt::LeftButton);
    Raiz::asentar();
    ASSERT_TRUE(editor);
    auto* usuario = editor->findChild<QLineEdit*>(QStringLiteral("usuario"));
    ASSERT_TRUE(usuario);
    usuario->selectAll();
    QTest::keyClicks(usuario, ServidorSSH::usuarioClave());
    auto* guardar = editor->findChild<QPushButton*>(QStringLiteral("guardar"));
    ASSERT_TRUE(guardar && guardar->isEnabled());
    QTest::mouseClick(guardar, Qt::LeftButton);
    Raiz::asentar();
    ASSERT_EQ(v.b.libretaReal().servidores().size(), 1);
    EXPECT_EQ(v.b.libretaReal().servidores()[0].usuario, ServidorSSH::usuarioClave());

    QTest::mouseClick(tarjeta->reintentar(), Qt::LeftButton);
    ASSERT_TRUE(apoyo::esperar([&] { return !p || p->autenticada(); }, 30000))
        << (p ? p->vista()->modelo().textoPantalla().toStdString() : std::string());
    EXPECT_TRUE(p->ultimoArranque()->argumentos.contains(ServidorSSH::usuarioClave() + QStringLiteral("@") + srv.host()));
    EXPECT_EQ(p->servidor()->usuario, ServidorSSH::usuarioClave());
    v.s().cerrar(p);
    Llavero::borrar(textoUUID(s.id));
}

// An address that came through sync: the tab asks on its card before the stored password goes
// there.
// A server `s` with a stored password, `movido` (the same server somewhere else) arriving
// through sync, and a tab opened on it whose ssh tells which secret it was handed. Gives the
// tab's card.
static AvisoFalla* abrirMovido(Raiz& v, const Servidor& s, const Servidor& movido, Pestana*& p) {
    v.b.tmp.escribir(QStringLiteral("ssh"), "#!/bin/sh\n[ \"$1\" = -G ] && exit 1\necho \"askpass=${PELLMORA_ASKPASS_ID:-no}\"\nexec sleep 600\n", 0755);
    Programas::fijar(QStringLiteral("ssh"), v.b.tmp.archivo(QStringLiteral("ssh")));
    v.b.libretaReal().guardar(s);
    if (!Llavero::guardarDatos(textoUUID(s.id), "secreta")) return nullptr;
    v.b.libretaReal().aplicarDesdeNube(movido);
    v.r();
    v.s().abrir(movido);
    p = v.s().pestanas()[0];
    Raiz::asentar();
    return v.paneles().celdas()[0]->falla();
}

TEST(Ventana, TheCardAsksAboutAnAddressChangedThroughSync) {
    Raiz v;
    Servidor s;
    s.nombre = QStringLiteral("Prod");
    s.host = QStringLiteral("prod.ejemplo");
    s.conContrasena = true;
    Servidor movido = s;
    movido.host = QStringLiteral("otro.ejemplo");
    movido.puerto = 2222;
    Pestana* p = nullptr;
    AvisoFalla* tarjeta = abrirMovido(v, s, movido, p);
    ASSERT_TRUE(tarjeta && tarjeta->isVisible());
    EXPECT_EQ(tarjeta->encabezado()->text(),
              QStringLiteral("La dirección de «Prod» cambió desde otro equipo: ahora es otro.ejemplo:2222 (antes prod.ejemplo). "
                             "¿Usar la contraseña guardada ahí?"));
    EXPECT_FALSE(tarjeta->reintentar()->isVisible());
    EXPECT_EQ(tarjeta->usarContrasena()->text(), QStringLiteral("Usar la contraseña"));
    EXPECT_EQ(tarjeta->sinContrasena()->text(), QStringLiteral("Conectar sin ella"));
    EXPECT_EQ(p->vista()->pidHijo(), 0);

    QTest::mouseClick(tarjeta->usarContrasena(), Qt::LeftButton);
    Raiz::asentar();
    EXPECT_FALSE(tarjeta->isVisible());
    EXPECT_TRUE(apoyo::esperar([&] { return p->vista()->modelo().textoPantalla().contains(QStringLiteral("askpass=") + textoUUID(s.id)); }));
    EXPECT_TRUE(Direcciones::revisar(v.b.libretaReal().carpetaDeDatos(), movido).confirmada());
    Llavero::borrar(textoUUID(s.id));
}

// A host that only looks like the confirmed one: the card shows it beside the confirmed
// address and as DNS sees it, its control characters as codes, and a stray Return takes the
// button that connects nowhere: going on without the password would still show the look-alike
// host's own password prompt in a tab named after the user's server.
TEST(Ventana, TheCardShowsALookAlikeHostBesideTheConfirmedOneAndReturnConnectsNowhere) {
    Raiz v;
    Servidor s;
    s.nombre = QStringLiteral("Prod\u202E");
    s.host = QStringLiteral("prod.example.com");
    s.conContrasena = true;
    Servidor movido = s;
    movido.host = QStringLiteral("prod.ex\u0430mple.com");
    Pestana* p = nullptr;
    AvisoFalla* tarjeta = abrirMovido(v, s, movido, p);
    ASSERT_TRUE(tarjeta && tarjeta->isVisible());
    EXPECT_EQ(tarjeta->encabezado()->text(),
              QStringLiteral("La dirección de «Prod\\u{202e}» cambió desde otro equipo: ahora es prod.ex\u0430mple.com "
                             "[prod.xn--exmple-4nf.com] (antes prod.example.com). ¿Usar la contraseña guardada ahí?"));
    EXPECT_TRUE(tarjeta->cerrar()->isVisible());
    EXPECT_TRUE(tarjeta->cerrar()->isDefault());
    EXPECT_FALSE(tarjeta->sinContrasena()->isDefault());
    EXPECT_FALSE(tarjeta->usarContrasena()->isDefault());
    ASSERT_EQ(tarjeta->focusWidget(), tarjeta->cerrar());
    EXPECT_EQ(p->vista()->pidHijo(), 0);
    QTest::keyClick(tarjeta->focusWidget(), Qt::Key_Return);
    Raiz::asentar();
    EXPECT_TRUE(v.s().pestanas().isEmpty());
    EXPECT_FALSE(tarjeta->isVisible());
    EXPECT_FALSE(Direcciones::revisar(v.b.libretaReal().carpetaDeDatos(), movido).confirmada());
    EXPECT_FALSE(Direcciones::respuesta(movido).has_value());
    Llavero::borrar(textoUUID(s.id));
}

// The question on the card answers the keys where a person's keys go, the window's focus
// (not a button handed the key): the tab's terminal, shown under it, does not keep the
// keyboard. Return and Space take the focused choice, "Cerrar pestaña" at first; Escape closes
// the tab.
TEST(Ventana, TheCardsQuestionAnswersTheKeyboard) {
    enum class Fin { cerrada, conContrasena, sinContrasena };
    struct Caso {
        const char* nombre;
        int atras;  // Shift+Tab presses before the answer
        Qt::Key tecla;
        Fin fin;
    };
    const Caso casos[] = {
        {"Return on the focused Cerrar pestaña", 0, Qt::Key_Return, Fin::cerrada},
        {"Enter on the focused Cerrar pestaña", 0, Qt::Key_Enter, Fin::cerrada},
        {"Space on the focused Cerrar pestaña", 0, Qt::Key_Space, Fin::cerrada},
        {"Escape", 0, Qt::Key_Escape, Fin::cerrada},
        {"Escape with another choice focused", 2, Qt::Key_Escape, Fin::cerrada},
        {"Return on Conectar sin ella", 1, Qt::Key_Return, Fin::sinContrasena},
        {"Space on Usar la contraseña", 2, Qt::Key_Space, Fin::conContrasena},
        {"Return on Usar la contraseña", 2, Qt::Key_Return, Fin::conContrasena},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Raiz v;
        Servidor s;
        s.nombre = QStringLiteral("Prod");
        s.host = QStringLiteral("prod.example.com");
        s.conContrasena = true;
        Servidor movido = s;
        movido.host = QStringLiteral("prod.ejemplo.com");
        Pestana* p = nullptr;
        AvisoFalla* tarjeta = abrirMovido(v, s, movido, p);
        ASSERT_TRUE(tarjeta && tarjeta->isVisible());
        QWindow* ventana = v.ventana->windowHandle();
        ASSERT_TRUE(ventana);
        // The tab shown, the window back in front after another of the app's windows: each
        // hands the keyboard to the tab's terminal.
        p->vista()->setFocus(Qt::ActiveWindowFocusReason);
        Raiz::asentar();
        EXPECT_EQ(v.ventana->focusWidget(), tarjeta->cerrar());
        for (int i = 0; i < caso.atras; ++i) QTest::keyClick(ventana, Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(ventana, caso.tecla);
        Raiz::asentar();
        if (caso.fin == Fin::cerrada) {
            EXPECT_TRUE(v.s().pestanas().isEmpty());
            EXPECT_TRUE(v.paneles().bienvenida()->isVisible());
            EXPECT_FALSE(Direcciones::respuesta(movido).has_value());
        } else {
            ASSERT_EQ(v.s().pestanas().size(), 1);
            EXPECT_FALSE(tarjeta->isVisible());
            const QString visto = caso.fin == Fin::conContrasena ? QStringLiteral("askpass=") + textoUUID(s.id) : QStringLiteral("askpass=no");
            EXPECT_TRUE(apoyo::esperar([&] { return p->vista()->modelo().textoPantalla().contains(visto); }))
                << p->vista()->modelo().textoPantalla().toStdString();
            // The keyboard is the terminal's again.
            EXPECT_EQ(v.ventana->focusWidget(), p->vista());
            v.s().cerrar(p);
        }
        EXPECT_FALSE(tarjeta->isVisible());
        Llavero::borrar(textoUUID(s.id));
    }
}

// "Conectar sin ella", chosen on purpose, still connects without the password.
TEST(Ventana, TheCardsGoOnWithoutItConnectsWithoutThePassword) {
    Raiz v;
    Servidor s;
    s.nombre = QStringLiteral("Prod");
    s.host = QStringLiteral("prod.example.com");
    s.conContrasena = true;
    Servidor movido = s;
    movido.host = QStringLiteral("prod.ejemplo.com");
    Pestana* p = nullptr;
    AvisoFalla* tarjeta = abrirMovido(v, s, movido, p);
    ASSERT_TRUE(tarjeta && tarjeta->isVisible());
    QTest::mouseClick(tarjeta->sinContrasena(), Qt::LeftButton);
    Raiz::asentar();
    EXPECT_FALSE(tarjeta->isVisible());
    EXPECT_TRUE(apoyo::esperar([&] { return p->vista()->modelo().textoPantalla().contains(QStringLiteral("askpass=no")); }));
    EXPECT_FALSE(Direcciones::revisar(v.b.libretaReal().carpetaDeDatos(), movido).confirmada());
    Llavero::borrar(textoUUID(s.id));
}

// The failure card of each kind over a tab whose ssh failed: ssh's connection refused, the
// stored password refused, the server's key changed. Opens the server with a stand-in ssh that
// fails that way and counts its runs in `<script>.veces`, and waits for the card.
enum class Falla { rehusada, contrasena, llave };

static AvisoFalla* abrirFallida(Raiz& v, Falla falla, Pestana*& p, QString& veces) {
    QByteArray guion = "#!/bin/sh\n[ \"$1\" = -G ] && exit 1\necho x >> \"$0.veces\"\n";
    Servidor s = nadie();
    switch (falla) {
    case Falla::rehusada: guion += "echo 'ssh: connect to host nadie.ejemplo port 22: Connection refused' >&2\n"; break;
    case Falla::contrasena:
        s.usuario = QStringLiteral("pmclave");
        s.conContrasena = true;
        guion += ": > \"$PELLMORA_ASKPASS_INTENTO/contrasena\"\necho 'pmclave@nadie.ejemplo: Permission denied (password).' >&2\n";
        break;
    case Falla::llave:
        guion += "printf '@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\\n' >&2\n"
                 "printf 'Host key for nadie.ejemplo has changed and you have requested strict checking.\\n' >&2\n"
                 "printf 'Host key verification failed.\\n' >&2\n";
        break;
    }
    guion += "exit 255\n";
    veces = v.b.tmp.archivo(QStringLiteral("falla.veces"));
    if (s.conContrasena && !Llavero::guardarDatos(textoUUID(s.id), "vieja")) return nullptr;
    return tarjetaDeFalla(v, guion, p, s);
}

static int lineasDe(const QString& ruta) { return int(apoyo::leerTexto(ruta).count(QLatin1Char('\n'))); }

// A key as a person presses it: to the window, where the window's focus sends it.
struct Tecla {
    Qt::Key tecla;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};
const Tecla kReturn{Qt::Key_Return};
const Tecla kEnter{Qt::Key_Enter, Qt::KeypadModifier};
const Tecla kEspacio{Qt::Key_Space};
const Tecla kEscape{Qt::Key_Escape};
const Tecla kTab{Qt::Key_Tab};
const Tecla kAtras{Qt::Key_Backtab, Qt::ShiftModifier};
// Shift+Tab as some keyboards send it.
const Tecla kTabMayus{Qt::Key_Tab, Qt::ShiftModifier};

// When the keys come: as the card first shows; after a click on one of its buttons that left it
// up; after a visit to another tab and back.
enum class Momento { alMostrarse, trasClic, trasOtraPestana };

// Opens a plain local terminal, which takes the keyboard, and comes back to `p`, as a click on
// its chip does.
static void visitarOtraPestana(Raiz& v, Pestana* p) {
    v.s().abrir(std::nullopt);
    Pestana* otra = v.s().pestanas().last();
    Raiz::asentar();
    ASSERT_TRUE(apoyo::esperar([&] { return otra->vista()->hasFocus(); }, 10000));
    v.s().activar(p);
    Raiz::asentar();
}

// Every failure card answers the keyboard whenever it is up, whatever the window's focus was on
// before (the tab's terminal, which the card covers, or another tab): the focused button takes
// Return, keypad Enter and Space, "Reintentar" first; Escape closes the tab; Tab and Shift+Tab go
// round the card's buttons.
TEST(Ventana, EveryFailureCardAnswersTheKeyboard) {
    enum class Fin { reintento, cerrada, editor, olvidar };
    struct Caso {
        const char* nombre;
        Falla falla;
        Momento momento;
        std::vector<Tecla> teclas;
        Fin fin;
    };
    const Caso casos[] = {
        {"Return as it shows takes Reintentar", Falla::rehusada, Momento::alMostrarse, {kReturn}, Fin::reintento},
        {"keypad Enter after a click on Reintentar", Falla::rehusada, Momento::trasClic, {kEnter}, Fin::reintento},
        {"Space after another tab and back", Falla::rehusada, Momento::trasOtraPestana, {kEspacio}, Fin::reintento},
        {"Escape closes the tab", Falla::rehusada, Momento::alMostrarse, {kEscape}, Fin::cerrada},
        {"Tab then Return takes Cerrar pestaña", Falla::rehusada, Momento::alMostrarse, {kTab, kReturn}, Fin::cerrada},
        {"Tab goes round back to Reintentar", Falla::rehusada, Momento::trasClic, {kTab, kTab, kReturn}, Fin::reintento},
        {"Shift+Tab from Reintentar reaches Cerrar pestaña", Falla::contrasena, Momento::alMostrarse, {kAtras, kEspacio}, Fin::cerrada},
        {"Tab then Return opens the editor", Falla::contrasena, Momento::trasOtraPestana, {kTab, kReturn}, Fin::editor},
        {"Tab then keypad Enter after a click", Falla::contrasena, Momento::trasClic, {kTab, kEnter}, Fin::editor},
        {"Escape after a click", Falla::contrasena, Momento::trasClic, {kEscape}, Fin::cerrada},
        {"Tab then Space asks before forgetting the key", Falla::llave, Momento::alMostrarse, {kTab, kEspacio}, Fin::olvidar},
        {"Return after a click on Reintentar", Falla::llave, Momento::trasClic, {kReturn}, Fin::reintento},
        {"Escape after another tab and back", Falla::llave, Momento::trasOtraPestana, {kEscape}, Fin::cerrada},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Raiz v;
        Pestana* p = nullptr;
        QString veces;
        AvisoFalla* tarjeta = abrirFallida(v, caso.falla, p, veces);
        ASSERT_TRUE(tarjeta && tarjeta->isVisible());
        QWindow* ventana = v.ventana->windowHandle();
        ASSERT_TRUE(ventana);
        int corridas = 1;
        if (caso.momento == Momento::trasClic) {
            QTest::mouseClick(tarjeta->reintentar(), Qt::LeftButton);
            ++corridas;
            ASSERT_TRUE(apoyo::esperar([&] { return lineasDe(veces) == corridas && p->falla().has_value(); }, 10000));
            Raiz::asentar();
        } else if (caso.momento == Momento::trasOtraPestana) {
            visitarOtraPestana(v, p);
            ASSERT_EQ(v.s().activa(), p->id());
        }
        ASSERT_TRUE(tarjeta->isVisible());
        EXPECT_EQ(v.ventana->focusWidget(), tarjeta->reintentar());
        bool preguntado = false;
        if (caso.fin == Fin::olvidar)
            apoyo::responder(QStringLiteral("preguntaOlvidarLlave"), [&](QWidget* w) {
                preguntado = true;
                static_cast<QMessageBox*>(w)->defaultButton()->click();
            });
        for (const Tecla& t : caso.teclas) QTest::keyClick(ventana, t.tecla, t.mods);
        Raiz::asentar();
        switch (caso.fin) {
        case Fin::reintento:
            EXPECT_TRUE(apoyo::esperar([&] { return lineasDe(veces) == corridas + 1; }, 10000)) << lineasDe(veces);
            break;
        case Fin::cerrada:
            EXPECT_FALSE(v.s().pestanas().contains(p));
            EXPECT_FALSE(tarjeta->isVisible());
            break;
        case Fin::editor:
            ASSERT_EQ(v.editados.size(), 1);
            EXPECT_EQ(v.editados[0].id, p->servidor()->id);
            break;
        case Fin::olvidar:
            EXPECT_TRUE(apoyo::esperar([&] { return preguntado; }));
            EXPECT_EQ(apoyo::pendientes(), 0u);
            EXPECT_TRUE(p->llaveCambiada());
            // Back from the question, the keys are the card's again.
            Raiz::asentar();
            QTest::keyClick(ventana, Qt::Key_Escape);
            Raiz::asentar();
            EXPECT_FALSE(v.s().pestanas().contains(p));
            break;
        }
        apoyo::olvidarPendientes();
        for (const Servidor& x : v.b.libretaReal().servidores()) Llavero::borrar(textoUUID(x.id));
    }
}

// A card that comes up in the other tile of a split leaves the keys where the user is typing:
// an Escape meant for the terminal there must not close the failed tab. Once that tile is made
// the active one, its card has them.
TEST(Ventana, ACardInTheOtherTileLeavesTheKeysWhereTheUserTypes) {
    Raiz v;
    // ssh that fails once the test lets it.
    Pestana* remota = abrirConSsh(v,
                                  "#!/bin/sh\n[ \"$1\" = -G ] && exit 1\nwhile [ ! -e \"$0.suelta\" ]; do sleep 0.05; done\n"
                                  "echo 'ssh: connect to host nadie.ejemplo port 22: Connection refused' >&2\nexit 255\n");
    v.s().abrir(std::nullopt);
    Raiz::asentar();
    Pestana* local = v.s().pestanas()[1];
    v.s().dividir(remota->id(), Lado::derecha);
    Raiz::asentar();
    ASSERT_EQ(v.s().mosaico(), (QList<QUuid>{local->id(), remota->id()}));
    v.s().fijarCeldaActiva(0);
    v.s().activar(local);
    Raiz::asentar();
    ASSERT_TRUE(apoyo::esperar([&] { return local->vista()->hasFocus(); }));

    v.b.tmp.escribir(QStringLiteral("falla.suelta"), "", 0644);
    ASSERT_TRUE(apoyo::esperar([&] { return remota->falla().has_value(); }));
    Raiz::asentar();
    AvisoFalla* tarjeta = v.paneles().celdas()[1]->falla();
    ASSERT_TRUE(tarjeta->isVisible());
    EXPECT_EQ(v.ventana->focusWidget(), local->vista());
    QWindow* ventana = v.ventana->windowHandle();
    QTest::keyClick(ventana, Qt::Key_Escape);
    Raiz::asentar();
    EXPECT_EQ(v.s().pestanas().size(), 2);
    EXPECT_TRUE(tarjeta->isVisible());

    v.s().fijarCeldaActiva(1);
    v.s().activar(remota);
    Raiz::asentar();
    EXPECT_TRUE(apoyo::esperar([&] { return v.ventana->focusWidget() == tarjeta->reintentar(); }));
    QTest::keyClick(ventana, Qt::Key_Escape);
    Raiz::asentar();
    EXPECT_EQ(v.s().pestanas(), QList<Pestana*>{local});
}

// The file browser's question about a server whose entry changed through sync answers the
// keyboard whenever it is up: as it first shows, after "Recargar" asks it again, after the side
// selector starts the side afresh on the same server (a new pane, asking before it is shown),
// and after a visit to another tab and back. "Cancelar" is focused first and Escape takes it
// too; Tab and Shift+Tab go round its three answers.
TEST(Ventana, TheFileBrowsersQuestionAnswersTheKeyboard) {
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    enum class Fin { cancelada, usar, sinElla };
    enum class Cuando { alMostrarse, trasRecargar, trasElegirloOtraVez, trasOtraPestana };
    struct Caso {
        const char* nombre;
        Cuando cuando;
        std::vector<Tecla> teclas;
        Fin fin;
    };
    const Caso casos[] = {
        {"Return as it shows takes Cancelar", Cuando::alMostrarse, {kReturn}, Fin::cancelada},
        {"Escape after Recargar", Cuando::trasRecargar, {kEscape}, Fin::cancelada},
        {"keypad Enter after Recargar", Cuando::trasRecargar, {kEnter}, Fin::cancelada},
        {"Tab then Return after Recargar takes the first answer", Cuando::trasRecargar, {kTab, kReturn}, Fin::usar},
        {"Escape after choosing the server again", Cuando::trasElegirloOtraVez, {kEscape}, Fin::cancelada},
        {"Tab with Shift then Return after choosing the server again", Cuando::trasElegirloOtraVez, {kTabMayus, kReturn}, Fin::sinElla},
        {"Escape after another tab and back", Cuando::trasOtraPestana, {kEscape}, Fin::cancelada},
        {"Return after another tab and back", Cuando::trasOtraPestana, {kReturn}, Fin::cancelada},
        {"Shift+Tab then Space after another tab and back", Cuando::trasOtraPestana, {kAtras, kEspacio}, Fin::sinElla},
        {"Tab twice then Return goes on without it", Cuando::alMostrarse, {kTab, kTab, kReturn}, Fin::sinElla},
    };
    const QString sinConexion = QStringLiteral("Sin conexión con «Prod»: su conexión cambió desde otro equipo y no la aceptaste. "
                                               "Recargar vuelve a preguntar.");
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        srv.usarEnvolturas();
        const Servidor movido = apoyo::cambiadoDesdeOtroEquipo(srv, QStringLiteral("htop"));

        Raiz v;
        // The side selector lists the book the window shows.
        v.b.libretaReal().guardar(movido);
        v.r();
        v.s().abrirSFTP(movido);
        Raiz::asentar();
        Pestana* p = v.s().pestanas()[0];
        ClienteSFTP* c = p->sftpDerecha();
        ASSERT_TRUE(c);
        auto* nav = qobject_cast<NavegadorSFTP*>(p->vistaSFTP());
        ASSERT_TRUE(nav);
        auto* panel = qobject_cast<PanelRemoto*>(nav->lado(false)->panel());
        ASSERT_TRUE(panel);
        ASSERT_TRUE(apoyo::esperar([&] { return c->preguntaRuta().has_value() && panel->pregunta()->isVisible(); }));
        QWindow* ventana = v.ventana->windowHandle();
        ASSERT_TRUE(ventana);
        if (caso.cuando == Cuando::trasRecargar) {
            QTest::mouseClick(panel->cancelarRuta(), Qt::LeftButton);
            ASSERT_FALSE(c->preguntaRuta());
            QTest::mouseClick(panel->boton(QStringLiteral("arrow.clockwise")), Qt::LeftButton);
            ASSERT_TRUE(apoyo::esperar([&] { return c->preguntaRuta().has_value(); }));
        } else if (caso.cuando == Cuando::trasElegirloOtraVez) {
            auto* selector = nav->lado(false)->findChild<QToolButton*>(QStringLiteral("selectorLado"));
            ASSERT_TRUE(selector);
            apoyo::elegirDelMenu(QStringLiteral("menuLado"), QStringLiteral("Prod"));
            QTest::mouseClick(selector, Qt::LeftButton);
            ASSERT_TRUE(apoyo::esperar([&] { return p->sftpDerecha() != c && p->sftpDerecha(); }));
            c = p->sftpDerecha();
            ASSERT_TRUE(apoyo::esperar([&] { return c->preguntaRuta().has_value(); }));
            panel = qobject_cast<PanelRemoto*>(nav->lado(false)->panel());
            ASSERT_TRUE(panel);
        } else if (caso.cuando == Cuando::trasOtraPestana) {
            visitarOtraPestana(v, p);
            ASSERT_EQ(v.s().activa(), p->id());
        }
        Raiz::asentar();
        ASSERT_TRUE(apoyo::esperar([&] { return panel->pregunta()->isVisible(); }));
        EXPECT_EQ(v.ventana->focusWidget(), panel->cancelarRuta());
        for (const Tecla& t : caso.teclas) QTest::keyClick(ventana, t.tecla, t.mods);
        Raiz::asentar();
        EXPECT_FALSE(c->preguntaRuta());
        EXPECT_FALSE(panel->pregunta()->isVisible());
        switch (caso.fin) {
        case Fin::cancelada:
            EXPECT_EQ(c->error(), sinConexion);
            EXPECT_FALSE(Direcciones::respuesta(movido).has_value());
            EXPECT_FALSE(Direcciones::revisar(Libreta::carpeta(), movido).confirmada());
            break;
        case Fin::usar:
            EXPECT_TRUE(Direcciones::revisar(Libreta::carpeta(), movido).confirmada());
            break;
        case Fin::sinElla:
            EXPECT_EQ(Direcciones::respuesta(movido), std::optional<bool>(false));
            EXPECT_FALSE(Direcciones::revisar(Libreta::carpeta(), movido).confirmada());
            break;
        }
        // What an answer started has ended before the tab goes.
        EXPECT_TRUE(apoyo::esperar([&] { return !c->ocupado(); }, 30000));
        for (Pestana* x : v.s().pestanas()) v.s().cerrar(x);
        Raiz::asentar();
        Libreta::compartida().borrar(movido);
    }
    Programas::fijar(QStringLiteral("sftp"), QString());
}

TEST(Ventana, TheDockedSidebarSharesTheSelectionAndOpensServersInTabs) {
    Raiz v;
    Programas::fijar(QStringLiteral("ssh"), v.b.tmp.archivo(QStringLiteral("espera")));
    Servidor s;
    s.nombre = QStringLiteral("produccion");
    s.host = QStringLiteral("prod.ejemplo");
    v.b.libretaReal().guardar(s);
    auto* barra = qobject_cast<BarraLateral*>(v.r().barraFija());
    ASSERT_TRUE(barra);
    barra->reconstruir();
    ASSERT_EQ(barra->vistasDeFilas().size(), 1);
    QWidget* fila = barra->vistasDeFilas()[0];
    QTest::mouseClick(fila, Qt::LeftButton);
    EXPECT_EQ(v.r().seleccion(), s.id);
    QTest::mouseDClick(fila, Qt::LeftButton);
    Raiz::asentar();
    ASSERT_EQ(v.s().pestanas().size(), 1);
    EXPECT_EQ(v.s().pestanas()[0]->servidor()->id, s.id);
    EXPECT_EQ(v.titulosDeFichas(), QStringList{QStringLiteral("produccion")});
}
