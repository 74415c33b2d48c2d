/*
 * Tests the library's group handling and its search helpers. Groups come from two places: names
 * typed into entries (Servidor::grupo) and declared Grupo records with ids, created locally or
 * applied from the cloud; nombresDeGrupos joins both. Create, move, rename and delete are checked
 * for how they compare names, which records they stamp with the fixture clock, and which marks
 * they leave in the cloud's pending and deleted sets. There a group's key is G: followed by its
 * id, and an entry's key is its bare id. The Busqueda tests cover how text is folded into words
 * and how an entry matches them.
 */
#include "Banco.h"
#include "addressbook/Busqueda.h"

#include <QSignalSpy>

using Grupos = Banco;

namespace {
// Builds an unsaved entry whose host repeats its name, so only the group differs between test
// entries.
Servidor enGrupo(const QString& nombre, const QString& grupo) {
    Servidor s;
    s.nombre = nombre;
    s.host = nombre;
    s.grupo = grupo;
    return s;
}
}  // namespace

TEST_F(Grupos, CreateTrimsAndRefusesTakenNames) {
    lib->guardar(enGrupo("a", "Usado"));
    // The space and tab around Web are trimmed; the stored record is then stamped with the clock
    // and marked pending.
    EXPECT_TRUE(lib->crearGrupo(" Web\t"));
    ASSERT_EQ(lib->gruposDeclarados().size(), 1);
    const Grupo g = lib->gruposDeclarados()[0];
    EXPECT_EQ(g.nombre, QStringLiteral("Web"));
    EXPECT_EQ(g.modificado, Fecha{reloj});
    EXPECT_TRUE(nube->pendientes().contains("G:" + textoUUID(g.id)));
    // The reasons for refusal: web and WEB clash with the declared Web ignoring case, usado
    // clashes with a name used only by an entry, and the empty name and whitespace-only names, the
    // no-break space included, trim to nothing.
    for (const QString& n : {QStringLiteral("web"), QStringLiteral("WEB"), QStringLiteral("usado"), QString(),
                             QStringLiteral("   "), QStringLiteral("\t"), QStringLiteral("\u00a0")})
        EXPECT_FALSE(lib->crearGrupo(n)) << n.toStdString();
    EXPECT_EQ(lib->gruposDeclarados().size(), 1);
    EXPECT_TRUE(lib->crearGrupo("Web\n"));  // line breaks are not trimmed
}

TEST_F(Grupos, NamesAreSortedWithoutCaseAndWithoutDuplicates) {
    lib->crearGrupo("b");
    // A declared group with no name, applied from the cloud, adds nothing to the list, nor does
    // the entry with an empty group below.
    lib->aplicarDesdeNube(Grupo(QString()));
    lib->guardar(enGrupo("1", "A"));
    lib->guardar(enGrupo("2", "b"));
    lib->guardar(enGrupo("3", ""));
    lib->guardar(enGrupo("4", "caf\u00e9"));
    lib->guardar(enGrupo("5", "cafe\u0301"));  // the same name, decomposed
    // b, both declared and used, appears once, and the sort puts A before b without regard to
    // case.
    EXPECT_EQ(lib->nombresDeGrupos(), (QStringList{"A", "b", "caf\u00e9"}));
}

TEST_F(Grupos, MoveWritesTwiceAndMarks) {
    Servidor s = enGrupo("a", "Web");
    lib->guardar(s);
    s = lib->servidores()[0];
    nube->marcarBorrado(textoUUID(s.id));  // so a new pending mark shows
    QSignalSpy escrituras(lib.get(), &Libreta::servidoresCambiados);

    lib->mover(s, "Web");  // already there: nothing
    EXPECT_EQ(escrituras.count(), 0);
    EXPECT_FALSE(nube->pendientes().contains(textoUUID(s.id)));

    reloj += 5;
    lib->mover(s, "");  // the "Sin grupo" section
    // One move gives two servidoresCambiados signals; the entry is stamped with the advanced clock
    // and marked pending again.
    EXPECT_EQ(escrituras.count(), 2);
    EXPECT_TRUE(lib->servidores()[0].grupo.isEmpty());
    EXPECT_EQ(lib->servidores()[0].modificado, Fecha{reloj});
    EXPECT_TRUE(nube->pendientes().contains(textoUUID(s.id)));

    // An entry never saved is not in the library, so moving it emits nothing.
    lib->mover(enGrupo("no guardado", "x"), "y");
    EXPECT_EQ(escrituras.count(), 2);

    // Saved local terminals are marked too.
    Servidor t;
    // A local terminal saved with no name or host is moved like any other entry and marked by its
    // id.
    t.esLocal = true;
    lib->guardar(t);
    lib->mover(t, "Local");
    EXPECT_TRUE(nube->pendientes().contains(textoUUID(t.id)));
}

