/*
 * Tests the tab-and-panel model of Sesiones: opening, activating, closing, reopening, cycling and
 * renaming tabs, and splitting the window into two tiled areas by dropping a tab on one of its
 * sides. Each test runs on a fixture whose helpers open saved terminals by name and read the
 * active tab's title. Table-driven tests call b.rehacer() at the top of every case. Qt signal
 * spies count the cambio announcements, and sesion.json in the temporary folder is read back to
 * tell saving apart from merely announcing.
 */
#include "Banco.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct ModeloSesiones : ::testing::Test {
    Banco b;

    // Opens named saved terminals in order; returns their tabs.
    QList<Pestana*> abrirVarias(const QStringList& nombres) {
        // Tabs are opened in list order, so the strip order follows the list. The returned list is
        // the whole strip of the panel that panel() returns, so it also holds any tab that was
        // already there.
        for (const QString& n : nombres) b.s().abrir(b.local(n));
        return b.s().panel()->pestanas();
    }
    QString activa() {
        // Returns "-" when no tab is active, so a comparison with an expected title fails readably
        // instead of dereferencing null.
        Pestana* p = b.s().panel()->pestanaActiva();
        return p ? p->titulo() : QStringLiteral("-");
    }
};

}  // namespace

// Checks the starting shape the other tests rely on: one panel that is the active one, no tabs,
// nothing visible, no active tab, and horizontal orientation.
TEST_F(ModeloSesiones, StartsWithOneEmptyPanel) {
    Sesiones& s = b.s();
    ASSERT_EQ(s.paneles().size(), 1);
    EXPECT_EQ(s.panelActivo(), s.paneles().first()->id());
    EXPECT_TRUE(s.pestanas().isEmpty());
    EXPECT_TRUE(s.visibles().isEmpty());
    EXPECT_FALSE(s.activa());
    EXPECT_EQ(s.orientacion(), Orientacion::horizontal);
}

TEST_F(ModeloSesiones, OpeningAddsToTheActivePanelAnnouncesAndSavesAtOnce) {
    Sesiones& s = b.s();
    // The test calls restauracion().arrancar() before opening any tab; the assertions below need
    // the session file to be written and pendiente() to be filled.
    s.restauracion().arrancar();
    QSignalSpy cambiosSesion(&s, &Sesiones::cambio);
    QSignalSpy cambiosPanel(s.panel(), &Panel::cambio);

    s.abrir(std::nullopt);
    ASSERT_EQ(s.pestanas().size(), 1);
    Pestana* p = s.pestanas().first();
    EXPECT_EQ(p->titulo(), QStringLiteral("Terminal"));
    EXPECT_EQ(s.activa(), p->id());
    EXPECT_EQ(s.visibles(), QList<Pestana*>{p});
    EXPECT_GE(cambiosSesion.count(), 1);
    EXPECT_GE(cambiosPanel.count(), 1);
    // No event loop turn runs between abrir and this check, so opening must write sesion.json
    // synchronously.
    EXPECT_TRUE(QFile(b.tmp.archivo("sesion.json")).open(QIODevice::ReadOnly));
    EXPECT_EQ(s.restauracion().pendiente()->paneles.first().pestanas.size(), 1);

    // Activating announces but does not save.
    s.abrir(std::nullopt);
    // A second tab has just been opened and is now the active one, so activating p below is a real
    // change. The file is read here so that the later comparison proves activar left it byte for
    // byte unchanged.
    const QByteArray antes = [&] { QFile f(b.tmp.archivo("sesion.json")); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    cambiosSesion.clear();
    s.activar(p);
    EXPECT_EQ(cambiosSesion.count(), 1);
    QFile f(b.tmp.archivo("sesion.json"));
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), antes);
}

