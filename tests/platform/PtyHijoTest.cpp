// A child on its pty with the output read on a thread of its own: what reaches the receiver, when,
// and how the reading ends.
#include "platform/PtyHijo.h"
#include "support/Apoyo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QStringList kEntorno{QStringLiteral("PATH=/usr/bin:/bin")};

bool vive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

// Threads of this process that read a pty (they carry its name).
int hilosLectores() {
    int n = 0;
    const QStringList tareas = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& t : tareas) {
        QFile f(QStringLiteral("/proc/self/task/%1/comm").arg(t));
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "pty") ++n;
    }
    return n;
}

// Resident memory of this process, in bytes.
qint64 residente() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> campos = f.readAll().split(' ');
    return campos.size() > 1 ? campos[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Where the first difference is, for a message that does not print megabytes.
QString diferencia(const QByteArray& visto, const QByteArray& esperado) {
    const qsizetype n = std::min(visto.size(), esperado.size());
    qsizetype i = 0;
    while (i < n && visto[i] == esperado[i]) ++i;
    return QStringLiteral("%1 bytes seen, %2 expected, first difference at %3: \"%4\" instead of \"%5\"")
        .arg(visto.size())
        .arg(esperado.size())
        .arg(i)
        .arg(QString::fromLatin1(visto.mid(std::max<qsizetype>(0, i - 10), 30)))
        .arg(QString::fromLatin1(esperado.mid(std::max<qsizetype>(0, i - 10), 30)));
}

// What the receiver and the end signal saw.
struct Recogido {
    QByteArray datos;
    qint64 total = 0;
    int llamadas = 0;
    bool fueraDelHiloPrincipal = false;
    bool guardar = true;
    int demoraUs = 0;  // what each piece costs the receiver
    std::optional<int> estado;
    qint64 alTerminar = -1;
    int finales = 0;

    void conectar(PtyHijo& p) {
        p.fijarReceptor([this](const char* d, std::size_t n) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) fueraDelHiloPrincipal = true;
            if (guardar) datos.append(d, qsizetype(n));
            total += qint64(n);
            ++llamadas;
            if (demoraUs > 0) ::usleep(useconds_t(demoraUs));
        });
        QObject::connect(&p, &PtyHijo::terminado, [this](int e) {
            estado = e;
            alTerminar = total;
            ++finales;
        });
    }
};

// "1\r\n2\r\n...": seq's lines as the terminal hands them over.
QByteArray secuencia(int hasta) {
    QByteArray b;
    b.reserve(qsizetype(hasta) * 9);
    for (int i = 1; i <= hasta; ++i) {
        b.append(QByteArray::number(i));
        b.append("\r\n");
    }
    return b;
}

struct CasoSalida {
    const char* nombre;
    QString ejecutable;
    QStringList argumentos;
    QByteArray esperado;
    int estado;  // raw wait status
    int vueltas;
};

class SalidaDelHijo : public testing::TestWithParam<CasoSalida> {};

// Everything the child wrote arrives whole, in order, on the main thread, before its end is
// told: also when it writes megabytes (many pieces, more than the reading keeps waiting) and
// exits at once.
TEST_P(SalidaDelHijo, WholeInOrderAndBeforeTheEnd) {
    const CasoSalida& c = GetParam();
    for (int vuelta = 0; vuelta < c.vueltas; ++vuelta) {
        SCOPED_TRACE(vuelta);
        PtyHijo p;
        Recogido r;
        r.conectar(p);
        ASSERT_TRUE(p.arrancar(c.ejecutable, c.argumentos, kEntorno, QStringLiteral("hijo"), std::nullopt, 24, 80));
        const qint64 pid = p.pid();
        ASSERT_TRUE(apoyo::esperar([&] { return r.finales > 0; }, 60000));
        EXPECT_EQ(*r.estado, c.estado);
        EXPECT_EQ(r.alTerminar, c.esperado.size()) << "the end was told before all the output had arrived";
        ASSERT_TRUE(r.datos == c.esperado) << qPrintable(diferencia(r.datos, c.esperado));
        if (c.esperado.size() > 4 * qsizetype(PtyHijo::kMaximoEnEspera)) {
            EXPECT_GT(r.llamadas, 8);
        }
        EXPECT_FALSE(r.fueraDelHiloPrincipal);
        EXPECT_EQ(hilosLectores(), 0);
        EXPECT_FALSE(vive(pid));
        apoyo::esperar([] { return false; }, 50);
        EXPECT_EQ(r.finales, 1);
        EXPECT_EQ(r.total, c.esperado.size());
    }
}

