/*
 * These tests check the password generator, its bounded random draws, and the history it keeps in
 * the keyring. Each fixture gets its own preferences file in a temporary folder, sets the
 * `clave.*` rules there, and checks many calls to `Contrasenas::generar`. The checks split each
 * password into a body and a trailing run of symbols. The `HistorialT` tests go through
 * `generarYCopiar`, which copies to the clipboard and records the password, and then read the
 * stored history back through `historial()` and `Llavero`.
 */
#include "addressbook/Llavero.h"
#include "editors/Contrasenas.h"
#include "platform/Paquete.h"
#include "platform/Preferencias.h"
#include "support/Apoyo.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// These alphabets only classify output characters; anything outside the three letter and digit
// sets counts as a symbol.
const QString kMayus = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString kMinus = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString kDigitos = QStringLiteral("0123456789");
// These five characters must never appear as letters or digits in the body unless the stored rules
// allow confusable characters.
const QString kConfusos = QStringLiteral("0OlI1");

// Members are initialised in declaration order, so `tmp` must stay above `prefs`, whose file path
// comes from it.
class ContrasenasT : public ::testing::Test {
protected:
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};

    void fijar(const char* clave, const QJsonValue& v) { prefs.fijar(QString::fromLatin1(clave), v); }
};

bool esAlfanumerico(QChar c) { return kMayus.contains(c) || kMinus.contains(c) || kDigitos.contains(c); }

}  // namespace

