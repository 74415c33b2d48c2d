#pragma once
// The tab bar along the top of the tile area: one chip per tab of a panel, a button for a new
// local terminal, one to leave the split view, the window-drag strip, the update badge and a
// menu of all tabs; while the docked sidebar is hidden, also the button that slides the
// temporary sidebar in. It keeps no state: everything is read from the session model and the
// pending update, and every action goes back to them.
#include "app/ClicNativo.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class ActualizacionPendiente;
class ArrastreVentana;
class AvisoActualizacion;
class Panel;
class Pestana;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class Sesiones;

// One tab's chip.
class FichaPestana : public QWidget {
    Q_OBJECT
public:
    FichaPestana(Pestana* pestana, Sesiones& sesiones, QWidget* padre = nullptr);

    Pestana* pestana() const { return pestana_; }
    QUuid id() const { return id_; }
    void fijar(bool activa, bool atenuada, const QString& atajo);
    bool activa() const { return activa_; }
    bool atenuada() const { return atenuada_; }
    QString atajo() const { return atajo_; }
    QString titulo() const;
    QToolButton* botonCerrar() const { return cerrar_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Widths for chips that would like `deseos` within `disponible`: when they do not all fit,
    // the widest give way first, down to one common width, and none below `minimo`; so a
    // short title keeps its text while a long one is cut.
    static QList<int> repartir(const QList<int>& deseos, int disponible, int minimo);

    // The context menu's entries, in order.
    QList<ClicNativo::Opcion> menu() const;
    // The click bridge over the chip's body: click, double click, drag, menu, hover bubble.
    ClicNativo::Vista* clic() const { return clic_; }
    // Keeps a plain local shell as a saved terminal: the editor opens on a prepared record.
    void guardarTerminal();

Q_SIGNALS:
    void cambio();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QFont fuenteTitulo() const;
    void fijarClic();

    QPointer<Pestana> pestana_;
    QUuid id_;
    Sesiones& sesiones_;
    bool activa_ = false;
    bool atenuada_ = false;
    QString atajo_;
    QToolButton* cerrar_;
    QWidget* cuerpo_;
    ClicNativo::Vista* clic_;
};

class BarraPestanas : public QWidget {
    Q_OBJECT
public:
    BarraPestanas(Sesiones& sesiones, ActualizacionPendiente& actualizacion, QWidget* padre = nullptr);

    // What the tile area hands in at each update.
    void fijar(Panel* panel, bool mostrarBotonBarra);
    // The sidebar button: the temporary sidebar opens or closes.
    void fijarAlternarTemporal(std::function<void()> f) { alternarTemporal_ = std::move(f); }
    // Rebuilds from the model.
    void actualizar();

    QList<FichaPestana*> fichas() const;
    QToolButton* botonBarra() const { return botonBarra_; }
    QToolButton* botonNueva() const { return botonNueva_; }
    QToolButton* botonUnificar() const { return botonUnificar_; }
    QToolButton* botonTodas() const { return botonTodas_; }
    QMenu* menuTodas() const { return menuTodas_; }
    AvisoActualizacion* aviso() const { return aviso_; }
    ArrastreVentana* arrastre() const { return arrastre_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void instalar();
    void llenarMenu();
    // Gives each chip its share of the strip's room.
    void repartirFichas();

    Sesiones& sesiones_;
    ActualizacionPendiente& actualizacion_;
    QPointer<Panel> panel_;
    bool mostrarBotonBarra_ = false;
    std::function<void()> alternarTemporal_;

    QHBoxLayout* fila_;
    QHBoxLayout* tira_;
    QWidget* espacioBarra_;
    QToolButton* botonBarra_;
    QToolButton* botonNueva_;
    QToolButton* botonUnificar_;
    ArrastreVentana* arrastre_;
    AvisoActualizacion* aviso_;
    QToolButton* botonTodas_;
    QMenu* menuTodas_;
    QHash<QUuid, FichaPestana*> fichas_;
    QList<FichaPestana*> orden_;
};
