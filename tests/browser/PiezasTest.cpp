// The browser's parts on their own: breadcrumbs, the draggable split, the transfer bar with
// its watcher, and the transfer queue, over hand-made batches and a controlled clock.
#include "browser/BarraRuta.h"
#include "browser/BarraTransferencias.h"
#include "browser/ColaVista.h"
#include "browser/DivisorH.h"
#include "browser/TablaArchivos.h"
#include "browser/Vigia.h"
#include "support/Apoyo.h"
#include "support/TextoPintado.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QHBoxLayout>
#include <QLayout>
#include <QSet>
#include <gtest/gtest.h>

namespace {

using Miga = BarraRuta::Miga;

TEST(BarraRuta, Breadcrumbs) {
    struct Caso {
        QString ruta;
        QList<Miga> migas;
    } casos[] = {
        {"/", {{"/", "/"}}},
        {"/home/ana/docs", {{"/", "/"}, {"home", "/home"}, {"ana", "/home/ana"}, {"docs", "/home/ana/docs"}}},
        {"//srv//data/", {{"/", "/"}, {"srv", "/srv"}, {"data", "/srv/data"}}},
        {".", {{".", "."}}},
        {"relativa/x", {{"relativa/x", "relativa/x"}}},
    };
    for (const Caso& c : casos) EXPECT_EQ(BarraRuta::migas(c.ruta), c.migas) << c.ruta.toStdString();

    // Chevrons stand before the third breadcrumb on; the last one is the current one.
    BarraRuta barra(QStringLiteral("Ruta"), {});
    barra.fijarRuta(QStringLiteral("/home/ana/docs"));
    const QList<QPushButton*> b = barra.findChildren<QPushButton*>(QStringLiteral("miga"));
    ASSERT_EQ(b.size(), 4);
    EXPECT_EQ(barra.findChildren<QLabel*>().size(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i]->property("actual").toBool(), i == 3);
    EXPECT_EQ(b[2]->toolTip(), QStringLiteral("/home/ana"));
}

// A server's path shows written out, as the table shows names: a line break, an escape code,
// a direction mark or an invisible character cannot change what the bar reads, "&" stays a
// letter, and a click still goes to the real path.
TEST(BarraRuta, AServersPathShowsWrittenOut) {
    QStringList idas;
    BarraRuta barra(QStringLiteral("Ruta remota"), [&](const QString& r) { idas << r; });
    const QString raro = QStringLiteral("a\nb\x1b[31m\u202e" "gpj.exe\u200b&<b>x");
    barra.fijarRuta(QStringLiteral("/srv/") + raro + QStringLiteral("/fin"));
    barra.show();
    const QList<QPushButton*> b = barra.findChildren<QPushButton*>(QStringLiteral("miga"));
    ASSERT_EQ(b.size(), 4);
    EXPECT_EQ(b[2]->text(), QStringLiteral("a\\nb\\x1b[31m\\u202egpj.exe\\u200b&&<b>x"));
    for (const QPushButton* m : b) {
        EXPECT_FALSE(m->text().contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f\\x{200b}\\x{202e}]")))) << m->text().toStdString();
        EXPECT_FALSE(m->toolTip().contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f\\x{200b}\\x{202e}]")))) << m->toolTip().toStdString();
        EXPECT_FALSE(m->toolTip().contains(QStringLiteral("<b>"))) << "a tip never reads the path as markup";
    }
    b[2]->click();
    EXPECT_EQ(idas, QStringList{QStringLiteral("/srv/") + raro});
}

TEST(BarraRuta, ReturnGoesWithTheTextAsTyped) {
    QStringList idas;
    BarraRuta barra(QStringLiteral("Ruta remota"), [&](const QString& r) { idas << r; });
    barra.fijarRuta(QStringLiteral("/a"));
    barra.show();
    barra.findChildren<QPushButton*>(QStringLiteral("miga")).last()->click();
    EXPECT_EQ(idas, QStringList{"/a"}) << "the current breadcrumb still goes";
    barra.editar();
    EXPECT_EQ(barra.campo()->placeholderText(), QStringLiteral("Ruta remota"));
    barra.campo()->clear();
    QTest::keyClick(barra.campo(), Qt::Key_Return);
    EXPECT_EQ(idas, (QStringList{"/a", ""}));
    EXPECT_FALSE(barra.editando());
}

struct Division {
    double fraccion = 0.5;
    QWidget* izq = new QWidget;
    QWidget* der = new QWidget;
    DivisorH d{[this] { return fraccion; }, [this](double f) { fraccion = f; }};
    explicit Division(int ancho) {
        d.fijarIzquierda(izq);
        d.fijarDerecha(der);
        d.resize(ancho, 300);
        d.show();
    }
    // The pointer moves x points from where the press was; the area moves with the divider.
    QPointF base;
    void mouse(QEvent::Type t, int x) {
        QWidget* a = d.asa();
        const QPointF l(4, 100);
        if (t == QEvent::MouseButtonPress) base = a->mapToGlobal(l);
        QMouseEvent e(t, a->mapFromGlobal(base + QPointF(x, 0)), base + QPointF(x, 0), Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(a, &e);
    }
};

TEST(DivisorH, WidthsAndTheLeftFloor) {
    Division a(800);
    EXPECT_EQ(a.izq->width(), 400);
    EXPECT_EQ(a.der->width(), 399);
    EXPECT_EQ(a.der->x(), 401);
    Division b(400);
    EXPECT_EQ(b.izq->width(), 260);
    EXPECT_DOUBLE_EQ(b.fraccion, 0.5) << "the floor is never written back";
    EXPECT_EQ(b.d.asa()->cursor().shape(), Qt::SplitHCursor);
}

TEST(DivisorH, DragsCountFromTheirStart) {
    Division a(1000);
    a.mouse(QEvent::MouseButtonPress, 0);
    a.mouse(QEvent::MouseMove, 200);
    EXPECT_DOUBLE_EQ(a.fraccion, 0.7);
    a.mouse(QEvent::MouseMove, 400);
    EXPECT_DOUBLE_EQ(a.fraccion, 0.8);
    a.mouse(QEvent::MouseMove, -400);
    EXPECT_DOUBLE_EQ(a.fraccion, 0.2);
    a.mouse(QEvent::MouseMove, 100);
    EXPECT_DOUBLE_EQ(a.fraccion, 0.6);
    a.mouse(QEvent::MouseButtonRelease, 100);
    EXPECT_FALSE(a.d.inicio());
    EXPECT_EQ(a.izq->width(), 600);
    // The next drag starts from where the first one ended.
    a.mouse(QEvent::MouseButtonPress, 0);
    a.mouse(QEvent::MouseMove, 100);
    EXPECT_DOUBLE_EQ(a.fraccion, 0.7);
    a.mouse(QEvent::MouseButtonRelease, 100);
}

// Two clients (no connection is ever made) with batches built by hand.
struct Bar : ::testing::Test {
    Fecha ahora{800000000.0};
    Reloj reloj = [this] { return ahora; };
    std::unique_ptr<ClienteSFTP> izq, der;
    std::unique_ptr<BarraTransferencias> barra;

