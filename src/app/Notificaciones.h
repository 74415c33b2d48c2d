#pragma once
// The commands the menus, the sidebar, the tab bar, the editor and capture mode send to the
// main window, by name. Posting delivers at once, on the main thread, to every observer;
// only "nuevaTerminal" carries an object (a prepared Servidor).
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

class Notificaciones : public QObject {
    Q_OBJECT
public:
    static inline const QString nuevoServidor = QStringLiteral("nuevoServidor");
    static inline const QString nuevaTerminal = QStringLiteral("nuevaTerminal");
    static inline const QString abrirSFTP = QStringLiteral("abrirSFTP");
    static inline const QString abrirEnTerminal = QStringLiteral("abrirEnTerminal");
    static inline const QString alternarBarra = QStringLiteral("alternarBarra");
    static inline const QString fijarBarra = QStringLiteral("fijarBarra");
    static inline const QString abrirLlaves = QStringLiteral("abrirLlaves");
    static inline const QString abrirGrupos = QStringLiteral("abrirGrupos");
    static inline const QString editarServidor = QStringLiteral("editarServidor");

    explicit Notificaciones(QObject* padre = nullptr);
    static Notificaciones& compartidas();

    void publicar(const QString& nombre, const QVariant& objeto = {});
    // Calls `accion` with the object of every notification of that name, for as long as
    // `contexto` lives.
    QMetaObject::Connection observar(const QString& nombre, QObject* contexto,
                                     std::function<void(const QVariant&)> accion);

Q_SIGNALS:
    void publicada(const QString& nombre, const QVariant& objeto);
};
