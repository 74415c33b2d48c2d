// Start-up and quit of the main window: the saved session comes back, saved terminals marked
// to open at start open once, the last save at quit, the simulated update, and the window
// glue of a frameless main window.
#include "Raiz.h"

#include "app/ArrastreVentana.h"
#include <QPushButton>
#include "app/AvisoActualizacion.h"
#include "app/Aviso.h"
#include "app/PellmoraApp.h"
#include "app/TextoTeclas.h"
#include "app/Ventana.h"
#include "sessions/Restaurar.h"

#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Reads the session file as one JSON object. A file that cannot be opened gives an empty object,
// so its "limpio" value then reads as false.
QJsonObject leerSesion(const QString& archivo) {
    QFile f(archivo);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Saves an entry through the bank's real book and returns it. Remote entries get a host and local
// ones none, so callers only choose the name, locality and the start flag.
Servidor entrada(Banco& b, const QString& nombre, bool local, bool alArrancar) {
    Servidor s;
    s.nombre = nombre;
    s.esLocal = local;
    s.host = local ? QString() : QStringLiteral("remoto.ejemplo");
    s.alArrancar = alArrancar;
    b.libretaReal().guardar(s);
    return s;
}

}  // namespace

// Five entries are saved in this order. Four are marked to open at start (a, remoto, b, c) and
// quieta is not, so the expected tab list shows which marked ones actually open and in what order.
TEST(Arranque, TheSavedSessionComesBackAndMarkedTerminalsOpenOnce) {
    Raiz v;
    Programas::fijar(QStringLiteral("ssh"), v.b.tmp.archivo(QStringLiteral("espera")));
    const Servidor a = entrada(v.b, QStringLiteral("a"), true, true);
    const Servidor remoto = entrada(v.b, QStringLiteral("remoto"), false, true);
    const Servidor b = entrada(v.b, QStringLiteral("b"), true, true);
    entrada(v.b, QStringLiteral("quieta"), true, false);
    const Servidor c = entrada(v.b, QStringLiteral("c"), true, true);

    // A previous run left a's tab and a plain shell renamed by hand.
    v.s().restauracion().arrancar();
    // The previous run is played out by hand: a tab for a, then a plain shell renamed by hand. The
    // save with false writes what the next start restores.
    v.s().abrir(a);
    v.s().abrir(std::nullopt);
    v.s().pestanas()[1]->fijarTitulo(QStringLiteral("notas"));
    v.s().pestanas()[1]->fijarTituloManual(true);
    v.s().restauracion().guardar(false);
    // rehacer starts the bank over on the same storage, which is why the tab list is empty before
    // the restore.
    v.b.rehacer();
    ASSERT_TRUE(v.s().pestanas().isEmpty());

    // The expected list a, -, b, c shows that a appears only once although it is both restored and
    // marked. The hand-set title of the shell survives, and four chips match four tabs.
    v.r();
    EXPECT_TRUE(v.s().restauracion().listo());
    // Restored first, then each marked saved terminal without a tab, in address-book order;
    // the remote server is never opened at start.
    QStringList servidores;
    // A tab with no server, the plain shell, is named "-", so it can sit in the same list as
    // server names.
    for (Pestana* p : v.s().pestanas()) servidores << (p->servidor() ? p->servidor()->nombre : QStringLiteral("-"));
    EXPECT_EQ(servidores, (QStringList{"a", "-", "b", "c"}));
    EXPECT_EQ(v.titulosDeFichas()[1], QStringLiteral("notas"));
    EXPECT_EQ(v.barra().fichas().size(), 4);
    (void)remoto;
    (void)b;
    (void)c;

    // Showing the root again opens nothing more.
    v.ventana->hide();
    v.ventana->show();
    // asentar lets pending events run before counting, so a late open caused by the second show
    // would be caught here.
    Raiz::asentar();
    EXPECT_EQ(v.s().pestanas().size(), 4);
}

