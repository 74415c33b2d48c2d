#pragma once
// A fresh session model with its neighbours for one test: private settings and data folder,
// a clock the test moves, an address book it fills, the servers' own launch code and activity
// log (with the order of what was recorded), and a stand-in shell that just waits (so tabs
// keep running until they are closed).
#include "addressbook/Actividad.h"
#include "addressbook/Libreta.h"
#include "addressbook/Modelos.h"
#include "platform/Fecha.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "sessions/Apariencia.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"
#include "support/Apoyo.h"
#include "sync/Nube.h"

#include <QUuid>
#include <memory>
#include <ostream>
#include <utility>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class Banco {
public:
    Banco() : prefs_(tmp.archivo(QStringLiteral("preferencias.json"))) {
        shellAntes_ = qgetenv("SHELL");
        habiaShell_ = qEnvironmentVariableIsSet("SHELL");
        tmp.escribir(QStringLiteral("espera"), "#!/bin/sh\nexec sleep 600\n", 0755);
        qputenv("SHELL", tmp.archivo(QStringLiteral("espera")).toLocal8Bit());
        Sesiones::Vecinos v;
        v.reloj = [this] { return ahora; };
        v.preferencias = &prefs_;
        v.carpeta = [this] { return tmp.ruta(); };
        v.servidores = [this] { return libreta; };
        v.enlazar([this]() -> const Libreta& { return libretaReal(); }, [this]() -> Actividad& { return registro(); });
        v.actividad = [this, real = v.actividad](const QUuid& id, bool exito) {
            real(id, exito);
            actividad.push_back({id, exito});
        };
        v.actualizacionPendiente = [this] { return instalar; };
        apariencia_ = std::make_unique<Apariencia>(prefs_);
        v.apariencia = apariencia_.get();
        vecinos = v;
    }
    ~Banco() {
        sesiones_.reset();
        if (libreta_) libreta_->esperarEscritura();
        libreta_.reset();
        nube_.reset();
        habiaShell_ ? qputenv("SHELL", shellAntes_) : qunsetenv("SHELL");
        Programas::fijar(QStringLiteral("ssh"), QString());
        Programas::fijar(QStringLiteral("tmux"), QString());
    }

    // The model, built on first use so a test can adjust `vecinos` first.
    Sesiones& s() {
        if (!sesiones_) {
            sesiones_ = std::make_unique<Sesiones>(vecinos);
            apariencia_->fijarSesiones(sesiones_.get());
        }
        return *sesiones_;
    }
    void rehacer() {
        sesiones_.reset();
        s();
    }
    Preferencias& prefs() { return prefs_; }
    Apariencia& apariencia() { return *apariencia_; }

    // The address book the launch code reads keys from (empty: the test's servers live in
    // `libreta`), over its own folder, without sync.
    Libreta& libretaReal() {
        if (!libreta_) {
            nube_ = std::make_unique<Nube>(Nube::Entorno{[this] { return datos(); }, nullptr, false});
            libreta_ = std::make_unique<Libreta>(Libreta::Entorno{datos(), &prefs_, [this] { return ahora; }, false, false});
            nube_->fijarLibreta(libreta_.get());
        }
        return *libreta_;
    }
    // The activity log, on the test's clock.
    Actividad& registro() {
        if (!registro_) registro_ = std::make_unique<Actividad>(tmp.ruta(), [this] { return ahora; });
        return *registro_;
    }
    QString datos() const { return tmp.archivo(QStringLiteral("datos")); }

    // A saved local terminal in the address book.
    Servidor local(const QString& nombre = {}, bool viva = false) {
        Servidor x;
        x.esLocal = true;
        x.nombre = nombre;
        x.sesionViva = viva;
        libreta << x;
        return x;
    }

    apoyo::CarpetaTemporal tmp;
    Fecha ahora{700000000.0};
    QList<Servidor> libreta;
    std::vector<std::pair<QUuid, bool>> actividad;
    std::function<void()> instalar;
    Sesiones::Vecinos vecinos;

private:
    Preferencias prefs_;
    std::unique_ptr<Apariencia> apariencia_;
    std::unique_ptr<Nube> nube_;
    std::unique_ptr<Libreta> libreta_;
    std::unique_ptr<Actividad> registro_;
    std::unique_ptr<Sesiones> sesiones_;
    QByteArray shellAntes_;
    bool habiaShell_ = false;
};

inline QStringList titulos(const QList<Pestana*>& lista) {
    QStringList t;
    for (Pestana* p : lista) t << p->titulo();
    return t;
}
