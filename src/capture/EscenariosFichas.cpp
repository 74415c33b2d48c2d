#include "capture/EscenariosFichas.h"

#include "addressbook/Depuracion.h"
#include "app/ClicNativo.h"
#include "app/GloboPestana.h"
#include "app/Notificaciones.h"
#include "capture/Captura.h"
#include "capture/Colectores.h"
#include "capture/Despachador.h"
#include "capture/Entrada.h"
#include "capture/Guion.h"
#include "capture/Reporte.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace EscenariosFichas {

namespace {

Sesiones& sesiones() { return Sesiones::compartidas(); }

// The views that carry a drag id, left to right: the tab chips, and before them the sidebar's
// server rows while the sidebar shows. The window keeps views in its tree that cannot be
// clicked (the slide-in sidebar's rows wait outside its left edge while it is put away); a
// script aiming at them would click beside the window, so they are no chips.
QList<QPointer<QWidget>> fichas() {
    QList<QWidget*> r;
    for (ClicNativo::Vista* v : Captura::vistasClic())
        if (v->arrastreId() && Captura::aLaVista(v)) r << v;
    std::stable_sort(r.begin(), r.end(), [](QWidget* a, QWidget* b) { return Captura::deIzquierdaADerecha(a, b); });
    return {r.begin(), r.end()};
}

bool enVentana(const QWidget* v) { return v && v->window() != v; }

// --- clics

// Whether dragging a chip moved the window, which a chip must never do.
bool& ventanaMovida() {
    static bool movida = false;
    return movida;
}

// The window the drag started in, and its frame then: watched from the drag to the end of
// the run, as a window system may move it any time after the press.
struct Vigilada {
    QPointer<QWidget> ventana;
    QRect antes;
    bool informada = false;
};

Vigilada& vigilada() {
    static Vigilada v;
    return v;
}

void marcarVentana(bool quieta) {
    vigilada().informada = true;
    Depuracion::marca(quieta ? QStringLiteral("ventana NO se movió al arrastrar ✓")
                             : QStringLiteral("ventana SE MOVIÓ al arrastrar ✗"));
}

// A move is said as soon as it is seen; that the window stayed, once the run ends.
void comprobarArrastre(QPointer<QWidget> ventana, const QRect& antes) {
    vigilada() = {ventana, antes, false};
    Captura::cuando([] {
        const Vigilada& v = vigilada();
        return v.informada || (v.ventana && v.ventana->frameGeometry() != v.antes);
    }, int(Despachador::kLimiteFinal * 1000), [](bool) {
        if (vigilada().informada) return;
        ventanaMovida() = true;
        marcarVentana(false);
    });
}

// At the end of the run: the window watched since the drag has not moved.
void cerrarVigilancia() {
    Vigilada& v = vigilada();
    if (!v.ventana || v.informada) return;
    if (v.ventana->frameGeometry() != v.antes) ventanaMovida() = true;
    marcarVentana(!ventanaMovida());
}

void tickClics(int n) {
    const QList<QPointer<QWidget>> lista = fichas();
    if (lista.isEmpty()) return;
    const int i = int(n % lista.size());
    QWidget* ficha = lista[i];
    QWidget* ventana = enVentana(ficha) ? ficha->window() : nullptr;
    if (n == 1 && ventana) {
        ventana->raise();
        ventana->activateWindow();
    }
    const QList<Pestana*> pestanas = sesiones().pestanas();
    Reporte::di(QStringLiteral("activa=") +
                Reporte::booleano(QGuiApplication::applicationState() == Qt::ApplicationActive) +
                QStringLiteral(" key=") + Reporte::booleano(ventana && QApplication::activeWindow() == ventana) +
                QStringLiteral(" --- clic en ficha ") + QString::number(i) + QStringLiteral(" (") +
                (i < pestanas.size() ? pestanas[i]->titulo() : QStringLiteral("?")) + QStringLiteral(")"));
    Depuracion::fijarT0(Depuracion::ahora());
    QPointer<QWidget> vista(ventana);
    Captura::clic(ficha);
    if (n == 11) {
        // The click may have rebuilt the bar; a chip it took away is looked up again.
        QWidget* segunda = lista.size() > 1 ? lista[1].data() : nullptr;
        if (!segunda) {
            const QList<QPointer<QWidget>> otra = fichas();
            segunda = otra.size() > 1 ? otra[1].data() : nullptr;
        }
        const QRect antes = vista ? vista->frameGeometry() : QRect();
        if (segunda) Captura::arrastre(segunda, 40);
        // Without the clicked chip's window there is nothing to compare with.
        if (vista) comprobarArrastre(vista, antes);
    }
    // A failed check shows in the status too, for scripts that run this as a self-test.
    if (n > 13) {
        cerrarVigilancia();
        Captura::salir(ventanaMovida() ? 1 : 0);
    }
}

// The chips stand where they stood on the look before: what the last click or drag rebuilt
// is laid out.
std::function<bool()> fichasQuietas() {
    auto antes = std::make_shared<std::optional<QList<QPointF>>>();
    return [antes] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QPointF> ahora;
        for (const QPointer<QWidget>& f : fichas())
            if (f) ahora << f->mapToGlobal(QRectF(f->rect()).center());
        const bool igual = *antes == ahora;
        *antes = ahora;
        return igual && !ahora.isEmpty();
    };
}

