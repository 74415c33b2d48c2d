// The public part of a private key in OpenSSH's own format, read from keys the real ssh-keygen
// makes and from every way such a file can be cut or bent: whatever the bytes, the reading
// stays inside them and gives either the key's own public line or nothing.
#include "addressbook/Keygen.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Generada {
    QByteArray privada;
    QString publica;  // "TYPE BASE64" of the .pub beside it, without the comment
};

// A key made by ssh-keygen ("-N" in the argument vector: a throwaway test key).
std::optional<Generada> generar(const QStringList& tipo, const QString& frase, const QStringList& formato = {}) {
    QTemporaryDir dir;
    if (!dir.isValid()) return std::nullopt;
    const QString archivo = dir.filePath(QStringLiteral("k"));
    QProcess p;
    p.start(QStringLiteral("/usr/bin/ssh-keygen"),
            QStringList{QStringLiteral("-q")} + tipo + formato +
                QStringList{QStringLiteral("-N"), frase, QStringLiteral("-C"), QStringLiteral("comentario con espacios"),
                            QStringLiteral("-f"), archivo});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
    QFile priv(archivo), pub(archivo + QStringLiteral(".pub"));
    if (!priv.open(QIODevice::ReadOnly) || !pub.open(QIODevice::ReadOnly)) return std::nullopt;
    const QStringList partes = QString::fromLatin1(pub.readAll()).split(QLatin1Char(' '));
    if (partes.size() < 2) return std::nullopt;
    return Generada{priv.readAll(), partes[0] + QLatin1Char(' ') + partes[1]};
}

}  // namespace

TEST(LlaveOpenSSH, ThePublicLineOfEveryKindOfKeyWithOrWithoutPassphrase) {
    struct Caso {
        const char* nombre;
        QStringList tipo;
        QString frase;
    };
    const Caso casos[] = {
        {"ed25519", {"-t", "ed25519"}, ""},
        {"ed25519 with a passphrase", {"-t", "ed25519"}, "frase ñ"},
        {"ecdsa with a passphrase", {"-t", "ecdsa"}, "frase"},
        {"rsa 2048 with a passphrase", {"-t", "rsa", "-b", "2048"}, "frase"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const std::optional<Generada> g = generar(c.tipo, c.frase);
        ASSERT_TRUE(g);
        EXPECT_EQ(Keygen::publicaEnClaro(g->privada), g->publica);
        // Line ends of another system, or none at the end, change nothing.
        QByteArray crlf = g->privada;
        crlf.replace("\n", "\r\n");
        EXPECT_EQ(Keygen::publicaEnClaro(crlf), g->publica);
    }
    // A key in the older PEM form keeps no public part in the clear.
    const std::optional<Generada> pem = generar({"-t", "rsa", "-b", "2048"}, "frase", {"-m", "PEM"});
    ASSERT_TRUE(pem);
    EXPECT_FALSE(Keygen::publicaEnClaro(pem->privada));
    EXPECT_FALSE(Keygen::publicaEnClaro(QByteArray()));
    EXPECT_FALSE(Keygen::publicaEnClaro("-----BEGIN OPENSSH PRIVATE KEY-----\n-----END OPENSSH PRIVATE KEY-----\n"));
}

TEST(LlaveOpenSSH, CutAndBentFilesStayInsideTheirBytes) {
    const std::optional<Generada> g = generar({"-t", "ed25519"}, "frase");
    ASSERT_TRUE(g);
    const QByteArray inicio = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const QByteArray fin = "-----END OPENSSH PRIVATE KEY-----\n";
    QByteArray base64 = g->privada;
    base64.replace(inicio, "").replace(fin, "").replace("\n", "");
    const QByteArray binario = QByteArray::fromBase64(base64);
    ASSERT_GT(binario.size(), 100);
    auto envolver = [&](const QByteArray& b) { return inicio + b.toBase64() + "\n" + fin; };

    // The binary form cut at every length: only the whole one (or one cut past the public
    // blob) reads.
    for (qsizetype n = 0; n < binario.size(); ++n) {
        const std::optional<QString> r = Keygen::publicaEnClaro(envolver(binario.left(n)));
        if (r) {
            EXPECT_EQ(*r, g->publica) << n;
        }
    }
    // Every length field made huge, or every byte changed, one at a time.
    for (qsizetype i = 0; i < binario.size(); ++i) {
        for (const char valor : {char(0xff), char(0x00), char(0x7f)}) {
            QByteArray b = binario;
            b[i] = valor;
            (void)Keygen::publicaEnClaro(envolver(b));
        }
    }
    // Random changes at random places, and random bytes after the magic text.
    QRandomGenerator azar(20261215);
    for (int vuelta = 0; vuelta < 3000; ++vuelta) {
        QByteArray b = binario;
        const int cambios = 1 + int(azar.bounded(8));
        for (int k = 0; k < cambios; ++k) b[qsizetype(azar.bounded(quint32(b.size())))] = char(azar.bounded(256));
        (void)Keygen::publicaEnClaro(envolver(b));
        QByteArray basura("openssh-key-v1", 15);
        basura.resize(15 + qsizetype(azar.bounded(200)));
        for (qsizetype k = 15; k < basura.size(); ++k) basura[k] = char(azar.bounded(256));
        (void)Keygen::publicaEnClaro(envolver(basura));
    }
    // Text around it, a missing end, a file too large to be a key.
    EXPECT_EQ(Keygen::publicaEnClaro("notas\n" + g->privada + "más notas\n"), g->publica);
    EXPECT_FALSE(Keygen::publicaEnClaro(inicio + base64));
    EXPECT_FALSE(Keygen::publicaEnClaro(inicio + "no es base64 ***\n" + fin));
    QByteArray grande = g->privada;
    grande.append(Keygen::kTamanoMaximo - grande.size(), '\n');
    EXPECT_FALSE(Keygen::publicaEnClaro(grande));
}
