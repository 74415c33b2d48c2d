#include "platform/Escritor.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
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

// Temporaries that a killed save left go; one a live writer holds, names that are not ours
// and what is not a plain file stay.
TEST(Escritor, OrphanedTemporariesGoLiveOnesStay) {
    apoyo::CarpetaTemporal tmp;
    QDir d(tmp.ruta());
    auto crear = [&](const QString& n) {
        QFile f(d.filePath(n));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"a\": 1}");
    };
    const QStringList huerfanos = {".libreta.json.Ab12Cd", ".libreta.json.ilegible-20260101-000000.x9Y8z7"};
    const QStringList quedan = {".otro.json.Ab12Cd", "libreta.json.Ab12Cd", ".libreta.json.Ab12C", ".libreta.json.Ab-2Cd",
                                ".libreta.json", "libreta.json"};
    for (const QString& n : huerfanos + quedan) crear(n);
    // Held by a writer: its own open file, locked.
    crear(".libreta.json.Vivo00");
    const int fd = ::open(QFile::encodeName(d.filePath(".libreta.json.Vivo00")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // A link with our pattern, to a file of someone else's; and a folder.
    crear("ajeno");
    ASSERT_TRUE(QFile::link(d.filePath("ajeno"), d.filePath(".libreta.json.Enlace")));
    ASSERT_TRUE(d.mkdir(".libreta.json.Carpet"));

    auto nuestro = [](const QString& nombre) {
        return nombre == QLatin1String("libreta.json") || nombre.startsWith(QLatin1String("libreta.json.ilegible-"));
    };
    EXPECT_EQ(Escritor::quitarTemporalesHuerfanos(tmp.ruta(), nuestro), 2);
    for (const QString& n : huerfanos) EXPECT_FALSE(QFileInfo::exists(d.filePath(n))) << n.toStdString();
    for (const QString& n : quedan + QStringList{".libreta.json.Vivo00", ".libreta.json.Carpet", "ajeno"})
        EXPECT_TRUE(QFileInfo::exists(d.filePath(n))) << n.toStdString();
    EXPECT_TRUE(QFileInfo(d.filePath(".libreta.json.Enlace")).isSymLink());

    // Once its writer is gone, the lock goes with it.
    ::close(fd);
    EXPECT_EQ(Escritor::quitarTemporalesHuerfanos(tmp.ruta(), nuestro), 1);
    EXPECT_FALSE(QFileInfo::exists(d.filePath(".libreta.json.Vivo00")));

    // A write right after a cleaner still lands whole, and leaves nothing behind.
    const QStringList antes = d.entryList({".libreta.json.*"}, QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(Escritor::escribirAtomico(d.filePath("libreta.json"), "nuevo"));
    EXPECT_EQ(leer(d.filePath("libreta.json")), QByteArray("nuevo"));
    EXPECT_EQ(d.entryList({".libreta.json.*"}, QDir::Files | QDir::Hidden | QDir::System), antes);
}
