#pragma once
// The desktop services the file browser asks for: opening a file with its default
// application. Replaceable, so tests never start another program.
#include <QUrl>
#include <functional>

namespace Escritorio {

void abrir(const QUrl& url);

// What abrir() does; an empty function brings back the desktop's own opener.
std::function<void(const QUrl&)>& abridor();

}  // namespace Escritorio
