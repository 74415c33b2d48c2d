/*
 * A tool button that copies a value it asks its callback for at click time. An empty value gives
 * the system beep and the rechazado signal. Any other value goes through Contrasenas::copiar with
 * the secret flag, and copiado_ switches the icon to a green check for kMarcaMs. pintar redraws
 * from copiado_ after every change.
 */
#include "editors/BotonCopiar.h"

#include "editors/Contrasenas.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"

#include <QApplication>
#include <QTimer>

BotonCopiar::BotonCopiar(bool secreto, std::function<QString()> valor, QWidget* padre)
    : QToolButton(padre), secreto_(secreto), valor_(std::move(valor)) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(14, 14));
    setToolTip(secreto_ ? Texto::t("Copiar contraseña") : Texto::t("Copiar"));
    connect(this, &QToolButton::clicked, this, &BotonCopiar::pulsado);
    pintar();
}

void BotonCopiar::pulsado() {
    const QString texto = valor_ ? valor_() : QString();
    if (texto.isEmpty()) {
        QApplication::beep();
        Q_EMIT rechazado();
        return;
    }
    Contrasenas::copiar(texto, secreto_);
    copiado_ = true;
    pintar();
    // Each copy clears the mark on its own schedule; a later copy does not push it back.
    QTimer::singleShot(kMarcaMs, this, [this] {
        copiado_ = false;
        pintar();
    });
}

void BotonCopiar::pintar() {
    const QColor color = copiado_ ? QColor(0x30, 0xd1, 0x58) : QColor(255, 255, 255, 140);
    setIcon(Simbolos::icono(copiado_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), color, 14));
}
