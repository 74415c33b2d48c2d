#pragma once
// One upload or download between this machine and a server: its files, the byte progress
// of its tar stream with a speed over the last two seconds, its end and error, and the
// one-line summary the queue views and the status bar show.
#include "platform/Fecha.h"
#include "transfer/Transferencia.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

class Lote : public QObject {
    Q_OBJECT
public:
    enum class Sentido { subida, bajada };

    // Takes ownership of the files. `total` is the sum of their sizes, fixed from here on.
    Lote(Sentido sentido, QString destino, QString servidor, const QList<Transferencia*>& archivos,
         Reloj reloj = relojDelSistema(), QObject* parent = nullptr);

    Sentido sentido() const { return sentido_; }
    const QString& destino() const { return destino_; }
    const QString& servidor() const { return servidor_; }
    const QList<Transferencia*>& archivos() const { return archivos_; }
    qint64 hecho() const { return hecho_; }
    bool terminado() const { return terminado_; }
    const std::optional<QString>& error() const { return error_; }
    bool visto() const { return visto_; }
    qint64 total() const { return total_; }
    Fecha inicio() const { return inicio_; }
    const QList<QPair<Fecha, qint64>>& muestras() const { return muestras_; }
    // Stops the batch; empty until the pump installs it.
    const std::function<void()>& cancelar() const { return cancelar_; }
    // The batch was stopped through `cancelar` before it ended: whatever the pump makes of
    // its cut stream, nothing failed.
    bool cancelado() const { return cancelado_; }
    // Ended stopped by the user, with files that did not arrive: it reads as stopped, neither
    // as done nor as failed.
    bool detenido() const;

    // Stops the batch at once, as closing its tab or quitting does: its processes end and
    // the batch ends stopped before this returns, what it left half-way (an arrival folder)
    // removed. Nothing happens to a batch that has ended or has no pump yet.
    void detenerAhora();

    // Written by the pump: `ahora` stops it without a grace for the server's side.
    void avanzar(qint64 hecho);
    void fijarTerminado(bool terminado);
    void fijarError(const std::optional<QString>& error);
    void fijarCancelar(std::function<void()> accion, std::function<void()> ahora = {});
    // The upload half of a copy between two servers through this machine: once done, it
    // sums up the whole copy.
    bool deCopia() const { return deCopia_; }
    void fijarDeCopia(bool deCopia) { deCopia_ = deCopia; }
    // Either half of such a copy: the server the copy comes from (empty for a plain upload or
    // download). The download half goes to the server its `destino` names, the upload half
    // to its own `servidor`.
    const QString& copiaDe() const { return copiaDe_; }
    void fijarCopiaDe(const QString& origen) { copiaDe_ = origen; }
    // Written by the file browser's queue views.
    void fijarVisto(bool visto) { visto_ = visto; }

    double fraccion() const;
    int porcentaje() const;
    Transferencia* actual() const;
    int listos() const;
    double velocidad() const;               // bytes per second
    std::optional<double> restante() const; // seconds
    QString resumen() const;

    static QString tiempo(double segundos);

    static constexpr double kVentanaMuestras = 2.0;

Q_SIGNALS:
    void archivosCambio();
    void hechoCambio();
    void terminadoCambio();
    void errorCambio();

private:
    Sentido sentido_;
    QString destino_;
    QString servidor_;
    QList<Transferencia*> archivos_;
    qint64 hecho_ = 0;
    bool terminado_ = false;
    std::optional<QString> error_;
    bool visto_ = false;
    qint64 total_ = 0;
    Fecha inicio_;
    QList<QPair<Fecha, qint64>> muestras_;
    std::function<void()> cancelar_;
    std::function<void()> detenerAhora_;
    bool cancelado_ = false;
    QString copiaDe_;
    bool deCopia_ = false;
    Reloj reloj_;
};
