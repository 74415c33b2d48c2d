#include "app/Hojas.h"

namespace Hojas {

Fabricas& registradas() {
    static Fabricas f;
    return f;
}

}  // namespace Hojas
