// The transfer queue under load: a batch of 100 and of 10 000 files in a tab whose queue
// popover is open, fed progress reports as the byte pump sends them (bytes of the active file
// and of the batch; every tenth report a file ends and the next begins). Prints the time the
// interface spends on one report, painting included, and how it grows with the batch.
#include "browser/BarraTransferencias.h"
#include "browser/ColaVista.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kTamano = 100000;

void vaciarCola() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Median milliseconds of one report.
double medir(int archivos) {
    Servidor s;
    s.host = QStringLiteral("banco.invalid");
    ClienteSFTP cliente(s);
    QList<Transferencia*> lista;
    for (int i = 0; i < archivos; ++i) lista << new Transferencia(QStringLiteral("carpeta/archivo-%1.dat").arg(i), kTamano);
    auto* lote = new Lote(Lote::Sentido::subida, QStringLiteral("/srv/datos"), QStringLiteral("banco"), lista);
    cliente.agregarLote(lote);

    BarraTransferencias barra;
    barra.resize(900, 40);
    barra.fijar({&cliente}, false, QString(), false);
    barra.show();
    // The popover's content as the bar makes it, in a window of its own: the offscreen
    // platform closes a popup at the next turn of the event loop.
    ColaVista cola({&cliente}, *barra.vigia());
    cola.setWindowFlag(Qt::Popup, false);
    cola.adjustSize();
    cola.show();
    vaciarCola();
    if (!cola.isVisible() || cola.tarjetas().size() != 1) std::fprintf(stderr, "cola: the queue did not open\n");

    int actual = 0;
    qint64 hechoArchivo = 0;
    qint64 flujo = 0;
    lista[0]->fijarEstado(Transferencia::Estado::activa());
    vaciarCola();
    auto informe = [&](int n) {
        // Every tenth report the active file ends and the next one starts.
        if (n % 10 == 9 && actual + 1 < lista.size()) {
            lista[actual]->fijarHecho(kTamano);
            lista[actual]->fijarEstado(Transferencia::Estado::lista());
            ++actual;
            hechoArchivo = 0;
            lista[actual]->fijarEstado(Transferencia::Estado::activa());
        }
        hechoArchivo = std::min(kTamano, hechoArchivo + kTamano / 12);
        flujo += kTamano / 12;
        lista[actual]->fijarHecho(hechoArchivo);
        lote->avanzar(flujo);
        vaciarCola();
    };
    for (int n = 0; n < 20; ++n) informe(n);
    std::vector<double> tiempos;
    QElapsedTimer reloj;
    for (int n = 20; n < 220; ++n) {
        reloj.start();
        informe(n);
        tiempos.push_back(double(reloj.nsecsElapsed()) / 1e6);
    }
    std::sort(tiempos.begin(), tiempos.end());
    if (!cola.isVisible()) std::fprintf(stderr, "cola: the queue closed while measured\n");
    return tiempos[tiempos.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const double cien = medir(100);
    const double diezMil = medir(10000);
    std::printf("cola.tick_100.ms: %.3f ms\n", cien);
    std::printf("cola.tick_10k.ms: %.3f ms\n", diezMil);
    std::printf("cola.tick_growth: %.2f\n", diezMil / cien);
    return 0;
}
