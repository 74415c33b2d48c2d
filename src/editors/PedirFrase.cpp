/*
 * Asks for a passphrase in a blocking modal dialog built on the stack: a bold title, an optional
 * explanation and a masked field above the accept and cancel buttons. exec() runs the dialog, the
 * field is read only if the user accepted, and the dialog is destroyed on return.
 */
#include "editors/PedirFrase.h"

#include "platform/Dialogos.h"
#include "browser/PedirNombre.h"
#include "platform/Texto.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

std::optional<QString> pedirFrase(const QString& titulo, const QString& texto) {
    // The dialog lives on the stack, so it and its child widgets are gone once the function
    // returns.
    QDialog dialogo(Dialogos::padre());
    Dialogos::comoDialogo(&dialogo);
    dialogo.setObjectName(QStringLiteral("pedirFrase"));
    dialogo.setWindowTitle(QStringLiteral("Pellmora"));
    dialogo.setModal(true);

    auto* capas = new QVBoxLayout(&dialogo);
    auto* mensaje = new QLabel(titulo, &dialogo);
    mensaje->setObjectName(QStringLiteral("mensaje"));
    mensaje->setTextFormat(Qt::PlainText);
    mensaje->setWordWrap(true);
    QFont negrita = mensaje->font();
    negrita.setBold(true);
    mensaje->setFont(negrita);
    capas->addWidget(mensaje);
    if (!texto.isEmpty()) {
        auto* explicacion = new QLabel(texto, &dialogo);
        explicacion->setObjectName(QStringLiteral("explicacion"));
        explicacion->setTextFormat(Qt::PlainText);
        explicacion->setWordWrap(true);
        capas->addWidget(explicacion);
    }

    auto* campo = new QLineEdit(&dialogo);
    campo->setObjectName(QStringLiteral("frase"));
    campo->setEchoMode(QLineEdit::Password);
    campo->setFixedSize(300, 24);
    capas->addWidget(campo);

    capas->addWidget(botonesAceptarCancelar(dialogo));
    // Focus is set before exec so that typing goes straight into the field.
    campo->setFocus();

    const bool aceptada = dialogo.exec() == QDialog::Accepted;
    // The passphrase leaves the field only as the answer; the field is cleared before the
    // dialog goes, so no copy outlives the call in a widget.
    std::optional<QString> frase;
    // On cancel, frase stays empty. On accept, empty text still gives an engaged optional holding
    // an empty string.
    if (aceptada) frase = campo->text();
    campo->clear();
    return frase;
}
