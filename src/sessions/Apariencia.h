#pragma once
// The appearance every terminal shares: the current colour theme, the background opacity of
// see-through themes and the user's custom theme, each kept in the settings. Applied to a
// terminal when its tab is made, and to every terminal and the main window on reaplicar().
#include "sessions/Tema.h"

#include <QColor>
#include <QObject>
#include <QString>

class EmuladorTerminal;
class Preferencias;
class Sesiones;

class Apariencia : public QObject {
    Q_OBJECT
public:
    // Over the given settings; `sesiones` is the model whose terminals reaplicar() themes.
    explicit Apariencia(Preferencias& prefs, Sesiones* sesiones = nullptr, QObject* padre = nullptr);

    static Apariencia& compartida();

    QString temaId() const { return temaId_; }
    // Stored at once; the caller re-applies.
    void fijarTemaId(const QString& id);
    double opacidad() const { return opacidad_; }
    void fijarOpacidad(double v);
    const Tema& personalizado() const { return personalizado_; }
    // Stored at once, and re-applied when the custom theme is the current one.
    void fijarPersonalizado(const Tema& t);

    Tema tema() const;
    // The tile area's background: the theme's, at the chosen opacity for a see-through theme.
    QColor fondoContenedor() const;
    // The terminal font size: "fuente" when above 0, else 13.
    double tamanoFuente() const;

    void aplicar(EmuladorTerminal* vista) const;
    void reaplicar();
    // The main window's opacity and background.
    void aplicarVentana() const;

    void fijarSesiones(Sesiones* s) { sesiones_ = s; }

Q_SIGNALS:
    void cambio();

private:
    Preferencias& prefs_;
    Sesiones* sesiones_;
    QString temaId_;
    double opacidad_;
    Tema personalizado_;
};
