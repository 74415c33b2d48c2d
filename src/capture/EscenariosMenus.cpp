#include "capture/EscenariosMenus.h"

#include "app/AcercaDe.h"
#include "app/ActualizacionPendiente.h"
#include "app/AvisoActualizacion.h"
#include "app/Ventana.h"
#include "capture/Captura.h"
#include "capture/Despachador.h"
#include "capture/Entrada.h"
#include "capture/Guion.h"
#include "capture/Reporte.h"
#include "platform/EmuladorTerminal.h"
#include "sessions/Pestana.h"
#include "sessions/Restaurar.h"
#include "sessions/Sesiones.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace EscenariosMenus {

namespace {

const QString kSeparador = QStringLiteral(" \u203A ");

using Captura::alEstarTras;

// The tab bar shows the pending update's badge, and the shell of the tab the scenario opened
// has drawn its prompt. Tabs restored from an earlier run may be anything (a server that never
// answers): they are not waited for.
std::function<bool()> avisoALaVista(QPointer<Pestana> propia) {
    return [propia] {
        const QWidget* ventana = Captura::ventanaPrincipal();
        if (!Captura::mostrada(ventana)) return false;
        const QList<AvisoActualizacion*> avisos = ventana->findChildren<AvisoActualizacion*>();
        const bool visto = std::any_of(avisos.begin(), avisos.end(), [](const QWidget* a) { return a->isVisible(); });
        return visto && (!propia || Captura::shellListo(propia));
    };
}

QString ruta() { return Captura::ruta().value_or(QString()); }

QString textoPestanas() { return QString::number(Sesiones::compartidas().pestanas().size()); }

void escribir(Pestana* p, const QString& texto) {
    if (p && p->vista()) p->vista()->enviar(texto.toUtf8());
}

// The splitter's own move of a divider, which keeps it where the panes' least and greatest
// widths allow; it is open to its subclasses only.
struct Divisor : QSplitter {
    static void mover(QSplitter* s, int posicion) { (s->*&Divisor::moveSplitter)(posicion, 1); }
};

}  // namespace

// --- menus ---------------------------------------------------------------------------------

QStringList lineasMenu(const QMenu* menu, const QString& ruta) {
    QStringList r;
    if (!menu) return r;
    for (const QAction* a : menu->actions()) {
        // Keys as the menus show them: the first of a command's sequences, its first chord;
        // the modifiers as Qt's own bits.
        const QKeySequence teclas = a->shortcut();
        if (!teclas.isEmpty()) {
            const QKeyCombination k = teclas[0];
            r << QStringLiteral("MENU ") + ruta + kSeparador + a->text() + QStringLiteral(" = ") +
                     QKeySequence(k.key()).toString(QKeySequence::PortableText) + QStringLiteral(" mods=") +
                     QString::number(uint(k.keyboardModifiers().toInt()));
        }
        if (const QMenu* sub = a->menu()) r << lineasMenu(sub, ruta + kSeparador + a->text());
    }
    return r;
}

void menus() {
    // The menus hang from the main window's menu button; their root is the app's main menu.
    QWidget* ventana = Ventana::principal();
    const QMenu* raiz = ventana ? ventana->findChild<QMenu*>(QStringLiteral("menuPrincipal")) : nullptr;
    if (!raiz) return;
    for (const QString& l : lineasMenu(raiz, QString())) Reporte::di(l);
}

// --- updates ---------------------------------------------------------------------------------

void actualizacion() {
    ActualizacionPendiente::compartida().esperar(QStringLiteral("9.9.9"), [] {
        Reporte::di(QStringLiteral("ACTUALIZACION instalada conservarPestanas=") +
                    Reporte::booleano(Restauracion::compartida().conservarAlSalir()));
        Captura::terminarYa(0);
    });

    alEstarTras(1200, avisoALaVista(Captura::pestanaActiva()), [] {
        Captura::sello(QStringLiteral("paso actualizacion"));
        Sesiones& sesiones = Sesiones::compartidas();
        Reporte::di(QStringLiteral("ACTUALIZACION pendiente=") +
                    ActualizacionPendiente::compartida().version().value_or(QStringLiteral("nil")) +
                    QStringLiteral(" pestanas=") + textoPestanas());
        // The badge as the tab bar shows it, on the bar's dark ground.
        AvisoActualizacion etiqueta(ActualizacionPendiente::compartida().version().value_or(QString()), {});
        Despachador::escribirPNG(pintar(&etiqueta, QColor::fromRgbF(0.06f, 0.07f, 0.09f, 1.0f), 10), ruta());
        const QList<Pestana*> pestanas = sesiones.pestanas();
        if (!pestanas.isEmpty()) sesiones.cerrar(pestanas.first());
        // Still running: other tabs are left (restored from an earlier run), so closing one did
        // not install. The end picture follows at its time.
        Captura::fin();
    });
}

