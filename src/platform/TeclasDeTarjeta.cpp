#include "platform/TeclasDeTarjeta.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>
#include <algorithm>

namespace {

// Modifiers that make a key another command (Ctrl+Tab, Alt+Return...): those pass by.
constexpr Qt::KeyboardModifiers kOtroComando = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

enum class Accion { ninguna, elegir, cancelar, adelante, atras };

Accion accionDe(const QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers();
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return (mods & ~Qt::KeypadModifier) == Qt::NoModifier ? Accion::elegir : Accion::ninguna;
    case Qt::Key_Escape: return mods == Qt::NoModifier ? Accion::cancelar : Accion::ninguna;
    // Shift+Tab comes as Backtab, or on some keyboards as Tab with Shift.
    case Qt::Key_Tab:
        if (mods & kOtroComando) return Accion::ninguna;
        return mods & Qt::ShiftModifier ? Accion::atras : Accion::adelante;
    case Qt::Key_Backtab: return mods & kOtroComando ? Accion::ninguna : Accion::atras;
    default: return Accion::ninguna;
    }
}

bool disponible(const QPushButton* b, const QWidget* tarjeta) {
    return b && b->isEnabled() && b->isVisibleTo(const_cast<QWidget*>(tarjeta));
}

}  // namespace

TeclasDeTarjeta::TeclasDeTarjeta(QWidget* tarjeta, QList<QPushButton*> respuestas)
    : QObject(tarjeta), tarjeta_(tarjeta), respuestas_(std::move(respuestas)) {
    tarjeta_->installEventFilter(this);
    for (QPushButton* b : respuestas_) b->installEventFilter(this);
}

void TeclasDeTarjeta::fijarPrimera(QPushButton* b) {
    primera_ = b;
    if (vista_) vista_->setFocusProxy(elegida());
}

QList<QPushButton*> TeclasDeTarjeta::visibles() const {
    QList<QPushButton*> r;
    for (QPushButton* b : respuestas_)
        if (disponible(b, tarjeta_)) r << b;
    return r;
}

QPushButton* TeclasDeTarjeta::elegida() const {
    const QList<QPushButton*> v = visibles();
    if (actual_ && v.contains(actual_.data())) return actual_;
    if (primera_ && v.contains(primera_.data())) return primera_;
    return v.isEmpty() ? nullptr : v.first();
}

void TeclasDeTarjeta::cubrir(QWidget* vista) {
    if (vista != vista_) soltarVista();
    vista_ = vista;
    if (!vista_) return;
    QWidget* foco = vista_->window()->focusWidget();
    const bool tenia = foco && (foco == vista_ || vista_->isAncestorOf(foco));
    vista_->setFocusProxy(elegida());
    if (tenia) tomarTeclado();
}

void TeclasDeTarjeta::soltarVista() {
    QWidget* vista = vista_;
    vista_ = nullptr;
    const bool teniamos = std::any_of(respuestas_.cbegin(), respuestas_.cend(), [](const QPushButton* b) { return b->hasFocus(); });
    // The next time the card comes up it starts from its first answer again.
    actual_ = nullptr;
    pendiente_ = false;
    if (!vista) return;
    if (respuestas_.contains(qobject_cast<QPushButton*>(vista->focusProxy()))) vista->setFocusProxy(nullptr);
    // The keys go back where they were before the card took them, not to whatever widget
    // comes next in the window once the card hides.
    if (teniamos && vista->isVisible() && vista->isEnabled()) vista->setFocus(Qt::OtherFocusReason);
}

void TeclasDeTarjeta::tomarTeclado() {
    QPushButton* b = elegida();
    if (!b || !tarjeta_->isVisible()) {
        pendiente_ = true;
        return;
    }
    pendiente_ = false;
    if (!b->hasFocus()) b->setFocus(Qt::OtherFocusReason);
}

void TeclasDeTarjeta::alMostrarse() {
    // Its tab came back from behind another: the view that had the keyboard went with the
    // tab it belongs to, and the keys would go nowhere.
    const QWidget* foco = tarjeta_->window()->focusWidget();
    const bool enNada = !foco || foco->window() != tarjeta_->window() || !foco->isVisible();
    if (pendiente_ || enNada) tomarTeclado();
}

void TeclasDeTarjeta::seguirFoco(QPushButton* b) {
    actual_ = b;
    if (vista_) vista_->setFocusProxy(b);
}

void TeclasDeTarjeta::moverFoco(QPushButton* desde, bool adelante) {
    const QList<QPushButton*> v = visibles();
    if (v.isEmpty()) return;
    const qsizetype i = v.indexOf(desde);
    const qsizetype n = v.size();
    QPushButton* siguiente = v[((i < 0 ? 0 : i) + (adelante ? 1 : n - 1)) % n];
    siguiente->setFocus(adelante ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TeclasDeTarjeta::eventFilter(QObject* o, QEvent* e) {
    if (o == tarjeta_) {
        if (e->type() == QEvent::Show) alMostrarse();
        return false;
    }
    auto* b = qobject_cast<QPushButton*>(o);
    if (!b || !respuestas_.contains(b)) return false;
    switch (e->type()) {
    case QEvent::FocusIn: seguirFoco(b); return false;
    case QEvent::ShortcutOverride:
        // Keys of the card first: no shortcut of the window takes Escape or Return from it.
        if (accionDe(static_cast<QKeyEvent*>(e)) != Accion::ninguna) e->accept();
        return false;
    case QEvent::KeyPress: break;
    default: return false;
    }
    switch (accionDe(static_cast<QKeyEvent*>(e))) {
    case Accion::ninguna: return false;
    case Accion::elegir:
        if (disponible(b, tarjeta_)) b->click();
        return true;
    case Accion::cancelar:
        if (!disponible(cancelar_, tarjeta_)) return false;
        cancelar_->click();
        return true;
    case Accion::adelante: moverFoco(b, true); return true;
    case Accion::atras: moverFoco(b, false); return true;
    }
    return false;
}
