#pragma once
// The tile area: the active panel's tab bar over the content area. The content area shows the
// welcome view while the active panel has no tab, else one tile, or two in a split when the
// window is split; each tile hosts its tab's view with the connection-failure card over it,
// and in a split a title strip. The split drop zones lie over the whole content area. Nothing
// here keeps state: it is rebuilt from the session model whenever that changes.
#include "addressbook/Modelos.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class ActualizacionPendiente;
class Apariencia;
class BarraPestanas;
class Bienvenida;
class CapaDestinos;
class ContenedorTerminales;
class Panel;
class Pestana;
class QLabel;
class QPushButton;
class QSplitter;
class Sesiones;
class TeclasDeTarjeta;

// The strip over a tile in a split: status dot, symbol, title and the tab's shortcut.
class TituloArea : public QWidget {
    Q_OBJECT
public:
    explicit TituloArea(QWidget* padre = nullptr);
    void fijar(Pestana* pestana, bool activa, const QString& atajo);
    // Drawn for a light tile background: dark text where white would vanish.
    void fijarClaro(bool claro);
    bool claro() const { return claro_; }
    Pestana* pestana() const { return pestana_; }
    bool activa() const { return activa_; }
    QString atajo() const { return atajo_; }

    // The symbol of a tab's strip.
    static QString simbolo(const Pestana& p);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QPointer<Pestana> pestana_;
    QList<QMetaObject::Connection> conexiones_;
    bool activa_ = false;
    bool claro_ = false;
    QString atajo_;
};

// A tile without a tab: "Área libre"; a double click opens a plain local terminal.
class AreaVacia : public QWidget {
    Q_OBJECT
public:
    AreaVacia(Sesiones& sesiones, QWidget* padre = nullptr);
    void fijarClaro(bool claro);

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    Sesiones& sesiones_;
    QLabel* simbolo_;
    QLabel* texto_;
};

// The card over a tab whose connection failed: what went wrong, retry, close; and when the
// server refused the stored password, a way to the server's editor to change it; when the
// server's key changed, a way to forget the old key once the user has read why it matters.
class AvisoFalla : public QWidget {
    Q_OBJECT
public:
    AvisoFalla(Sesiones& sesiones, QWidget* padre = nullptr);
    void fijar(Pestana* pestana);
    // Opens the server editor for a record.
    void fijarEditar(std::function<void(const Servidor&)> f) { editar_ = std::move(f); }
    QLabel* encabezado() const { return encabezado_; }
    QLabel* texto() const { return texto_; }
    QPushButton* reintentar() const { return reintentar_; }
    QPushButton* cambiarContrasena() const { return cambiarContrasena_; }
    // When the server's key changed: forgets the old one after a question, then retries.
    QPushButton* olvidarLlave() const { return olvidarLlave_; }
    // The answers to the question about an address that changed through sync.
    QPushButton* usarContrasena() const { return usar_; }
    QPushButton* sinContrasena() const { return sinElla_; }
    QPushButton* cerrar() const { return cerrar_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void refrescar();
    void abrirEditor();
    void preguntarOlvidarLlave();

    Sesiones& sesiones_;
    QPointer<Pestana> pestana_;
    QList<QMetaObject::Connection> conexiones_;
    std::function<void(const Servidor&)> editar_;
    QLabel* encabezado_;
    QLabel* texto_;
    QPushButton* reintentar_;
    QPushButton* cambiarContrasena_;
    QPushButton* olvidarLlave_;
    QPushButton* usar_;
    QPushButton* sinElla_;
    QPushButton* cerrar_;
    // Its keys: the focused button takes Return and Space, Escape closes the tab, Tab goes
    // round the buttons, and the tab's terminal, which has nothing to take keys for while the
    // card is up, hands the keyboard to it.
    TeclasDeTarjeta* teclas_;
};

// One tile: the view of Sesiones.visibles[indice].
class Celda : public QWidget {
    Q_OBJECT
public:
    Celda(Sesiones& sesiones, int indice, QWidget* padre = nullptr);
    void actualizar(bool barraAbierta);
    void fijarClaro(bool claro);

    int indice() const { return indice_; }
    Pestana* pestana() const { return pestana_; }
    TituloArea* titulo() const { return titulo_; }
    AreaVacia* vacia() const { return vacia_; }
    AvisoFalla* falla() const { return falla_; }
    ContenedorTerminales* contenedor() const { return contenedor_; }
    // A click anywhere in the tile makes it the active cell and its tab the active tab.
    void clic();

private:
    void colocar();
    bool eventFilter(QObject* o, QEvent* e) override;

    Sesiones& sesiones_;
    int indice_;
    QPointer<Pestana> pestana_;
    TituloArea* titulo_;
    QWidget* area_;
    AreaVacia* vacia_;
    AvisoFalla* falla_;
    ContenedorTerminales* contenedor_ = nullptr;
    QPointer<Panel> panelContenedor_;
};

class Paneles : public QWidget {
    Q_OBJECT
public:
    Paneles(Sesiones& sesiones, ActualizacionPendiente& actualizacion, Apariencia* apariencia,
            QWidget* padre = nullptr);

    void fijarBarraOculta(bool v);
    void fijarBarraTemporal(bool v);
    // The sidebar button of the tab bar.
    void fijarAlternarTemporal(std::function<void()> f);
    // The welcome view's buttons that open the server editor.
    // The failure card's way to a server whose stored password was refused, too.
    void fijarEditar(std::function<void(const Servidor&)> f);

    // Rebuilds now (changes of the model are gathered and rebuilt on the next turn).
    void actualizar();
    // The tile background the theme gives is a light one: what is drawn over it turns dark.
    bool fondoClaro() const;

    BarraPestanas* barra() const { return barra_; }
    Bienvenida* bienvenida() const { return bienvenida_; }
    CapaDestinos* destinos() const { return destinos_; }
    QSplitter* rejilla() const { return rejilla_; }
    QList<Celda*> celdas() const { return {celdas_[0], celdas_[1]}; }

protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void pedir();
    void vigilarPaneles();

    Sesiones& sesiones_;
    ActualizacionPendiente& actualizacion_;
    Apariencia* apariencia_;
    bool barraOculta_ = false;
    bool barraTemporal_ = false;
    bool pedido_ = false;
    std::function<void(const Servidor&)> editar_;

    BarraPestanas* barra_;
    QWidget* contenido_;
    Bienvenida* bienvenida_;
    QSplitter* rejilla_;
    Celda* celdas_[2];
    CapaDestinos* destinos_;
    QList<QPointer<Panel>> vigilados_;
    QList<QMetaObject::Connection> conexiones_;
};
