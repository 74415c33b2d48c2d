#pragma once
// The main window's root over a fresh session model for one test: its own settings, data
// folder, address book, notifications and pending update, in a shown top-level window; the
// sheets it asks for are recorded instead of shown.
#include "app/ActualizacionPendiente.h"
#include "app/BarraPestanas.h"
#include "app/ContenidoPrincipal.h"
#include "app/Notificaciones.h"
#include "app/Paneles.h"
#include "sessions/Banco.h"
#include "sessions/SesionesTmux.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

class Raiz {
public:
    Raiz() {
        b.vecinos.servidores = [this] { return b.libretaReal().servidores(); };
        b.vecinos.actualizacionPendiente = [this] { return actualizacion.instalar(); };
        hojas.editor = [this](const Servidor& s, Libreta&, QWidget*, Hojas::Cerrada cerrada) {
            editados << s;
            cerrarEditor = std::move(cerrada);
        };
        hojas.llaves = [this](Libreta&, QWidget*, Hojas::Cerrada) { ++llaves; };
        hojas.grupos = [this](Libreta&, QWidget*, Hojas::Cerrada) { ++grupos; };
    }
    ~Raiz() {
        ventana.reset();
        QApplication::processEvents();
    }

    // Builds the root (once) and shows its window: the start-up steps run.
    ContenidoPrincipal& r() {
        if (!raiz_) {
            tmux_ = std::make_unique<SesionesTmux>([this] { return b.libretaReal().servidores(); });
            ContenidoPrincipal::Entorno e;
            e.libreta = &b.libretaReal();
            e.sesiones = &b.s();
            e.apariencia = &b.apariencia();
            e.preferencias = &b.prefs();
            e.tmux = tmux_.get();
            e.actividad = &b.registro();
            e.notificaciones = &notificaciones;
            e.actualizacion = &actualizacion;
            e.captura = [this] { return captura; };
            e.programarCaptura = [this] { ++capturasProgramadas; };
            e.abrirEnTerminal = [this](const Servidor& s) { enTerminal << s; };
            e.pedirNombre = [this](const QString& mensaje, const QString& inicial) {
                nombresPedidos << QStringList{mensaje, inicial};
                return respuestaNombre;
            };
            e.hojas = &hojas;
            ventana = std::make_unique<QWidget>();
            auto* capa = new QVBoxLayout(ventana.get());
            capa->setContentsMargins(0, 0, 0, 0);
            raiz_ = new ContenidoPrincipal(e, ventana.get());
            capa->addWidget(raiz_);
            ventana->resize(1200, 700);
            ventana->show();
            // What the start-up steps left at once, before the loop runs any timer they set.
            temporalAlMostrar = raiz_->barraTemporal();
            asentar();
        }
        return *raiz_;
    }
    Paneles& paneles() { return *r().paneles(); }
    BarraPestanas& barra() { return *paneles().barra(); }
    Sesiones& s() { return b.s(); }

    // Lets the views catch up with the model (they rebuild on the next turn of the loop).
    static void asentar() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    QStringList titulosDeFichas() {
        QStringList t;
        for (FichaPestana* f : barra().fichas()) t << f->titulo();
        return t;
    }

    Banco b;
    bool temporalAlMostrar = false;
    Notificaciones& notificaciones = Notificaciones::compartidas();
    ActualizacionPendiente actualizacion;
    Hojas::Fabricas hojas;
    bool captura = false;
    int capturasProgramadas = 0;
    QList<Servidor> editados;
    Hojas::Cerrada cerrarEditor;
    int llaves = 0;
    int grupos = 0;
    QList<Servidor> enTerminal;
    // The name prompts asked (message, prefilled text) and the answer each gets.
    QList<QStringList> nombresPedidos;
    std::optional<QString> respuestaNombre;
    std::unique_ptr<QWidget> ventana;

private:
    std::unique_ptr<SesionesTmux> tmux_;
    ContenidoPrincipal* raiz_ = nullptr;
};
