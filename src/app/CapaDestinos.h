#pragma once
// The split drop zones over the content area: while a tab chip is dragged, "Lado a lado" and
// "Arriba y abajo" appear under the tab bar, following the chip; dropping the tab on one
// splits the window. While nothing is dragged the layer draws nothing and lets the mouse
// through to the tiles.
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class Sesiones;

// One drop zone.
class Destino : public QWidget {
    Q_OBJECT
public:
    Destino(QString texto, QString icono, Sesiones& sesiones, std::function<void(const QUuid&)> alSoltar,
            QWidget* padre = nullptr);

    QString texto() const { return texto_; }
    bool activo() const { return activo_; }
    void fijarActivo(bool v);
    // Over a light tile background the label and symbol are drawn dark.
    void fijarClaro(bool claro);
    bool encima() const { return encima_; }
    // A drag carrying text is over the zone (true) or has left it or been dropped (false).
    void sobre(bool v);
    // A drop of text: a tab's UUID, or a server's "srv:" and its UUID; anything that does not
    // read as a UUID does nothing.
    void soltar(const QString& texto);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString texto_;
    QString icono_;
    std::function<void(const QUuid&)> alSoltar_;
    bool activo_ = false;
    bool encima_ = false;
    bool claro_ = false;
};

class CapaDestinos : public QWidget {
    Q_OBJECT
public:
    CapaDestinos(Sesiones& sesiones, QSizeF caja, QWidget* padre = nullptr);

    bool activa() const { return activa_; }
    void fijarActiva(bool v);
    void fijarClaro(bool claro);
    // Places the zone box again (the dragged chip moved, or the layer did).
    void recolocar();

    Destino* ladoALado() const { return ladoALado_; }
    Destino* arribaYAbajo() const { return arribaYAbajo_; }
    QRect marcoCaja() const;

    // Where the zone box lies in a layer: `capa` is the layer's frame in window coordinates,
    // `ficha` the dragged chip's frame there, if known. The result is in layer coordinates.
    static QRectF colocar(const QRectF& capa, const std::optional<QRectF>& ficha, const QSizeF& caja);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    Sesiones& sesiones_;
    QSizeF caja_;
    bool activa_ = false;
    QWidget* contenedor_;
    Destino* ladoALado_;
    Destino* arribaYAbajo_;
};