TEST_F(Grupos, DeleteEmptiesExactMatchesOnly) {
    ASSERT_TRUE(lib->crearGrupo("Web"));
    lib->guardar(enGrupo("a", "Web"));
    lib->guardar(enGrupo("b", "web"));
    lib->guardar(enGrupo("c", "Web"));
    lib->aplicarDesdeNube(Grupo("Web"));  // a second declared "Web"
    lib->crearGrupo("Otro");
    // Indexes 0 and 1 are the two declared Web records, both created before Otro.
    const QString g1 = "G:" + textoUUID(lib->gruposDeclarados()[0].id);
    const QString g2 = "G:" + textoUUID(lib->gruposDeclarados()[1].id);
    reloj += 3;
    // Clears the group only from entries whose name matches exactly, so entry b keeps web and its
    // old stamp. Every declared record named Web goes, both ids to the deleted set.
    lib->borrarGrupo("Web");
    EXPECT_TRUE(lib->servidores()[0].grupo.isEmpty());
    EXPECT_EQ(lib->servidores()[1].grupo, QStringLiteral("web"));
    EXPECT_TRUE(lib->servidores()[2].grupo.isEmpty());
    EXPECT_EQ(lib->servidores()[0].modificado, Fecha{reloj});
    EXPECT_NE(lib->servidores()[1].modificado, Fecha{reloj});
    EXPECT_TRUE(nube->borrados().contains(g1));
    EXPECT_TRUE(nube->borrados().contains(g2));
    ASSERT_EQ(lib->gruposDeclarados().size(), 1);
    EXPECT_EQ(lib->gruposDeclarados()[0].nombre, QStringLiteral("Otro"));
    EXPECT_EQ(lib->servidores().size(), 3);  // entries stay
}

TEST_F(Grupos, DeleteByIdTakesThatDeclaredGroupOnly) {
    lib->aplicarDesdeNube(Grupo("Web"));  // someone else's "Web", declared first
    ASSERT_TRUE(lib->crearGrupo("Otro"));
    lib->guardar(enGrupo("a", "Web"));
    lib->aplicarDesdeNube(Grupo("Web"));  // the one to delete: same name, its own id
    // Declared order is the first Web, then Otro, then the second Web at index 2.
    const Grupo primero = lib->gruposDeclarados()[0];
    const Grupo mio = lib->gruposDeclarados()[2];
    const Servidor a = lib->servidores()[0];
    QSignalSpy servidores(lib.get(), &Libreta::servidoresCambiados);

    lib->borrar(mio);
    ASSERT_EQ(lib->gruposDeclarados().size(), 2);
    EXPECT_EQ(lib->gruposDeclarados()[0].id, primero.id);
    EXPECT_EQ(lib->gruposDeclarados()[1].nombre, QStringLiteral("Otro"));
    EXPECT_TRUE(nube->borrados().contains("G:" + textoUUID(mio.id)));
    EXPECT_FALSE(nube->borrados().contains("G:" + textoUUID(primero.id)));
    // Entries filed under the name are not touched.
    EXPECT_EQ(servidores.count(), 0);
    EXPECT_EQ(lib->servidores()[0], a);

    // An id that is no longer there changes and marks nothing.
    nube->marcarPendiente("G:" + textoUUID(mio.id));
    QSignalSpy grupos(lib.get(), &Libreta::gruposDeclaradosCambiados);
    lib->borrar(mio);
    EXPECT_EQ(grupos.count(), 0);
    EXPECT_FALSE(nube->borrados().contains("G:" + textoUUID(mio.id)));
}

