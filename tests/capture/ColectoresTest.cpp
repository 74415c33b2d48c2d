/*
 * Tests the capture collectors in Captura. They walk a widget tree for ClicNativo::Vista views,
 * turn a view's geometry into window coordinates with y counted upward, and order views by
 * position. They also decide visibility only within a shown window, and order group names by
 * locale and plain text by code point.
 */
#include "capture/Colectores.h"

#include "app/Ventana.h"
#include "support/Apoyo.h"

#include <QApplication>
#include <QLocale>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Waits at most two seconds for the native window to be exposed, because the visibility checks
// need a shown window.
void mostrar(QWidget& w) {
    w.show();
    apoyo::esperar([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }, 2000);
}

// The parent takes ownership of the new view, so the tests never delete it.
ClicNativo::Vista* clic(QWidget* padre, QRect donde) {
    auto* v = new ClicNativo::Vista(padre);
    v->setGeometry(donde);
    return v;
}

}  // namespace

TEST(Colectores, ClickViewsInTreeOrderWithoutTheOnesNestedInAnother) {
    QWidget raiz;
    raiz.resize(300, 200);
    auto* a = clic(&raiz, {10, 10, 50, 20});
    clic(a, {0, 0, 10, 10});  // inside a: not listed
    auto* caja = new QWidget(&raiz);
    auto* b = clic(caja, {0, 0, 20, 20});
    auto* c = clic(&raiz, {100, 10, 20, 20});
    EXPECT_EQ(Captura::recorre(&raiz), (QList<ClicNativo::Vista*>{a, b, c}));

    ClicNativo::Vista sola;
    EXPECT_EQ(Captura::recorre(&sola), QList<ClicNativo::Vista*>{&sola});
    EXPECT_TRUE(Captura::recorre(nullptr).isEmpty());
}

TEST(Colectores, WindowCoordinatesGrowUpwardsAndOrdersAreStable) {
    QWidget raiz;
    raiz.resize(300, 200);
    auto* arriba = clic(&raiz, {50, 10, 40, 20});
    auto* abajo = clic(&raiz, {0, 150, 40, 20});
    auto* mismoBorde = clic(&raiz, {50, 100, 40, 20});
    auto* fuera = clic(&raiz, {-1, 60, 40, 20});
    auto* enCero = clic(&raiz, {0, 60, 40, 20});
    // Window height 200 minus top 10 minus height 20 gives y = 170.
    EXPECT_EQ(Captura::rectEnVentana(arriba), QRectF(50, 170, 40, 20));

    QList<QWidget*> l{arriba, abajo, mismoBorde};
    std::stable_sort(l.begin(), l.end(), Captura::deIzquierdaADerecha);
    EXPECT_EQ(l, (QList<QWidget*>{abajo, arriba, mismoBorde}));  // equal left edges keep their order
    std::stable_sort(l.begin(), l.end(), Captura::deArribaAbajo);
    EXPECT_EQ(l, (QList<QWidget*>{arriba, mismoBorde, abajo}));

    // Only views in a shown window count, and from the window's left edge on.
    EXPECT_FALSE(Captura::esVisible(enCero));
    Ventana::configurar(&raiz);
    mostrar(raiz);
    EXPECT_TRUE(Captura::esVisible(enCero));
    EXPECT_FALSE(Captura::esVisible(fuera));
    EXPECT_EQ(Captura::vistasClic().size(), 5);
}

TEST(Colectores, TextOrders) {
    // Group names follow the user's language; the sandbox's default is C.
    const QLocale antes;
    // The earlier default is kept in antes and restored below, so later tests see the locale they
    // started with.
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    struct Caso {
        QStringList entrada, salida;
    };
    const Caso grupos[] = {
        {{"beta", "Sin grupo", "Alfa", "alfa"}, {"Alfa", "alfa", "beta", "Sin grupo"}},
        {{"alfa", "Sin grupo", "Alfa"}, {"alfa", "Alfa", "Sin grupo"}},
        {{"Sin grupo", "Éter", "zeta", "eso"}, {"eso", "Éter", "zeta", "Sin grupo"}},
    };
    // The sort is stable, so names the order treats as equal keep their input order: "Alfa" and
    // "alfa" come out as given in the first two cases. "Sin grupo" always ends last.
    for (const Caso& c : grupos) {
        QStringList l = c.entrada;
        std::stable_sort(l.begin(), l.end(), Captura::ordenGrupos);
        EXPECT_EQ(l, c.salida) << c.entrada.join(',').toStdString();
    }
    QLocale::setDefault(antes);
    // 'Z' (U+005A) sorts before 'a' (U+0061), so uppercase ASCII comes first.
    QStringList t{"alfa", "Zeta", QStringLiteral("\U0001F600"), QStringLiteral("\uFF21"), "Alfa"};
    std::stable_sort(t.begin(), t.end(), Captura::ordenTexto);
    // Code points, not UTF-16 units: the emoji (above U+FFFF) after the full-width A.
    EXPECT_EQ(t, (QStringList{"Alfa", "Zeta", "alfa", QStringLiteral("\uFF21"), QStringLiteral("\U0001F600")}));
    // Canonically equivalent spellings are equal.
    const QString compuesta = QStringLiteral("\u00E9"), descompuesta = QStringLiteral("e\u0301");
    // Neither string orders before the other, which is how a strict ordering states equality.
    EXPECT_FALSE(Captura::ordenTexto(compuesta, descompuesta));
    EXPECT_FALSE(Captura::ordenTexto(descompuesta, compuesta));
}
