/*
 * Holds the theme id, the window opacity and the custom theme, read from preferences when built
 * and written back by each setter, which then signals cambio. tema() resolves the id to the custom
 * theme or to a named one. aplicar pushes font and colours into one terminal view and repaints the
 * main window. reaplicar does this for every terminal tab.
 */
#include "sessions/Apariencia.h"

#include "app/Ventana.h"
#include "platform/EmuladorTerminal.h"
#include "platform/Preferencias.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

Apariencia::Apariencia(Preferencias& prefs, Sesiones* sesiones, QObject* padre)
    : QObject(padre),
      prefs_(prefs),
      sesiones_(sesiones),
      temaId_(prefs.texto(QStringLiteral("tema"), QStringLiteral("vidrio-oscuro"))),
      opacidad_(prefs.numero(QStringLiteral("opacidad"), 0)),
      personalizado_(Tema::cargarPersonalizado(prefs)) {
    // A missing, zero, negative or NaN opacity falls back to 0.6; the negated test also catches
    // NaN.
    if (!(opacidad_ > 0)) opacidad_ = 0.6;
}

void Apariencia::fijarTemaId(const QString& id) {
    temaId_ = id;
    // This setter only stores and signals; it applies nothing to the views.
    prefs_.fijar(QStringLiteral("tema"), id);
    Q_EMIT cambio();
}

void Apariencia::fijarOpacidad(double v) {
    opacidad_ = v;
    prefs_.fijar(QStringLiteral("opacidad"), v);
    Q_EMIT cambio();
}

void Apariencia::fijarPersonalizado(const Tema& t) {
    personalizado_ = t;
    Tema::guardar(t, prefs_);
    Q_EMIT cambio();
    // Repaints only while the custom theme is the active one. reaplicar emits cambio a second
    // time.
    if (temaId_ == QLatin1String("personalizado")) reaplicar();
}

Tema Apariencia::tema() const {
    return temaId_ == QLatin1String("personalizado") ? personalizado_ : Tema::por(temaId_, prefs_);
}

QColor Apariencia::fondoContenedor() const {
    const Tema t = tema();
    QColor c = Tema::ns(t.fondo);
    // Opacity only changes translucent themes; an opaque theme keeps the alpha its colour has.
    if (t.traslucido) c.setAlphaF(float(opacidad_));
    return c;
}

double Apariencia::tamanoFuente() const {
    const double f = prefs_.numero(QStringLiteral("fuente"), 0);
    // A missing or non-positive size gives 13 points.
    return f > 0 ? f : 13;
}

void Apariencia::aplicar(EmuladorTerminal* vista) const {
    if (!vista) return;
    const Tema t = tema();
    QFont fuente;
    // Uses Menlo where it is installed, and otherwise the system's fixed-width font at normal
    // weight.
    if (QFontDatabase::hasFamily(QStringLiteral("Menlo"))) {
        fuente = QFont(QStringLiteral("Menlo"));
    } else {
        fuente = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fuente.setWeight(QFont::Normal);
    }
    fuente.setPointSizeF(tamanoFuente());
    vista->fijarFuente(fuente);
    QColor fondo = Tema::ns(t.fondo);
    // A translucent theme's terminal paints no background of its own, so whatever lies behind it
    // shows.
    fondo.setAlphaF(t.traslucido ? 0.0f : 1.0f);
    vista->fijarColorFondo(fondo);
    vista->fijarColorTexto(Tema::ns(t.texto));
    vista->fijarColorCursor(Tema::ns(t.cursor));
    vista->fijarPaleta(t.paleta());
    vista->fijarOpcionComoMeta(false);
    // Each call also repaints the main window, so reaplicar repaints it once per terminal and once
    // more.
    aplicarVentana();
}

void Apariencia::aplicarVentana() const {
    QWidget* w = Ventana::principal();
    if (!w) return;
    const Tema t = tema();
    // A window sees through only when it was made translucent before its native window
    // existed, which Ventana::configurar does only where the window system composites.
    // Elsewhere a see-through theme's colours are laid over the opaque window colour.
    const bool transparente = t.traslucido && w->testAttribute(Qt::WA_TranslucentBackground);
    QPalette p = w->palette();
    QColor fondo = Tema::ns(t.fondo);
    if (t.traslucido) fondo = transparente ? QColor(Qt::transparent) : QApplication::palette().color(QPalette::Window);
    p.setColor(QPalette::Window, fondo);
    w->setPalette(p);
    // With a transparent colour, filling is turned off so the window paints nothing over what lies
    // behind it.
    w->setAutoFillBackground(!transparente);
}

void Apariencia::reaplicar() {
    // Without sessions only the window is repainted.
    if (sesiones_)
        for (Pestana* p : sesiones_->pestanas())
            if (p->tipo() == TipoPestana::terminal) aplicar(p->vista());
    aplicarVentana();
    Q_EMIT cambio();
}
