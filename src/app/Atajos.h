#pragma once
// The keyboard shortcuts of fifteen menu commands: their titles and factory shortcuts, the
// user's changes (kept in the settings under "atajos", command id to stored form), the
// effective shortcut of each command and the command that already uses a shortcut.
//
// Shortcuts are stored as the other platform writes them ("cmd+shift+t"); the keys they
// land on here come from `Atajo::secuencia`: ⌘ is Ctrl+Shift (plain Ctrl belongs to the
// shell), ⌥ is Alt, ⌃ is Ctrl. So ⌘T and ⇧⌘T are the same keys, and `choca` compares the
// keys shortcuts land on.
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <optional>

class Preferencias;

class Atajos : public QObject {
    Q_OBJECT
public:
    // The modifier set of a shortcut.
    enum Modificador : unsigned { comando = 1, mayusculas = 2, opcion = 4, control = 8 };

    struct Atajo {
        QString tecla;             // one character, lower case for letters; U+F700–U+F703 arrows; empty: none
        unsigned modificadores = 0;

        // "⌃⌥⇧⌘" symbols then the key ("—" for none).
        QString texto() const;
        // "cmd+shift+alt+ctrl+" prefixes then the key as held (empty for none).
        QString guardado() const;
        // Parses a stored form: prefixes once each, in that order; nothing when no key is left.
        static std::optional<Atajo> desdeGuardado(const QString& guardado);
        // The keys it lands on on this platform (empty for none).
        QKeySequence secuencia() const;

        friend bool operator==(const Atajo&, const Atajo&) = default;
    };

    enum class Comando {
        nuevoServidor,
        terminalLocal,
        editarServidor,
        llaves,
        generarContrasena,
        renombrarPestana,
        cerrarPestana,
        reabrirPestana,
        pestanaSiguiente,
        pestanaAnterior,
        alternarBarra,
        abrirSFTP,
        abrirEnTerminal,
        letraMasGrande,
        letraMasChica,
    };
    static QList<Comando> todos();
    static QString id(Comando c);
    static QString titulo(Comando c);  // looked up each time it is read
    static Atajo porOmision(Comando c);

    // What already holds a shortcut's keys: one of the fifteen commands (which gives them up
    // when the user insists), or a key the app binds for good (which keeps them).
    struct Choque {
        std::optional<Comando> comando;  // none: a fixed key
        QString titulo;                  // what holds the keys, as the user knows it

        bool operator==(Comando c) const { return comando == c; }
    };

    // The keys the app binds outside the fifteen commands, with what holds each: the fixed
    // menu commands and the terminal view's own copy and paste. The menus bind them from here.
    struct Fija {
        QString titulo;
        QKeySequence teclas;
    };
    static QList<Fija> fijas();
    // ⌘1…⌘9: Alt+digit, as tab numbers go in Linux terminals.
    static QKeySequence teclasPestana(int n);
    // ⇧⌘L lands on the keys of ⌘L here; the fixed one moves to Alt as well.
    static QKeySequence teclasNuevaTerminal();
    static QKeySequence teclasUnaSola();
    static QKeySequence teclasAjustes();
    static QKeySequence teclasSalir();

    explicit Atajos(Preferencias& preferencias, QObject* padre = nullptr);
    static Atajos& compartidos();

    Atajo atajo(Comando c) const;
    bool esPersonalizado(Comando c) const;
    void cambiar(Comando c, const std::optional<Atajo>& a);
    void restaurar(Comando c);
    void restaurarTodo();
    // What else already uses the keys `a` lands on: a fixed key first (it cannot be taken),
    // else the first other command in table order.
    std::optional<Choque> choca(Comando c, const Atajo& a) const;

Q_SIGNALS:
    void cambio();

private:
    void guardar();

    Preferencias& preferencias_;
    QMap<QString, QString> personalizados_;
};
