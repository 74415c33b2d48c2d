// The inputs of the in-line scenarios and of the photo channel, read as the scenarios read
// them: tab counts, server names, key fingerprints, command words and numbers, and the command
// file in its private folder.
#include "capture/CanalFotos.h"
#include "capture/EscenariosEnLinea.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CasoPestanas {
    const char* valor;  // nullptr: unset
    qint64 n;
};

const CasoPestanas kPestanas[] = {
    {nullptr, 3}, {"", 3},   {"x", 3},     {"0", 0},   {"7", 7},  {"+5", 5},    {"-2", -2},
    {"+", 3},     {"-", 3},  {" 5", 3},    {"5 ", 3},  {"5x", 3}, {"0x10", 3},  {"1e3", 3},
    {"٣", 3},  // a digit, but not a decimal ASCII one
    {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 3},
};

TEST(EscenariosEnLinea, TabCountOfTheBenchmark) {
    for (const CasoPestanas& c : kPestanas) {
        const std::optional<QString> v = c.valor ? std::optional(QString::fromUtf8(c.valor)) : std::nullopt;
        EXPECT_EQ(Captura::pestanasBenchmark(v), c.n) << (c.valor ? c.valor : "(unset)");
    }
}

TEST(EscenariosEnLinea, ServerNameIsAllAfterTheFirstColon) {
    EXPECT_EQ(Captura::nombreServidor("ssh:web-01"), QStringLiteral("web-01"));
    EXPECT_EQ(Captura::nombreServidor("sftp:web-01"), QStringLiteral("web-01"));
    EXPECT_EQ(Captura::nombreServidor("ssh:a:b c"), QStringLiteral("a:b c"));
    EXPECT_EQ(Captura::nombreServidor("ssh:"), QString());
}

// The fingerprint an OpenSSH key file carries in the clear is the one ssh-keygen prints,
// whether the key is encrypted or not; other formats carry none that can be read.
TEST(EscenariosEnLinea, PublicFingerprintOfAnOpenSSHKeyFile) {
    apoyo::CarpetaTemporal tmp;
    struct Caso {
        const char* nombre;
        QStringList args;
        bool legible;
    };
    const Caso casos[] = {
        {"plana", {"-t", "ed25519", "-N", ""}, true},
        {"cifrada", {"-t", "ed25519", "-N", "una frase larga"}, true},
        {"rsa", {"-t", "rsa", "-b", "1024", "-N", "otra frase"}, true},
        {"pem", {"-t", "rsa", "-b", "1024", "-m", "PEM", "-N", ""}, false},
    };
    for (const Caso& c : casos) {
        const QString ruta = tmp.archivo(c.nombre);
        const apoyo::Resultado g =
            apoyo::correr("ssh-keygen", QStringList{"-q", "-C", "x", "-f", ruta} + c.args);
        ASSERT_EQ(g.estado, 0) << c.nombre << g.errores.constData();
        QFile f(ruta);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const std::optional<QString> h = Captura::huellaPublicaOpenSSH(f.readAll());
        if (!c.legible) {
            EXPECT_FALSE(h) << c.nombre;
            continue;
        }
        const apoyo::Resultado l = apoyo::correr("ssh-keygen", {"-l", "-f", ruta + ".pub"});
        ASSERT_EQ(l.estado, 0);
        const QString esperada = QString::fromUtf8(l.salida).split(u' ').value(1);
        EXPECT_EQ(h, std::optional(esperada)) << c.nombre;
    }
    EXPECT_FALSE(Captura::huellaPublicaOpenSSH("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----"));
    EXPECT_FALSE(Captura::huellaPublicaOpenSSH(""));
}

struct CasoPalabras {
    const char* texto;
    QStringList palabras;
};

const CasoPalabras kPalabras[] = {
    {"foto /tmp/a.png", {"foto", "/tmp/a.png"}},
    {"  foto   /tmp/a.png \n", {"foto", "/tmp/a.png"}},
    // Tabs and carriage returns are no separators.
    {"foto\t/tmp/a.png", {"foto\t/tmp/a.png"}},
    {"foto /tmp/a.png\r\n", {"foto", "/tmp/a.png\r"}},
    // A second line only adds words to the one command.
    {"foto /a.png\nfoto /b.png\n", {"foto", "/a.png", "foto", "/b.png"}},
    {"", {}},
    {"\n \n", {}},
};

TEST(CanalFotos, CommandWordsAreCutAtBlanksAndLineFeeds) {
    for (const CasoPalabras& c : kPalabras)
        EXPECT_EQ(Captura::palabrasDeOrden(QString::fromUtf8(c.texto)), c.palabras) << c.texto;
}

struct CasoNumero {
    const char* palabra;
    double valor;  // NAN: not a number
};

const CasoNumero kNumeros[] = {
    {"12", 12},       {"-1.5e2", -150}, {"+3", 3},     {".5", 0.5},   {"0x10", 16},   {"0x1p4", 16},
    {"inf", INFINITY}, {"-Infinity", -INFINITY},     {"nan", NAN},  {"12px", 0},    {"abc", 0},
    {"1,5", 0},       {"\t5", 0},       {"5\t", 0},    {"5\r", 0},    {"", 0},        {"1e", 0},
};

