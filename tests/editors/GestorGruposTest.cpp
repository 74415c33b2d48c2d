/*
 * Tests the GestorGrupos sheet by clicking its widgets with Qt Test and checking both the sheet
 * and the fixture's library `lib`. SetUp builds and shows a fresh sheet for each test, and
 * TearDown destroys it before the base fixture's own teardown. The helpers read the list back as
 * "name: count" strings, click a row found by its name label, and report whether the rename and
 * delete footer buttons are showing. The tests cover row order and counts, the trailing no-group
 * row, creating, renaming and deleting groups from the footer and the row menu, and opening the
 * sheet through the Hojas registry.
 */
#include "GestoresBanco.h"
#include "app/Hojas.h"
#include "editors/GestorGrupos.h"

namespace {

// Fixture whose single sheet lives from SetUp to TearDown; every helper reads widgets through it
// by object name.
class GestorGruposTest : public GestoresBanco {
protected:
    void SetUp() override {
        GestoresBanco::SetUp();
        // The sheet is built on the fixture's library and shown at once, so isVisible checks on
        // its buttons can be true at all, since a child of a hidden widget never reports visible.
        hoja = std::make_unique<GestorGrupos>(*lib);
        hoja->show();
    }
    void TearDown() override {
        // The sheet was built on *lib, so it is destroyed first, before the base fixture's
        // teardown runs.
        hoja.reset();
        GestoresBanco::TearDown();
    }
    QListWidget* lista() const { return hoja->findChild<QListWidget*>(QStringLiteral("lista")); }
    // Every row as "name: count", the no-group row last when it shows.
    QStringList filas() const {
        QStringList r;
        for (int i = 0; i < lista()->count(); ++i) {
            // Each row is an item widget. Its text comes from the labels named "nombre" and
            // "cuenta", each joined without separators in case there are several.
            QWidget* w = lista()->itemWidget(lista()->item(i));
            r << textos(w, QStringLiteral("nombre")).join(QString()) + QStringLiteral(": ") +
                     textos(w, QStringLiteral("cuenta")).join(QString());
        }
        return r;
    }
    void elegir(const QString& nombre) {
        for (int i = 0; i < lista()->count(); ++i)
            if (textos(lista()->itemWidget(lista()->item(i)), QStringLiteral("nombre")).value(0) == nombre) {
                // Clicks the centre of the row's rectangle inside the viewport, as a mouse would,
                // so selection goes through the list's own event handling.
                QTest::mouseClick(lista()->viewport(), Qt::LeftButton, {},
                                  lista()->visualItemRect(lista()->item(i)).center());
                return;
            }
        // Marks the test failed but lets it carry on, so later expectations still report.
        ADD_FAILURE() << "no row " << nombre.toStdString();
    }
    // True only when both footer buttons show; a half-shown footer counts as hidden.
    bool pieVisible() const {
        return hoja->findChild<QPushButton*>(QStringLiteral("renombrar"))->isVisible() &&
               hoja->findChild<QPushButton*>(QStringLiteral("borrar"))->isVisible();
    }
    std::unique_ptr<GestorGrupos> hoja;
};

TEST_F(GestorGruposTest, ListaVaciaSinFilaSinGrupoNiBotones) {
    // With no groups there are no rows at all, not even the no-group row, and only the close
    // button shows.
    EXPECT_TRUE(filas().isEmpty());
    EXPECT_FALSE(hoja->findChild<QPushButton*>(QStringLiteral("renombrar"))->isVisible());
    EXPECT_FALSE(hoja->findChild<QPushButton*>(QStringLiteral("borrar"))->isVisible());
    EXPECT_TRUE(hoja->findChild<QPushButton*>(QStringLiteral("cerrar"))->isVisible());
}

TEST_F(GestorGruposTest, FilasConCuentasYSinGrupoAlFinal) {
    ASSERT_TRUE(lib->crearGrupo(QStringLiteral("vacío")));
    entrada(QStringLiteral("a"), QStringLiteral("web"));
    entrada(QStringLiteral("b"), QStringLiteral("web"));
    entrada(QStringLiteral("c"), QStringLiteral("Prod"));
    entrada(QStringLiteral("d"));
    // The list follows the address book while it is shown.
    EXPECT_EQ(filas(), QStringList({"Prod: 1 servidor", "vacío: 0 servidores", "web: 2 servidores",
                                    "Sin grupo: 1 servidor"}));
    QListWidgetItem* sinGrupo = lista()->item(lista()->count() - 1);
    // The no-group row is not selectable, so the click below leaves the selection empty and the
    // footer hidden.
    EXPECT_FALSE(sinGrupo->flags() & Qt::ItemIsSelectable);
    QTest::mouseClick(lista()->viewport(), Qt::LeftButton, {}, lista()->visualItemRect(sinGrupo).center());
    EXPECT_EQ(hoja->seleccion(), std::nullopt);
    EXPECT_FALSE(pieVisible());

    elegir(QStringLiteral("web"));
    EXPECT_EQ(hoja->seleccion(), QStringLiteral("web"));
    EXPECT_TRUE(pieVisible());
    // A selected group that goes away (another device) takes its footer buttons along.
    lib->borrarGrupo(QStringLiteral("web"));
    EXPECT_FALSE(pieVisible());
}

TEST_F(GestorGruposTest, NuevoGrupo) {
    lib->crearGrupo(QStringLiteral("Prod"));
    // inicial starts as "x" so that the later empty check proves the prompt overwrote it with an
    // empty prefill.
    QString mensaje, inicial = QStringLiteral("x");
    // The padded answer is stored trimmed, as "base de datos".
    responderNombre(QStringLiteral("  base de datos  "), &mensaje, &inicial);
    QTest::mouseClick(hoja->findChild<QPushButton*>(QStringLiteral("nuevo")), Qt::LeftButton);
    EXPECT_EQ(mensaje, QStringLiteral("Nuevo grupo"));
    EXPECT_EQ(inicial, QString());
    EXPECT_EQ(lib->nombresDeGrupos(), QStringList({"base de datos", "Prod"}));
    EXPECT_EQ(hoja->seleccion(), QStringLiteral("base de datos"));
    EXPECT_TRUE(pieVisible());
    EXPECT_TRUE(avisos.isEmpty());

    // Another letter case is the same group.
    responderNombre(QStringLiteral("PROD"));
    QTest::mouseClick(hoja->findChild<QPushButton*>(QStringLiteral("nuevo")), Qt::LeftButton);
    // "PROD" matches the existing "Prod", so an alert is raised and the group count stays at 2.
    EXPECT_EQ(avisos, QStringList{"Ya existe un grupo con ese nombre."});
    EXPECT_EQ(lib->nombresDeGrupos().size(), 2);

    // A cancelled prompt and then a blank answer both add nothing and raise no alert, so avisos
    // still holds only the earlier one.
    cancelarNombre();
    QTest::mouseClick(hoja->findChild<QPushButton*>(QStringLiteral("nuevo")), Qt::LeftButton);
    responderNombre(QStringLiteral("   "));
    QTest::mouseClick(hoja->findChild<QPushButton*>(QStringLiteral("nuevo")), Qt::LeftButton);
    EXPECT_EQ(lib->nombresDeGrupos().size(), 2);
    EXPECT_EQ(avisos.size(), 1);
}

TEST_F(GestorGruposTest, Renombrar) {
    // Each case renames "web" to respuesta and states the groups afterwards, the group of the one
    // entry, the alerts and the selection.
    struct Caso {
        const char* nombre;
        QString respuesta;
        QStringList grupos;       // after
        QString grupoDeEntrada;   // of the entry that was in "web"
        QStringList avisos;
        std::optional<QString> seleccion;
    } casos[] = {
        {"otro nombre", "sitios", {"Prod", "sitios"}, "sitios", {}, QString("sitios")},
        {"solo mayúsculas", "WEB", {"Prod", "WEB"}, "WEB", {}, QString("WEB")},
        {"nombre de otro grupo", "prod", {"Prod", "web"}, "web", {"Ya existe un grupo llamado «prod»."}, QString("web")},
        {"el mismo", "web", {"Prod", "web"}, "web", {}, QString("web")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case starts from a clean library. The server list is copied into a QList first, so
        // deleting does not alter the list being iterated.
        for (const QString& g : lib->nombresDeGrupos()) lib->borrarGrupo(g);
        for (const Servidor& s : QList<Servidor>(lib->servidores())) lib->borrar(s);
        avisos.clear();
        lib->crearGrupo(QStringLiteral("Prod"));
        const Servidor s = entrada(QStringLiteral("s"), QStringLiteral("web"));
        elegir(QStringLiteral("web"));

        QString mensaje, inicial;
        responderNombre(c.respuesta, &mensaje, &inicial);
        QTest::mouseClick(hoja->findChild<QPushButton*>(QStringLiteral("renombrar")), Qt::LeftButton);
        EXPECT_EQ(mensaje, QStringLiteral("Renombrar el grupo «web»"));
        EXPECT_EQ(inicial, QStringLiteral("web"));
        EXPECT_EQ(lib->nombresDeGrupos(), c.grupos);
        // The entry's group follows a successful rename and stays "web" when the rename is
        // refused.
        EXPECT_EQ(lib->servidores().first().grupo, c.grupoDeEntrada);
        EXPECT_EQ(avisos, c.avisos);
        EXPECT_EQ(hoja->seleccion(), c.seleccion);
    }
}

TEST_F(GestorGruposTest, BorrarDesdeElPieYDesdeElMenu) {
    lib->crearGrupo(QStringLiteral("vacío"));
    entrada(QStringLiteral("a"), QStringLiteral("Prod"));

    // Cancelled: nothing changes.
    elegir(QStringLiteral("Prod"));
    QString mensaje, informativo;
    // confirmar answers the next confirmation with the named button and captures its message and
    // informative text.
    confirmar(QStringLiteral("Cancelar"), &mensaje, &informativo);
    QTest::mouseClick(hoja->findChild<QPushButton*>(QStringLiteral("borrar")), Qt::LeftButton);
    EXPECT_EQ(mensaje, QStringLiteral("¿Borrar el grupo «Prod»?"));
    // The informative text tells the user that the group's one server is kept without a group.
    EXPECT_EQ(informativo, QStringLiteral("Su servidor no se borra: queda sin grupo."));
    EXPECT_EQ(lib->nombresDeGrupos(), QStringList({"Prod", "vacío"}));
    EXPECT_EQ(hoja->seleccion(), QStringLiteral("Prod"));

    confirmar(QStringLiteral("Borrar grupo"));
    QTest::mouseClick(hoja->findChild<QPushButton*>(QStringLiteral("borrar")), Qt::LeftButton);
    EXPECT_EQ(lib->nombresDeGrupos(), QStringList{"vacío"});
    // Deleting a group never deletes its servers; the one server moves to the no-group row.
    EXPECT_EQ(lib->servidores().size(), 1);
    EXPECT_EQ(hoja->seleccion(), std::nullopt);
    EXPECT_FALSE(pieVisible());
    EXPECT_EQ(filas(), QStringList({"vacío: 0 servidores", "Sin grupo: 1 servidor"}));

    // The menu choice and the confirmation are both set up before menuEnFila opens the row's
    // context menu, which then runs them in that order.
    apoyo::elegirDelMenu(QStringLiteral("menuGrupo"), QStringLiteral("Borrar…"));
    confirmar(QStringLiteral("Borrar grupo"), &mensaje, &informativo);
    menuEnFila(lista(), QStringLiteral("vacío"));
    EXPECT_EQ(mensaje, QStringLiteral("¿Borrar el grupo «vacío»?"));
    // A group with no servers gets its own informative text.
    EXPECT_EQ(informativo, QStringLiteral("Está vacío."));
    EXPECT_TRUE(lib->nombresDeGrupos().isEmpty());
}

TEST_F(GestorGruposTest, MenuRenombrar) {
    entrada(QStringLiteral("a"), QStringLiteral("web"));
    apoyo::elegirDelMenu(QStringLiteral("menuGrupo"), QStringLiteral("Renombrar…"));
    responderNombre(QStringLiteral("sitios"));
    menuEnFila(lista(), QStringLiteral("web"));
    EXPECT_EQ(lib->nombresDeGrupos(), QStringList{"sitios"});
    EXPECT_EQ(hoja->seleccion(), QStringLiteral("sitios"));
    // The no-group row has no menu.
    entrada(QStringLiteral("b"));
    menuEnFila(lista(), QStringLiteral("Sin grupo"));
    // The no-group row opens no context menu, so no popup is active after the right-click.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(GestorGruposTest, LaVentanaLoAbreComoHojaYSabeCuandoSeCierra) {
    // The registry slot must be filled for the window to open the sheet at all.
    ASSERT_TRUE(Hojas::registradas().grupos);
    QWidget ventana;
    ventana.show();
    bool cerrada = false;
    // The registry opens the sheet as a child of the window and calls the callback when it closes.
    Hojas::registradas().grupos(*lib, &ventana, [&] { cerrada = true; });
    auto* abierta = ventana.findChild<GestorGrupos*>();
    ASSERT_NE(abierta, nullptr);
    EXPECT_TRUE(abierta->isVisible());
    EXPECT_EQ(abierta->windowModality(), Qt::WindowModal);
    // Escape closes the sheet, and the callback has already run when keyClick returns.
    QTest::keyClick(abierta, Qt::Key_Escape);
    EXPECT_TRUE(cerrada);
    // The sheet leaves the window's children only later, so the test polls with apoyo::esperar
    // instead of checking at once.
    EXPECT_TRUE(apoyo::esperar([&] { return ventana.findChild<GestorGrupos*>() == nullptr; }));
}

}  // namespace
