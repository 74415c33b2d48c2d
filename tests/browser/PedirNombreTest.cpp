/*
 * Tests a modal name prompt, a non-modal text sheet, and the presenter that opens that sheet from
 * a held text. The modal tests arm a polling timer with responder before calling pedirNombre,
 * because that call blocks inside the dialog's own event loop. The timer's action then inspects
 * and drives the dialog, and its answer ends the loop; only after that does the test check what
 * was seen and returned. The sheet tests build PedirTexto through Hoja, which collects each
 * accepted text, and drive it with simulated keys and clicks.
 */
#include "browser/PedirNombre.h"
#include "browser/PedirTexto.h"
#include "support/Apoyo.h"
#include "transfer/NombreArchivo.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Answers the next name prompt as a person would, once its modal loop runs.
void responder(std::function<void(QDialog*)> accion) {
    // A 5 ms timer is used because pedirNombre blocks the caller, so the checks can only run from
    // ticks delivered inside the dialog's modal loop.
    auto* reloj = new QTimer;
    reloj->setInterval(5);
    QObject::connect(reloj, &QTimer::timeout, [reloj, accion] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Ticks are skipped while no modal is active, another modal is active, or the prompt is
        // not yet visible, so the action only ever sees the dialog named "pedirNombre".
        if (!d || d->objectName() != QLatin1String("pedirNombre") || !d->isVisible()) return;
        // The timer is stopped before the action runs, which keeps the action to a single call
        // even though its click or key ends the modal loop.
        reloj->stop();
        reloj->deleteLater();
        accion(d);
    });
    reloj->start();
}

// Returns null when no child button has exactly this text; the match is case-sensitive and against
// the visible label.
QPushButton* boton(QDialog* d, const QString& texto) {
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == texto) return b;
    return nullptr;
}

enum class Respuesta { Aceptar, Cancelar, Intro, Escape };

// Each case is the prefill, an optional replacement text, how the prompt is closed, and the value
// pedirNombre must return.
struct Caso {
    const char* nombre;
    QString inicial;
    std::optional<QString> escrito;  // replaces the field's text when set
    Respuesta respuesta;
    std::optional<QString> esperado;
};

class PedirNombreTest : public ::testing::TestWithParam<Caso> {};

TEST_P(PedirNombreTest, DevuelveLoQueElUsuarioAcepta) {
    const Caso& c = GetParam();
    QString mensaje, visto;
    bool aceptarPorDefecto = false;
    responder([&](QDialog* d) {
        auto* campo = d->findChild<QLineEdit*>(QStringLiteral("nombre"));
        ASSERT_NE(campo, nullptr);
        // This is read before any editing, so visto holds the prefill exactly as the dialog showed
        // it.
        visto = campo->text();
        mensaje = d->findChild<QLabel*>(QStringLiteral("mensaje"))->text();
        auto* aceptar = boton(d, QStringLiteral("Aceptar"));
        ASSERT_NE(aceptar, nullptr);
        ASSERT_NE(boton(d, QStringLiteral("Cancelar")), nullptr);
        aceptarPorDefecto = aceptar->isDefault();
        // Select-all plus Backspace empties the field before typing; an empty escrito therefore
        // leaves the field blank, which is the CampoVacio case.
        if (c.escrito) {
            campo->selectAll();
            QTest::keyClick(campo, Qt::Key_Backspace);
            QTest::keyClicks(campo, *c.escrito);
        }
        switch (c.respuesta) {
        case Respuesta::Aceptar: QTest::mouseClick(aceptar, Qt::LeftButton); break;
        case Respuesta::Cancelar: QTest::mouseClick(boton(d, QStringLiteral("Cancelar")), Qt::LeftButton); break;
        case Respuesta::Intro: QTest::keyClick(campo, Qt::Key_Return); break;
        case Respuesta::Escape: QTest::keyClick(campo, Qt::Key_Escape); break;
        }
    });
    // This returns only after the action has closed the dialog; the values captured by reference
    // are read after it.
    const std::optional<QString> r = pedirNombre(QStringLiteral("Nuevo nombre para «x»"), c.inicial);
    EXPECT_EQ(mensaje, QStringLiteral("Nuevo nombre para «x»"));
    EXPECT_EQ(visto, c.inicial);
    EXPECT_TRUE(aceptarPorDefecto);
    EXPECT_EQ(r, c.esperado);
}

// " \tprod \t" accepted unedited yields "prod", because outer spaces and tabs are trimmed. "  mi
// grupo  " keeps its inner space. "   " trims to nothing and yields nullopt, the same as an empty
// field.
const Caso casos[] = {
    {"SinEditarDevuelveElInicialRecortado", QStringLiteral(" \tprod \t"), std::nullopt, Respuesta::Aceptar, QStringLiteral("prod")},
    {"BlancosExterioresFueraInterioresQuedan", QString(), QStringLiteral("  mi grupo  "), Respuesta::Aceptar, QStringLiteral("mi grupo")},
    {"IntroAcepta", QStringLiteral("a"), QStringLiteral("web"), Respuesta::Intro, QStringLiteral("web")},
    {"CampoVacioNoDevuelveNada", QStringLiteral("prod"), QString(), Respuesta::Aceptar, std::nullopt},
    {"SoloBlancosNoDevuelveNada", QStringLiteral("prod"), QStringLiteral("   "), Respuesta::Aceptar, std::nullopt},
    {"CancelarNoDevuelveNada", QStringLiteral("prod"), QStringLiteral("otro"), Respuesta::Cancelar, std::nullopt},
    {"EscapeNoDevuelveNada", QStringLiteral("prod"), std::nullopt, Respuesta::Escape, std::nullopt},
};

