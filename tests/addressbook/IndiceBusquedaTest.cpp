// The search index answers exactly what folding every entry on every key answered: the
// same entries, in the same order, for awkward texts, for a query typed one character at a
// time (the index narrows the previous matches) and taken back, and after the book changes.
#include "addressbook/Busqueda.h"
#include "addressbook/IndiceBusqueda.h"

#include <gtest/gtest.h>

namespace {

// What the sidebar did before the index: fold each entry and look for every word.
QList<qsizetype> sinIndice(const QList<Servidor>& libro, const QStringList& palabras) {
    QList<qsizetype> r;
    for (qsizetype i = 0; i < libro.size(); ++i)
        if (Busqueda::coincide(libro.at(i), palabras)) r << i;
    return r;
}

Servidor entrada(const char* nombre, const char* host, const char* usuario = "", const char* grupo = "",
                 const char* notas = "", const char* carpeta = "") {
    Servidor s;
    s.nombre = QString::fromUtf8(nombre);
    s.host = QString::fromUtf8(host);
    s.usuario = QString::fromUtf8(usuario);
    s.grupo = QString::fromUtf8(grupo);
    s.notas = QString::fromUtf8(notas);
    s.carpeta = QString::fromUtf8(carpeta);
    return s;
}

QList<Servidor> libroRaro() {
    return {
        entrada("Árbol", "arbol.mx", "root", "Producción"),
        entrada("A\xCC\x81rbol", "descompuesto.mx"),                 // "Á" as A + combining acute
        entrada("ÁRBOL", "MAYUSCULAS.MX", "ROOT"),
        entrada("Straße", "strasse.de", "", "Web"),                    // ß folds to "ss"
        entrada("ﬁcheros", "ligadura.mx"),                             // a ligature stays a ligature
        entrada("ｗｅｂ０１", "ancho.jp", "ｒｏｏｔ"),                    // full-width forms
        entrada("ｶﾀｶﾅ", "medio.jp"),                                   // half-width katakana
        entrada("İstanbul", "tr.example", "ılık"),                     // dotted capital I, dotless i
        entrada("ΣΊΣΥΦΟΣ", "griego.gr"),                               // final sigma
        entrada("x²", "super.mx"),                                      // superscripts are not folded
        entrada("", "", "", "", "línea uno\nlínea dos\tfin"),          // line breaks inside notes
        entrada("e\xCC\x81", "\xCC\x81marca.mx"),                      // a mark at the start of a field
        entrada("🙂 feliz", "emoji.mx", "", "😀"),                      // outside the BMP
        entrada("Ñandú", "nandu.mx", "", "", "", "/home/ñ"),
        entrada("web", "web.mx", "web", "web", "web", "web"),
        entrada("", "solo-host"),
        entrada("rootbases", "x", "root", "Bases"),
    };
}

}  // namespace

TEST(IndiceBusqueda, SameMatchesAsFoldingEveryEntry) {
    const QList<Servidor> libro = libroRaro();
    const char* consultas[] = {
        "",           "   ",        "arbol",         "ÁRBOL",    "a\xCC\x81rbol", "árbol root", "root árbol",
        "strasse",    "STRASSE",    "straße",        "fi",       "ﬁ",             "ficheros",   "web01",
        "ｗｅｂ",     "カタカナ",   "ｶﾀｶﾅ",          "istanbul", "i\xCC\x87stanbul", "ılık",    "ilik",
        "σίσυφος",    "σισυφοσ",    "ΣΊΣΥΦΟΣ",       "x2",       "x²",            "uno dos",    "línea\tfin",
        "e",          "é",          "\xCC\x81",      "🙂",       "😀 feliz",      "nandu",      "/home/n",
        "web web",    "root bases", "rootbases",     "r b",      "zzz",           "o",          "\n",
    };
    for (const char* c : consultas) {
        SCOPED_TRACE(c);
        const QStringList palabras = Busqueda::palabras(QString::fromUtf8(c));
        IndiceBusqueda indice;
        indice.actualizar(libro);
        EXPECT_EQ(indice.coincidencias(palabras), sinIndice(libro, palabras));
    }
}