// With the sidebar hidden in settings, start-up shows it as the temporary overlay. Once it is
// dismissed, hiding and showing the window must not raise it again.
TEST(Arranque, ShowingTheWindowAgainDoesNotBringTheTemporarySidebarBack) {
    Raiz v;
    v.b.prefs().fijar(QStringLiteral("barraOculta"), true);
    v.r();
    ASSERT_TRUE(apoyo::esperar([&] { return v.r().barraTemporal(); }, 5000));
    v.r().fijarBarraTemporal(false);
    v.ventana->hide();
    v.ventana->show();
    // The 800 ms wait gives any delayed reaction to the show time to run before the check.
    QTest::qWait(800);
    EXPECT_FALSE(v.r().barraTemporal());
}

// The table crosses the reopen setting with the keep flag. The session is written clean only when
// reopening is off and nothing asked to keep the tabs; that is the "reopen off" row.
TEST(Arranque, TheLastSaveAtQuitFollowsTheReopenSettingUnlessAnUpdateKeepsTheTabs) {
    struct Caso {
        const char* nombre;
        bool reabrir;
        bool conservar;
        bool limpio;
    };
    const Caso casos[] = {
        {"reopen on", true, false, false},
        {"reopen off", false, false, true},
        {"reopen off, installing from the tab bar", false, true, false},
    };
    for (const Caso& c : casos) {
        // Each case gets its own bank, so a session written by one case is never read by the next.
        Banco b;
        b.prefs().fijar(QStringLiteral("reabrirPestanas"), c.reabrir);
        b.s().restauracion().arrancar();
        b.s().abrir(std::nullopt);
        b.s().restauracion().fijarConservarAlSalir(c.conservar);
        // alTerminar performs the last save; its effect is read back from the session file and
        // from pendiente.
        PellmoraApp::alTerminar(b.s().restauracion());
        const QJsonObject o = leerSesion(b.s().restauracion().archivo());
        EXPECT_EQ(o.value(QStringLiteral("limpio")).toBool(), c.limpio) << c.nombre;
        // A pending restore exists exactly when the written session is not clean.
        EXPECT_EQ(b.s().restauracion().pendiente().has_value(), !c.limpio) << c.nombre;
    }
}

TEST(Arranque, ASimulatedUpdateOnlyTellsWhatWouldHappen) {
    Raiz v;
    QStringList avisos;
    // Notices are collected into avisos instead of being shown; passing an empty function at the
    // end stops collecting.
    Aviso::fijarDestino([&](const QString& t) { avisos << t; });
    // The simulated update to version 9.9 is set up before the window starts, yet the tab bar's
    // notice must still show it once a tab is open.
    PellmoraApp::simularActualizacion(v.actualizacion, v.s().restauracion(), QStringLiteral("9.9"));
    v.r();
    v.s().abrir(std::nullopt);
    Raiz::asentar();
    EXPECT_EQ(v.actualizacion.version(), QStringLiteral("9.9"));
    AvisoActualizacion* aviso = v.barra().aviso();
    ASSERT_TRUE(aviso->isVisible());
    // First the notice is clicked, then its install button. The simulation only posts the one
    // sentence naming the version.
    aviso->click();
    QTest::mouseClick(aviso->botonInstalar(), Qt::LeftButton);
    Aviso::fijarDestino({});
    EXPECT_EQ(avisos, QStringList{QStringLiteral("Simulación: aquí Pellmora se reiniciaría para instalar la 9.9")});
    // The tab bar asked to keep the tabs; the simulation takes that back, and the app goes on.
    EXPECT_FALSE(v.s().restauracion().conservarAlSalir());
    EXPECT_EQ(v.s().pestanas().size(), 1);

    // Closing the last tab installs too.
    Aviso::fijarDestino([&](const QString& t) { avisos << t; });
    // Closing the only tab is also an install request, so a second notice arrives and brings the
    // count to 2.
    v.s().cerrar(v.s().pestanas()[0]);
    Aviso::fijarDestino({});
    EXPECT_EQ(avisos.size(), 2);
}

TEST(Arranque, TheRootRecordsItsWindowAsTheMainWindow) {
    Raiz v;
    v.r();
    EXPECT_EQ(Ventana::principal(), v.ventana.get());
}

