#pragma once
// One regular file of a transfer batch, named as the tar stream names it, with its own
// progress and state.
#include <QObject>
#include <QString>
#include <QUuid>

class Transferencia : public QObject {
    Q_OBJECT
public:
    struct Estado {
        enum class Caso { error, pendiente, activa, lista };
        Caso caso = Caso::pendiente;
        QString texto;  // the batch's error, for Caso::error only

        static Estado error(const QString& t) { return {Caso::error, t}; }
        static Estado pendiente() { return {Caso::pendiente, {}}; }
        static Estado activa() { return {Caso::activa, {}}; }
        static Estado lista() { return {Caso::lista, {}}; }
        bool es(Caso c) const { return caso == c; }

        friend bool operator==(const Estado&, const Estado&) = default;
    };

    Transferencia(QString nombre, qint64 tamano, QObject* parent = nullptr);

    const QUuid& id() const { return id_; }
    const QString& nombre() const { return nombre_; }
    qint64 tamano() const { return tamano_; }
    qint64 hecho() const { return hecho_; }
    const Estado& estado() const { return estado_; }

    // The byte pump is the only writer of these two.
    void fijarHecho(qint64 hecho);
    void fijarEstado(const Estado& estado);

    // 0 to 1. A file of unknown size counts as whole once it is done.
    double fraccion() const;
    // The same as a whole percentage, in integer arithmetic (29 of 100 is 29 %).
    int porcentaje() const;

    // Whole percent of `parte` in `todo`, capped at 100, in integers.
    static int porCiento(qint64 parte, qint64 todo);

Q_SIGNALS:
    void hechoCambio();
    void estadoCambio();

private:
    QUuid id_;
    QString nombre_;
    qint64 tamano_ = 0;
    qint64 hecho_ = 0;
    Estado estado_;
};
