#pragma once
// A fresh session model with its neighbours for one test: private settings and data folder,
// a clock the test moves, an address book it fills, the activity it records, and a stand-in
// shell that just waits (so tabs keep running until they are closed).
#include "addressbook/Modelos.h"
#include "platform/Fecha.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "sessions/Apariencia.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"
#include "support/Apoyo.h"

#include <QUuid>
#include <memory>
#include <ostream>
#include <utility>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A server's ssh arguments and password-prompt entries.
std::pair<QStringList, QStringList> lanzamiento(const Servidor& s);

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
        v.actividad = [this](const QUuid& id, bool exito) { actividad.push_back({id, exito}); };
        v.actualizacionPendiente = [this] { return instalar; };
        apariencia_ = std::make_unique<Apariencia>(prefs_);
        v.apariencia = apariencia_.get();
        v.esperaConexionMs = 600000;
        v.argumentos = [](const Servidor& x) { return lanzamiento(x).first; };
        v.askpass = [](const Servidor& x) { return lanzamiento(x).second; };
        vecinos = v;
    }
    ~Banco() {
        sesiones_.reset();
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
    std::unique_ptr<Sesiones> sesiones_;
    QByteArray shellAntes_;
    bool habiaShell_ = false;
};

inline QStringList titulos(const QList<Pestana*>& lista) {
    QStringList t;
    for (Pestana* p : lista) t << p->titulo();
    return t;
}
