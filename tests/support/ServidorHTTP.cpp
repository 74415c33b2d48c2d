/*
 * Serves canned HTTP answers from the test's event loop. The constructor listens on a loopback
 * port the kernel picks, and every accepted socket hands its reads to atender. atender answers
 * once the request headers are complete, recording the path in pedidos_ and looking it up in
 * respuestas_.
 */
#include "support/ServidorHTTP.h"

#include <QHostAddress>
#include <QTcpSocket>

ServidorHTTP::ServidorHTTP() {
    // Port 0 lets the kernel choose the port, which puerto() then reports.
    servidor_.listen(QHostAddress::LocalHost, 0);
    connect(&servidor_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = servidor_.nextPendingConnection()) {
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { atender(s); });
        }
    });
}

QUrl ServidorHTTP::url(const QString& ruta) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(puerto()).arg(ruta));
}

QUrl ServidorHTTP::sinServidor(const QString& ruta) {
    QTcpServer s;
    // The port was free a moment ago and is released at once, so nothing listens on it unless
    // something else takes it meanwhile.
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(p).arg(ruta));
}

void ServidorHTTP::atender(QTcpSocket* s) {
    // Partial reads are kept on the socket as a dynamic property until the blank line that ends
    // the headers arrives; any request body is ignored.
    const QByteArray leido = s->property("leido").toByteArray() + s->readAll();
    s->setProperty("leido", leido);
    if (!leido.contains("\r\n\r\n")) return;
    const QList<QByteArray> linea = leido.left(leido.indexOf("\r\n")).split(' ');
    const QString ruta = QString::fromLatin1(linea.value(1));
    pedidos_ << ruta;
    // Paths are matched exactly, query string included; an unknown path gets 404 with the body "no
    // hay".
    const Respuesta r = respuestas_.value(ruta, Respuesta{QByteArray("no hay"), 404});
    QByteArray salida = "HTTP/1.1 " + QByteArray::number(r.estado) + (r.estado == 200 ? " OK" : " Error") +
                        "\r\nContent-Length: " + QByteArray::number(r.cuerpo.size()) +
                        "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + r.cuerpo;
    s->write(salida);
    s->disconnectFromHost();
}