// The case's nombre becomes the test name, so every entry needs a distinct identifier-safe name.
INSTANTIATE_TEST_SUITE_P(Casos, PedirNombreTest, ::testing::ValuesIn(casos),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST(PedirNombre, ElCampoTieneElFocoAlAbrir) {
    bool foco = false;
    responder([&](QDialog* d) {
        // The window's own focus child: what receives the keys as soon as the dialog is active.
        foco = d->focusWidget() == d->findChild<QLineEdit*>(QStringLiteral("nombre"));
        // reject closes the dialog the same way Cancelar does, so the call below returns nullopt.
        d->reject();
    });
    EXPECT_EQ(pedirNombre(QStringLiteral("Nombre"), QStringLiteral("previo")), std::nullopt);
    EXPECT_TRUE(foco);
}

}  // namespace

// --- The name sheet and its presenter ---

namespace {


// The accept callback captures this, so a Hoja must stay where it was built while its sheet
// exists.
struct Hoja {
    QStringList aceptados;
    std::unique_ptr<PedirTexto> h;
    explicit Hoja(const QString& valor, PedirTexto::Validar validar = {}) {
        h = std::make_unique<PedirTexto>(QStringLiteral("Nueva carpeta en prueba"), valor,
                                         [this](const QString& v) { aceptados << v; }, nullptr, std::move(validar));
        h->show();
    }
    void escribir(const QString& texto) {
        h->campo()->selectAll();
        QTest::keyClick(h->campo(), Qt::Key_Backspace);
        QTest::keyClicks(h->campo(), texto);
    }
};

TEST(PedirTexto, CreateTakesTheTextAsTypedAndOnlyWhenThereIsOne) {
    Hoja vacia{QString()};
    EXPECT_EQ(vacia.h->titulo(), QStringLiteral("Nueva carpeta en prueba"));
    EXPECT_EQ(vacia.h->campo()->placeholderText(), QStringLiteral("Nombre"));
    EXPECT_FALSE(vacia.h->botonCrear()->isEnabled());
    EXPECT_TRUE(vacia.h->botonCrear()->isDefault());
    // With an empty field the create button is disabled, and Return does not submit either.
    QTest::keyClick(vacia.h->campo(), Qt::Key_Return);
    EXPECT_TRUE(vacia.h->isVisible()) << "Return with an empty field does nothing";
    EXPECT_TRUE(vacia.aceptados.isEmpty());

    // Three blanks are a name; nothing is trimmed.
    Hoja blancos{QString()};
    blancos.escribir(QStringLiteral("   "));
    EXPECT_TRUE(blancos.h->botonCrear()->isEnabled());
    QTest::mouseClick(blancos.h->botonCrear(), Qt::LeftButton);
    // Unlike pedirNombre, the sheet hands over its text untrimmed.
    EXPECT_EQ(blancos.aceptados, QStringList{"   "});
    EXPECT_FALSE(blancos.h->isVisible());
    EXPECT_EQ(blancos.h->result(), QDialog::Accepted);

    // Return accepts once; "Cancelar" and Escape never call back.
    Hoja intro(QStringLiteral(" fotos "));
    QTest::keyClick(intro.h->campo(), Qt::Key_Return);
    // Return has already accepted, so this second submit must add nothing; aceptados keeps one
    // entry.
    intro.h->enviar();
    EXPECT_EQ(intro.aceptados, QStringList{" fotos "});
    Hoja cancelar(QStringLiteral("x"));
    QTest::mouseClick(cancelar.h->botonCancelar(), Qt::LeftButton);
    Hoja escape(QStringLiteral("x"));
    QTest::keyClick(escape.h->campo(), Qt::Key_Escape);
    EXPECT_TRUE(cancelar.aceptados.isEmpty());
    EXPECT_TRUE(escape.aceptados.isEmpty());
    EXPECT_FALSE(cancelar.h->isVisible());
    EXPECT_FALSE(escape.h->isVisible());
}

// Names of a folder's entries: never a path, never the folder itself or its parent.
TEST(PedirTexto, NamesThatWouldLeaveTheFolderAreRefusedInTheSheet) {
    for (const QString& malo : {QStringLiteral("../hermana"), QStringLiteral("a/b"), QStringLiteral("/"), QStringLiteral("."),
                                QStringLiteral("..")}) {
        // NombreArchivo::problema acts as the validator, giving an optional reason that is
        // dereferenced below as the expected warning.
        Hoja hoja(QString(), NombreArchivo::problema);
        hoja.escribir(malo);
        QTest::keyClick(hoja.h->campo(), Qt::Key_Return);
        // Both Return and the button are tried on the refused name, and neither may accept it.
        QTest::mouseClick(hoja.h->botonCrear(), Qt::LeftButton);
        EXPECT_TRUE(hoja.aceptados.isEmpty()) << malo.toStdString();
        EXPECT_TRUE(hoja.h->isVisible()) << malo.toStdString();
        EXPECT_EQ(hoja.h->aviso(), *NombreArchivo::problema(malo));
        EXPECT_TRUE(hoja.h->aviso().contains(malo)) << hoja.h->aviso().toStdString();
        // Editing clears the reason; a good name goes through.
        hoja.escribir(QStringLiteral("..bien"));
        EXPECT_TRUE(hoja.h->aviso().isEmpty());
        QTest::keyClick(hoja.h->campo(), Qt::Key_Return);
        EXPECT_EQ(hoja.aceptados, QStringList{"..bien"});
    }
}

TEST(HojaDeCaja, PresentsFromItsTextAndEmptiesItOnClose) {
    QWidget vista;
    vista.show();
    QStringList prefijados;
    // The factory records every text it prefills, so prefijados counts how many times a sheet was
    // presented.
    HojaDeCaja hoja(&vista, [&](const Caja& c, QWidget* padre) {
        prefijados << c.texto;
        return new PedirTexto(QStringLiteral("t"), c.texto, {}, padre);
    });
    // Two Cajas with different text share an id; that shared identity is why the fijar("otro")
    // call below keeps the open sheet rather than presenting a new one.
    EXPECT_EQ(Caja{QStringLiteral("a")}.id(), Caja{QStringLiteral("b")}.id());
    EXPECT_FALSE(hoja.caja());
    EXPECT_FALSE(hoja.hoja());

    hoja.fijar(QStringLiteral("uno"));
    ASSERT_TRUE(hoja.hoja());
    EXPECT_EQ(hoja.hoja()->valor(), QStringLiteral("uno"));
    ASSERT_TRUE(hoja.caja());
    EXPECT_EQ(hoja.caja()->texto, QStringLiteral("uno"));
    // A new text while the sheet is up does not present it again.
    PedirTexto* primera = hoja.hoja();
    hoja.fijar(QStringLiteral("otro"));
    EXPECT_EQ(hoja.hoja(), primera);
    EXPECT_EQ(prefijados, QStringList{"uno"});

    // Cancelling closes the sheet and empties the presenter's text.
    QTest::mouseClick(primera->botonCancelar(), Qt::LeftButton);
    // Cancelling clears the presenter's text as well as closing the sheet.
    EXPECT_FALSE(hoja.texto());
    EXPECT_FALSE(hoja.hoja());

    // The next presentation starts from its own text; emptying the text dismisses it.
    hoja.fijarCaja(Caja{QStringLiteral("dos")});
    ASSERT_TRUE(hoja.hoja());
    EXPECT_EQ(hoja.hoja()->valor(), QStringLiteral("dos"));
    // A QPointer goes null when the sheet is destroyed; that destruction happens after fijarCaja
    // returns, so the test waits with esperar.
    QPointer<PedirTexto> segunda = hoja.hoja();
    hoja.fijarCaja(std::nullopt);
    EXPECT_FALSE(hoja.hoja());
    ASSERT_TRUE(apoyo::esperar([&] { return !segunda; }));
    EXPECT_EQ(prefijados, (QStringList{"uno", "dos"}));
}

TEST(PedirNombre, AValidatorKeepsThePromptOpenWithItsReason) {
    QString aviso;
    bool abierto = false;
    responder([&](QDialog* d) {
        auto* campo = d->findChild<QLineEdit*>(QStringLiteral("nombre"));
        campo->selectAll();
        QTest::keyClicks(campo, QStringLiteral("../fuera.txt"));
        // Return on a refused name must leave the dialog open, with the reason shown in the
        // "aviso" label.
        QTest::keyClick(campo, Qt::Key_Return);
        abierto = d->isVisible();
        aviso = d->findChild<QLabel*>(QStringLiteral("aviso"))->text();
        campo->selectAll();
        QTest::keyClicks(campo, QStringLiteral("  dentro.txt "));
        QTest::mouseClick(boton(d, QStringLiteral("Aceptar")), Qt::LeftButton);
    });
    // "  dentro.txt " comes back as "dentro.txt" because of the outer-blank trimming; the
    // validator did not block it, since its reason appeared only for "../fuera.txt".
    EXPECT_EQ(pedirNombre(QStringLiteral("Renombrar a.txt"), QStringLiteral("a.txt"), NombreArchivo::problema),
              QStringLiteral("dentro.txt"));
    EXPECT_TRUE(abierto);
    EXPECT_EQ(aviso, *NombreArchivo::problema(QStringLiteral("../fuera.txt")));
}

}  // namespace
