#pragma once
// Random passwords made from five settings ("clave.largo", "clave.simbolos",
// "clave.simbolosAlFinal", "clave.simbolosEnMedio", "clave.sinConfusos"), read afresh on every
// call, and the last ten that were copied, kept in the keyring under "historial.contrasenas"
// (never in a file). Nothing is kept in memory between calls.
#include "platform/Fecha.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class Preferencias;

namespace Contrasenas {

// One remembered password.
struct Anotada {
    QUuid id;
    QString clave;
    Fecha fecha;

    friend bool operator==(const Anotada&, const Anotada&) = default;
};

// The keyring account of the history.
QString cuentaHistorial();
// The symbol alphabet used when "clave.simbolos" is absent or empty.
QString simbolosPorOmision();

// The rules as the generator reads them (the app's settings, or the given ones).
bool sinConfusos();
bool sinConfusos(const Preferencias& prefs);
bool simbolosEnMedio();
bool simbolosEnMedio(const Preferencias& prefs);
int simbolosAlFinal();
int simbolosAlFinal(const Preferencias& prefs);
int largo(const Preferencias& prefs);

// A new password from the current rules; records nothing.
QString generar();
QString generar(const Preferencias& prefs);

// The stored history, newest first, as stored; empty when missing or unreadable.
QList<Anotada> historial();
// The history's stored form and back (nothing for anything that is not a valid history).
QByteArray codificar(const QList<Anotada>& lista);
std::optional<QList<Anotada>> decodificar(const QByteArray& json);

// Generates a password, puts it on the clipboard, records it and announces it.
void generarYCopiar();
void generarYCopiar(const Preferencias& prefs);

// Replaces the clipboard's contents with the text. Every password the app copies is marked
// for clipboard managers as one they must not keep.
void copiar(const QString& texto, bool secreto = true);
// The clipboard format and value of that mark.
inline constexpr const char* kFormatoOculto = "x-kde-passwordManagerHint";
inline constexpr const char* kValorOculto = "secret";

// How a copied password is announced (the floating balloon: main text and caption). Empty
// until the balloon is set up; then nothing is shown.
std::function<void(const QString& texto, const QString& subtitulo)>& anunciar();

// A draw below `cota` from the system's secure source, uniform by rejection.
quint32 azar(quint32 cota);

}  // namespace Contrasenas
