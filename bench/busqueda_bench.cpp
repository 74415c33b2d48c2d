// Search as you type in a 20 000-entry book: the app assembled as the executable assembles
// it, its window shown, and keys typed into the sidebar's search field one at a time; each
// key is timed from the key press until the window has repainted the list it changed.
#include "addressbook/Libreta.h"
#include "app/BarraLateral.h"
#include "app/PellmoraApp.h"
#include "platform/Palabras.h"
#include "platform/Idioma.h"
#include "platform/Texto.h"
#include "LibroDeMuestra.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Notes a paint of any widget inside the sidebar's list.
struct Pintura : QObject {
    QWidget* lista;
    bool vista = false;
    explicit Pintura(QWidget* l) : lista(l) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (w == lista || lista->isAncestorOf(w)) vista = true;
        }
        return false;
    }
};

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    const QString carpeta = tmp.filePath(QStringLiteral("datos"));
    escribirLibroDeMuestra(carpeta, 20000, QJsonDocument::Compact);
    qputenv("PELLMORA_CARPETA", QFile::encodeName(carpeta));
    QApplication app(argc, argv);
    Palabras::instalar();
    PellmoraApp::aplicarAparienciaOscura();
    Idioma::instalar();

    std::vector<double> teclas;
    double peor = -1;
    {
        PellmoraApp::Aplicacion aplicacion;
        QWidget* ventana = aplicacion.ventana();
        ventana->show();
        if (!QTest::qWaitForWindowExposed(ventana)) std::fprintf(stderr, "busqueda: la ventana no se mostró\n");
        auto* barra = ventana->findChild<BarraLateral*>();
        if (!barra || Libreta::compartida().servidores().size() != 20000) {
            std::fprintf(stderr, "busqueda: sin barra lateral o sin el libro\n");
            return 1;
        }
        QLineEdit* campo = barra->campoBusqueda();
        Pintura pintura(barra->lista());
        app.installEventFilter(&pintura);
        QTest::qWait(200);

        // Words that narrow as they grow, a word added, and keys taken back.
        const QString escrito = QStringLiteral("servidor-1 root");
        auto tecla = [&](auto pulsar) {
            pintura.vista = false;
            QElapsedTimer t;
            t.start();
            pulsar();
            while (!pintura.vista && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents);
            // The frame the paint belongs to is finished once the loop comes back.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return double(t.nsecsElapsed()) / 1e6;
        };
        for (int vuelta = 0; vuelta < 3; ++vuelta) {
            campo->setFocus();
            for (QChar c : escrito) teclas.push_back(tecla([&] { QTest::keyClick(campo, c.toLatin1()); }));
            for (int i = 0; i < 5; ++i) teclas.push_back(tecla([&] { QTest::keyClick(campo, Qt::Key_Backspace); }));
            QTest::keyClick(campo, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(campo, Qt::Key_Backspace);
            QTest::qWait(100);
        }
        for (double t : teclas) peor = std::max(peor, t);
        app.removeEventFilter(&pintura);
        Libreta::compartida().esperarEscritura();
    }
    const double m = mediana(teclas);
    if (m <= 0) {
        std::fprintf(stderr, "busqueda: sin medida\n");
        return 1;
    }
    std::printf("busqueda.tecla_20k.ms: %.2f ms\n", m);
    std::printf("busqueda.tecla_20k.max_ms: %.2f ms\n", peor);
    return 0;
}
