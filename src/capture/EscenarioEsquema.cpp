#include "capture/EscenarioEsquema.h"

#include "addressbook/Libreta.h"
#include "capture/Guion.h"
#include "capture/Reporte.h"
#include "capture/Resguardo.h"
#include "sync/Nube.h"

#include <QCoreApplication>
#include <QTimer>

namespace EscenarioEsquema {

namespace {

const QString kNombre = QStringLiteral("Esquema temporal");

void pasos() {
    Captura::sello(QStringLiteral("paso esquema"));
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
    Captura::salir();
}

}  // namespace

void arrancar() {
    if (!Resguardo::carpetaDePrueba(QStringLiteral("esquema"))) return;
    // The steps start 3 s after the dispatcher's run. A pass asked for while the engine's
    // start-up pass runs would be dropped: they also wait for that pass to be over (over at
    // once without a sync folder).
    Nube& nube = Nube::compartida();
    Captura::cuandoTras(3000, [&nube] { return !nube.disponible() || (!nube.ocupada() && nube.ultima().has_value()); },
                        30000, [](bool) { pasos(); });
}

}  // namespace EscenarioEsquema
