#pragma once
// The user's settings: a typed key-value store kept in one JSON file, written atomically on
// every change. Typed, because readers apply rules such as "a value that is not a Boolean
// counts as true". Nothing is written, and no folder is made, until a value is set.
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <optional>

class Preferencias : public QObject {
    Q_OBJECT
public:
    // A store over the given file (tests make their own).
    explicit Preferencias(QString archivo, QObject* parent = nullptr);

    // The app's store: $XDG_CONFIG_HOME/Pellmora/preferencias.json.
    static Preferencias& compartidas();
    static QString archivoPorOmision();

    const QString& archivo() const { return archivo_; }

    // The raw value, or nothing when the key is absent.
    std::optional<QJsonValue> valor(const QString& clave) const;
    bool contiene(const QString& clave) const { return valor(clave).has_value(); }

    // Typed reads: the default when the key is absent or holds another type.
    bool booleano(const QString& clave, bool porOmision = false) const;
    double numero(const QString& clave, double porOmision = 0) const;
    QString texto(const QString& clave, const QString& porOmision = {}) const;

    // Writes the file at once; emits cambio(clave) after the change.
    void fijar(const QString& clave, const QJsonValue& valor);
    void quitar(const QString& clave);

    // Re-reads the file (for a second store over the same file, or after an outside change).
    void recargar();

    // Where a file that could not be read was kept before it was replaced (empty when none
    // was, or when an earlier start had already kept these same bytes).
    const QString& apartado() const { return apartado_; }

Q_SIGNALS:
    void cambio(const QString& clave);

private:
    void cargarSiHaceFalta() const;
    bool guardar() const;
    void apartar(const QByteArray* leidos) const;

    QString archivo_;
    mutable bool cargado_ = false;
    mutable QJsonObject datos_;
    mutable QString apartado_;
};
