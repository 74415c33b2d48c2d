#pragma once
// The transfer queue the bar's button opens: every batch of the tab's remote models, newest
// first, each as a card with its direction, server and folder, summary, progress, cancel
// button and one row per file. Showing it marks every batch as seen.
#include <QFrame>
#include <QList>
#include <QPointer>

class ClienteSFTP;
class Lote;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class Transferencia;
class Vigia;

class TransferenciaVista : public QWidget {
    Q_OBJECT
public:
    explicit TransferenciaVista(Transferencia& t, QWidget* padre = nullptr);
    QString marca() const;
    QString detalle() const;
    bool conBarra() const;

private:
    void redibujar();
    QPointer<Transferencia> t_;
    QLabel* marca_ = nullptr;
    QLabel* nombre_ = nullptr;
    QProgressBar* barra_ = nullptr;
    QLabel* detalle_ = nullptr;
};

class LoteVista : public QFrame {
    Q_OBJECT
public:
    explicit LoteVista(Lote& lote, QWidget* padre = nullptr);
    Lote* lote() const { return lote_; }
    QString titulo() const;
    QString resumen() const;
    QPushButton* botonCancelar() const { return cancelar_; }
    QList<TransferenciaVista*> filas() const { return filas_; }

private:
    void redibujar();
    QPointer<Lote> lote_;
    QLabel* simbolo_ = nullptr;
    QLabel* titulo_ = nullptr;
    QPushButton* cancelar_ = nullptr;
    QLabel* resumen_ = nullptr;
    QProgressBar* barra_ = nullptr;
    QVBoxLayout* archivos_ = nullptr;
    QList<TransferenciaVista*> filas_;
};

class ColaVista : public QFrame {
    Q_OBJECT
public:
    ColaVista(const QList<ClienteSFTP*>& clientes, Vigia& vigia, QWidget* padre = nullptr);

    // The batches of all clients, newest first; equal starts keep the left-first order.
    static QList<Lote*> lista(const QList<ClienteSFTP*>& clientes);
    QList<LoteVista*> tarjetas() const { return tarjetas_; }
    QPushButton* botonLimpiar() const { return limpiar_; }
    bool vacia() const;

    void limpiarTerminadas();
    // Marks every batch of every client seen.
    void marcarVistos();

Q_SIGNALS:
    void cerrada();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void redibujar();
    QList<ClienteSFTP*> clientes() const;

    QList<QPointer<ClienteSFTP>> clientes_;
    QPointer<Vigia> vigia_;
    QPushButton* limpiar_ = nullptr;
    QLabel* nada_ = nullptr;
    QVBoxLayout* lista_ = nullptr;
    QList<LoteVista*> tarjetas_;
};
