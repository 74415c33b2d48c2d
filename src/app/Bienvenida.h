#pragma once
// What the content area shows while the active panel has no tab: the app's name, how to
// start, and buttons for a plain local terminal, a new saved terminal and a new server.
#include "addressbook/Modelos.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class Sesiones;

class Bienvenida : public QWidget {
    Q_OBJECT
public:
    // `editar` opens the server editor on the given entry.
    Bienvenida(Sesiones& sesiones, std::function<void(const Servidor&)> editar, QWidget* padre = nullptr);

    QPushButton* botonTerminal() const { return terminal_; }
    QPushButton* botonNuevaTerminal() const { return nuevaTerminal_; }
    QPushButton* botonNuevoServidor() const { return nuevoServidor_; }
    // Over a light theme's background the symbol, the name and the sentence are drawn dark.
    void fijarClaro(bool claro);

private:
    Sesiones& sesiones_;
    std::function<void(const Servidor&)> editar_;
    QLabel* simbolo_;
    QLabel* titulo_;
    QLabel* ayuda_;
    bool claro_ = false;
    QPushButton* terminal_;
    QPushButton* nuevaTerminal_;
    QPushButton* nuevoServidor_;
};
