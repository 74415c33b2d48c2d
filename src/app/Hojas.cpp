/*
 * Fills the keys and groups openers once, on first use; the editor slot stays empty here.
 */
#include "app/Hojas.h"

#include "editors/GestorGrupos.h"
#include "editors/GestorLlaves.h"

namespace Hojas {

Fabricas& registradas() {
    static Fabricas f = [] {
        Fabricas r;
        r.llaves = &GestorLlaves::abrir;
        r.grupos = &GestorGrupos::abrir;
        return r;
    }();
    return f;
}

}  // namespace Hojas
