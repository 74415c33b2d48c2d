#include "capture/EscenarioEsquema.h"

#include "addressbook/Libreta.h"
#include "capture/Reporte.h"
#include "capture/Resguardo.h"
#include "sync/Nube.h"

#include <QCoreApplication>
#include <QTimer>

namespace EscenarioEsquema {

namespace {

const QString kNombre = QStringLiteral("Esquema temporal");

void pasos() {
    Libreta& libreta = Libreta::compartida();
    Nube& nube = Nube::compartida();

    // A group of that name already there (any case) is the user's: nothing is made then, and
    // nothing of it is deleted later.
    QList<QUuid> antes;
    for (const Grupo& g : libreta.gruposDeclarados()) antes << g.id;
    std::optional<Grupo> grupo;
    if (libreta.crearGrupo(kNombre))
        for (const Grupo& g : libreta.gruposDeclarados())
            if (!antes.contains(g.id)) grupo = g;

    Fragmento fragmento;  // a new id, modified now
    fragmento.nombre = kNombre;
    fragmento.texto = QStringLiteral("uptime");
    libreta.guardar(fragmento);

    nube.sincronizar();
    Reporte::di(QStringLiteral("ESQUEMA alta: ") + nube.estado());

    if (grupo) libreta.borrar(*grupo);
    libreta.borrar(fragmento);

    nube.sincronizar();
    Reporte::di(QStringLiteral("ESQUEMA baja: ") + nube.estado());
    QCoreApplication::quit();
}

}  // namespace

void arrancar() {
    if (!Resguardo::carpetaDePrueba(QStringLiteral("esquema"))) return;
    QTimer::singleShot(3000, QCoreApplication::instance(), pasos);
}

}  // namespace EscenarioEsquema
