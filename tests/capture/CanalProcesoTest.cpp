// The photo command channel as an outside program uses it: the real executable in a "web-"
// scenario, commands written into its command file, replies read from its standard error.
#include "capture/Corrida.h"

#include <QImage>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Canal : public ::testing::Test {
protected:
    apoyo::CarpetaTemporal dir;
    QString raiz = dir.archivo("corrida");
    QString cwd = dir.archivo("cwd");
    std::unique_ptr<QProcess> app;
    QByteArray errores;
    qsizetype vistas = 0;  // report lines already looked at

    void TearDown() override {
        if (!app || app->state() == QProcess::NotRunning) return;
        ::kill(pid_t(app->processId()), SIGTERM);
        if (!app->waitForFinished(30000)) app->kill();
    }

    // The next report line that starts with `prefijo`, skipping others; nothing when none
    // comes in time (the bound only guards against a run that hangs).
    std::optional<QString> siguiente(const QString& prefijo) {
        std::optional<QString> hallada;
        apoyo::esperar([&] {
            errores += app->readAllStandardError();
            const QStringList lineas = corrida::lineasDeReporte(errores.left(errores.lastIndexOf('\n') + 1));
            while (vistas < lineas.size()) {
                const QString& l = lineas[vistas++];
                if (l.startsWith(prefijo)) {
                    hallada = l;
                    return true;
                }
            }
            return false;
        }, 60000);
        return hallada;
    }

    QString carpeta() const { return raiz + "/run/pellmora-demo"; }
    QString orden() const { return carpeta() + "/orden"; }

    // Writes the command file whole at once, as an outside program should, owned by `dueno`
    // (-1: this user) from the start.
    bool ordenar(const QByteArray& texto, int dueno = -1) const {
        QFile f(orden() + ".nueva");
        if (!f.open(QIODevice::WriteOnly) || f.write(texto) != texto.size()) return false;
        f.close();
        const QByteArray nueva = QFile::encodeName(orden() + ".nueva");
        if (dueno >= 0 && ::chown(nueva.constData(), uid_t(dueno), gid_t(dueno)) != 0) return false;
        return ::rename(QFile::encodeName(orden() + ".nueva").constData(), QFile::encodeName(orden()).constData()) == 0;
    }
    bool consumida() const {
        return apoyo::esperar([&] { return !QFileInfo::exists(orden()); }, 60000);
    }
};

QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

