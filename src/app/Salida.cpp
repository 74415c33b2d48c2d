#include "app/Salida.h"

#include "app/Ventana.h"
#include "platform/Texto.h"
#include "sessions/Cierre.h"
#include "sessions/Sesiones.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace Salida {
namespace {

// Once the quit is decided every window closes without a question: Qt closes the windows
// on its way out, and the answer already given stands for all of them.
bool decidida = false;

bool preguntar() {
    Sesiones& s = Sesiones::compartidas();
    // Over the main window, with the button that says what it does.
    return Cierre::confirmar(Ventana::principal(), s.vecinos().preferencias, s.pestanas(), Texto::t("¿Salir de Pellmora?"),
                             true);
}

class Guardia : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override {
        if (evento->type() != QEvent::Close || decidida) return QObject::eventFilter(objeto, evento);
        if (!preguntar()) {
            evento->ignore();
            return true;
        }
        decidida = true;
        return QObject::eventFilter(objeto, evento);
    }
};

}  // namespace

void pedir() {
    if (!decidida && !preguntar()) return;
    decidida = true;
    QCoreApplication::quit();
}

void porSenal() { sinPreguntar(); }

void sinPreguntar(int estado) {
    decidida = true;
    // quit() closes the windows first, which passes the guard now that the quit is decided;
    // a status of its own needs exit(), which leaves them to be destroyed with the app.
    if (estado == 0) QCoreApplication::quit();
    else QCoreApplication::exit(estado);
}

void vigilar(QWidget* ventana) { ventana->installEventFilter(new Guardia(ventana)); }

}  // namespace Salida
