// Transfers against the test sshd on 127.0.0.1: one 1 GiB file and 20 000 files of 4 KiB,
// up and down, through the app's own transfer code and through the bare pipeline
// `tar c | ssh 'tar x'` (the limit of this design); the many small files also through
// `sftp put -r`, what most SSH clients do. Prints seconds, the app's throughput over the
// pipe's, and the share of a core this process used while the app's transfer ran.
#include "platform/Comillas.h"
#include "platform/Programas.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/Transferencias.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <sys/resource.h>

namespace {

constexpr qint64 kGrande = qint64(1) << 30;
constexpr int kChicos = 20000;
constexpr int kTamChico = 4096;

void cifra(const char* nombre, double valor, const char* unidad = "") {
    std::printf("%s: %.3f%s%s\n", nombre, valor, *unidad ? " " : "", unidad);
    std::fflush(stdout);
}

double cpu() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

bool sh(const QString& orden, int ms = 600000) {
    auto r = apoyo::correr(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), orden}, QProcessEnvironment::systemEnvironment(), {}, ms);
    if (r.estado != 0) std::fprintf(stderr, "failed: %s\n%s\n", qPrintable(orden.left(300)), r.errores.left(500).constData());
    return r.estado == 0;
}

bool esperarHecho(const std::function<void(std::function<void()>)>& op) {
    bool listo = false;
    op([&listo] { listo = true; });
    return apoyo::esperar([&listo] { return listo; }, 1800000);
}

struct Banco {
    ServidorSSH& srv;
    ClienteSFTP cliente;
    QString local;   // this machine's side
    QString remoto;  // the server's side (the same disk: the sshd runs here)
    QString ssh;     // the app's ssh command line, quoted for sh, up to the remote command

    Banco(ServidorSSH& s, const Servidor& registro, const QString& l, const QString& r)
        : srv(s), cliente(registro), local(l), remoto(r) {
        QStringList partes{Programas::ruta(QStringLiteral("ssh"))};
        partes << cliente.comandoSSH(QString());
        partes.removeLast();
        ssh = Comillas::shell(partes);
    }

    bool comoCuenta(const QString& orden) const { return srv.comando(ServidorSSH::usuarioLlave(), orden); }
    // Empties both sides (an empty path leaves that side alone) and lets the disk settle.
    void vaciar(const QString& enServidor, const QString& aqui) const {
        if (!enServidor.isEmpty())
            comoCuenta(QStringLiteral("rm -rf -- ") + Comillas::shell(enServidor) + QStringLiteral(" && mkdir -p -- ") + Comillas::shell(enServidor));
        QDir(aqui).removeRecursively();
        QDir().mkpath(aqui);
        sh(QStringLiteral("sync"));
    }