// Opening viva (made with true) a second time activates its existing tab instead of adding one.
// Opening simple (made with false) again adds another tab each time.
TEST_F(ModeloSesiones, PersistentSavedTerminalIsActivatedInsteadOfOpenedTwice) {
    Programas::fijar(QStringLiteral("tmux"), QStringLiteral("/nonexistent/tmux"));  // a plain shell runs
    const Servidor viva = b.local(QStringLiteral("viva"), true);
    const Servidor simple = b.local(QStringLiteral("simple"), false);
    Sesiones& s = b.s();
    s.abrir(viva);
    s.abrir(simple);
    s.abrir(viva);
    EXPECT_EQ(titulos(s.pestanas()), (QStringList{"viva", "simple"}));
    // The second abrir(viva) added no tab, yet it moved the focus back to viva from simple, which
    // was opened after it.
    EXPECT_EQ(activa(), QStringLiteral("viva"));
    s.abrir(simple);
    EXPECT_EQ(titulos(s.pestanas()), (QStringList{"viva", "simple", "simple"}));
    // A saved terminal asked for in a file browser opens as a terminal.
    s.abrirSFTP(simple);
    EXPECT_EQ(s.pestanas().last()->tipo(), TipoPestana::terminal);
}

TEST_F(ModeloSesiones, ClosingPicksTheNextActiveTab) {
    // activa and cerrar are indices into the strip A, B, C. quedan is the strip left after the
    // close, and nuevaActiva is the title expected to be active afterwards.
    struct Caso { int activa; int cerrar; QStringList quedan; const char* nuevaActiva; };
    const Caso casos[] = {
        {1, 1, {"A", "C"}, "C"},  // active in the middle: the one that followed
        {2, 2, {"A", "B"}, "B"},  // active last: the new last
        {0, 2, {"A", "B"}, "A"},  // another tab: the active one stays
    };
    for (const Caso& c : casos) {
        b.rehacer();
        const QList<Pestana*> t = abrirVarias({"A", "B", "C"});
        b.s().activar(t[c.activa]);
        QSignalSpy cambios(&b.s(), &Sesiones::cambio);
        b.s().cerrar(t[c.cerrar]);
        EXPECT_EQ(titulos(b.s().pestanas()), c.quedan);
        EXPECT_EQ(activa(), QString::fromLatin1(c.nuevaActiva));
        EXPECT_GE(cambios.count(), 1);
        // The closed tab's title is pushed onto the end of cerradas().
        EXPECT_EQ(b.s().cerradas().last().titulo, t[c.cerrar]->titulo());
    }
}

// b.instalar counts its calls. Closing the second-to-last tab does not trigger it; closing the
// last one does, and that same close also clears conservarAlSalir.
TEST_F(ModeloSesiones, ClosingTheLastTabLeavesAnEmptyPanelAndInstallsAPendingUpdate) {
    int instalado = 0;
    b.instalar = [&] { ++instalado; };
    Sesiones& s = b.s();
    s.restauracion().fijarConservarAlSalir(true);
    s.abrir(std::nullopt);
    s.abrir(std::nullopt);
    s.cerrar(s.pestanas().first());
    EXPECT_EQ(instalado, 0);
    s.cerrar(s.pestanas().first());
    EXPECT_EQ(instalado, 1);
    EXPECT_FALSE(s.restauracion().conservarAlSalir());
    EXPECT_EQ(s.paneles().size(), 1);
    EXPECT_FALSE(s.panel()->activa());
    // Closing a tab no panel holds does nothing.
    s.cerrar(nullptr);
    // Exactly two tabs were really closed, so the null close added no entry to cerradas().
    EXPECT_EQ(s.cerradas().size(), 2);
}

