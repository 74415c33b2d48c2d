#include "app/AcercaDe.h"
#include "platform/Paquete.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Links are recorded instead of opened; the language is put back afterwards.
struct Enlaces {
    // URLs handed to the replaced opener, in click order; the links test clears it for each
    // locale.
    QList<QUrl> abiertos;
    int buscadas = 0;
    // Given to the views as the update-check callback; it counts calls so a test can see
    // Actualizar reach it.
    std::function<void()> buscar = [this] { ++buscadas; };
    // Default locale as it was at construction, put back by the destructor after a test changes
    // it.
    QLocale antes;
    // The shared opener now only appends to abiertos, so clicking a link button opens nothing.
    Enlaces() { AcercaDe::abridor() = [this](const QUrl& u) { abiertos << u; }; }
    ~Enlaces() { QLocale::setDefault(antes); }
};

QString textoDe(QWidget* w, const char* nombre) { return w->findChild<QLabel*>(QString::fromLatin1(nombre))->text(); }

}  // namespace

TEST(AcercaDe, OneWindowShownAgainAfterEscape) {
    Enlaces e;
    AcercaDe::mostrar(e.buscar);
    VentanaConEscape* v = AcercaDe::ventana();
    ASSERT_TRUE(v);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v));
    EXPECT_EQ(v->size(), QSize(400, 340));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(v->minimumSize(), v->maximumSize());
    EXPECT_EQ(v->windowTitle(), QStringLiteral("Acerca de Pellmora"));
    AcercaDe::mostrar(e.buscar);
    // A second mostrar reuses the existing window, and the count of top-level widgets confirms
    // there is just one.
    EXPECT_EQ(AcercaDe::ventana(), v);
    EXPECT_EQ(QApplication::topLevelWidgets().count(v), 1);

    QTest::keyClick(v, Qt::Key_Escape);
    // Escape only hides the window, so the next mostrar returns the same pointer and shows it
    // again.
    EXPECT_FALSE(v->isVisible());
    AcercaDe::mostrar(e.buscar);
    EXPECT_EQ(AcercaDe::ventana(), v);
    EXPECT_TRUE(v->isVisible());
    v->close();
}

TEST(AcercaDe, ShowsTheBundlesTexts) {
    Enlaces e;
    AcercaDeView vista([] {});
    EXPECT_EQ(textoDe(&vista, "nombre"), QStringLiteral("Pellmora"));
    EXPECT_EQ(textoDe(&vista, "descripcion"), QStringLiteral("Tus servidores, llaves y archivos, en un solo lugar."));
    EXPECT_EQ(textoDe(&vista, "copyright"), Paquete::copyright());
    EXPECT_FALSE(Paquete::version().isEmpty());
    // The version label is checked through its accessible name, which joins the version and the
    // build.
    EXPECT_EQ(vista.findChild<QLabel*>(QStringLiteral("version"))->accessibleName(),
              QStringLiteral("Versión ") + Paquete::version() + QStringLiteral("  ·  build ") + Paquete::build());
    QStringList botones;
    for (auto* b : vista.findChildren<QPushButton*>()) botones << b->text();
    EXPECT_EQ(botones, (QStringList{QStringLiteral("Sitio"), QStringLiteral("Novedades"), QStringLiteral("Actualizar")}));
}

// Every text line shows whole: the label lies inside the window and its text needs no more
// than the label's rectangle (a wrapped one, no more height); the buttons stay inside too.
TEST(AcercaDe, EveryTextFitsInsideTheWindow) {
    Enlaces e;
    AcercaDe::mostrar(e.buscar);
    VentanaConEscape* v = AcercaDe::ventana();
    ASSERT_TRUE(v);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v));
    const QList<QLabel*> etiquetas = v->findChildren<QLabel*>();
    ASSERT_GE(etiquetas.size(), 4);
    for (QLabel* l : etiquetas) {
        if (l->text().isEmpty()) continue;  // the icon
        SCOPED_TRACE(l->objectName().toStdString());
        // The label's origin is mapped into window coordinates so that containment is tested
        // against the window's own rect.
        const QRect r(l->mapTo(v, QPoint(0, 0)), l->size());
        EXPECT_TRUE(v->rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        if (l->wordWrap()) {
            // A wrapped label passes when its wrapped text fits the content width and
            // heightForWidth at its width needs no more than its actual height.
            const QRect hace = l->fontMetrics().boundingRect(l->contentsRect(), Qt::TextWordWrap | l->alignment(), l->text());
            EXPECT_LE(hace.width(), l->contentsRect().width());
            EXPECT_LE(l->heightForWidth(l->width()), l->height());
        } else {
            // An unwrapped label must be at least as wide as its size hint, or its text would not
            // show whole.
            EXPECT_LE(l->sizeHint().width(), l->width()) << l->text().toStdString();
        }
    }
    for (QPushButton* b : v->findChildren<QPushButton*>())
        EXPECT_TRUE(v->rect().contains(QRect(b->mapTo(v, QPoint(0, 0)), b->size()))) << b->text().toStdString();
    v->close();
}

TEST(AcercaDe, LinksFollowTheInterfaceLanguageAndTheButtonChecksForUpdates) {
    Enlaces e;
    // Only en_US gets the /en/ prefix; es_MX and fr_FR use the plain paths, for example "" for the
    // site and "/novedades.html" for the news.
    struct Caso {
        const char* idioma;
        const char* sitio;
        const char* novedades;
    } casos[] = {
        {"es_MX", "", "/novedades.html"},
        {"en_US", "/en/", "/en/novedades.html"},
        {"fr_FR", "", "/novedades.html"},
    };
    for (const Caso& c : casos) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.idioma)));
        e.abiertos.clear();
        // Built after setDefault, so the view sees this case's locale.
        AcercaDeView vista(e.buscar);
        vista.findChild<QPushButton*>(QStringLiteral("sitio"))->click();
        vista.findChild<QPushButton*>(QStringLiteral("novedades"))->click();
        ASSERT_EQ(e.abiertos.size(), 2) << c.idioma;
        EXPECT_EQ(e.abiertos[0].scheme(), QStringLiteral("https"));
        EXPECT_EQ(e.abiertos[0].path(), QString::fromLatin1(c.sitio)) << c.idioma;
        EXPECT_EQ(e.abiertos[1].path(), QString::fromLatin1(c.novedades)) << c.idioma;
        // Both links share one host; only the path follows the language.
        EXPECT_EQ(e.abiertos[1].host(), e.abiertos[0].host());
    }
    // Actualizar is clicked only here, after the loop, so buscadas must be exactly 1.
    AcercaDeView vista(e.buscar);
    vista.findChild<QPushButton*>(QStringLiteral("actualizar"))->click();
    EXPECT_EQ(e.buscadas, 1);
}