    Bar() {
        Servidor a, b;
        a.host = QStringLiteral("izq.invalid");
        b.host = QStringLiteral("der.invalid");
        izq = std::make_unique<ClienteSFTP>(a);
        der = std::make_unique<ClienteSFTP>(b);
        barra = std::make_unique<BarraTransferencias>(reloj);
        barra->show();
    }
    Lote* lote(ClienteSFTP& c, std::initializer_list<qint64> tamanos = {100, 300}) {
        QList<Transferencia*> archivos;
        int i = 0;
        for (qint64 t : tamanos) archivos << new Transferencia(QStringLiteral("f%1").arg(i++), t);
        auto* l = new Lote(Lote::Sentido::subida, QStringLiteral("/dest"), QStringLiteral("srv"), archivos, reloj);
        c.agregarLote(l);
        return l;
    }
    void terminar(Lote* l, bool conError = false) {
        for (Transferencia* t : l->archivos()) t->fijarEstado(Transferencia::Estado::lista());
        l->avanzar(l->total());
        if (conError) l->fijarError(QStringLiteral("se cortó"));
        l->fijarTerminado(true);
    }
    void mostrar(QList<ClienteSFTP*> cs, bool ocupado = false) {
        barra->fijar(cs, ocupado, QStringLiteral("estado de prueba"), false);
    }
};

TEST_F(Bar, WithoutClientsTheStatusShows) {
    mostrar({}, true);
    EXPECT_EQ(barra->textoLinea(), QStringLiteral("estado de prueba"));
    EXPECT_TRUE(barra->conRuedita());
    EXPECT_EQ(barra->textoCuenta(), QString());
    mostrar({});
    EXPECT_FALSE(barra->conRuedita());
}

TEST_F(Bar, WhichBatchShows) {
    Lote* viejo = lote(*izq);
    Lote* nuevo = lote(*izq);
    mostrar({izq.get(), der.get()});
    EXPECT_EQ(barra->loteVisible(), nuevo);
    nuevo->archivos()[0]->fijarEstado(Transferencia::Estado::activa());
    nuevo->avanzar(40);
    EXPECT_EQ(barra->textoLinea(), nuevo->resumen()) << "progress redraws the bar";
    EXPECT_TRUE(barra->textoLinea().startsWith(QStringLiteral("Subiendo 1/2")));
    EXPECT_TRUE(barra->conProgreso());
    EXPECT_EQ(barra->textoCuenta(), QStringLiteral("2"));

    // The left client's batch wins over the right one's.
    lote(*der);
    barra->redibujar();
    EXPECT_EQ(barra->loteVisible(), nuevo);

    // Finished, unseen: shown for a minute from its start.
    terminar(viejo);
    terminar(nuevo);
    for (Lote* l : der->lotes()) terminar(l);
    ahora = ahora.mas(59);
    barra->redibujar();
    ASSERT_TRUE(barra->loteVisible());
    EXPECT_FALSE(barra->conProgreso());
    ahora = ahora.mas(2);
    barra->redibujar();
    EXPECT_FALSE(barra->loteVisible());
    EXPECT_EQ(barra->textoLinea(), QStringLiteral("estado de prueba"));
}

TEST_F(Bar, SeenAndFailedBatches) {
    Lote* l = lote(*izq);
    mostrar({izq.get()});
    terminar(l, true);
    EXPECT_EQ(barra->loteVisible(), l);
    EXPECT_TRUE(barra->lineaEnRojo());
    EXPECT_FALSE(barra->conProgreso());
    EXPECT_TRUE(barra->textoLinea().startsWith(QStringLiteral("No se pudieron subir 2 elementos: se cortó")));

    // Opening the queue marks it seen; after closing it the bar no longer shows it.
    barra->alternarCola();
    ASSERT_TRUE(barra->cola());
    EXPECT_TRUE(l->visto());
    barra->alternarCola();
    EXPECT_FALSE(barra->loteVisible());
}

// A pane's error that comes after a finished batch takes the line; the batch's own failure,
// which its pane repeats, leaves the batch on show.
TEST_F(Bar, ALaterPaneErrorIsNotHiddenByAFinishedBatch) {
    Lote* fallido = lote(*izq);
    mostrar({izq.get(), der.get()});
    terminar(fallido, true);
    barra->fijar({izq.get(), der.get()}, false, QStringLiteral("Subida falló: se cortó"), true);
    EXPECT_EQ(barra->loteVisible(), fallido);
    EXPECT_TRUE(barra->textoLinea().startsWith(QStringLiteral("No se pudieron subir 2 elementos: se cortó")));

    Lote* bien = lote(*der);
    terminar(bien);
    EXPECT_EQ(barra->loteVisible(), bien);
    barra->fijar({izq.get(), der.get()}, false, QStringLiteral("No se pudo renombrar «a»: ya hay un elemento llamado «b» en esta carpeta."), true);
    EXPECT_FALSE(barra->loteVisible());
    EXPECT_EQ(barra->textoLinea(), QStringLiteral("No se pudo renombrar «a»: ya hay un elemento llamado «b» en esta carpeta."));
    EXPECT_TRUE(barra->lineaEnRojo());
    // The error cleared by the next operation does not bring those batches back; a new batch
    // shows as before.
    mostrar({izq.get(), der.get()});
    EXPECT_FALSE(barra->loteVisible());
    Lote* otro = lote(*der);
    barra->redibujar();
    EXPECT_EQ(barra->loteVisible(), otro);
}

// The line is one line: ssh's failure over several lines reads as one, and a text wider than
// the bar is shortened in the middle, so its start and its end (" · faltan …") stay readable.
TEST_F(Bar, TheLineIsOneLineShortenedInTheMiddle) {
    barra->fijar({}, false, QStringLiteral("ssh: connect to host 127.0.0.1 port 1: Connection refused\r\nConnection closed\n"), true);
    EXPECT_EQ(barra->textoLinea(), QStringLiteral("ssh: connect to host 127.0.0.1 port 1: Connection refused Connection closed"));
    EXPECT_TRUE(barra->lineaEnRojo());

    const QString largo = QStringLiteral("Subiendo 3/40 · respaldo-completo-de-la-base-de-datos-de-produccion.tar.gz 12 % · "
                                         "1,2 MB de 90 MB (1 %) · 300 KB/s · faltan 0:42");
    barra->fijar({}, false, largo, false);
    barra->resize(2000, barra->sizeHint().height());
    barra->layout()->activate();
    EXPECT_EQ(barra->textoLineaVisible(), largo) << "whole where there is room";
    barra->resize(320, barra->sizeHint().height());
    barra->layout()->activate();
    const QString visible = barra->textoLineaVisible();
    EXPECT_TRUE(visible.contains(QChar(0x2026))) << visible.toStdString();
    EXPECT_TRUE(visible.startsWith(QStringLiteral("Subiendo"))) << visible.toStdString();
    EXPECT_TRUE(visible.endsWith(QStringLiteral("faltan 0:42"))) << visible.toStdString();
    EXPECT_EQ(barra->textoLinea(), largo);
}

// A failure reads in sentences: where the whole text does not fit, whole sentences go from its
// end, never a piece from the middle of one (the way on, "Recargar vuelve a preguntar.", is in
// the tip); where not even the first fits on one line, it goes on over the next lines, whole,
// and only past the most lines a failure takes does its end give way.
TEST_F(Bar, AFailureIsShortenedBySentences) {
    const QString primera = QStringLiteral("Sin conexión con «Prod»: su conexión cambió desde otro equipo y no la aceptaste.");
    const QString texto = primera + QStringLiteral(" Recargar vuelve a preguntar.");
    barra->fijar({}, false, texto, true);
    QSet<QString> vistas;
    QSet<int> alturas;
    for (int ancho = 1600; ancho >= 120; ancho -= 10) {
        barra->resize(ancho, barra->sizeHint().height());
        barra->layout()->activate();
        const QString v = barra->textoLineaVisible();
        const QStringList lineas = v.split(QLatin1Char('\n'));
        const QString leido = lineas.join(QLatin1Char(' '));
        vistas.insert(leido);
        alturas.insert(int(lineas.size()));
        // Never the head of the first sentence joined to the tail of the second.
        EXPECT_TRUE(leido == texto || !leido.contains(QStringLiteral("preguntar"))) << ancho << ": " << v.toStdString();
        EXPECT_TRUE(leido.startsWith(QStringLiteral("Sin con"))) << ancho << ": " << v.toStdString();
        if (lineas.size() < 4) {
            EXPECT_TRUE(leido.startsWith(primera)) << ancho << ": " << v.toStdString();
        } else {
            EXPECT_TRUE(leido.endsWith(QChar(0x2026))) << ancho << ": " << v.toStdString();
        }
        // The bar is as tall as the lines it shows.
        EXPECT_GE(barra->height(), int(lineas.size()) * barra->fontMetrics().lineSpacing()) << ancho;
    }
    EXPECT_TRUE(vistas.contains(texto));
    EXPECT_TRUE(vistas.contains(primera + QStringLiteral(" …")));
    EXPECT_TRUE(alturas.contains(2));
    EXPECT_EQ(barra->textoLinea(), texto);
}

// In the tab's bottom row, with the room a wide window leaves, a batch's summary is painted
// whole: while it runs and once it is done, a download and an upload, one file or several.
TEST_F(Bar, ABatchsSummaryIsPaintedWholeWhereThereIsRoom) {
    QWidget fila;
    auto* h = new QHBoxLayout(&fila);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(12);
    h->addWidget(barra.release());
    BarraTransferencias* b = static_cast<BarraTransferencias*>(h->itemAt(0)->widget());
    h->addStretch(1);
    h->addWidget(new QPushButton(QStringLiteral("→")));
    fila.resize(1200, 60);
    fila.show();

    auto hacer = [&](Lote::Sentido sentido, QList<qint64> tamanos) {
        QList<Transferencia*> archivos;
        for (int i = 0; i < tamanos.size(); ++i) archivos << new Transferencia(QStringLiteral("informe-%1.txt").arg(i), tamanos[i]);
        auto* l = new Lote(sentido, QStringLiteral("/dest"), QStringLiteral("srv"), archivos, reloj);
        izq->agregarLote(l);
        b->fijar({izq.get()}, false, QStringLiteral("listo"), false);
        return l;
    };
    auto pintado = [&] {
        fila.layout()->activate();
        b->layout()->activate();
        QApplication::processEvents();
        return apoyo::lineasPintadas(b);
    };
    for (Lote::Sentido sentido : {Lote::Sentido::bajada, Lote::Sentido::subida})
        for (const QList<qint64>& tamanos : {QList<qint64>{4, 6}, QList<qint64>{10}, QList<qint64>{4000, 6000, 90000}}) {
            Lote* l = hacer(sentido, tamanos);
            // Under way, with a speed and the time left.
            l->archivos()[0]->fijarEstado(Transferencia::Estado::activa());
            l->avanzar(1);
            ahora = ahora.mas(1);
            l->avanzar(tamanos[0] / 2 + 1);
            ASSERT_TRUE(l->resumen().contains(QStringLiteral(" · faltan "))) << l->resumen().toStdString();
            EXPECT_TRUE(pintado().contains(l->resumen())) << l->resumen().toStdString() << " | "
                                                           << pintado().join(QStringLiteral(" | ")).toStdString();
            terminar(l);
            EXPECT_TRUE(pintado().contains(l->resumen())) << l->resumen().toStdString() << " | "
                                                           << pintado().join(QStringLiteral(" | ")).toStdString();
        }
}

// A batch stopped with the card's "Cancelar" reads as stopped wherever it shows: the bar's
// line and the card's summary say so, and nothing of it is red, as a failed batch is.
TEST_F(Bar, AStoppedBatchReadsAsStoppedNotAsFailed) {
    auto rojos = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 110 && c.blue() < 110) ++n;
            }
        return n;
    };
    barra->resize(900, barra->sizeHint().height());
    for (bool falla : {true, false}) {
        QList<Transferencia*> archivos{new Transferencia(QStringLiteral("a"), 100), new Transferencia(QStringLiteral("b"), 300)};
        auto* l = new Lote(Lote::Sentido::bajada, QStringLiteral("/dest"), QStringLiteral("srv"), archivos, reloj);
        bool parado = false;
        // What the pump does when stopped: ends the batch, a failure only when it was one.
        l->fijarCancelar([&parado] { parado = true; });
        izq->agregarLote(l);
        mostrar({izq.get()});
        ColaVista cola({izq.get()}, *barra->vigia());
        cola.show();
        ASSERT_EQ(cola.tarjetas().size(), 1);
        LoteVista* tarjeta = cola.tarjetas()[0];
        if (!falla) tarjeta->botonCancelar()->click();
        EXPECT_EQ(parado, !falla);
        l->fijarVisto(false);  // as if the queue had not been opened: the bar shows the batch
        archivos[0]->fijarEstado(Transferencia::Estado::lista());
        if (falla) l->fijarError(QStringLiteral("se cortó"));
        l->fijarTerminado(true);
        barra->layout()->activate();
        const QString esperado = falla ? QStringLiteral("No se pudo bajar «b»: se cortó") : QStringLiteral("Bajada cancelada");
        EXPECT_TRUE(apoyo::lineasPintadas(barra.get()).contains(esperado)) << apoyo::lineasPintadas(barra.get()).join(" | ").toStdString();
        EXPECT_EQ(barra->lineaEnRojo(), falla);
        EXPECT_EQ(tarjeta->resumen(), esperado);
        EXPECT_EQ(rojos(tarjeta) > 0, falla) << "the card's direction symbol";
        EXPECT_EQ(rojos(barra.get()) > 0, falla) << "the bar's line";
        izq->fijarLotes({});
    }
}