void saliendo(const QString& escenario) {
    const bool reiniciar = escenario == QLatin1String("actualizacion-reiniciar");
    alEstarTras(1500, avisoALaVista(Captura::pestanaActiva()), [reiniciar] {
        Captura::sello(QStringLiteral("paso actualizacion"));
        Reporte::di(QStringLiteral("ACTUALIZACION saliendo pestanas=") + textoPestanas());
        if (!reiniciar) {
            Captura::salir();
            return;
        }
        // As the tab bar's install button does: the tabs come back at the next start.
        if (const std::function<void()> instalar = ActualizacionPendiente::compartida().instalar()) {
            Restauracion::compartida().fijarConservarAlSalir(true);
            instalar();
            return;
        }
        // Nothing to install: the run ends with its end picture.
        Captura::fin();
    });
}

// --- About -------------------------------------------------------------------------------------

void acerca() {
    alEstarTras(1200, [] { return Captura::mostrada(AcercaDe::ventana()); }, [] {
        Captura::sello(QStringLiteral("paso acerca"));
        AcercaDeView vista([] {});
        Despachador::escribirPNG(pintar(&vista, QApplication::palette().color(QPalette::Window), 0), ruta());
        Captura::terminarYa(0);
    });
}

// --- narrow sidebar -----------------------------------------------------------------------------

double ancho(const std::optional<QString>& valor) {
    // A number as a whole: no unit after it, and no blanks around it (which toDouble would
    // pass over).
    if (!valor || valor->trimmed() != *valor) return 225;
    bool bien = false;
    const double w = valor->toDouble(&bien);
    return bien && std::isfinite(w) ? w : 225;
}

void angosta() {
    // Until the window is on show with its sidebar divider.
    auto lista = [] {
        QWidget* ventana = Captura::ventanaPrincipal();
        if (!ventana) return false;
        const QList<QSplitter*> divisiones = Captura::splits(ventana);
        return !divisiones.isEmpty() && divisiones.first()->count() >= 2;
    };
    Captura::cuandoTras(1200, lista, Captura::kEsperaMaxima, [](bool) {
        Captura::sello(QStringLiteral("paso angosta"));
        // The picture follows the divider's move, which the splitter makes at once.
        struct Fin {
            ~Fin() { Captura::fin(); }
        } fin;
        QWidget* ventana = Captura::ventanaPrincipal();
        if (!ventana) return;
        const std::optional<QString> valor = qEnvironmentVariableIsSet("PELLMORA_ANCHO")
                                                 ? std::optional<QString>(qEnvironmentVariable("PELLMORA_ANCHO"))
                                                 : std::nullopt;
        const QList<QSplitter*> divisiones = Captura::splits(ventana);
        if (divisiones.isEmpty() || divisiones.first()->count() < 2) return;
        QSplitter* s = divisiones.first();
        // The first divider as near w as the panes on either side allow, as a drag of it would
        // go: sizes set past a pane's greatest width are not all taken, and would leave a band
        // that belongs to neither.
        Divisor::mover(s, int(std::clamp(ancho(valor), 0.0, double(s->width()))));
    });
}

// --- web terminals ------------------------------------------------------------------------------

void webTerminal() {
    // Until the three tabs' shells have drawn their prompts.
    auto listas = [] {
        const QList<Pestana*> pestanas = Sesiones::compartidas().pestanas();
        return pestanas.size() >= 3 && std::all_of(pestanas.begin(), pestanas.end(), Captura::shellListo);
    };
    alEstarTras(1500, listas, [] {
        Captura::sello(QStringLiteral("paso web-terminal"));
        Sesiones& sesiones = Sesiones::compartidas();
        const QList<Pestana*> pestanas = sesiones.pestanas();
        if (pestanas.isEmpty()) return;
        const QUuid primera = pestanas[0]->id();
        const std::optional<QUuid> tercera = pestanas.size() > 2 ? std::optional<QUuid>(pestanas[2]->id()) : std::nullopt;
        sesiones.activar(pestanas[0]);
        if (tercera) sesiones.dividir(*tercera, Lado::derecha);
        // Found again by id: the split moves tabs between panels.
        escribir(sesiones.pestanaCon(primera), QStringLiteral("clear; git log --oneline; echo; ls\n"));
        if (tercera) escribir(sesiones.pestanaCon(*tercera), QStringLiteral("clear; cat config.yml\n"));
    });
}

// --- pictures -------------------------------------------------------------------------------------

QPixmap pintar(QWidget* vista, const QColor& fondo, int margen) {
    QWidget marco;
    marco.setAttribute(Qt::WA_DontShowOnScreen);
    QPalette p = marco.palette();
    p.setColor(QPalette::Window, fondo);
    marco.setPalette(p);
    marco.setAutoFillBackground(true);
    auto* capa = new QVBoxLayout(&marco);
    capa->setContentsMargins(margen, margen, margen, margen);
    QWidget* padre = vista->parentWidget();
    capa->addWidget(vista);
    // Shown without reaching the screen, so that its layout and style are applied.
    marco.show();
    marco.adjustSize();
    QPixmap foto(marco.size() * 2);
    foto.setDevicePixelRatio(2);
    foto.fill(fondo);
    marco.render(&foto);
    capa->removeWidget(vista);
    vista->setParent(padre);
    return foto;
}

}  // namespace EscenariosMenus
