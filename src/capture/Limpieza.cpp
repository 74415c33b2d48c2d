#include "capture/Limpieza.h"

#include "addressbook/Modelos.h"
#include "platform/Comillas.h"
#include "platform/HijosDeLaApp.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Transferencias.h"

#include <QCoreApplication>
#include <QList>
#include <QProcess>
#include <QtGlobal>

#include <cstdio>
#include <utility>

namespace Limpieza {

namespace {

struct Notas {
    QList<std::pair<QString, std::function<void()>>> pasos;
    bool vigilada = false;
};

// Made once and never destroyed: the steps may run while the process is on its way out.
Notas& notas() {
    static Notas* n = new Notas;
    return *n;
}

QtMessageHandler& handlerPrevio() {
    static QtMessageHandler h = nullptr;
    return h;
}

// The toolkit's platform plugin, when the display's connection breaks under it, says so and
// ends the process there and then, with no quit (nor, under Wayland, even the process's exit
// work). Its word is the last moment at which everything is still whole: the steps run then,
// right after the word is out.
bool pantallaPerdida(const QString& mensaje) {
    return mensaje.startsWith(QLatin1String("The X11 connection broke")) ||
           mensaje.startsWith(QLatin1String("The Wayland connection broke")) ||
           mensaje.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

void alMensaje(QtMsgType tipo, const QMessageLogContext& contexto, const QString& mensaje) {
    if (QtMessageHandler previo = handlerPrevio()) previo(tipo, contexto, mensaje);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(tipo, contexto, mensaje)));
    static bool enCurso = false;
    if (enCurso || tipo == QtDebugMsg || tipo == QtInfoMsg || !pantallaPerdida(mensaje)) return;
    enCurso = true;
    deshacerTodo();
}

}  // namespace

void vigilar() {
    Notas& n = notas();
    if (n.vigilada) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    n.vigilada = true;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { deshacerTodo(); });
    handlerPrevio() = qInstallMessageHandler(alMensaje);
}

namespace {

// ssh's own bound on reaching a server, with room for the removal itself.
int esperaRemota() { return (ClienteSFTP::espera().conexion + 10) * 1000; }

}  // namespace

void anotar(const QString& clave, std::function<void()> deshacer) {
    vigilar();
    tachar(clave);
    notas().pasos.append({clave, std::move(deshacer)});
}

void tachar(const QString& clave) {
    auto& pasos = notas().pasos;
    for (qsizetype i = pasos.size() - 1; i >= 0; --i)
        if (pasos[i].first == clave) pasos.removeAt(i);
}

void deshacerTodo() {
    auto& pasos = notas().pasos;
    if (pasos.isEmpty()) return;
    // A transfer still writing into a folder of the run would bring back what is removed.
    Transferencias::detenerTodo();
    for (Transferencias::CopiaDirecta* copia : Transferencias::CopiaDirecta::enMarcha()) copia->detener();
    while (!pasos.isEmpty()) {
        // Taken off first: a step runs once, whatever it calls.
        const std::function<void()> paso = pasos.takeLast().second;
        if (paso) paso();
    }
}

QString claveRemota(const ClienteSFTP& c, const QString& ruta) {
    return QStringLiteral("remota ") + textoUUID(c.servidor().id) + u' ' + ruta;
}

std::function<void()> borrarRemota(const ClienteSFTP& c, const QString& ruta) {
    const QString r = Comillas::shell(ruta);
    // A transfer cut a moment ago may still be writing there on the server's side: rm then
    // finds the folder not empty, and goes again once it has finished.
    const QString orden = QStringLiteral("for i in 1 2 3 4 5; do rm -rf -- ") + r + QStringLiteral(" 2>/dev/null; [ -e ") + r +
                          QStringLiteral(" ] || [ -L ") + r + QStringLiteral(" ] || exit 0; sleep 1; done; exit 1");
    const ClienteSFTP::Orden o = c.procesoSSHStream(c.comandoSSH(orden));
    return [o] {
        QProcess p;
        HijosDeLaApp::atar(p);
        p.setProgram(o.programa);
        p.setArguments(o.argumentos);
        p.setProcessEnvironment(o.entorno);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start();
        if (!p.waitForStarted()) return;
        if (!p.waitForFinished(esperaRemota())) {
            p.kill();
            p.waitForFinished(2000);
        }
    };
}

}  // namespace Limpieza