const CasoSalida kCasosSalida[] = {
    {"corta", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf hola")}, "hola", 0, 20},
    {"millon_de_lineas", QStringLiteral("/usr/bin/seq"), {QStringLiteral("1000000")}, secuencia(1000000), 0, 3},
    {"bloque_y_salida", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("seq 300000; exit 5")}, secuencia(300000),
     5 << 8, 10},
    {"bloque_y_senal", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("seq 300000; kill -KILL $$")},
     secuencia(300000), SIGKILL, 5},
};

INSTANTIATE_TEST_SUITE_P(Pty, SalidaDelHijo, testing::ValuesIn(kCasosSalida),
                         [](const testing::TestParamInfo<CasoSalida>& i) { return std::string(i.param.nombre); });

enum class Final { Terminar, TerminarEnElReceptor, Destruir };

struct CasoFinal {
    const char* nombre;
    Final como;
};

class FinDeUnaInundacion : public testing::TestWithParam<CasoFinal> {};

// An endless flood, faster than the receiver takes it, leaves the event loop its turns; ending
// it (or the object) stops the receiver at once, tells nothing, leaves no reading thread and no
// zombie behind.
TEST_P(FinDeUnaInundacion, StopsAtOnceAndLeavesNothing) {
    const CasoFinal& c = GetParam();
    auto* p = new PtyHijo;
    Recogido r;
    r.guardar = false;
    r.demoraUs = 3000;
    r.conectar(*p);
    bool terminarAhora = false;
    qint64 alPedirlo = -1;
    if (c.como == Final::TerminarEnElReceptor) {
        p->fijarReceptor([&](const char*, std::size_t n) {
            ++r.llamadas;
            r.total += qint64(n);
            ::usleep(useconds_t(r.demoraUs));
            if (terminarAhora && alPedirlo < 0) {
                alPedirlo = r.llamadas;
                p->terminar();
            }
        });
    }
    ASSERT_TRUE(p->arrancar(QStringLiteral("/bin/cat"), {QStringLiteral("/dev/zero")}, kEntorno, QStringLiteral("cat"), std::nullopt, 24, 80));
    const qint64 pid = p->pid();
    ASSERT_TRUE(apoyo::esperar([&] { return r.total > 4 * qint64(PtyHijo::kMaximoEnEspera); }, 30000));
    EXPECT_EQ(hilosLectores(), 1);

    // A timer set now fires while the flood goes on.
    bool disparado = false;
    QTimer::singleShot(0, [&] { disparado = true; });
    const qint64 antes = r.total;
    ASSERT_TRUE(apoyo::esperar([&] { return disparado; }, 30000));
    ASSERT_TRUE(apoyo::esperar([&] { return r.total > antes + qint64(PtyHijo::kMaximoEnEspera); }, 30000));

    int llamadas = 0;
    switch (c.como) {
    case Final::Terminar:
        p->terminar();
        llamadas = r.llamadas;
        EXPECT_EQ(p->pid(), 0);
        break;
    case Final::TerminarEnElReceptor:
        terminarAhora = true;
        ASSERT_TRUE(apoyo::esperar([&] { return alPedirlo > 0; }));
        llamadas = int(alPedirlo);
        EXPECT_EQ(r.llamadas, llamadas);
        break;
    case Final::Destruir:
        delete p;
        p = nullptr;
        llamadas = r.llamadas;
        break;
    }
    EXPECT_EQ(hilosLectores(), 0);
    EXPECT_TRUE(apoyo::esperar([&] { return !vive(pid); }, 10000));
    // Whatever was still queued for the event loop does nothing now.
    apoyo::esperar([] { return false; }, 300);
    EXPECT_EQ(r.llamadas, llamadas);
    EXPECT_EQ(r.finales, 0);
    EXPECT_FALSE(r.fueraDelHiloPrincipal);
    delete p;
}

