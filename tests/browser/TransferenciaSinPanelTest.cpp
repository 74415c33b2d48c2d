// A transfer outlives the pane that started it: the side switches to this machine and the
// batch runs to its end, shown by the tab's queue all the while. It does not outlive the tab:
// closing the tab stops it, since no card would be left to follow or stop it.
#include "Escena.h"

#include "browser/ColaVista.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"
#include "transfer/Transferencias.h"

#include <QFile>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

TEST(TransferenciaSinPanel, SigueAlCambiarDeLadoYAlCerrarLaPestana) {
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);
    srv.usarEnvolturas();
    apoyo::CarpetaRemota carpeta(srv);

    Escena e;
    e.abrir(apoyo::registroDe(srv), false);
    QPointer<ClienteSFTP> c = e.p->sftpDerecha();
    ASSERT_TRUE(c);
    // The pane lists its first folder when it shows; a listing of ours must not race it.
    ASSERT_TRUE(apoyo::esperar([&] { return c->listadoAlguna() && !c->ocupado(); }, 30000));
    ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { c->listar(carpeta.ruta, h); }));
    ASSERT_EQ(c->ruta(), carpeta.ruta);

    // Big enough to be on its way when the side switches.
    const QByteArray datos(48 << 20, 'x');
    ASSERT_TRUE(e.b.tmp.escribir(QStringLiteral("grande"), datos));
    bool listo = false;
    Transferencias::subir(*c, {QUrl::fromLocalFile(e.ruta(QStringLiteral("grande")))}, [&] { listo = true; });
    ASSERT_EQ(c->lotes().size(), 1);
    QPointer<Lote> l = c->lotes().first();

    // The right side shows this machine now: the old client leaves the pane, not the queue.
    e.p->fijarSftpDerecha(nullptr);
    EXPECT_FALSE(e.p->sftpDerecha());
    ASSERT_TRUE(apoyo::esperar([&] { return listo; }, 60000));
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->terminado());
    EXPECT_FALSE(l->error()) << l->error().value_or(QString()).toStdString();
    QFile llegado(carpeta.archivo(QStringLiteral("grande")));
    EXPECT_EQ(llegado.size(), datos.size());

    BarraTransferencias* barra = e.nav->barra();
    barra->redibujar();
    EXPECT_EQ(barra->textoCuenta(), QStringLiteral("1"));
    barra->alternarCola();
    ASSERT_TRUE(barra->cola());
    ASSERT_EQ(barra->cola()->tarjetas().size(), 1);
    EXPECT_EQ(barra->cola()->tarjetas().first()->lote(), l.data());
    // Cleared from the queue, the batch and the client that only kept it are gone.
    barra->cola()->botonLimpiar()->click();
    ASSERT_TRUE(apoyo::esperar([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !l && !c;
    }));
    EXPECT_EQ(barra->textoCuenta(), QString());
    barra->alternarCola();

    // Closing the tab mid-way stops the batch: nothing of it takes its place on the server,
    // whose side clears its folder.
    QPointer<ClienteSFTP> otro = new ClienteSFTP(apoyo::registroDe(srv));
    e.p->fijarSftpDerecha(otro);
    ASSERT_TRUE(apoyo::esperarHecho([&](auto h) { otro->listar(carpeta.ruta, h); }));
    ASSERT_TRUE(e.b.tmp.escribir(QStringLiteral("otro"), datos));
    listo = false;
    Transferencias::subir(*otro, {QUrl::fromLocalFile(e.ruta(QStringLiteral("otro")))}, [&] { listo = true; });
    l = otro->lotes().first();
    e.b.s().cerrar(e.p);
    e.p = nullptr;
    e.nav = nullptr;
    ASSERT_TRUE(apoyo::esperar([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !otro;
    }));
    ASSERT_TRUE(apoyo::esperar([&] { return listo; }, 60000));
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->detenido()) << l->resumen().toStdString();
    EXPECT_TRUE(apoyo::esperar([&] { return apoyo::enObra(carpeta.ruta).isEmpty(); }, 60000));
    EXPECT_FALSE(QFile::exists(carpeta.archivo(QStringLiteral("otro"))));
}

}  // namespace
