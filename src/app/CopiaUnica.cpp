#include "app/CopiaUnica.h"

#include "addressbook/Depuracion.h"
#include "transfer/Motivo.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// What a later start says, and what the holder answers once its window is up front.
constexpr char kPedido[] = "frente\n";
constexpr char kRespuesta[] = "listo\n";

// The user the process at the other end of a connected local socket runs as.
std::optional<uid_t> usuarioAlOtroLado(const QLocalSocket& s) {
    ucred c{};
    socklen_t largo = sizeof c;
    if (::getsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &c, &largo) != 0) return std::nullopt;
    return c.uid;
}

bool delMismoUsuario(const QLocalSocket& s) { return usuarioAlOtroLado(s) == ::geteuid(); }

// The user's login name, or the number when the system has no name for it.
QString nombreDeUsuario(uid_t uid) {
    std::vector<char> memoria(16384);
    passwd pw{};
    passwd* hallado = nullptr;
    if (::getpwuid_r(uid, &pw, memoria.data(), memoria.size(), &hallado) == 0 && hallado && hallado->pw_name)
        return QString::fromLocal8Bit(hallado->pw_name);
    return QString::number(uid);
}
// 0 when a file can be made in the folder (made first where it is missing), else the error
// number that says why not.
int sinEscritura(const QString& carpeta) {
    const QString ruta = QDir::cleanPath(QDir(carpeta).absolutePath());
    if (!QDir().mkpath(ruta)) {
        // The first folder on the way that is missing, made by hand to learn why it cannot be.
        QString falta = ruta;
        while (!QFileInfo::exists(QFileInfo(falta).path()) && QFileInfo(falta).path() != falta) falta = QFileInfo(falta).path();
        if (::mkdir(QFile::encodeName(falta).constData(), 0700) != 0) return errno;
        if (!QDir().mkpath(ruta)) return EIO;
    }
    QByteArray plantilla = QFile::encodeName(QDir(ruta).filePath(QStringLiteral(".pellmora-escritura-XXXXXX")));
    const int fd = ::mkostemp(plantilla.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlink(plantilla.constData());
    return 0;
}

}  // namespace

CopiaUnica::CopiaUnica(QString carpetaDatos, std::function<void()> alFrente, QObject* parent)
    : QObject(parent), carpeta_(std::move(carpetaDatos)), alFrente_(std::move(alFrente)) {}

CopiaUnica::~CopiaUnica() { soltar(); }

QString CopiaUnica::archivoCerrojo(const QString& carpetaDatos) {
    return QDir(carpetaDatos).filePath(QStringLiteral("pellmora.lock"));
}