TEST_F(Grupos, RenameCases) {
    lib->guardar(enGrupo("a", "Web"));
    lib->guardar(enGrupo("p", "Prod"));
    lib->crearGrupo("Solo");
    QSignalSpy escrituras(lib.get(), &Libreta::servidoresCambiados);

    lib->renombrarGrupo("Web", "Web ");  // trims to the same name: nothing
    // A name that trims to nothing is refused the same way.
    lib->renombrarGrupo("Web", "  ");
    EXPECT_EQ(escrituras.count(), 0);

    lib->renombrarGrupo("Web", "web");  // a change of case goes ahead
    EXPECT_EQ(lib->servidores()[0].grupo, QStringLiteral("web"));
    EXPECT_EQ(lib->gruposDeclarados().size(), 1);  // used only by entries: nothing declared

    // Renaming onto a name another entry already uses merges both under Prod and still declares
    // nothing.
    lib->renombrarGrupo("web", "Prod");  // merges
    EXPECT_EQ(lib->servidores()[0].grupo, QStringLiteral("Prod"));
    EXPECT_EQ(lib->gruposDeclarados().size(), 1);

    // Solo is the only declared record: the rename keeps its id, trims the new name, restamps the
    // record and marks its G: key pending.
    const QUuid solo = lib->gruposDeclarados()[0].id;
    reloj += 1;
    lib->renombrarGrupo("Solo", " Nuevo ");
    EXPECT_EQ(lib->gruposDeclarados()[0].nombre, QStringLiteral("Nuevo"));
    EXPECT_EQ(lib->gruposDeclarados()[0].id, solo);
    EXPECT_EQ(lib->gruposDeclarados()[0].modificado, Fecha{reloj});
    EXPECT_TRUE(nube->pendientes().contains("G:" + textoUUID(solo)));

    lib->renombrarGrupo("Fantasma", "Declarado");  // neither used nor declared: declared
    EXPECT_TRUE(lib->nombresDeGrupos().contains("Declarado"));
    lib->renombrarGrupo("Fantasma", "prod");  // exists ignoring case: nothing declared
    EXPECT_FALSE(lib->nombresDeGrupos().contains("prod"));
}

TEST(Busqueda, WordsAreFoldedAndSplit) {
    struct Caso {
        QString texto;
        QStringList palabras;
    } casos[] = {
        {"  Árbol  SERVIDOR\tweb ", {"arbol", "servidor", "web"}},
        {"", {}},
        {"   \t \n ", {}},
        {"uno\ndos\r\ntres\u2028cuatro\u00a0cinco", {"uno", "dos", "tres", "cuatro", "cinco"}},
        {"Ｗｅｂ－０１", {"web-01"}},               // full-width forms
        {"ｶﾞｲﾄﾞ", {"カイト"}},                       // half-width katakana, marks removed
        {"Ñandú CAFÉ café", {"nandu", "cafe", "cafe"}},
        {"ÅSA straße", {"asa", "straße"}},
        {"x²", {"x²"}},                              // not a width form: kept
        {"한국", {"한국"}},                            // recomposed after the fold
    };
    // Each text must fold and split into exactly these words, in order. Case and accents are
    // dropped and width forms folded, splitting happens at any whitespace, line separators and the
    // no-break space included, and ß and ² stay.
    for (const auto& c : casos) EXPECT_EQ(Busqueda::palabras(c.texto), c.palabras) << c.texto.toStdString();
}

TEST(Busqueda, EntryMatchesEveryWordInItsFields) {
    Servidor s;
    s.nombre = "Producción";
    s.host = "db1.example.com";
    s.usuario = "root";
    s.grupo = "Bases";
    s.notas = "réplica";
    s.carpeta = "/srv";
    // Words may come from different fields and match part of a field, as db1 does inside the host,
    // with accents and case folded on both sides.
    EXPECT_TRUE(Busqueda::coincide(s, Busqueda::palabras("produccion ROOT")));
    EXPECT_TRUE(Busqueda::coincide(s, Busqueda::palabras("replica db1")));
    // An empty word list matches every entry.
    EXPECT_TRUE(Busqueda::coincide(s, {}));
    // One missing word, web, fails the whole match.
    EXPECT_FALSE(Busqueda::coincide(s, Busqueda::palabras("root web")));
    EXPECT_FALSE(Busqueda::coincide(s, Busqueda::palabras("rootbases")));  // fields are joined by a space
}
