// One change to the address book (the whole file written, the sync mark set) and one search,
// on books of 1 000 and 10 000 servers; the app's start with a book of 20 000 as the app
// writes it (time to the main window shown, and peak memory); the first start's ~/.ssh/config import of 2 000
// hosts sharing one key file (time until every host has its library key, and the longest
// the main loop was held meanwhile).
#include "addressbook/Busqueda.h"
#include "addressbook/Libreta.h"
#include "platform/Preferencias.h"
#include "sync/Nube.h"
#include "LibroDeMuestra.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString carpetaDeLibro(const QTemporaryDir& tmp, int n) {
    const QString carpeta = tmp.filePath(QStringLiteral("libro-%1").arg(n));
    escribirLibroDeMuestra(carpeta, n, QJsonDocument::Indented);
    return carpeta;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Cifras {
    double cambioMs;
    double escrituraMs;
    double busquedaMs;
};

Cifras medir(const QTemporaryDir& tmp, int n) {
    const QString carpeta = carpetaDeLibro(tmp, n);
    Preferencias prefs(QDir(carpeta).filePath(QStringLiteral("preferencias.json")));
    Nube nube(Nube::Entorno{[carpeta] { return carpeta; }, nullptr, false});
    Libreta libro(Libreta::Entorno{carpeta, &prefs, {}, false, false});
    nube.fijarLibreta(&libro);
    if (libro.servidores().size() != n) std::fprintf(stderr, "libreta: el libro no cargó\n");

    // The first save after loading encodes every record once; typing in the editor comes
    // after that, so it is warmed up and then each change is timed.
    // The change is what the main thread pays; the file reaches the disk beside it, and the
    // time until it is there is measured too (each change waits for the previous write).
    std::vector<double> cambios, escrituras;
    for (int r = 0; r < 31; ++r) {
        Servidor s = libro.servidores().at((r * 7919) % n);
        s.notas += QLatin1Char('x');
        libro.esperarEscritura();
        QElapsedTimer t;
        t.start();
        libro.guardar(s);
        const double cambio = double(t.nsecsElapsed()) / 1e6;
        libro.esperarEscritura();
        if (r > 0) {
            cambios.push_back(cambio);
            escrituras.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }

    std::vector<double> busquedas;
    int encontrados = 0;
    for (int r = 0; r < 9; ++r) {
        QElapsedTimer t;
        t.start();
        const QStringList palabras = Busqueda::palabras(QStringLiteral("réplica ROOT web"));
        encontrados = 0;
        for (const Servidor& s : libro.servidores())
            if (Busqueda::coincide(s, palabras)) ++encontrados;
        busquedas.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    if (encontrados == 0) std::fprintf(stderr, "libreta: la búsqueda no encontró nada\n");
    nube.fijarLibreta(nullptr);
    return {mediana(cambios), mediana(escrituras), mediana(busquedas)};
}

// The app started on a book of `n` entries, offscreen, until its trace says the main window
// is shown; peak resident memory read from /proc at that moment.
struct Arranque {
    double ms = -1;
    double rssMb = -1;
};

// The book as the app itself last wrote it: loaded and saved once by the store.
void reescribirComoLaApp(const QString& carpeta) {
    Preferencias prefs(QDir(carpeta).filePath(QStringLiteral("preferencias.json")));
    Nube nube(Nube::Entorno{[carpeta] { return carpeta; }, nullptr, false});
    Libreta libro(Libreta::Entorno{carpeta, &prefs, {}, false, false});
    nube.fijarLibreta(&libro);
    if (!libro.servidores().isEmpty()) libro.guardar(libro.servidores().constFirst());
    else libro.guardar(Fragmento());
    libro.esperarEscritura();
    nube.fijarLibreta(nullptr);
}

Arranque arrancar(const QTemporaryDir& tmp, int n) {
    const QString carpeta = carpetaDeLibro(tmp, n);
    reescribirComoLaApp(carpeta);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    const QString raiz = tmp.filePath(QStringLiteral("arranque-%1").arg(n));
    for (const char* sub : {"casa", "config", "datos", "cache"}) QDir().mkpath(raiz + QLatin1Char('/') + QLatin1String(sub));
    e.insert(QStringLiteral("HOME"), raiz + QStringLiteral("/casa"));
    e.insert(QStringLiteral("XDG_CONFIG_HOME"), raiz + QStringLiteral("/config"));
    e.insert(QStringLiteral("XDG_DATA_HOME"), raiz + QStringLiteral("/datos"));
    e.insert(QStringLiteral("XDG_CACHE_HOME"), raiz + QStringLiteral("/cache"));
    e.insert(QStringLiteral("PELLMORA_CARPETA"), carpeta);
    e.insert(QStringLiteral("PELLMORA_DEBUG"), QStringLiteral("1"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(e);
    p.setProgram(QStringLiteral(PELLMORA_EXE));
    p.setReadChannel(QProcess::StandardError);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start();
    Arranque r;
    QByteArray err;
    while (t.elapsed() < 120000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        if (err.contains("ventana: a la vista")) {
            r.ms = double(t.nsecsElapsed()) / 1e6;
            QFile estado(QStringLiteral("/proc/%1/status").arg(p.processId()));
            if (estado.open(QIODevice::ReadOnly))
                for (const QByteArray& l : estado.readAll().split('\n'))
                    if (l.startsWith("VmHWM:")) r.rssMb = l.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
            break;
        }
    }
    if (r.ms < 0) std::fprintf(stderr, "libreta: la ventana no apareció: %s\n", err.right(2000).constData());
    p.kill();
    p.waitForFinished(10000);
    return r;
}

// 2 000 hosts in ~/.ssh/config, all with the same IdentityFile, imported into an empty book.
struct Importe {
    double s = -1;
    double esperaMaximaMs = -1;
};

Importe importar(const QTemporaryDir& tmp) {
    const QString casa = tmp.filePath(QStringLiteral("casa-importe"));
    QDir().mkpath(casa + QStringLiteral("/.ssh"));
    const QString llave = casa + QStringLiteral("/.ssh/id_comun");
    QProcess::execute(QStringLiteral("/usr/bin/ssh-keygen"),
                      {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                       QStringLiteral("-f"), llave});
    QByteArray config;
    for (int i = 0; i < 2000; ++i)
        config += QStringLiteral("Host h%1\n  HostName 10.%2.%3.%4\n  User root\n  IdentityFile ~/.ssh/id_comun\n")
                      .arg(i)
                      .arg(i / 65536)
                      .arg((i / 256) % 256)
                      .arg(i % 256)
                      .toUtf8();
    QFile f(casa + QStringLiteral("/.ssh/config"));
    f.open(QIODevice::WriteOnly);
    f.write(config);
    f.close();
    const QByteArray casaVieja = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(casa));

    const QString carpeta = tmp.filePath(QStringLiteral("libro-importe"));
    QDir().mkpath(carpeta);
    Preferencias prefs(QDir(carpeta).filePath(QStringLiteral("preferencias.json")));
    Nube nube(Nube::Entorno{[carpeta] { return carpeta; }, nullptr, false});
    Libreta libro(Libreta::Entorno{carpeta, &prefs, {}, false, false});
    nube.fijarLibreta(&libro);

    // A 5 ms tick on the main loop: the longest gap between two ticks is how long the window
    // would have been frozen.
    QElapsedTimer reloj, tic;
    double maxima = 0;
    QTimer latido;
    latido.setInterval(5);
    QObject::connect(&latido, &QTimer::timeout, [&] {
        maxima = std::max(maxima, double(tic.nsecsElapsed()) / 1e6);
        tic.restart();
    });
    reloj.start();
    tic.start();
    latido.start();
    const int n = libro.importarSSHConfig();
    maxima = std::max(maxima, double(tic.nsecsElapsed()) / 1e6);
    tic.restart();
    auto listo = [&] {
        for (const Servidor& s : libro.servidores())
            if (!s.llaveID) return false;
        return !libro.servidores().isEmpty();
    };
    while (!listo() && reloj.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    libro.esperarEscritura();
    Importe r;
    r.s = double(reloj.nsecsElapsed()) / 1e9;
    r.esperaMaximaMs = maxima;
    latido.stop();
    if (n != 2000 || !listo()) std::fprintf(stderr, "libreta: el importe dejó %d servidores sin llave\n", n);
    for (const Llave& k : libro.llaves()) libro.borrar(k);
    nube.fijarLibreta(nullptr);
    qputenv("HOME", casaVieja);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const Cifras mil = medir(tmp, 1000);
    const Cifras diezMil = medir(tmp, 10000);
    std::printf("libreta.change_1k.ms: %.3f ms\n", mil.cambioMs);
    std::printf("libreta.change_10k.ms: %.3f ms\n", diezMil.cambioMs);
    std::printf("libreta.change_growth: %.2f\n", diezMil.cambioMs / mil.cambioMs);
    std::printf("libreta.search_10k.ms: %.3f ms\n", diezMil.busquedaMs);
    std::printf("libreta.write_10k.ms: %.3f ms\n", diezMil.escrituraMs);
    std::fflush(stdout);
    const Arranque vacio = arrancar(tmp, 0);
    const Arranque grande = arrancar(tmp, 20000);
    std::printf("libreta.start_empty.ms: %.1f ms\n", vacio.ms);
    std::printf("libreta.start_empty.rss_mb: %.1f MB\n", vacio.rssMb);
    std::printf("libreta.start_20k.ms: %.1f ms\n", grande.ms);
    std::printf("libreta.start_20k.rss_mb: %.1f MB\n", grande.rssMb);
    std::fflush(stdout);
    const Importe i = importar(tmp);
    std::printf("libreta.import_2k_keys.s: %.2f s\n", i.s);
    std::printf("libreta.import_2k_keys.max_stall_ms: %.1f ms\n", i.esperaMaximaMs);
    return 0;
}
