// The remote listing parser, the date of a listed entry and the orders both panes use.
#include "platform/Idioma.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Remoto.h"

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

// One parsed listing line, the folder it was listed in, and whether it must give an entry. Refusal
// cases fill only those four fields, and the rest keep their empty defaults.
struct Caso {
    const char* que;
    const char* linea;
    const char* carpeta;
    bool entrada;  // whether the line gives an entry at all
    const char* nombre = "";
    const char* ruta = "";
    bool esDir = false;
    // Stays 0 when the listed size does not fit in 64 bits.
    qint64 tamano = 0;
    const char* permisos = "";
    // The date as stored, with runs of spaces collapsed to one: "Jan  5" becomes "Jan 5".
    const char* fecha = "";
};

// Link names depend on the listed size, which is the byte length of the target. "tmp ->
// private/tmp" with 11 gives "tmp". In "a -> b" with 4, the target "b" has length 1, so the whole
// text is the name. In "x -> ñandú" with 7, ñandú takes 7 bytes in UTF-8, giving "x". Refused
// lines include ".", "..", names with a slash, a carriage return or an sftp escape, a bad mode
// letter, and device rows.
const Caso kCasos[] = {
    {"folder, padded day", "drwxr-xr-x    5 ana      staff         160 Jan  5 12:34 Fotos", "/home/ana", true,
     "Fotos", "/home/ana/Fotos", true, 160, "drwxr-xr-x", "Jan 5 12:34"},
    {"entry under the root", "drwxr-xr-x 2 root root 4096 Jan 1  2020 etc", "/", true, "etc", "/etc", true, 4096,
     "drwxr-xr-x", "Jan 1 2020"},
    {"link keeps its own name", "lrwxr-xr-x 1 ana staff 11 Mar  3  2021 tmp -> private/tmp", "/", true, "tmp", "/tmp",
     false, 11, "lrwxr-xr-x", "Mar 3 2021"},
    {"arrow in a link's own name, no target shown", "lrwxrwxrwx 1 ana staff 4 Mar 3 2021 a -> b", "/d", true,
     "a -> b", "/d/a -> b", false, 4, "lrwxrwxrwx", "Mar 3 2021"},
    {"target starts at the arrow its size names", "lrwxrwxrwx 1 ana staff 1 Mar 3 2021 a -> b -> c", "/d", true,
     "a -> b", "/d/a -> b", false, 1, "lrwxrwxrwx", "Mar 3 2021"},
    {"target length counted in bytes", "lrwxrwxrwx 1 ana staff 7 Mar 3 2021 x -> ñandú", "/d", true, "x", "/d/x",
     false, 7, "lrwxrwxrwx", "Mar 3 2021"},
    {"arrow in a file name stays", "-rw-r--r-- 1 ana staff 3 Mar 3 2021 a -> b", "/d", true, "a -> b", "/d/a -> b",
     false, 3, "-rw-r--r--", "Mar 3 2021"},
    {"extended-attribute marker", "-rw-r--r--@ 1 ana staff 10 Jan 5 12:34 a.txt", "/d", true, "a.txt", "/d/a.txt",
     false, 10, "-rw-r--r--@", "Jan 5 12:34"},
    {"ACL marker", "drwxr-x---+ 3 ana staff 96 Jan 5 12:34 Compartido", "/d", true, "Compartido", "/d/Compartido",
     true, 96, "drwxr-x---+", "Jan 5 12:34"},
    {"inner spaces", "-rw-r--r-- 1 ana staff 7 Jan 5 12:34 mi  archivo final.txt", "/d", true,
     "mi  archivo final.txt", "/d/mi  archivo final.txt", false, 7, "-rw-r--r--", "Jan 5 12:34"},
    {"leading space is part of the name", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34  x", "/d", true, " x", "/d/ x", false,
     0, "-rw-r--r--", "Jan 5 12:34"},
    {"trailing space is part of the name", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34 x  ", "/d", true, "x  ", "/d/x  ",
     false, 0, "-rw-r--r--", "Jan 5 12:34"},
    {"a name of blanks", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34    ", "/d", true, "   ", "/d/   ", false, 0,
     "-rw-r--r--", "Jan 5 12:34"},
    {"quotes and backslash", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34 q\"uo\\te's", "/d", true, "q\"uo\\te's",
     "/d/q\"uo\\te's", false, 0, "-rw-r--r--", "Jan 5 12:34"},
    {"non-ASCII", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34 ñandú", "/d", true, "ñandú", "/d/ñandú", false, 0,
     "-rw-r--r--", "Jan 5 12:34"},
    {"size beyond 64 bits", "-rw-r--r-- 1 ana staff 99999999999999999999 Jan 5 12:34 big", "/d", true, "big",
     "/d/big", false, 0, "-rw-r--r--", "Jan 5 12:34"},
    {"sticky and setuid letters", "drwxrwxrwt 9 root root 180 Jan 5 12:34 tmp", "/", true, "tmp", "/tmp", true, 180,
     "drwxrwxrwt", "Jan 5 12:34"},
    {"summary line", "total 24", "/d", false},
    {"blank line", "", "/d", false},
    {"echoed command", "sftp> ls -la", "/d", false},
    {"device, major and minor", "crw-rw-rw- 1 root root 3, 2 Jan 5 12:34 null", "/dev", false},
    {"dot", "drwxr-xr-x 5 ana staff 160 Jan 5 12:34 .", "/d", false},
    {"dot dot", "drwxr-xr-x 5 ana staff 160 Jan 5 12:34 ..", "/d", false},
    {"forged row climbing out", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34 ../../etc/passwd", "/d", false},
    {"forged row with a slash", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34 sub/secreto", "/d", false},
    {"carriage return in the name", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34 a\rb", "/d", false},
    {"name sftp had to escape", "-rw-r--r-- 1 ana staff 0 Jan 5 12:34 e\\001f", "/d", false},
    {"bad mode", "xrw-r--r-- 1 ana staff 0 Jan 5 12:34 a", "/d", false},
};

class Parser : public ::testing::TestWithParam<Caso> {};

TEST_P(Parser, Line) {
    const Caso& c = GetParam();
    // Parses one line against its folder; an empty result means the line is no entry.
    const auto r = ClienteSFTP::parsea(QString::fromUtf8(c.linea), QString::fromUtf8(c.carpeta));
    ASSERT_EQ(r.has_value(), c.entrada);
    // For refused lines, checking has_value is all there is to test.
    if (!r) return;
    EXPECT_EQ(r->nombre, QString::fromUtf8(c.nombre));
    EXPECT_EQ(r->ruta, QString::fromUtf8(c.ruta));
    // An entry's id is its full path.
    EXPECT_EQ(r->id(), r->ruta);
    EXPECT_EQ(r->esDir, c.esDir);
    EXPECT_EQ(r->tamano, c.tamano);
    EXPECT_EQ(r->permisos, QString::fromUtf8(c.permisos));
    EXPECT_EQ(r->fecha, QString::fromUtf8(c.fecha));
    // The stored marca must be what marcaDe gives for the stored fecha, so parser and date
    // function agree.
    EXPECT_EQ(r->marca, Remoto::marcaDe(r->fecha));
}

// Builds test names from `que`, replacing each non-alphanumeric character with an underscore,
// since gtest allows only those: "dot dot" becomes "dot_dot".
INSTANTIATE_TEST_SUITE_P(Listado, Parser, ::testing::ValuesIn(kCasos), [](const auto& info) {
    std::string n;
    for (const char* p = info.param.que; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

// Builds a QDateTime in local time, because no time zone is given.
QDateTime local(int a, int m, int d, int h = 0, int min = 0) { return QDateTime(QDate(a, m, d), QTime(h, min)); }
// Seconds since the epoch as a double, the type marcaDe returns.
double unix(const QDateTime& d) { return double(d.toMSecsSinceEpoch()) / 1000.0; }

TEST(Listado, DatesOfBothFormsInLocalTime) {
    const QDateTime junio = local(2024, 6, 1, 9, 0);
    // With June 2024 as "now", the short form "Jan 5 12:34" lands in 2024. The padded form on the
    // next line gives the same result.
    EXPECT_EQ(Remoto::marcaDe(QStringLiteral("Jan 5 12:34"), junio), unix(local(2024, 1, 5, 12, 34)));
    EXPECT_EQ(Remoto::marcaDe(QStringLiteral("Jan  5 12:34"), junio), unix(local(2024, 1, 5, 12, 34)));
    EXPECT_EQ(Remoto::marcaDe(QStringLiteral("Mar 3 2021"), junio), unix(local(2021, 3, 3)));
    EXPECT_EQ(Remoto::marcaDe(QStringLiteral("Dec 31 1999"), junio), unix(local(1999, 12, 31)));
    // The short form names no year: one that would lie ahead of now is last year's.
    const QDateTime enero = local(2025, 1, 2, 10, 0);
    // In 2025, Dec 31 23:59 would lie after Jan 2 10:00, so it is read as 2024. Jan 2 09:00 is
    // earlier than now and stays in 2025. Feb 29 against March 2025 lands in 2024.
    EXPECT_EQ(Remoto::marcaDe(QStringLiteral("Dec 31 23:59"), enero), unix(local(2024, 12, 31, 23, 59)));
    EXPECT_EQ(Remoto::marcaDe(QStringLiteral("Jan 2 09:00"), enero), unix(local(2025, 1, 2, 9, 0)));
    EXPECT_EQ(Remoto::marcaDe(QStringLiteral("Feb 29 10:00"), local(2025, 3, 1)), unix(local(2024, 2, 29, 10, 0)));
    // Each of these gives 0: a missing time or year, an extra field, an empty text, a non-English
    // month, an unknown month, day 40, and hour 25.
    for (const char* nada : {"Jan 5", "Jan 5 12:34 2024", "", "ene 5 12:34", "Foo 5 2021", "Jan 40 2021", "Jan 5 25:99"})
        EXPECT_EQ(Remoto::marcaDe(QString::fromUtf8(nada), junio), 0) << nada;
}

// A listing entry under /d with the given name, type and size (0 by default).
Remoto entrada(const char* nombre, bool dir, qint64 tam = 0) {
    Remoto r;
    r.nombre = QString::fromUtf8(nombre);
    r.ruta = QStringLiteral("/d/") + r.nombre;
    r.esDir = dir;
    r.tamano = tam;
    return r;
}

QStringList nombres(const QList<Remoto>& l) {
    QStringList r;
    for (const Remoto& e : l) r << e.nombre;
    return r;
}

// A server's English month names are shown in the app's language; the rest stays as printed.
TEST(Listado, DatesShowInTheAppsLanguage) {
    // Month names in the app's language. The next check requires that language not to be English,
    // or the cases below would prove nothing.
    const QString dic = Idioma::app().monthName(12, QLocale::ShortFormat);
    const QString ene = Idioma::app().monthName(1, QLocale::ShortFormat);
    EXPECT_NE(dic, QStringLiteral("Dec"));
    // An English month is translated. "Decimal" is not a month and stays as printed. An already
    // translated month and an empty text pass through unchanged.
    const std::pair<QString, QString> casos[] = {
        {QStringLiteral("Dec 14 10:03"), dic + QStringLiteral(" 14 10:03")},
        {QStringLiteral("Jan 5 2021"), ene + QStringLiteral(" 5 2021")},
        {QStringLiteral("Decimal 5 2021"), QStringLiteral("Decimal 5 2021")},
        {dic + QStringLiteral(" 14 10:03"), dic + QStringLiteral(" 14 10:03")},
        {QString(), QString()},
    };
    for (const auto& [dado, visto] : casos) EXPECT_EQ(Remoto::fechaVisible(dado), visto) << dado.toStdString();
}

TEST(Listado, FoldersFirstThenNamesCaselessAndStable) {
    // Names compare in the user's language ("Ñu" between "alpha" and "Zeta" in Spanish).
    const QLocale antes;
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Mexico));
    QList<Remoto> l{entrada("b.txt", false), entrada("Zeta", true),  entrada("alpha", true),
                    entrada("ALPHA", true),  entrada("A.txt", false), entrada("a.txt", false), entrada("Ñu", true)};
    // Folders come before files, and names compare without case. Pairs that differ only in case,
    // "alpha"/"ALPHA" and "A.txt"/"a.txt", keep their input order.
    Remoto::ordenarParaListado(l);
    QLocale::setDefault(antes);
    EXPECT_EQ(nombres(l), (QStringList{"alpha", "ALPHA", "Ñu", "Zeta", "A.txt", "a.txt", "b.txt"}));
    // Folders sort with size -1, below every file, including an empty one.
    EXPECT_EQ(entrada("x", true).tamanoOrden(), -1);
    EXPECT_EQ(entrada("x", false, 0).tamanoOrden(), 0);
    EXPECT_EQ(entrada("MiX", false).nombreOrden(), QStringLiteral("mix"));
}

TEST(Listado, TableSortingByCriteria) {
    // After ordenarParaListado the order is b, d, a, c. Sorting by tamano alone puts the folders'
    // 0 before the files' 5 and keeps that order within each tie: b, d, a, c.
    QList<Remoto> l{entrada("b", true), entrada("c", false, 5), entrada("a", false, 5), entrada("d", true)};
    Remoto::ordenarParaListado(l);
    // No criteria leaves the list as it is.
    EXPECT_EQ(ordenarPor(l, {}), l);
    // A name column sorted descending mixes folders and files.
    EXPECT_EQ(nombres(ordenarPor(l, {{Criterio::Clave::nombre, false}})), (QStringList{"d", "c", "b", "a"}));
    // Size ascending puts folders first; equal sizes fall to the next criterion.
    EXPECT_EQ(nombres(ordenarPor(l, {{Criterio::Clave::tamanoOrden, true}, {Criterio::Clave::nombre, false}})),
              (QStringList{"d", "b", "c", "a"}));
    // Full ties keep the listing order.
    EXPECT_EQ(nombres(ordenarPor(l, {{Criterio::Clave::tamano, true}})), (QStringList{"b", "d", "a", "c"}));
}

// The listing's records as a server may send them, a hostile one included: only whole
// records of a known mode and a name of one component count, each name once.
TEST(Listado, RecordsOfTheServersListing) {
    // Records are stamped a minute ago with a .5 fraction, which marca must keep.
    const QDateTime ahora = QDateTime::currentDateTime();
    const QByteArray t = QByteArray::number(ahora.toSecsSinceEpoch() - 60) + ".5";
    // The folder line, then NUL-separated records of mode, size, time and name. Kept: Fotos; a
    // name holding a line feed and a fake record; and the FIFO tubo. Dropped: the second Fotos,
    // the "?" mode, the slashed name, "..", and the last record, which has no closing NUL.
    const QByteArray salida = QByteArray("/home/ana\n") + '\0' + "drwxr-xr-x 4096 " + t + " Fotos" + '\0' + "-rw-r--r-- 7 " + t +
                              " a\nb -rw-r--r-- 1 x y" + '\0' + "-rw-r--r-- 3 " + t + " Fotos" + '\0' + "?rw-r--r-- 3 " + t + " malo" +
                              '\0' + "-rw-r--r-- 3 " + t + " sub/fuera" + '\0' + "-rw-r--r-- 3 " + t + " .." + '\0' +
                              "prw-r--r-- 0 " + t + " tubo" + '\0' + "-rw-r--r-- 9 " + t + " cortado";
    const auto l = ClienteSFTP::leerListado(salida, ahora);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->carpeta, QStringLiteral("/home/ana"));
    ASSERT_EQ(l->entradas.size(), 3);
    EXPECT_EQ(l->entradas[0].nombre, QStringLiteral("Fotos"));
    EXPECT_TRUE(l->entradas[0].esDir);
    // The line feed belongs to the name and does not separate records.
    EXPECT_EQ(l->entradas[1].nombre, QStringLiteral("a\nb -rw-r--r-- 1 x y"));
    EXPECT_EQ(l->entradas[1].ruta, QStringLiteral("/home/ana/a\nb -rw-r--r-- 1 x y"));
    EXPECT_EQ(l->entradas[1].tamano, 7);
    // The visible name shows the line feed as a backslash and an n.
    EXPECT_EQ(l->entradas[1].nombreVisible(), QStringLiteral("a\\nb -rw-r--r-- 1 x y"));
    EXPECT_DOUBLE_EQ(l->entradas[1].marca, t.toDouble());
    EXPECT_EQ(l->entradas[2].nombre, QStringLiteral("tubo"));
    // None of the records dropped above counts as illegible.
    EXPECT_EQ(l->ilegibles, 0);
    // A name that is no UTF-8 is counted, not listed; neither is a record that would be no
    // entry whatever its bytes.
    const auto conIlegibles = ClienteSFTP::leerListado(QByteArray("/srv\n") + '\0' + "-rw-r--r-- 1 " + t + " mal\xff" + '\0' +
                                                           "drwxr-xr-x 1 " + t + " \xe9t\xe9" + '\0' + "-rw-r--r-- 1 " + t +
                                                           " sub/\xff" + '\0' + "-rw-r--r-- 1 " + t + " bien" + '\0',
                                                       ahora);
    ASSERT_TRUE(conIlegibles);
    // Two are counted: "mal\xff" and the Latin-1 bytes of the folder name. "sub/\xff" is not
    // counted, since its slash already rules it out as an entry.
    EXPECT_EQ(conIlegibles->ilegibles, 2);
    ASSERT_EQ(conIlegibles->entradas.size(), 1);
    EXPECT_EQ(conIlegibles->entradas[0].nombre, QStringLiteral("bien"));
    // A listing is refused if the folder line is not absolute or if nothing ends it.
    EXPECT_FALSE(ClienteSFTP::leerListado("relativa\n" + QByteArray(1, '\0'), ahora));
    EXPECT_FALSE(ClienteSFTP::leerListado("/sin/fin", ahora));
}

// A folder with more entries than the pane takes gives the head of the table's order, not
// the first records the server sent: e000001 is there however late it came.
TEST(Listado, ACutListingKeepsTheHeadOfTheTablesOrder) {
    const QDateTime ahora = QDateTime::currentDateTime();
    QByteArray salida = QByteArray("/srv\n") + '\0';
    // Nine records are sent in reverse, from e000009 down to e000001, with sizes 9 down to 1.
    for (int i = 9; i >= 1; --i)
        salida += "-rw-r--r-- " + QByteArray::number(i) + " 1700000000 e00000" + QByteArray::number(i) + '\0';
    const struct {
        QList<Criterio> orden;
        QStringList esperados;  // in the table's order
    } casos[] = {
        {{}, {"e000001", "e000002", "e000003"}},
        {{{Criterio::Clave::nombreOrden, false}}, {"e000009", "e000008", "e000007"}},
        {{{Criterio::Clave::tamano, true}}, {"e000001", "e000002", "e000003"}},
    };
    for (const auto& c : casos) {
        // A limit of 3 below nine records marks the listing as cut. The kept entries must be the
        // first three in the given order.
        const auto l = ClienteSFTP::leerListado(salida, ahora, c.orden, 3);
        ASSERT_TRUE(l);
        EXPECT_TRUE(l->cortado);
        EXPECT_EQ(nombres(ordenarPor(l->entradas, c.orden)), c.esperados);
    }
    // A limit equal to the record count keeps all nine and is not a cut.
    const auto entero = ClienteSFTP::leerListado(salida, ahora, {}, 9);
    ASSERT_TRUE(entero);
    EXPECT_FALSE(entero->cortado);
    EXPECT_EQ(entero->entradas.size(), 9);
}

}  // namespace

// The mode text of a whole st_mode, as ls prints it: the type letter, then the nine
// permission letters with the set-id and sticky bits in the place of the execute bit.
TEST(Listado, ModeTextOfAnEntry) {
    // st_mode values in octal: the file type in the high bits, then the setuid (04000), setgid
    // (02000) and sticky (01000) bits and the nine permission bits. Lowercase s or t means execute
    // is also set, uppercase S or T means it is not: 0104644 gives "-rwSr--r--". A mode of 0 gives
    // "----------".
    const struct {
        quint32 modo;
        const char* texto;
    } casos[] = {
        {0100644, "-rw-r--r--"}, {040755, "drwxr-xr-x"}, {0120777, "lrwxrwxrwx"}, {020620, "crw--w----"},
        {060660, "brw-rw----"},  {010600, "prw-------"}, {0140755, "srwxr-xr-x"}, {0104755, "-rwsr-xr-x"},
        {0104644, "-rwSr--r--"}, {042750, "drwxr-s---"}, {041777, "drwxrwxrwt"}, {041776, "drwxrwxrwT"},
        {0, "----------"},
    };
    // A failing mode is printed in octal, so it can be matched against the table.
    for (const auto& c : casos) EXPECT_EQ(ClienteSFTP::textoDeModo(c.modo), QString::fromLatin1(c.texto)) << std::oct << c.modo;
}
