#pragma once
// A downloaded update that waits to be installed: its version and the action that installs
// it now (which quits the app). The tab bar shows it; closing the last tab installs it.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class ActualizacionPendiente : public QObject {
    Q_OBJECT
public:
    explicit ActualizacionPendiente(QObject* padre = nullptr);
    static ActualizacionPendiente& compartida();

    std::optional<QString> version() const { return version_; }
    void fijarVersion(std::optional<QString> v);
    // Kept after it has run.
    const std::function<void()>& instalar() const { return instalar_; }
    void fijarInstalar(std::function<void()> accion);
    // A ready update waits: the action first, then the version, whose change the tab bar sees.
    void esperar(const QString& version, std::function<void()> instalar);

Q_SIGNALS:
    void cambio();

private:
    std::optional<QString> version_;
    std::function<void()> instalar_;
};