// Each case sets only the keys it names, so anything absent falls back to the generator's
// defaults. Lengths below 8 fall back to 20, and only a whole-number symbol count is used. For
// example, length 8 with 10 trailing symbols yields 4 symbols after a 4-character body.
TEST_F(ContrasenasT, LengthAndTrailingSymbolsFollowTheStoredRules) {
    struct Caso {
        const char* nombre;
        QJsonValue largo;        // Undefined: absent
        QJsonValue alFinal;      // Undefined: absent
        int largoEsperado;
        int simbolosEsperados;
    } casos[] = {
        {"nothing stored", QJsonValue::Undefined, QJsonValue::Undefined, 20, 1},
        {"length 0", 0, QJsonValue::Undefined, 20, 1},
        {"length 5", 5, QJsonValue::Undefined, 20, 1},
        {"length 7", 7, QJsonValue::Undefined, 20, 1},
        {"length 8", 8, QJsonValue::Undefined, 8, 1},
        {"length 100, beyond the pane's range", 100, QJsonValue::Undefined, 100, 1},
        {"length as text", QStringLiteral("12"), QJsonValue::Undefined, 12, 1},
        {"4 symbols of 8", 8, 4, 8, 4},
        {"10 symbols of 8 keep a body of 4", 8, 10, 8, 4},
        {"negative symbol count", 12, -3, 12, 0},
        {"no symbols", 12, 0, 12, 0},
        {"symbol count as text", 12, QStringLiteral("3"), 12, 1},
        {"symbol count with a fraction", 12, 2.5, 12, 1},
        {"a damaged huge length is capped", 1e12, QJsonValue::Undefined, 4096, 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Both keys are cleared on every pass so that a value set by an earlier case cannot leak
        // into the next one.
        prefs.quitar(QStringLiteral("clave.largo"));
        prefs.quitar(QStringLiteral("clave.simbolosAlFinal"));
        if (!c.largo.isUndefined()) fijar("clave.largo", c.largo);
        if (!c.alFinal.isUndefined()) fijar("clave.simbolosAlFinal", c.alFinal);
        // The output is random, so each case is drawn 20 times to catch rules that hold only some
        // of the time.
        for (int vuelta = 0; vuelta < 20; ++vuelta) {
            const QString p = Contrasenas::generar(prefs);
            ASSERT_EQ(p.size(), c.largoEsperado) << p.toStdString();
            // The split follows the expected count. For length 12 with 3 symbols, `cuerpo` is the
            // first 9 characters and `cola` is the last 3.
            const QString cuerpo = p.left(p.size() - c.simbolosEsperados);
            const QString cola = p.right(c.simbolosEsperados);
            for (QChar ch : cuerpo) ASSERT_TRUE(esAlfanumerico(ch)) << p.toStdString();
            for (QChar ch : cola) ASSERT_TRUE(QStringLiteral(",.-|#$%&").contains(ch)) << p.toStdString();
        }
    }
}

// A string for `simbolosEnMedio` and a number for `sinConfusos` are both treated as absent. With
// the alphabet "0O", those characters may end the password but still never appear in the body.
TEST_F(ContrasenasT, CharacterSetsFollowTheStoredRules) {
    struct Caso {
        const char* nombre;
        QJsonValue simbolos, enMedio, sinConfusos;  // Undefined: absent
        bool confusosPosibles;                      // the body may hold 0 O l I 1
        bool simbolosEnElCuerpo;                    // the body may hold symbols
        QString alfabetoSimbolos;
    } casos[] = {
        {"defaults", QJsonValue::Undefined, QJsonValue::Undefined, QJsonValue::Undefined, false, false, ",.-|#$%&"},
        {"empty alphabet counts as the default", QString(), QJsonValue::Undefined, QJsonValue::Undefined, false, false,
         ",.-|#$%&"},
        {"one-character alphabet", QStringLiteral("@"), QJsonValue::Undefined, QJsonValue::Undefined, false, false, "@"},
        {"confusables kept in the symbols", QStringLiteral("0O"), QJsonValue::Undefined, true, false, false, "0O"},
        {"symbols in the body", QStringLiteral("@"), true, QJsonValue::Undefined, false, true, "@"},
        {"confusables allowed", QJsonValue::Undefined, QJsonValue::Undefined, false, true, false, ",.-|#$%&"},
        {"odd Boolean types count as their defaults", QJsonValue::Undefined, QStringLiteral("sí"), 0, false, false,
         ",.-|#$%&"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        for (const char* k : {"clave.simbolos", "clave.simbolosEnMedio", "clave.sinConfusos"})
            prefs.quitar(QString::fromLatin1(k));
        if (!c.simbolos.isUndefined()) fijar("clave.simbolos", c.simbolos);
        if (!c.enMedio.isUndefined()) fijar("clave.simbolosEnMedio", c.enMedio);
        if (!c.sinConfusos.isUndefined()) fijar("clave.sinConfusos", c.sinConfusos);
        // A length of 64 with 4 trailing symbols leaves a 60-character body. Over 200 draws that
        // is 12 000 body characters, enough to see every allowed one.
        fijar("clave.largo", 64);
        fijar("clave.simbolosAlFinal", 4);

        QSet<QChar> vistosCuerpo;
        for (int vuelta = 0; vuelta < 200; ++vuelta) {
            const QString p = Contrasenas::generar(prefs);
            ASSERT_EQ(p.size(), 64);
            const QString cuerpo = p.left(60);
            for (QChar ch : p.right(4)) ASSERT_TRUE(c.alfabetoSimbolos.contains(ch)) << p.toStdString();
            for (QChar ch : cuerpo) {
                vistosCuerpo.insert(ch);
                const bool simbolo = !esAlfanumerico(ch);
                // A non-alphanumeric character is acceptable in the body only when symbols are
                // allowed there and it comes from the configured alphabet.
                ASSERT_TRUE(!simbolo || (c.simbolosEnElCuerpo && c.alfabetoSimbolos.contains(ch))) << p.toStdString();
                if (!c.confusosPosibles && !simbolo) {
                    ASSERT_FALSE(kConfusos.contains(ch)) << p.toStdString();
                }
            }
        }
        // 12 000 draws: every allowed character shows up.
        int confusos = 0;
        for (QChar ch : kConfusos) confusos += vistosCuerpo.contains(ch);
        // All five confusables must appear when they are allowed and none when they are not, so
        // the count is either 5 or 0.
        EXPECT_EQ(confusos, c.confusosPosibles ? 5 : 0);
        // '@' is only in the alphabets of cases that put symbols in the body, so seeing it in the
        // body must match that flag exactly.
        EXPECT_EQ(vistosCuerpo.contains(QChar(u'@')), c.simbolosEnElCuerpo);
    }
}

TEST_F(ContrasenasT, ClassChecksPutMissingClassesIntoTheBody) {
    // A four-character body drawn from 57 characters holds all three classes about a third of
    // the time by chance. The checks run upper, lower, digit, each on a position drawn over the
    // whole body, so the digit check (last) always holds, and an earlier class is lost only when
    // a later replacement lands on its one character.
    fijar("clave.largo", 8);
    fijar("clave.simbolosAlFinal", 4);
    int completas = 0;
    for (int vuelta = 0; vuelta < 1000; ++vuelta) {
        // With length 8 and 4 trailing symbols, the first 4 characters are the body.
        const QString cuerpo = Contrasenas::generar(prefs).left(4);
        bool m = false, n = false, d = false;
        for (QChar ch : cuerpo) {
            m |= kMayus.contains(ch);
            n |= kMinus.contains(ch);
            d |= kDigitos.contains(ch);
        }
        ASSERT_TRUE(d) << cuerpo.toStdString();
        completas += m && n && d;
    }
    // By chance alone only about 333 of the 1000 bodies would be complete, so a count above 600
    // shows the class checks are at work.
    EXPECT_GT(completas, 600);
}

TEST_F(ContrasenasT, ASymbolMadeOfSeveralCodePointsIsOneCharacter) {
    // The symbol is two UTF-16 code units but counts as one symbol. With length 10 and 2 symbols,
    // the body has 8 characters and the tail adds 4 code units, so `size()` is 12.
    fijar("clave.simbolos", QStringLiteral("e\u0301"));  // e + combining acute accent
    fijar("clave.largo", 10);
    fijar("clave.simbolosAlFinal", 2);
    const QString p = Contrasenas::generar(prefs);
    EXPECT_EQ(p.size(), 8 + 4);
    EXPECT_TRUE(p.endsWith(QStringLiteral("e\u0301e\u0301")));
}

// `azar(cota)` must return a value in [0, cota). With 20 000 draws, even the bound of 1000
// averages 20 hits per value, so every value should appear.
TEST(ContrasenasAzar, DrawsStayBelowTheBoundAndCoverIt) {
    for (quint32 cota : {1u, 2u, 3u, 57u, 1000u}) {
        QSet<quint32> vistos;
        for (int i = 0; i < 20000; ++i) {
            const quint32 x = Contrasenas::azar(cota);
            ASSERT_LT(x, cota);
            vistos.insert(x);
        }
        EXPECT_EQ(vistos.size(), qsizetype(cota));
    }
}

// --- History in the keyring ---------------------------------------------------------------

class HistorialT : public ContrasenasT {
protected:
    void SetUp() override {
        // `REQUIERE_CAJA` runs first. The keyring is then reset, the rights are cleared and the
        // history account is deleted, so each test starts with no stored history.
        REQUIERE_CAJA();
        Llavero::restablecer();
        Paquete::fijarDerechos({});
        Llavero::borrar(Contrasenas::cuentaHistorial());
    }
    void TearDown() override {
        // This mirrors `SetUp`: when `enCaja()` is false there is no keyring state to clean up.
        if (!apoyo::enCaja()) return;
        Llavero::borrar(Contrasenas::cuentaHistorial());
        Llavero::restablecer();
    }
};

TEST_F(HistorialT, KeepsTheLastTenNewestFirstInTheKeyring) {
    EXPECT_TRUE(Contrasenas::historial().isEmpty());
    Contrasenas::generar(prefs);
    // `generar` on its own must leave the history account unwritten, so `leerDatos` returns
    // nothing.
    EXPECT_FALSE(Llavero::leerDatos(Contrasenas::cuentaHistorial())) << "generating alone records nothing";

    QStringList copiadas;
    const Fecha antes = Fecha::ahora();
    for (int i = 0; i < 11; ++i) {
        Contrasenas::generarYCopiar(prefs);
        // Prepending makes `copiadas` newest-first, matching the order of `historial()`. After 11
        // copies, the oldest password is `copiadas.last()`.
        copiadas.prepend(QGuiApplication::clipboard()->text());
    }
    const QList<Contrasenas::Anotada> h = Contrasenas::historial();
    ASSERT_EQ(h.size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(h[i].clave, copiadas[i]);
        EXPECT_GE(h[i].fecha, antes);
        if (i) {
            // Dates must not increase from one entry to the next, because the newest entry comes
            // first.
            EXPECT_GE(h[i - 1].fecha, h[i].fecha);
        }
    }
    // Only ten entries are kept, so the eleventh-oldest copy must have been dropped.
    EXPECT_FALSE(std::any_of(h.begin(), h.end(), [&](const auto& e) { return e.clave == copiadas.last(); }));

    // The stored form: a compact JSON array of {id, clave, fecha}, UUIDs in upper case.
    const QByteArray crudo = *Llavero::leerDatos(Contrasenas::cuentaHistorial());
    // The stored JSON is compact, so it contains no newline.
    EXPECT_FALSE(crudo.contains('\n'));
    const QJsonObject primero = QJsonDocument::fromJson(crudo).array().first().toObject();
    EXPECT_EQ(primero.value("id").toString(), h[0].id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(primero.value("clave").toString(), h[0].clave);
    EXPECT_DOUBLE_EQ(primero.value("fecha").toDouble(), h[0].fecha.segundos);
    // `QJsonObject::keys()` is sorted, so this checks that exactly these three keys are stored and
    // nothing else.
    EXPECT_EQ(QStringList(primero.keys()), QStringList({"clave", "fecha", "id"}));
}

TEST_F(HistorialT, AnUnreadableHistoryIsEmptyAndTheNextCopyStartsItAgain) {
    // Each payload is either malformed JSON, the wrong top-level shape, or an entry with a missing
    // or invalid field. Any of these makes the whole history read as empty.
    const QByteArray malos[] = {
        "no es json",
        R"({"id":"x"})",
        R"([{"clave":"a","fecha":1}])",                                                  // no id
        R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","clave":7,"fecha":1}])",          // wrong type
        R"([{"id":"nada","clave":"a","fecha":1}])",                                       // not a UUID
    };
    for (const QByteArray& malo : malos) {
        SCOPED_TRACE(malo.toStdString());
        ASSERT_TRUE(Llavero::guardarDatos(Contrasenas::cuentaHistorial(), malo));
        EXPECT_TRUE(Contrasenas::historial().isEmpty());
        Contrasenas::generarYCopiar(prefs);
        // The history holds exactly one entry after the copy, so the unreadable data was replaced,
        // not appended to.
        EXPECT_EQ(Contrasenas::historial().size(), 1);
    }
    // Unknown keys are ignored.
    ASSERT_TRUE(Llavero::guardarDatos(Contrasenas::cuentaHistorial(),
                                      R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","clave":"a","fecha":1.5,"otra":0}])"));
    const auto h = Contrasenas::historial();
    ASSERT_EQ(h.size(), 1);
    EXPECT_EQ(h[0].clave, "a");
    // A fractional `fecha` is kept as a double and is not rounded.
    EXPECT_EQ(h[0].fecha.segundos, 1.5);
}

TEST_F(HistorialT, GenerateAndCopyLeavesOnlyTheConcealedPasswordOnTheClipboard) {
    auto* viejo = new QMimeData;
    viejo->setText(QStringLiteral("antes"));
    viejo->setHtml(QStringLiteral("<b>antes</b>"));
    // The clipboard starts with both text and HTML so the test can show that the copy replaces all
    // earlier formats.
    QGuiApplication::clipboard()->setMimeData(viejo);

    QString anunciada, subtitulo;
    // `anunciar()` returns an assignable hook. It is reset to `nullptr` right after the call so
    // the lambda, which captures locals, cannot outlive this test.
    Contrasenas::anunciar() = [&](const QString& t, const QString& s) { anunciada = t, subtitulo = s; };
    Contrasenas::generarYCopiar(prefs);
    Contrasenas::anunciar() = nullptr;

    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text(), Contrasenas::historial().value(0).clave);
    EXPECT_FALSE(d->hasHtml());
    // Besides the text, the copy adds the `kFormatoOculto` format holding "secret", and no HTML
    // remains.
    EXPECT_EQ(d->data(Contrasenas::kFormatoOculto), QByteArray("secret"));
    EXPECT_EQ(anunciada, d->text());
    EXPECT_EQ(subtitulo, "copiada al portapapeles");
}
