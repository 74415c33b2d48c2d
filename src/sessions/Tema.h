#pragma once
// A colour theme: the terminal's background, text and caret colours, its 16 ANSI colours,
// and whether the window behind the terminal is see-through. Nine come with the app; one
// more, "personalizado", is the user's own and lives in the settings.
#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class Preferencias;

struct Tema {
    QString id;
    QString nombre;
    bool claro = false;
    bool traslucido = false;
    QString fondo;   // six hex digits, RRGGBB, no prefix
    QString texto;
    QString cursor;
    QStringList ansi;  // 0-7 normal black..white, 8-15 their bright forms

    friend bool operator==(const Tema&, const Tema&) = default;

    // The built-in themes in their fixed order; the first is the fallback.
    static const QList<Tema>& integrados();
    // The theme with this id ("personalizado" is the custom one); unknown ids give "oscuro".
    static Tema por(const QString& id, const Preferencias& prefs);
    static Tema por(const QString& id);
    // The custom theme as stored under "temaPersonalizado", or a copy of "oscuro".
    static Tema cargarPersonalizado(const Preferencias& prefs);
    static Tema cargarPersonalizado();
    // Stores the theme as the custom one.
    static void guardar(const Tema& tema, Preferencias& prefs);
    static void guardar(const Tema& tema);

    // A colour text as an opaque sRGB colour; anything unreadable is black.
    static QColor ns(const QString& texto);
    // The terminal colours of `ansi`, in order.
    QList<QColor> paleta() const;

    // The stored form: exactly the eight keys; reading needs all of them with their types.
    QJsonObject json() const;
    static std::optional<Tema> desdeJson(const QJsonObject& o);
};

namespace Color {
// Six upper-case hex digits of a colour in sRGB, each channel cut (not rounded) to a byte.
QString hex(const QColor& color);
}  // namespace Color
