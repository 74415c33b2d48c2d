#include "app/Aviso.h"

#include "platform/Dialogos.h"
#include "platform/Texto.h"

#include <QApplication>
#include <QMessageBox>

namespace Aviso {
namespace {
std::function<void(const QString&)>& destino() {
    static std::function<void(const QString&)> d;
    return d;
}
}  // namespace

void mostrar(const QString& texto) {
    if (destino()) {
        destino()(texto);
        return;
    }
    QMessageBox caja(Dialogos::padre());
    Dialogos::comoDialogo(&caja);
    caja.setIcon(QMessageBox::NoIcon);
    caja.setWindowTitle(QStringLiteral("Pellmora"));
    caja.setText(texto);
    // The word every other dialog of the app uses for its plain answer.
    caja.addButton(Texto::t("Aceptar"), QMessageBox::AcceptRole);
    caja.exec();
}

void fijarDestino(std::function<void(const QString&)> d) { destino() = std::move(d); }

}  // namespace Aviso
