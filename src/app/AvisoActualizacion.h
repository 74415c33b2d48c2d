#pragma once
// The tab bar's badge for a downloaded update: "Actualización lista", which opens a popover
// saying that it installs itself at quit or when the last tab closes, with a button to
// restart and install now.
#include <QPointer>
#include <QToolButton>
#include <functional>

class QPushButton;

class AvisoActualizacion : public QToolButton {
    Q_OBJECT
public:
    AvisoActualizacion(QString version, std::function<void()> alInstalar, QWidget* padre = nullptr);
    ~AvisoActualizacion() override;

    QString version() const { return version_; }
    void fijarVersion(const QString& v);
    void fijarAlInstalar(std::function<void()> a) { alInstalar_ = std::move(a); }
    bool abierto() const { return abierto_; }
    void fijarAbierto(bool v);
    // The popover while it is open.
    QWidget* globo() const { return globo_; }
    QPushButton* botonInstalar() const { return instalar_; }

    // "La versión X ya se descargó".
    static QString frase(const QString& version);

private:
    void instalar();

    QString version_;
    std::function<void()> alInstalar_;
    bool abierto_ = false;
    QPointer<QWidget> globo_;
    QPushButton* instalar_ = nullptr;
};
