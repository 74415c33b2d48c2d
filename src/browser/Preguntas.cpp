/*
 * Holds the file panes' questions: a name prompt checked as a file name, a delete confirmation,
 * and the replace questions for one rename or for a batch of transfers. Each box is built over the
 * given widget's window, or the app's default parent when there is none. It runs modally, and the
 * answer is read from which button was clicked. The ...Sobre helpers wrap a widget into callbacks
 * for code that asks later.
 */
#include "browser/Preguntas.h"

#include "browser/PedirNombre.h"
#include "platform/Dialogos.h"
#include "platform/Texto.h"
#include "transfer/NombreArchivo.h"
#include "transfer/Remoto.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace Preguntas {

std::optional<QString> nombre(const QString& mensaje, const QString& inicial) {
    // NombreArchivo::problema is the validator, so a name it refuses keeps the prompt open with
    // its reason.
    return pedirNombre(mensaje, inicial, NombreArchivo::problema);
}

bool confirmarBorrado(QWidget* padre, const QString& mensaje, const QString& informativo) {
    QMessageBox m(padre ? padre->window() : Dialogos::padre());
    Dialogos::comoDialogo(&m);
    m.setText(mensaje);
    m.setInformativeText(informativo);
    QPushButton* borrar = m.addButton(Texto::t("Borrar"), QMessageBox::DestructiveRole);
    m.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    m.setDefaultButton(borrar);
    m.exec();
    // Escape or closing the box reports the reject button or none, never Borrar, so only an actual
    // choice of Borrar returns true.
    return m.clickedButton() == borrar;
}

bool reemplazarAlRenombrar(QWidget* padre, const QString& nombre, bool remoto) {
    QMessageBox m(padre ? padre->window() : Dialogos::padre());
    Dialogos::comoDialogo(&m);
    m.setObjectName(QStringLiteral("preguntaRenombrar"));
    m.setIcon(QMessageBox::Warning);
    m.setText(Texto::rellenar(Texto::t("Ya hay un archivo llamado «%@» en esta carpeta. ¿Reemplazarlo?"), {Remoto::visible(nombre)}));
    // remoto picks which of the two consequences the box states.
    m.setInformativeText(remoto ? Texto::t("En el servidor no hay papelera: lo que se reemplace se pierde.")
                                : Texto::t("Lo que se reemplace va a la papelera."));
    QPushButton* reemplazar = m.addButton(Texto::t("Reemplazar"), QMessageBox::DestructiveRole);
    QPushButton* cancelar = m.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    reemplazar->setObjectName(QStringLiteral("reemplazar"));
    cancelar->setObjectName(QStringLiteral("cancelar"));
    // Return keeps what stands there; only a click replaces it.
    m.setDefaultButton(cancelar);
    m.setEscapeButton(cancelar);
    m.exec();
    return m.clickedButton() == reemplazar;
}

std::function<bool(const QString&)> reemplazoSobre(QWidget* padre, bool remoto) {
    // The QPointer holds the widget weakly: if the widget is gone when the callback runs, the
    // pointer reads null and the box falls back to the app's default parent.
    return [p = QPointer<QWidget>(padre), remoto](const QString& nombre) { return reemplazarAlRenombrar(p, nombre, remoto); };
}

Transferencias::Reemplazo reemplazos(QWidget* padre, const QStringList& nombres, bool remoto) {
    QMessageBox m(padre ? padre->window() : Dialogos::padre());
    Dialogos::comoDialogo(&m);
    m.setObjectName(QStringLiteral("preguntaReemplazar"));
    m.setIcon(QMessageBox::Warning);
    const qsizetype n = nombres.size();
    m.setText(Texto::tn("¿Reemplazar %n elementos que ya existen?", n));
    QStringList vistos;
    // At most kNombresVisibles names are quoted and the rest are only counted; with a cap of 3 and
    // 5 names, the list ends in "y 2 más".
    for (const QString& nombre : nombres.mid(0, kNombresVisibles)) vistos << QStringLiteral("«") + nombre + QStringLiteral("»");
    QString lista = vistos.join(QStringLiteral(", "));
    if (n > kNombresVisibles) lista += QLatin1Char(' ') + Texto::tn("y %n más", n - kNombresVisibles);
    m.setInformativeText(lista + QStringLiteral("\n\n") +
                         (remoto ? Texto::t("En el servidor no hay papelera: lo que se reemplace se pierde.")
                                 : Texto::t("Lo que se reemplace va a la papelera.")));
    QPushButton* reemplazar = m.addButton(Texto::t("Reemplazar"), QMessageBox::DestructiveRole);
    QPushButton* omitir = m.addButton(Texto::t("Omitir"), QMessageBox::AcceptRole);
    QPushButton* cancelar = m.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    reemplazar->setObjectName(QStringLiteral("reemplazar"));
    omitir->setObjectName(QStringLiteral("omitir"));
    cancelar->setObjectName(QStringLiteral("cancelar"));
    // Return keeps what stands there; only a click replaces it.
    m.setDefaultButton(omitir);
    m.setEscapeButton(cancelar);
    m.exec();
    if (m.clickedButton() == reemplazar) return Transferencias::Reemplazo::reemplazar;
    if (m.clickedButton() == omitir) return Transferencias::Reemplazo::omitir;
    // Escape, closing the box and "Cancelar" all end here, since anything other than the two
    // chosen buttons counts as cancelling.
    return Transferencias::Reemplazo::cancelar;
}

// Uses the same weak capture as reemplazoSobre, while the remote flag comes from whoever calls the
// callback, batch by batch.
Transferencias::Preguntar preguntarSobre(QWidget* padre) {
    return [p = QPointer<QWidget>(padre)](const QStringList& nombres, bool remoto) { return reemplazos(p, nombres, remoto); };
}

}  // namespace Preguntas
