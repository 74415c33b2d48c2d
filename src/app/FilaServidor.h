#pragma once
// One entry of the sidebar: a status dot with its sentence, the title and the target, and
// small marks for a persistent session, a stored password and a jump host. It only draws;
// the sidebar lays its click bridge over it. The dot follows the activity log and the live
// persistent sessions as they change. The sidebar keeps rows only for the entries in sight
// and hands a row another entry as the list scrolls (`fijar`).
#include "addressbook/Modelos.h"

#include <QColor>
#include <QWidget>

class Actividad;
class QLabel;
class SesionesTmux;

class FilaServidor : public QWidget {
    Q_OBJECT
public:
    FilaServidor(const Servidor& servidor, Actividad& actividad, SesionesTmux& tmux, QWidget* padre = nullptr);

    // Shows another entry.
    void fijar(const Servidor& servidor);
    const Servidor& servidor() const { return servidor_; }
    // The target as the row writes it: `destino`, and ":port" for a remote server off 22.
    static QString destinoDe(const Servidor& s);
    // A saved local terminal whose persistent session is alive.
    bool viva() const;

    // What the row shows.
    QColor colorPunto() const;
    QString ayudaPunto() const;
    QString textoTitulo() const;
    QString textoDestino() const;
    // The symbols shown at the end, in order ("pin.fill", "terminal", "key.fill",
    // "arrow.triangle.branch").
    QStringList simbolos() const;

    void fijarSeleccionada(bool v);
    bool seleccionada() const { return seleccionada_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void refrescarPunto();

    Servidor servidor_;
    Actividad& actividad_;
    SesionesTmux& tmux_;
    class QHBoxLayout* fila_ = nullptr;
    QList<QLabel*> marcas_;
    QWidget* punto_ = nullptr;
    QLabel* titulo_ = nullptr;
    QLabel* destino_ = nullptr;
    QStringList simbolos_;
    bool seleccionada_ = false;
};
