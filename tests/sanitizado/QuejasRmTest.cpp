// rm's complaints from a server, read as a failed delete reads them: names quoted for a shell
// in every way rm writes them, and quoting that a broken or hostile server bent. The reading
// never leaves the bytes it was given, and a name it cannot read stays as it came.
#include "transfer/QuejasRm.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

TEST(QuejasRm, NamesLoseTheirShellQuoting) {
    const struct {
        const char* citado;
        std::optional<QString> nombre;
    } casos[] = {
        {"'llano'", QStringLiteral("llano")},
        {"'con espacio'", QStringLiteral("con espacio")},
        {"'it'\\''s'", QStringLiteral("it's")},
        {"''$'\\n''x'", QStringLiteral("\nx")},
        {"'a'$'\\t\\r\\033\\e''b'", QStringLiteral("a\t\r\x1b\x1b" "b")},
        {"$'\\303\\261'", QStringLiteral("ñ")},
        {"'ñandú'", QStringLiteral("ñandú")},
        {"$'\\\\'", QStringLiteral("\\")},
        {"$'\\''", QStringLiteral("'")},
        {"''", QString()},
        // Bent: an open quote, an escape at the very end, bare words, bytes that are no UTF-8.
        {"'abierta", std::nullopt},
        {"$'abierta", std::nullopt},
        {"$'\\", std::nullopt},
        {"\\", std::nullopt},
        {"suelto", std::nullopt},
        {"$'\\377'", std::nullopt},
        {"$'\\7777'", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.citado);
        EXPECT_EQ(QuejasRm::sinComillas(QString::fromUtf8(c.citado)), c.nombre);
    }
}

TEST(QuejasRm, OnlyRmsComplaintsAreRead) {
    const QList<QuejasRm::Queja> q = QuejasRm::leer(QStringLiteral(
        "rm: cannot remove '/a/b': Permission denied\r\n"
        "otra cosa\n"
        "rm: cannot remove 'it'\\''s: here': Directory not empty\n"
        "rm: can't remove '/c': Read-only file system\n"
        "rm: cannot remove 'a'b': Permission denied\n"
        "rm: cannot remove 'abierta: Permission denied\n"
        "rm: cannot remove sin comillas: Permission denied\n"
        "rm: cannot remove '/d'\n"));
    ASSERT_EQ(q.size(), 4);
    EXPECT_EQ(q[0].ruta, QStringLiteral("/a/b"));
    EXPECT_EQ(q[0].porque, QStringLiteral("Permission denied"));
    EXPECT_EQ(q[1].ruta, QStringLiteral("it's: here"));
    EXPECT_EQ(q[1].porque, QStringLiteral("Directory not empty"));
    EXPECT_EQ(q[2].ruta, QStringLiteral("/c"));
    // Quoting it cannot read: the name as rm wrote it.
    EXPECT_EQ(q[3].ruta, QStringLiteral("'a'b'"));
}

// Whatever a server writes, every piece of it read: nothing outside the text, no end.
TEST(QuejasRm, BentComplaintsStayInsideTheirBytes) {
    const QByteArray piezas[] = {"'", "$'", "\\", "\\n", "\\3", "\\37", "\\377", "a", "ñ", ": ", "\n", "rm: cannot remove ", "\xff", "\0"};
    QRandomGenerator azar(0x5eed);
    for (int vuelta = 0; vuelta < 4000; ++vuelta) {
        QByteArray b = "rm: cannot remove ";
        const int n = int(azar.bounded(12));
        for (int i = 0; i < n; ++i) b += piezas[azar.bounded(int(std::size(piezas)))];
        b += "': Permission denied\n";
        const QString texto = QString::fromUtf8(b);
        for (const QuejasRm::Queja& q : QuejasRm::leer(texto)) EXPECT_LE(q.ruta.size(), texto.size());
        for (qsizetype corte = 0; corte <= texto.size(); corte += 3) (void)QuejasRm::sinComillas(texto.left(corte));
    }
}

}  // namespace
