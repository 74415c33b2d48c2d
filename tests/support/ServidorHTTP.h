#pragma once
// A small HTTP/1.1 server on 127.0.0.1, served by the test's own event loop: each GET gets
// what the test put at its path (404 for anything else), and the connection closes after it.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <optional>

class ServidorHTTP : public QObject {
public:
    struct Respuesta {
        QByteArray cuerpo;
        int estado = 200;
    };

    ServidorHTTP();
    quint16 puerto() const { return servidor_.serverPort(); }
    QUrl url(const QString& ruta) const;
    void poner(const QString& ruta, const QByteArray& cuerpo, int estado = 200) { respuestas_.insert(ruta, {cuerpo, estado}); }
    // The paths asked for, in order.
    const QStringList& pedidos() const { return pedidos_; }

    // An address on this machine where nothing listens.
    static QUrl sinServidor(const QString& ruta);

private:
    void atender(class QTcpSocket* s);

    QTcpServer servidor_;
    QHash<QString, Respuesta> respuestas_;
    QStringList pedidos_;
};
