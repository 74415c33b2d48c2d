#pragma once
// What the application knows of itself: identifier, version, where its resources lie,
// and which platform rights (entitlements) it holds.
#include <QString>
#include <QStringList>

namespace Paquete {

QString identificador();            // "mx.pellmora.Pellmora"
QString identificadorPredecesor();  // the product this one replaced
QString version();
QString build();
QString copyright();

// The running executable's real path (/proc/self/exe), else the first argument.
QString ejecutable();
void fijarArgumentoCero(const char* argv0);
// ssh's password-prompt program: "pellmora-askpass" beside the executable; the executable
// itself when that is missing (its entry answers prompts too).
QString programaAskpass();

// Resources lie beside the executable, or in <prefix>/share/pellmora for an executable
// installed in <prefix>/bin; empty when the resource is missing.
QString carpetaRecursos();
QString recurso(const QString& nombre, const QString& tipo);

// Rights the build holds. On Linux there is no synchronised keychain and no cloud
// container unless something configures them (tests, or a future cloud back end).
struct Derechos {
    QStringList contenedoresICloud;
    bool llaveroSincronizado = false;
};
Derechos derechos();
void fijarDerechos(const Derechos& d);

}  // namespace Paquete
