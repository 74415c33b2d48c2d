#include "capture/EscenariosBarra.h"

#include "addressbook/Libreta.h"
#include "app/ClicNativo.h"
#include "app/Notificaciones.h"
#include "capture/Captura.h"
#include "capture/Colectores.h"
#include "capture/Despachador.h"
#include "capture/Entrada.h"
#include "capture/Guion.h"
#include "capture/Reporte.h"
#include "capture/Resguardo.h"
#include "platform/Preferencias.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

namespace EscenariosBarra {

namespace {

const QString kGruposCerrados = QStringLiteral("gruposCerrados");
const QString kGrupoPrueba = QStringLiteral("Prueba arrastre");
const QString kSinGrupo = QStringLiteral("Sin grupo");

// Generous limits of the waits below: a busy machine takes long, but a view that never comes
// must not hold the run for ever.
constexpr int kLimiteBarra = Captura::kEsperaMaxima;
constexpr int kLimitePaso = 8000;

// True once the value has read the same on two looks in a row (the sidebar slides in and its
// rows are laid out over a few turns of the event loop).
template <typename T>
std::function<bool(const T&)> quieto() {
    auto antes = std::make_shared<std::optional<T>>();
    return [antes](const T& ahora) {
        const bool igual = *antes == ahora;
        *antes = ahora;
        return igual;
    };
}

QString ruta() { return Captura::ruta().value_or(QString()); }

// The window is on show and nothing in it moves (the temporary sidebar slides in and out):
// what it shows now is what it will show, header or none.
bool ventanaQuieta(QWidget* ventana) {
    if (!Captura::mostrada(ventana)) return false;
    const QList<QAbstractAnimation*> animaciones = ventana->findChildren<QAbstractAnimation*>();
    return std::none_of(animaciones.begin(), animaciones.end(),
                        [](const QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
}

void foto(QWidget* vista, const QString& etiqueta) {
    if (vista) Despachador::escribirFoto(vista, rutaFoto(ruta(), etiqueta));
}

// On show: in a window and not left of it. A hidden sidebar keeps its views where they were,
// so being shown counts too.
bool aLaVista(ClicNativo::Vista* v) { return v->isVisible() && Captura::esVisible(v); }

QList<ClicNativo::Vista*> visibles(const QList<ClicNativo::Vista*>& vistas) {
    QList<ClicNativo::Vista*> r;
    for (ClicNativo::Vista* v : vistas)
        if (aLaVista(v)) r << v;
    return r;
}

bool esFila(const ClicNativo::Vista* v) { return v->campos().arrastrePrefijo == QLatin1String("srv:"); }

bool esEncabezado(const ClicNativo::Vista* v) { return !v->campos().arrastreId && bool(v->campos().alSoltar); }

QList<ClicNativo::Vista*> deArribaAbajo(QList<ClicNativo::Vista*> vistas) {
    std::stable_sort(vistas.begin(), vistas.end(),
                     [](ClicNativo::Vista* a, ClicNativo::Vista* b) { return Captura::deArribaAbajo(a, b); });
    return vistas;
}

double centroY(QWidget* v) { return Captura::rectEnVentana(v).center().y(); }

// --- plegar ---

struct Plegar {
    std::optional<QString> guardado;  // "gruposCerrados" before the run
    int antes = 0;
    double y0 = 0;
    bool fallo = false;
};

QList<ClicNativo::Vista*> todas() { return visibles(Captura::vistasClic()); }

QList<ClicNativo::Vista*> encabezados() {
    QList<ClicNativo::Vista*> r;
    for (ClicNativo::Vista* v : todas())
        if (esEncabezado(v) && !v->campos().soloArrastre) r << v;
    return deArribaAbajo(r);
}

int filas() {
    const QList<ClicNativo::Vista*> t = todas();
    return int(std::count_if(t.begin(), t.end(), esFila));
}

void informe(const QString& texto) { Reporte::di(QStringLiteral("PLEGAR ") + texto); }

QString cerrados() {
    return Preferencias::compartidas().texto(kGruposCerrados).replace(QLatin1Char('\n'), QLatin1Char('|'));
}

// The groups manager opens as a window-modal dialog over the main window.
QWidget* hojaDe(QWidget* ventana) {
    if (!ventana) return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != ventana && w->isVisible() && w->windowModality() == Qt::WindowModal && w->parentWidget() &&
            w->parentWidget()->window() == ventana)
            return w;
    return nullptr;
}

// The pause after each click: the rows stay on show a while in each state.
constexpr int kPausaClic = 1200;
// The pause after asking for the groups manager.
constexpr int kPausaHoja = 1500;
// The pauses of "grupos" for the outside program's drag: before the picture taken during it,
// and from that picture to the one after.
constexpr int kPausaAntes = 4000;
constexpr int kPausaDurante = 8000;

// Clicks the header and goes on once the click has taken effect: the setting that keeps the
// closed groups differs from what it held before the click (read here, before it: the click
// may change it at once) and the rows have settled; never before the pause, later only on a
// loaded machine.
void clicYEsperar(ClicNativo::Vista* encabezado, std::function<void()> siguiente) {
    auto listo = [siguiente = std::move(siguiente)](bool) { siguiente(); };
    // Without a header to click there is nothing to wait for but the pause.
    if (!encabezado) {
        QTimer::singleShot(kPausaClic, QCoreApplication::instance(), [listo] { listo(true); });
        return;
    }
    auto asentadas = quieto<int>();
    QPointer<ClicNativo::Vista> vista = encabezado;
    Captura::trasCambio(cerrados, [vista] { if (vista) Captura::clic(vista); }, [asentadas] { return asentadas(filas()); }, kPausaClic,
                        kLimitePaso, listo);
}

void plegarTercero(std::shared_ptr<Plegar> e) {
    const int n = filas();
    const bool bien = n == e->antes;
    e->fallo |= !bien;
    informe(QStringLiteral("2º clic: %1 filas ").arg(n) + (bien ? QStringLiteral("✓ se desplegó") : QStringLiteral("✗ no volvió")) +
            QStringLiteral("; gruposCerrados=«") + cerrados() + QStringLiteral("»"));
    Preferencias& p = Preferencias::compartidas();
    if (e->guardado) p.fijar(kGruposCerrados, *e->guardado);
    else p.quitar(kGruposCerrados);
    Notificaciones::compartidas().publicar(Notificaciones::abrirGrupos);
    // The sheet has a while on show before it is looked at, as the clicks had.
    Captura::cuandoTras(int(Captura::desdeArranque()) + kPausaHoja, [] { return hojaDe(Captura::ventanaPrincipal()) != nullptr; }, kLimitePaso, [e](bool) {
        QWidget* hoja = hojaDe(Captura::ventanaPrincipal());
        e->fallo |= !hoja;
        informe(hoja ? QStringLiteral("✓ hoja de grupos abierta") : QStringLiteral("✗ la hoja de grupos no apareció"));
        foto(hoja, QStringLiteral("grupos"));
        // A self-test: its checks decide the exit status. The quit sequence does not run.
        Captura::terminarYa(e->fallo ? 1 : 0);
    });
}

void plegarSegundo(std::shared_ptr<Plegar> e) {
    const int n = filas();
    const bool bien = n < e->antes;
    e->fallo |= !bien;
    informe(QStringLiteral("1er clic: %1 filas ").arg(n) + (bien ? QStringLiteral("✓ se plegó") : QStringLiteral("✗ no se plegó")) +
            QStringLiteral("; gruposCerrados=") + cerrados());
    foto(Captura::ventanaPrincipal(), QStringLiteral("plegado"));
    // The same header again, found by where the first one stood: the list was rebuilt.
    const QList<ClicNativo::Vista*> h = encabezados();
    ClicNativo::Vista* cerca = h.isEmpty() ? nullptr : h.first();
    for (ClicNativo::Vista* v : h)
        if (std::abs(centroY(v) - e->y0) < std::abs(centroY(cerca) - e->y0)) cerca = v;
    clicYEsperar(cerca, [e] { plegarTercero(e); });
}

void plegarPrimero(std::shared_ptr<Plegar> e) {
    QList<ClicNativo::Vista*> h = encabezados();
    if (h.isEmpty()) {
        informe(QStringLiteral("sin encabezados"));
        // Nothing could be checked: the self-test did not pass.
        Captura::salir(1);
        return;
    }
    e->antes = filas();
    informe(QStringLiteral("antes: %1 filas visibles, %2 encabezados").arg(e->antes).arg(encabezados().size()));
    e->y0 = centroY(h.first());
    clicYEsperar(h.first(), [e] { plegarSegundo(e); });
}

// --- grupos ---

struct Grupos {
    std::optional<Grupo> creado;  // the test group, when this run made it
    QPointer<QWidget> ventana;
    Servidor cantera;
};

// Takes away what the run added: the test group it made, by its id.
void deshacer(const Grupos& e) {
    if (e.creado) Libreta::compartida().borrar(*e.creado);
}

QString cg(QWidget* v) { return Reporte::puntoPantalla(QPointF(v->mapToGlobal(QRectF(v->rect()).center()))); }

void gruposFinal(std::shared_ptr<Grupos> e) {
    Captura::sello(QStringLiteral("paso grupos despues"));
    foto(e->ventana, QStringLiteral("despues"));
    Libreta& libreta = Libreta::compartida();
    std::optional<Servidor> ahora;
    for (const Servidor& s : libreta.servidores())
        if (s.id == e->cantera.id) ahora = s;
    Reporte::di(QStringLiteral("RESULTADO grupo de Cantera = ") + (ahora ? ahora->grupo : QStringLiteral("?")));
    if (ahora) libreta.mover(*ahora, e->cantera.grupo);
    deshacer(*e);
    Captura::salir();
}

// Where the row of the server of that id shows, with the headers' count; "-" while it is not on show.
QString dondeEsta(const QUuid& id) {
    QWidget* ventana = Captura::ventanaPrincipal();
    if (!ventana) return QStringLiteral("-");
    const QList<ClicNativo::Vista*> vis = visibles(Captura::recorre(ventana));
    QString donde = QStringLiteral("-");
    for (ClicNativo::Vista* v : vis)
        if (v->campos().arrastreId == id) donde = cg(v);
    int cabeceras = 0;
    for (ClicNativo::Vista* v : vis)
        if (esEncabezado(v) && !v->campos().soloArrastre) ++cabeceras;
    return donde + QStringLiteral(" %1").arg(cabeceras);
}

// The sidebar has settled where the toggle left it, and the demo server's row and the
// headers stand still, on show or not: a hidden sidebar shows none of them, and nothing
// brings them while the scenario waits.
bool barraAsentada(const std::function<bool(const QString&)>& asentada) {
    std::optional<Servidor> cantera;
    for (const Servidor& s : Libreta::compartida().servidores())
        if (s.nombre == QLatin1String("Cantera")) cantera = s;
    if (!cantera) return true;
    return ventanaQuieta(Captura::ventanaPrincipal()) && asentada(dondeEsta(cantera->id));
}

void gruposTarea(std::shared_ptr<Grupos> e) {
    Captura::sello(QStringLiteral("paso grupos"));
    QWidget* ventana = Captura::ventanaPrincipal();
    if (ventana) ventana->activateWindow();
    const QList<QScreen*> pantallas = QGuiApplication::screens();
    Libreta& libreta = Libreta::compartida();
    std::optional<Servidor> cantera;
    for (const Servidor& s : libreta.servidores())
        if (s.nombre == QLatin1String("Cantera")) {
            cantera = s;
            break;
        }
    if (!ventana || pantallas.isEmpty() || !cantera) {
        Reporte::di(QStringLiteral("sin ventana/Cantera"));
        deshacer(*e);
        Captura::fin();
        return;
    }
    e->ventana = ventana;
    e->cantera = *cantera;

    const QList<ClicNativo::Vista*> todas = Captura::recorre(ventana);
    const QList<ClicNativo::Vista*> vis = visibles(todas);
    const auto cuantas = [&](auto prueba) { return int(std::count_if(vis.begin(), vis.end(), prueba)); };
    Reporte::di(QStringLiteral("vistas=%1 visibles=%2 conArrastre=%3 destinos=%4")
                    .arg(todas.size())
                    .arg(vis.size())
                    .arg(cuantas([](ClicNativo::Vista* v) { return v->campos().arrastreId.has_value(); }))
                    .arg(cuantas([](ClicNativo::Vista* v) { return bool(v->campos().alSoltar); })));

    ClicNativo::Vista* fila = nullptr;
    for (ClicNativo::Vista* v : vis)
        if (v->campos().arrastreId == cantera->id) {
            fila = v;
            break;
        }
    if (!fila) {
        Reporte::di(QStringLiteral("sin fila de Cantera (%1 vistas)").arg(vis.size()));
        deshacer(*e);
        Captura::fin();
        return;
    }
    // The split drop zones over the tabs are drop targets too, here always in place, though
    // they only take a dragged tab: they are drag-only, the group headers are not.
    QList<ClicNativo::Vista*> cabeceras;
    for (ClicNativo::Vista* v : vis)
        if (esEncabezado(v) && !v->campos().soloArrastre) cabeceras << v;
    cabeceras = deArribaAbajo(cabeceras);

    QStringList deServidores, declarados;
    for (const Servidor& s : libreta.servidores()) deServidores << s.grupo;
    for (const Grupo& g : libreta.gruposDeclarados()) declarados << g.nombre;
    const QStringList nombres = nombresDeGrupos(deServidores, declarados);
    const qsizetype j = nombres.indexOf(kGrupoPrueba);
    if (j < 0 || j >= cabeceras.size()) {
        Reporte::di(QStringLiteral("sin encabezado (%1 de %2)").arg(cabeceras.size()).arg(nombres.size()));
        deshacer(*e);
        Captura::fin();
        return;
    }

    // The window's frame with the origin at the bottom left of the first screen.
    const QRect marco = ventana->frameGeometry();
    const QRect primera = pantallas.first()->geometry();
    const QRectF abajo(marco.x(), primera.top() + primera.height() - (marco.y() + marco.height()), marco.width(),
                       marco.height());
    Reporte::di(QStringLiteral("FILA ") + cg(fila) + QStringLiteral(" marco=") + Reporte::rectangulo(abajo) +
                QStringLiteral(" key=") + Reporte::booleano(ventana->isActiveWindow()) + QStringLiteral(" activa=") +
                Reporte::booleano(QGuiApplication::applicationState() == Qt::ApplicationActive) +
                QStringLiteral("\nENCABEZADO ") + cg(cabeceras[j]));
    foto(ventana, QStringLiteral("antes"));
    // Meanwhile an outside program can drag the row onto the header with the real pointer: it
    // has these 4 s and the 8 s after the next picture. After them the list is given the time
    // to settle that a drop at their very end takes.
    Captura::trasPausa(kPausaAntes, [] { return true; }, 0, [e](bool) {
        Captura::sello(QStringLiteral("paso grupos durante"));
        foto(e->ventana, QStringLiteral("durante"));
        auto asentada = quieto<QString>();
        Captura::trasPausa(kPausaDurante, [asentada, id = e->cantera.id] { return asentada(dondeEsta(id)); }, kLimitePaso,
                           [e](bool) { gruposFinal(e); });
    });
}

}  // namespace

QString rutaFoto(const QString& ruta, const QString& etiqueta) {
    QString r = ruta;
    return r.replace(QStringLiteral(".png"), QStringLiteral("-") + etiqueta + QStringLiteral(".png"));
}

QStringList nombresDeGrupos(const QStringList& deServidores, const QStringList& declarados) {
    QStringList r;
    for (const QString& g : deServidores) {
        const QString n = g.isEmpty() ? kSinGrupo : g;
        if (!r.contains(n)) r << n;
    }
    for (const QString& g : declarados)
        if (!r.contains(g)) r << g;
    std::stable_sort(r.begin(), r.end(), Captura::ordenGrupos);
    return r;
}

void plegar() {
    if (!Resguardo::carpetaDePrueba(QStringLiteral("plegar"))) return;
    auto e = std::make_shared<Plegar>();
    Preferencias& p = Preferencias::compartidas();
    if (p.contiene(kGruposCerrados)) e->guardado = p.texto(kGruposCerrados);
    if (p.booleano(QStringLiteral("barraOculta"), false)) Notificaciones::compartidas().publicar(Notificaciones::alternarBarra);
    // The sidebar settled, its headers and rows no longer moving: with no header by then none
    // is coming.
    auto asentada = quieto<QList<double>>();
    Captura::cuandoTras(
        2500, [asentada] {
            QList<double> donde;
            for (ClicNativo::Vista* v : encabezados()) donde << centroY(v);
            donde << filas();
            return ventanaQuieta(Captura::ventanaPrincipal()) && asentada(donde);
        },
        kLimiteBarra, [e](bool) { plegarPrimero(e); });
}

void grupos() {
    if (!Resguardo::carpetaDePrueba(QStringLiteral("grupos"))) return;
    auto e = std::make_shared<Grupos>();
    Libreta& libreta = Libreta::compartida();
    // Only a group this run makes is this run's to take away; one of that name already there
    // is the user's.
    QList<QUuid> antes;
    for (const Grupo& g : libreta.gruposDeclarados()) antes << g.id;
    if (libreta.crearGrupo(kGrupoPrueba))
        for (const Grupo& g : libreta.gruposDeclarados())
            if (!antes.contains(g.id)) e->creado = g;
    Notificaciones::compartidas().publicar(Notificaciones::alternarBarra);
    // 2 s after the dispatcher's run, once the sidebar has settled (it slides in) with the demo
    // server's row and the headers still; without a demo server there is nothing to wait for.
    auto asentada = quieto<QString>();
    Captura::cuandoTras(2000, [asentada] { return barraAsentada(asentada); }, kLimiteBarra, [e](bool) { gruposTarea(e); });
}

}  // namespace EscenariosBarra
