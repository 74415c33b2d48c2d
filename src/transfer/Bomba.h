#pragma once
// Moves a tar stream from a producer process to a consumer process through this
// application, so that every chunk can be watched on its way (LectorTar). The two
// processes are started on raw pipes (vfork and exec) and served by a worker thread:
// QProcess would gather the whole stream in memory and wake the event loop per chunk.
//
// What the worker learns reaches the main thread as signals: progress at most about ten
// times a second, and every file's start. They are handed over a chunk's worth at a time,
// so a stream of many small files does not flood the event loop.
#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <thread>

class Bomba : public QObject {
    Q_OBJECT
public:
    struct Proceso {
        QString programa;
        QStringList argumentos;
        QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
    };

    struct Fin {
        QString errorArranque;      // a process could not be started: the reason
        int estadoProductor = -1;   // exit status; -1 when ended by a signal or never started
        int estadoConsumidor = -1;
        QByteArray erroresProductor;
        QByteArray erroresConsumidor;
        int64_t flujo = 0;          // stream bytes passed, headers and padding included
        // The last file that started in the stream got all its content bytes (a stream cut
        // short leaves it incomplete).
        bool ultimoCompleto = true;
        bool exito() const { return errorArranque.isEmpty() && estadoProductor == 0 && estadoConsumidor == 0; }
        // The text a failed run reports: the start error, else the tail of the error output.
        QString error() const;
    };

    explicit Bomba(QObject* padre = nullptr);
    // Cancels a running pump and waits until both processes are gone.
    ~Bomba() override;

    // The producer writes a preamble on its error output while its stream already flows:
    // a line holding `marca` alone, then records, each ended by a NUL byte, then an empty
    // record (SeparadorPreambulo). The consumer gets the stream at once; the reports of the
    // stream wait in the worker until the preamble is handed over by `preambulo`, so that
    // whoever reads it sees every report after it (the first kRetenidosMaximos of them; the
    // stream itself never waits). A preamble that never ends (the error output closes
    // first) is handed over as not whole, with no bytes; so is one longer than
    // kPreambuloMaximo. The mark's line and the preamble are no part of the error text.
    // Before arrancar() only.
    void separarPreambuloDeErrores(const QByteArray& marca);

    // The consumer unpacks on this machine: the stream's headers are made safe on their way
    // (LectorTar::sanear), so that no device, FIFO or set-id file comes out of it, whoever
    // runs the app. Before arrancar() only.
    void sanearFlujo();

    // A cancel stops the producer alone and leaves the consumer to end on its own once its
    // input has ended, so that it can finish its work (a server putting the items that
    // arrived whole in place, and clearing the rest away); a consumer still there `gracia`
    // milliseconds later is stopped too. Destroying a running pump stops both at once.
    // Before arrancar() only.
    void dejarTerminarConsumidor(int gracia);

    // Starts the consumer, then the producer, and pumps until both have ended. Once only.
    void arrancar(const Proceso& productor, const Proceso& consumidor);
    // Terminates the producer, then the consumer (see dejarTerminarConsumidor); does
    // nothing once they have ended. Any thread.
    void cancelar();
    // Ends both processes at once (no grace for the consumer) and waits for them; the reports
    // still on their way and the end are delivered before this returns, so whoever listens
    // has ended the batch by then. Nothing happens once the end has been delivered.
    void detenerAhora();
    bool terminada() const { return terminada_; }

    // The error output of both processes joined, lines starting "**" dropped (ssh's own
    // notices), single-spaced, its last 200 characters or so (from the start of a word, after
    // "…"); a lost connection or a full disk in the user's words; "terminó con error" when
    // nothing is left.
    static QString textoError(const QByteArray& productor, const QByteArray& consumidor);
    // The same, knowing how each process ended: ssh ends with 255 when its connection failed
    // or went, whether or not it had a word to say about it.
    static QString textoError(const QByteArray& productor, const QByteArray& consumidor, int estadoProductor,
                              int estadoConsumidor);

    // Bytes of error output kept per process (the tail).
    static constexpr int64_t kErroresMaximos = 256 * 1024;
    // A longer preamble is not kept: it is handed over as not whole, with no bytes.
    static constexpr int64_t kPreambuloMaximo = int64_t(256) << 20;
    // Reports held while the preamble is awaited; later ones are dropped until it comes.
    static constexpr size_t kRetenidosMaximos = 100000;

    struct Estado;  // shared with the worker; defined in the .cpp

Q_SIGNALS:
    void preambulo(const QByteArray& datos, bool entero);
    void empieza(const QString& nombre, qint64 tamano);
    void avanza(const QString& nombre, qint64 hechoArchivo, qint64 flujo);
    void fin(const Bomba::Fin& fin);

private:
    void trabajar(Proceso de, Proceso a);
    void entregar(Fin f);

    std::shared_ptr<Estado> estado_;
    void detener(bool conGracia);

    QByteArray marcaPreambulo_;
    bool sanear_ = false;
    std::thread hilo_;
    bool terminada_ = false;
};
