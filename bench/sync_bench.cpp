// A sync pass over the folder store: one that downloads 1 000 changed servers into an empty
// book and one that downloads 16 000 (the cost must grow linearly), and one with nothing to
// do on a store of 10 000 records in 100 device logs.
#include "addressbook/Libreta.h"
#include "platform/AlmacenRegistros.h"
#include "platform/Preferencias.h"
#include "sync/Nube.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Registro = AlmacenRegistros::Registro;

// Builds one server record with a fresh uppercase UUID, so every call yields a distinct record
// even for a repeated `i`. The other fields follow `i`: notes repeat every 97 indices, and the
// modification value rises by one per index.
Registro servidor(int i) {
    Registro r{QStringLiteral("Servidor"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), {}, {}};
    r.campos.insert(QStringLiteral("nombre"), QStringLiteral("servidor-%1").arg(i));
    r.campos.insert(QStringLiteral("host"), QStringLiteral("host%1.ejemplo.mx").arg(i));
    r.campos.insert(QStringLiteral("usuario"), QStringLiteral("root"));
    r.campos.insert(QStringLiteral("puerto"), qint64(22));
    r.campos.insert(QStringLiteral("grupo"), QStringLiteral("Producción"));
    r.campos.insert(QStringLiteral("notas"), QStringLiteral("Réplica %1 del clúster").arg(i % 97));
    r.campos.insert(QStringLiteral("modificado"), Fecha{700000000.0 + i});
    return r;
}

// `dispositivos` machines each write `porDispositivo` servers in files of `porArchivo`.
void llenar(const QString& compartida, const QString& tmp, int dispositivos, int porDispositivo, int porArchivo) {
    QDir().mkpath(compartida);
    // The counter runs across all devices, so server numbers stay unique over the whole folder.
    int n = 0;
    for (int d = 0; d < dispositivos; ++d) {
        // Each device gets its own store with its own local path under `tmp`, so the shared folder
        // ends up holding one log per device.
        AlmacenRegistros a(compartida, Nube::carpetaContenedor(), tmp + QStringLiteral("/otro-%1").arg(d));
        a.guardarZona(QStringLiteral("Libreta"));
        // The loop steps by `porArchivo` and rounds up. When `porDispositivo` is not a multiple of
        // it, the last batch writes more than `porDispositivo`.
        for (int i = 0; i < porDispositivo; i += porArchivo) {
            QList<Registro> lote;
            for (int j = 0; j < porArchivo; ++j) lote << servidor(n++);
            a.modificar(QStringLiteral("Libreta"), lote, {}, AlmacenRegistros::Politica::SiNoCambio);
        }
    }
}

// One device: preferences, sync store and book, wired together in the constructor. Members are
// destroyed in reverse order (book, store, preferences), so preferences outlive both objects that
// hold `prefs.get()`.
struct Maquina {
    std::unique_ptr<Preferencias> prefs;
    std::unique_ptr<Nube> nube;
    std::unique_ptr<Libreta> lib;
    Maquina(const QString& datos, const QString& compartida) {
        QDir().mkpath(datos);
        prefs = std::make_unique<Preferencias>(datos + QStringLiteral("/preferencias.json"));
        prefs->fijar(Nube::claveCarpeta(), compartida);
        prefs->fijar(QStringLiteral("sshConfigImportado"), true);
        Nube::Entorno en;
        en.carpeta = [datos] { return datos; };
        en.preferencias = prefs.get();
        nube = std::make_unique<Nube>(en);
        lib = std::make_unique<Libreta>(Libreta::Entorno{datos, prefs.get(), {}, false, false});
        nube->fijarLibreta(lib.get());
    }
    // Pending writes of the book, then the store, are finished, and the book is detached from the
    // store before the book itself is destroyed.
    ~Maquina() {
        lib->esperarEscritura();
        nube->esperarEscritura();
        nube->fijarLibreta(nullptr);
    }
};

// Takes the upper middle for an even count (20 values give index 10). There is no empty check, so
// callers must pass at least one value.
double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times only the call to `sincronizar`. Writes it leaves pending are waited for later, in the
// destructor, outside the figure.
double msDe(Maquina& m) {
    QElapsedTimer t;
    t.start();
    m.nube->sincronizar();
    return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;

    // A machine joining a folder that holds `n` servers: the median of `veces` first passes.
    auto unirse = [&](const QString& nombre, int n, int veces) {
        const QString compartida = tmp.filePath(nombre);
        // For 1 000 servers this is 4 devices × 250 in files of max(25, 25) = 25. For 16 000 it is
        // 4 × 4 000 in files of 400, so both cases write 10 files per device.
        llenar(compartida, tmp.path(), 4, n / 4, std::max(25, n / 40));
        std::vector<double> v;
        for (int i = 0; i < veces; ++i) {
            // A new, empty data folder each round makes every timed pass a first join.
            Maquina m(tmp.filePath(QStringLiteral("%1-vacia-%2").arg(nombre).arg(i)), compartida);
            v.push_back(msDe(m));
            if (m.lib->servidores().size() != n || m.nube->estado() != QStringLiteral("Sincronizada con la carpeta compartida"))
                std::fprintf(stderr, "%s: %lld servers, %s\n", qPrintable(nombre), qlonglong(m.lib->servidores().size()),
                             qPrintable(m.nube->estado()));
        }
        return mediana(v);
    };
    const double mil = unirse(QStringLiteral("mil"), 1000, 5);
    std::printf("sync.pass_1k.ms: %.1f ms\n", mil);
    const double dieciseis = unirse(QStringLiteral("dieciseismil"), 16000, 3);
    std::printf("sync.pass_16k.ms: %.1f ms\n", dieciseis);
    std::printf("sync.pass_growth: %.2f\n", dieciseis / mil);
    {
        const QString compartida = tmp.filePath(QStringLiteral("diezmil"));
        llenar(compartida, tmp.path(), 100, 100, 10);
        // The first pass brings this machine up to date untimed, so the 20 timed passes have
        // nothing to download.
        Maquina m(tmp.filePath(QStringLiteral("al-dia")), compartida);
        m.nube->sincronizar();
        if (m.lib->servidores().size() != 10000) std::fprintf(stderr, "idle_pass: %lld servers\n", qlonglong(m.lib->servidores().size()));
        std::vector<double> v;
        for (int i = 0; i < 20; ++i) v.push_back(msDe(m));
        std::printf("sync.idle_pass.ms: %.2f ms\n", mediana(v));
    }
    return 0;
}
