// One change to the address book (the whole file written, the sync mark set) and one search,
// on books of 1 000 and 10 000 servers.
#include "addressbook/Busqueda.h"
#include "addressbook/Libreta.h"
#include "platform/Preferencias.h"
#include "sync/Nube.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString carpetaDeLibro(const QTemporaryDir& tmp, int n) {
    const QString carpeta = tmp.filePath(QStringLiteral("libro-%1").arg(n));
    QDir().mkpath(carpeta);
    QJsonArray servidores;
    const char* grupos[] = {"Producción", "Pruebas", "Web", "Bases", ""};
    for (int i = 0; i < n; ++i) {
        Servidor s;
        s.nombre = QStringLiteral("servidor-%1").arg(i);
        s.host = QStringLiteral("host%1.ejemplo.mx").arg(i);
        s.usuario = i % 3 ? QStringLiteral("root") : QStringLiteral("despliegue");
        s.puerto = 22 + i % 5;
        s.grupo = QString::fromUtf8(grupos[i % 5]);
        s.notas = QStringLiteral("Réplica %1 del clúster de cómputo").arg(i % 97);
        s.modificado = Fecha{700000000.0 + i * 0.37};
        servidores.append(s.aJson());
    }
    QJsonObject o;
    o.insert(QStringLiteral("servidores"), servidores);
    o.insert(QStringLiteral("fragmentos"), QJsonArray());
    QFile f(QDir(carpeta).filePath(QStringLiteral("libreta.json")));
    f.open(QIODevice::WriteOnly);
    f.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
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
    Libreta libro(Libreta::Entorno{carpeta, &prefs, &nube, {}, false, false});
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
    return 0;
}
