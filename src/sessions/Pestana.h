#pragma once
// One tab of the main window: a terminal (ssh to a server, the user's shell, or the tmux
// client of a persistent saved terminal) or a file browser. A terminal tab starts its process
// when it is made, decides whether a remote connection counted as made or failed, and either
// closes when its process ends or stays open with a failure notice that can be retried.
#include "addressbook/Modelos.h"
#include "platform/EmuladorTerminal.h"
#include "platform/Fecha.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class ClienteSFTP;
class Lote;
namespace Transferencias {
class CopiaDirecta;
}
class QFileSystemWatcher;
class CarpetaPrivada;
class NavegadorLocal;
class QTableView;
class Sesiones;

enum class TipoPestana { terminal, sftp };

class Pestana : public QObject, public EmuladorTerminal::Delegado {
    Q_OBJECT
public:
    // A terminal tab's process has been started when this returns.
    Pestana(std::optional<Servidor> servidor, TipoPestana tipo, QString directorio, Sesiones& sesiones);
    ~Pestana() override;

    QUuid id() const { return id_; }
    Sesiones& sesiones() const { return sesiones_; }
    const std::optional<Servidor>& servidor() const { return servidor_; }
    TipoPestana tipo() const { return tipo_; }
    QString titulo() const { return titulo_; }
    void fijarTitulo(const QString& t);
    bool terminada() const { return terminada_; }
    std::optional<QString> falla() const { return falla_; }
    bool tituloManual() const { return tituloManual_; }
    void fijarTituloManual(bool v) { tituloManual_ = v; }
    // The working folder: the one the shell reported (OSC 7); for a local shell that reports
    // none, the folder its foreground program is in, read from the process table.
    QString directorio() const;
    Fecha arranque() const { return arranque_; }
    // The tab's terminal, made with every tab (a file-browser tab never starts it).
    EmuladorTerminal* vista() const { return vista_; }
    // The view the window shows for this tab: the file browser for a file-browser tab.
    QWidget* vistaMostrada() const;

    // --- File-browser side: each pane shows a server through its client, else this machine
    // through its local model. The tab owns all four models and its browser view. ---
    ClienteSFTP* sftpIzquierda() const;
    ClienteSFTP* sftpDerecha() const;
    // Takes ownership; the model the pane held before is dropped. Both re-title the tab.
    void fijarSftpIzquierda(ClienteSFTP* cliente);
    void fijarSftpDerecha(ClienteSFTP* cliente);
    // The clients whose batches the tab's transfer queue shows: both panes' (left first),
    // then those the panes no longer show whose batches are still in the queue. A transfer
    // runs on when its pane switches to another place; its batch stays in view until cleared.
    QList<ClienteSFTP*> clientesDeLaCola() const;
    // The left pane's local model: every file-browser tab has one, a terminal tab none.
    NavegadorLocal* local() const;
    // The right pane's local model, made (and listed) the first time it is asked for.
    NavegadorLocal* localDerecha();
    // The browser, made the first time it is asked for (none for a terminal tab).
    QWidget* vistaSFTP();
    // Brings back the servers and folders of both panes of a restored tab.
    void restaurarSFTP(const std::optional<QUuid>& izquierda, const std::optional<QUuid>& derecha,
                       const QString& rutaIzquierda, const QString& rutaDerecha);
    // The browser's two tables, left pane first, for the window's double-click watcher.
    QList<QTableView*> tablasSFTP() const;
    // A double click on row `fila` of the sorted entries of one pane.
    void dobleClicSFTP(bool izquierdo, int fila);

    // Starts the process of a failed remote terminal tab again.
    void reintentar();
    // The server's editor was opened from the failure card: the next retry takes the record
    // as the address book holds it then (the edit), not the tab's copy.
    void seguirEdicion();
    // The last attempt ended because the server refused the password the keyring holds.
    bool contrasenaRechazada() const { return contrasenaRechazada_; }
    // The last attempt was refused because the server's key is not the one known_hosts holds.
    bool llaveCambiada() const { return llaveCambiada_; }
    // Forgets the key known_hosts holds for the server, which the user agreed to after being
    // told it changed; the next retry takes the server's new key. An error text when it could
    // not.
    std::optional<QString> olvidarLlaveCambiada();
    // The current attempt got through the server's authentication.
    bool autenticada() const { return autenticada_; }
    // The question a tab asks before it connects when where the stored secrets would go (or
    // what would run with them) is not what was confirmed on this machine; nothing once
    // answered.
    std::optional<QString> preguntaDireccion() const { return preguntaDireccion_; }
    // The two answers to it as the buttons read: agreeing, and going on without it.
    const std::pair<QString, QString>& botonesDireccion() const { return botonesDireccion_; }
    // The answer: with `usar`, the entry as it is now takes the stored secrets from now on;
    // without, the tab connects without them, without a key of its own and without a command
    // nobody here agreed to. Either holds for every route to the server until its next change.
    void responderDireccion(bool usar);
    // The terminal's own child runs no other program.
    bool ociosa() const;
    // What closing the tab would end (nothing for a tmux-backed terminal, whose work outlives
    // the app). For a plain local terminal, the program its terminal has in the foreground
    // when that is not the shell itself: the name the process table gives it.
    std::optional<QString> programaAlFrente() const;
    // For a terminal on a server: its ssh runs (connecting or connected), so whatever runs
    // there ends with the tab.
    bool conexionViva() const;
    // For a plain local terminal with a start-up command: that command, while the shell that
    // runs it has not yet handed over to the login shell that follows it.
    std::optional<QString> comandoEnMarcha() const;
    // For a file browser: the direct copies between servers that its panes take part in,
    // which end with the tab (they have no batch that would run on).
    QList<Transferencias::CopiaDirecta*> copiasDirectas() const;
    // For a file browser: the batches of its queue still running (uploads, downloads, both
    // halves of copies through this machine), which end with the tab.
    QList<Lote*> lotesEnMarcha() const;
    // Ends what the tab runs, as closing it or quitting does: the terminal's program, the
    // direct copies and the batches of its panes (what a batch left half-way goes with it);
    // the current connection attempt's private folder goes too (its end, which would remove
    // it, is never heard at quit).
    void terminar();

