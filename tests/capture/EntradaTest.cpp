#include "capture/Entrada.h"
#include "app/AcercaDe.h"
#include "app/GloboPestana.h"
#include "capture/Guion.h"
#include "app/Ventana.h"
#include "support/Apoyo.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Records the mouse events that reach it, as a person's would.
class Registro : public QWidget {
public:
    struct Evento {
        QEvent::Type tipo;
        QPointF pos;
        Qt::MouseButtons botones;
        bool operator==(const Evento&) const = default;
    };
    QList<Evento> eventos;

protected:
    void mousePressEvent(QMouseEvent* e) override { anotar(e); }
    void mouseMoveEvent(QMouseEvent* e) override { anotar(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { anotar(e); }

private:
    void anotar(QMouseEvent* e) { eventos << Evento{e->type(), e->position(), e->buttons()}; }
};

void mostrar(QWidget& w) {
    w.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST(Entrada, ADragGoesFromTheCentreInFourStepsTwoPointsLower) {
    QWidget ventana;
    ventana.setFixedSize(300, 100);
    auto* r = new Registro;
    r->setParent(&ventana);
    r->setGeometry(50, 10, 100, 40);  // centre (100, 30) in the window
    mostrar(ventana);

    using E = Registro::Evento;
    Captura::arrastre(r, 40);
    const QList<E> esperados = {
        {QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton},   {QEvent::MouseMove, {60, 22}, Qt::LeftButton},
        {QEvent::MouseMove, {70, 22}, Qt::LeftButton},          {QEvent::MouseMove, {80, 22}, Qt::LeftButton},
        {QEvent::MouseMove, {90, 22}, Qt::LeftButton},          {QEvent::MouseButtonRelease, {90, 22}, Qt::NoButton},
    };
    EXPECT_EQ(r->eventos, esperados);

    // Leftwards, beyond the widget: the pressed widget keeps the mouse.
    r->eventos.clear();
    Captura::arrastre(r, -80);
    ASSERT_EQ(r->eventos.size(), 6);
    EXPECT_EQ(r->eventos.last(), (E{QEvent::MouseButtonRelease, {-30, 22}, Qt::NoButton}));

    // Not on screen: nothing is sent.
    r->eventos.clear();
    r->hide();
    Captura::arrastre(r, 40);
    Captura::clic(r);
    EXPECT_TRUE(r->eventos.isEmpty());
}

TEST(Entrada, AClickLandsOnWhatIsUnderTheCentre) {
    QWidget ventana;
    auto* capa = new QVBoxLayout(&ventana);
    auto* boton = new QPushButton(QStringLiteral("Aceptar"));
    capa->addWidget(boton);
    mostrar(ventana);
    QSignalSpy clics(boton, &QPushButton::clicked);
    Captura::clic(boton);
    EXPECT_EQ(clics.count(), 1);

    // A widget out of its window receives nothing.
    boton->setParent(nullptr);
    std::unique_ptr<QPushButton> suelto(boton);
    Captura::clic(boton);
    EXPECT_EQ(clics.count(), 1);
}

TEST(Entrada, TheMainWindowIsTheFirstVisibleOneInTheMainStyle) {
    EXPECT_EQ(Captura::ventanaPrincipal(), nullptr);
    QWidget dialogo(nullptr, Qt::Window);
    mostrar(dialogo);
    EXPECT_EQ(Captura::ventanaPrincipal(), nullptr);
    QWidget principal;
    Ventana::configurar(&principal);
    mostrar(principal);
    EXPECT_EQ(Captura::ventanaPrincipal(), &principal);

    // The About window shares the style: hidden main window, About on show.
    principal.hide();
    EXPECT_EQ(Captura::ventanaPrincipal(), nullptr);
    AcercaDe::mostrar({});
    EXPECT_EQ(Captura::ventanaPrincipal(), AcercaDe::ventana());
    AcercaDe::ventana()->hide();
    EXPECT_EQ(Captura::ventanaPrincipal(), nullptr);
}

// The tabs' hover bubble is a window of its own, on show while the pointer rests on a chip,
// and may have been made before the main window: the app comes forward on its main window,
// where the scenarios then look for their views, never on the bubble.
TEST(Entrada, TheAppComesForwardOnItsMainWindowNotOnTheTabBubble) {
    GloboPestana& globo = GloboPestana::compartido();
    mostrar(globo);
    QWidget principal;
    Ventana::configurar(&principal);
    principal.resize(900, 600);
    mostrar(principal);
    // Another window of the app has the keyboard.
    QWidget otra(nullptr, Qt::Window);
    mostrar(otra);
    otra.activateWindow();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &otra);

    Captura::activarAplicacion();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &principal);
    globo.hide();
}

TEST(Entrada, CollectorsStopAtTheFirstMatchOnEachBranch) {
    QWidget raiz;
    auto* fila = new QHBoxLayout(&raiz);
    auto* exterior = new QSplitter;
    auto* interior = new QSplitter(Qt::Vertical);
    exterior->addWidget(interior);
    fila->addWidget(exterior);
    auto* otra = new QSplitter;
    fila->addWidget(otra);
    EXPECT_EQ(Captura::splits(&raiz), (QList<QSplitter*>{exterior, otra}));
    EXPECT_EQ(Captura::splits(interior), (QList<QSplitter*>{interior}));

    auto* caja = new QWidget;
    auto* dentro = new QHBoxLayout(caja);
    auto* izquierda = new QTableView;
    auto* derecha = new QTreeView;
    dentro->addWidget(izquierda);
    dentro->addWidget(derecha);
    fila->addWidget(caja);
    EXPECT_EQ(Captura::tablas(&raiz), (QList<QAbstractItemView*>{izquierda, derecha}));
    EXPECT_TRUE(Captura::tablas(nullptr).isEmpty());
}

}  // namespace
