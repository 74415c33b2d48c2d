#pragma once
// The four records of the address book. Plain values: copied on assignment, equal only when
// every stored field is equal (texts by canonical equivalence, dates as the same instant).
// Secrets never live here; a record only says whether one exists in the keyring.
#include "platform/Fecha.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

class Libreta;
class Preferencias;

// UUIDs as the stored files, keyring accounts and sync keys write them: 36 upper-case characters.
QString textoUUID(const QUuid& id);
// Accepts the 36-character form in either case (no braces); nothing for any other text.
std::optional<QUuid> leerUUID(const QString& texto);

// One address-book entry: a remote SSH server, or a saved local terminal (esLocal).
struct Servidor {
    QUuid id;
    QString nombre;
    QString host;
    QString usuario;
    qint64 puerto = 22;
    QString grupo;
    std::optional<QUuid> llaveID;
    QString llave;  // older way of naming a key: a key file path, "~" allowed
    QString salto;
    QString comando;
    QString notas;
    bool conContrasena = false;
    QString color;
    bool llaveGuardada = false;
    Fecha modificado;
    bool esLocal = false;
    QString carpeta;
    QString shell;
    bool sesionViva = false;
    bool alArrancar = false;

    // A new entry: random id, port 22, the current time.
    Servidor();

    QString titulo() const;
    QString destino() const;
    QString carpetaResuelta() const;

    // --- SSH launch of a server (Lanzamiento.cpp). ---
    // The arguments of /usr/bin/ssh for an interactive terminal, without the program name.
    QStringList argumentos() const;
    // Environment entries that make ssh/sftp ask this app for the password or passphrase.
    QMap<QString, QString> askpass() const;
    QMap<QString, QString> askpass(const Libreta& libreta) const;
    // Whether askpass() has anything to give, told without resolving the host: a caller that
    // only needs to know runs no `ssh -G`.
    bool conAskpass() const;
    bool conAskpass(const Libreta& libreta) const;
    // The key file to pass after "-i", written from the keyring when it comes from there.
    std::optional<QString> rutaLlave() const;
    static QString materializar(const QString& id, const QByteArray& datos);
    // Where materializar writes the key stored under this UUID text.
    static QString archivoDeLlave(const QString& id);
    // What ssh makes of this entry after its configuration (`ssh -G`). Worked out once per
    // destination, port and ssh program, and again only when a configuration file changes;
    // safe from any thread.
    struct Resolucion {
        // The host ssh connects to: an alias of ~/.ssh/config becomes its HostName. Nothing
        // when ssh cannot tell.
        std::optional<QString> host;
        // The account ssh logs in as: the user typed in the destination, else the one its
        // configuration names, else this machine's login name.
        std::optional<QString> usuario;
    };
    Resolucion resolver() const;
    // One field of resolver() each.
    std::optional<QString> hostResuelto() const;
    std::optional<QString> usuarioResuelto() const;
    static Servidor terminal(const QString& grupo);
    static QString carpetaSugerida();
    static QString carpetaSugerida(const Preferencias& preferencias);

    QJsonObject aJson() const;
    // Tolerant per key; nothing when a present key has the wrong type or a UUID does not parse.
    static std::optional<Servidor> desdeJson(const QJsonObject& o);

    friend bool operator==(const Servidor& a, const Servidor& b);
    // Byte-for-byte the same fields (no canonical equivalence): what a cache of the encoded
    // form may rely on.
    bool identico(const Servidor& otro) const;

    // Reading starts from these values (fresh id, 1970-01-01), not from a new entry's.
    static Servidor porOmisionAlLeer();

private:
    // No id and no time drawn: reading fills them in (a large book holds thousands of records).
    struct SinValoresNuevos {};
    explicit Servidor(SinValoresNuevos) {}
};
// Texts, ids and plain values only: a list of thousands of servers grows by moving bytes.
Q_DECLARE_TYPEINFO(Servidor, Q_RELOCATABLE_TYPE);

// A declared group.
struct Grupo {
    QUuid id;
    QString nombre;
    Fecha modificado;

    Grupo();  // random id, the current time
    explicit Grupo(const QString& nombre, Fecha modificado = Fecha::ahora());

    QJsonObject aJson() const;
    static std::optional<Grupo> desdeJson(const QJsonObject& o);
    friend bool operator==(const Grupo& a, const Grupo& b);
    bool identico(const Grupo& otro) const;
};

// A command snippet.
struct Fragmento {
    QUuid id;
    QString nombre;
    QString texto;
    Fecha modificado;

    Fragmento();  // random id, the current time

    QJsonObject aJson() const;
    static std::optional<Fragmento> desdeJson(const QJsonObject& o);
    friend bool operator==(const Fragmento& a, const Fragmento& b);
    bool identico(const Fragmento& otro) const;
};

// An entry of the key library. The private key and its passphrase stay in the keyring under
// id + ".llave" and id + ".frase".
struct Llave {
    QUuid id;
    QString nombre;
    QString tipo;
    QString huella;
    QString publica;
    QString comentario;
    bool conFrase = false;
    QString notas;
    Fecha modificado;

    Llave();  // random id, the current time

    QString titulo() const;
    QString resumen() const;

    QJsonObject aJson() const;
    static std::optional<Llave> desdeJson(const QJsonObject& o);
    friend bool operator==(const Llave& a, const Llave& b);
    bool identico(const Llave& otro) const;
};

size_t qHash(const Servidor& s, size_t seed = 0);
size_t qHash(const Grupo& g, size_t seed = 0);
size_t qHash(const Fragmento& f, size_t seed = 0);
size_t qHash(const Llave& l, size_t seed = 0);

// The stored form of one record as JSON text on one line, without spaces, keys sorted; empty
// when a value cannot be encoded (a date that is not a finite number). The address book
// builds its file from these pieces.
QByteArray jsonDe(const Servidor& s);
QByteArray jsonDe(const Grupo& g);
QByteArray jsonDe(const Fragmento& f);
QByteArray jsonDe(const Llave& l);
