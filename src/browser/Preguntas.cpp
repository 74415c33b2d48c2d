#include "browser/Preguntas.h"

#include "browser/PedirNombre.h"
#include "platform/Texto.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Preguntas {

std::optional<QString> nombre(const QString& mensaje, const QString& inicial) { return pedirNombre(mensaje, inicial); }

void nuevaCarpeta(QWidget* padre, const QString& titulo, std::function<void(const QString&)> alAceptar) {
    auto* d = new QDialog(padre ? padre->window() : nullptr);
    d->setObjectName(QStringLiteral("hojaNuevaCarpeta"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowModality(Qt::WindowModal);
    d->setFixedWidth(360);
    auto* v = new QVBoxLayout(d);
    v->setContentsMargins(18, 18, 18, 18);
    v->setSpacing(12);
    auto* t = new QLabel(titulo);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    v->addWidget(t);
    auto* campo = new QLineEdit;
    campo->setPlaceholderText(Texto::t("Nombre"));
    v->addWidget(campo);
    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    auto* cancelar = new QPushButton(Texto::t("Cancelar"));
    auto* crear = new QPushButton(Texto::t("Crear"));
    crear->setDefault(true);
    crear->setEnabled(false);
    fila->addWidget(cancelar);
    fila->addWidget(crear);
    v->addLayout(fila);
    QObject::connect(campo, &QLineEdit::textChanged, crear, [crear](const QString& s) { crear->setEnabled(!s.isEmpty()); });
    auto aceptar = [d, campo, alAceptar] {
        if (campo->text().isEmpty()) return;
        const QString nombre = campo->text();
        if (alAceptar) alAceptar(nombre);
        d->accept();
    };
    QObject::connect(crear, &QPushButton::clicked, d, aceptar);
    QObject::connect(campo, &QLineEdit::returnPressed, d, aceptar);
    QObject::connect(cancelar, &QPushButton::clicked, d, &QDialog::reject);
    d->open();
    campo->setFocus();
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