TEST_F(Bar, ANewBatchIsFollowedFromTheNextTurn) {
    mostrar({izq.get()});
    Lote* l = lote(*izq);
    EXPECT_EQ(barra->textoCuenta(), QStringLiteral("1")) << "the list change itself redraws";
    ASSERT_TRUE(apoyo::esperar([&] { return barra->vigia()->ids().contains(l); }));
    l->archivos()[0]->fijarEstado(Transferencia::Estado::activa());
    l->avanzar(50);
    EXPECT_EQ(barra->textoLinea(), l->resumen());
}

TEST_F(Bar, WatcherKeepsItsSubscriptionsForTheSameIdentities) {
    Vigia v;
    v.seguir({izq.get(), der.get()});
    EXPECT_EQ(v.reconstrucciones(), 1);
    v.seguir({izq.get(), der.get()});
    EXPECT_EQ(v.reconstrucciones(), 1);
    v.seguir({der.get(), izq.get()});
    EXPECT_EQ(v.reconstrucciones(), 2);
    int cambios = 0;
    QObject::connect(&v, &Vigia::cambio, [&] { ++cambios; });
    izq->fijarError(QStringLiteral("x"));
    EXPECT_EQ(cambios, 1);
}

TEST_F(Bar, QueueListsNewestFirstAndClearsFinishedOnes) {
    Lote* a = lote(*izq);
    ahora = ahora.mas(1);
    Lote* b = lote(*der);
    ahora = ahora.mas(1);
    Lote* c = lote(*izq, {0});
    Lote* d = lote(*der, {0});  // same start as c: the left client's comes first
    EXPECT_EQ(ColaVista::lista({izq.get(), der.get()}), (QList<Lote*>{c, d, b, a}));

    mostrar({izq.get(), der.get()});
    terminar(a);
    terminar(c);
    ColaVista cola({izq.get(), der.get()}, *barra->vigia());
    cola.show();
    ASSERT_EQ(cola.tarjetas().size(), 4);
    EXPECT_FALSE(cola.vacia());
    LoteVista* tarjetaC = cola.tarjetas()[0];
    EXPECT_EQ(tarjetaC->titulo(), QStringLiteral("A srv · /dest"));
    EXPECT_FALSE(tarjetaC->botonCancelar()->isVisibleTo(tarjetaC));
    EXPECT_EQ(tarjetaC->fila(0).marca, QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(tarjetaC->fila(0).detalle, QStringLiteral("0 bytes"));
    EXPECT_FALSE(tarjetaC->fila(0).conBarra);
    LoteVista* tarjetaB = cola.tarjetas()[2];
    EXPECT_TRUE(tarjetaB->botonCancelar()->isVisibleTo(tarjetaB));
    tarjetaB->botonCancelar()->click();  // no cancel action yet: nothing happens
    b->archivos()[0]->fijarEstado(Transferencia::Estado::activa());
    b->archivos()[0]->fijarHecho(29);
    EXPECT_EQ(cola.tarjetas()[2]->fila(0).detalle, QStringLiteral("29 % · 29 bytes de 100 bytes"));
    EXPECT_EQ(cola.tarjetas()[2]->fila(0).marca, QStringLiteral("ruedita"));
    EXPECT_TRUE(cola.tarjetas()[2]->fila(0).conBarra);
    // The active file's spinner turns: frames apart show it moved, and it keeps repainting
    // for as long as the file is active.
    auto* lista = cola.tarjetas()[2]->findChild<QListView*>(QStringLiteral("archivosLote"));
    ASSERT_NE(lista, nullptr);
    auto* delegado = qobject_cast<TransferenciaVista*>(lista->itemDelegate());
    ASSERT_NE(delegado, nullptr);
    auto marca = [&] { return lista->viewport()->grab(QRect(0, 0, 14, TransferenciaVista::altoFila())).toImage(); };
    const QImage primera = marca();
    EXPECT_TRUE(apoyo::esperar([&] { return delegado->girando(); }, 2000));
    EXPECT_TRUE(apoyo::esperar([&] { return marca() != primera; }, 2000)) << "the active file's mark stands still";
    EXPECT_EQ(cola.tarjetas()[2]->fila(1).marca, QStringLiteral("circle.dotted"));
    EXPECT_EQ(cola.tarjetas()[2]->fila(1).detalle, QStringLiteral("300 bytes"));
    EXPECT_EQ(barra->textoCuenta(), QStringLiteral("4"));

    ASSERT_TRUE(cola.botonLimpiar()->isEnabled());
    cola.botonLimpiar()->click();
    EXPECT_EQ(izq->lotes(), QList<Lote*>{});
    EXPECT_EQ(der->lotes(), (QList<Lote*>{b, d}));
    EXPECT_EQ(cola.tarjetas().size(), 2);
    EXPECT_FALSE(cola.botonLimpiar()->isEnabled());
    EXPECT_EQ(barra->textoCuenta(), QStringLiteral("2"));
}

// A batch of many files reporting progress with the queue open: the cards, their widgets and
// the rows stay; only the row of the file that moved is marked for repainting.
TEST_F(Bar, ProgressEditsInPlace) {
    Lote* grande = lote(*izq, {});
    Lote* otro = lote(*der, {100});
    QList<Transferencia*> archivos;
    for (int i = 0; i < 3000; ++i) archivos << new Transferencia(QStringLiteral("d/f%1").arg(i), 1000);
    auto* enorme = new Lote(Lote::Sentido::bajada, QStringLiteral("/abajo"), QStringLiteral("srv"), archivos, reloj);
    izq->agregarLote(enorme);
    mostrar({izq.get(), der.get()});
    // On its own: the offscreen platform closes a popup at the next turn.
    auto cola = std::make_unique<ColaVista>(QList<ClienteSFTP*>{izq.get(), der.get()}, *barra->vigia());
    cola->show();
    QApplication::processEvents();
    ASSERT_EQ(cola->tarjetas().size(), 3);
    const QList<LoteVista*> antes = cola->tarjetas();
    LoteVista* tarjeta = nullptr;
    LoteVista* chica = nullptr;
    for (LoteVista* t : antes) {
        if (t->lote() == enorme) tarjeta = t;
        if (t->lote() == grande) chica = t;
    }
    ASSERT_TRUE(tarjeta && chica);
    EXPECT_EQ(tarjeta->cuantasFilas(), 3000);
    // No widget per file: a card of 3 000 files has as many widgets as one of none.
    EXPECT_EQ(tarjeta->findChildren<QWidget*>().size(), chica->findChildren<QWidget*>().size());

    QSignalSpy cambios(tarjeta->listaArchivos()->model(), &QAbstractItemModel::dataChanged);
    const QList<QWidget*> hijos = tarjeta->findChildren<QWidget*>();
    archivos[1500]->fijarEstado(Transferencia::Estado::activa());
    archivos[1500]->fijarHecho(250);
    enorme->avanzar(250);
    otro->avanzar(10);
    QApplication::processEvents();
    EXPECT_EQ(cola->tarjetas(), antes) << "the cards are kept";
    EXPECT_EQ(tarjeta->findChildren<QWidget*>(), hijos) << "and so are their widgets";
    ASSERT_EQ(cambios.size(), 2);
    for (const QList<QVariant>& c : cambios) {
        EXPECT_EQ(c[0].toModelIndex().row(), 1500);
        EXPECT_EQ(c[1].toModelIndex().row(), 1500);
    }
    EXPECT_EQ(tarjeta->fila(1500).detalle, QStringLiteral("25 % · 250 bytes de 1 KB"));
    EXPECT_EQ(tarjeta->resumen(), enorme->resumen());
    EXPECT_TRUE(tarjeta->resumen().startsWith(QStringLiteral("Bajando 1/3000 · d/f1500 25 %")));

    // A batch that ends and is cleared takes its card away; the others stay as they were.
    for (Transferencia* t : archivos) t->fijarEstado(Transferencia::Estado::lista());
    enorme->fijarTerminado(true);
    cola->botonLimpiar()->click();
    QApplication::processEvents();
    ASSERT_EQ(cola->tarjetas().size(), 2);
    EXPECT_FALSE(cola->tarjetas().contains(tarjeta));
    EXPECT_TRUE(cola->tarjetas().contains(chica));
}

TEST_F(Bar, EmptyQueue) {
    ColaVista cola({}, *barra->vigia());
    cola.show();
    EXPECT_TRUE(cola.vacia());
    EXPECT_FALSE(cola.botonLimpiar()->isEnabled());
}

}  // namespace

