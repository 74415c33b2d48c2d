#include "platform/Idioma.h"
#include "platform/Texto.h"
#include "support/Apoyo.h"
#include "support/TextoPintado.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QLocale>
#include <QTreeView>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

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

// Every text that carries a count goes through the translation's plural forms: one reads in
// the singular, none and many in the plural. A source text the translation file lacks (or
// spells otherwise) would show "1 servidores".
TEST(Texto, CountedTextsTakeTheirPluralForms) {
    struct Caso {
        const char* fuente;
        const char* uno;
        const char* dos;
        const char* cero;
    } casos[] = {
        {"%n servidores", "1 servidor", "2 servidores", "0 servidores"},
        {"%n llaves", "1 llave", "2 llaves", "0 llaves"},
        {"%n elementos", "1 elemento", "2 elementos", "0 elementos"},
        {"Bajados %n archivos · %@", "Bajado 1 archivo · %@", "Bajados 2 archivos · %@", "Bajados 0 archivos · %@"},
        {"%n elementos de esta carpeta no se muestran: sus nombres no son UTF-8.",
         "1 elemento de esta carpeta no se muestra: su nombre no es UTF-8.",
         "2 elementos de esta carpeta no se muestran: sus nombres no son UTF-8.",
         "0 elementos de esta carpeta no se muestran: sus nombres no son UTF-8."},
        {"Subidos %n archivos · %@", "Subido 1 archivo · %@", "Subidos 2 archivos · %@", "Subidos 0 archivos · %@"},
        {"Copiados %n archivos · %@", "Copiado 1 archivo · %@", "Copiados 2 archivos · %@", "Copiados 0 archivos · %@"},
        {"Importados %n servidores de ~/.ssh/config", "Importado 1 servidor de ~/.ssh/config",
         "Importados 2 servidores de ~/.ssh/config", "Importados 0 servidores de ~/.ssh/config"},
        {"Importadas %n llaves de ~/.ssh", "Importada 1 llave de ~/.ssh", "Importadas 2 llaves de ~/.ssh",
         "Importadas 0 llaves de ~/.ssh"},
        {"La usan %n servidores (%@). Se quedarán sin llave.", "La usa 1 servidor (%@). Se quedará sin llave.",
         "La usan 2 servidores (%@). Se quedarán sin llave.", "La usan 0 servidores (%@). Se quedarán sin llave."},
        {"Sus %n servidores no se borran: quedan sin grupo.", "Su servidor no se borra: queda sin grupo.",
         "Sus 2 servidores no se borran: quedan sin grupo.", "Sus 0 servidores no se borran: quedan sin grupo."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.fuente);
        EXPECT_EQ(Texto::tn(c.fuente, 1), QString::fromUtf8(c.uno));
        EXPECT_EQ(Texto::tn(c.fuente, 2), QString::fromUtf8(c.dos));
        EXPECT_EQ(Texto::tn(c.fuente, 0), QString::fromUtf8(c.cero));
        EXPECT_EQ(Texto::tn(c.fuente, 1000), QString::fromUtf8(c.dos).replace(QStringLiteral("2"), QStringLiteral("1000")));
    }
}

// The app speaks Spanish whatever the session's language: the dates it writes in words follow
// it, and so do Qt's own words (stock buttons, file dialogs, key names), from the catalogue
// the system's Qt ships.
TEST(Texto, TheAppsLanguageReachesQtsOwnWordsAndDates) {
    EXPECT_EQ(Idioma::app().language(), QLocale::Spanish);
    EXPECT_EQ(Idioma::app(QLocale(QLocale::English, QLocale::UnitedStates)), QLocale(QLocale::Spanish, QLocale::Mexico));
    EXPECT_EQ(Idioma::app(QLocale(QLocale::Spanish, QLocale::Spain)), QLocale(QLocale::Spanish, QLocale::Spain));
    const std::pair<const char*, const char*> casos[] = {
        {"QDialogButtonBox", "OK"}, {"QPlatformTheme", "Cancel"}, {"QFileDialog", "Look in:"}, {"QWidgetTextControl", "&Undo"},
    };
    for (const auto& [contexto, fuente] : casos) {
        const QString dicho = QCoreApplication::translate(contexto, fuente);
        EXPECT_NE(dicho, QString::fromLatin1(fuente)) << contexto << " " << fuente;
        EXPECT_FALSE(dicho.isEmpty()) << contexto << " " << fuente;
    }
    EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "OK"), QStringLiteral("Aceptar"));
    EXPECT_EQ(QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Right).toString(QKeySequence::NativeText),
              QStringLiteral("Control+Mayúsculas+Derecha"));
    EXPECT_FALSE(Idioma::app().toString(QDate(2026, 12, 14), QStringLiteral("MMM d")).startsWith(QLatin1String("Dec")));
}

// One locale, the app's, for every date the app or Qt writes: the default locale is the
// app's, and Qt's own file dialog, which writes its dates in the session's locale and names
// a folder with a word its Spanish catalogue lacks, shows both in the app's language.
TEST(Texto, QtsFileDialogWritesDatesAndKindsInTheAppsLanguage) {
    EXPECT_EQ(QLocale(), Idioma::app());
    apoyo::CarpetaTemporal tmp;
    const QString sub = tmp.archivo(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkpath(sub));
    const QDateTime cuando(QDate(2025, 12, 14), QTime(10, 3));
    const struct timespec tiempos[2] = {{cuando.toSecsSinceEpoch(), 0}, {cuando.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(sub).constData(), tiempos, 0), 0);

    QFileDialog d(nullptr, QString(), tmp.ruta());
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setViewMode(QFileDialog::Detail);
    d.resize(900, 500);
    d.show();
    auto* vista = d.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(vista);
    const QString fecha = QLocale().toString(cuando, QLocale::ShortFormat);
    QStringList pintado;
    const bool visto = apoyo::esperar([&] {
        pintado = apoyo::lineasPintadas(vista->viewport());
        return pintado.contains(QStringLiteral("sub"));
    });
    ASSERT_TRUE(visto) << pintado.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(pintado.contains(fecha)) << fecha.toStdString() << " in " << pintado.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(pintado.contains(QStringLiteral("Carpeta"))) << pintado.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(pintado.join(QLatin1Char(' ')).contains(QStringLiteral("Dec"))) << pintado.join(QStringLiteral(" | ")).toStdString();
}
