// What the main window shows, read off its pixels: every theme's tiles, title strips and drop
// zones with their text standing out, the failure card's whole reason, the tab chips' titles,
// and the symbols that say different things drawn differently.
#include "Raiz.h"
#include "app/Bienvenida.h"
#include "app/CapaDestinos.h"
#include "app/Ventana.h"
#include "editors/Ajustes.h"
#include "editors/HistorialClaves.h"
#include "platform/Programas.h"
#include "platform/EmuladorTerminal.h"
#include "platform/Simbolos.h"
#include "sessions/Apariencia.h"
#include "sessions/Tema.h"
#include "support/Contraste.h"
#include "support/TextoPintado.h"

#include <QImage>
#include <QLabel>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <cmath>

namespace {

QRect enVentana(QWidget* w, QWidget* ventana) { return QRect(w->mapTo(ventana, QPoint(0, 0)), w->size()); }

}  // namespace

TEST(Pantalla, EveryThemesTilesTitlesAndZonesReadWithContrast) {
    Raiz v;
    v.r();
    v.s().abrir(std::nullopt);
    v.s().abrir(std::nullopt);
    Raiz::asentar();
    const QList<Pestana*> tabs = v.s().pestanas();
    v.s().soltar(tabs[1]->id(), Lado::derecha);
    Raiz::asentar();
    ASSERT_EQ(v.s().mosaico().size(), 2);
    Apariencia& a = v.b.apariencia();
    for (const Tema& t : Tema::integrados()) {
        SCOPED_TRACE(t.id.toStdString());
        a.fijarTemaId(t.id);
        a.reaplicar();
        Raiz::asentar();
        apoyo::esperar([] { return false; }, 50);
        apoyo::cuadrosDibujados(v.ventana.get());
        QImage img = v.ventana->grab().toImage();
        const QColor fondo = Tema::ns(t.fondo);

        // The text area and its margin: the theme's colour, solid where nothing composites.
        for (Pestana* p : tabs) {
            const QRect vista = enVentana(p->vista(), v.ventana.get());
            EXPECT_EQ(img.pixelColor(vista.right() - 40, vista.bottom() - 6).rgb(), fondo.rgb());
            EXPECT_EQ(img.pixelColor(vista.left() - 4, vista.center().y()).rgb(), fondo.rgb());
        }
        // Each title strip's title against the strip, the active one and the other.
        for (Celda* c : v.paneles().celdas()) {
            ASSERT_TRUE(c->titulo()->isVisible());
            const QRect tira = enVentana(c->titulo(), v.ventana.get());
            EXPECT_GT(apoyo::contrasteEn(img, QRect(tira.left() + 34, tira.top() + 4, 40, tira.height() - 8)), 3.0)
                << (c->titulo()->activa() ? "active" : "inactive");
        }

        // The drop zones while a chip is dragged: label and symbol against the zone.
        v.s().fijarArrastrando(tabs[0]->id());
        Raiz::asentar();
        img = v.ventana->grab().toImage();
        for (Destino* d : {v.paneles().destinos()->ladoALado(), v.paneles().destinos()->arribaYAbajo()}) {
            const QRect zona = enVentana(d, v.ventana.get());
            EXPECT_GT(apoyo::contrasteEn(img, QRect(zona.left() + 20, zona.top() + 15, zona.width() - 40, 75)), 3.0)
                << d->texto().toStdString();
        }
        v.s().fijarArrastrando(std::nullopt);
        Raiz::asentar();
    }
}

// The welcome view's symbol, name and sentence stand out from every theme's background, the
// light ones too.
TEST(Pantalla, TheWelcomeViewReadsOnEveryTheme) {
    Raiz v;
    v.r();
    Apariencia& a = v.b.apariencia();
    Bienvenida* bienvenida = v.paneles().bienvenida();
    for (const Tema& t : Tema::integrados()) {
        SCOPED_TRACE(t.id.toStdString());
        a.fijarTemaId(t.id);
        a.reaplicar();
        Raiz::asentar();
        ASSERT_TRUE(bienvenida->isVisible());
        const QImage img = v.ventana->grab().toImage();
        for (const char* nombre : {"simbolo", "titulo", "ayuda"}) {
            auto* l = bienvenida->findChild<QLabel*>(QString::fromLatin1(nombre));
            ASSERT_TRUE(l) << nombre;
            EXPECT_GT(apoyo::contrasteEn(img, enVentana(l, v.ventana.get())), 3.0) << nombre;
        }
    }
}

