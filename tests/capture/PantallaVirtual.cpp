#include "capture/PantallaVirtual.h"

#include "support/Apoyo.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

PantallaVirtual::PantallaVirtual(Gestor gestor) {
    if (!QFile::exists(QStringLiteral("/usr/bin/Xvfb")) || !QFile::exists(QStringLiteral("/usr/bin/xdotool"))) {
        razon_ = QStringLiteral("Xvfb or xdotool is not installed");
        return;
    }
    if (gestor == Gestor::openbox && !QFile::exists(QStringLiteral("/usr/bin/openbox"))) {
        razon_ = QStringLiteral("openbox is not installed");
        return;
    }
    // A display number nobody holds: other test runs and people's own servers pick theirs too.
    const int base = 300 + int(QRandomGenerator::global()->bounded(500));
    for (int intento = 0; intento < 20; ++intento) {
        const int n = base + intento;
        const QString enchufe = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) || QFile::exists(enchufe)) continue;
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        // Not reset when its last client leaves: a server resetting between two xdotool calls
        // refuses whoever connects meanwhile, the window manager starting beside them included.
        p->start(QStringLiteral("/usr/bin/Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                                    QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                    QStringLiteral("-noreset")});
        if (!p->waitForStarted(5000)) continue;
        // Waiting on the process, not sleeping: that is how its object learns that it ended.
        for (QDeadlineTimer plazo(5000); !plazo.hasExpired() && p->state() == QProcess::Running && !QFile::exists(enchufe);)
            p->waitForFinished(25);
        if (p->state() != QProcess::Running || !QFile::exists(enchufe)) {
            razon_ = QString::fromLocal8Bit(p->readAll());
            p->kill();
            p->waitForFinished(2000);
            continue;
        }
        xvfb_ = std::move(p);
        display_ = QStringLiteral(":%1").arg(n);
        if (gestor == Gestor::openbox && !arrancarGestor()) display_.clear();
        return;
    }
    if (razon_.isEmpty()) razon_ = QStringLiteral("no free display number");
}

// The window manager owns the screen once it has taken the "WM_S0" selection; xdotool tells
// through the desktop count the manager publishes on the root window.
bool PantallaVirtual::arrancarGestor() {
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), display_);
    gestor_ = std::make_unique<QProcess>();
    gestor_->setProcessEnvironment(e);
    gestor_->setProcessChannelMode(QProcess::MergedChannels);
    gestor_->start(QStringLiteral("/usr/bin/openbox"), {QStringLiteral("--sm-disable")});
    if (!gestor_->waitForStarted(5000)) {
        razon_ = QStringLiteral("openbox did not start");
        return false;
    }
    // A loaded machine may take its time to start it: the bound is generous, the wait ends as
    // soon as the manager is there.
    QElapsedTimer reloj;
    reloj.start();
    apoyo::Resultado ultimo;
    for (QDeadlineTimer plazo(60000); !plazo.hasExpired();) {
        if (gestor_->state() != QProcess::Running) break;
        ultimo = correrXdotool({QStringLiteral("get_num_desktops")});
        if (ultimo.estado == 0) return true;
        // Not a plain sleep: this is where the process object learns that openbox ended and
        // takes in what it wrote.
        gestor_->waitForFinished(50);
    }
    if (gestor_->state() == QProcess::Running) gestor_->waitForReadyRead(200);
    if (xvfb_) xvfb_->waitForFinished(1);
    razon_ = QStringLiteral("openbox did not take the screen after %1 ms (%2, exit %3, Xvfb %4); xdotool: %5 %6 %7; openbox: %8")
                 .arg(reloj.elapsed())
                 .arg(gestor_->state() == QProcess::Running ? QStringLiteral("running")
                      : gestor_->exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed or killed")
                                                                    : QStringLiteral("exited"))
                 .arg(gestor_->state() == QProcess::Running ? -1 : gestor_->exitCode())
                 .arg(xvfb_ && xvfb_->state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("gone"))
                 .arg(ultimo.estado)
                 .arg(QString::fromLocal8Bit(ultimo.salida.trimmed()), QString::fromLocal8Bit(ultimo.errores.trimmed()),
                      QString::fromLocal8Bit(gestor_->readAll()));
    return false;
}

PantallaVirtual::~PantallaVirtual() {
    if (gestor_) {
        gestor_->terminate();
        if (!gestor_->waitForFinished(3000)) {
            gestor_->kill();
            gestor_->waitForFinished(2000);
        }
    }
    if (!xvfb_) return;
    xvfb_->terminate();
    if (!xvfb_->waitForFinished(3000)) {
        xvfb_->kill();
        xvfb_->waitForFinished(2000);
    }
}

apoyo::Resultado PantallaVirtual::correrXdotool(const QStringList& argumentos) const {
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), display_);
    return apoyo::correr(QStringLiteral("/usr/bin/xdotool"), argumentos, e, {}, 20000);
}

bool PantallaVirtual::xdotool(const QStringList& argumentos) const { return correrXdotool(argumentos).estado == 0; }

bool PantallaVirtual::arrastrar(int x0, int y0, int x1, int y1) const {
    QStringList pasos{"mousemove", "--sync", QString::number(x0), QString::number(y0), "mousedown", "1"};
    for (int k = 1; k <= 6; ++k)
        pasos << "sleep" << "0.15" << "mousemove" << QString::number(x0 + (x1 - x0) * k / 6)
              << QString::number(y0 + (y1 - y0) * k / 6);
    pasos << "sleep" << "0.3" << "mouseup" << "1";
    return xdotool(pasos);
}
