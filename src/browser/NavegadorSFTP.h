#pragma once
// The file browser of one tab: its two sides in a draggable split, each this machine or a
// server, and under them the status and transfer bar and the two buttons that copy the
// selection of one side to the other. It keeps only view state (the two selections and the
// split's share); everything about files lives in the tab's pane models.
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class BarraTransferencias;
class ClienteSFTP;
class DivisorH;
class NavegadorLocal;
class PanelArchivos;
class Pestana;
class QPushButton;

class NavegadorSFTP : public QWidget {
    Q_OBJECT
public:
    explicit NavegadorSFTP(Pestana& pestana, QWidget* padre = nullptr);

    Pestana& pestana() const { return pestana_; }
    const QSet<QString>& selIzq() const { return selIzq_; }
    const QSet<QString>& selDer() const { return selDer_; }
    double fraccion() const { return fraccion_; }

    // The tab's remote models, left first (none, one or two).
    QList<ClienteSFTP*> clientes() const;
    bool ocupado() const;
    bool hayError() const;
    QString estado() const;

    // "Subir →", "← Bajar", "Copiar →"...: the verb follows which sides show servers.
    QString etiqueta(bool deIzquierda) const;
    // Copies one side's selection to the other side, in the background.
    void transferir(bool deIzquierda);

    PanelArchivos* lado(bool izquierdo) const { return izquierdo ? izquierda_ : derecha_; }
    DivisorH* divisor() const { return divisor_; }
    BarraTransferencias* barra() const { return barra_; }
    QPushButton* boton(bool deIzquierda) const { return deIzquierda ? aDerecha_ : aIzquierda_; }

    void fijarSeleccion(bool izquierdo, const QSet<QString>& sel);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Recomputes the status, the button titles and their state, and follows the models.
    void refrescar();
    void seguirModelos();

    Pestana& pestana_;
    QSet<QString> selIzq_;
    QSet<QString> selDer_;
    double fraccion_ = 0.5;
    DivisorH* divisor_ = nullptr;
    PanelArchivos* izquierda_ = nullptr;
    PanelArchivos* derecha_ = nullptr;
    BarraTransferencias* barra_ = nullptr;
    QPushButton* aDerecha_ = nullptr;
    QPushButton* aIzquierda_ = nullptr;
    QList<QMetaObject::Connection> conexiones_;
    // The pane whose error came last: the status line shows the newest failure, not an older
    // one of a pane that happens to come first.
    QPointer<QObject> ultimoError_;
    // When each pane's error came and when the last one cleared (a later success), in the order
    // they happened: an error older than a later success stays off the status line.
    QHash<const QObject*, quint64> cuandoError_;
    quint64 cambios_ = 0;
    quint64 ultimoExito_ = 0;
    // `error` is the pane `modelo`'s, and no later success has passed it.
    bool vigente(const QObject* modelo, const std::optional<QString>& error) const;
    void anotarError(const QObject* modelo, bool hay);
};