    // One shape both ways, the pipe first, then the app; returns nothing, prints figures.
    void forma(const char* nombre, const QString& item) {
        const QString origen = local + QStringLiteral("/origen");
        const QString subidas = remoto + QStringLiteral("/subidas");
        const QString bajadas = local + QStringLiteral("/bajadas");
        sh(QStringLiteral("cat -- ") + Comillas::shell(origen + QLatin1Char('/') + item) + QStringLiteral(" >/dev/null 2>&1; tar cf /dev/null -C ") +
           Comillas::shell(origen) + QLatin1Char(' ') + Comillas::shell(item));

        // Each way several times, pipe and app taking turns, the best of each kept: creating
        // thousands of files costs the file system unevenly from one run to the next, and a
        // batch of small files takes well under a second, which a busy machine's scheduler
        // can stretch by half. The bare pipe's times fall into a fast and a slow group here:
        // ten rounds of the small shape meet the fast one far more often than five did, which
        // left the figure to luck. PELLMORA_BENCH_RONDAS sets the count.
        const int pedidas = qEnvironmentVariableIntValue("PELLMORA_BENCH_RONDAS");
        const int rondas = pedidas > 0 ? pedidas : QByteArray(nombre) == "small" ? 10 : 2;
        double tuboSube = 1e9, appSube = 1e9, cpuSube = 0, tuboBaja = 1e9, appBaja = 1e9, cpuBaja = 0, sftpSube = 0;
        QElapsedTimer t;
        for (int ronda = 0; ronda < rondas; ++ronda) {
            vaciar(subidas, bajadas);
            t.start();
            sh(QStringLiteral("tar cf - -C ") + Comillas::shell(origen) + QLatin1Char(' ') + Comillas::shell(item) + QStringLiteral(" | ") + ssh +
               QLatin1Char(' ') + Comillas::shell(QStringLiteral("tar xf - -C ") + Comillas::shell(subidas)));
            tuboSube = std::min(tuboSube, t.elapsed() / 1000.0);

            vaciar(subidas, bajadas);
            esperarHecho([&](auto h) { cliente.listar(subidas, h); });
            const double cpu0 = cpu();
            t.restart();
            bool terminado = false;
            Transferencias::subir(cliente, {QUrl::fromLocalFile(origen + QLatin1Char('/') + item)}, [&] { terminado = true; });
            Lote* lote = cliente.lotes().last();
            apoyo::esperar([&] { return lote->terminado(); }, 1800000);
            const double s = t.elapsed() / 1000.0;
            if (s < appSube) {
                appSube = s;
                cpuSube = (cpu() - cpu0) / s;
            }
            apoyo::esperar([&] { return terminado; }, 60000);
            if (lote->error()) std::fprintf(stderr, "upload failed: %s\n", qPrintable(*lote->error()));
        }

        if (QByteArray(nombre) == "small") {
            vaciar(subidas, bajadas);
            QStringList args{Programas::ruta(QStringLiteral("sftp"))};
            args << cliente.argumentosBase() << QStringLiteral("-b") << QStringLiteral("-") << cliente.destinoSftp();
            t.restart();
            sh(QStringLiteral("printf '%s\\n' ") + Comillas::shell(QStringLiteral("cd ") + *Comillas::sftp(subidas)) + QLatin1Char(' ') +
               Comillas::shell(QStringLiteral("put -r ") + *Comillas::sftp(origen + QLatin1Char('/') + item)) + QStringLiteral(" | ") + Comillas::shell(args) +
               QStringLiteral(" >/dev/null"));
            sftpSube = t.elapsed() / 1000.0;
        }
        // What the downloads read: the uploaded item, put back by the pipe.
        vaciar(subidas, bajadas);
        sh(QStringLiteral("tar cf - -C ") + Comillas::shell(origen) + QLatin1Char(' ') + Comillas::shell(item) + QStringLiteral(" | ") + ssh +
           QLatin1Char(' ') + Comillas::shell(QStringLiteral("tar xf - -C ") + Comillas::shell(subidas)));
        sh(QStringLiteral("tar cf /dev/null -C ") + Comillas::shell(subidas) + QLatin1Char(' ') + Comillas::shell(item));
        esperarHecho([&](auto h) { cliente.listar(subidas, h); });
        QList<Remoto> entradas;
        for (const Remoto& e : cliente.entradas())
            if (e.nombre == item) entradas << e;

        for (int ronda = 0; ronda < rondas; ++ronda) {
            vaciar(QString(), bajadas);
            t.restart();
            sh(ssh + QLatin1Char(' ') + Comillas::shell(QStringLiteral("cd ") + Comillas::shell(subidas) + QStringLiteral(" && tar cf - ") + Comillas::shell(item)) +
               QStringLiteral(" | tar xf - -C ") + Comillas::shell(bajadas));
            tuboBaja = std::min(tuboBaja, t.elapsed() / 1000.0);

            vaciar(QString(), bajadas);
            const double cpu0 = cpu();
            t.restart();
            esperarHecho([&](auto h) { Transferencias::bajar(cliente, entradas, QUrl::fromLocalFile(bajadas), false, h); });
            const double s = t.elapsed() / 1000.0;
            if (s < appBaja) {
                appBaja = s;
                cpuBaja = (cpu() - cpu0) / s;
            }
            if (cliente.lotes().last()->error()) std::fprintf(stderr, "download failed: %s\n", qPrintable(*cliente.lotes().last()->error()));
        }

        const QByteArray n(nombre);
        cifra(("pipe.upload_" + n + ".s").constData(), tuboSube, "s");
        cifra(("transfer.upload_" + n + ".s").constData(), appSube, "s");
        cifra(("transfer.upload_" + n + ".vs_pipe").constData(), tuboSube / appSube);
        cifra(("pipe.download_" + n + ".s").constData(), tuboBaja, "s");
        cifra(("transfer.download_" + n + ".s").constData(), appBaja, "s");
        cifra(("transfer.download_" + n + ".vs_pipe").constData(), tuboBaja / appBaja);
        if (sftpSube > 0) {
            cifra("sftp.upload_small.s", sftpSube, "s");
            cifra("transfer.upload_small.vs_sftp", sftpSube / appSube);
        }
        cifra(("transfer.upload_" + n + ".cpu").constData(), cpuSube, "cores");
        cifra(("transfer.download_" + n + ".cpu").constData(), cpuBaja, "cores");
        vaciar(subidas, bajadas);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    ServidorSSH& srv = ServidorSSH::compartido();
    if (!srv.disponible()) {
        std::fprintf(stderr, "transfer bench skipped: %s\n", qPrintable(srv.motivo()));
        return 0;
    }
    srv.usarEnvolturas();

    // Both sides in memory when there is room: the figures are about the transfer, and a
    // disk that writes 20 000 new files back now and then makes runs incomparable.
    const QString raiz = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir tmp(raiz + QStringLiteral("/pellmora-bench-XXXXXX"));
    const QString remoto = raiz + QStringLiteral("/pellmora-bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const Servidor registro = apoyo::registroDe(srv);
    Banco b(srv, registro, tmp.path(), remoto);
    b.comoCuenta(QStringLiteral("mkdir -p -- ") + Comillas::shell(remoto));

    const QString origen = tmp.filePath(QStringLiteral("origen"));
    QDir().mkpath(origen + QStringLiteral("/chicos"));
    // PELLMORA_BENCH_FORMA=big or small runs one shape only.
    const QByteArray solo = qgetenv("PELLMORA_BENCH_FORMA");
    if (solo.isEmpty() || solo == "big") {
        QFile f(origen + QStringLiteral("/grande.bin"));
        f.open(QIODevice::WriteOnly);
        QByteArray bloque(1 << 20, 0);
        for (qsizetype i = 0; i < bloque.size(); i += 4) *reinterpret_cast<quint32*>(bloque.data() + i) = QRandomGenerator::global()->generate();
        for (qint64 i = 0; i < kGrande / bloque.size(); ++i) f.write(bloque);
    }
    {
        QByteArray d(kTamChico, 'c');
        for (int i = 0; i < kChicos; ++i) {
            const QString sub = QStringLiteral("%1/chicos/d%2").arg(origen).arg(i / 1000);
            if (i % 1000 == 0) QDir().mkpath(sub);
            QFile f(QStringLiteral("%1/f%2").arg(sub).arg(i));
            f.open(QIODevice::WriteOnly);
            f.write(d);
        }
    }

    if (solo.isEmpty() || solo == "big") b.forma("big", QStringLiteral("grande.bin"));
    if (solo.isEmpty() || solo == "small") b.forma("small", QStringLiteral("chicos"));
    b.comoCuenta(QStringLiteral("rm -rf -- ") + Comillas::shell(remoto));
    return 0;
}
