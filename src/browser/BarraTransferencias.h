#pragma once
// The left end of a file-browser tab's bottom row: the status line of the panes, or the batch
// being transferred with its progress; the number of the tab's batches; and the button that
// opens the transfer queue.
#include "platform/Fecha.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class ClienteSFTP;
class ColaVista;
class Lote;
class QLabel;
class QProgressBar;
class QToolButton;
class Vigia;

class BarraTransferencias : public QWidget {
    Q_OBJECT
public:
    explicit BarraTransferencias(Reloj reloj = relojDelSistema(), QWidget* padre = nullptr);
    ~BarraTransferencias() override;

    void fijar(const QList<ClienteSFTP*>& clientes, bool ocupado, const QString& estado, bool hayError);

    // The batch the bar shows: the first unfinished one, left client first; else the newest
    // finished batch that nobody has seen and that started less than a minute ago.
    Lote* loteVisible() const;
    int cuantos() const;
    Vigia* vigia() const { return vigia_; }

    // What a person sees.
    QToolButton* botonCola() const { return botonCola_; }
    QString textoCuenta() const;
    QString textoLinea() const;
    // The line as drawn when the bar is too narrow for it: a summary shortened in the name of
    // the file under way, a failure in whole sentences, its first one over more lines where
    // it needs them (separated here by line feeds).
    QString textoLineaVisible() const;
    bool lineaEnRojo() const;
    bool conProgreso() const;
    bool conRuedita() const;
    bool mostrandoCola() const { return mostrarCola_; }
    ColaVista* cola() const;

    void alternarCola();
    // Draws the bar again from the models.
    void redibujar();

    static constexpr double kSegundosVisible = 60.0;

private:
    void fijarMostrarCola(bool v);

    Reloj reloj_;
    QList<QPointer<ClienteSFTP>> clientes_;
    bool ocupado_ = false;
    QString estado_;
    bool hayError_ = false;
    // Finished batches that a later error of their panes has taken the bar from.
    QList<QPointer<Lote>> tapados_;
    Vigia* vigia_ = nullptr;
    bool mostrarCola_ = false;
    QPointer<ColaVista> cola_;
    QColor colorCola_;

    QToolButton* botonCola_ = nullptr;
    QLabel* cuenta_ = nullptr;
    QToolButton* botonLote_ = nullptr;
    QLabel* resumen_ = nullptr;
    QProgressBar* barra_ = nullptr;
    QWidget* ruedita_ = nullptr;
    QLabel* estadoEtiqueta_ = nullptr;
    QToolButton* detener_ = nullptr;
};
