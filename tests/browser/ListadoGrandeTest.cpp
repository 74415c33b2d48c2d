// A file-browser tab whose server holds a folder of millions of names (a small SFTP server
// run in ssh's place): the window keeps answering while the listing arrives, the table shows
// the pane's cap of rows, and the status line says the folder has more.
#include "Escena.h"

#include "platform/Idioma.h"
#include "platform/Programas.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(ListadoGrande, TheTableShowsTheCapAndTheStatusSaysThereIsMore) {
    apoyo::CarpetaTemporal tmp;
    tmp.escribir(QStringLiteral("ssh"),
                 QStringLiteral("#!/bin/sh\nexec '%1' nombres 3000000\n").arg(QStringLiteral(PELLMORA_SERVIDOR_SFTP)).toUtf8(), 0755);
    Programas::fijar(QStringLiteral("ssh"), tmp.archivo(QStringLiteral("ssh")));
    struct Vuelta {
        ~Vuelta() { Programas::fijar(QStringLiteral("ssh"), QString()); }
    } vuelta;

    Escena e;
    Servidor s;
    s.nombre = QStringLiteral("grande");
    s.host = QStringLiteral("grande.invalid");
    s.usuario = QStringLiteral("ana");
    QTimer reloj;
    QElapsedTimer desde;
    qint64 hueco = 0;
    QObject::connect(&reloj, &QTimer::timeout, [&] { hueco = std::max(hueco, desde.restart()); });
    desde.start();
    reloj.start(20);
    e.abrir(s, false);  // the remote pane lists its server as it shows
    ClienteSFTP* c = e.p->sftpDerecha();
    ASSERT_TRUE(c);
    ASSERT_TRUE(apoyo::esperar([&] { return c->listadoAlguna() && !c->ocupado(); }, 300000));
    EXPECT_EQ(e.tabla(false)->modelo()->rowCount(), ClienteSFTP::kEntradasMaximas);
    EXPECT_EQ(e.tabla(false)->modelo()->filas().first().nombre, QStringLiteral("n0000000"));
    const QString aviso = QStringLiteral("Esta carpeta tiene más de %1 entradas: solo se muestran %1.")
                              .arg(Idioma::app().toString(qlonglong(ClienteSFTP::kEntradasMaximas)));
    EXPECT_EQ(e.nav->estado(), aviso);
    EXPECT_EQ(e.nav->barra()->textoLinea(), aviso);
    // Loose: the whole folder read on the window's thread froze it for many seconds.
    EXPECT_LT(hueco, 5000);
}

}  // namespace
