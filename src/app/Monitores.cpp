#include "app/Monitores.h"

#include "addressbook/Depuracion.h"
#include "app/ClicNativo.h"
#include "app/Ventana.h"
#include "platform/EmuladorTerminal.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableView>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace {

QString siNo(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// The top-level widget an event of the window system's window belongs to.
QWidget* ventanaDe(QObject* objeto) {
    auto* w = qobject_cast<QWindow*>(objeto);
    if (!w) return nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->windowHandle() == w) return t;
    return nullptr;
}

bool editandoTexto(QWidget* foco) {
    return qobject_cast<QLineEdit*>(foco) || qobject_cast<QTextEdit*>(foco) || qobject_cast<QPlainTextEdit*>(foco) ||
           qobject_cast<QAbstractSpinBox*>(foco);
}

}  // namespace

MonitoresVentana::MonitoresVentana(Sesiones& sesiones, QObject* padre) : QObject(padre), sesiones_(sesiones) {
    qApp->installEventFilter(this);
}

MonitoresVentana::~MonitoresVentana() {
    // The app's own monitors are its children and go while the application object is torn
    // down, when there is no instance left to remove a filter from (nor a need to).
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool MonitoresVentana::eventFilter(QObject* objeto, QEvent* e) {
    const QEvent::Type t = e->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonDblClick && t != QEvent::MouseButtonRelease && t != QEvent::KeyPress)
        return false;
    // Events reach the window first, then travel to its widgets as new events: act at the
    // window only, so each is handled once.
    QWidget* ventana = ventanaDe(objeto);
    if (!ventana) return false;
    if (t == QEvent::KeyPress) return tecla(ventana, static_cast<QKeyEvent*>(e));
    auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() != Qt::LeftButton) return false;
    if (t == QEvent::MouseButtonRelease) {
        soltado();
        return false;
    }
    return presion(ventana, m);
}

bool MonitoresVentana::presion(QWidget* ventana, QMouseEvent* e) {
    const QPoint l = e->position().toPoint();
    QWidget* tocado = ventana->childAt(l);
    if (Depuracion::activa())
        Depuracion::marca(QStringLiteral("monitor: mouseDown en (%1, %2) ventana=true key=%3 hit=%4")
                              .arg(l.x())
                              .arg(l.y())
                              .arg(siNo(ventana->isActiveWindow()))
                              .arg(tocado ? QString::fromLatin1(tocado->metaObject()->className()) : QStringLiteral("nil")));

    // A click into a panel makes it the active one, and a click into the other tiled area
    // makes it, and its tab, the active one; the click still reaches the view under it.
    if (sesiones_.paneles().size() >= 2) {
        for (const Panel* panel : sesiones_.paneles()) {
            const QWidget* contenedor = panel->contenedor();
            if (!contenedor || contenedor->window() != ventana || !contenedor->isVisible()) continue;
            if (!QRect(contenedor->mapTo(ventana, QPoint(0, 0)), contenedor->size()).contains(l)) continue;
            if (sesiones_.panelActivo() != panel->id()) sesiones_.fijarPanelActivo(panel->id());
        }
    }
    if (!sesiones_.mosaico().isEmpty()) {
        const QList<Pestana*> visibles = sesiones_.visibles();
        for (int i = 0; i < visibles.size(); ++i) {
            Pestana* p = visibles.at(i);
            QWidget* vista = p->vistaMostrada();
            if (!vista || vista->window() != ventana || !vista->isVisible()) continue;
            if (!QRect(vista->mapTo(ventana, QPoint(0, 0)), vista->size()).contains(l)) continue;
            const Panel* panel = sesiones_.panel();
            if (i == sesiones_.celdaActiva() && panel && panel->activa() == p->id()) break;
            sesiones_.fijarCeldaActiva(i);
            sesiones_.activar(p);
            break;
        }
    }

    // Tab chips and sidebar rows get the press themselves, before any list or the window.
    if (!(e->modifiers() & Qt::ControlModifier)) {
        ClicNativo::Vista* puente = ClicNativo::Vista::de(tocado);
        if (puente && puente->arrastreId()) {
            Depuracion::marca(QStringLiteral("monitor: clic en ficha, lo atiende la vista (evento consumido)"));
            if (!ventana->isActiveWindow()) {
                ventana->raise();
                ventana->activateWindow();
            }
            puente->seguir(e);
            return true;
        }
    }

    // A double click on a row of a file-browser table goes to its tab, which knows what the
    // row stands for; the table itself never sees it.
    if (e->type() == QEvent::MouseButtonDblClick) {
        QTableView* tabla = nullptr;
        for (QWidget* w = tocado; w && !tabla; w = w->parentWidget()) tabla = qobject_cast<QTableView*>(w);
        if (tabla) {
            for (Pestana* p : sesiones_.pestanas()) {
                if (p->tipo() != TipoPestana::sftp) continue;
                const int j = int(p->tablasSFTP().indexOf(tabla));
                if (j < 0) continue;
                const QModelIndex i = tabla->indexAt(tabla->viewport()->mapFrom(ventana, l));
                p->dobleClicSFTP(j == 0, i.isValid() ? i.row() : -1);
                return true;
            }
        }
    }

    // A double click in the top strip (where the title bar would be) zooms the window,
    // unless a text is being edited there.
    if (e->type() == QEvent::MouseButtonDblClick && l.y() < kFranjaZoom) {
        if (editandoTexto(ventana->focusWidget()) && ventana->focusWidget()->hasFocus()) return false;
        Ventana::ocuparPantalla(ventana);
        return true;
    }
    return false;
}

void MonitoresVentana::soltado() {
    if (!sesiones_.arrastrando()) return;
    QPointer<Sesiones> s(&sesiones_);
    QTimer::singleShot(kLimpiarArrastreMs, &sesiones_, [s] {
        if (s) s->fijarArrastrando(std::nullopt);
    });
}

bool MonitoresVentana::tecla(QWidget* ventana, QKeyEvent* e) {
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if ((e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) && mods == Qt::AltModifier) {
        if (auto* terminal = qobject_cast<EmuladorTerminal*>(ventana->focusWidget())) {
            // Shells' line editors take these as one word back and one word forward.
            terminal->enviar(e->key() == Qt::Key_Left ? QByteArray("\x1b" "b") : QByteArray("\x1b" "f"));
            return true;
        }
    }
    // Escape is not taken here: it goes to the innermost thing first (an open list, an edit),
    // and the settings window closes itself on one that nothing inside it took.
    return false;
}

namespace Ventana {
namespace {
bool& instalado() {
    static bool v = false;
    return v;
}
QPointer<MonitoresVentana>& instalados() {
    static QPointer<MonitoresVentana> m;
    return m;
}
}  // namespace

bool monitorInstalado() { return instalado(); }
MonitoresVentana* monitores() { return instalados(); }

void instalarDobleClic() {
    if (instalado()) return;
    instalado() = true;
    // It lives as long as the application (which takes it down with the main window).
    instalados() = new MonitoresVentana(Sesiones::compartidas(), qApp);
}

}  // namespace Ventana