// ssh's reason is shown whole: wrapped at the card's width, on up to three lines.
TEST(Pantalla, TheFailureCardShowsTheWholeReason) {
    Raiz v;
    v.r();
    const QString casos[] = {
        QStringLiteral("Permission denied (publickey)."),
        QStringLiteral("ssh: connect to host 127.0.0.1 port 1: Connection refused"),
        QStringLiteral("ssh: Could not resolve hostname servidor-de-pruebas-con-un-nombre-largo.ejemplo.mx: "
                       "Name or service not known, and then something more that takes a second line"),
    };
    int n = 0;
    for (const QString& falla : casos) {
        SCOPED_TRACE(falla.toStdString());
        const QString guion = QStringLiteral("falla%1").arg(++n);
        v.b.tmp.escribir(guion, "#!/bin/sh\necho '" + falla.toUtf8() + "' >&2\nexit 255\n", 0755);
        Programas::fijar(QStringLiteral("ssh"), v.b.tmp.archivo(guion));
        Servidor s;
        s.nombre = QStringLiteral("nadie");
        s.host = QStringLiteral("nadie.ejemplo");
        v.b.libretaReal().guardar(s);
        v.s().abrir(s);
        Pestana* p = v.s().pestanas().last();
        ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }, 5000));
        Raiz::asentar();
        AvisoFalla* tarjeta = v.paneles().celdas()[0]->falla();
        ASSERT_TRUE(tarjeta->isVisible());
        QLabel* texto = tarjeta->texto();
        ASSERT_EQ(texto->text(), *p->falla());
        EXPECT_LE(texto->width(), 420);
        // Laid out as the label lays it out: every word placed, within four lines (the reason
        // in Spanish, then ssh's line), all in sight.
        QTextLayout capa(texto->text(), texto->font());
        QTextOption opcion(Qt::AlignCenter);
        opcion.setWrapMode(QTextOption::WordWrap);
        capa.setTextOption(opcion);
        capa.beginLayout();
        int lineas = 0;
        qreal alto = 0;
        for (QTextLine l = capa.createLine(); l.isValid(); l = capa.createLine()) {
            l.setLineWidth(texto->contentsRect().width());
            ++lineas;
            alto += l.height();
        }
        capa.endLayout();
        EXPECT_LE(lineas, 4);
        EXPECT_GE(texto->contentsRect().height() + 1, int(alto));
        EXPECT_TRUE(tarjeta->rect().contains(texto->geometry()));
        v.s().cerrar(p);
        Raiz::asentar();
    }
    Programas::fijar(QStringLiteral("ssh"), QString());
}

// With eight tabs in a 1300 px window, short titles keep their text and long ones give way;
// a title as short as "uno" is never cut.
TEST(Pantalla, TabChipsShrinkFairlyAndShortTitlesStayWhole) {
    EXPECT_EQ(FichaPestana::repartir({80, 100, 240}, 1000, 56), (QList<int>{80, 100, 240}));
    EXPECT_EQ(FichaPestana::repartir({80, 240, 240}, 400, 56), (QList<int>{80, 160, 160}));
    EXPECT_EQ(FichaPestana::repartir({80, 80, 80}, 100, 56), (QList<int>{56, 56, 56}));

    Raiz v;
    v.r();
    v.ventana->resize(1300, 700);
    for (int i = 0; i < 8; ++i) v.s().abrir(std::nullopt);
    Raiz::asentar();
    const QList<Pestana*> tabs = v.s().pestanas();
    const QString largo = QStringLiteral("un título muy largo que no cabe entero");
    // Named by hand, as a restored tab is: its program's titles no longer replace the name.
    for (int i = 0; i < 8; ++i) {
        tabs[i]->fijarTitulo(i == 0 ? QStringLiteral("uno") : i % 2 ? largo + QString::number(i) : QStringLiteral("dos"));
        tabs[i]->fijarTituloManual(true);
    }
    Raiz::asentar();
    apoyo::esperar([] { return false; }, 50);
    Raiz::asentar();
    int anchoLargo = 0;
    for (FichaPestana* f : v.barra().fichas()) {
        QFont fuente = f->font();
        fuente.setPixelSize(13);
        fuente.setWeight(f->activa() || f->atenuada() ? QFont::DemiBold : QFont::Normal);
        const int necesita = QFontMetrics(fuente).horizontalAdvance(f->titulo());
        if (f->titulo().size() <= 3) EXPECT_GE(f->width(), necesita + 53) << f->titulo().toStdString();
        else anchoLargo = std::max(anchoLargo, f->width());
        EXPECT_LE(f->geometry().right(), v.barra().width());
    }
    EXPECT_GT(anchoLargo, 60);
}

