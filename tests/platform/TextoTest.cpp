#include "platform/Texto.h"

#include <gtest/gtest.h>

TEST(Texto, PlaceholdersInOrder) {
    EXPECT_EQ(Texto::rellenar(QStringLiteral("No pude abrir %@: %@"), {"a", "b"}), QStringLiteral("No pude abrir a: b"));
    EXPECT_EQ(Texto::rellenar(QStringLiteral("Opacidad del fondo: %lld %%"), {"60"}),
              QStringLiteral("Opacidad del fondo: 60 %"));
    // A value that itself holds a placeholder is not filled again.
    EXPECT_EQ(Texto::rellenar(QStringLiteral("%@ y %@"), {"%@", "x"}), QStringLiteral("%@ y x"));
    EXPECT_EQ(Texto::rellenar(QStringLiteral("50% %d %@"), {}), QStringLiteral("50% %d "));
}

TEST(Texto, ByteCounts) {
    const std::pair<qint64, const char*> casos[] = {
        {0, "0 bytes"},        {1, "1 byte"},         {999, "999 bytes"},        {1000, "1 KB"},
        {1499, "1 KB"},        {1500, "2 KB"},        {999'499, "999 KB"},      {999'500, "1.0 MB"},
        {1'500'000, "1.5 MB"}, {2'345'000'000, "2.35 GB"}, {7'000'000'000'000, "7.00 TB"}};
    for (const auto& [n, t] : casos) EXPECT_EQ(Texto::bytes(n), QString::fromUtf8(t)) << n;
}
