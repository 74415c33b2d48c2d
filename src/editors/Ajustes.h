#pragma once
// The settings window: five tabs of controls bound straight to the settings, so every change
// is stored the moment it is made ("General", "Terminal", "SFTP", "Contraseñas", "Atajos").
// It also starts a sync pass, imports ~/.ssh/config, generates a password and opens the
// password history. The window opens on the tab chosen last, across runs.
#include "sessions/Tema.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class Apariencia;
class Atajos;
class HistorialClaves;
class Libreta;
class Nube;
class Preferencias;
class QTabWidget;

// A theme in miniature: a card in the theme's colours (over a checkerboard when the theme is
// see-through) and its name, marked when it is the current theme.
class MuestraTema : public QWidget {
    Q_OBJECT
public:
    MuestraTema(const Tema& tema, bool elegido, QWidget* padre = nullptr);

    void fijar(const Tema& tema, bool elegido);
    const Tema& tema() const { return tema_; }
    bool elegido() const { return elegido_; }

    std::function<void()> alElegir;

    // The checkerboard behind a see-through card: 8-point squares from the top-left corner,
    // drawn where row + column is even.
    static void tablero(QPainter& p, const QRectF& r);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    Tema tema_;
    bool elegido_ = false;
};

// A colour well without opacity: a click opens the colour chooser.
class BotonColor : public QWidget {
    Q_OBJECT
public:
    BotonColor(std::function<QColor()> leer, std::function<void(const QColor&)> escribir, QWidget* padre = nullptr);
    QColor color() const { return leer_(); }
    // What the chooser does when the user picks a colour.
    void elegir(const QColor& c) { escribir_(c); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::function<QColor()> leer_;
    std::function<void(const QColor&)> escribir_;
};

class Ajustes : public QWidget {
    Q_OBJECT
public:
    // The models this window edits; null: the app's shared ones.
    struct Entorno {
        Preferencias* preferencias = nullptr;
        Libreta* libreta = nullptr;
        Nube* nube = nullptr;
        Atajos* atajos = nullptr;
        Apariencia* apariencia = nullptr;
    };

    Ajustes();
    explicit Ajustes(Entorno entorno, QWidget* padre = nullptr);

    // Opens the app's settings window, or brings it to the front when it is open.
    static void mostrar();
    // The app's settings window while it is open (null otherwise).
    static Ajustes* abierta();

    // The tags of the five tabs, in order.
    static QStringList etiquetas();
    // The names of the eight ANSI colours, in order, as they stand.
    static const QStringList& nombresAnsi();

    QString pestana() const;
    // The password history sheet while it is shown.
    HistorialClaves* historial() const { return historial_; }
    void abrirHistorial();

    // How "Elegir…" asks for a folder (a folder chooser; nothing when cancelled).
    std::function<std::optional<QString>(QWidget*)> elegirCarpeta;

protected:
    // Escape that nothing inside took (an open list, an edit, a shortcut being recorded
    // close themselves first) closes the window.
    void keyPressEvent(QKeyEvent* e) override;

private:
    QWidget* general();
    QWidget* terminal();
    QWidget* archivos();
    QWidget* claves();
    QWidget* editorPersonalizado();

    // Runs `refrescar` now and whenever the setting changes, from here or elsewhere.
    void seguir(const QString& clave, QWidget* dueno, std::function<void()> refrescar);
    void refrescarNube();
    void refrescarApariencia();
    void cambiarPersonalizado(const std::function<void(Tema&)>& cambio);

    Preferencias& prefs_;
    Libreta& libreta_;
    Nube& nube_;
    Atajos& atajos_;
    Apariencia& apariencia_;

    QTabWidget* pestanas_ = nullptr;
    QHash<QString, QList<std::function<void()>>> refrescos_;
    QList<std::function<void()>> refrescosNube_;
    QList<std::function<void()>> refrescosApariencia_;
    QPointer<HistorialClaves> historial_;
};
