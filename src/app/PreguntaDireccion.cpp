#include "app/PreguntaDireccion.h"

#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "platform/Dialogos.h"
#include "platform/Texto.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace PreguntaDireccion {

std::optional<Servidor> resolver(const Servidor& dado, const Libreta& libreta, QWidget* padre) {
    // With what this machine holds for it, as a connection takes it.
    const Servidor s = libreta.paraConectar(dado);
    if (s.esLocal) return s;
    const QList<Servidor>& libro = libreta.servidores();
    const bool enLibro = std::any_of(libro.cbegin(), libro.cend(), [&](const Servidor& x) { return x.id == s.id; });
    // Only an entry of the book is what sync can change; a record from elsewhere is asked
    // about when it would take a stored secret along.
    if (!enLibro && Direcciones::secreto(s) == Direcciones::Secreto::ninguno) return s;
    const QString carpeta = libreta.carpetaDeDatos();
    const std::optional<Direcciones::Pendiente> p = Direcciones::pendiente(carpeta, s);
    if (!p) return s;
    const Direcciones::Revision& r = p->revision;
    if (p->rechazada) return Direcciones::sinLoNoConfirmado(s, r);

    QMessageBox caja(padre ? padre : Dialogos::padre());
    caja.setObjectName(QStringLiteral("preguntaDireccion"));
    Dialogos::comoDialogo(&caja);
    caja.setIcon(QMessageBox::Warning);
    caja.setWindowTitle(QStringLiteral("Pellmora"));
    caja.setTextFormat(Qt::PlainText);
    caja.setText(Direcciones::pregunta(s, r, libreta));
    QPushButton* usar = caja.addButton(Direcciones::botonUsar(s), QMessageBox::AcceptRole);
    usar->setObjectName(QStringLiteral("usar"));
    QPushButton* sinElla = caja.addButton(Direcciones::botonSinElla(s), QMessageBox::DestructiveRole);
    sinElla->setObjectName(QStringLiteral("sinElla"));
    QPushButton* cancelar = caja.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    cancelar->setObjectName(QStringLiteral("cancelar"));
    caja.setDefaultButton(cancelar);
    caja.setEscapeButton(cancelar);
    caja.exec();
    if (caja.clickedButton() == usar) {
        Direcciones::aceptar(carpeta, s);
        return s;
    }
    if (caja.clickedButton() == sinElla) {
        Direcciones::rechazar(s);
        return Direcciones::sinLoNoConfirmado(s, r);
    }
    return std::nullopt;
}

}  // namespace PreguntaDireccion
