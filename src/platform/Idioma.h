#pragma once
// The UTF-8 locale a terminal's child runs in. A LANG naming a locale that is not installed
// leaves the shell in ASCII, where every accented letter typed comes out mangled, so the
// preferred locale is taken only where it exists.
#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

namespace Idioma {

// "es_MX.UTF-8" when installed; else the app's own locale (`propio`, as LC_ALL, LC_CTYPE or
// LANG name it) when it is a UTF-8 one and installed; else "C.UTF-8".
QString utf8(const std::function<bool(const QByteArray&)>& instalado, const QByteArray& propio);
// The same for this process: the C library's own answer on what is installed.
QString utf8();

// The app's language: its texts are Spanish whatever the session's language, so the dates it
// writes in words and Qt's own words follow Spanish too; the session's region when it speaks
// Spanish, else Mexico's.
QLocale app(const QLocale& sistema);
QLocale app();
// Where the system's Qt keeps its own translation catalogues (qtbase_es.qm...).
QString carpetaTraduccionesQt();
// Puts the whole process in the app's language, once, after the application object: the
// default locale (every date, number and sort of the app and of Qt's widgets), the app's
// catalogue (carried with the executable: the Spanish plural forms and the words Qt's own
// catalogue lacks), Qt's own catalogue in that language, and the dates of Qt's file dialogs,
// which Qt writes in the session's locale whatever the default is. Gives the catalogue files
// loaded.
QStringList instalar();

// Whether the C library can load a locale by that name.
bool instalado(const QByteArray& nombre);

}  // namespace Idioma