// One click every 1.5 s is the pace the scenario shows, each click's effect on screen (and in
// the trace) on its own; a click never comes before the bar has settled from the one before.
void clic(int n) {
    auto reloj = std::make_shared<QElapsedTimer>();
    reloj->start();
    Captura::cuando([reloj, quietas = fichasQuietas()] { return quietas() && reloj->elapsed() >= 1500; },
                    Captura::kEsperaMaxima, [n](bool) {
                        tickClics(n);
                        clic(n + 1);
                    });
}

void clics() { clic(1); }

// --- fichas

void fichasPasos() {
    Captura::cada(Captura::desdeArranque() + 1000, 1000, QStringLiteral("fichas"), [] {
        publicarFichas();
        return true;
    });
}

// --- barra

// No animation of the main window runs: the sidebar has slid all the way.
bool barraQuieta() {
    QWidget* w = Captura::ventanaPrincipal();
    if (!w) return false;
    const QList<QAbstractAnimation*> animaciones = w->findChildren<QAbstractAnimation*>();
    return std::none_of(animaciones.begin(), animaciones.end(),
                        [](const QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
}

void barra() {
    // A toggle every 2 s from the dispatcher's run is what the scenario shows: each state of
    // the sidebar stays a while.
    for (int k = 1; k <= 3; ++k) {
        Captura::cuandoTras(2000 * k, [] { return true; }, 0, [k](bool) {
            Captura::sello(QStringLiteral("paso barra %1").arg(k));
            Reporte::di(QStringLiteral("--- alternar barra ") + QString::number(k));
            Notificaciones::compartidas().publicar(Notificaciones::alternarBarra);
            if (k == 3) Captura::finCuando(barraQuieta);
        });
    }
}

QString enLugarDePng(const QString& ruta, const QString& sufijo) {
    QString r = ruta;
    return r.replace(QStringLiteral(".png"), sufijo + QStringLiteral(".png"));
}

// The bubble, when it has been made and shows now; asking for it would make one.
QWidget* globoVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* g = qobject_cast<GloboPestana*>(w); g && g->isVisible()) return g;
    return nullptr;
}

}  // namespace

void publicarFichas() {
    QWidget* w = Captura::ventanaPrincipal();
    if (!w) return;
    const QList<QScreen*> pantallas = QGuiApplication::screens();
    if (pantallas.isEmpty()) return;
    // Qt's screen coordinates already grow downwards: measuring from the first screen's top
    // edge is all that is left of turning them into points from its top left.
    const int arriba = pantallas.first()->geometry().top();

    Panel* panel = sesiones().panel();
    const QList<Pestana*> tira = panel ? panel->pestanas() : QList<Pestana*>();
    auto indice = [&](const QUuid& id) {
        for (int k = 0; k < tira.size(); ++k)
            if (tira[k]->id() == id) return k;
        return -1;
    };
    const std::optional<QUuid> activa = panel ? panel->activa() : std::nullopt;
    QStringList pares;
    for (const QUuid& id : sesiones().mosaico())
        if (const int k = indice(id); k >= 0) pares << QString::number(k);
    QWidget* llave = QApplication::activeWindow();

    const QRect marco = w->frameGeometry();
    QStringList lineas;
    lineas << QStringLiteral("VENTANA %1 %2 %3 %4").arg(marco.x()).arg(marco.top() - arriba).arg(marco.width()).arg(marco.height()) +
                  QStringLiteral(" paneles=") + QString::number(sesiones().paneles().size()) +
                  QStringLiteral(" mosaico=") + QString::number(sesiones().mosaico().size()) +
                  QStringLiteral(" orientacion=") +
                  (sesiones().orientacion() == Orientacion::vertical ? QStringLiteral("vertical")
                                                                     : QStringLiteral("horizontal")) +
                  QStringLiteral(" activa=") + QString::number(activa ? indice(*activa) : -1) +
                  QStringLiteral(" pares=") + pares.join(QLatin1Char(',')) + QStringLiteral(" key=") +
                  (llave == w ? QStringLiteral("principal") : llave ? QStringLiteral("otra") : QStringLiteral("ninguna"));
    const QList<QPointer<QWidget>> lista = fichas();
    for (int i = 0; i < lista.size(); ++i) {
        const QPointF centro = lista[i]->mapToGlobal(QRectF(lista[i]->rect()).center());
        lineas << QStringLiteral("FICHA ") + QString::number(i) + QLatin1Char(' ') + Reporte::puntoPantalla(centro);
    }
    Reporte::di(lineas.join(QLatin1Char('\n')));

    if (!Captura::ruta()) return;
    const QString ruta = *Captura::ruta();
    ++Captura::n();
    Despachador::escribirFoto(w, enLugarDePng(ruta, QStringLiteral("-t") + QString::number(Captura::n())));
    if (QWidget* globo = globoVisible()) Despachador::escribirFoto(globo, enLugarDePng(ruta, QStringLiteral("-globo")));
}

void pasos(const QString& e) {
    if (e == QLatin1String("clics")) clics();
    else if (e == QLatin1String("fichas")) fichasPasos();
    else if (e == QLatin1String("barra")) barra();
}

}  // namespace EscenariosFichas