const CasoFinal kCasosFinal[] = {
    {"terminar", Final::Terminar},
    {"terminar_en_el_receptor", Final::TerminarEnElReceptor},
    {"destruir", Final::Destruir},
};

INSTANTIATE_TEST_SUITE_P(Pty, FinDeUnaInundacion, testing::ValuesIn(kCasosFinal),
                         [](const testing::TestParamInfo<CasoFinal>& i) { return std::string(i.param.nombre); });

// Bytes the process has handed to write(2) so far (its wchar), -1 when it cannot be read.
qint64 escritos(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/io").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("wchar:")) return l.mid(6).trimmed().toLongLong();
    return -1;
}

// A receiver slower than the child: the reading waits for it (and the child for a full pty)
// instead of keeping what the child writes, so memory stays put while 200 MB go through.
// The receiver is slow by construction, not by the clock: while more than a queue's worth is
// still to come, each piece waits until the reading thread has filled the queue to its bound
// and stopped there. Whatever the machine's load, the reading gets that far ahead, and the
// child, which writes far more, is then held back by the bound alone: what it has written
// never runs ahead of what was taken and queued by more than the pty itself holds.
TEST(PtyHijoLectura, ASlowReceiverHoldsTheChildBack) {
    constexpr qint64 kTotal = 200LL * 1000 * 1000;
    // A pty's own buffers, master and slave sides, hold well under this.
    constexpr qint64 kEnElPty = 1024 * 1024;
    PtyHijo p;
    Recogido r;
    r.conectar(p);
    std::size_t maximoEnEspera = 0;
    qint64 maximoResidente = 0;
    const qint64 residenteAntes = residente();
    bool soloCeros = true;
    int paradas = 0;             // pieces that waited for the queue to be full
    int paradasSinLlenar = 0;    // waits that ended without it (the bound never reached)
    qint64 maximoAdelanto = std::numeric_limits<qint64>::min();  // how far the child's writing ran ahead of what was taken or queued
    int cuentasDelHijo = 0;
    p.fijarReceptor([&](const char* d, std::size_t n) {
        soloCeros = soloCeros && std::all_of(d, d + n, [](char ch) { return ch == 0; });
        r.total += qint64(n);
        ++r.llamadas;
        if (paradasSinLlenar == 0 && kTotal - r.total > qint64(PtyHijo::kMaximoEnEspera) + kEnElPty) {
            ++paradas;
            QElapsedTimer espera;
            espera.start();
            while (p.enEspera() < PtyHijo::kMaximoEnEspera && espera.elapsed() < 60000) ::usleep(200);
            if (p.enEspera() < PtyHijo::kMaximoEnEspera) ++paradasSinLlenar;
        }
        // The child's count first: what is queued after it can only have grown.
        const qint64 hijo = escritos(p.pid());
        const std::size_t enEspera = p.enEspera();
        if (hijo >= 0) {
            ++cuentasDelHijo;
            maximoAdelanto = std::max(maximoAdelanto, hijo - r.total - qint64(enEspera));
        }
        maximoEnEspera = std::max(maximoEnEspera, enEspera);
        maximoResidente = std::max(maximoResidente, residente());
    });
    ASSERT_TRUE(p.arrancar(QStringLiteral("/usr/bin/head"), {QStringLiteral("-c"), QString::number(kTotal), QStringLiteral("/dev/zero")},
                           kEntorno, QStringLiteral("head"), std::nullopt, 24, 80));
    ASSERT_TRUE(apoyo::esperar([&] { return r.finales > 0; }, 300000));
    EXPECT_EQ(*r.estado, 0);
    EXPECT_EQ(r.alTerminar, kTotal);
    EXPECT_TRUE(soloCeros);
    // The reading did get ahead of the receiver, to its bound, and stopped there.
    EXPECT_GT(paradas, 100);
    EXPECT_EQ(paradasSinLlenar, 0);
    EXPECT_GE(maximoEnEspera, PtyHijo::kMaximoEnEspera);
    EXPECT_LE(maximoEnEspera, PtyHijo::kMaximoEnEspera + 256 * 1024);
    // And so did the child.
    EXPECT_GE(cuentasDelHijo, paradas);
    EXPECT_LE(maximoAdelanto, kEnElPty);
    EXPECT_LT(maximoResidente - residenteAntes, 64LL * 1024 * 1024)
        << "resident grew from " << residenteAntes << " to " << maximoResidente;
}

