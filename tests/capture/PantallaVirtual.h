#pragma once
// An X server of its own (Xvfb) for the scenarios that an outside tool drives with the real
// pointer, and that tool (xdotool) aimed at it; optionally a window manager on it (openbox),
// which frames windows, moves them and takes the pointer while it does, as on a desktop.
// Stopped with the object.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace apoyo {
struct Resultado;
}

class PantallaVirtual {
public:
    enum class Gestor { ninguno, openbox };
    explicit PantallaVirtual(Gestor gestor = Gestor::ninguno);
    ~PantallaVirtual();
    bool lista() const { return !display_.isEmpty(); }
    const QString& razon() const { return razon_; }
    // ":N"
    const QString& display() const { return display_; }
    // Runs xdotool with the arguments against this display; whether it succeeded.
    bool xdotool(const QStringList& argumentos) const;
    // Presses the left button at (x0, y0), moves to (x1, y1) in six steps as a hand would,
    // and lets go there; whether xdotool succeeded.
    bool arrastrar(int x0, int y0, int x1, int y1) const;

private:
    bool arrancarGestor();
    // xdotool with the arguments against this display, and what it said.
    apoyo::Resultado correrXdotool(const QStringList& argumentos) const;

    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> gestor_;
    QString display_;
    QString razon_;
};

#define REQUIERE_PANTALLA(p) \
    do { if (!(p).lista()) GTEST_SKIP() << "no X server: " << (p).razon().toStdString(); } while (0)
