// A folder of three million short names listed by a remote pane, from a small SFTP server
// run in ssh's place (the tests' stand-in, so that only the pane's own work is measured):
// how long until the pane shows it, how much more memory the process took at its peak, and
// the longest the event loop went without turning.
#include "platform/Programas.h"
#include "support/Apoyo.h"
#include "transfer/ClienteSFTP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

void cifra(const char* nombre, double valor, const char* unidad = "") {
    std::printf("%s: %.3f%s%s\n", nombre, valor, *unidad ? " " : "", unidad);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    apoyo::CarpetaTemporal tmp;
    tmp.escribir(QStringLiteral("ssh"),
                 QStringLiteral("#!/bin/sh\nexec '%1' nombres 3000000\n").arg(QStringLiteral(PELLMORA_SERVIDOR_SFTP)).toUtf8(), 0755);
    Programas::fijar(QStringLiteral("ssh"), tmp.archivo(QStringLiteral("ssh")));
    Servidor s;
    s.host = QStringLiteral("fingido.invalid");
    s.usuario = QStringLiteral("ana");
    ClienteSFTP c(s);

    QFile reinicio(QStringLiteral("/proc/self/clear_refs"));
    if (reinicio.open(QIODevice::WriteOnly)) reinicio.write("5");
    reinicio.close();
    const qint64 antes = apoyo::picoDeMemoriaKB();
    QTimer reloj;
    QElapsedTimer desde, total;
    qint64 hueco = 0;
    QObject::connect(&reloj, &QTimer::timeout, [&] { hueco = std::max(hueco, desde.restart()); });
    QEventLoop bucle;
    desde.start();
    total.start();
    reloj.start(10);
    c.listar(QStringLiteral("/grande"), [&] { bucle.quit(); });
    QTimer::singleShot(600000, &bucle, &QEventLoop::quit);
    bucle.exec();
    const double ms = double(total.nsecsElapsed()) / 1e6;
    if (c.ocupado() || c.entradas().isEmpty()) {
        std::fprintf(stderr, "listing failed: %s\n", qPrintable(c.error().value_or(QStringLiteral("no answer"))));
        return 1;
    }
    cifra("listado_3m_tiempo", ms, "ms");
    cifra("listado_3m_pico", double(apoyo::picoDeMemoriaKB() - antes) / 1024.0, "MiB");
    cifra("listado_3m_hueco_maximo", double(std::max<qint64>(hueco, 1)), "ms");
    cifra("listado_3m_entradas", double(c.entradas().size()));
    return 0;
}
