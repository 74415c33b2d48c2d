#include "Banco.h"

#include "app/Ventana.h"
#include "platform/EmuladorTerminal.h"
#include "sessions/ContenedorTerminales.h"
#include "support/Contraste.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>

#include <cmath>
#include <gtest/gtest.h>

namespace {

struct Aspecto : ::testing::Test {
    Banco b;
    Servidor remoto() {
        Servidor s;
        s.host = QStringLiteral("h");
        b.libreta << s;
        return s;
    }
};

}  // namespace

TEST_F(Aspecto, WithoutACompositorASeeThroughThemeIsDrawnOnTheOpaqueWindowColour) {
    // Configured as the app configures its main window; the tests' window system composites
    // nothing, so the window stays opaque and the theme's colours are laid over its colour.
    QWidget ventana;
    Ventana::configurar(&ventana);
    EXPECT_FALSE(ventana.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(ventana.windowFlags().testFlag(Qt::FramelessWindowHint));
    Ventana::fijarPrincipal(&ventana);
    Apariencia& a = b.apariencia();
    ASSERT_TRUE(a.tema().traslucido);
    a.aplicarVentana();
    EXPECT_TRUE(ventana.autoFillBackground());
    EXPECT_EQ(ventana.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
    EXPECT_EQ(ventana.palette().color(QPalette::Window).alpha(), 255);
    Ventana::fijarPrincipal(nullptr);
}

TEST_F(Aspecto, DefaultsAndWhatATerminalGets) {
    // A window made see-through-capable before it was shown, as on a compositing desktop.
    QWidget ventana;
    ventana.setAttribute(Qt::WA_TranslucentBackground);
    Ventana::fijarPrincipal(&ventana);
    Apariencia& a = b.apariencia();
    EXPECT_EQ(a.temaId(), QStringLiteral("vidrio-oscuro"));
    EXPECT_DOUBLE_EQ(a.opacidad(), 0.6);
    QColor contenedor = Tema::ns(QStringLiteral("1A1B26"));
    contenedor.setAlphaF(0.6f);
    EXPECT_EQ(a.fondoContenedor(), contenedor);

    b.s().abrir(std::nullopt);
    EmuladorTerminal* v = b.s().pestanas().first()->vista();
    EXPECT_EQ(v->colorFondo().alpha(), 0);
    EXPECT_EQ(v->colorTexto(), Tema::ns(QStringLiteral("ECEDEF")));
    EXPECT_EQ(v->colorCursor(), Tema::ns(QStringLiteral("7AA2F7")));
    EXPECT_EQ(v->paleta().mid(0, 16), Tema::por(QStringLiteral("vidrio-oscuro"), b.prefs()).paleta());
    EXPECT_DOUBLE_EQ(v->fuente().pointSizeF(), 13);
    EXPECT_FALSE(v->opcionComoMeta());
    EXPECT_FALSE(ventana.autoFillBackground());
    EXPECT_EQ(ventana.palette().color(QPalette::Window).alpha(), 0);

    // A light, opaque theme: opaque white everywhere, whatever the opacity.
    a.fijarTemaId(QStringLiteral("claro"));
    a.fijarOpacidad(0.3);
    b.prefs().fijar(QStringLiteral("fuente"), 22);
    EXPECT_EQ(v->colorFondo().alpha(), 0);  // nothing applied until reaplicar()
    a.reaplicar();
    EXPECT_EQ(v->colorFondo(), QColor(Qt::white));
    EXPECT_DOUBLE_EQ(v->fuente().pointSizeF(), 22);
    EXPECT_EQ(a.fondoContenedor(), QColor(Qt::white));
    EXPECT_TRUE(ventana.autoFillBackground());
    EXPECT_EQ(ventana.palette().color(QPalette::Window), QColor(Qt::white));
    b.prefs().fijar(QStringLiteral("fuente"), 0);
    a.reaplicar();
    EXPECT_DOUBLE_EQ(v->fuente().pointSizeF(), 13);

    // Stored settings come back; an opacity not above 0 reads as 0.6, an unknown theme shows oscuro.
    b.prefs().fijar(QStringLiteral("opacidad"), 0);
    b.prefs().fijar(QStringLiteral("tema"), QStringLiteral("nada"));
    Apariencia otra(b.prefs());
    EXPECT_DOUBLE_EQ(otra.opacidad(), 0.6);
    EXPECT_EQ(otra.temaId(), QStringLiteral("nada"));
    EXPECT_EQ(otra.tema().id, QStringLiteral("oscuro"));
    Ventana::fijarPrincipal(nullptr);
}

TEST_F(Aspecto, EditingTheCustomThemeReappliesOnlyWhenItIsCurrent) {
    Apariencia& a = b.apariencia();
    a.fijarTemaId(QStringLiteral("nord"));
    b.s().abrir(std::nullopt);
    b.s().abrirSFTP(remoto());
    EmuladorTerminal* terminal = b.s().pestanas()[0]->vista();
    EmuladorTerminal* navegador = b.s().pestanas()[1]->vista();
    const QColor sinTema = navegador->colorFondo();

    Tema t = a.personalizado();
    t.fondo = QStringLiteral("102030");
    a.fijarPersonalizado(t);
    EXPECT_EQ(Tema::cargarPersonalizado(b.prefs()).fondo, QStringLiteral("102030"));
    EXPECT_EQ(terminal->colorFondo(), Tema::ns(QStringLiteral("2E3440")));

    a.fijarTemaId(QStringLiteral("personalizado"));
    t.fondo = QStringLiteral("405060");
    a.fijarPersonalizado(t);
    EXPECT_EQ(terminal->colorFondo(), Tema::ns(QStringLiteral("405060")));
    EXPECT_EQ(navegador->colorFondo(), sinTema);  // a file browser's terminal is never themed
}

TEST_F(Aspecto, ContainerShowsOneTabViewAndKeepsTheOthers) {
    b.s().abrir(std::nullopt);
    b.s().abrir(std::nullopt);
    b.s().abrirSFTP(remoto());
    const QList<Pestana*> t = b.s().pestanas();
    QWidget ventana;
    ventana.resize(900, 700);
    auto* c = new ContenedorTerminales(b.s().panel(), 0, &ventana);
    c->setGeometry(0, 0, 800, 600);
    ventana.show();
    QApplication::setActiveWindow(&ventana);
    EXPECT_EQ(b.s().panel()->contenedor(), c);

    c->actualizar({t[0]}, t[0]->id(), true);
    QWidget* v0 = t[0]->vistaMostrada();
    EXPECT_EQ(v0->parentWidget(), c);
    EXPECT_EQ(v0->geometry(), QRect(8, 6, 800 - 12, 600 - 6));
    ASSERT_TRUE(apoyo::esperar([&] { return ventana.focusWidget() == v0; }, 2000));

    // Switching tabs detaches the old view without destroying it, and shows the new one.
    b.s().pestanas()[0]->vista()->alimentar(QStringLiteral("pantalla de A"));
    c->actualizar({t[1]}, t[1]->id(), false);
    EXPECT_EQ(v0->parentWidget(), nullptr);
    EXPECT_TRUE(t[1]->vistaMostrada()->isVisible());
    QCoreApplication::processEvents();
    EXPECT_NE(ventana.focusWidget(), t[1]->vistaMostrada());  // shown, but the focus is not moved
    c->actualizar({t[0]}, t[0]->id(), false);
    EXPECT_TRUE(t[0]->vista()->modelo().textoPantalla().contains(QStringLiteral("pantalla de A")));

    // Two tabs: the named one in front, the other attached but hidden.
    c->actualizar({t[0], t[1]}, t[1]->id(), false);
    EXPECT_TRUE(t[1]->vistaMostrada()->isVisible());
    EXPECT_EQ(t[0]->vistaMostrada()->parentWidget(), c);
    EXPECT_FALSE(t[0]->vistaMostrada()->isVisible());

    // A file browser fills its area and is not given the focus.
    c->actualizar({t[2]}, t[2]->id(), true);
    EXPECT_EQ(t[2]->vistaMostrada()->geometry(), QRect(0, 0, 800, 600));

    // A newer container for the same area takes over; the old one only lets go of strays.
    auto* nuevo = new ContenedorTerminales(b.s().panel(), 0, &ventana);
    c->actualizar({t[0]}, t[0]->id(), false);
    EXPECT_EQ(t[0]->vistaMostrada()->parentWidget(), nullptr);  // not claimed
    EXPECT_EQ(t[2]->vistaMostrada()->parentWidget(), nullptr);
    nuevo->actualizar({t[2]}, t[2]->id(), false);
    EXPECT_EQ(t[2]->vistaMostrada()->parentWidget(), nuevo);
    EXPECT_EQ(ContenedorTerminales::vivo(0), nuevo);

    // Destroying a container hands the views back to their tabs.
    delete c;
    ASSERT_TRUE(t[0]->vista());
    EXPECT_EQ(t[0]->vista()->parentWidget(), nullptr);
}

TEST_F(Aspecto, AContainerLetsGoOfEveryViewItHosts) {
    for (int i = 0; i < 4; ++i) b.s().abrir(std::nullopt);
    const QList<Pestana*> t = b.s().pestanas();
    QWidget ventana;
    ventana.resize(900, 700);

    // One view kept and three strays: all three leave, none stays behind in the container.
    auto* c = new ContenedorTerminales(b.s().panel(), 0, &ventana);
    c->actualizar(t, t[3]->id(), false);
    c->actualizar({t[0]}, t[0]->id(), false);
    EXPECT_EQ(t[0]->vista()->parentWidget(), c);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(t[i]->vista()->parentWidget(), nullptr) << i;

    // A container that goes away with several views hands every one back to its tab.
    c->actualizar(t, t[0]->id(), false);
    delete c;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(t[i]->vista()) << i;
        EXPECT_EQ(t[i]->vista()->parentWidget(), nullptr) << i;
    }
}

// Every theme's terminal, drawn on a window where nothing composites: its text area shows the
// theme's background solid (a see-through theme's too, never black), its default text reads
// on it, and a background asked for by SGR (bright white, 107, is dark in the light themes)
// keeps its text readable.
TEST_F(Aspecto, EveryThemesTextAreaShowsItsBackgroundAndItsTextReads) {
    Apariencia& a = b.apariencia();
    for (const Tema& t : Tema::integrados()) {
        SCOPED_TRACE(t.id.toStdString());
        QWidget ventana;
        ventana.resize(500, 200);
        EmuladorTerminal vista(&ventana);
        vista.setGeometry(0, 0, 500, 200);
        a.fijarTemaId(t.id);
        a.aplicar(&vista);
        ventana.show();
        vista.alimentar(QByteArrayLiteral("texto normal\r\n\x1b[107m  blanco brillante  \x1b[0m\r\n\x1b[97;107m  otra vez  \x1b[0m"));
        QApplication::processEvents();
        apoyo::esperar([] { return false; }, 60);
        apoyo::cuadrosDibujados(&vista);
        const QImage img = vista.grab().toImage();
        const QColor fondo = Tema::ns(t.fondo);
        EXPECT_EQ(img.pixelColor(300, 180).rgb(), fondo.rgb());
        const QFontMetrics fm(vista.fuente());
        const int alto = fm.height();
        EXPECT_GT(apoyo::contrasteEn(img, QRect(0, 0, fm.horizontalAdvance(QStringLiteral("texto normal")), alto)), 3.0);
        const int ancho = fm.horizontalAdvance(QStringLiteral("  blanco brillante  "));
        EXPECT_GT(apoyo::contrasteEn(img, QRect(2, alto + 1, ancho - 4, alto - 2)), 3.0);
        EXPECT_GT(apoyo::contrasteEn(img, QRect(2, 2 * alto + 1, fm.horizontalAdvance(QStringLiteral("  otra vez  ")) - 4, alto - 2)), 3.0);
    }
}