// A file's mode is painted whole in the Permisos column, at the usual font size and at one
// and a half times it.
TEST(TablaArchivos, ThePermissionsColumnShowsTheWholeMode) {
    const QFont antes = QApplication::font();
    for (const double escala : {1.0, 1.5}) {
        SCOPED_TRACE(escala);
        QFont f = antes;
        if (antes.pointSizeF() > 0) f.setPointSizeF(antes.pointSizeF() * escala);
        else f.setPixelSize(int(antes.pixelSize() * escala));
        QApplication::setFont(f);
        TablaArchivos tabla({ModeloArchivos::nombre, ModeloArchivos::permisos}, TablaArchivos::Ganchos{});
        Remoto r;
        r.nombre = QStringLiteral("carpeta");
        r.ruta = QStringLiteral("/srv/carpeta");
        r.permisos = QStringLiteral("drwxr-xr-x");
        tabla.fijarFilas({r}, {});
        tabla.resize(500, 200);
        tabla.show();
        QApplication::processEvents();
        QStringList vistos;
        for (const apoyo::Pintado& p : apoyo::textosPintados(tabla.viewport())) vistos << p.texto;
        EXPECT_TRUE(vistos.contains(QStringLiteral("drwxr-xr-x"))) << vistos.join(QLatin1Char('|')).toStdString();
    }
    QApplication::setFont(antes);
}
