#include "app/Aviso.h"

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
    QMessageBox caja(QApplication::activeWindow());
    caja.setIcon(QMessageBox::NoIcon);
    caja.setWindowTitle(QStringLiteral("Pellmora"));
    caja.setText(texto);
    caja.addButton(Texto::t("OK"), QMessageBox::AcceptRole);
    caja.exec();
}

void fijarDestino(std::function<void(const QString&)> d) { destino() = std::move(d); }

}  // namespace Aviso
