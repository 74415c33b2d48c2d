#pragma once
// When each server was last reached, and when a connection to it last failed: the coloured
// dot and the sentence of the sidebar. Kept in "actividad.json" in the data folder.
#include "platform/Fecha.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

class Actividad : public QObject {
    Q_OBJECT
public:
    struct Registro {
        std::optional<Fecha> exito;  // last successful connection
        std::optional<Fecha> fallo;  // last failed one, cleared by the next success
        friend bool operator==(const Registro&, const Registro&) = default;
    };
    enum class Estado { nunca, reciente, antigua, fallida };

    // carpeta empty: the app's data folder, worked out on every save.
    explicit Actividad(QString carpeta = {}, Reloj reloj = relojDelSistema(), QObject* parent = nullptr);
    static Actividad& compartida();

    const QHash<QUuid, Registro>& registros() const { return registros_; }

    void entre(const QUuid& id);   // a connection succeeded
    void fallo(const QUuid& id);   // a connection failed
    Estado estado(const QUuid& id) const;
    QString resumen(const QUuid& id) const;

    QString archivo() const;

    // The file's form: [key, entry, key, entry...] with sorted object keys, compact.
    static QByteArray codificar(const QHash<QUuid, Registro>& registros);
    static std::optional<QHash<QUuid, Registro>> decodificar(const QByteArray& datos);
    // "hace 3 días", "dentro de 2 horas": the time phrase, always Spanish (Mexico).
    static QString frase(Fecha de, Fecha ahora);

Q_SIGNALS:
    void registrosCambiados();

private:
    void guardar() const;

    QString carpeta_;
    Reloj reloj_;
    QHash<QUuid, Registro> registros_;
};