// Typed one character at a time, then taken back and retyped otherwise: each step narrows
// (or does not) and must still equal a search from scratch.
TEST(IndiceBusqueda, TypingAndDeletingGiveWhatAFreshSearchGives) {
    const QList<Servidor> libro = libroRaro();
    const QString escritos[] = {
        QStringLiteral("árbol root"), QStringLiteral("web web.mx"), QStringLiteral("ro ba"), QStringLiteral("Straße w"),
        QStringLiteral("ｗｅｂ０１ ｒｏｏｔ"), QStringLiteral("a\u0301rbol"),
    };
    IndiceBusqueda indice;
    indice.actualizar(libro);
    indice.adelantar(5);  // some folded ahead, the rest on demand
    for (const QString& texto : escritos) {
        QStringList pasos;
        for (qsizetype n = 0; n <= texto.size(); ++n) pasos << texto.left(n);
        for (qsizetype n = texto.size() - 1; n >= 0; --n) pasos << texto.left(n);
        pasos << texto.left(2) + QStringLiteral(" x") << texto.left(2) + QStringLiteral(" xy") << texto.left(2);
        for (const QString& paso : pasos) {
            SCOPED_TRACE(paso.toStdString());
            const QStringList palabras = Busqueda::palabras(paso);
            EXPECT_EQ(indice.coincidencias(palabras), sinIndice(libro, palabras));
        }
    }
}

// An entry changed, added or removed is searched by its new text; the others keep theirs.
TEST(IndiceBusqueda, FollowsTheBookAsItChanges) {
    QList<Servidor> libro = libroRaro();
    IndiceBusqueda indice;
    indice.actualizar(libro);
    const QStringList arbol = Busqueda::palabras(QStringLiteral("arbol"));
    EXPECT_EQ(indice.coincidencias(arbol), sinIndice(libro, arbol));

    libro[0].nombre = QStringLiteral("Roble");
    libro[0].host = QStringLiteral("roble.mx");
    libro.append(entrada("Árbol nuevo", "nuevo.mx"));
    libro.removeAt(2);
    indice.actualizar(libro);
    EXPECT_EQ(indice.coincidencias(arbol), sinIndice(libro, arbol));
    const QStringList roble = Busqueda::palabras(QStringLiteral("ROBLE"));
    EXPECT_EQ(indice.coincidencias(roble), (QList<qsizetype>{0}));
    EXPECT_EQ(indice.plegado(0), Busqueda::textoDe(libro[0]));

    // Two entries with one id (a hand-edited file): each is searched by its own text.
    Servidor gemelo = entrada("Gemelo", "g.mx");
    gemelo.id = libro[1].id;
    libro.append(gemelo);
    indice.actualizar(libro);
    const QStringList g = Busqueda::palabras(QStringLiteral("gemelo"));
    EXPECT_EQ(indice.coincidencias(g), (QList<qsizetype>{libro.size() - 1}));
    EXPECT_EQ(indice.plegado(1), Busqueda::textoDe(libro[1]));
}

// Title keys order as the collator orders case-folded titles.
TEST(IndiceBusqueda, TitleKeysSortLikeTheCollator) {
    const QList<Servidor> libro = libroRaro();
    IndiceBusqueda indice;
    indice.actualizar(libro);
    QCollator c{QLocale(QLocale::Spanish, QLocale::Mexico)};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    for (qsizetype i = 0; i < libro.size(); ++i)
        for (qsizetype j = 0; j < libro.size(); ++j) {
            const int esperado = c.sortKey(libro[i].titulo().toCaseFolded()).compare(c.sortKey(libro[j].titulo().toCaseFolded()));
            const int visto = indice.claveDeTitulo(i, c).compare(indice.claveDeTitulo(j, c));
            EXPECT_EQ(esperado < 0, visto < 0) << i << " " << j;
            EXPECT_EQ(esperado == 0, visto == 0) << i << " " << j;
        }
}

// The book's title order: what a stable sort of each section's rows by those keys gave.
TEST(IndiceBusqueda, TitleOrderIsAStableSortByTheKeys) {
    QList<Servidor> libro = libroRaro();
    libro << entrada("arbol", "otro.mx") << entrada("Árbol", "tercero.mx") << entrada("", "web.mx");
    IndiceBusqueda indice;
    indice.actualizar(libro);
    QCollator c{QLocale(QLocale::Spanish, QLocale::Mexico)};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    auto esperado = [&] {
        std::vector<qsizetype> r;
        for (qsizetype i = 0; i < libro.size(); ++i) r.push_back(i);
        std::stable_sort(r.begin(), r.end(), [&](qsizetype a, qsizetype b) {
            return c.sortKey(libro[a].titulo().toCaseFolded()).compare(c.sortKey(libro[b].titulo().toCaseFolded())) < 0;
        });
        return r;
    };
    EXPECT_EQ(indice.ordenPorTitulo(c), esperado());
    // Made again for a changed book.
    libro.prepend(entrada("0 primero", "p.mx"));
    libro[5].nombre = QStringLiteral("ZZZ");
    indice.actualizar(libro);
    EXPECT_EQ(indice.ordenPorTitulo(c), esperado());
}