// Tabs t0 to t24 are closed first to last, so only the newest 20 stay: t5 at the front, t24 at the
// back.
TEST_F(ModeloSesiones, ClosedStackKeepsTwentyAndReopensNewestFirst) {
    Sesiones& s = b.s();
    for (int i = 0; i < 25; ++i) s.abrir(b.local(QStringLiteral("t%1").arg(i)));
    while (!s.pestanas().isEmpty()) s.cerrar(s.pestanas().first());
    ASSERT_EQ(s.cerradas().size(), 20);
    EXPECT_EQ(s.cerradas().first().titulo, QStringLiteral("t5"));
    EXPECT_EQ(s.cerradas().last().titulo, QStringLiteral("t24"));

    // t24's terminal is deleted from the address book: skipped, t23 comes back instead.
    b.libreta.removeLast();
    // reabrirCerrada takes entries from the back. t24 no longer has a terminal in the address
    // book, so it is dropped and t23 is reopened.
    s.reabrirCerrada();
    EXPECT_EQ(titulos(s.pestanas()), QStringList{"t23"});
    EXPECT_EQ(activa(), QStringLiteral("t23"));
    // 20 entries, minus t24 (dropped), minus t23 (reopened), leaves 18.
    EXPECT_EQ(s.cerradas().size(), 18);
}

TEST_F(ModeloSesiones, CyclingWrapsAround) {
    const QList<Pestana*> t = abrirVarias({"A", "B", "C"});
    // The last tab opened becomes active. Here that is C, so +1 wraps forward to A, -1 wraps back
    // to C, and a further -1 reaches B.
    b.s().siguiente(1);  // C is active: wraps to A
    EXPECT_EQ(activa(), QStringLiteral("A"));
    b.s().siguiente(-1);
    EXPECT_EQ(activa(), QStringLiteral("C"));
    b.s().siguiente(-1);
    EXPECT_EQ(activa(), QStringLiteral("B"));
    // C was active just before B, so it is the previous active tab.
    EXPECT_EQ(b.s().activaPrevia(), t[2]->id());
}

TEST_F(ModeloSesiones, CloseOthersStacksThemInStripOrder) {
    const QList<Pestana*> t = abrirVarias({"A", "B", "C", "D"});
    // A, C and D are all closed. D is last on the stack, which shows they are pushed in strip
    // order rather than by distance from B.
    b.s().cerrarOtras(t[1]);
    EXPECT_EQ(titulos(b.s().pestanas()), QStringList{"B"});
    EXPECT_EQ(activa(), QStringLiteral("B"));
    ASSERT_EQ(b.s().cerradas().size(), 3);
    EXPECT_EQ(b.s().cerradas().last().titulo, QStringLiteral("D"));
}

TEST_F(ModeloSesiones, RenamingTrimsAndFixesTheTitle) {
    // respuesta is typed into the dialog and acepta chooses which button is clicked. A text that
    // is blank after trimming keeps the default title and does not mark it manual. Any other
    // accepted text is trimmed, becomes the title and sets tituloManual. Cancel changes nothing.
    struct Caso { const char* respuesta; bool acepta; const char* titulo; bool manual; };
    const Caso casos[] = {
        {"  \t ", true, "Terminal", false},
        {"  prod db\t", true, "prod db", true},
        {"otro", false, "Terminal", false},
    };
    for (const Caso& c : casos) {
        b.rehacer();
        b.s().abrir(std::nullopt);
        Pestana* p = b.s().pestanas().first();
        QSignalSpy titulo(p, &Pestana::tituloCambio);
        // renombrar shows a modal dialog and returns only after it closes, so the answer is
        // scheduled with a zero-delay timer. That timer runs inside the dialog's event loop, fills
        // the line edit and clicks the button with the wanted label.
        QTimer::singleShot(0, [&] {
            QWidget* dialogo = QApplication::activeModalWidget();
            ASSERT_NE(dialogo, nullptr);
            auto* campo = dialogo->findChild<QLineEdit*>();
            EXPECT_EQ(campo->text(), QStringLiteral("Terminal"));
            // The line edit is expected to have the fixed size 280 by 24.
            EXPECT_EQ(campo->size(), QSize(280, 24));
            campo->setText(QString::fromUtf8(c.respuesta));
            for (QPushButton* boton : dialogo->findChildren<QPushButton*>())
                if (boton->text() == (c.acepta ? QStringLiteral("Renombrar") : QStringLiteral("Cancelar"))) boton->click();
        });
        b.s().renombrar(p);
        EXPECT_EQ(p->titulo(), QString::fromUtf8(c.titulo)) << c.respuesta;
        EXPECT_EQ(p->tituloManual(), c.manual) << c.respuesta;
        // tituloCambio fires once, and only when the title really changes.
        EXPECT_EQ(titulo.count(), c.manual ? 1 : 0);
    }
}

