#pragma once
// The transfer queue the bar's button opens: every batch of the tab's remote models, newest
// first, each as a card with its direction, server and folder, summary, progress, cancel
// button and one row per file. Showing it marks every batch as seen.
//
// A batch may hold tens of thousands of files and reports progress about ten times a
// second, so nothing here is rebuilt on a report: a card keeps its widgets and redraws its
// header, a file's row is a line of a list view that repaints only when that file changes,
// and the queue touches its cards only when the set or order of batches changes.
#include <QAbstractListModel>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

class ClienteSFTP;
class Lote;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class Transferencia;
class Vigia;

// The files of one batch as list rows, in inventory order. A change of one file marks its
// row alone as changed.
class ModeloArchivosLote : public QAbstractListModel {
    Q_OBJECT
public:
    enum Rol { TransferenciaRol = Qt::UserRole + 1, MarcaRol, DetalleRol, ActivaRol, FraccionRol };

    explicit ModeloArchivosLote(Lote& lote, QObject* padre = nullptr);
    int rowCount(const QModelIndex& padre = {}) const override;
    QVariant data(const QModelIndex& i, int rol = Qt::DisplayRole) const override;

private:
    void seguirArchivos();
    QPointer<Lote> lote_;
    QList<QPointer<Transferencia>> archivos_;
};

// The row of one file: its state mark, its name cut in the middle, a progress bar while it
// is being transferred, and its byte counts. Drawn, not built of widgets.
class TransferenciaVista : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TransferenciaVista(QObject* padre = nullptr);

    // The system symbol of a file's state ("ruedita": the small spinner of an active file).
    static QString marca(const Transferencia& t);
    // "29 % · 29 bytes de 100 bytes" while active, else the size alone.
    static QString detalle(const Transferencia& t);
    static int altoFila();

    void paint(QPainter* p, const QStyleOptionViewItem& opcion, const QModelIndex& i) const override;
    QSize sizeHint(const QStyleOptionViewItem& opcion, const QModelIndex& i) const override;

    // Whether the spinner of an active file is turning now.
    bool girando() const { return giro_->isActive(); }

private:
    const QPixmap& pixmap(const QString& marca) const;
    mutable QHash<QString, QPixmap> pixmaps_;
    QTimer* giro_;
    mutable QPointer<QWidget> girando_;
    mutable bool pintadaActiva_ = false;
};

class LoteVista : public QFrame {
    Q_OBJECT
public:
    explicit LoteVista(Lote& lote, QWidget* padre = nullptr);
    Lote* lote() const { return lote_; }
    QString titulo() const;
    QString resumen() const;
    QPushButton* botonCancelar() const { return cancelar_; }

    // What one file's row shows.
    struct Fila {
        QString marca;
        QString nombre;
        QString detalle;
        bool conBarra = false;
    };
    int cuantasFilas() const;
    Fila fila(int i) const;
    QListView* listaArchivos() const { return archivos_; }

    // Rows a card grows to at most (a widget's height has a ceiling); a longer batch
    // scrolls its rows inside the card.
    static constexpr int kFilasVisibles = 100000;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void redibujar();
    void ajustarTitulo();
    QPointer<Lote> lote_;
    QString tituloEntero_;
    QLabel* simbolo_ = nullptr;
    QLabel* titulo_ = nullptr;
    QPushButton* cancelar_ = nullptr;
    QLabel* resumen_ = nullptr;
    QProgressBar* barra_ = nullptr;
    QListView* archivos_ = nullptr;
    ModeloArchivosLote* modelo_ = nullptr;
    int colorSimbolo_ = -1;  // the last drawn: 0 accent, 1 red, 2 grey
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
