#include "capture/EscenariosTerminal.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Libreta.h"
#include "capture/Guion.h"
#include "capture/Limpieza.h"
#include "capture/Reporte.h"
#include "platform/EmuladorTerminal.h"
#include "platform/Preferencias.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"
#include "sessions/Tmux.h"
#include "transfer/ClienteSFTP.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace EscenariosTerminal {

namespace {

Sesiones& sesiones() { return Sesiones::compartidas(); }

// The next step runs once what it needs holds; past the limit it runs all the same, and what
// it reports then shows what was missing.
void alEstar(std::function<bool()> listo, std::function<void()> paso) {
    Captura::cuando(std::move(listo), Captura::kEsperaMaxima, [paso = std::move(paso)](bool) { paso(); });
}

// The same for a step the scenario times from the dispatcher's run: never before `ms`.
using Captura::alEstarTras;

// The same for a step timed from the step before it: never before `ms` from now.
void alEstarEn(int ms, std::function<bool()> listo, std::function<void()> paso) {
    Captura::trasPausa(ms, std::move(listo), Captura::kEsperaMaxima, [paso = std::move(paso)](bool) { paso(); });
}

Pestana* activa() {
    Panel* panel = sesiones().panel();
    return panel ? panel->pestanaActiva() : nullptr;
}

Pestana* pestana(int k) {
    const QList<Pestana*> lista = sesiones().pestanas();
    return k >= 0 && k < lista.size() ? lista[k] : nullptr;
}

// Every terminal tab's shell has started and drawn its prompt; at least `n` tabs are open.
bool shellsListos(int n) {
    const QList<Pestana*> lista = sesiones().pestanas();
    if (lista.size() < n) return false;
    for (const Pestana* p : lista)
        if (p->tipo() == TipoPestana::terminal && !Captura::shellListo(p)) return false;
    return true;
}

// Each of the `n` visible areas shows its view inside the window, laid out: side by side,
// none over another.
bool areasPuestas(int n) {
    // The layouts the window's rebuild asked for are done first, so the frames read are final.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QList<Pestana*> v = sesiones().visibles();
    if (v.size() != n) return false;
    QList<QRect> marcos;
    for (const Pestana* p : v) {
        const QWidget* w = p->vistaMostrada();
        if (!w || w->window() == w || !w->isVisible() || w->width() <= 0 || w->height() <= 0) return false;
        const QRect marco(w->mapTo(w->window(), QPoint(0, 0)), w->size());
        for (const QRect& otro : marcos)
            if (marco.intersects(otro)) return false;
        marcos << marco;
    }
    return true;
}

// The tab's shell has drawn its prompt, and the screen's last line has read the same on two
// looks in a row: that line is the prompt, which comes back once a command has run.
std::function<bool()> promptQuieto(std::function<Pestana*()> cual) {
    auto antes = std::make_shared<std::optional<QString>>();
    return [cual = std::move(cual), antes] {
        const Pestana* p = cual();
        if (!Captura::shellListo(p)) return false;
        const QString ahora = Captura::ultimaLinea(p);
        const bool igual = *antes == ahora;
        *antes = ahora;
        return igual && !ahora.isEmpty();
    };
}

// The view of what the tab shows is ready: a shell that has drawn its prompt, a file
// browser whose pane has listed its folder or failed.
bool muestraLista(Pestana* p) {
    if (!p) return false;
    if (p->tipo() == TipoPestana::terminal) return Captura::shellListo(p) || p->terminada();
    const ClienteSFTP* c = p->sftpDerecha();
    return !c || c->error() || (c->listadoAlguna() && !c->ocupado());
}

QString tituloDe(const Pestana* p) { return p ? p->titulo() : QStringLiteral("-"); }

QStringList titulos(const QList<Pestana*>& pestanas) {
    QStringList t;
    for (const Pestana* p : pestanas) t << p->titulo();
    return t;
}

// As the shell would read it from the keyboard.
void teclear(Pestana* p, const QString& texto) {
    if (p && p->vista()) p->vista()->enviar(texto.toUtf8());
}

void titular(Pestana* p, const QString& titulo) {
    if (!p) return;
    p->fijarTitulo(titulo);
    p->fijarTituloManual(true);
}

void salir() { Captura::salir(); }

// --- local

void local() {
    alEstarTras(1000, promptQuieto(activa), [] {
        QPointer<Pestana> p = activa();
        if (!p) return Captura::fin();
        const QString prompt = Captura::ultimaLinea(p);
        const QString orden = QStringLiteral("uname -a; echo hola desde Pellmora; ls -la ~ | head -5");
        teclear(p, orden + u'\n');
        // The picture shows the command's whole output, the prompt back under it.
        Captura::finCuando([p, orden, prompt] {
            return Captura::ordenTerminada(p, orden, QStringLiteral("hola desde Pellmora"), prompt);
        });
    });
}

// --- cambios

// The tab in front is on show in the window with what it shows ready, and so is every
// other tab's: a switch is looked at, and traced, once the one before it is over.
bool cambioHecho() {
    const QList<Pestana*> lista = sesiones().pestanas();
    return areasPuestas(1) && std::all_of(lista.begin(), lista.end(), muestraLista);
}

// A switch every 2 s from the dispatcher's run, so that each tab stays in front a while; on
// a loaded machine a switch also waits for the one before it to be over, and the next one
// still leaves its tab 2 s in front.
constexpr int kPasoCambios = 2000;

void cambio(int c, qint64 cuando) {
    alEstarTras(int(cuando), cambioHecho, [c] {
        // When the switch happened on the app's own clock: a loaded machine delays the
        // reading of the report line, not this.
        Depuracion::marca(QStringLiteral("captura: cambio a %1 ms del despachador").arg(Captura::desdeArranque()));
        Depuracion::fijarT0(Depuracion::ahora());
        const QList<Pestana*> lista = sesiones().pestanas();
        if (!lista.isEmpty()) {
            Pestana* p = lista[c % lista.size()];
            Reporte::di(QStringLiteral("--- cambio a ") + p->titulo());
            sesiones().fijarActiva(p->id());
        }
        if (c > 7) {
            alEstar(cambioHecho, salir);
            return;
        }
        cambio(c + 1, std::max<qint64>(qint64(kPasoCambios) * (c + 1), Captura::desdeArranque() + kPasoCambios));
    });
}

void cambios() { cambio(1, kPasoCambios); }

// --- dividir

void dividir() {
    // Both terminals' prompts, so that each command's end can be told by its prompt's return.
    auto quietos = std::make_shared<QList<std::function<bool()>>>();
    for (int k = 0; k < 2; ++k) quietos->append(promptQuieto([k] { return pestana(k); }));
    alEstarTras(1000, [quietos] {
        bool todos = shellsListos(2);
        for (const auto& q : *quietos) todos = q() && todos;
        return todos;
    }, [] {
        if (Pestana* p = pestana(1)) sesiones().dividir(p->id(), Lado::derecha);
        struct Orden {
            QPointer<Pestana> pestana;
            QString prompt;
        };
        QList<Orden> ordenes;
        // The same text in every terminal, typed exactly as it stands, the backslash, the
        // parentheses and the words between them included: nothing is put in their place.
        const QString orden = QStringLiteral("echo panel \\(Int.random(in: 1...9)); uptime");
        for (Pestana* p : sesiones().pestanas()) {
            if (p->tipo() != TipoPestana::terminal) continue;
            // Whatever the shell makes of it, its prompt comes back under it.
            ordenes.append({p, Captura::ultimaLinea(p)});
            teclear(p, orden + u'\n');
        }
        // Both areas side by side, each command run to its end, and every tab's view ready:
        // the file browser's pane has listed its folder (or failed).
        Captura::finCuando([ordenes, orden] {
            const QList<Pestana*> todas = sesiones().pestanas();
            return areasPuestas(2) && std::all_of(todas.begin(), todas.end(), muestraLista) &&
                   std::all_of(ordenes.begin(), ordenes.end(), [&orden](const Orden& o) {
                       return Captura::ordenTerminada(o.pestana, orden, QString(), o.prompt);
                   });
        });
    });
}

// --- titulos

void lineaTitulos(const QString& etiqueta) {
    Reporte::di(QStringLiteral("TITULOS ") + etiqueta + QStringLiteral(" areas=") +
                Reporte::lista(titulos(sesiones().visibles())) + QStringLiteral(" celdaActiva=") +
                QString::number(sesiones().celdaActiva()) + QStringLiteral(" activa=") + tituloDe(activa()));
}

void titulosPasos() {
    alEstarTras(1000, [] { return shellsListos(3); }, [] {
        if (Pestana* p = pestana(0)) sesiones().activar(p);
        Pestana* tercera = pestana(2);
        if (!tercera) return Captura::fin();
        sesiones().activar(tercera);
        sesiones().dividir(tercera->id(), Lado::derecha);
        lineaTitulos(QStringLiteral("divididas"));
        alEstarEn(1000, [] { return areasPuestas(2); }, [] {
            sesiones().siguiente(-1);
            lineaTitulos(QStringLiteral("⇧⌘← (entra kelda4 al área activa)"));
            sesiones().siguiente(-1);
            lineaTitulos(QStringLiteral("⇧⌘← otra vez (Torvel ya está en la otra área: pasa el foco)"));
            Captura::finCuando([] {
                const QList<Pestana*> v = sesiones().visibles();
                return areasPuestas(2) && std::all_of(v.begin(), v.end(), muestraLista);
            });
        });
    });
}

// --- falla

void falla() {
    // Until the connection to the port nobody serves has failed.
    alEstarTras(4000, [] { return activa() && activa()->falla().has_value(); }, [] {
        Pestana* p = activa();
        Reporte::di(QStringLiteral("FALLA pestanas=") + QString::number(sesiones().pestanas().size()) +
                    QStringLiteral(" terminada=") + Reporte::booleano(p && p->terminada()) +
                    QStringLiteral(" titulo=") + tituloDe(p));
        teclear(p, QStringLiteral("x"));
        Captura::fin();
    });
}

// --- reabrir

void lineaReabrir(const QString& etiqueta) {
    Pestana* p = activa();
    Reporte::di(QStringLiteral("REABRIR ") + etiqueta + QStringLiteral(" n=") +
                QString::number(sesiones().pestanas().size()) + QStringLiteral(" activa=") + tituloDe(p) +
                QStringLiteral(" local=") + Reporte::booleano(p && !p->servidor()));
}

void reabrir() {
    alEstarTras(1000, [] { return shellsListos(2); }, [] {
        titular(activa(), QStringLiteral("segunda"));
        lineaReabrir(QStringLiteral("antes"));
        if (Pestana* p = activa()) sesiones().cerrar(p);
        lineaReabrir(QStringLiteral("tras cerrar"));
        sesiones().reabrirCerrada();
        lineaReabrir(QStringLiteral("tras reabrir"));
        sesiones().reabrirCerrada();
        lineaReabrir(QStringLiteral("reabrir sin nada que reabrir"));
        // The reopened tab's new shell.
        Captura::finCuando([] { return areasPuestas(1) && muestraLista(activa()); });
    });
}

// --- guardar, guardar-ocupada

void lineaGuardar(const QString& etiqueta) {
    QStringList textos;
    for (const Pestana* p : sesiones().pestanas())
        textos << p->titulo() + (p->servidor() ? QStringLiteral("[guardada]") : QStringLiteral("[suelta]"));
    Reporte::di(QStringLiteral("GUARDAR ") + etiqueta + QStringLiteral(" pestanas=") + Reporte::lista(textos) +
                QStringLiteral(" activa=") + tituloDe(activa()));
}

// This scenario writes to the address book: only to one a run was given for it, never to the
// one in the user's own data folder.
bool libretaDePrueba() { return !qEnvironmentVariable("PELLMORA_CARPETA").isEmpty(); }

// The saved terminal stays until the run ends, so that the end picture shows it; then the
// entry, its tmux session and the last-folder setting its save changed go, by the entry's id:
// nothing of the user's, not even an entry of the same name, is touched. Also when the run is
// cut short.
void quitarAlSalir(const QUuid& id, const std::optional<QJsonValue>& carpetaPrevia, const QString& carpetaNueva) {
    Limpieza::anotar(QStringLiteral("guardada ") + textoUUID(id), [id, carpetaPrevia, carpetaNueva] {
        Libreta& libreta = Libreta::compartida();
        for (const Servidor& s : libreta.servidores()) {
            if (s.id != id) continue;
            libreta.borrar(s);
            break;
        }
        const QString sesion = Tmux::nombreSesion(id);
        if (Tmux::viva(sesion)) Tmux::matar(sesion);
        Preferencias& pref = Preferencias::compartidas();
        const QString clave = QStringLiteral("ultimaCarpetaTerminal");
        if (pref.texto(clave) == carpetaNueva) {
            if (carpetaPrevia) pref.fijar(clave, *carpetaPrevia);
            else pref.quitar(clave);
        }
        libreta.esperarEscritura();
    });
}

void guardar(const QString& escenario) {
    if (!libretaDePrueba()) {
        Reporte::di(QStringLiteral("RECHAZADO ") + escenario +
                    QStringLiteral(": necesita PELLMORA_CARPETA; no corre sobre la carpeta de datos del usuario"));
        // A script that asked for this scenario learns from the status that it did not run.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { Captura::salir(1); });
        return;
    }
    const bool ocupada = escenario == QLatin1String("guardar-ocupada");
    if (ocupada) alEstarTras(1000, [] { return Captura::shellListo(activa()); }, [] { teclear(activa(), QStringLiteral("sleep 300\n")); });
    // The shell as the case wants it before the save: idle (its start-up scripts done), or
    // with the program typed into it in the foreground.
    Captura::cuandoTras(
        2000, [ocupada] {
            Pestana* p = activa();
            if (!p) return true;
            return ocupada ? p->programaAlFrente() == QLatin1String("sleep") : p->vista()->pidHijo() > 0 && p->ociosa();
        },
        Captura::kEsperaMaxima, [](bool) {
        Pestana* vieja = activa();
        if (!vieja) return Captura::fin();
        lineaGuardar(QStringLiteral("antes"));
        Servidor s = Servidor::terminal(QString());
        s.nombre = QStringLiteral("Guardada");
        s.carpeta = QStringLiteral("/tmp");
        const std::optional<QJsonValue> carpetaPrevia =
            Preferencias::compartidas().valor(QStringLiteral("ultimaCarpetaTerminal"));
        sesiones().fijarConvirtiendo(vieja->id());
        Libreta::compartida().guardar(s);
        quitarAlSalir(s.id, carpetaPrevia, s.carpeta);
        sesiones().adoptar(s);
        // The adoption is done when it returns: the old tab closed or kept, the new one started.
        // The new tab's tmux client makes the session as it starts, on its own time.
        const QString sesion = Tmux::nombreSesion(s.id);
        Captura::trasPausa(2000, [sesion] { return Tmux::viva(sesion); }, Captura::kEsperaMaxima, [sesion](bool viva) {
            lineaGuardar(QStringLiteral("después"));
            Reporte::di(QStringLiteral("GUARDAR sesion=") + sesion + QStringLiteral(" viva=") + Reporte::booleano(viva));
            // The saved terminal's shell, started inside its tmux session.
            Captura::finCuando([] { return areasPuestas(1) && muestraLista(activa()); });
        });
    });
}

// --- unir, unir-der, unir-cerrar

// One of the two tabs the scenario follows to the end. A closed tab is gone by then, so what
// its lines need is kept from before: its title, and its view's last frame.
struct Seguida {
    QPointer<Pestana> pestana;
    QUuid id;
    QString titulo;
    QPointer<EmuladorTerminal> vista;
    QRect marco;