// --- Tiled areas ---

namespace {

// One case of a drop that splits the window. It gives the starting strip, which tabs were active
// before the drop, whether A and B are already split, and the dropped tab and side. It then gives
// the expected visible titles, orientation and active cell.
struct Division {
    const char* nombre;
    QStringList tira;     // tab titles of the strip
    const char* previa;   // activated just before the active tab (empty: no previous tab)
    const char* activa;
    bool dividido;        // A | B already split
    // Title of the tab that is dropped.
    const char* soltada;
    Lado lado;
    // Expected titles of visibles(), in cell order.
    QStringList mosaico;
    Orientacion orientacion;
    // Expected celdaActiva() index after the drop.
    int celda;
};

}  // namespace

TEST_F(ModeloSesiones, DroppingATabOnASideSplitsTheWindow) {
    const Division casos[] = {
        {"B beside active A", {"A", "B"}, "", "A", false, "B", Lado::derecha, {"A", "B"}, Orientacion::horizontal, 1},
        {"A after B, on the left", {"A", "B"}, "B", "A", false, "A", Lado::izquierda, {"A", "B"}, Orientacion::horizontal, 0},
        {"A alone pairs with the one before", {"T0", "A", "T2"}, "", "A", false, "A", Lado::abajo, {"T0", "A"}, Orientacion::vertical, 1},
        {"first in strip pairs with the next", {"A", "T1"}, "", "A", false, "A", Lado::abajo, {"T1", "A"}, Orientacion::vertical, 1},
        {"only tab", {"A"}, "", "A", false, "A", Lado::derecha, {"A"}, Orientacion::horizontal, 0},
        {"C replaces B on the right", {"A", "B", "C"}, "", "A", true, "C", Lado::derecha, {"A", "C"}, Orientacion::horizontal, 1},
        {"C replaces B on the left", {"A", "B", "C"}, "", "A", true, "C", Lado::izquierda, {"C", "A"}, Orientacion::horizontal, 0},
        {"B moves to the left", {"A", "B"}, "", "A", true, "B", Lado::izquierda, {"B", "A"}, Orientacion::horizontal, 0},
        {"A moves to the right", {"A", "B"}, "", "A", true, "A", Lado::derecha, {"B", "A"}, Orientacion::horizontal, 1},
    };
    for (const Division& c : casos) {
        b.rehacer();
        QHash<QString, Pestana*> por;
        for (const QString& n : c.tira) { b.s().abrir(b.local(n)); por[n] = b.s().pestanas().last(); }
        auto id = [&](const char* n) { return por[QString::fromLatin1(n)]->id(); };
        // Split cases first build A | B by making A active and dropping B on the right.
        if (c.dividido) {
            b.s().fijarActiva(id("A"));
            b.s().soltar(id("B"), Lado::derecha);
        }
        // Activating the previous tab and then the active one sets up the history the case needs.
        // Otherwise fijarActiva sets the active tab directly.
        if (*c.previa) {
            b.s().activar(por[QString::fromLatin1(c.previa)]);
            b.s().activar(por[QString::fromLatin1(c.activa)]);
        } else {
            b.s().fijarActiva(id(c.activa));
        }

        QSignalSpy cambios(&b.s(), &Sesiones::cambio);
        b.s().soltar(id(c.soltada), c.lado);
        EXPECT_EQ(titulos(b.s().visibles()), c.mosaico) << c.nombre;
        EXPECT_EQ(b.s().orientacion(), c.orientacion) << c.nombre;
        EXPECT_EQ(b.s().celdaActiva(), c.celda) << c.nombre;
        // In every case the dropped tab ends up active.
        EXPECT_EQ(activa(), QString::fromLatin1(c.soltada)) << c.nombre;
        EXPECT_GE(cambios.count(), 1);
    }
}

