/*
 * Turns the shortcut field's key presses into an Atajos::Atajo while it is recording. A click
 * starts recording. event() sends every key press to keyPressEvent, which skips bare modifiers,
 * ends on Escape, beeps on a combination without ⌘, and otherwise ends recording and hands the
 * combination from desdeEvento to alCapturar. Losing the focus ends recording silently. paintEvent
 * shows whether recording is on.
 */
#include "app/CapturaAtajo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

CapturaAtajo::CapturaAtajo(QWidget* padre) : QWidget(padre) {
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void CapturaAtajo::mousePressEvent(QMouseEvent* e) {
    capturando_ = true;
    // Key presses only reach the field once it has the focus.
    if (window()) setFocus(Qt::MouseFocusReason);
    update();
    e->accept();
}

void CapturaAtajo::parar() {
    capturando_ = false;
    update();
    if (hasFocus()) clearFocus();
}

void CapturaAtajo::pitar() {
    QApplication::beep();
    Q_EMIT rechazada();
}

bool CapturaAtajo::event(QEvent* e) {
    // While recording, Tab and the window's own shortcuts are keys like any other.
    if (capturando_ && e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    // Sending the press straight to keyPressEvent keeps Tab from moving the focus away.
    if (capturando_ && e->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return QWidget::event(e);
}

Atajos::Atajo CapturaAtajo::desdeEvento(const QKeyEvent* e) {
    Atajos::Atajo a;
    const Qt::KeyboardModifiers m = e->modifiers();
    // Shift alone adds nothing; with Ctrl it turns control into comando, so the two never appear
    // together.
    if ((m & Qt::ControlModifier) && (m & Qt::ShiftModifier)) a.modificadores |= Atajos::comando;
    else if (m & Qt::ControlModifier) a.modificadores |= Atajos::control;
    if (m & Qt::AltModifier) a.modificadores |= Atajos::opcion;

    const int k = e->key();
    char16_t u = 0;
    switch (k) {
    case Qt::Key_Up: u = 0xF700; break;
    case Qt::Key_Down: u = 0xF701; break;
    case Qt::Key_Left: u = 0xF702; break;
    case Qt::Key_Right: u = 0xF703; break;
    case Qt::Key_Backspace: u = 0x7F; break;
    case Qt::Key_Delete: u = 0xF728; break;
    case Qt::Key_Home: u = 0xF729; break;
    case Qt::Key_End: u = 0xF72B; break;
    case Qt::Key_PageUp: u = 0xF72C; break;
    case Qt::Key_PageDown: u = 0xF72D; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: u = u'\r'; break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: u = u'\t'; break;
    default:
        // F1 gives 0xF704, and F3 gives 0xF704 + 2 = 0xF706.
        if (k >= Qt::Key_F1 && k <= Qt::Key_F24) u = char16_t(0xF704 + (k - Qt::Key_F1));
        else if (k >= 0x20 && k < 0x10000 && k != Qt::Key_unknown) u = char16_t(k);
        break;
    }
    // Letter keys arrive as upper-case codes: Key_A (0x41) is recorded as "a".
    if (u) a.tecla = QString(QChar(u)).toLower();
    return a;
}

void CapturaAtajo::keyPressEvent(QKeyEvent* e) {
    if (!capturando_) {
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
    if (e->key() == Qt::Key_Escape) {
        parar();
        return;
    }
    // Modifier keys arrive here as presses of their own on the way to a combination.
    switch (e->key()) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return;
    default: break;
    }
    const Atajos::Atajo a = desdeEvento(e);
    if (a.tecla.isEmpty() || !(a.modificadores & Atajos::comando)) {
        pitar();
        return;
    }
    // A copy of the callback still runs if the handler reassigns alCapturar. Recording has already
    // ended by the time the handler runs.
    const auto accion = alCapturar;
    parar();
    if (accion) accion(a);
}

void CapturaAtajo::focusOutEvent(QFocusEvent* e) {
    capturando_ = false;
    update();
    QWidget::focusOutEvent(e);
}

void CapturaAtajo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1 px frame on whole pixels inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor relleno, borde;
    if (capturando_) {
        const QColor acento = palette().color(QPalette::Highlight);
        relleno = acento;
        relleno.setAlphaF(0.25);
        borde = acento;
    } else {
        relleno = QColor(255, 255, 255);
        relleno.setAlphaF(0.06);
        borde = QColor(255, 255, 255);
        borde.setAlphaF(0.12);
    }
    p.setBrush(relleno);
    p.setPen(QPen(borde, 1));
    p.drawRoundedRect(r, 5, 5);
}