// A receiver for which every byte is dear, as output whose few bytes fill the whole screen
// again: it is handed a piece in slices, and the event loop gets its turns between them, not
// after whole pieces only. The child writes faster than the receiver takes, so the reading
// gathers its output into whole pieces.
TEST(PtyHijoLectura, ADearReceiverLeavesTheLoopItsTurnsWithinAPiece) {
    constexpr qint64 kTotal = 1024 * 1024;
    PtyHijo p;
    qint64 total = 0, desdeLaVuelta = 0, maximo = 0;
    int vueltas = 0;
    p.fijarReceptor([&](const char*, std::size_t n) {
        total += qint64(n);
        desdeLaVuelta += qint64(n);
        maximo = std::max(maximo, desdeLaVuelta);
        ::usleep(useconds_t(n));  // a microsecond a byte, at least
    });
    QTimer vuelta;
    vuelta.setInterval(0);
    QObject::connect(&vuelta, &QTimer::timeout, [&] {
        desdeLaVuelta = 0;
        ++vueltas;
    });
    vuelta.start();
    ASSERT_TRUE(p.arrancar(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero; exec sleep 60").arg(kTotal)}, kEntorno,
                           QStringLiteral("sh"), std::nullopt, 24, 80));
    ASSERT_TRUE(apoyo::esperar([&] { return total == kTotal; }, 300000)) << total << " bytes arrived";
    p.terminar();
    // A turn takes what its few milliseconds allow and one slice more: far less than a piece.
    EXPECT_LT(maximo, 64 * 1024);
    EXPECT_GT(vueltas, 16);
}

struct CasoVaciado {
    const char* nombre;
    std::optional<Final> corte;  // what ends the hand-over of what the child left, if anything
};

class VaciadoAlTerminar : public testing::TestWithParam<CasoVaciado> {};

// A child that floods a dear receiver and ends at once: what it left is handed over in the same
// turns as while it ran, not in one go that would hold the event loop, and all of it, in order,
// before its end is told. Ending the reading or the object on the way stops it: nothing more
// arrives, no end is told. The receiver's first call waits until the child has gone (still
// unreaped), so that nearly all of the output is handed over after the end has been seen.
TEST_P(VaciadoAlTerminar, LeavesTheLoopItsTurnsAndEndsAfterTheLastByte) {
    const CasoVaciado& c = GetParam();
    const QByteArray esperado = secuencia(150000);  // about a megabyte
    auto* p = new PtyHijo;
    Recogido r;
    r.conectar(*p);
    qint64 pid = 0;
    bool fuera = false;
    qint64 trasElFin = 0, trasLaVuelta = 0, maximo = 0, alCortar = -1;
    p->fijarReceptor([&](const char* d, std::size_t n) {
        if (!fuera) {
            QElapsedTimer espera;
            espera.start();
            siginfo_t info{};
            while (info.si_pid == 0 && espera.elapsed() < 60000) {
                if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
                if (info.si_pid == 0) ::usleep(1000);
            }
            fuera = true;
        }
        r.datos.append(d, qsizetype(n));
        r.total += qint64(n);
        // Once the end has been seen (the pid is let go then).
        if (p->pid() == 0) {
            trasElFin += qint64(n);
            trasLaVuelta += qint64(n);
            maximo = std::max(maximo, trasLaVuelta);
        }
        ::usleep(useconds_t(n));  // a microsecond a byte, at least
    });
    QTimer vuelta;
    vuelta.setInterval(0);
    QObject::connect(&vuelta, &QTimer::timeout, [&] {
        trasLaVuelta = 0;
        if (!c.corte || alCortar >= 0 || trasElFin < 128 * 1024) return;
        alCortar = r.total;
        if (*c.corte == Final::Terminar) {
            p->terminar();
        } else {
            delete p;
            p = nullptr;
        }
    });
    vuelta.start();
    ASSERT_TRUE(p->arrancar(QStringLiteral("/usr/bin/seq"), {QStringLiteral("150000")}, kEntorno, QStringLiteral("seq"), std::nullopt, 24, 80));
    pid = p->pid();
    if (!c.corte) {
        ASSERT_TRUE(apoyo::esperar([&] { return r.finales > 0; }, 300000)) << r.total << " bytes arrived";
        EXPECT_EQ(*r.estado, 0);
        EXPECT_EQ(r.alTerminar, esperado.size()) << "the end was told before all the output had arrived";
        EXPECT_TRUE(r.datos == esperado) << qPrintable(diferencia(r.datos, esperado));
        EXPECT_GT(trasElFin, 512 * 1024) << "most of it should have come after the end";
    } else {
        ASSERT_TRUE(apoyo::esperar([&] { return alCortar >= 0; }, 300000)) << r.total << " bytes arrived";
        EXPECT_LT(alCortar, esperado.size()) << "all had been handed over in one turn";
        // Whatever was still queued for the event loop does nothing now.
        apoyo::esperar([] { return false; }, 300);
        EXPECT_EQ(r.total, alCortar);
        EXPECT_EQ(r.finales, 0);
        EXPECT_TRUE(esperado.startsWith(r.datos)) << qPrintable(diferencia(r.datos, esperado));
    }
    // After the end too, a turn takes what its few milliseconds allow and one slice more.
    EXPECT_LT(maximo, 64 * 1024);
    vuelta.stop();
    delete p;
}

