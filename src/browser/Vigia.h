#pragma once
// Follows every remote pane model of a tab and every transfer batch of those models, and
// turns any change of any of them into one notification of its own. Batches added later
// are followed from the next turn of the event loop on.
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class ClienteSFTP;

class Vigia : public QObject {
    Q_OBJECT
public:
    explicit Vigia(QObject* padre = nullptr);

    // Follows these clients and their batches; the same identities in the same order keep
    // the subscriptions as they are.
    void seguir(const QList<ClienteSFTP*>& clientes);
    // The identities followed: the clients in order, then all their batches.
    const QList<const QObject*>& ids() const { return ids_; }
    // How many times the subscriptions were rebuilt.
    int reconstrucciones() const { return reconstrucciones_; }

Q_SIGNALS:
    void cambio();

private:
    void alCambiarCliente(const QList<QPointer<ClienteSFTP>>& clientes);

    QList<QMetaObject::Connection> suscripciones_;
    QList<const QObject*> ids_;
    int reconstrucciones_ = 0;
};
