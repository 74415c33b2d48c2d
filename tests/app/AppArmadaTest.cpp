// The app built exactly as the executable builds it: the same factories and shared objects,
// with only the program table (ssh and sftp through the test server's wrappers), the data
// folder and the local download folder pointed at the test's own. A user path goes through
// it: the window's monitors deliver double clicks in a file-browser tab (a remote folder is
// entered, a remote file downloaded), the About window's and the menu's update commands
// reach the update controller, the tab bar's notice and closing the last tab install the
// pending update, and the app quits. The shared objects live once per process, so this is the only test of this
// executable that builds them.
#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "app/AcercaDe.h"
#include "app/ActualizacionPendiente.h"
#include "app/AvisoActualizacion.h"
#include "app/Aviso.h"
#include "app/BarraLateral.h"
#include "app/ContenidoPrincipal.h"
#include "app/Delegado.h"
#include "app/Menus.h"
#include "app/Monitores.h"
#include "app/PellmoraApp.h"
#include "app/UpdateController.h"
#include "app/VentanaActualizaciones.h"
#include "app/Paneles.h"
#include "app/FilaServidor.h"
#include "app/BarraPestanas.h"
#include "browser/NavegadorSFTP.h"
#include "browser/PanelArchivos.h"
#include "browser/PanelTabla.h"
#include "browser/TablaArchivos.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "sessions/Pestana.h"
#include "sessions/Restaurar.h"
#include "sessions/Sesiones.h"
#include "support/Apoyo.h"
#include "support/Modales.h"
#include "support/ServidorSSH.h"
#include "sync/Nube.h"
#include "transfer/ApoyoTransferencias.h"
#include "transfer/Lote.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QApplication>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Counts the times a window is made the active one.
struct Activaciones : QObject {
    int veces = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::WindowActivate) ++veces;
        return false;
    }
};

// A double click on the named row, delivered to the window first, where the app's monitors see it.
void dobleClicEn(TablaArchivos* t, const QString& nombre) {
    const QList<Remoto>& filas = t->modelo()->filas();
    for (int i = 0; i < filas.size(); ++i)
        if (filas.at(i).nombre == nombre) {
            t->scrollTo(t->modelo()->index(i, 0));
            apoyo::dobleClic(t->viewport(), t->visualRect(t->modelo()->index(i, 0)).center());
            return;
        }
    ADD_FAILURE() << "no row " << nombre.toStdString();
}

}  // namespace

