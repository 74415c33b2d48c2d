#pragma once
// One long-lived SFTP session of a file-browser pane: ssh's sftp subsystem over the server's
// shared connection, spoken here (version 3 of the protocol, as OpenSSH serves it). Listings,
// new folders and renames are a few requests on it, not a program started and a login
// checked each time.
//
// The process starts with the first request and stays; one that ended (its shared connection
// died, the server went away) is started again by the next request. A server that does not
// speak the protocol (no sftp subsystem, a forced command, a login script that prints) is told
// apart from one that failed, so that the caller can turn to the shell.
//
// The server is a peer we do not trust: packets are bounded, every length is checked against
// what arrived, and a listing's names may not add up past the caller's cap.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcess;
class QTimer;

class CanalSFTP : public QObject {
    Q_OBJECT
public:
    struct Falla {
        enum class Tipo {
            sinProtocolo,  // the server gives no SFTP session here: use the shell
            caida,         // the session ended with the request unanswered
            servidor,      // the server answered with an error
            excedido,      // the server answered past a cap
            plazo,         // the server let a request go unanswered past the time limit
        };
        Tipo tipo;
        QString texto;
        // The session had been working before this request was sent: the same request on a
        // new session may succeed.
        bool estabaAbierto = false;
        qint64 tope = 0;  // the cap that was passed (excedido)
        quint32 codigo = 0;  // the server's status code (servidor), 0 when it sent none
    };

    // What a listing entry carries, as the server gave it (lstat: a link is a link).
    struct Entrada {
        QByteArray nombre;
        std::optional<quint32> permisos;  // the whole st_mode, type bits included
        std::optional<quint64> tamano;
        std::optional<quint32> modificado;  // seconds since 1970
    };
    struct Listado {
        QByteArray carpeta;  // the folder as the server resolved it
        QList<Entrada> entradas;
        // The folder holds more entries than the caller takes: the first ones came, the rest
        // was never asked for.
        bool cortado = false;
    };

    using AlListar = std::function<void(const std::optional<Listado>&, const std::optional<Falla>&)>;
    using AlTerminar = std::function<void(const std::optional<Falla>&)>;
    // What a path names (its own attributes: a link is a link), or nothing when there is no
    // such entry.
    using AlConsultar = std::function<void(const std::optional<Entrada>&, const std::optional<Falla>&)>;

    // The largest packet taken from a server, as OpenSSH's own client.
    static constexpr quint32 kPaqueteMaximo = 256 * 1024;
    static constexpr qint64 kErroresMaximos = qint64(64) << 10;
    // READDIR answers in a row that bring no entry after which a listing gives up: a server
    // has no reason to send even one.
    static constexpr int kRespuestasVaciasMaximas = 64;

    explicit CanalSFTP(QObject* parent = nullptr);
    ~CanalSFTP() override;

    // The ssh command line of the session (ssh, its options, "-s", "--", target, "sftp"). A
    // request made with another line than the running session's ends that session first.
    // A session whose server has not answered its opening within `plazo` ms, the login
    // included, counts as one without SFTP. Once open, a server that leaves its requests
    // unanswered for `plazo` ms ends the session, and they fail.
    void fijarOrden(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& entorno,
                    int plazo);

    // `tope`: the most bytes of names and attributes a listing may bring; `entradasMaximas`:
    // the most entries it keeps (more are not read: the listing ends cut).
    void listar(const QByteArray& ruta, qint64 tope, qsizetype entradasMaximas, AlListar fin);
    void crearCarpeta(const QByteArray& ruta, AlTerminar fin);
    void consultar(const QByteArray& ruta, AlConsultar fin);
    // Never replaces: the protocol's own rename, which a server refuses onto a name that is
    // taken (OpenSSH's claims the new name with a hard link, so no other writer slips in).
    void renombrar(const QByteArray& de, const QByteArray& a, AlTerminar fin);
    // Puts `de` in the place of the file `a`: the server's POSIX rename, in one step, where
    // it offers one; else the file removed, then the rename.
    void reemplazar(const QByteArray& de, const QByteArray& a, AlTerminar fin);

private:
    using Respuesta = std::function<void(quint8 tipo, const QByteArray& cuerpo)>;
    struct Espera {
        Respuesta respuesta;
        std::function<void(const Falla&)> falla;
        bool enviadaAbierto = false;
    };

    // Ends the session; whatever waited on it is dropped without a call.
    void cerrar();
    void arrancar();
    quint32 pedir(quint8 tipo, const QByteArray& cuerpo, Respuesta respuesta, std::function<void(const Falla&)> falla);
    void enviar(const QByteArray& paquete);
    void leer();
    void paquete(quint8 tipo, const QByteArray& cuerpo);
    void caer(Falla::Tipo tipo, const QString& texto, qint64 tope = 0);
    void terminado();
    static std::optional<Falla> estado(quint8 tipo, const QByteArray& cuerpo);
    void operacion(quint8 tipo, const QByteArray& cuerpo, AlTerminar fin);

    QString programa_;
    QStringList argumentos_;
    QProcessEnvironment entorno_;
    QProcess* proceso_ = nullptr;
    bool listo_ = false;       // the server's version has come
    bool renombreposix_ = false;
    QByteArray leido_;
    QByteArray errores_;
    QList<QByteArray> porEnviar_;  // requests made before the version came
    QHash<quint32, Espera> esperas_;
    quint32 siguiente_ = 1;
    quint64 generacion_ = 0;  // sessions ended so far
    QString error_;           // why ssh did not start
    int plazo_ = 40000;
    // Runs while requests wait on an open session; every answer restarts it.
    QTimer* silencio_ = nullptr;
};
