#include "app/Ventana.h"

#include <QPointer>
#include <QWidget>

namespace Ventana {
namespace {
QPointer<QWidget>& guardada() {
    static QPointer<QWidget> w;
    return w;
}
}  // namespace

QWidget* principal() { return guardada(); }
void fijarPrincipal(QWidget* ventana) { guardada() = ventana; }

}  // namespace Ventana
