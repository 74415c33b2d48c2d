#pragma once
// The model behind a file-browser pane that shows a server. It lists, enters, creates and
// renames remote entries on one SFTP session that stays open (CanalSFTP), deletes with one
// ssh shell command, and lists the transfer batches it started (which the app-wide transfer
// owner keeps: they outlive the client). A server that gives no SFTP session is listed with
// a shell command and changed with sftp batches instead.
// Every remote name that reaches a command line goes through Comillas.
#include "addressbook/Modelos.h"
#include "transfer/CanalSFTP.h"
#include "transfer/Remoto.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class Lote;
class QDateTime;

class ClienteSFTP : public QObject {
    Q_OBJECT
public:
    // A failed run: domain "sftp" or "ssh", the exit status (-1 when the program never ran
    // or was killed), and the text the pane shows; with the run's error output as it came,
    // for whoever reads a tool's complaints line by line.
    struct Falla {
        QString dominio;
        int codigo = 0;
        QString descripcion;
        QString errores;
    };
    // What a runner gives back: the standard output (as text, and as the bytes that came),
    // or the failure.
    struct Corrida {
        QString salida;
        QByteArray bytes;
        std::optional<Falla> falla;
        bool ok() const { return !falla; }
    };
    using AlTerminar = std::function<void(const Corrida&)>;
    using Avance = std::function<void(const QString&)>;
    // Called once an operation, its refreshing listing included, has finished.
    using Hecho = std::function<void()>;
    // Asked when a rename would take the name of another file of the folder: true replaces
    // that file; false keeps it. With nobody to ask, the rename fails.
    using Reemplazar = std::function<bool(const QString& nombre)>;
    // A program, its arguments and environment, ready for the caller to start.
    struct Orden {
        QString programa;
        QStringList argumentos;
        QProcessEnvironment entorno;
    };

    // How long a silent server may hold a run of sftp or ssh: the connection and its banner
    // within `conexion` seconds, and once connected, `intentos` keep-alives `intervalo`
    // seconds apart without an answer end it. Every option list below reads it here.
    struct Espera {
        int conexion = 20;
        int intervalo = 10;
        int intentos = 2;
    };
    static Espera& espera();

    // The most a run may answer. A server is a peer we do not trust: one that answers
    // without end must not fill this machine's memory. Past the cap the run is ended and
    // fails. Error output and the answers of small commands are short; a listing grows with
    // the folder.
    static constexpr qint64 kRespuestaMaxima = qint64(64) << 10;
    static constexpr qint64 kListadoMaximo = qint64(64) << 20;
    // The most entries a pane takes from one folder. Each costs memory several times its
    // name, in the model and in the table; a folder with more shows its first ones, and says
    // so, long before the machine's memory is at risk.
    static constexpr qsizetype kEntradasMaximas = 100000;
    // The most entries read from one folder to find the first kEntradasMaximas in the table's
    // order. A folder with more shows the head of the first ones read.
    static constexpr qsizetype kEntradasLeidas = 5 * kEntradasMaximas;

    explicit ClienteSFTP(const Servidor& servidor, QObject* parent = nullptr);
    ~ClienteSFTP() override;

    // The server as the address book holds it now (user, host, port, key, password): an
    // edit saved while the pane is open reaches its next operation. A server that has left
    // the book keeps the last record seen, unless a twin merge left an alike entry in its
    // place: the pane is that entry's then.
    const Servidor& servidor() const;
    // The server as its connections go: an entry of the book whose route (address, jump host,
    // key choice) changed through sync and was not agreed to on this machine goes without
    // anything stored, as when its user declined.
    Servidor conectable() const;