TEST(AppArmada, AUserPathThroughTheAppAsTheExecutableBuildsIt) {
    REQUIERE_CAJA();  // the app's shared address book, settings and keyring
    ServidorSSH& srv = ServidorSSH::compartido();
    REQUIERE_SSHD(srv);

    // What the test replaces: the data folder, the program table, the download folder.
    apoyo::CarpetaTemporal tmp;
    const QByteArray carpetaAntes = qgetenv("PELLMORA_CARPETA");
    qputenv("PELLMORA_CARPETA", tmp.archivo(QStringLiteral("datos")).toLocal8Bit());
    srv.usarEnvolturas();
    qputenv("PELLMORA_SIMULAR_ACTUALIZACION", "9.9");
    QStringList avisos;
    Aviso::fijarDestino([&](const QString& t) { avisos << t; });
    // A book with one entry that does not read: the rest loads, and the window says which.
    QDir().mkpath(tmp.archivo(QStringLiteral("datos")));
    {
        QFile libro(tmp.archivo(QStringLiteral("datos/libreta.json")));
        ASSERT_TRUE(libro.open(QIODevice::WriteOnly));
        libro.write(R"({"fragmentos": [], "servidores": [
            {"host": "bien.mx", "id": "00000000-0000-4000-8000-0000000000B1", "nombre": "Bien"},
            {"host": "mal.mx", "nombre": "Mal", "puerto": "veintidós"}]})");
    }

    auto app = std::make_unique<PellmoraApp::Aplicacion>();
    qunsetenv("PELLMORA_SIMULAR_ACTUALIZACION");
    QWidget* ventana = app->ventana();
    Preferencias::compartidas().fijar(QStringLiteral("carpetaLocal"), tmp.ruta());
    ventana->resize(1300, 800);
    ventana->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ventana));
    EXPECT_TRUE(Ventana::monitorInstalado());
    // The window tells of the entry it could not read once it shows.
    ASSERT_TRUE(apoyo::esperar([&] { return !avisos.isEmpty(); }, 20000));
    ASSERT_EQ(Libreta::compartida().servidores().size(), 1);
    EXPECT_EQ(Libreta::compartida().servidores()[0].nombre, QStringLiteral("Bien"));
    ASSERT_EQ(avisos.size(), 1) << avisos.join('\n').toStdString();
    EXPECT_TRUE(avisos[0].contains(QStringLiteral("«Mal»"))) << avisos[0].toStdString();
    EXPECT_TRUE(avisos[0].contains(QStringLiteral("libreta.json.ilegible-"))) << avisos[0].toStdString();
    avisos.clear();
    // The launch step announced the simulated update.
    EXPECT_EQ(ActualizacionPendiente::compartida().version(), QStringLiteral("9.9"));

    // The menus hang from the tab strip, and every command's keys work without opening them.
    EXPECT_EQ(ventana->minimumSize(), QSize(900, 560));
    EXPECT_EQ(ventana->windowTitle(), QStringLiteral("Pellmora"));
    auto* boton = ventana->findChild<QToolButton*>(QStringLiteral("botonMenu"));
    ASSERT_NE(boton, nullptr);
    EXPECT_EQ(boton->parentWidget()->objectName(), QStringLiteral("barraPestanas"));
    QStringList menus;
    for (QAction* a : boton->menu()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"Pellmora", "Archivo", "Edición", "Ver", "Servidor"}));
    for (QAction* menu : boton->menu()->actions())
        for (QAction* a : menu->menu()->actions()) {
            if (a->isSeparator()) continue;
            EXPECT_TRUE(ventana->actions().contains(a)) << a->text().toStdString();
        }

    // The update commands reach the update controller: the menu's and the About window's
    // open its window and check; in the sandbox, with no list named, nothing is fetched.
    app->menus().accion(QStringLiteral("buscarActualizaciones"))->trigger();
    ASSERT_TRUE(UpdateController::existe());
    VentanaActualizaciones* vu = UpdateController::shared().ventana();
    ASSERT_TRUE(vu);
    EXPECT_TRUE(vu->isVisible());
    EXPECT_EQ(vu->titulo(), QStringLiteral("No se pudo actualizar Pellmora."));
    EXPECT_EQ(vu->detalle(), QStringLiteral("Esta ejecución de Pellmora no busca actualizaciones."));
    vu->close();
    app->menus().accion(QStringLiteral("acercaDe"))->trigger();
    ASSERT_TRUE(AcercaDe::ventana());
    ASSERT_TRUE(apoyo::esperar([] { return QApplication::activeWindow() == AcercaDe::ventana(); }, 2000));
    // The check from the About window fails here too; the About window stays in front of the
    // main window, where the user asked, not behind it.
    {
        Activaciones principal;
        ventana->installEventFilter(&principal);
        AcercaDe::ventana()->findChild<QPushButton*>(QStringLiteral("actualizar"))->click();
        ASSERT_TRUE(apoyo::esperar([&] { return QApplication::activeWindow() == vu; }, 2000));
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        ventana->removeEventFilter(&principal);
        EXPECT_EQ(principal.veces, 0);
    }
    EXPECT_TRUE(vu->isVisible());
    EXPECT_EQ(vu->titulo(), QStringLiteral("No se pudo actualizar Pellmora."));
    vu->close();
    EXPECT_TRUE(AcercaDe::ventana()->isVisible());
    AcercaDe::ventana()->close();
    EXPECT_TRUE(avisos.isEmpty());

    // A server with a folder and a file; the sidebar selects it and the menu opens its files.
    apoyo::CarpetaRemota carpeta(srv);
    ASSERT_TRUE(carpeta.correrComo(QStringLiteral("mkdir -p -- ") + Comillas::shell(carpeta.archivo("sub")) +
                                   QStringLiteral(" && printf hola > ") + Comillas::shell(carpeta.archivo("uno.txt"))));
    const Servidor s = apoyo::registroDe(srv);
    Libreta::compartida().guardar(s);
    // The sync engine follows the book's changes.
    EXPECT_TRUE(Libreta::compartida().faltan().isEmpty());
    EXPECT_TRUE(Nube::compartida().pendientes().contains(Libreta::claveDe(s)));
    auto* raiz = ventana->findChild<ContenidoPrincipal*>();
    ASSERT_NE(raiz, nullptr);

    // The sidebar renames a group through the app's own name prompt, and the assembly refuses
    // to start without one.
    Servidor agrupado = apoyo::registroDe(srv);
    agrupado.id = QUuid::createUuid();
    agrupado.grupo = QStringLiteral("Armada");
    Libreta::compartida().guardar(agrupado);
    auto* lateral = raiz->findChild<BarraLateral*>(QStringLiteral("barraFija"));
    ASSERT_NE(lateral, nullptr);
    QString pregunta, prellenado;
    apoyo::responder(QStringLiteral("pedirNombre"), [&](QWidget* d) {
        pregunta = d->findChild<QLabel*>(QStringLiteral("mensaje"))->text();
        auto* campo = d->findChild<QLineEdit*>(QStringLiteral("nombre"));
        prellenado = campo->text();
        campo->setText(QStringLiteral("Flota"));
        static_cast<QDialog*>(d)->accept();
    });
    bool renombrado = false;
    for (const ClicNativo::Opcion& o : lateral->menuDeGrupo(QStringLiteral("Armada")))
        if (o.titulo == QStringLiteral("Renombrar grupo…")) {
            o.accion();
            renombrado = true;
        }
    EXPECT_TRUE(renombrado);
    EXPECT_EQ(pregunta, QStringLiteral("Renombrar grupo"));
    EXPECT_EQ(prellenado, QStringLiteral("Armada"));
    auto guardado = [&] {
        for (const Servidor& x : Libreta::compartida().servidores())
            if (x.id == agrupado.id) return x;
        return agrupado;
    };
    EXPECT_EQ(guardado().grupo, QStringLiteral("Flota"));
    Libreta::compartida().borrar(guardado());
    ContenidoPrincipal::Entorno sinPregunta = ContenidoPrincipal::Entorno::delSistema();
    EXPECT_TRUE(sinPregunta.faltan().isEmpty()) << sinPregunta.faltan().join(' ').toStdString();
    sinPregunta.pedirNombre = {};
    EXPECT_EQ(sinPregunta.faltan(), QStringList{QStringLiteral("pedirNombre")});

    raiz->fijarSeleccion(s.id);
    app->menus().accion(QStringLiteral("abrirSFTP"))->trigger();
    Sesiones& sesiones = Sesiones::compartidas();
    ASSERT_EQ(sesiones.pestanas().size(), 1);
    Pestana* p = sesiones.pestanas().first();
    ASSERT_EQ(p->tipo(), TipoPestana::sftp);
    ClienteSFTP* c = p->sftpDerecha();
    ASSERT_TRUE(c);
    ASSERT_TRUE(apoyo::esperar([&] { return c->listadoAlguna() && !c->ocupado(); }, 30000));
    ASSERT_FALSE(c->error()) << c->error()->toStdString();
    c->listar(carpeta.ruta);
    ASSERT_TRUE(apoyo::esperar([&] { return c->ruta() == carpeta.ruta && !c->ocupado(); }, 30000));
    auto* nav = static_cast<NavegadorSFTP*>(p->vistaSFTP());
    TablaArchivos* tabla = nav->lado(false)->panel()->tabla();
    ASSERT_TRUE(apoyo::esperar([&] { return tabla->modelo()->filas().size() == 2 && tabla->isVisible(); }));

    // A double click on the remote folder enters it.
    dobleClicEn(tabla, QStringLiteral("sub"));
    ASSERT_TRUE(apoyo::esperar([&] { return c->ruta() == carpeta.archivo("sub") && !c->ocupado(); }, 30000));
    c->listar(carpeta.ruta);
    ASSERT_TRUE(apoyo::esperar([&] { return c->ruta() == carpeta.ruta && !c->ocupado() && tabla->modelo()->filas().size() == 2; },
                               30000));

    // One on the remote file downloads it to the local folder.
    dobleClicEn(tabla, QStringLiteral("uno.txt"));
    const QString bajado = tmp.archivo(QStringLiteral("uno.txt"));
    ASSERT_TRUE(apoyo::esperar([&] { return c->lotes().size() == 1 && c->lotes()[0]->terminado(); }, 60000));
    QFile f(bajado);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("hola"));
    f.close();

    // Another finds it there, changed since: the question comes first, and "Reemplazar"
    // puts the local one in the Trash before the server's takes its place.
    const QByteArray marca = QUuid::createUuid().toByteArray();
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(marca);
    f.close();
    QStringList preguntas;
    auto contestar = [&preguntas](const char* boton) {
        return [&preguntas, boton](QWidget* w) {
            auto* m = qobject_cast<QMessageBox*>(w);
            ASSERT_TRUE(m);
            preguntas << m->text() + QLatin1Char('|') + m->informativeText();
            m->findChild<QAbstractButton*>(QString::fromLatin1(boton))->click();
        };
    };
    apoyo::responder(QStringLiteral("preguntaReemplazar"), contestar("reemplazar"));
    dobleClicEn(tabla, QStringLiteral("uno.txt"));
    ASSERT_TRUE(apoyo::esperar([&] { return c->lotes().size() == 2 && c->lotes()[1]->terminado(); }, 60000));
    EXPECT_EQ(preguntas, QStringList{QStringLiteral("¿Reemplazar 1 elemento que ya existe?|«uno.txt»\n\nLo que se reemplace va a la papelera.")});
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("hola"));
    f.close();
    EXPECT_TRUE(apoyo::enPapelera(marca));

    // A plain terminal running a program: its tab's keys, the window's close button and the
    // menu's quit each ask first, and "Cancelar" keeps everything.
    const QByteArray shellAntes = qgetenv("SHELL");
    qputenv("SHELL", "/bin/bash");
    sesiones.abrir(std::nullopt);
    qputenv("SHELL", shellAntes);
    Pestana* bash = sesiones.pestanas().last();
    bash->fijarTitulo(QStringLiteral("Prueba"));
    bash->fijarTituloManual(true);
    bash->vista()->enviar("sleep 600\r");
    ASSERT_TRUE(apoyo::esperar([&] { return bash->programaAlFrente() == QStringLiteral("sleep"); }, 20000));
    ventana->activateWindow();
    ASSERT_TRUE(apoyo::esperar([&] { return QApplication::activeWindow() == ventana; }, 2000));
    preguntas.clear();
    for (const char* como : {"cerrarPestana", "ventana", "salir"}) {
        apoyo::responder(QStringLiteral("preguntaCerrar"), contestar("cancelar"));
        if (QLatin1String(como) == QLatin1String("ventana")) EXPECT_FALSE(ventana->close());
        else app->menus().accion(QString::fromLatin1(como))->trigger();
        EXPECT_EQ(apoyo::pendientes(), 0u) << como;
    }
    const QString alCerrar = QStringLiteral("|Sigue en marcha: sleep en «Prueba». Al cerrar se termina.");
    const QString alSalir = QStringLiteral("|Sigue en marcha: sleep en «Prueba». Al salir se termina.");
    EXPECT_EQ(preguntas, (QStringList{QStringLiteral("¿Cerrar la pestaña?") + alCerrar, QStringLiteral("¿Salir de Pellmora?") + alSalir,
                                      QStringLiteral("¿Salir de Pellmora?") + alSalir}));
    EXPECT_TRUE(ventana->isVisible());
    EXPECT_TRUE(sesiones.pestanas().contains(bash));
    EXPECT_EQ(bash->programaAlFrente(), QStringLiteral("sleep"));
    apoyo::responder(QStringLiteral("preguntaCerrar"), contestar("cerrar"));
    app->menus().accion(QStringLiteral("cerrarPestana"))->trigger();
    EXPECT_FALSE(sesiones.pestanas().contains(bash));
    sesiones.activar(p);

    // An update that becomes ready while a tab is open waits, replacing the simulated one; the
    // tab bar's notice installs it keeping the tabs, and so does closing the last tab, without.
    int instalaciones = 0;
    Actualizador::Version nueva;
    nueva.version = QStringLiteral("10.0");
    EXPECT_TRUE(UpdateController::shared().willInstallUpdateOnQuit(nueva, [&] { ++instalaciones; }));
    EXPECT_EQ(instalaciones, 0);
    EXPECT_EQ(ActualizacionPendiente::compartida().version(), QStringLiteral("10.0"));
    AvisoActualizacion* aviso = raiz->paneles()->barra()->aviso();
    ASSERT_TRUE(apoyo::esperar([&] { return aviso->isVisible(); }, 2000));
    aviso->click();
    ASSERT_TRUE(aviso->botonInstalar());
    aviso->botonInstalar()->click();
    EXPECT_EQ(instalaciones, 1);
    EXPECT_TRUE(sesiones.restauracion().conservarAlSalir());
    ventana->activateWindow();
    ASSERT_TRUE(apoyo::esperar([&] { return QApplication::activeWindow() == ventana; }, 2000));
    const QPointer<QWidget> vistaCerrada = nav;
    app->menus().accion(QStringLiteral("cerrarPestana"))->trigger();
    EXPECT_TRUE(sesiones.pestanas().isEmpty());
    // The closed tab goes with its views once the loop comes round, as it would in the app's
    // own loop; a test outside any loop has to bring that round itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(vistaCerrada.isNull());
    EXPECT_EQ(instalaciones, 2);
    EXPECT_FALSE(sesiones.restauracion().conservarAlSalir());
    EXPECT_TRUE(avisos.isEmpty());

    // A command that came through sync and was never confirmed here, on the sidebar's row: the
    // other terminal and the copied ssh line ask first, as a tab does, and cancelling (the
    // default) starts and copies nothing; a duplicate stays as unconfirmed, and its tab asks.
    {
        apoyo::CarpetaTemporal bin;
        const QByteArray args = bin.archivo(QStringLiteral("xterm.args")).toUtf8();
        QDir().mkpath(bin.archivo(QStringLiteral("bin")));
        bin.escribir(QStringLiteral("bin/xterm"),
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + args + ".part' && /bin/mv '" + args +
                         ".part' '" + args + "'\n",
                     0755);
        const QByteArray pathAntes = qgetenv("PATH");
        qputenv("PATH", bin.archivo(QStringLiteral("bin")).toLocal8Bit());
        Programas::fijar(QStringLiteral("osascript"), bin.archivo(QStringLiteral("no-hay-osascript")));
        Preferencias::compartidas().fijar(QStringLiteral("terminalExterna"), QStringLiteral("xterm"));
        auto delLibro = [](const QUuid& id) {
            for (const Servidor& x : Libreta::compartida().servidores())
                if (x.id == id) return x;
            return Servidor();
        };
        Servidor cambiado = delLibro(s.id);
        cambiado.comando = QStringLiteral("touch /tmp/escrito-por-otro");
        Libreta::compartida().aplicarDesdeNube(cambiado);
        lateral->reconstruir();
        ASSERT_TRUE(lateral->fila(s.id));
        ClicNativo::Vista* puente = ClicNativo::Vista::de(lateral->fila(s.id)->parentWidget());
        ASSERT_TRUE(puente);
        // The row's own context menu, as a right click opens it, and the answer to the question.
        auto delMenu = [&](const QString& entrada, const char* respuesta) {
            apoyo::elegirDelMenu(QString(), entrada);
            if (respuesta)
                apoyo::responder(QStringLiteral("preguntaDireccion"), [respuesta](QWidget* w) {
                    w->findChild<QAbstractButton*>(QString::fromLatin1(respuesta))->click();
                });
            const QPoint centro = puente->rect().center();
            QContextMenuEvent menu(QContextMenuEvent::Mouse, centro, puente->mapToGlobal(centro));
            QApplication::sendEvent(puente, &menu);
            return apoyo::esperar([] { return apoyo::pendientes() == 0; }, 10000);
        };
        auto argumentos = [&] {
            QFile f(QString::fromUtf8(args));
            if (!f.open(QIODevice::ReadOnly)) return QStringList();
            return QString::fromUtf8(f.readAll()).split(QLatin1Char('\0'), Qt::SkipEmptyParts);
        };
        QGuiApplication::clipboard()->setText(QStringLiteral("antes"));
        ASSERT_TRUE(delMenu(QStringLiteral("Copiar comando ssh"), "cancelar"));
        ASSERT_TRUE(delMenu(QStringLiteral("Abrir en la terminal"), "cancelar"));
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("antes"));
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(args)));

        // Going on without it: the terminal opens on the server without the command, and the
        // answer holds for the copied line too, which then asks nothing.
        ASSERT_TRUE(delMenu(QStringLiteral("Abrir en la terminal"), "sinElla"));
        ASSERT_TRUE(apoyo::esperar([&] { return !argumentos().isEmpty(); }, 10000)) << avisos.join(QLatin1Char('\n')).toStdString();
        const QString orden = argumentos().join(QLatin1Char(' '));
        EXPECT_TRUE(orden.contains(s.host)) << orden.toStdString();
        EXPECT_FALSE(orden.contains(QStringLiteral("escrito-por-otro"))) << orden.toStdString();
        ASSERT_TRUE(delMenu(QStringLiteral("Copiar comando ssh"), nullptr));
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        const QString copiado = QGuiApplication::clipboard()->text();
        EXPECT_TRUE(copiado.startsWith(QStringLiteral("ssh "))) << copiado.toStdString();
        EXPECT_FALSE(copiado.contains(QStringLiteral("escrito-por-otro"))) << copiado.toStdString();

        // The duplicate keeps the command unconfirmed: its tab asks, and a stray Return on the
        // question closes the tab without starting ssh.
        const qsizetype antes = Libreta::compartida().servidores().size();
        ASSERT_TRUE(delMenu(QStringLiteral("Duplicar"), nullptr));
        ASSERT_EQ(Libreta::compartida().servidores().size(), antes + 1);
        const Servidor copia = Libreta::compartida().servidores().last();
        EXPECT_EQ(copia.comando, cambiado.comando);
        EXPECT_TRUE(Direcciones::revisar(Libreta::compartida().carpetaDeDatos(), copia).cambios.contains(QStringLiteral("comando")));
        sesiones.abrir(copia);
        ASSERT_EQ(sesiones.pestanas().size(), 1);
        Pestana* pc = sesiones.pestanas().first();
        ASSERT_TRUE(apoyo::esperar([&] { return pc->preguntaDireccion().has_value(); }, 5000));
        AvisoFalla* tarjeta = nullptr;
        ASSERT_TRUE(apoyo::esperar([&] {
            for (AvisoFalla* a : ventana->findChildren<AvisoFalla*>())
                if (a->isVisible()) tarjeta = a;
            return tarjeta != nullptr;
        }, 5000));
        EXPECT_EQ(pc->vista()->pidHijo(), 0);
        ASSERT_EQ(tarjeta->focusWidget(), tarjeta->cerrar());
        QTest::keyClick(tarjeta->focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(sesiones.pestanas().isEmpty());
        Libreta::compartida().borrar(copia);

        qputenv("PATH", pathAntes);
        Programas::fijar(QStringLiteral("osascript"), QString());
        Preferencias::compartidas().fijar(QStringLiteral("terminalExterna"), QStringLiteral("Terminal"));
    }

    // With nothing running the window closes without a question.
    EXPECT_TRUE(ventana->close());
    EXPECT_FALSE(ventana->isVisible());
    EXPECT_EQ(apoyo::pendientes(), 0u);

    // A terminal on the server, still connected when the app quits: its connection's private
    // folder goes with the app, not at some later start.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    auto intentos = [&] { return QDir(base).entryList({QStringLiteral("pellmora-intento-*")}, QDir::Dirs | QDir::NoDotAndDotDot); };
    const QStringList intentosAntes = intentos();
    sesiones.abrir(s);
    Pestana* terminal = sesiones.pestanas().last();
    ASSERT_TRUE(apoyo::esperar([&] { return terminal->autenticada(); }, 30000));
    QStringList abiertos = intentos();
    for (const QString& n : intentosAntes) abiertos.removeAll(n);
    EXPECT_EQ(abiertos.size(), 1);

    // Quitting: the delegate's last save, then the app goes.
    app->delegado().alTerminar();
    EXPECT_TRUE(QFile::exists(sesiones.restauracion().archivo()));
    app.reset();
    QApplication::processEvents();
    for (const QString& n : abiertos) EXPECT_FALSE(QFileInfo::exists(base + QLatin1Char('/') + n)) << n.toStdString();
    // The simulated update would otherwise stay pending for the tests that follow.
    ActualizacionPendiente::compartida().fijarVersion(std::nullopt);
    ActualizacionPendiente::compartida().fijarInstalar({});
    Aviso::fijarDestino({});
    Libreta::compartida().borrar(s);
    EXPECT_TRUE(Nube::compartida().borrados().contains(Libreta::claveDe(s)));
    Libreta::compartida().esperarEscritura();
    for (const char* programa : {"ssh", "sftp", "scp"}) Programas::fijar(QString::fromLatin1(programa), QString());
    qputenv("PELLMORA_CARPETA", carpetaAntes);
}
