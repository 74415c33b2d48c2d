#pragma once
// A fresh address book over a private folder, with its own settings, its own sync engine
// (without a cloud container) and a clock the test moves by hand.
#include "addressbook/Libreta.h"
#include "platform/Preferencias.h"
#include "support/Apoyo.h"
#include "sync/Nube.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// A named pipe that nothing should ever open for reading. A watcher opens its write end
// whenever a reader waits on it, so a test that would hang ends, and says so.
class Tuberia {
public:
    explicit Tuberia(QString ruta) : ruta_(std::move(ruta)) {
        listo_ = ::mkfifo(QFile::encodeName(ruta_).constData(), 0600) == 0;
        vigia_ = std::thread([this] {
            const QByteArray r = QFile::encodeName(ruta_);
            while (!fin_) {
                const int fd = ::open(r.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {  // only possible while someone has it open for reading
                    leida_ = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Tuberia() {
        fin_ = true;
        vigia_.join();
        ::unlink(QFile::encodeName(ruta_).constData());
    }
    bool lista() const { return listo_; }
    bool leida() const { return leida_; }
    const QString& ruta() const { return ruta_; }

private:
    QString ruta_;
    bool listo_ = false;
    std::atomic<bool> fin_{false}, leida_{false};
    std::thread vigia_;
};

class Banco : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = std::make_unique<Preferencias>(tmp.archivo(QStringLiteral("preferencias.json")));
        nube = std::make_unique<Nube>(Nube::Entorno{[this] { return datos(); }, nullptr, false});
        abrir();
    }
    void TearDown() override {
        lib.reset();
    }

    QString datos() const { return tmp.archivo(QStringLiteral("datos")); }
    QString archivo() const { return datos() + QStringLiteral("/libreta.json"); }

    // (Re)builds the store over the same folder, as a new start of the app would.
    void abrir() {
        if (lib) nube->fijarLibreta(nullptr);
        lib.reset();
        lib = std::make_unique<Libreta>(
            Libreta::Entorno{datos(), prefs.get(), [this] { return Fecha{reloj}; }, false, false});
        nube->fijarLibreta(lib.get());
    }

    // The store writes beside the main thread: wait for it before looking at the file.
    void esperar() const {
        if (lib) lib->esperarEscritura();
    }
    QByteArray bytes() const {
        esperar();
        QFile f(archivo());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QJsonObject leido() const { return QJsonDocument::fromJson(bytes()).object(); }
    void escribir(const QByteArray& contenido) const {
        esperar();
        QDir().mkpath(datos());
        QFile f(archivo());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contenido);
    }

    static Servidor remoto(const QString& nombre, const QString& host = QStringLiteral("h")) {
        Servidor s;
        s.nombre = nombre;
        s.host = host;
        return s;
    }

    apoyo::CarpetaTemporal tmp;
    double reloj = 700000000.25;
    std::unique_ptr<Preferencias> prefs;
    std::unique_ptr<Nube> nube;
    std::unique_ptr<Libreta> lib;
};
