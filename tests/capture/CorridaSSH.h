#pragma once
// One capture-mode run of the real executable, with folders of its own (home, settings,
// data, temporary files) and an address book written before it starts; its report lines
// are read as they come.
#include "addressbook/Modelos.h"
#include "support/Apoyo.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>

class ServidorSSH;

class CorridaSSH {
public:
    // `raiz`: an empty private folder the run may fill; it must outlive the run.
    CorridaSSH(const QString& raiz, const QString& escenario);
    ~CorridaSSH();

    // An entry of the address book for the key account of the test server.
    static Servidor entradaDe(const ServidorSSH& srv, const QString& nombre);
    void agregar(const Servidor& s) { servidores_ << s; }
    void variable(const QString& nombre, const QString& valor) { entorno_.insert(nombre, valor); }
    // ssh reads its known hosts from the passwd entry's home, not $HOME: the run gets a
    // private one (a bind mount in a mount namespace of its own) that knows these servers
    // only, so nothing of the machine's own ~/.ssh is read or written.
    void conocer(const ServidorSSH& srv);

    QString home() const { return raiz_ + QStringLiteral("/home"); }
    bool arrancar();

    // Reads report lines until each pattern has matched one line, in order, or `ms` ran
    // out; the lines that matched. A later call goes on after the last line matched.
    QStringList esperar(const QList<QRegularExpression>& patrones, int ms = 120000);
    // Whether the run ended by itself within `ms`, with a clean exit.
    bool terminaSola(int ms = 30000);
    // Ends a run that is still going through the app's own quit path (SIGTERM); whether it
    // ended within `ms`.
    bool terminar(int ms = 15000);
    // Sends the signal to the run; whether it ended within `ms`.
    bool senal(int senal, int ms = 90000);
    // Whether the run has ended by now, by itself or otherwise, waiting at most `ms`.
    bool termino(int ms = 0);
    // The exit status of a run that ended normally; -1 while it runs or when it crashed.
    int estado() const;
    // The run's private folder for temporary files (TMPDIR).
    QString temporal() const { return raiz_ + QStringLiteral("/tmp"); }
    // Where the run saves its end picture (PELLMORA_CAPTURA).
    QString foto() const { return raiz_ + QStringLiteral("/foto.png"); }
    // The scenario folders the run left in its temporary folder.
    QStringList restos() const;
    // Everything read so far.
    const QString& texto() const { return texto_; }
    QString motivo() const { return motivo_; }

private:
    void leer();

    QString raiz_;
    QProcessEnvironment entorno_;
    QList<Servidor> servidores_;
    QByteArray conocidos_;
    std::unique_ptr<QProcess> proceso_;
    QString texto_;
    QStringList lineas_;
    QString parcial_;
    qsizetype siguiente_ = 0;  // the first line a later esperar() looks at
    QString motivo_;
};