const CasoVaciado kCasosVaciado[] = {
    {"entero", std::nullopt},
    {"terminar", Final::Terminar},
    {"destruir", Final::Destruir},
};

INSTANTIATE_TEST_SUITE_P(Pty, VaciadoAlTerminar, testing::ValuesIn(kCasosVaciado),
                         [](const testing::TestParamInfo<CasoVaciado>& i) { return std::string(i.param.nombre); });

// The pieces a flood was read into are used again while it lasts, and go once the output has
// stopped: a tab whose program floods it and then waits holds none of them. The receiver is
// slow at first, so that the reading fills its queue to the bound and has the most pieces out.
TEST(PtyHijoLectura, AQuietPtyAfterAFloodHoldsNoPieces) {
    constexpr qint64 kTotal = 40LL * 1000 * 1000;
    PtyHijo p;
    Recogido r;
    r.guardar = false;
    r.demoraUs = 20000;
    r.conectar(p);
    const qint64 residenteAntes = residente();
    ASSERT_TRUE(p.arrancar(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero; printf F; exec sleep 60").arg(kTotal)}, kEntorno,
                           QStringLiteral("sh"), std::nullopt, 24, 80));
    ASSERT_TRUE(apoyo::esperar([&] { return p.enEspera() >= PtyHijo::kMaximoEnEspera; }, 60000));
    qint64 maximo = residente();
    r.demoraUs = 0;
    ASSERT_TRUE(apoyo::esperar([&] {
        maximo = std::max(maximo, residente());
        return r.total == kTotal + 1;
    }, 300000));
    // The queue's worth was resident while the receiver was behind; the quiet pty lets it go.
    EXPECT_GT(maximo - residenteAntes, qint64(PtyHijo::kMaximoEnEspera) / 2);
    EXPECT_TRUE(apoyo::esperar([&] { return residente() - residenteAntes < 512 * 1024; }, 10000))
        << "resident grew from " << residenteAntes << " to " << residente() << " and stayed";
    p.terminar();
}

// Input and output at once: what is written reaches the child while its output is being read.
TEST(PtyHijoLectura, WritingWhileReading) {
    PtyHijo p;
    Recogido r;
    r.conectar(p);
    ASSERT_TRUE(p.arrancar(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("stty raw -echo; printf R; head -c 3000000 | wc -c")}, kEntorno,
                           QStringLiteral("sh"), std::nullopt, 24, 80));
    ASSERT_TRUE(apoyo::esperar([&] { return r.datos.contains('R'); }));
    const QByteArray trozo(30000, 'a');
    for (int i = 0; i < 100; ++i) p.escribir(trozo);
    ASSERT_TRUE(apoyo::esperar([&] { return r.finales > 0; }, 60000));
    EXPECT_EQ(r.datos.trimmed(), "R3000000") << r.datos.constData();
}

}  // namespace