unsigned modo(const QString& ruta) {
    struct stat st {};
    return ::lstat(QFile::encodeName(ruta).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

TEST_F(Canal, AnswersPhotoCommandsFromAPrivateFolderOnly) {
    REQUIERE_CAJA();
    ASSERT_TRUE(QDir().mkpath(cwd));
    app = corrida::arrancar(corrida::entorno(raiz, "web-grupos"), cwd);
    ASSERT_TRUE(app->waitForStarted());
    const std::optional<QString> anuncio = siguiente("CANAL ");
    ASSERT_TRUE(anuncio);
    EXPECT_EQ(*anuncio, "CANAL órdenes en " + orden());

    // A folder others may enter is not read.
    ASSERT_TRUE(QDir().mkdir(carpeta()));
    ASSERT_EQ(::chmod(QFile::encodeName(carpeta()).constData(), 0755), 0);
    ASSERT_TRUE(ordenar("foto " + QFile::encodeName(raiz) + "/abierta.png"));
    std::optional<QString> l = siguiente("CANAL ");
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->contains("abierta a otros usuarios")) << l->toStdString();
    EXPECT_TRUE(QFile::exists(orden()));
    ASSERT_TRUE(QFile::remove(orden()));
    ASSERT_EQ(::chmod(QFile::encodeName(carpeta()).constData(), 0700), 0);

    // A command file of another user's is never carried out nor deleted (giving a file away
    // needs root).
    if (::geteuid() == 0) {
        ASSERT_TRUE(ordenar("foto " + QFile::encodeName(raiz) + "/ajena.png", 65534));
        l = siguiente("CANAL ");
        ASSERT_TRUE(l);
        EXPECT_EQ(*l, "CANAL rechazada: la orden no es de este usuario");
        EXPECT_TRUE(QFile::exists(orden()));
        ASSERT_TRUE(QFile::remove(orden()));
    }

    // Nor one reached through a link.
    const QString otra = dir.archivo("otra");
    ASSERT_TRUE(dir.escribir("otra", "foto " + QFile::encodeName(raiz) + "/enlazada.png", 0600));
    ASSERT_EQ(::symlink(QFile::encodeName(otra).constData(), QFile::encodeName(orden()).constData()), 0);
    l = siguiente("CANAL ");
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, "CANAL rechazada: la orden es un enlace");
    ASSERT_EQ(::unlink(QFile::encodeName(orden()).constData()), 0);
    EXPECT_EQ(leer(otra), "foto " + QFile::encodeName(raiz) + "/enlazada.png");

    // Commands of the wrong form are consumed without a reply: the next reply is the next
    // good command's.
    for (const QByteArray& mala : {QByteArray("foto"), QByteArray("FOTO x.png"), QByteArray("foto\tx.png"), QByteArray("\n")}) {
        ASSERT_TRUE(ordenar(mala));
        ASSERT_TRUE(consumida()) << mala.constData();
    }

    // A relative path is taken from the app's own folder; the picture is the main window's.
    ASSERT_TRUE(ordenar("foto rel.png\n"));
    l = siguiente("FOTO ");
    ASSERT_TRUE(l);
    const QRegularExpression ok("^FOTO ok rel\\.png (\\d+)x(\\d+)$");
    const QRegularExpressionMatch m = ok.match(*l);
    ASSERT_TRUE(m.hasMatch()) << l->toStdString();
    const QImage ventana(cwd + "/rel.png", "PNG");
    EXPECT_EQ(ventana.size(), QSize(m.captured(1).toInt(), m.captured(2).toInt()));
    EXPECT_GE(ventana.width(), 900);
    EXPECT_EQ(modo(cwd + "/rel.png"), 0600u);
    EXPECT_FALSE(QFile::exists(raiz + "/abierta.png"));
    EXPECT_FALSE(QFile::exists(raiz + "/ajena.png"));
    EXPECT_FALSE(QFile::exists(raiz + "/enlazada.png"));

    struct Caso {
        QByteArray orden;
        QString respuesta;     // the whole reply, or its start when it ends with "…"
        QSize tamano;          // of the picture written, when one is
    };
    const QByteArray r = QFile::encodeName(raiz);
    const QString rq = raiz;
    const QString victima = dir.archivo("victima");
    ASSERT_TRUE(dir.escribir("victima", "intacta", 0644));
    ASSERT_EQ(::symlink(QFile::encodeName(victima).constData(), QFile::encodeName(raiz + "/enlace.png").constData()), 0);
    const Caso casos[] = {
        // A rectangle with its seventh word ignored.
        {"foto " + r + "/rect.png 0 0 100 50 de-mas", "FOTO ok " + rq + "/rect.png 100x50", {100, 50}},
        // With three numbers only, the main window.
        {"foto " + r + "/tres.png 1 2 3", "FOTO ok " + rq + "/tres.png " + QString("%1x%2").arg(ventana.width()).arg(ventana.height()),
         ventana.size()},
        // Two lines are one command: the second path is a word beyond the rectangle's.
        {"foto " + r + "/uno.png\nfoto " + r + "/dos.png\n", "FOTO ok " + rq + "/uno.png " + QString("%1x%2").arg(ventana.width()).arg(ventana.height()),
         ventana.size()},
        {"foto " + r + "/no/hay/x.png", "FOTO error: No such file or directory", {}},
        // A picture is never written through a link.
        {"foto " + r + "/enlace.png", "FOTO error: …", {}},
        {"foto " + r + "/inf.png 0 0 inf 5", "FOTO error: …", {}},
        {"foto " + r + "/nada.png 0 0 0 0", "FOTO error: …", {}},
        // No capture is tried at a size no window has.
        {"foto " + r + "/enorme.png 0 0 30000 30000", "FOTO error: …", {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.orden.constData());
        ASSERT_TRUE(ordenar(c.orden));
        l = siguiente("FOTO ");
        ASSERT_TRUE(l);
        if (c.respuesta.endsWith(u'…')) EXPECT_TRUE(l->startsWith(c.respuesta.chopped(1))) << l->toStdString();
        else EXPECT_EQ(*l, c.respuesta);
        if (c.tamano.isEmpty()) continue;
        const QString ruta = l->section(' ', 2, 2);
        EXPECT_EQ(QImage(ruta, "PNG").size(), c.tamano);
        EXPECT_EQ(modo(ruta), 0600u);
    }
    EXPECT_FALSE(QFile::exists(raiz + "/dos.png"));
    EXPECT_EQ(leer(victima), "intacta");
    EXPECT_FALSE(QFile::exists(raiz + "/inf.png"));

    // Far from every window: nothing of the app shows, and nothing else is drawn.
    ASSERT_TRUE(ordenar("foto " + r + "/lejos.png 20000 20000 8 4"));
    l = siguiente("FOTO ");
    ASSERT_TRUE(l);
    EXPECT_EQ(*l, "FOTO ok " + rq + "/lejos.png 8x4");
    const QImage lejos(raiz + "/lejos.png", "PNG");
    ASSERT_EQ(lejos.size(), QSize(8, 4));
    for (int y = 0; y < lejos.height(); ++y)
        for (int x = 0; x < lejos.width(); ++x) EXPECT_EQ(qAlpha(lejos.pixel(x, y)), 0);

    ::kill(pid_t(app->processId()), SIGTERM);
    ASSERT_TRUE(app->waitForFinished(30000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
}

}  // namespace
