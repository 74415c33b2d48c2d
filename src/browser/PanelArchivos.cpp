/*
 * Builds one side of a tab and swaps its content: a selector button whose menu lists this machine
 * and the address-book servers, and under it a PanelRemoto or a PanelMac for whichever model the
 * tab holds for this side. Picking an entry goes through cambiar, which writes a new client, or
 * none, into the tab. Whenever the tab emits sftpCambio, alCambiarPestana compares the side's
 * model with modeloMostrado_, the model the current pane was built for. It rebuilds the pane only
 * when they differ, and otherwise just refreshes the titles.
 */
#include "browser/PanelArchivos.h"

#include "browser/PanelMac.h"
#include "browser/PanelRemoto.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/Pestana.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/NavegadorLocal.h"

#include <QCollator>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

PanelArchivos::PanelArchivos(Pestana& pestana, bool izquierdo, ContextoPanel contexto,
                             std::function<QList<Servidor>()> servidores, QWidget* padre)
    : QWidget(padre), pestana_(pestana), izquierdo_(izquierdo), contexto_(std::move(contexto)),
      servidores_(std::move(servidores)) {
    setObjectName(izquierdo ? QStringLiteral("ladoIzquierdo") : QStringLiteral("ladoDerecho"));
    caja_ = new QVBoxLayout(this);
    caja_->setContentsMargins(0, 0, 0, 0);
    caja_->setSpacing(0);
    construirPanel();
    connect(&pestana_, &Pestana::sftpCambio, this, &PanelArchivos::alCambiarPestana);
}

ClienteSFTP* PanelArchivos::cliente() const { return izquierdo_ ? pestana_.sftpIzquierda() : pestana_.sftpDerecha(); }

// Takes the list by value and returns the sorted copy. With case ignored, ["alpha", "Beta"] stays
// in that order, while a plain code-unit comparison would put "Beta" first because 'B' sorts
// before 'a'.
QList<Servidor> PanelArchivos::ordenMenu(QList<Servidor> servidores) {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(servidores.begin(), servidores.end(),
                     [&c](const Servidor& a, const Servidor& b) { return c.compare(a.titulo(), b.titulo()) < 0; });
    return servidores;
}

void PanelArchivos::construirPanel() {
    // A fresh selector every time: the pane owns it as the first item of its toolbar.
    selector_ = new QToolButton;
    selector_->setObjectName(QStringLiteral("selectorLado"));
    selector_->setAutoRaise(true);
    selector_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    selector_->setPopupMode(QToolButton::InstantPopup);
    QFont f = selector_->font();
    f.setWeight(QFont::DemiBold);
    selector_->setFont(f);
    auto* menu = new QMenu(selector_);
    menu->setObjectName(QStringLiteral("menuLado"));
    selector_->setMenu(menu);
    // Read from the address book each time it opens, so it always follows it.
    connect(menu, &QMenu::aboutToShow, this, &PanelArchivos::llenarMenuSelector);
    // The menu is filled once here so it already holds entries before its first opening;
    // aboutToShow refills it on every later opening.
    llenarMenuSelector();

    // The pane follows the tab: a server pane when the tab has a client for this side, otherwise
    // the local model of this side (local() on the left, localDerecha() on the right). The new
    // selector becomes the new pane's header.
    PanelTabla* nuevo = nullptr;
    if (ClienteSFTP* c = cliente()) {
        nuevo = new PanelRemoto(*c, contexto_, selector_);
        modeloMostrado_ = c;
    } else {
        NavegadorLocal* l = izquierdo_ ? pestana_.local() : pestana_.localDerecha();
        nuevo = new PanelMac(*l, contexto_, selector_);
        modeloMostrado_ = l;
    }
    // The old pane goes with deleteLater rather than delete. A handler that is still running
    // inside the old pane or its selector's menu is then not left holding a deleted object.
    if (panel_) {
        caja_->removeWidget(panel_);
        panel_->hide();
        panel_->deleteLater();
    }
    panel_ = nuevo;
    caja_->addWidget(panel_);
    actualizarSelector();
}

void PanelArchivos::actualizarSelector() {
    const ClienteSFTP* c = cliente();
    const QColor secundario(235, 235, 245, 153);
    selector_->setIcon(Simbolos::icono(c ? QStringLiteral("server.rack") : QStringLiteral("laptopcomputer"), secundario));
    selector_->setText(c ? Texto::visible(c->servidor().titulo()) : Texto::t("Esta Mac"));
    selector_->setToolTip(c ? c->servidor().destino()
                            : Texto::t("Elegir qué se muestra en este lado: esta Mac u otro servidor"));
}

void PanelArchivos::llenarMenuSelector() {
    QMenu* menu = selector_->menu();
    // Cleared first, otherwise each opening would add another copy of every entry.
    menu->clear();
    menu->addAction(Simbolos::icono(QStringLiteral("laptopcomputer")), Texto::t("Esta Mac"), this,
                    [this] { cambiar(std::nullopt); });
    menu->addSeparator();
    // With no address-book callback the menu shows only "Esta Mac". Each entry's lambda captures
    // its Servidor by value, so it keeps its own server after the loop ends.
    for (const Servidor& s : ordenMenu(servidores_ ? servidores_() : QList<Servidor>()))
        menu->addAction(Texto::visible(s.titulo()), this, [this, s] { cambiar(s); });
}

void PanelArchivos::cambiar(const std::optional<Servidor>& servidor) {
    // Cleared before the switch, because the selected paths belong to the machine being left.
    contexto_.fijarSeleccion({});
    ClienteSFTP* nuevo = servidor ? new ClienteSFTP(*servidor) : nullptr;
    // Choosing the side it already shows still starts it afresh.
    modeloMostrado_ = nullptr;
    if (izquierdo_) pestana_.fijarSftpIzquierda(nuevo);
    else pestana_.fijarSftpDerecha(nuevo);
    // No new model is made for this machine, so its existing local model is reloaded instead of
    // listed.
    if (!nuevo) {
        NavegadorLocal* l = izquierdo_ ? pestana_.local() : pestana_.localDerecha();
        if (l) l->recargar();
        return;
    }
    // Listed in the background; the pane shows the result when it comes.
    nuevo->listar();
}

void PanelArchivos::alCambiarPestana() {
    QObject* ahora = cliente();
    if (!ahora) ahora = izquierdo_ ? static_cast<QObject*>(pestana_.local()) : pestana_.localDerecha();
    // A side that still shows the same model keeps its pane, with its scroll position and
    // selection. A PanelRemoto is refreshed so a renamed address-book entry shows its new title in
    // the table header.
    if (ahora == modeloMostrado_ && panel_) {
        // The same machine, perhaps under a new name in the address book.
        actualizarSelector();
        if (auto* remoto = qobject_cast<PanelRemoto*>(panel_)) remoto->refrescar();
        return;
    }
    construirPanel();
}
