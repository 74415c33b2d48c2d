/*
 * Sends URL opening through a replaceable, process-wide function, and uses QDesktopServices when
 * that function is empty.
 */
#include "browser/Escritorio.h"

#include <QDesktopServices>

namespace Escritorio {

std::function<void(const QUrl&)>& abridor() {
    static std::function<void(const QUrl&)> f;
    return f;
}

void abrir(const QUrl& url) {
    if (abridor()) abridor()(url);
    else QDesktopServices::openUrl(url);
}

}  // namespace Escritorio
