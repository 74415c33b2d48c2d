#pragma once
// The set of live persistent sessions on the app's tmux server, polled every 5 seconds for
// the sidebar's live marks. Only polls while some saved terminal keeps a persistent session.
#include "addressbook/Modelos.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class QTimer;

class SesionesTmux : public QObject {
    Q_OBJECT
public:
    // `servidores` gives the address book's entries at each poll.
    explicit SesionesTmux(std::function<QList<Servidor>()> servidores, QObject* padre = nullptr);

    static SesionesTmux& compartidas();

    const QSet<QString>& vivas() const { return vivas_; }
    // Starts the poll once (nothing without tmux).
    void vigilar();
    // Polls once; the listing runs off the main thread.
    void refrescar();
    // The saved terminal's session is among the live ones.
    bool viva(const Servidor& s) const;

    bool vigilando() const { return reloj_ != nullptr; }

Q_SIGNALS:
    void vivasCambio(const QSet<QString>& vivas);

private:
    void fijarVivas(const QSet<QString>& v);

    std::function<QList<Servidor>()> servidores_;
    QSet<QString> vivas_;
    QTimer* reloj_ = nullptr;
};