    // What the tab starts, as it was last started (program, arguments, environment, argv[0],
    // folder): the same values the terminal view was given.
    struct Arranque {
        QString programa;
        QStringList argumentos;
        QStringList entorno;
        QString nombre;
        std::optional<QString> carpeta;
    };
    const std::optional<Arranque>& ultimoArranque() const { return ultimoArranque_; }

    // The environment every terminal child starts from.
    static QStringList entornoBase();

    // Terminal view callbacks.
    void tamanoCambiado(EmuladorTerminal* vista, int columnas, int filas) override;
    void tituloCambiado(EmuladorTerminal* vista, const QString& titulo) override;
    void directorioCambiado(EmuladorTerminal* vista, const std::optional<QString>& directorio) override;
    void procesoTerminado(EmuladorTerminal* vista, std::optional<int> estado) override;

Q_SIGNALS:
    void tituloCambio(const QString& titulo);
    void terminadaCambio(bool terminada);
    void fallaCambio(const std::optional<QString>& falla);
    void preguntaDireccionCambio();
    // One of the two pane clients was assigned.
    void sftpCambio();

private:
    void arrancar();
    void arrancarRemoto();
    void arrancarLocal();
    void empezar(Arranque a);
    void alTerminar(std::optional<int> estado);
    void fijarTerminada(bool v);
    void fijarFalla(const std::optional<QString>& f);
    QStringList opcionesDelIntento(bool conContrasena);
    void comprobarAutenticacion();
    QStringList lineasDePantalla() const;
    std::optional<QString> ultimaLinea() const;
    // The failure text of an attempt that ended without getting in, or with an error.
    std::optional<QString> motivo() const;
    // The "user@host" of another host (a jump host) that asked for a password in this attempt.
    std::optional<QString> otroQuePidio() const;
    void retitular();
    NavegadorLocal* nuevoLocal();
    void cambiarCliente(QPointer<ClienteSFTP>& lado, ClienteSFTP* cliente);

    Sesiones& sesiones_;
    QUuid id_;
    std::optional<Servidor> servidor_;
    TipoPestana tipo_;
    QString titulo_;
    bool terminada_ = false;
    std::optional<QString> falla_;
    bool tituloManual_ = false;
    QString directorio_;
    bool directorioInformado_ = false;
    Fecha arranque_;
    QPointer<EmuladorTerminal> vista_;
    std::optional<Arranque> ultimoArranque_;
    QPointer<ClienteSFTP> sftpIzquierda_;
    QPointer<ClienteSFTP> sftpDerecha_;
    QList<QPointer<ClienteSFTP>> anteriores_;
    QPointer<NavegadorLocal> local_;
    QPointer<NavegadorLocal> localDerecha_;
    QPointer<QWidget> vistaSFTP_;
    // The private folder of the current connection attempt, where ssh marks that it got in
    // and the password-prompt program marks that it handed out the stored password.
    std::unique_ptr<CarpetaPrivada> intento_;
    QPointer<QFileSystemWatcher> vigia_;
    bool autenticada_ = false;
    bool contrasenaRechazada_ = false;
    // otroQuePidio() of the attempt that ended, read before its folder went.
    std::optional<QString> otroAlTerminar_;
    bool llaveCambiada_ = false;
    bool releerServidor_ = false;
    std::optional<QString> preguntaDireccion_;
    std::function<void()> confirmarDireccion_;
    std::function<void()> rechazarDireccion_;
    std::pair<QString, QString> botonesDireccion_;
    // The question answered in this tab, and the answer.
    std::optional<std::pair<QString, bool>> respuestaDireccion_;
};