TEST(CanalFotos, NumberWordsAreReadWholeAsInTheCLocale) {
    for (const CasoNumero& c : kNumeros) {
        const double v = Captura::numeroDeOrden(QString::fromUtf8(c.palabra));
        if (std::isnan(c.valor)) EXPECT_TRUE(std::isnan(v)) << c.palabra;
        else EXPECT_EQ(v, c.valor) << c.palabra;
    }
}

// The command file as the poll finds it, on real files: only a private folder of this user's
// and a plain file of this user's are read (and then deleted); what is refused stays.
class Orden : public ::testing::Test {
protected:
    apoyo::CarpetaTemporal tmp;
    QString carpeta = tmp.archivo("demo");
    QString orden = tmp.archivo("demo/orden");

    void SetUp() override { ASSERT_TRUE(QDir().mkdir(carpeta)); ::chmod(QFile::encodeName(carpeta).constData(), 0700); }
    Captura::LecturaOrden leer() const { return Captura::leerOrden(carpeta); }
    bool escribir(const QByteArray& datos) const { return tmp.escribir("demo/orden", datos, 0600); }
};

TEST_F(Orden, APlainFileOfTheUsersOwnIsReadAndDeleted) {
    EXPECT_EQ(leer().estado, Captura::LecturaOrden::Estado::Nada);
    ASSERT_TRUE(escribir("foto /tmp/a.png\n"));
    const Captura::LecturaOrden l = leer();
    EXPECT_EQ(l.estado, Captura::LecturaOrden::Estado::Leida);
    EXPECT_EQ(l.texto, QStringLiteral("foto /tmp/a.png\n"));
    EXPECT_FALSE(QFile::exists(orden));

    // Not UTF-8: left for the outside program to replace.
    ASSERT_TRUE(escribir("foto \xff\xfe"));
    EXPECT_EQ(leer().estado, Captura::LecturaOrden::Estado::Nada);
    EXPECT_TRUE(QFile::exists(orden));
}

TEST_F(Orden, NoFolderIsNoCommand) {
    EXPECT_EQ(Captura::leerOrden(tmp.archivo("no-hay")).estado, Captura::LecturaOrden::Estado::Nada);
}

TEST_F(Orden, WhatIsNotTheUsersOwnAndPrivateIsNeverReadNorDeleted) {
    ASSERT_TRUE(tmp.escribir("otra", "foto /tmp/otra.png"));
    const QByteArray otra = QFile::encodeName(tmp.archivo("otra"));
    struct Caso {
        const char* que;
        std::function<bool()> preparar;
        const char* motivo;
        std::function<void()> deshacer;
    };
    const QByteArray c = QFile::encodeName(carpeta);
    const QByteArray o = QFile::encodeName(orden);
    const Caso casos[] = {
        {"folder open to others", [&] { return escribir("foto /x.png") && ::chmod(c.constData(), 0755) == 0; },
         "abierta a otros usuarios", [&] { ::chmod(c.constData(), 0700); }},
        {"folder readable by its group", [&] { return escribir("foto /x.png") && ::chmod(c.constData(), 0740) == 0; },
         "abierta a otros usuarios", [&] { ::chmod(c.constData(), 0700); }},
        {"command file is a link", [&] { return ::symlink(otra.constData(), o.constData()) == 0; }, "enlace",
         [&] { ::unlink(o.constData()); }},
        {"command file is a folder", [&] { return QDir().mkdir(orden); }, "no es un archivo común",
         [&] { QDir().rmdir(orden); }},
        {"command file is a pipe", [&] { return ::mkfifo(o.constData(), 0600) == 0; }, "no es un archivo común",
         [&] { ::unlink(o.constData()); }},
    };
    for (const Caso& k : casos) {
        ASSERT_TRUE(k.preparar()) << k.que;
        const Captura::LecturaOrden l = leer();
        EXPECT_EQ(l.estado, Captura::LecturaOrden::Estado::Rechazada) << k.que;
        EXPECT_TRUE(l.motivo.contains(QString::fromUtf8(k.motivo))) << k.que << l.motivo.toStdString();
        QFileInfo i(orden);
        EXPECT_TRUE(i.exists() || i.isSymLink()) << k.que;
        k.deshacer();
        QFile::remove(orden);
    }
    QFile f(tmp.archivo("otra"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("foto /tmp/otra.png"));

    // A folder that is a link to a private folder is refused too: the link could be anyone's.
    const QString enlace = tmp.archivo("enlace");
    ASSERT_EQ(::symlink(c.constData(), QFile::encodeName(enlace).constData()), 0);
    ASSERT_TRUE(escribir("foto /x.png"));
    EXPECT_EQ(Captura::leerOrden(enlace).estado, Captura::LecturaOrden::Estado::Rechazada);
    EXPECT_TRUE(QFile::exists(orden));
}

TEST_F(Orden, ACommandFileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_TRUE(escribir("foto /x.png"));
    ASSERT_EQ(::chown(QFile::encodeName(orden).constData(), 65534, 65534), 0);
    const Captura::LecturaOrden l = leer();
    EXPECT_EQ(l.estado, Captura::LecturaOrden::Estado::Rechazada);
    EXPECT_TRUE(l.motivo.contains(QStringLiteral("no es de este usuario"))) << l.motivo.toStdString();
    EXPECT_TRUE(QFile::exists(orden));

    // The same for the folder.
    QFile::remove(orden);
    ASSERT_EQ(::chown(QFile::encodeName(carpeta).constData(), 65534, 65534), 0);
    EXPECT_EQ(leer().estado, Captura::LecturaOrden::Estado::Rechazada);
}

}  // namespace
