#include "transfer/NombreArchivo.h"

#include "platform/Texto.h"

#include <QStringView>

namespace NombreArchivo {

std::optional<QString> problema(const QString& nombre) {
    if (nombre.isEmpty()) return Texto::t("Escribe un nombre.");
    if (nombre == QLatin1String(".") || nombre == QLatin1String(".."))
        return Texto::rellenar(Texto::t("«%@» no sirve como nombre: es la carpeta misma o la de arriba."), {nombre});
    if (nombre.contains(QLatin1Char('/')))
        return Texto::rellenar(Texto::t("«%@» no sirve como nombre: un nombre no puede llevar «/»."), {nombre});
    // A NUL would cut the name short on its way to the system.
    if (nombre.contains(QChar(0)))
        return Texto::t("Un nombre no puede llevar el carácter nulo.");
    return std::nullopt;
}

bool esDeTrabajo(const QString& nombre) {
    // ".pellmora-", a UUID as the app writes it (capitals), and for a server's folder "-"
    // and the pid of the server's shell. Read by hand: it runs for every name of every
    // listing, on the listing threads.
    static const QLatin1String prefijo(".pellmora-");
    constexpr qsizetype kUuid = 36;
    if (!nombre.startsWith(prefijo) || nombre.size() < prefijo.size() + kUuid) return false;
    for (qsizetype i = 0; i < kUuid; ++i) {
        const QChar c = nombre[prefijo.size() + i];
        const bool guion = i == 8 || i == 13 || i == 18 || i == 23;
        if (guion ? c != QLatin1Char('-')
                  : !((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    const QStringView resto = QStringView(nombre).mid(prefijo.size() + kUuid);
    if (resto.isEmpty()) return true;
    if (resto.size() < 2 || resto[0] != QLatin1Char('-')) return false;
    for (const QChar c : resto.mid(1))
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

}  // namespace NombreArchivo
