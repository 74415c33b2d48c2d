/*
 * Tests a per-command store of keyboard shortcuts kept under "atajos" in a settings file, and a
 * field that records a key combination. Each test gets a fresh temporary folder with settings in
 * it. nuevo builds a store over those settings, as a later start would read them, and guardados
 * reads back the raw dictionary written there. A shortcut is written as a stored string such as
 * "cmd+shift+t" and parsed back by desdeGuardado. texto shows it in this platform's words, and
 * secuencia turns it into a QKeySequence. The capture tests drive a shown window whose second
 * field takes the focus away.
 */
#include "app/Atajos.h"
#include "app/CapturaAtajo.h"
#include "platform/Preferencias.h"
#include "support/Apoyo.h"

#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using Comando = Atajos::Comando;
using Atajo = Atajos::Atajo;

namespace {

// These characters are the key parts of stored strings for the keys whose texts read "Derecha" and
// "Izquierda" in the factory table below.
const QString kDerecha = QString(QChar(0xF703));
const QString kIzquierda = QString(QChar(0xF702));

class AtajosT : public ::testing::Test {
protected:
    // tmp is declared before prefs, so the folder exists when prefs is built and is removed only
    // after prefs, since members are destroyed in reverse order.
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};
    // A fresh store over the same settings, as the next start of the app would read them.
    std::unique_ptr<Atajos> nuevo() { return std::make_unique<Atajos>(prefs); }
    // A missing "atajos" key gives an empty QJsonValue and so an empty object, which later checks
    // compare against.
    QJsonObject guardados() { return prefs.valor(QStringLiteral("atajos")).value_or(QJsonValue()).toObject(); }
};

}  // namespace

// There are 15 commands. abrirEnTerminal has no factory key, so its text is "—" and its stored
// form is empty. Reading the defaults writes nothing, as the last check shows.
TEST_F(AtajosT, FactoryShortcutsUntilTheFirstChange) {
    auto a = nuevo();
    ASSERT_EQ(Atajos::todos().size(), 15);
    struct Caso {
        Comando c;
        QString id, titulo, texto, guardado;
    } casos[] = {
        {Comando::nuevoServidor, "nuevoServidor", "Nuevo servidor…", "Control+Mayúsculas+N", "cmd+n"},
        {Comando::reabrirPestana, "reabrirPestana", "Reabrir pestaña cerrada", "Control+Mayúsculas+T", "cmd+shift+t"},
        {Comando::pestanaSiguiente, "pestanaSiguiente", "Pestaña siguiente", "Control+Mayúsculas+Derecha", "cmd+shift+" + kDerecha},
        {Comando::pestanaAnterior, "pestanaAnterior", "Pestaña anterior", "Control+Mayúsculas+Izquierda", "cmd+shift+" + kIzquierda},
        {Comando::abrirEnTerminal, "abrirEnTerminal", "Abrir en la terminal", "—", ""},
        {Comando::letraMasGrande, "letraMasGrande", "Letra más grande", "Control+Mayúsculas++", "cmd++"},
        {Comando::letraMasChica, "letraMasChica", "Letra más chica", "Control+Mayúsculas+-", "cmd+-"},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(Atajos::id(c.c), c.id);
        EXPECT_EQ(Atajos::titulo(c.c), c.titulo);
        // ⌘ shows as Control+Mayúsculas here, so "cmd+n" and "cmd+shift+t" both read with
        // Mayúsculas.
        EXPECT_EQ(a->atajo(c.c).texto(), c.texto) << c.id.toStdString();
        EXPECT_EQ(a->atajo(c.c).guardado(), c.guardado) << c.id.toStdString();
        EXPECT_FALSE(a->esPersonalizado(c.c));
    }
    EXPECT_FALSE(prefs.contiene(QStringLiteral("atajos")));
}

