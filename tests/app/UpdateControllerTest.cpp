// The update controller's rules for a ready update, and what a user sees of a check: its
// window over the updater, with an installed copy and releases served by the test.
#include "app/ActualizacionPendiente.h"
#include "app/UpdateController.h"
#include "app/VentanaActualizaciones.h"
#include "sessions/Banco.h"
#include "sessions/Restaurar.h"
#include "support/CopiaInstalada.h"
#include "support/ServidorHTTP.h"
#include "transfer/Transferencias.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

struct Control {
    Banco b;
    ActualizacionPendiente pendiente;
    apoyo::CarpetaTemporal cache;
    std::optional<QUrl> feed;
    int salidas = 0;
    std::unique_ptr<UpdateController> c;

    void armar(Actualizador::Instalacion instalacion = {}) {
        c = std::make_unique<UpdateController>(b.s(), pendiente, std::move(instalacion), 1, cache.ruta(), [this] { return feed; },
                                               [this] { ++salidas; });
    }
    // A saved session with one tab, waiting to be restored.
    void sesionGuardada() {
        EstadoSesion e;
        EstadoPanel panel;
        EstadoPestana t;
        t.titulo = QStringLiteral("guardada");
        panel.pestanas << t;
        e.paneles << panel;
        QFile f(b.s().restauracion().archivo());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(e.codificar());
    }
};

Actualizador::Version version(const char* v) {
    Actualizador::Version r;
    r.version = QString::fromLatin1(v);
    return r;
}

}  // namespace

