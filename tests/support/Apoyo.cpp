#include "support/Apoyo.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace apoyo {

CarpetaTemporal::CarpetaTemporal() : dir_(QDir::tempPath() + QStringLiteral("/pellmora-prueba-XXXXXX")) {
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool CarpetaTemporal::escribir(const QString& nombre, const QByteArray& datos, int modo) const {
    QFile f(archivo(nombre));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(datos);
    f.close();
    QFileDevice::Permissions p;
    if (modo & 0400) p |= QFileDevice::ReadOwner;
    if (modo & 0200) p |= QFileDevice::WriteOwner;
    if (modo & 0100) p |= QFileDevice::ExeOwner;
    if (modo & 0040) p |= QFileDevice::ReadGroup;
    if (modo & 0010) p |= QFileDevice::ExeGroup;
    if (modo & 0004) p |= QFileDevice::ReadOther;
    if (modo & 0001) p |= QFileDevice::ExeOther;
    return f.setPermissions(p);
}

Resultado correr(const QString& programa, const QStringList& args, const QProcessEnvironment& entorno,
                 const QByteArray& entrada, int ms) {
    Resultado r;
    QProcess p;
    p.setProcessEnvironment(entorno);
    p.start(programa, args);
    if (!p.waitForStarted(ms)) return r;
    if (!entrada.isEmpty()) p.write(entrada);
    p.closeWriteChannel();
    r.terminado = p.waitForFinished(ms);
    if (!r.terminado) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.salida = p.readAllStandardOutput();
    r.errores = p.readAllStandardError();
    if (r.terminado && p.exitStatus() == QProcess::NormalExit) r.estado = p.exitCode();
    return r;
}

bool esperar(const std::function<bool()>& listo, int ms) {
    QDeadlineTimer limite(ms);
    while (!listo()) {
        if (limite.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QString ejecutablePellmora() { return QStringLiteral(PELLMORA_EXE); }
QString carpetaFuentes() { return QStringLiteral(PELLMORA_SOURCE_DIR); }
bool enCaja() { return qEnvironmentVariable("PELLMORA_SANDBOX") == QLatin1String("1"); }

}  // namespace apoyo