QString CopiaUnica::nombreSocket(const QString& carpetaDatos) {
    // Named after where the folder really is, so "~/x", a link to it and its plain path meet.
    QString canonica = QFileInfo(carpetaDatos).canonicalFilePath();
    if (canonica.isEmpty()) canonica = QDir::cleanPath(QDir(carpetaDatos).absolutePath());
    const QString huella =
        QString::fromLatin1(QCryptographicHash::hash(canonica.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    // Not in a folder: the runtime folder differs between sessions of one user, and a file
    // in the shared temporary folder could be made first by anyone. An abstract name leaves
    // nothing behind either, when a copy is killed.
    return QStringLiteral("pellmora-") + huella;
}

bool CopiaUnica::prepararCerrojo() {
    // A folder that cannot be written makes no lock, which is no sign of another copy: a file
    // made there first tells the two apart, and its error number says why.
    sinEscritura_ = sinEscritura(carpeta_);
    if (sinEscritura_) {
        Depuracion::marca(QStringLiteral("copia única: no se puede escribir en la carpeta: ") +
                          QString::fromLocal8Bit(std::strerror(sinEscritura_)));
        return false;
    }
    cerrojo_ = std::make_unique<QLockFile>(archivoCerrojo(carpeta_));
    // Only a holder that is gone (its process ended, or its id now names another program)
    // gives the lock up; a copy that runs for days keeps it.
    cerrojo_->setStaleLockTime(0);
    return true;
}

// Looked up when asked: the app's language is installed after the folder is claimed.
QString CopiaUnica::razon() const {
    return sinEscritura_ ? Motivo::deSistema(sinEscritura_, QFileInfo(carpeta_).fileName()) : QString();
}

CopiaUnica::Resultado CopiaUnica::tomar(int esperaMs) {
    if (!prepararCerrojo()) return Resultado::sinEscritura;
    const QDeadlineTimer plazo(esperaMs);
    for (;;) {
        if (cerrojo_->tryLock(0)) {
            Depuracion::marca(QStringLiteral("copia única: esta copia tiene la carpeta"));
            escuchar();
            return Resultado::primera;
        }
        // A holder that is still starting may not listen yet, and one that is quitting may let
        // go of the lock meanwhile: ask again until one of the two happens.
        const Pedido pedido = pedirFrente(int(std::max<qint64>(100, plazo.remainingTime())));
        if (pedido == Pedido::entregada) {
            Depuracion::marca(QStringLiteral("copia única: entregada a la copia que corre"));
            cerrojo_.reset();
            return Resultado::entregada;
        }
        if (pedido == Pedido::ajena) {
            // Another user's process took the name: waiting will not change that.
            Depuracion::marca(QStringLiteral("copia única: el socket es de otro usuario"));
            cerrojo_.reset();
            return Resultado::ajena;
        }
        if (plazo.hasExpired()) {
            Depuracion::marca(QStringLiteral("copia única: la copia que corre no responde"));
            cerrojo_.reset();
            return Resultado::fallo;
        }
        QThread::msleep(100);
    }
}

CopiaUnica::Resultado CopiaUnica::tomarSinEntregar() {
    if (!prepararCerrojo()) return Resultado::sinEscritura;
    if (!cerrojo_->tryLock(0)) {
        Depuracion::marca(QStringLiteral("copia única: otra copia tiene la carpeta"));
        cerrojo_.reset();
        return Resultado::ocupada;
    }
    Depuracion::marca(QStringLiteral("copia única: esta copia tiene la carpeta"));
    escuchar();
    return Resultado::primera;
}

QLocalServer* CopiaUnica::abrirServidor(QString* error) {
    auto* servidor = new QLocalServer(this);
    servidor->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!servidor->listen(nombreSocket(carpeta_))) {
        if (error) *error = servidor->errorString();
        delete servidor;
        return nullptr;
    }
    connect(servidor, &QLocalServer::newConnection, this, &CopiaUnica::atender);
    return servidor;
}

bool CopiaUnica::escuchar() {
    delete servidor_;
    QString error;
    servidor_ = abrirServidor(&error);
    if (servidor_) return true;
    Depuracion::marca(QStringLiteral("copia única: no puedo escuchar: ") + error);
    if (nombreDeOtroUsuario()) Depuracion::marca(QStringLiteral("copia única: el socket es de otro usuario"));
    // The name is free again once whoever took it leaves: this copy takes it then, so that
    // later starts reach it instead of waiting on a name nobody answers.
    if (!reintento_) {
        reintento_ = new QTimer(this);
        reintento_->setInterval(1000);
        connect(reintento_, &QTimer::timeout, this, [this] {
            servidor_ = abrirServidor(nullptr);
            if (!servidor_) return;
            reintento_->stop();
            ajeno_.reset();
            Depuracion::marca(QStringLiteral("copia única: escucha otra vez"));
        });
    }
    reintento_->start();
    return false;
}

void CopiaUnica::atender() {
    while (QLocalSocket* s = servidor_->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        if (!delMismoUsuario(*s)) {
            Depuracion::marca(QStringLiteral("copia única: pedido de otro usuario, sin respuesta"));
            s->abort();
            s->deleteLater();
            continue;
        }
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            if (!s->canReadLine()) {
                // Nothing but the one short request comes this way.
                if (s->bytesAvailable() > 64) s->abort();
                return;
            }
            const QByteArray pedido = s->readLine(64);
            if (pedido == kPedido) {
                Depuracion::marca(QStringLiteral("copia única: otro arranque pide la ventana"));
                if (alFrente_) alFrente_();
                s->write(kRespuesta);
                s->flush();
            }
            s->disconnectFromServer();
        });
    }
}

CopiaUnica::Pedido CopiaUnica::pedirFrente(int esperaMs) {
    QLocalSocket s;
    s.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    s.connectToServer(nombreSocket(carpeta_));
    if (!s.waitForConnected(esperaMs)) return Pedido::nadie;
    const std::optional<uid_t> uid = usuarioAlOtroLado(s);
    if (!uid) return Pedido::nadie;
    if (*uid != ::geteuid()) {
        ajeno_ = nombreDeUsuario(*uid);
        return Pedido::ajena;
    }
    s.write(kPedido);
    if (!s.waitForBytesWritten(esperaMs)) return Pedido::nadie;
    QByteArray respuesta;
    const QDeadlineTimer plazo(esperaMs);
    while (!respuesta.endsWith('\n') && respuesta.size() < 64) {
        if (!s.bytesAvailable() && !s.waitForReadyRead(int(std::max<qint64>(1, plazo.remainingTime())))) break;
        respuesta += s.read(64 - respuesta.size());
    }
    return respuesta == kRespuesta ? Pedido::entregada : Pedido::nadie;
}

bool CopiaUnica::nombreDeOtroUsuario() {
    QLocalSocket s;
    s.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    s.connectToServer(nombreSocket(carpeta_));
    if (!s.waitForConnected(1000)) return false;
    const std::optional<uid_t> uid = usuarioAlOtroLado(s);
    s.abort();
    if (!uid || *uid == ::geteuid()) return false;
    ajeno_ = nombreDeUsuario(*uid);
    return true;
}

void CopiaUnica::soltar() {
    delete reintento_;
    reintento_ = nullptr;
    if (servidor_) {
        servidor_->close();
        delete servidor_;
        servidor_ = nullptr;
    }
    if (cerrojo_) cerrojo_->unlock();
    cerrojo_.reset();
}