TEST_F(ModeloSesiones, SplitFollowsActivationAndClosing) {
    const QList<Pestana*> t = abrirVarias({"A", "B", "C"});
    Sesiones& s = b.s();
    s.fijarActiva(t[0]->id());
    s.soltar(t[1]->id(), Lado::derecha);  // A | B, B's area active
    ASSERT_EQ(titulos(s.visibles()), (QStringList{"A", "B"}));

    s.activar(t[2]);  // not shown: enters the active area
    // C was not visible, so it replaces B in the active area (cell 1) and the split stays.
    EXPECT_EQ(titulos(s.visibles()), (QStringList{"A", "C"}));
    s.activar(t[0]);  // shown in the other area: that area becomes active
    EXPECT_EQ(s.celdaActiva(), 0);
    EXPECT_EQ(titulos(s.visibles()), (QStringList{"A", "C"}));

    // A drop in the centre or on no side only activates.
    s.fijarArrastrando(t[1]->id());
    s.soltar(t[1]->id(), Lado::centro);
    EXPECT_FALSE(s.arrastrando());
    EXPECT_EQ(activa(), QStringLiteral("B"));
    EXPECT_EQ(titulos(s.visibles()), (QStringList{"A", "C"}));
    s.soltar(QUuid::createUuid(), Lado::derecha);  // a tab that is gone
    EXPECT_EQ(titulos(s.visibles()), (QStringList{"A", "C"}));

    s.cerrar(t[1]);  // not shown: the split stays
    EXPECT_EQ(titulos(s.visibles()), (QStringList{"A", "C"}));
    s.cerrar(t[2]);  // one area left: the split ends, the direction stays
    EXPECT_TRUE(s.mosaico().isEmpty());
    // When the split ends, the active cell falls back to 0.
    EXPECT_EQ(s.celdaActiva(), 0);
    EXPECT_EQ(titulos(s.visibles()), QStringList{"A"});
}

TEST_F(ModeloSesiones, JoiningKeepsTheTabWithTheFocus) {
    const QList<Pestana*> t = abrirVarias({"A", "B"});
    Sesiones& s = b.s();
    s.fijarActiva(t[0]->id());
    s.soltar(t[1]->id(), Lado::abajo);
    s.activar(t[0]);  // area 0 active
    ASSERT_EQ(s.celdaActiva(), 0);

    // Without any focus the active area's tab is kept.
    s.unificar();
    EXPECT_TRUE(s.mosaico().isEmpty());
    EXPECT_EQ(activa(), QStringLiteral("A"));
    EXPECT_EQ(s.orientacion(), Orientacion::vertical);

    // With the keyboard in B's terminal, B is kept.
    s.soltar(t[1]->id(), Lado::abajo);
    s.activar(t[0]);
    // The views are put into a shown, active window so that keyboard focus can really land on B's
    // view. esperar polls up to 2 s until it has.
    QWidget ventana;
    ventana.resize(800, 600);
    t[0]->vista()->setParent(&ventana);
    t[1]->vista()->setParent(&ventana);
    ventana.show();
    t[1]->vista()->show();
    QApplication::setActiveWindow(&ventana);
    t[1]->vista()->setFocus();
    ASSERT_TRUE(apoyo::esperar([&] { return ventana.focusWidget() == t[1]->vista(); }, 2000));
    s.unificar();
    EXPECT_EQ(activa(), QStringLiteral("B"));
    // The views are detached before the stack-allocated window is destroyed, because a QWidget
    // deletes its children.
    t[0]->vista()->setParent(nullptr);
    t[1]->vista()->setParent(nullptr);
}
