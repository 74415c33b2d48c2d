// The pane's SFTP session against a small SFTP server run in ssh's place (a peer that speaks
// the protocol, built with the tests): a folder of millions of names, a flood of empty names,
// a server that goes silent once it has given its version, and status texts written to
// break the pane's line.
#include "platform/Idioma.h"
#include "platform/Programas.h"
#include "support/Apoyo.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/ClienteSFTP.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using apoyo::esperarHecho;


// Starts the peak over from what is resident now.
void reiniciarPico() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// The server, started by the session in ssh's place with its way of answering.
struct Fingido {
    apoyo::CarpetaTemporal tmp;
    explicit Fingido(const QString& modo) {
        const QString guion = QStringLiteral("exec '%1' %2\n").arg(QStringLiteral(PELLMORA_SERVIDOR_SFTP), modo);
        tmp.escribir(QStringLiteral("ssh"), "#!/bin/sh\n" + guion.toUtf8(), 0755);
        Programas::fijar(QStringLiteral("ssh"), tmp.archivo(QStringLiteral("ssh")));
    }
    ~Fingido() { Programas::fijar(QStringLiteral("ssh"), QString()); }
};

Servidor servidorFingido() {
    Servidor s;
    s.nombre = QStringLiteral("fingido");
    s.host = QStringLiteral("fingido.invalid");
    s.usuario = QStringLiteral("ana");
    return s;
}

// How the window's loop turned while something ran: a timer every 20 ms counts its turns
// and the longest wait between two of them.
struct Vueltas {
    QTimer reloj;
    QElapsedTimer desde, total;
    int vueltas = 0;
    qint64 hueco = 0;
    Vueltas() {
        QObject::connect(&reloj, &QTimer::timeout, [this] {
            ++vueltas;
            hueco = std::max(hueco, desde.restart());
        });
        desde.start();
        total.start();
        reloj.start(20);
    }
};

// A folder of millions of names (each one short: the listing stays under its byte cap) or a
// flood of empty names: the pane takes its cap of entries, says the folder has more, and
// neither the memory nor the window's turns follow the size of the folder.
TEST(SesionFingida, AHugeFolderShowsItsCapWithoutFreezingOrFillingMemory) {
    const struct {
        const char* que;
        const char* modo;
        qsizetype entradas;  // shown
    } casos[] = {
        {"three million names", "nombres 3000000", ClienteSFTP::kEntradasMaximas},
        // "." and ".." are no entries: the notice counts the real ones.
        {"three million names after . and ..", "puntos 3000000", ClienteSFTP::kEntradasMaximas},
        {"a flood of empty names", "vacios 6000000", 0},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.que);
        Fingido srv(QString::fromUtf8(caso.modo));
        ClienteSFTP c(servidorFingido());
        reiniciarPico();
        const qint64 antes = apoyo::picoDeMemoriaKB();
        Vueltas v;
        ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(QStringLiteral("/grande"), h); }, 300000));
        const qint64 ms = v.total.elapsed();
        const qint64 pico = apoyo::picoDeMemoriaKB() - antes;
        std::printf("[ cifras   ] %s: %lld ms, pico +%lld MiB, %d vueltas, hueco mayor %lld ms\n", caso.que,
                    qlonglong(ms), qlonglong(pico / 1024), v.vueltas, qlonglong(v.hueco));
        EXPECT_FALSE(c.ocupado());
        EXPECT_EQ(c.ruta(), QStringLiteral("/grande"));
        EXPECT_EQ(c.entradas().size(), caso.entradas);
        ASSERT_TRUE(c.error());
        EXPECT_EQ(*c.error(), QStringLiteral("Esta carpeta tiene más de %1 entradas: solo se muestran %2.")
                                  .arg(Idioma::app().toString(qlonglong(ClienteSFTP::kEntradasMaximas)),
                                       Idioma::app().toString(qlonglong(caso.entradas))))
            << c.error()->toStdString();
        // Loose bounds: the whole folder took well over a gigabyte, and froze the window for
        // many seconds.
        EXPECT_LT(pico, 400 * 1024);
        EXPECT_GT(v.vueltas, int(ms / 20 / 4)) << ms << " ms";
        EXPECT_LT(v.hueco, 5000);
    }
}

