#include "browser/Preguntas.h"

#include "browser/PedirNombre.h"
#include "platform/Texto.h"
#include "transfer/NombreArchivo.h"

#include <QMessageBox>
#include <QPushButton>

namespace Preguntas {

std::optional<QString> nombre(const QString& mensaje, const QString& inicial) {
    return pedirNombre(mensaje, inicial, NombreArchivo::problema);
}

bool confirmarBorrado(QWidget* padre, const QString& mensaje, const QString& informativo) {
    QMessageBox m(padre ? padre->window() : nullptr);
    m.setText(mensaje);
    m.setInformativeText(informativo);
    QPushButton* borrar = m.addButton(Texto::t("Borrar"), QMessageBox::DestructiveRole);
    m.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    m.setDefaultButton(borrar);
    m.exec();
    return m.clickedButton() == borrar;
}

}  // namespace Preguntas