// Symbols that mean different things are drawn differently.
TEST(Pantalla, SymbolsThatMeanDifferentThingsLookDifferent) {
    const std::pair<const char*, const char*> pares[] = {
        {"rectangle.split.2x1", "rectangle.split.1x2"},
        {"arrow.right.doc.on.clipboard", "arrow.left.doc.on.clipboard"},
        {"arrow.down.circle.fill", "arrow.up.circle.fill"},
        {"arrow.down.circle.fill", "gearshape"},
        {"arrow.up.arrow.down.circle", "arrow.up.circle.fill"},
    };
    for (const auto& [a, b] : pares) {
        const QImage ia = Simbolos::icono(QString::fromLatin1(a), Qt::white, 16).pixmap(16, 16).toImage();
        const QImage ib = Simbolos::icono(QString::fromLatin1(b), Qt::white, 16).pixmap(16, 16).toImage();
        EXPECT_NE(ia, ib) << a << " " << b;
        int visibles = 0;
        for (int y = 0; y < ia.height(); ++y)
            for (int x = 0; x < ia.width(); ++x) visibles += qAlpha(ia.pixel(x, y)) > 128;
        EXPECT_GT(visibles, 10) << a;
    }
}

// Settings open over the main window, not in a corner of the screen.
TEST(Pantalla, SettingsOpenCentredOnTheMainWindow) {
    REQUIERE_CAJA();  // the app's shared settings and address book
    QWidget principal;
    principal.setGeometry(200, 150, 1100, 700);
    principal.show();
    Ventana::fijarPrincipal(&principal);
    Ajustes::mostrar();
    Raiz::asentar();
    Ajustes* a = Ajustes::abierta();
    ASSERT_NE(a, nullptr);
    const QPoint desvio = a->frameGeometry().center() - principal.frameGeometry().center();
    EXPECT_LE(desvio.manhattanLength(), 4) << desvio.x() << "," << desvio.y();
    a->close();
    Raiz::asentar();
    Ventana::fijarPrincipal(nullptr);
}

// Short titles read whole on their chips, as painted: active or not, named by hand or by
// their program (a restored tab is named by hand), in a restored window and a wide one. The
// bar has room for all four.
TEST(Pantalla, ShortTabTitlesArePaintedWhole) {
    const QStringList nombres{QStringLiteral("Prod"), QStringLiteral("rechazada"), QStringLiteral("sinllave"),
                              QStringLiteral("Servidor de prueba")};
    Raiz v;
    v.r();
    for (int i = 0; i < nombres.size(); ++i) v.s().abrir(std::nullopt);
    Raiz::asentar();
    const QList<Pestana*> tabs = v.s().pestanas();
    for (int anchoVentana : {1100, 1600}) {
        v.ventana->resize(anchoVentana, 700);
        for (bool aMano : {true, false})
            for (int activa = 0; activa < nombres.size(); ++activa) {
                for (int i = 0; i < nombres.size(); ++i) {
                    tabs[i]->fijarTituloManual(false);
                    tabs[i]->fijarTitulo(nombres[i]);
                    tabs[i]->fijarTituloManual(aMano);
                }
                v.s().activar(tabs[activa]);
                Raiz::asentar();
                ASSERT_EQ(v.barra().fichas().size(), nombres.size());
                for (FichaPestana* f : v.barra().fichas())
                    EXPECT_EQ(apoyo::lineasPintadas(f).join(QLatin1Char('|')).toStdString(), f->titulo().toStdString())
                        << "window " << anchoVentana << ", named by hand " << aMano << ", active " << f->activa();
            }
    }
}
