#pragma once
// The model behind a file-browser pane that shows this machine: the folder shown, its
// entries in the listing order, the last failure, the table's sorting; it creates, renames
// and trashes entries through the file system.
#include "transfer/Remoto.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

class Preferencias;

class NavegadorLocal : public QObject {
    Q_OBJECT
public:
    // Starts in carpetaPorOmision() and reads it at once. The settings are the app's own
    // unless a store is handed in.
    explicit NavegadorLocal(QObject* parent = nullptr);
    explicit NavegadorLocal(Preferencias& preferencias, QObject* parent = nullptr);

    // The folder where local panes start and double-clicked remote files land: the
    // "carpetaLocal" setting when something exists at that path, else Downloads.
    static QUrl carpetaPorOmision();
    static QUrl carpetaPorOmision(const Preferencias& preferencias);

    const QUrl& ruta() const { return ruta_; }
    // Reads nothing by itself: writers call recargar() after it.
    void fijarRuta(const QUrl& ruta);
    const QList<Remoto>& entradas() const { return entradas_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<Criterio>& orden() const { return orden_; }
    void fijarOrden(const QList<Criterio>& orden);
    QList<Remoto> ordenadas() const { return ordenarPor(entradas_, orden_); }

    void recargar();
    // Moves each entry to the Trash; a failure does not stop the others.
    void borrar(const QList<Remoto>& entradas);
    // Never replaces an existing item.
    void renombrar(const Remoto& entrada, const QString& nombre);
    void crearCarpeta(const QString& nombre);

    // An entry of this machine for a path (a missing item still gives one).
    static Remoto entrada(const QString& ruta);

Q_SIGNALS:
    void rutaCambio();
    void entradasCambio();
    void errorCambio();
    void ordenCambio();

public:
    // The drop dispatch keeps a failed copy visible over the reload that follows it.
    void fijarError(const std::optional<QString>& error);

private:
    void fijarEntradas(const QList<Remoto>& entradas);
    // Reloads and keeps the failure of the operation visible over a successful reload.
    void cerrarOperacion(const std::optional<QString>& falla);

    QUrl ruta_;
    QList<Remoto> entradas_;
    std::optional<QString> error_;
    QList<Criterio> orden_;
};
