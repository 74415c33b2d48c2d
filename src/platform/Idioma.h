#pragma once
// The UTF-8 locale a terminal's child runs in. A LANG naming a locale that is not installed
// leaves the shell in ASCII, where every accented letter typed comes out mangled, so the
// preferred locale is taken only where it exists.
#include <QByteArray>
#include <QString>
#include <functional>

namespace Idioma {

// "es_MX.UTF-8" when installed; else the app's own locale (`propio`, as LC_ALL, LC_CTYPE or
// LANG name it) when it is a UTF-8 one and installed; else "C.UTF-8".
QString utf8(const std::function<bool(const QByteArray&)>& instalado, const QByteArray& propio);
// The same for this process: the C library's own answer on what is installed.
QString utf8();

// Whether the C library can load a locale by that name.
bool instalado(const QByteArray& nombre);

}  // namespace Idioma