TEST(Arranque, ZoomTogglesBetweenFillingTheScreenAndTheFrameBefore) {
    QWidget w;
    // configurar on a plain widget leaves the frame on, which the next check shows.
    Ventana::configurar(&w);
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    auto* tira = new ArrastreVentana(&w);
    // The drag strip covers the top 38 pixels, so the double click at (100, 10) lands on it.
    tira->setGeometry(0, 0, 400, 38);
    w.resize(600, 400);
    w.show();
    // The first call maximizes and the second returns to the frame before.
    Ventana::ocuparPantalla(&w);
    EXPECT_TRUE(w.isMaximized());
    Ventana::ocuparPantalla(&w);
    EXPECT_FALSE(w.isMaximized());
    Ventana::ocuparPantalla(nullptr);

    // A double click on the drag strip zooms on the next turn.
    QTest::mouseDClick(tira, Qt::LeftButton, {}, QPoint(100, 10));
    // The zoom happens on a later turn of the event loop, so the check waits up to 2 s instead of
    // reading at once.
    EXPECT_TRUE(apoyo::esperar([&] { return w.isMaximized(); }, 2000));
}

TEST(Arranque, FixedKeyTextsShowThisPlatformsKeys) {
    // Each ⌘ text becomes this platform's names. ⌘ with a letter reads Control+Mayúsculas, and ⌘⇧
    // reads the same. ⌘ with a digit reads Alt, and text with no symbols is left as it is.
    const std::pair<const char*, const char*> casos[] = {
        {"Terminal local (⌘L)", "Terminal local (Control+Mayúsculas+L)"},
        {"Una sola terminal (⌘⇧0)", "Una sola terminal (Control+Mayúsculas+0)"},
        {"Elegir conexión (⌘S)", "Elegir conexión (Control+Mayúsculas+S)"},
        {"⌘1", "Alt+1"},
        {"⌘9", "Alt+9"},
        {"⌘L abre una terminal local, ⌘N agrega un servidor.",
         "Control+Mayúsculas+L abre una terminal local, Control+Mayúsculas+N agrega un servidor."},
        {"sin teclas", "sin teclas"},
    };
    for (const auto& [fuente, esperado] : casos)
        EXPECT_EQ(TextoTeclas::nativo(QString::fromUtf8(fuente)), QString::fromUtf8(esperado)) << fuente;
    // dePestana takes a zero-based tab index: 0 gives Alt+1 and 8 gives Alt+9. Index 9, the tenth
    // tab, has no key and gives an empty text.
    EXPECT_EQ(TextoTeclas::dePestana(0), QStringLiteral("Alt+1"));
    EXPECT_EQ(TextoTeclas::dePestana(8), QStringLiteral("Alt+9"));
    EXPECT_TRUE(TextoTeclas::dePestana(9).isEmpty());
}

TEST(Arranque, ClosingAnotherWindowGivesTheKeysBackToTheActiveTerminal) {
    Raiz v;
    v.r();
    v.s().abrir(std::nullopt);
    Raiz::asentar();
    Pestana* p = v.s().pestanas().last();
    // The widget the new tab shows is kept, to compare with the focused widget once the dialog has
    // closed.
    QWidget* terminal = p->vistaMostrada();
    v.ventana->activateWindow();
    ASSERT_TRUE(apoyo::esperar([&] { return QGuiApplication::focusWindow() == v.ventana->windowHandle(); }, 2000));

    // The settings, a sheet: another window takes the keys, then closes.
    QDialog otra(v.ventana.get());
    auto* campo = new QLineEdit(&otra);
    otra.show();
    otra.activateWindow();
    campo->setFocus();
    ASSERT_TRUE(apoyo::esperar([&] { return QGuiApplication::focusWindow() == otra.windowHandle(); }, 2000));
    // With the main window itself holding its focus, the terminal only gets the keys back if
    // closing the dialog hands them to it.
    v.ventana->setFocus();  // the main window's own focus was elsewhere meanwhile
    otra.close();
    v.ventana->activateWindow();
    // On failure, the message names the class of whatever holds the focus, or "nothing".
    EXPECT_TRUE(apoyo::esperar([&] { return QApplication::focusWidget() == terminal; }, 2000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
}
