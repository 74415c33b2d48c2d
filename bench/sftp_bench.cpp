// The file browser's commands against the test sshd on 127.0.0.1: a rename in an open pane
// until its listing shows it (the pane's shared connection already up), against the same
// rename and listing typed into an sftp session that is already open. Medians of a few
// dozen rounds; the ratio is the pane's time over sftp's.
#include "platform/Comillas.h"
#include "platform/Programas.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/ClienteSFTP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRondas = 30;

void cifra(const char* nombre, double valor, const char* unidad = "") {
    std::printf("%s: %.3f%s%s\n", nombre, valor, *unidad ? " " : "", unidad);
    std::fflush(stdout);
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Waits as the app does, in an event loop that wakes when the answer comes: a poll with
// pauses between would add its pauses to every round trip measured.
bool esperarHecho(const std::function<void(std::function<void()>)>& op) {
    bool listo = false;
    QEventLoop bucle;
    op([&listo, &bucle] {
        listo = true;
        bucle.quit();
    });
    if (!listo) {
        QTimer::singleShot(60000, &bucle, &QEventLoop::quit);
        bucle.exec();
    }
    return listo;
}

const Remoto* buscar(const ClienteSFTP& c, const QString& nombre) {
    for (const Remoto& e : c.entradas())
        if (e.nombre == nombre) return &e;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    ServidorSSH& srv = ServidorSSH::compartido();
    if (!srv.disponible()) {
        std::fprintf(stderr, "sftp bench skipped: %s\n", qPrintable(srv.motivo()));
        return 0;
    }
    srv.usarEnvolturas();
    const Servidor registro = apoyo::registroDe(srv);
    const QString carpeta = ServidorSSH::casa(ServidorSSH::usuarioLlave()) + QStringLiteral("/bench-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    srv.comando(ServidorSSH::usuarioLlave(), QStringLiteral("mkdir -p -- ") + Comillas::shell(carpeta) +
                                                 QStringLiteral(" && touch -- ") + Comillas::shell(carpeta + QStringLiteral("/a")));

    // The pane: open, listed once, then renames back and forth.
    ClienteSFTP cliente(registro);
    esperarHecho([&](auto h) { cliente.listar(carpeta, h); });
    if (cliente.error()) {
        std::fprintf(stderr, "listing failed: %s\n", qPrintable(*cliente.error()));
        return 1;
    }
    std::vector<double> panel;
    QElapsedTimer t;
    for (int i = 0; i < kRondas; ++i) {
        const QString de = i % 2 ? QStringLiteral("b") : QStringLiteral("a");
        const QString a = i % 2 ? QStringLiteral("a") : QStringLiteral("b");
        const Remoto* e = buscar(cliente, de);
        if (!e) return 1;
        const Remoto entrada = *e;
        t.start();
        esperarHecho([&](auto h) { cliente.renombrar(entrada, a, {}, h); });
        panel.push_back(t.nsecsElapsed() / 1e6);
        if (cliente.error() || !buscar(cliente, a)) {
            std::fprintf(stderr, "rename failed: %s\n", qPrintable(cliente.error().value_or(QString())));
            return 1;
        }
    }

    // One shell command over the shared connection, and over a login of its own: what the
    // sharing saves per command.
    auto corrida = [&](const QStringList& previas) {
        std::vector<double> v;
        for (int i = 0; i < kRondas / 3; ++i) {
            bool listo = false;
            t.start();
            cliente.procesoSSH(previas + cliente.comandoSSH(QStringLiteral("true")), [&](const ClienteSFTP::Corrida&) { listo = true; });
            apoyo::esperar([&] { return listo; }, 60000);
            v.push_back(t.nsecsElapsed() / 1e6);
        }
        return mediana(v);
    };
    const double compartida = corrida({});
    const double propia = corrida({QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), QStringLiteral("-o"), QStringLiteral("ControlPath=none")});

    // An sftp session already open: each round types the rename and a listing, and ends
    // when the listing has come.
    QProcess sftp;
    QStringList args = cliente.argumentosBase();
    // A session of its own, as a person would have opened it.
    args = args.mid(6);
    args << QStringLiteral("-b") << QStringLiteral("-") << QStringLiteral("--") << cliente.destinoSftp();
    sftp.start(Programas::ruta(QStringLiteral("sftp")), args);
    sftp.waitForStarted();
    auto orden = [&](const QByteArray& texto, const QByteArray& fin) {
        sftp.write(texto);
        QByteArray leido;
        while (!leido.contains(fin)) {
            if (!sftp.waitForReadyRead(30000)) return false;
            leido += sftp.readAllStandardOutput();
        }
        return true;
    };
    const QByteArray cd = "cd " + Comillas::sftp(carpeta)->toUtf8() + "\npwd\n";
    if (!orden(cd, "Remote working directory")) return 1;
    std::vector<double> sesion;
    for (int i = 0; i < kRondas; ++i) {
        const QByteArray de = i % 2 ? "b" : "a";
        const QByteArray a = i % 2 ? "a" : "b";
        t.start();
        if (!orden("rename " + de + " " + a + "\nls -la\npwd\n", "Remote working directory")) return 1;
        sesion.push_back(t.nsecsElapsed() / 1e6);
    }
    sftp.write("quit\n");
    sftp.closeWriteChannel();
    sftp.waitForFinished(5000);
    srv.comando(ServidorSSH::usuarioLlave(), QStringLiteral("rm -rf -- ") + Comillas::shell(carpeta));

    const double mp = mediana(panel), ms = mediana(sesion);
    cifra("sftp.orden.ms", mp, "ms");
    cifra("sftp.orden_sesion.ms", ms, "ms");
    cifra("sftp.orden.vs_sftp", ms > 0 ? mp / ms : 0);
    cifra("sftp.ssh_compartida.ms", compartida, "ms");
    cifra("sftp.ssh_nueva.ms", propia, "ms");
    return 0;
}
