#pragma once
// One directory entry as both file-browser panes show it: a file or folder on a server or
// on this machine. Its identity is its full path.
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>

class QDateTime;

struct Remoto {
    QString nombre;    // last path component (a link's own name, never its target)
    QString ruta;      // full path
    bool esDir = false;
    qint64 tamano = 0;
    QString permisos;  // mode text as the server lists it; empty on this machine
    QString fecha;     // date text shown in the table
    double marca = 0;  // modification time, seconds since 1970 UTC; 0 when unknown

    const QString& id() const { return ruta; }

    // The name as a table shows it: control characters written out ("\n", "\x01"), so that
    // a name cannot break a row or hide what it is. Operations keep `nombre`.
    QString nombreVisible() const { return visible(nombre); }
    static QString visible(const QString& texto);
    // A text a server wrote (a status message, an error) as a pane shows it: one line,
    // written out as visible() does, and no longer than `maximo` characters.
    static QString lineaDeServidor(const QString& texto, qsizetype maximo = 200);

    QString nombreOrden() const { return nombre.toLower(); }
    // Folders sort before every file, empty files included.
    qint64 tamanoOrden() const { return esDir ? -1 : tamano; }

    // Seconds since 1970 of a listed date text ("Jan 5 12:34" or "Mar 3 2021"), read in
    // English month names and the local time zone; 0 when it has neither form.
    static double marcaDe(const QString& texto);
    // The same, with the instant that counts as now (the year of the short form hangs on it).
    static double marcaDe(const QString& texto, const QDateTime& ahora);
    // A modification time (seconds since 1970) as ls writes it, for both panes alike: English
    // month names, the time of day for the last half year, else the year ("May 9 2025").
    static QString fechaComoLs(double segundos, const QDateTime& ahora);
    // A date as a listing shows it: a server prints its short dates with English month names
    // ("Dec 14 10:03"); the month is given in the app's language, the rest as printed.
    static QString fechaVisible(const QString& texto);

    // The listing order both panes keep: folders first, then names compared localized and
    // case-insensitively. Used with a stable sort, so ties keep the listed order.
    static bool antesEnListado(const Remoto& a, const Remoto& b);
    static void ordenarParaListado(QList<Remoto>& entradas);

    friend bool operator==(const Remoto&, const Remoto&) = default;
};

size_t qHash(const Remoto& r, size_t semilla = 0);

// One column sorting of a file-browser table: the key it reads and its direction.
struct Criterio {
    enum class Clave { nombre, nombreOrden, ruta, esDir, tamano, tamanoOrden, permisos, fecha, marca };
    Clave clave = Clave::nombre;
    bool ascendente = true;

    friend bool operator==(const Criterio&, const Criterio&) = default;
};

// The entries as a table shows them: unchanged without criteria, else sorted stably by the
// criteria, the first deciding and each later one breaking the ties of the earlier ones.
QList<Remoto> ordenarPor(const QList<Remoto>& entradas, const QList<Criterio>& orden);

// The first `maximas` entries of a folder in the order its table shows them (`orden`, then
// the listing order, then the order they came in), out of entries handed in one at a time.
// A folder with more is cut after the true head of that order, not after whatever its first
// names were; at most twice the cap is held at any time, however large the folder.
// Used on one thread at a time.
class CabezaDeListado {
public:
    CabezaDeListado(const QList<Criterio>& orden, qsizetype maximas);
    ~CabezaDeListado();
    CabezaDeListado(const CabezaDeListado&) = delete;
    CabezaDeListado& operator=(const CabezaDeListado&) = delete;

    void agregar(Remoto entrada);
    // The entries kept, in the listing order.
    QList<Remoto> tomar();
    // Some entries were left out.
    bool cortada() const { return cortada_; }

private:
    struct Datos;
    void podar();
    std::unique_ptr<Datos> d_;
    bool cortada_ = false;
};
