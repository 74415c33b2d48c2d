#pragma once
// The model behind a file-browser pane that shows this machine: the folder shown, its
// entries in the listing order, the last failure, the table's sorting; it creates, renames
// and trashes entries through the file system.
//
// Changes are made at once; reading the folder is not. A folder of a hundred thousand items
// takes seconds to read, stat and sort, so it is read on a pool thread and the result shown
// on the window's thread, unless a newer reading was asked for meanwhile.
#include "transfer/Remoto.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Preferencias;

class NavegadorLocal : public QObject {
    Q_OBJECT
public:
    // Starts in carpetaPorOmision() and reads it at once. The settings are the app's own
    // unless a store is handed in.
    explicit NavegadorLocal(QObject* parent = nullptr);
    explicit NavegadorLocal(Preferencias& preferencias, QObject* parent = nullptr);
    ~NavegadorLocal() override;

    using Hecho = std::function<void()>;
    // Asked when a rename would take the name of another file of the folder: true replaces
    // that file (it goes to the Trash); false keeps it. With nobody to ask, the rename fails.
    using Reemplazar = std::function<bool(const QString& nombre)>;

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

    // Reads the folder again; `hecho` runs once this reading has ended, shown or overtaken
    // by a newer one.
    void recargar(Hecho hecho = {});
    // The same after a change: a failure of the change stays visible over a reading that
    // went well (a reading that failed shows its own).
    void recargarTras(const std::optional<QString>& falla, Hecho hecho = {});
    // A reading is under way.
    bool cargando() const { return cargando_; }
    // Moves each entry to the Trash; a failure does not stop the others.
    void borrar(const QList<Remoto>& entradas);
    // Never replaces another item unasked: a file in the way is replaced only when
    // `reemplazar` says so; a folder in the way, or a folder onto a file, is refused.
    void renombrar(const Remoto& entrada, const QString& nombre, const Reemplazar& reemplazar);
    void crearCarpeta(const QString& nombre);

    // An entry of this machine for a path (a missing item still gives one).
    static Remoto entrada(const QString& ruta);

Q_SIGNALS:
    void rutaCambio();
    void entradasCambio();
    void errorCambio();
    void ordenCambio();
    // An operation of this pane went well: a change made, or another folder shown. Newer
    // than any failure before it, anywhere in the tab. Reading the same folder again (after
    // a download into it, say) is none.
    void exito();

public:
    // The drop dispatch keeps a failed copy visible over the reload that follows it.
    void fijarError(const std::optional<QString>& error);

private:
    void fijarEntradas(const QList<Remoto>& entradas);
    void fijarCargando(bool cargando);
    struct Lectura;
    void lecturaLista(quint64 pedido, Lectura lectura, const std::optional<QString>& falla);

    QUrl ruta_;
    QList<Remoto> entradas_;
    std::optional<QString> error_;
    QList<Criterio> orden_;
    bool cargando_ = false;
    bool cortado_ = false;  // the folder shown has more items than it shows
    // The folder the last reading that went well was of; empty before the first one, which
    // shows the pane's starting folder and is nobody's doing.
    QString leida_;
    // Readings asked for; the pool thread reads it too, to leave off one that was overtaken.
    std::shared_ptr<std::atomic<quint64>> lecturas_ = std::make_shared<std::atomic<quint64>>(0);
};
