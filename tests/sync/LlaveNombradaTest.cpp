// A private key file named by a change that came through the sync folder is the word of whoever
// writes that folder, not the user's: the start-up key import reads it, and shares its name,
// fingerprint and public key, only once the user agreed, as every other synced change of where
// the secrets go waits for that answer. A path set on this machine is imported as it always was.
#include "Equipo.h"
#include "addressbook/Direcciones.h"
#include "addressbook/Keygen.h"
#include "addressbook/Llavero.h"
#include "support/Apoyo.h"

#include <QDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>

namespace {

std::optional<Servidor> buscar(const Libreta& l, const QUuid& id) {
    for (const Servidor& s : l.servidores())
        if (s.id == id) return s;
    return std::nullopt;
}

}  // namespace

TEST(LlaveNombradaPorSincronia, IsReadOnlyOnceTheUserAgrees) {
    REQUIERE_CAJA();
    apoyo::CarpetaTemporal tmp;
    const std::optional<Keygen::Generada> g = Keygen::generar(QStringLiteral("ed25519"), QStringLiteral("nombrada@prueba"), QString());
    ASSERT_TRUE(g);
    ASSERT_TRUE(tmp.escribir(QStringLiteral("id_nombrada"), g->privada, 0600));
    const QString ruta = tmp.archivo(QStringLiteral("id_nombrada"));

    struct Caso {
        const char* nombre;
        bool porSincronia;  // the path comes from the other machine, else the user set it here
    };
    const Caso casos[] = {{"named by a synced change", true}, {"set on this machine", false}};
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ++n;
        const QString compartida = tmp.archivo(QStringLiteral("Sync%1").arg(n));
        const QString datosB = tmp.archivo(QStringLiteral("b%1").arg(n));
        QDir().mkpath(compartida);
        auto escritor = std::make_unique<Equipo>(tmp.archivo(QStringLiteral("a%1").arg(n)), compartida);
        auto b = std::make_unique<Equipo>(datosB, compartida);
        // The machine's own book, which its record of confirmed addresses knows.
        Servidor propio;
        propio.host = QStringLiteral("propio.example");
        b->lib->guardar(propio);

        Servidor s;
        s.nombre = QStringLiteral("web");
        s.host = QStringLiteral("web.example");
        if (c.porSincronia) {
            escritor->lib->guardar(s);
            escritor->pasar();
            b->pasar();
            ASSERT_TRUE(buscar(*b->lib, s.id));
            s.llave = ruta;
            escritor->lib->guardar(s);
            escritor->pasar();
            b->pasar();
            ASSERT_EQ(buscar(*b->lib, s.id).value_or(Servidor()).llave, ruta);
        } else {
            s.llave = ruta;
            b->lib->guardar(s);
            b->pasar();
        }
        auto arrancar = [&] {
            b.reset();
            b = std::make_unique<Equipo>(datosB, compartida);
            b->lib->esperarLlaves();
            b->pasar();
            escritor->pasar();
        };

        arrancar();
        if (c.porSincronia) {
            // Not read: no library key here, none in the shared folder, the entry unchanged.
            EXPECT_TRUE(b->lib->llaves().isEmpty());
            EXPECT_TRUE(escritor->lib->llaves().isEmpty());
            EXPECT_FALSE(buscar(*b->lib, s.id).value_or(Servidor()).llaveID);
            // The user agrees to it (the question's "Usar la llave"); the next start reads it.
            ASSERT_TRUE(Direcciones::aceptar(b->datos, buscar(*b->lib, s.id).value_or(Servidor())));
            arrancar();
        }
        ASSERT_EQ(b->lib->llaves().size(), 1);
        const Llave k = b->lib->llaves().constFirst();
        EXPECT_EQ(k.huella, g->datos.huella);
        EXPECT_EQ(k.nombre, QStringLiteral("id_nombrada"));
        EXPECT_EQ(buscar(*b->lib, s.id).value_or(Servidor()).llaveID, k.id);
        EXPECT_EQ(escritor->lib->llaves().size(), 1);
        Llavero::borrar(textoUUID(k.id) + QStringLiteral(".llave"));
        Llavero::borrar(textoUUID(s.id) + QStringLiteral(".llave"));
    }
}