// Modifiers parse only in the order cmd, shift, alt, ctrl. In "shift+cmd+k", shift is read and
// everything after it becomes the key "cmd+k". An empty string and "cmd+" with no key do not
// parse. In "cmd++", the key is "+".
TEST_F(AtajosT, StoredFormsParseOnlyInTheirOwnOrder) {
    struct Caso {
        QString guardado;
        std::optional<Atajo> atajo;
        QString texto;
    } casos[] = {
        {"", std::nullopt, ""},
        {"cmd+", std::nullopt, ""},
        {"cmd+shift+alt+ctrl+x", Atajo{"x", Atajos::comando | Atajos::mayusculas | Atajos::opcion | Atajos::control}, "Control+Alt+Mayúsculas+X"},
        {"shift+cmd+k", Atajo{"cmd+k", Atajos::mayusculas}, "Mayúsculas+CMD+K"},
        {"cmd++", Atajo{"+", Atajos::comando}, "Control+Mayúsculas++"},
        {"alt+" + QString(QChar(0xF700)), Atajo{QString(QChar(0xF700)), Atajos::opcion}, "Alt+Arriba"},
        {"j", Atajo{"j", 0}, "J"},
    };
    for (const Caso& c : casos) {
        const auto a = Atajo::desdeGuardado(c.guardado);
        EXPECT_EQ(a, c.atajo) << c.guardado.toStdString();
        // Only parsed cases go on: their text, and a store-then-parse round trip that must give
        // the same shortcut.
        if (!a) continue;
        EXPECT_EQ(a->texto(), c.texto);
        EXPECT_EQ(Atajo::desdeGuardado(a->guardado()), a) << "round trip of " << c.guardado.toStdString();
    }
}

