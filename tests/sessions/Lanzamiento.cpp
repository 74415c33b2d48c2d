/*
 * Builds the ssh argument list and extra environment for a server, returned as a pair.
 */
#include "Banco.h"

std::pair<QStringList, QStringList> lanzamiento(const Servidor& s) {
    QStringList args{QStringLiteral("-tt")};
    // Port 22 is ssh's default, so "-p" is added only for other ports.
    if (s.puerto != 22) args << QStringLiteral("-p") << QString::number(s.puerto);
    args << s.destino();
    QStringList entorno;
    // Only entries with a password get the askpass variables, which carry the entry's id.
    if (s.conContrasena)
        entorno << QStringLiteral("SSH_ASKPASS=/x") << QStringLiteral("PELLMORA_ASKPASS_ID=") + textoUUID(s.id);
    return {args, entorno};
}