// A folder under the cap is listed whole over many answers, in the listing order, and the
// session stays usable for the next request.
TEST(SesionFingida, AFolderUnderTheCapIsListedWhole) {
    Fingido srv(QStringLiteral("nombres 2500"));
    ClienteSFTP c(servidorFingido());
    for (int vez = 0; vez < 2; ++vez) {
        ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(QStringLiteral("/grande"), h); }));
        ASSERT_FALSE(c.error()) << c.error()->toStdString();
        ASSERT_EQ(c.entradas().size(), 2500);
        EXPECT_EQ(c.entradas().first().nombre, QStringLiteral("n0000000"));
        EXPECT_EQ(c.entradas().last().nombre, QStringLiteral("n0002499"));
        EXPECT_EQ(c.entradas().last().ruta, QStringLiteral("/grande/n0002499"));
    }
}

// A folder under the cap whose first answer holds "." and ".." alone: every real entry is
// shown, and nothing says the folder was cut.
TEST(SesionFingida, TheFolderAndItsParentAreNoEntries) {
    Fingido srv(QStringLiteral("puntos 3"));
    ClienteSFTP c(servidorFingido());
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(QStringLiteral("/grande"), h); }));
    EXPECT_FALSE(c.error()) << c.error()->toStdString();
    ASSERT_EQ(c.entradas().size(), 3);
    EXPECT_EQ(c.entradas().first().nombre, QStringLiteral("n0000000"));
}

// A server that answers every request for more entries with an answer of none: the listing
// gives up after a short run of them instead of going on for hours, and the session serves
// the next request.
TEST(SesionFingida, EndlessEmptyAnswersEndTheListing) {
    Fingido srv(QStringLiteral("sinfin"));
    ClienteSFTP c(servidorFingido());
    for (int vez = 0; vez < 2; ++vez) {
        ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(QStringLiteral("/grande"), h); }, 60000));
        ASSERT_TRUE(c.error());
        EXPECT_TRUE(c.error()->contains(QStringLiteral("El servidor no respondió como un servidor SFTP."))) << c.error()->toStdString();
        EXPECT_FALSE(c.ocupado());
        EXPECT_TRUE(c.entradas().isEmpty());
    }
}

// A server that says its version and then nothing: every request ends at the time limit with
// an error that says so, and the pane is no longer busy.
TEST(SesionFingida, ASilentServerFailsEachRequestAtTheTimeLimit) {
    const ClienteSFTP::Espera antes = ClienteSFTP::espera();
    ClienteSFTP::espera() = {1, 1, 1};  // two seconds in all
    struct Vuelta {
        ClienteSFTP::Espera e;
        ~Vuelta() { ClienteSFTP::espera() = e; }
    } vuelta{antes};
    Fingido srv(QStringLiteral("mudo"));
    ClienteSFTP c(servidorFingido());
    const struct {
        const char* que;
        std::function<void(ClienteSFTP::Hecho)> op;
    } casos[] = {
        {"listing", [&](ClienteSFTP::Hecho h) { c.listar(QStringLiteral("/grande"), h); }},
        {"new folder", [&](ClienteSFTP::Hecho h) { c.crearCarpeta(QStringLiteral("nueva"), h); }},
        {"rename", [&](ClienteSFTP::Hecho h) {
             Remoto r;
             r.nombre = QStringLiteral("a");
             r.ruta = QStringLiteral("/grande/a");
             c.renombrar(r, QStringLiteral("b"), {}, h);
         }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.que);
        ASSERT_TRUE(esperarHecho(caso.op, 60000));
        ASSERT_TRUE(c.error());
        EXPECT_TRUE(c.error()->contains(QStringLiteral("El servidor no respondió en 2 segundos"))) << c.error()->toStdString();
        EXPECT_FALSE(c.ocupado());
        EXPECT_EQ(c.ruta(), QStringLiteral("."));
    }
}

// A status text of 200 000 bytes full of line breaks and escape codes reaches the pane as
// one short line with every control character written out.
TEST(SesionFingida, AServersStatusTextIsOneShortLine) {
    Fingido srv(QStringLiteral("estado"));
    ClienteSFTP c(servidorFingido());
    ASSERT_TRUE(esperarHecho([&](auto h) { c.listar(QStringLiteral("/grande"), h); }));
    ASSERT_TRUE(c.error());
    const QString e = *c.error();
    EXPECT_TRUE(e.startsWith(QStringLiteral("/grande: Sin permiso"))) << e.toStdString();
    EXPECT_TRUE(e.contains(QStringLiteral("\\x1b[0m\\r\\tlinea\\n\\x1b[31mroja"))) << e.toStdString();
    EXPECT_TRUE(e.endsWith(QStringLiteral("…"))) << e.toStdString();
    EXPECT_LE(e.size(), 220);
    EXPECT_FALSE(e.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")))) << e.toStdString();
}

}  // namespace
