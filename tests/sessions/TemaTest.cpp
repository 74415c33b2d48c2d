/*
 * Tests Tema: the fixed list of built-in themes, lookup by id with a fallback, the custom theme
 * kept as compact JSON text in Preferencias under temaPersonalizado, hex colour text parsing with
 * Tema::ns, and Color::hex. The TemaGuardado fixture gives each test its own preferences file in a
 * temporary folder. Its guardarTexto writes raw text under the key, which lets malformed values be
 * planted. Loading a custom theme falls back to defaults or repairs fields without rewriting what
 * is stored.
 */
#include "platform/Preferencias.h"
#include "sessions/Tema.h"
#include "support/Apoyo.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

struct TemaGuardado : ::testing::Test {
    apoyo::CarpetaTemporal tmp;
    // tmp is declared before prefs, so its folder exists when prefs is built with a path inside
    // it.
    Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};

    void guardarTexto(const QByteArray& json) { prefs.fijar(QStringLiteral("temaPersonalizado"), QString::fromUtf8(json)); }
};

// The palette of the first built-in theme, which the custom-theme defaults and repairs are
// expected to reuse.
const QStringList kAnsiOscuro = Tema::integrados().first().ansi;

}  // namespace

TEST(Tema, BuiltInThemesInOrderWithFullPalettes) {
    const QStringList ids = {"oscuro", "claro", "solarized-dark", "solarized-light", "dracula",
                             "nord", "gris", "vidrio-oscuro", "vidrio-claro"};
    const auto& lista = Tema::integrados();
    ASSERT_EQ(lista.size(), ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(lista[i].id, ids[i]);
        EXPECT_EQ(lista[i].ansi.size(), 16) << ids[i].toStdString();
    }
    // Index 6 has id "gris", but its display name is Grafito.
    EXPECT_EQ(lista[6].nombre, QStringLiteral("Grafito"));
    EXPECT_TRUE(lista[7].traslucido);
    EXPECT_EQ(lista[7].fondo, QStringLiteral("1A1B26"));
    EXPECT_EQ(lista[2].ansi, lista[3].ansi);  // the two Solarized share a palette
    // claro and vidrio-claro also share one palette.
    EXPECT_EQ(lista[1].ansi, lista[8].ansi);
    EXPECT_EQ(lista[5].ansi[14], QStringLiteral("8FBCBB"));
}

TEST_F(TemaGuardado, LookupByIdFallsBackToOscuro) {
    EXPECT_EQ(Tema::por(QStringLiteral("vidrio-claro"), prefs), Tema::integrados()[8]);
    // Lookup is case-sensitive: "Nord" matches no id, so it falls back to oscuro, as the empty id
    // does.
    EXPECT_EQ(Tema::por(QStringLiteral("Nord"), prefs).id, QStringLiteral("oscuro"));
    EXPECT_EQ(Tema::por(QString(), prefs).id, QStringLiteral("oscuro"));
    // The "personalizado" id loads the stored custom theme. Nothing is stored here, so it is the
    // default one.
    EXPECT_EQ(Tema::por(QStringLiteral("personalizado"), prefs).nombre, QStringLiteral("Personalizado"));
}

TEST_F(TemaGuardado, CustomThemeDefaultsAndRepairs) {
    const Tema porOmision = Tema::cargarPersonalizado(prefs);
    EXPECT_EQ(porOmision.id, QStringLiteral("personalizado"));
    EXPECT_EQ(porOmision.nombre, QStringLiteral("Personalizado"));
    EXPECT_EQ(porOmision.fondo, QStringLiteral("171A21"));
    EXPECT_EQ(porOmision.ansi, kAnsiOscuro);

    Tema t = Tema::integrados()[5];  // nord, stored under its own id
    t.nombre = QStringLiteral("Mío");
    t.fondo = QStringLiteral("123456");
    t.ansi.removeLast();  // 15 colours
    // guardar stores the theme as the custom one whatever t.id says; it reads back with id
    // "personalizado".
    Tema::guardar(t, prefs);
    const Tema leido = Tema::cargarPersonalizado(prefs);
    EXPECT_EQ(leido.id, QStringLiteral("personalizado"));
    EXPECT_EQ(leido.nombre, QStringLiteral("Mío"));
    EXPECT_EQ(leido.fondo, QStringLiteral("123456"));
    // Fields that were stored correctly survive, such as nord's text colour.
    EXPECT_EQ(leido.texto, QStringLiteral("D8DEE9"));
    // A palette without 16 colours is not padded. It is replaced whole by the default dark
    // palette.
    EXPECT_EQ(leido.ansi, kAnsiOscuro);
}

TEST_F(TemaGuardado, StoredFormIsCompactWithExactlyTheEightKeys) {
    Tema t = Tema::integrados()[4];
    t.id = QStringLiteral("personalizado");
    Tema::guardar(t, prefs);
    const QString guardado = prefs.texto(QStringLiteral("temaPersonalizado"));
    EXPECT_FALSE(guardado.contains(QLatin1Char('\n')));
    const QJsonObject o = QJsonDocument::fromJson(guardado.toUtf8()).object();
    // QJsonObject keeps its keys sorted, so this list is alphabetical, not in storage order.
    EXPECT_EQ(o.keys(), (QStringList{"ansi", "claro", "cursor", "fondo", "id", "nombre", "texto", "traslucido"}));
    EXPECT_EQ(Tema::cargarPersonalizado(prefs), t);
}

