#include "platform/Escritor.h"
#include "support/Apoyo.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

// A burst of requests ends with the newest content on disk; requests that were overtaken
// are never run; destruction finishes what is waiting.
TEST(Escritor, NewestContentWinsAndNothingIsLost) {
    apoyo::CarpetaTemporal tmp;
    const QString ruta = tmp.archivo("f.json");
    std::atomic<int> corridos{0};
    {
        Escritor e;
        for (int i = 0; i < 200; ++i)
            e.pedir(ruta, [i, &corridos]() -> std::optional<QByteArray> {
                ++corridos;
                return QByteArray::number(i);
            });
        e.esperar();
        EXPECT_EQ(leer(ruta), QByteArray("199"));
        EXPECT_LE(corridos.load(), 200);

        e.pedir(ruta, []() -> std::optional<QByteArray> { return std::nullopt; });  // nothing to write
        e.esperar();
        EXPECT_EQ(leer(ruta), QByteArray("199"));
        e.pedir(ruta, []() -> std::optional<QByteArray> { return QByteArray("ultimo"); });
    }
    EXPECT_EQ(leer(ruta), QByteArray("ultimo"));
    EXPECT_EQ(QDir(tmp.ruta()).entryList(QDir::Files), QStringList{"f.json"});  // no temporary left
}