    void recordar() {
        if (pestana) titulo = pestana->titulo();
        if (vista) marco = vista->geometry();
    }
};

bool enVentana(const QWidget* v) { return v && v->window() != v; }

void unir(const QString& escenario) {
    alEstarTras(1000, [] { return shellsListos(2); }, [escenario] {
        const QList<Pestana*> lista = sesiones().pestanas();
        if (lista.size() < 2) return Captura::fin();
        auto seguidas = std::make_shared<QList<Seguida>>();
        for (int k = 0; k < 2; ++k) seguidas->append({lista[k], lista[k]->id(), QString(), lista[k]->vista(), QRect()});
        titular(lista[0], QStringLiteral("izq"));
        titular(lista[1], QStringLiteral("der"));
        sesiones().dividir(lista[1]->id(), Lado::derecha);
        const int objetivo = escenario == QLatin1String("unir-der") ? 1 : 0;
        Reporte::di(QStringLiteral("UNIR areas=") + Reporte::lista(titulos(sesiones().visibles())) +
                    QStringLiteral(" celda=") + QString::number(sesiones().celdaActiva()));

        alEstarEn(1500, [] { return areasPuestas(2); }, [escenario, seguidas, objetivo] {
            const Seguida& o = (*seguidas)[objetivo];
            if (o.pestana) sesiones().activar(o.pestana);
            if (enVentana(o.vista)) o.vista->setFocus(Qt::OtherFocusReason);

            // Until the window's focus is in the area to keep, which is how the merge picks it.
            auto enfocada = [seguidas, objetivo] {
                const Seguida& o = (*seguidas)[objetivo];
                if (!enVentana(o.vista)) return true;
                const QWidget* foco = o.vista->window()->focusWidget();
                return foco && (foco == o.vista || o.vista->isAncestorOf(foco));
            };
            alEstarEn(1000, enfocada, [escenario, seguidas] {
                for (Seguida& s : *seguidas) s.recordar();
                if (escenario == QLatin1String("unir-cerrar")) {
                    if (Pestana* p = (*seguidas)[1].pestana) sesiones().cerrar(p);
                } else {
                    sesiones().unificar();
                }

                // Until one area is left, laid out wider than its half of the split, and the
                // other tab's view is out of the window.
                auto unida = [seguidas] {
                    if (!areasPuestas(1)) return false;
                    int dentro = 0;
                    for (const Seguida& s : *seguidas) {
                        if (enVentana(s.vista) && s.vista->width() > s.marco.width()) ++dentro;
                        else if (s.vista && s.vista->parentWidget()) return false;
                    }
                    return dentro == 1;
                };
                alEstarEn(1000, unida, [seguidas] {
                    for (Seguida& s : *seguidas) {
                        s.recordar();
                        const QWidget* v = s.vista;
                        Reporte::di(QStringLiteral("UNIR ") + s.titulo + QStringLiteral(" superview=") +
                                    Reporte::booleano(v && v->parentWidget()) + QStringLiteral(" enVentana=") +
                                    Reporte::booleano(enVentana(v)) + QStringLiteral(" frame=") +
                                    Reporte::rectangulo(QRectF(s.marco)));
                    }
                    QString activaTitulo = QStringLiteral("-");
                    if (const std::optional<QUuid> id = sesiones().panel()->activa())
                        for (const Seguida& s : *seguidas)
                            if (s.id == *id) activaTitulo = s.titulo;
                    Reporte::di(QStringLiteral("UNIR activa=") + activaTitulo + QStringLiteral(" visibles=") +
                                Reporte::lista(titulos(sesiones().visibles())));
                    Captura::fin();
                });
            });
        });
    });
}

}  // namespace

void pasos(const QString& e) {
    if (e == QLatin1String("local")) local();
    else if (e == QLatin1String("cambios")) cambios();
    else if (e == QLatin1String("dividir")) dividir();
    else if (e == QLatin1String("titulos")) titulosPasos();
    else if (e == QLatin1String("falla")) falla();
    else if (e == QLatin1String("reabrir")) reabrir();
    else if (e == QLatin1String("guardar") || e == QLatin1String("guardar-ocupada")) guardar(e);
    else if (e.startsWith(QLatin1String("unir"))) unir(e);
}

}  // namespace EscenariosTerminal