    // The user's word on a route changed through sync, asked once per server for every
    // route (this pane's listing, transfers, copies, terminal tabs): `seguir` runs at once
    // when the route is confirmed or was answered already, else once the user answers
    // (responderRuta) and it returns false. Nothing connects before then. `alCancelar` runs
    // instead of `seguir` when the user connects nowhere (cancelarRuta).
    bool trasConfirmar(std::function<void()> seguir, Hecho alCancelar = {});
    // The question while one waits, and its two answers as the buttons read.
    const std::optional<QString>& preguntaRuta() const { return preguntaRuta_; }
    const std::pair<QString, QString>& botonesRuta() const { return botonesRuta_; }
    // With `usar`, the server as it is now is confirmed; without, it goes without what was
    // not confirmed. Either holds until the next change; the waiting operations then run.
    void responderRuta(bool usar);
    // Connects nowhere: what waited is dropped, nothing is recorded, and the error says the
    // pane is not connected. The next operation (a refresh) asks again.
    void cancelarRuta();
    // The route is confirmed here or was agreed to: what stands for the user's own identity
    // (an agent) may go along.
    bool rutaConfirmada() const;
    const QString& ruta() const { return ruta_; }
    const QList<Remoto>& entradas() const { return entradas_; }
    bool ocupado() const { return ocupado_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& progreso() const { return progreso_; }
    bool listadoAlguna() const { return listadoAlguna_; }
    const QList<Lote*>& lotes() const { return lotes_; }
    const QList<Criterio>& orden() const { return orden_; }
    void fijarOrden(const QList<Criterio>& orden);

    QList<Remoto> ordenadas() const { return ordenarPor(entradas_, orden_); }
    // The newest batch that has not ended.
    Lote* loteActivo() const;

    // Operations. Failures show only through error().
    void listar(const std::optional<QString>& ruta = std::nullopt, Hecho hecho = {});
    void crearCarpeta(const QString& nombre, Hecho hecho = {});
    // Never replaces another entry unasked: a file in the way is replaced only when
    // `reemplazar` says so; a folder in the way, or a folder onto a file, is refused.
    void renombrar(const Remoto& entrada, const QString& nombre, Reemplazar reemplazar, Hecho hecho = {});
    // Deletes with everything inside; there is no trash on the server.
    void borrar(const QList<Remoto>& entradas, Hecho hecho = {});

    // --- For the transfer operations, which share this client's state and runners. ---
    // One sftp batch: the lines, then "quit". Output pieces reach `avance` as they arrive.
    // `tope`: the most standard output kept (error output is held to kRespuestaMaxima).
    void lote(const QStringList& lineas, Avance avance, AlTerminar fin, qint64 tope = kRespuestaMaxima);
    // One ssh run of a complete argument vector (see comandoSSH), standard input empty.
    void procesoSSH(const QStringList& argumentos, AlTerminar fin, qint64 tope = kRespuestaMaxima);
    // The same in an environment of the caller's own.
    void procesoSSH(const QStringList& argumentos, const QProcessEnvironment& entorno, AlTerminar fin);
    // The same program and environment, not started: the byte pump attaches its own pipes.
    Orden procesoSSHStream(const QStringList& argumentos) const;
    QStringList argumentosBase() const;  // sftp's options
    QStringList argumentosSSH() const;   // ssh's options
    // argumentosSSH(), "--", the target and one shell command: what every ssh run here takes.
    QStringList comandoSSH(const QString& comando) const;
    // The sftp and ssh target: IPv6 literals in brackets where sftp needs them.
    QString destinoSftp() const;
    QProcessEnvironment entorno() const;

    // Lists the batch, and hands it to the app-wide owner (Transferencias::cola()).
    void agregarLote(Lote* lote);
    // Keeps only the given batches, in the given order; the others are dropped (the
    // transfer queue clears finished ones this way).
    void fijarLotes(const QList<Lote*>& lotes);
    void fijarOcupado(bool ocupado);
    void fijarError(const std::optional<QString>& error);
    void fijarProgreso(const std::optional<QString>& progreso);

    // --- The listing. ---
    // The shell command that lists a folder: the folder the server resolved, then one
    // record per entry, each ended by a NUL byte, which no name can hold. A name is the
    // last field of its record and is taken whole, whatever it holds.
    static QString ordenListado(const QString& carpeta);
    struct Listado {
        QString carpeta;
        QList<Remoto> entradas;  // in the listing order
        bool cortado = false;    // there were more than `maximas`
        // Entries whose names are no UTF-8: no text names them again, so an operation on a
        // row of theirs would reach another file. They are counted, not listed.
        qsizetype ilegibles = 0;
    };
    // What ordenListado() printed, in the listing order; nothing when the folder is no
    // absolute UTF-8 path. `ahora` decides between the short and the long date text, as ls
    // does. At most `maximas` entries are kept: the first in the table's order `orden`.
    static std::optional<Listado> leerListado(const QByteArray& salida, const QDateTime& ahora,
                                              const QList<Criterio>& orden = {}, qsizetype maximas = kEntradasMaximas);
    // The mode text ls prints for a whole st_mode ("drwxr-xr-x").
    static QString textoDeModo(quint32 modo);

    // --- The ls -la line parser (servers that only speak sftp). ---
    static const QRegularExpression& patronLs();
    // One line of `ls -la` in the folder `carpeta`; nothing for a line that is no entry, or
    // whose name could not name an entry of that folder.
    static std::optional<Remoto> parsea(const QString& linea, const QString& carpeta);

Q_SIGNALS:
    void rutaCambio();
    void entradasCambio();
    void ocupadoCambio();
    void errorCambio();
    void progresoCambio();
    void lotesCambio();
    void ordenCambio();
    void preguntaRutaCambio();
    // An operation of this pane went well: a change made on the server, or another folder
    // shown. Newer than any failure before it, anywhere in the tab. Listing the same folder
    // again (after another pane's transfer, say) is none.
    void exito();

private:
    void correr(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& entorno,
                const std::optional<QByteArray>& entrada, const QString& dominio, Avance avance, AlTerminar fin,
                qint64 tope);
    void terminarConFalla(const QString& texto, Hecho hecho);
    // A failed request of the session about `que` (the path or paths it named).
    void terminarConFalla(const CanalSFTP::Falla& falla, const QString& que, Hecho hecho);
    // The session, set to this moment's command line of the server.
    CanalSFTP& canal();
    void listarPorCanal(const QString& carpeta, quint64 pedido, Hecho hecho, bool reintento);
    void listarPorShell(const QString& carpeta, quint64 pedido, Hecho hecho);
    void crearPorLote(const QString& nombre, Hecho hecho);
    void renombrarPorLote(const Remoto& entrada, const QString& nombre, Reemplazar reemplazar, Hecho hecho);
    // The new name is taken: a file by a file may be replaced if the user says so.
    void siHayOtro(const Remoto& entrada, const QString& nombre, bool otroEsDir, Reemplazar reemplazar,
                   std::function<void()> reemplazarlo, Hecho hecho);
    // What a failed rename tells the user; codigo is the server's status code, 0 when unknown.
    QString fallaAlRenombrar(const Remoto& entrada, quint32 codigo, const QString& delServidor) const;
    // Builds the listing off the window's thread (a big folder takes a while to read and
    // sort), then shows it, unless a newer listing was asked for meanwhile.
    void mostrarListado(quint64 pedido, std::function<std::optional<Listado>()> armar, Hecho hecho);
    void listadoListo(quint64 pedido, std::optional<Listado> listado, Hecho hecho);
    // After a change: the folder listed again, then the caller hears.
    void listarTrasCambio(Hecho hecho);
    // parsea(), optionally reading a link's whole text as its name.
    static std::optional<Remoto> parseaLinea(const QString& linea, const QString& carpeta, bool conDestino);
    void fijarRuta(const QString& ruta);
    void fijarEntradas(const QList<Remoto>& entradas);

    mutable Servidor servidor_;
    mutable bool deLibreta_ = false;  // the book held the server: sync can change it
    std::optional<QString> preguntaRuta_;
    std::pair<QString, QString> botonesRuta_;
    Servidor preguntado_;
    QList<std::pair<std::function<void()>, Hecho>> trasRespuesta_;
    bool cancelando_ = false;  // what waited is being dropped
    QString ruta_ = QStringLiteral(".");
    QList<Remoto> entradas_;
    bool ocupado_ = false;
    std::optional<QString> error_;
    std::optional<QString> progreso_;
    bool listadoAlguna_ = false;
    quint64 listados_ = 0;  // listing requests made; the last one's answer is the one shown
    bool cortado_ = false;  // the folder shown has more entries than it shows
    CanalSFTP* canal_ = nullptr;
    bool sinCanal_ = false;  // the server gave no SFTP session: shell and batches
    QList<Lote*> lotes_;
    QList<Criterio> orden_;
};
