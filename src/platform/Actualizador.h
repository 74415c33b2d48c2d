#pragma once
// The updater of an app installed in a folder of its own: the layout `cmake --install` makes
// under a prefix that the user can write, such as ~/.local/opt/pellmora (bin/pellmora,
// share/pellmora/..., the launcher entry and the icon).
//
// It reads a JSON list of published versions, downloads the newest one with a higher build
// number into the cache folder and checks it before anything else touches it: its size, its
// SHA-256 and a signature by the release key, which `ssh-keygen -Y verify` checks against the
// allowed-signers file "firmantes" installed with the app's resources. Whatever fails a check
// is deleted. Only then is the archive unpacked, with tar, into a private folder beside the
// installed one, and the two folders are swapped with one rename, so that a half-written
// install is never what starts next.
//
// A verified update is "ready". The app is told through its ready callback, with the action
// that installs the update now and starts the new version; whatever the app does with it, a
// ready update that has not been installed by then is installed when the app quits (without
// starting it again), as the tab bar's notice tells the user.
//
// Everything runs on the main thread: the network through Qt's event loop, the short runs of
// ssh-keygen and tar waited for. Only a list or archive on this machine (a file: address) is
// read on a thread of its own.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class Actualizador : public QObject {
    Q_OBJECT
public:
    // One entry of the list of versions.
    struct Version {
        QString version;      // as the user reads it, "0.2.0"
        qint64 build = 0;     // what "newer" compares
        QUrl archivo;         // a gzip-compressed tar of the installed folder's contents
        qint64 tamano = 0;
        QByteArray sha256;    // lower-case hexadecimal
        QByteArray firma;     // the armoured text of `ssh-keygen -Y sign`
        QString notas;
    };

    // What a release says of itself, in share/pellmora/version.json (made by the build, so
    // covered by the release's signature).
    struct Propia {
        QString version;
        qint64 build = 0;
    };

    // Where the running copy lies.
    struct Instalacion {
        QString prefijo;    // the folder of its own; empty when the app does not run from one
        QString firmantes;  // <prefix>/share/pellmora/firmantes (or the resources' one)
        QString motivo;     // why it cannot be updated in place, when it cannot

        // The copy whose executable this is (bin/pellmora under the prefix).
        static Instalacion de(const QString& ejecutable, const QString& carpetaRecursos);
        // Checked on every install: the prefix must still be ours and writable.
        QString impedimento() const;
    };

    enum class Fase { inactivo, buscando, alDia, descargando, verificando, lista, instalada, fallo };

    // The ready callback: the version and the action that installs it now and restarts. It
    // answers whether the app shows the ready update itself; when it does not, the updater's
    // own window opens on it.
    using Lista = std::function<bool(const Version&, std::function<void()> instalarAhora)>;

    // `feed` gives the list's address on each check, or nothing when this run must not touch
    // the network; `salir` ends the app after an install that restarts it.
    Actualizador(Instalacion instalacion, qint64 build, QString cache, std::function<std::optional<QUrl>()> feed,
                 Lista lista, std::function<void()> salir, QObject* padre = nullptr);
    ~Actualizador() override;

    // Automatic checks: one now and one a day; each finding is downloaded at once.
    void arrancar();
    // A check; one the user asked for also runs when the last one failed or found nothing,
    // while a check or a download already under way is simply carried on.
    void buscar(bool delUsuario = true);

    Fase fase() const { return fase_; }
    // The version found (while downloading, verifying, ready or installed).
    const std::optional<Version>& encontrada() const { return encontrada_; }
    // Why the last step failed, for the user.
    const QString& motivo() const { return motivo_; }
    qint64 recibidos() const { return recibidos_; }
    // The verified archive while ready, and the one an install could not use.
    const QString& archivo() const { return archivo_; }
    const Instalacion& instalacion() const { return instalacion_; }

    // The immediate install: unpacks, swaps and has the new version started once the app has
    // ended (see `arrancarNuevaAlFinal`). False, with the reason in `motivo`, when it could not.
    bool instalarAhora();
    // The install at quit: the same without a restart. Connected to the app's quit.
    void alSalir();

    // The address used when the setting names none.
    static QUrl feedPorOmision();
    // Only https, and plain http or file addresses on this machine (tests, a local mirror).
    static bool direccionAdmitida(const QUrl& u);
    // The versions of a list; entries that lack a field or hold a wrong one are left out.
    static std::optional<QList<Version>> leer(const QByteArray& json, const QUrl& base, QString* error = nullptr);
    // The newest entry with a build number above `build`.
    static std::optional<Version> masNueva(const QList<Version>& versiones, qint64 build);
    // The namespace and the signer's name that every release signature carries.
    static QString espacioFirma();
    static QString firmante();

    // Starts the new version an install left behind, once: called by the app's entry after
    // the app has ended (its session saved, its tabs' programs ended).
    static void arrancarNuevaAlFinal();

Q_SIGNALS:
    void cambio();
    // The user should see the updater's window: a ready update the app does not show, or an
    // install that could not be done.
    void pideVentana();

private:
    void fijar(Fase f, const QString& motivo = {});
    void feedLeido(QNetworkReply* r);
    void feedRecibido(const QByteArray& datos, const QUrl& url);
    // A file: address is read on a thread of its own (a slow or hung mount never holds the
    // window), and only when it is a regular file: a FIFO or a device there would never end.
    void leerLocal(const QString& ruta, qint64 maximo, const QString& copiarA,
                   std::function<void(QByteArray datos, qint64 leidos, QString errorLectura, QString errorEscritura)> luego);
    void descargar(const Version& v);
    void descargaTerminada(QNetworkReply* r);
    void verificar();
    void fallar(const QString& motivo, bool borrar);
    void quedaLista();
    bool instalar(bool reiniciar);
    QString rutaArchivo(const Version& v) const;
    // Why the verified archive is not the release the list announced, or empty.
    QString rechazoDelContenido(const Version& v) const;
    QString rechazoDeVersion(const Version& v, const std::optional<Propia>& propia) const;

    Instalacion instalacion_;
    qint64 build_;
    QString cache_;
    std::function<std::optional<QUrl>()> feed_;
    Lista lista_;
    std::function<void()> salir_;

    QNetworkAccessManager* red_ = nullptr;
    QTimer* diario_ = nullptr;
    QPointer<QNetworkReply> enCurso_;
    std::unique_ptr<QFile> destino_;
    Fase fase_ = Fase::inactivo;
    std::optional<Version> encontrada_;
    std::optional<Version> preparada_;  // verified, waiting to be installed
    QString motivo_;
    qint64 recibidos_ = 0;
    QString errorEscritura_;  // null unless writing the download failed
    QString archivo_;
};