TEST_F(AtajosT, ShortcutsLandOnThisPlatformsKeys) {
    auto a = nuevo();
    // ⌘ lands on Ctrl+Shift and option on Alt. A control flag alone gives Ctrl without Shift, and
    // an empty key gives an empty sequence.
    EXPECT_EQ(a->atajo(Comando::nuevoServidor).secuencia(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    EXPECT_EQ(a->atajo(Comando::reabrirPestana).secuencia(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    EXPECT_EQ(a->atajo(Comando::pestanaSiguiente).secuencia(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right));
    EXPECT_EQ((Atajo{"k", Atajos::opcion | Atajos::comando}).secuencia(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_K));
    EXPECT_EQ((Atajo{"k", Atajos::control}).secuencia(), QKeySequence(Qt::CTRL | Qt::Key_K));
    EXPECT_TRUE(a->atajo(Comando::abrirEnTerminal).secuencia().isEmpty());
}

// Each cambiar emits cambio once and writes the dictionary. Both nullopt and an empty key are
// stored as "", which shows as "—" and still counts as customized.
TEST_F(AtajosT, ChangesAreWrittenWholeAndRestored) {
    auto a = nuevo();
    QSignalSpy cambios(a.get(), &Atajos::cambio);
    a->cambiar(Comando::terminalLocal, std::nullopt);
    a->cambiar(Comando::llaves, Atajo{"", Atajos::comando});
    a->cambiar(Comando::nuevoServidor, Atajo{"j", Atajos::comando | Atajos::opcion});
    EXPECT_EQ(cambios.count(), 3);
    EXPECT_EQ(guardados(), (QJsonObject{{"terminalLocal", ""}, {"llaves", ""}, {"nuevoServidor", "cmd+alt+j"}}));
    EXPECT_TRUE(a->atajo(Comando::terminalLocal).tecla.isEmpty());
    EXPECT_EQ(a->atajo(Comando::terminalLocal).texto(), QStringLiteral("—"));
    EXPECT_TRUE(a->esPersonalizado(Comando::terminalLocal));

    auto b = nuevo();  // the next start reads the same
    EXPECT_EQ(b->atajo(Comando::nuevoServidor).texto(), QStringLiteral("Control+Alt+Mayúsculas+J"));
    EXPECT_TRUE(b->atajo(Comando::llaves).tecla.isEmpty());

    // restaurar drops the command's entry rather than writing its factory form, so the dictionary
    // loses terminalLocal. restaurarTodo leaves an empty object.
    a->restaurar(Comando::terminalLocal);
    EXPECT_EQ(a->atajo(Comando::terminalLocal).texto(), QStringLiteral("Control+Mayúsculas+L"));
    EXPECT_FALSE(a->esPersonalizado(Comando::terminalLocal));
    EXPECT_EQ(guardados(), (QJsonObject{{"llaves", ""}, {"nuevoServidor", "cmd+alt+j"}}));
    a->restaurarTodo();
    EXPECT_EQ(guardados(), QJsonObject{});
    EXPECT_EQ(a->atajo(Comando::llaves).texto(), QStringLiteral("Control+Mayúsculas+K"));
}

// One non-string value makes the whole dictionary count as unchanged, so terminalLocal's valid
// "cmd+j" is ignored too. The first change replaces the dictionary with that change alone, and the
// 3 and the "cmd+j" are gone.
TEST_F(AtajosT, MalformedDictionaryCountsAsNoChangesUntilReplaced) {
    prefs.fijar(QStringLiteral("atajos"), QJsonObject{{"terminalLocal", "cmd+j"}, {"llaves", 3}});
    auto a = nuevo();
    EXPECT_EQ(a->atajo(Comando::terminalLocal).texto(), QStringLiteral("Control+Mayúsculas+L"));
    EXPECT_EQ(guardados().value("llaves").toInt(), 3);  // left as it was
    a->cambiar(Comando::llaves, Atajo{"y", Atajos::comando});
    EXPECT_EQ(guardados(), (QJsonObject{{"llaves", "cmd+y"}}));

    // Unknown ids stay and are written back; an entry that does not parse means no shortcut.
    prefs.fijar(QStringLiteral("atajos"), QJsonObject{{"otraCosa", "cmd+q"}, {"llaves", "cmd+"}});
    // "cmd+" does not parse, yet it is kept word for word when abrirSFTP is added.
    auto b = nuevo();
    EXPECT_TRUE(b->atajo(Comando::llaves).tecla.isEmpty());
    b->cambiar(Comando::abrirSFTP, Atajo{"g", Atajos::comando});
    EXPECT_EQ(guardados(), (QJsonObject{{"otraCosa", "cmd+q"}, {"llaves", "cmd+"}, {"abrirSFTP", "cmd+g"}}));
}

// choca returns the command already holding a shortcut, or nullopt. An empty key clashes with
// nothing.
TEST_F(AtajosT, ClashesFollowEffectiveShortcuts) {
    auto a = nuevo();
    const Atajo cmdN{"n", Atajos::comando};
    EXPECT_EQ(a->choca(Comando::nuevoServidor, cmdN), std::nullopt);  // never itself
    EXPECT_EQ(a->choca(Comando::llaves, cmdN), Comando::nuevoServidor);
    EXPECT_EQ(a->choca(Comando::llaves, Atajo{"", Atajos::comando}), std::nullopt);
    // Two others hold it: the earlier one in the table.
    a->cambiar(Comando::abrirSFTP, Atajo{"e", Atajos::comando});
    // editarServidor is returned, so it comes before abrirSFTP in the table, and its factory key
    // is ⌘E.
    EXPECT_EQ(a->choca(Comando::llaves, Atajo{"e", Atajos::comando}), Comando::editarServidor);
    // A replaced factory shortcut no longer clashes; an emptied one clashes with nothing.
    a->cambiar(Comando::editarServidor, Atajo{"u", Atajos::comando});
    a->cambiar(Comando::cerrarPestana, std::nullopt);
    // With editarServidor moved to ⌘U, only abrirSFTP holds ⌘E. With cerrarPestana emptied, ⌘W is
    // free.
    EXPECT_EQ(a->choca(Comando::llaves, Atajo{"e", Atajos::comando}), Comando::abrirSFTP);
    EXPECT_EQ(a->choca(Comando::llaves, Atajo{"w", Atajos::comando}), std::nullopt);
    // Other modifiers on the same key are other keys; ⌘T and ⇧⌘T land on the same keys here.
    EXPECT_EQ(a->choca(Comando::llaves, Atajo{"t", Atajos::comando | Atajos::opcion}), std::nullopt);
    // ⌘T clashes with reabrirPestana, stored as cmd+shift+t, because ⌘ already brings Shift here.
    EXPECT_EQ(a->choca(Comando::llaves, Atajo{"t", Atajos::comando}), Comando::reabrirPestana);
}

// Keys the app always binds clash as a Choque with no command and the fixed action's title,
// whichever command asks.
TEST_F(AtajosT, KeysTheAppBindsForGoodClashWithEveryCommand) {
    auto a = nuevo();
    struct Caso {
        Atajo atajo;
        const char* titulo;
    } casos[] = {
        {Atajo{"q", Atajos::comando}, "Salir de Pellmora"},
        {Atajo{"q", Atajos::comando | Atajos::mayusculas}, "Salir de Pellmora"},  // ⇧⌘Q lands on the same keys
        {Atajo{",", Atajos::comando}, "Ajustes…"},
        {Atajo{"0", Atajos::comando}, "Una sola terminal"},
        {Atajo{"l", Atajos::comando | Atajos::opcion}, "Nueva terminal guardada…"},
        {Atajo{"1", Atajos::opcion}, "Pestaña 1"},
        {Atajo{"9", Atajos::opcion}, "Pestaña 9"},
        {Atajo{"c", Atajos::comando}, "Copiar"},  // the terminal's own copy and paste
        {Atajo{"v", Atajos::comando}, "Pegar"},
    };
    for (const Caso& c : casos) {
        const std::optional<Atajos::Choque> choque = a->choca(Comando::llaves, c.atajo);
        ASSERT_TRUE(choque) << c.titulo;
        EXPECT_EQ(choque->comando, std::nullopt) << c.titulo;
        EXPECT_EQ(choque->titulo, QString::fromUtf8(c.titulo));
    }
    // Keys next to them are free.
    EXPECT_EQ(a->choca(Comando::llaves, Atajo{"1", Atajos::comando}), std::nullopt);
    EXPECT_EQ(a->choca(Comando::llaves, Atajo{"y", Atajos::comando}), std::nullopt);
}

// --- The key-capture field ---

namespace {

// A shown window holding the capture field and a second line edit. The widgets made with new
// belong to the window through the layout. Each captured shortcut is appended to capturados, and
// the constructor waits for the window to be exposed so that key and mouse events reach it.
struct Panel {
    QWidget ventana;
    CapturaAtajo* campo = new CapturaAtajo;
    QLineEdit* otro = new QLineEdit;
    QList<Atajo> capturados;
    Panel() {
        auto* col = new QVBoxLayout(&ventana);
        col->addWidget(campo);
        col->addWidget(otro);
        campo->setMinimumSize(120, 24);
        campo->alCapturar = [this](const Atajo& a) { capturados << a; };
        ventana.show();
        ventana.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&ventana));
    }
    // A click starts recording; every case needs it, because a capture ends the recording.
    void grabar() {
        QTest::mouseClick(campo, Qt::LeftButton);
        EXPECT_TRUE(campo->capturando());
    }
};

}  // namespace

// Control+Shift is what ⌘ produces here, so it is stored as cmd, and Shift is not stored apart.
// Alt adds alt. For example, K with Control+Shift+Alt gives "cmd+alt+k". After each capture the
// field stops recording and gives up the focus.
TEST(CapturaAtajo, CombinationsWithCommandAreReported) {
    struct Caso {
        Qt::Key tecla;
        Qt::KeyboardModifiers mods;
        QString guardado;
    } casos[] = {
        {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, "cmd+t"},
        {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, "cmd+" + QString(QChar(0xF703))},
        {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, "cmd+alt+k"},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "cmd++"},
    };
    Panel p;
    for (const Caso& c : casos) {
        p.capturados.clear();
        p.grabar();
        QTest::keyClick(p.campo, c.tecla, c.mods);
        ASSERT_EQ(p.capturados.size(), 1) << c.guardado.toStdString();
        EXPECT_EQ(p.capturados.first().guardado(), c.guardado);
        EXPECT_FALSE(p.campo->capturando());
        EXPECT_FALSE(p.campo->hasFocus());
    }
    // Idle again: a key press is not recorded.
    QTest::keyClick(p.campo, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(p.capturados.size(), 1);
}

// Plain T, Backspace and Control+T without Shift are each rejected, giving 3 signals, and the
// field keeps recording.
TEST(CapturaAtajo, KeysWithoutCommandBeepAndKeepRecording) {
    Panel p;
    QSignalSpy pitidos(p.campo, &CapturaAtajo::rechazada);
    p.grabar();
    QTest::keyClick(p.campo, Qt::Key_T);
    QTest::keyClick(p.campo, Qt::Key_Backspace);
    QTest::keyClick(p.campo, Qt::Key_T, Qt::ControlModifier);  // ⌃ alone is not ⌘
    EXPECT_EQ(pitidos.count(), 3);
    // Holding the modifiers on the way to a combination is silent.
    QTest::keyPress(p.campo, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pitidos.count(), 3);
    EXPECT_TRUE(p.campo->capturando());
    EXPECT_TRUE(p.capturados.isEmpty());
}

TEST(CapturaAtajo, EscapeAndLeavingTheFieldEndTheRecordingSilently) {
    Panel p;
    p.grabar();
    EXPECT_TRUE(p.campo->hasFocus());
    QTest::keyClick(p.campo, Qt::Key_Escape);
    EXPECT_FALSE(p.campo->capturando());
    EXPECT_FALSE(p.campo->hasFocus());
    p.grabar();
    QTest::mouseClick(p.otro, Qt::LeftButton);
    // Focus is also moved by hand, so the recording ends through losing focus whatever the click
    // did.
    p.otro->setFocus();
    EXPECT_FALSE(p.campo->capturando());
    EXPECT_TRUE(p.capturados.isEmpty());
}
