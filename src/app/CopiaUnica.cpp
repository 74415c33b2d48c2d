#include "app/CopiaUnica.h"

#include "addressbook/Depuracion.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace {
// What a later start says, and what the holder answers once its window is up front.
constexpr char kPedido[] = "frente\n";
constexpr char kRespuesta[] = "listo\n";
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
        QString::fromLatin1(QCryptographicHash::hash(canonica.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
    // The user's private runtime folder keeps other users from taking the name first; the
    // shared temporary folder, the fallback, gets the user's id in the name.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("pellmora-") + huella);
    return QDir(QDir::tempPath()).filePath(QStringLiteral("pellmora-%1-").arg(uint(::getuid())) + huella);
}

CopiaUnica::Resultado CopiaUnica::tomar(int esperaMs) {
    QDir().mkpath(carpeta_);
    cerrojo_ = std::make_unique<QLockFile>(archivoCerrojo(carpeta_));
    // Only a holder that is gone (its process ended, or its id now names another program)
    // gives the lock up; a copy that runs for days keeps it.
    cerrojo_->setStaleLockTime(0);
    const QDeadlineTimer plazo(esperaMs);
    for (;;) {
        if (cerrojo_->tryLock(0)) {
            Depuracion::marca(QStringLiteral("copia única: esta copia tiene la carpeta"));
            escuchar();
            return Resultado::primera;
        }
        // A holder that is still starting may not listen yet, and one that is quitting may let
        // go of the lock meanwhile: ask again until one of the two happens.
        if (pedirFrente(int(std::min<qint64>(2000, std::max<qint64>(100, plazo.remainingTime()))))) {
            Depuracion::marca(QStringLiteral("copia única: entregada a la copia que corre"));
            cerrojo_.reset();
            return Resultado::entregada;
        }
        if (plazo.hasExpired()) {
            cerrojo_.reset();
            return Resultado::fallo;
        }
        QThread::msleep(100);
    }
}

bool CopiaUnica::escuchar() {
    servidor_ = new QLocalServer(this);
    servidor_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString nombre = nombreSocket(carpeta_);
    // The lock is ours, so a socket left under this name is a dead copy's.
    QLocalServer::removeServer(nombre);
    if (!servidor_->listen(nombre)) {
        Depuracion::marca(QStringLiteral("copia única: no puedo escuchar: ") + servidor_->errorString());
        return false;
    }
    connect(servidor_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = servidor_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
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
    });
    return true;
}

bool CopiaUnica::pedirFrente(int esperaMs) {
    QLocalSocket s;
    s.connectToServer(nombreSocket(carpeta_));
    if (!s.waitForConnected(esperaMs)) return false;
    s.write(kPedido);
    if (!s.waitForBytesWritten(esperaMs)) return false;
    QByteArray respuesta;
    const QDeadlineTimer plazo(esperaMs);
    while (!respuesta.endsWith('\n') && respuesta.size() < 64) {
        if (!s.bytesAvailable() && !s.waitForReadyRead(int(std::max<qint64>(1, plazo.remainingTime())))) break;
        respuesta += s.read(64 - respuesta.size());
    }
    return respuesta == kRespuesta;
}

void CopiaUnica::soltar() {
    if (servidor_) {
        servidor_->close();
        delete servidor_;
        servidor_ = nullptr;
    }
    if (cerrojo_) cerrojo_->unlock();
    cerrojo_.reset();
}
