#include "app/Notificaciones.h"

Notificaciones::Notificaciones(QObject* padre) : QObject(padre) {}

Notificaciones& Notificaciones::compartidas() {
    static Notificaciones* unicas = new Notificaciones;
    return *unicas;
}

void Notificaciones::publicar(const QString& nombre, const QVariant& objeto) { Q_EMIT publicada(nombre, objeto); }

QMetaObject::Connection Notificaciones::observar(const QString& nombre, QObject* contexto,
                                                 std::function<void(const QVariant&)> accion) {
    return connect(this, &Notificaciones::publicada, contexto,
                   [nombre, accion = std::move(accion)](const QString& n, const QVariant& objeto) {
                       if (n == nombre) accion(objeto);
                   });
}