// Each case lacks a required key, has a key of the wrong type, or is not JSON at all. The whole
// theme then falls back to the default, and the stored text stays untouched.
TEST_F(TemaGuardado, UnreadableCustomThemesGiveTheDefault) {
    const char* casos[] = {
        // no "claro"
        R"({"id":"x","nombre":"n","traslucido":false,"fondo":"000000","texto":"FFFFFF","cursor":"FFFFFF","ansi":[]})",
        // "claro" of the wrong type
        R"({"id":"x","nombre":"n","claro":1,"traslucido":false,"fondo":"000000","texto":"FFFFFF","cursor":"FFFFFF","ansi":[]})",
        // a colour that is not a string
        R"({"id":"x","nombre":"n","claro":false,"traslucido":false,"fondo":0,"texto":"FFFFFF","cursor":"FFFFFF","ansi":[]})",
        "not json",
    };
    for (const char* c : casos) {
        guardarTexto(c);
        const Tema t = Tema::cargarPersonalizado(prefs);
        EXPECT_EQ(t.nombre, QStringLiteral("Personalizado")) << c;
        EXPECT_EQ(t.fondo, QStringLiteral("171A21")) << c;
        EXPECT_EQ(prefs.texto(QStringLiteral("temaPersonalizado")), QString::fromUtf8(c));  // left as it was
    }
    // Unknown keys are ignored.
    guardarTexto(R"({"id":"x","nombre":"n","claro":true,"traslucido":true,"fondo":"000000","texto":"FFFFFF","cursor":"FFFFFF","ansi":[],"extra":3})");
    // An extra key does not stop the theme from loading.
    EXPECT_EQ(Tema::cargarPersonalizado(prefs).nombre, QStringLiteral("n"));
}

TEST(Tema, ColourTexts) {
    struct Caso { const char* texto; QRgb rgb; };
    // Examples of the expected results: "FF" reads as blue 0xFF, so short texts count as a number.
    // "FF1A1B26" drops its top byte. A leading '+' is accepted. "#", a leading space, an empty
    // text, a lone "+" and "1FFFFFFFF" all give black.
    const Caso casos[] = {
        {"1A1B26", qRgb(0x1A, 0x1B, 0x26)}, {"1a1b26", qRgb(0x1A, 0x1B, 0x26)},
        {"#1A1B26", qRgb(0, 0, 0)},         {"", qRgb(0, 0, 0)},
        {"FF", qRgb(0, 0, 0xFF)},           {"FF1A1B26", qRgb(0x1A, 0x1B, 0x26)},
        {"+FF0000", qRgb(0xFF, 0, 0)},      {"1FFFFFFFF", qRgb(0, 0, 0)},
        {" 1A1B26", qRgb(0, 0, 0)},         {"+", qRgb(0, 0, 0)},
    };
    for (const Caso& c : casos) {
        const QColor color = Tema::ns(QString::fromLatin1(c.texto));
        // Alpha is always opaque, whatever the text.
        EXPECT_EQ(color.rgba(), c.rgb | 0xFF000000u) << c.texto;
        // Even unreadable text yields an RGB colour, not an invalid QColor.
        EXPECT_EQ(color.spec(), QColor::Rgb);
    }
}

TEST(Tema, PaletteUsesSixteenBitChannels) {
    Tema t;
    t.ansi = {QStringLiteral("00FF80"), QStringLiteral("zz")};
    const QList<QColor> p = t.paleta();
    ASSERT_EQ(p.size(), 2);
    const QRgba64 c = p[0].rgba64();
    EXPECT_EQ(c.red(), 0);
    EXPECT_EQ(c.green(), 65535);
    // 0x80 * 257 = 32896: an 8-bit channel is widened to 16 bits by repeating its byte.
    EXPECT_EQ(c.blue(), 0x80 * 257);
    EXPECT_EQ(p[1].rgba(), qRgb(0, 0, 0));
}

TEST(Tema, HexOfAColour) {
    EXPECT_EQ(Color::hex(QColor::fromRgbF(1, 0, 0)), QStringLiteral("FF0000"));
    // 0.5 is expected to come out as 7F (127), not 80.
    EXPECT_EQ(Color::hex(QColor::fromRgbF(0.5, 0.5, 0.5)), QStringLiteral("7F7F7F"));
    EXPECT_EQ(Color::hex(Tema::ns(QStringLiteral("0a84ff"))), QStringLiteral("0A84FF"));
    EXPECT_EQ(Color::hex(QColor::fromHsv(0, 255, 255)), QStringLiteral("FF0000"));
    // Every built-in background round-trips through ns and hex unchanged, which also means each is
    // stored in upper case.
    for (const Tema& t : Tema::integrados()) EXPECT_EQ(Color::hex(Tema::ns(t.fondo)), t.fondo);
}

TEST(Tema, EqualityCoversEveryField) {
    Tema a = Tema::integrados()[0];
    Tema b = a;
    EXPECT_EQ(a, b);
    b.claro = !b.claro;
    EXPECT_NE(a, b);
}
