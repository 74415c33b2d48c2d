#pragma once
// One machine of a sync test: its own data folder, settings, address book and sync engine,
// pointed at a sync folder that several machines share (or that a test copies by hand).
#include "addressbook/Libreta.h"
#include "platform/Preferencias.h"
#include "sync/Nube.h"

#include <QDir>
#include <memory>

struct Equipo {
    QString datos;
    std::unique_ptr<Preferencias> prefs;
    std::unique_ptr<Nube> nube;
    std::unique_ptr<Libreta> lib;
    double reloj = 1000;  // seconds since 2001, moved by hand

    Equipo(const QString& datosDir, const QString& carpetaNube) : datos(datosDir) {
        QDir().mkpath(datos);
        prefs = std::make_unique<Preferencias>(datos + QStringLiteral("/preferencias.json"));
        if (!carpetaNube.isEmpty()) prefs->fijar(Nube::claveCarpeta(), carpetaNube);
        prefs->fijar(QStringLiteral("sshConfigImportado"), true);  // only the test that wants it imports
        Nube::Entorno en;
        en.carpeta = [d = datos] { return d; };
        en.preferencias = prefs.get();
        nube = std::make_unique<Nube>(en);
        lib = std::make_unique<Libreta>(
            Libreta::Entorno{datos, prefs.get(), [this] { return Fecha{reloj}; }, false, false});
        nube->fijarLibreta(lib.get());
    }
    ~Equipo() {
        nube->esperarEscritura();
        lib->esperarEscritura();
        nube->fijarLibreta(nullptr);
        lib.reset();
        nube.reset();
    }

    void pasar() { nube->sincronizar(); }
};
