/*
 * Asks for one name in a dialog run with exec, so the call blocks until the user answers. The
 * label, the field, a hidden warning and the shared button box are stacked in one column. With a
 * validator, the box's accept goes through a check that can keep the dialog open, and the answer
 * is trimmed again once exec returns.
 */
#include "browser/PedirNombre.h"

#include "platform/Dialogos.h"
#include "addressbook/Libreta.h"
#include "platform/Texto.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

std::optional<QString> pedirNombre(const QString& mensaje, const QString& inicial,
                                   const std::function<std::optional<QString>(const QString&)>& validar) {
    QDialog dialogo(Dialogos::padre());
    Dialogos::comoDialogo(&dialogo);
    dialogo.setObjectName(QStringLiteral("pedirNombre"));
    dialogo.setWindowTitle(QStringLiteral("Pellmora"));
    dialogo.setModal(true);

    auto* capas = new QVBoxLayout(&dialogo);
    auto* texto = new QLabel(mensaje, &dialogo);
    texto->setObjectName(QStringLiteral("mensaje"));
    texto->setTextFormat(Qt::PlainText);
    texto->setWordWrap(true);
    capas->addWidget(texto);

    auto* campo = new QLineEdit(inicial, &dialogo);
    campo->setObjectName(QStringLiteral("nombre"));
    campo->setFixedSize(300, 24);
    capas->addWidget(campo);

    auto* aviso = new QLabel(&dialogo);
    aviso->setObjectName(QStringLiteral("aviso"));
    aviso->setTextFormat(Qt::PlainText);
    aviso->setWordWrap(true);
    aviso->setStyleSheet(QStringLiteral("color: #ff453a;"));
    aviso->hide();
    capas->addWidget(aviso);

    QDialogButtonBox* botones = botonesAceptarCancelar(dialogo);
    capas->addWidget(botones);
    if (validar) {
        // A refused name keeps the prompt open, saying why; an empty one still answers nothing.
        QObject::disconnect(botones, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
        // Capturing the locals by reference holds because exec below keeps them alive until the
        // dialog is done.
        QObject::connect(botones, &QDialogButtonBox::accepted, &dialogo, [&] {
            const QString nombre = recortarEspacios(campo->text());
            if (!nombre.isEmpty())
                if (const auto mal = validar(nombre)) {
                    aviso->setText(*mal);
                    aviso->show();
                    // Grows the dialog so the warning that just appeared fits.
                    dialogo.adjustSize();
                    campo->setFocus();
                    return;
                }
            dialogo.accept();
        });
        // textEdited fires only for the user's own typing, so the warning goes as soon as they
        // change the name.
        QObject::connect(campo, &QLineEdit::textEdited, aviso, &QWidget::hide);
    }

    // Selecting the initial text lets the first keystroke replace it.
    campo->selectAll();
    campo->setFocus();

    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    // The address book's own trimming: only horizontal white space goes, so what comes back
    // is the name the store would keep.
    const QString nombre = recortarEspacios(campo->text());
    // A name of only blanks and tabs trims to empty here and counts as cancelled.
    if (nombre.isEmpty()) return std::nullopt;
    return nombre;
}

// The box is parented to the dialog so it goes with it; making Aceptar the default lets Return
// accept.
QDialogButtonBox* botonesAceptarCancelar(QDialog& dialogo) {
    auto* botones = new QDialogButtonBox(&dialogo);
    auto* aceptar = botones->addButton(Texto::t("Aceptar"), QDialogButtonBox::AcceptRole);
    botones->addButton(Texto::t("Cancelar"), QDialogButtonBox::RejectRole);
    aceptar->setDefault(true);
    QObject::connect(botones, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
    QObject::connect(botones, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
    return botones;
}