TEST(UpdateController, AReadyUpdateIsInstalledAtOnceOnlyWithNothingOpenAndNothingToRestore) {
    struct Caso {
        const char* nombre;
        bool guardada;   // a saved session with a tab
        bool restaurada; // the main window has restored it
        int abiertas;
        bool ahora;
    };
    const Caso casos[] = {
        {"nothing open, restored", false, true, 0, true},
        {"nothing open, nothing saved, not restored yet", false, false, 0, true},
        {"nothing open, restored, saved tabs came back and were closed", true, true, 0, true},
        {"nothing open, a saved session still waits", true, false, 0, false},
        {"a tab open", false, true, 1, false},
        {"two tabs open", false, true, 2, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        Control k;
        if (caso.guardada) k.sesionGuardada();
        if (caso.restaurada) {
            k.b.s().restauracion().arrancar();
            for (Pestana* p : k.b.s().pestanas()) k.b.s().cerrar(p);
        }
        for (int i = 0; i < caso.abiertas; ++i) k.b.s().abrir(std::nullopt);
        k.armar();
        int instaladas = 0;
        EXPECT_TRUE(k.c->willInstallUpdateOnQuit(version("2.0"), [&] { ++instaladas; }));
        EXPECT_EQ(instaladas, caso.ahora ? 1 : 0);
        EXPECT_EQ(k.pendiente.version(), caso.ahora ? std::nullopt : std::optional<QString>(QStringLiteral("2.0")));
        EXPECT_EQ(bool(k.pendiente.instalar()), !caso.ahora);
        if (!caso.ahora) {
            // A second ready update replaces the first's action and version.
            int segunda = 0;
            EXPECT_TRUE(k.c->willInstallUpdateOnQuit(version("2.1"), [&] { ++segunda; }));
            EXPECT_EQ(k.pendiente.version(), QStringLiteral("2.1"));
            k.pendiente.instalar()();
            EXPECT_EQ(segunda, 1);
            EXPECT_EQ(instaladas, 0);
        }
        EXPECT_EQ(k.salidas, 0);
    }
}

TEST(UpdateController, ACheckShowsItsWindowAndAnInstallThatCannotReplaceTheFolderOffersTheArchive) {
    apoyo::CopiaInstalada copia;
    ASSERT_EQ(copia.falla(), QString());
    ServidorHTTP http;
    Control k;
    k.b.s().restauracion().arrancar();
    k.feed = http.url(QStringLiteral("/v.json"));
    const auto p = copia.publicar(QStringLiteral("0.2.0"), 2);
    http.poner(QStringLiteral("/pellmora-0.2.0.tar.gz"), p.archivo);
    http.poner(QStringLiteral("/v.json"), apoyo::CopiaInstalada::feed({apoyo::CopiaInstalada::entrada(
                                             QStringLiteral("0.1.0"), 1, QStringLiteral("pellmora-0.1.0.tar.gz"), p)}));
    // Something else lives in the installed folder: it is not the app's own to replace.
    ASSERT_TRUE(QDir().mkpath(copia.prefijo() + QStringLiteral("/share/otra")));
    k.armar(Actualizador::Instalacion::de(copia.prefijo() + QStringLiteral("/bin/pellmora"), QString()));
    Actualizador& a = *k.c->controller();
    auto quieto = [&] {
        const auto f = a.fase();
        return f != Actualizador::Fase::inactivo && f != Actualizador::Fase::buscando && f != Actualizador::Fase::descargando &&
               f != Actualizador::Fase::verificando;
    };
    // The automatic check at start.
    ASSERT_TRUE(apoyo::esperar(quieto, 30000));
    EXPECT_EQ(a.fase(), Actualizador::Fase::alDia);
    EXPECT_EQ(k.c->ventana(), nullptr);  // automatic checks show nothing

    k.c->checkForUpdates();
    VentanaActualizaciones* v = k.c->ventana();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(v->titulo(), QStringLiteral("Buscando actualizaciones…"));
    ASSERT_TRUE(apoyo::esperar(quieto, 30000));
    EXPECT_EQ(v->titulo(), QStringLiteral("Pellmora está al día."));
    EXPECT_FALSE(v->botonArchivo()->isVisible());
    v->close();

    // A newer one: with nothing open it is installed at once, which cannot replace this folder.
    http.poner(QStringLiteral("/v.json"), apoyo::CopiaInstalada::feed({apoyo::CopiaInstalada::entrada(
                                             QStringLiteral("0.2.0"), 2, QStringLiteral("pellmora-0.2.0.tar.gz"), p)}));
    a.buscar();
    ASSERT_TRUE(apoyo::esperar(quieto, 30000));
    EXPECT_EQ(a.fase(), Actualizador::Fase::fallo);
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(v->titulo(), QStringLiteral("No se pudo actualizar Pellmora."));
    EXPECT_TRUE(v->detalle().startsWith(QStringLiteral("No se puede instalar Pellmora 0.2.0 aquí: la carpeta ")))
        << v->detalle().toStdString();
    EXPECT_TRUE(v->detalle().contains(QStringLiteral("no es solo de Pellmora")));
    EXPECT_EQ(k.salidas, 0);
    EXPECT_FALSE(QFile::exists(copia.marca()));
    EXPECT_FALSE(k.pendiente.version());
    ASSERT_TRUE(v->botonArchivo()->isVisible());
    QStringList mostrados;
    auto antes = Transferencias::mostrador();
    Transferencias::mostrador() = [&](const QStringList& rutas) { mostrados << rutas; };
    v->botonArchivo()->click();
    Transferencias::mostrador() = antes;
    ASSERT_EQ(mostrados.size(), 1);
    EXPECT_TRUE(mostrados.first().startsWith(k.cache.ruta()));
    EXPECT_TRUE(QFile::exists(mostrados.first()));
    EXPECT_EQ(copia.vecinos(), QStringList());

    // With a tab open it waits; the tab bar's install keeps the tabs for the restart, and takes
    // that back when the install cannot run, so the next quit follows the user's setting.
    v->close();
    k.b.s().abrir(std::nullopt);
    const auto p3 = copia.publicar(QStringLiteral("0.3.0"), 3);
    http.poner(QStringLiteral("/pellmora-0.3.0.tar.gz"), p3.archivo);
    http.poner(QStringLiteral("/v.json"), apoyo::CopiaInstalada::feed({apoyo::CopiaInstalada::entrada(
                                             QStringLiteral("0.3.0"), 3, QStringLiteral("pellmora-0.3.0.tar.gz"), p3)}));
    a.buscar();
    ASSERT_TRUE(apoyo::esperar([&] { return quieto() && k.pendiente.version(); }, 30000));
    ASSERT_TRUE(k.pendiente.instalar());
    k.b.s().restauracion().fijarConservarAlSalir(true);
    k.pendiente.instalar()();
    EXPECT_EQ(a.fase(), Actualizador::Fase::fallo);
    EXPECT_FALSE(k.b.s().restauracion().conservarAlSalir());
    EXPECT_EQ(k.salidas, 0);
}
