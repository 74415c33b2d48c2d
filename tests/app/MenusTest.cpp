#include "app/ActualizacionPendiente.h"
#include "app/Atajos.h"
#include "app/Aviso.h"
#include "app/Menus.h"
#include "app/Notificaciones.h"
#include "app/Paneles.h"
#include "platform/EmuladorTerminal.h"
#include "platform/Programas.h"
#include "sessions/Banco.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The menus over a fresh session model, settings and address book, on a window of their own;
// notifications and alerts are recorded.
struct Mesa {
    Banco b;
    Atajos atajos{b.prefs()};
    Notificaciones notificaciones;
    QStringList publicadas;
    QStringList avisos;
    QWidget ventana;
    QWidget* clave = nullptr;
    QWidget* principal = nullptr;
    Menus* menus;

    Mesa() {
        QObject::connect(&notificaciones, &Notificaciones::publicada,
                         [this](const QString& nombre, const QVariant&) { publicadas << nombre; });
        Aviso::fijarDestino([this](const QString& t) { avisos << t; });
        Menus::Entorno e;
        e.sesiones = &b.s();
        e.libreta = &b.libretaReal();
        e.preferencias = &b.prefs();
        e.apariencia = &b.apariencia();
        e.atajos = &atajos;
        e.notificaciones = &notificaciones;
        e.ventanaClave = [this] { return clave; };
        e.principal = [this] { return principal; };
        menus = new Menus(e, &ventana);
    }
    ~Mesa() { Aviso::fijarDestino({}); }

    void disparar(const QString& nombre) {
        QAction* a = menus->accion(nombre);
        ASSERT_NE(a, nullptr) << nombre.toStdString();
        a->trigger();
    }
    // Three plain local tabs; the last one opened is active.
    QList<Pestana*> tres() {
        for (int i = 0; i < 3; ++i) b.s().abrir(std::nullopt);
        return b.s().panel()->pestanas();
    }
    Pestana* activa() { return b.s().panel()->pestanaActiva(); }
};

QString teclas(const QAction* a) {
    QStringList t;
    for (const QKeySequence& k : a->shortcuts()) t << k.toString(QKeySequence::PortableText);
    return t.join(QStringLiteral(" | "));
}

}  // namespace

TEST(Menus, EveryMenuHoldsItsCommandsInOrder) {
    Mesa m;
    struct Caso {
        const char* menu;
        QStringList titulos;
    };
    const Caso casos[] = {
        {"Pellmora", {"Acerca de Pellmora", "Buscar actualizaciones…", "", "Ajustes…", "", "Salir de Pellmora"}},
        {"Archivo",
         {"Nuevo servidor…", "Terminal local", "Nueva terminal guardada…", "Renombrar pestaña…", "Cerrar pestaña",
          "Reabrir pestaña cerrada", "", "Pestaña siguiente", "Pestaña anterior", "", "Pestaña 1", "Pestaña 2",
          "Pestaña 3", "Pestaña 4", "Pestaña 5", "Pestaña 6", "Pestaña 7", "Pestaña 8", "Pestaña 9"}},
        {"Edición", {"Copiar", "Pegar", "", "Generar contraseña", "", "Letra más grande", "Letra más chica"}},
        {"Ver", {"Una sola terminal", "", "Mostrar u ocultar conexiones", "Barra lateral siempre visible / oculta"}},
        {"Servidor",
         {"Abrir SFTP", "Abrir en la terminal", "", "Editar servidor…", "Llaves…", "Grupos…", "Importar ~/.ssh/config"}},
    };
    const QList<QAction*> menus = m.menus->raiz()->actions();
    ASSERT_EQ(menus.size(), int(std::size(casos)));
    for (int i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(menus[i]->text(), QString::fromUtf8(casos[i].menu));
        QStringList titulos;
        for (QAction* a : menus[i]->menu()->actions()) titulos << (a->isSeparator() ? QString() : a->text());
        EXPECT_EQ(titulos, casos[i].titulos) << casos[i].menu;
    }
    // The menu button opens these menus; every command also lives on the window itself.
    QToolButton* boton = m.menus->boton(&m.ventana);
    EXPECT_EQ(boton->menu(), m.menus->raiz());
    for (QAction* a : m.menus->acciones()) EXPECT_TRUE(m.ventana.actions().contains(a)) << a->objectName().toStdString();
}

TEST(Menus, CommandsForTheMainWindowArePostedByName) {
    Mesa m;
    const std::pair<const char*, const char*> casos[] = {
        {"nuevoServidor", "nuevoServidor"},   {"nuevaTerminal", "nuevaTerminal"},
        {"alternarBarra", "alternarBarra"},   {"fijarBarra", "fijarBarra"},
        {"abrirSFTP", "abrirSFTP"},           {"abrirEnTerminal", "abrirEnTerminal"},
        {"editarServidor", "editarServidor"}, {"abrirLlaves", "abrirLlaves"},
        {"abrirGrupos", "abrirGrupos"},
    };
    for (const auto& [accion, nombre] : casos) {
        m.publicadas.clear();
        m.disparar(QString::fromLatin1(accion));
        EXPECT_EQ(m.publicadas, QStringList{QString::fromLatin1(nombre)}) << accion;
    }
    // The rest act by themselves.
    m.publicadas.clear();
    for (const char* a : {"terminalLocal", "letraMasGrande", "unificar", "pestana1", "cerrarPestana"})
        m.disparar(QString::fromLatin1(a));
    EXPECT_TRUE(m.publicadas.isEmpty()) << m.publicadas.join(QLatin1Char(',')).toStdString();
}

TEST(Menus, TabCommandsDriveTheActivePanel) {
    Mesa m;
    m.disparar(QStringLiteral("terminalLocal"));
    ASSERT_EQ(m.b.s().pestanas().size(), 1);
    for (int i = 0; i < 2; ++i) m.disparar(QStringLiteral("terminalLocal"));
    const QList<Pestana*> p = m.b.s().panel()->pestanas();
    ASSERT_EQ(p.size(), 3);
    EXPECT_EQ(m.activa(), p[2]);

    m.disparar(QStringLiteral("pestanaSiguiente"));  // wraps to the first
    EXPECT_EQ(m.activa(), p[0]);
    m.disparar(QStringLiteral("pestanaAnterior"));
    EXPECT_EQ(m.activa(), p[2]);

    // A number beyond the last tab changes nothing; within it, it picks that tab.
    m.disparar(QStringLiteral("pestana5"));
    EXPECT_EQ(m.activa(), p[2]);
    m.disparar(QStringLiteral("pestana2"));
    EXPECT_EQ(m.activa(), p[1]);

    // Closing with only the main window around closes the active tab; reopening brings it back.
    m.disparar(QStringLiteral("cerrarPestana"));
    EXPECT_EQ(m.b.s().pestanas().size(), 2);
    m.disparar(QStringLiteral("reabrirPestana"));
    EXPECT_EQ(m.b.s().pestanas().size(), 3);
}

TEST(Menus, CloseTakesTheWindowInFrontAndLeavesSheetsAlone) {
    Mesa m;
    m.tres();
    m.principal = &m.ventana;

    // The main window in front: its active tab closes.
    m.clave = &m.ventana;
    m.disparar(QStringLiteral("cerrarPestana"));
    EXPECT_EQ(m.b.s().pestanas().size(), 2);

    // Another window in front (settings, About): that window closes, the tabs stay.
    QWidget ajustes;
    ajustes.show();
    m.clave = &ajustes;
    m.disparar(QStringLiteral("cerrarPestana"));
    EXPECT_FALSE(ajustes.isVisible());
    EXPECT_EQ(m.b.s().pestanas().size(), 2);

    // A sheet of the main window in front: nothing at all.
    QDialog hoja(&m.ventana);
    hoja.setWindowModality(Qt::WindowModal);
    hoja.show();
    m.clave = &hoja;
    m.disparar(QStringLiteral("cerrarPestana"));
    EXPECT_TRUE(hoja.isVisible());
    EXPECT_EQ(m.b.s().pestanas().size(), 2);

    // Without a recorded main window the tab closes whatever is in front.
    m.principal = nullptr;
    m.disparar(QStringLiteral("cerrarPestana"));
    EXPECT_EQ(m.b.s().pestanas().size(), 1);
}

TEST(Menus, FontStepsOnTheStoredSize) {
    struct Caso {
        std::optional<double> antes;
        double grande, chica;
    };
    const Caso casos[] = {
        {std::nullopt, 14, 12}, {0, 14, 12}, {-3, 14, 12}, {9, 10, 9}, {9.5, 10.5, 9}, {22, 23, 21}, {60, 61, 59},
    };
    for (const Caso& c : casos) {
        for (bool mayor : {true, false}) {
            Mesa m;
            if (c.antes) m.b.prefs().fijar(QStringLiteral("fuente"), *c.antes);
            QSignalSpy reaplicada(&m.b.apariencia(), &Apariencia::cambio);
            m.disparar(mayor ? QStringLiteral("letraMasGrande") : QStringLiteral("letraMasChica"));
            const std::optional<QJsonValue> v = m.b.prefs().valor(QStringLiteral("fuente"));
            ASSERT_TRUE(v && v->isDouble());
            EXPECT_DOUBLE_EQ(v->toDouble(), mayor ? c.grande : c.chica)
                << (c.antes ? *c.antes : -999) << (mayor ? " up" : " down");
            EXPECT_EQ(reaplicada.count(), 1);
        }
    }
}

TEST(Menus, ShortcutsLandOnThisPlatformsKeys) {
    Mesa m;
    const std::pair<const char*, const char*> casos[] = {
        {"nuevoServidor", "Ctrl+Shift+N"},
        {"terminalLocal", "Ctrl+Shift+L"},
        {"nuevaTerminal", "Ctrl+Alt+Shift+L"},
        {"renombrarPestana", "Ctrl+Shift+R"},
        {"cerrarPestana", "Ctrl+Shift+W"},
        {"reabrirPestana", "Ctrl+Shift+T"},
        {"pestanaSiguiente", "Ctrl+Shift+Right"},
        {"pestanaAnterior", "Ctrl+Shift+Left"},
        {"pestana1", "Alt+1"},
        {"pestana9", "Alt+9"},
        {"copiar", "Ctrl+Shift+C"},
        {"pegar", "Ctrl+Shift+V | Shift+Ins"},
        {"generarContrasena", "Ctrl+Shift+P"},
        // "+" is typed with Shift on most layouts, and then reaches the shortcuts as Ctrl++.
        {"letraMasGrande", "Ctrl+Shift++ | Ctrl++"},
        {"letraMasChica", "Ctrl+Shift+- | Ctrl+-"},
        {"unificar", "Ctrl+Shift+0"},
        {"alternarBarra", "Ctrl+Shift+S"},
        {"fijarBarra", ""},
        {"abrirSFTP", "Ctrl+Shift+F"},
        {"abrirEnTerminal", ""},
        {"editarServidor", "Ctrl+Shift+E"},
        {"abrirLlaves", "Ctrl+Shift+K"},
        {"abrirGrupos", ""},
        {"importarConfig", ""},
        {"acercaDe", ""},
    };
    for (const auto& [accion, esperado] : casos)
        EXPECT_EQ(teclas(m.menus->accion(QString::fromLatin1(accion))), QString::fromUtf8(esperado)) << accion;
}

TEST(Menus, ChangedShortcutsReachTheMenusAndTheEmptyOneRemovesTheKeys) {
    Mesa m;
    QAction* nuevo = m.menus->accion(QStringLiteral("nuevoServidor"));
    QAction* terminal = m.menus->accion(QStringLiteral("abrirEnTerminal"));
    m.atajos.cambiar(Atajos::Comando::nuevoServidor, std::nullopt);  // stored as the empty text
    m.atajos.cambiar(Atajos::Comando::abrirEnTerminal, Atajos::Atajo{QStringLiteral("o"), Atajos::comando});
    EXPECT_EQ(teclas(nuevo), QString());
    EXPECT_EQ(teclas(terminal), QStringLiteral("Ctrl+Shift+O"));
    // Menus built on a store that already holds the changes start with them.
    Menus otro(Menus::Entorno{.atajos = &m.atajos}, &m.ventana);
    EXPECT_EQ(teclas(otro.accion(QStringLiteral("nuevoServidor"))), QString());
    EXPECT_EQ(teclas(otro.accion(QStringLiteral("abrirEnTerminal"))), QStringLiteral("Ctrl+Shift+O"));
    m.atajos.restaurarTodo();
    EXPECT_EQ(teclas(nuevo), QStringLiteral("Ctrl+Shift+N"));
    EXPECT_EQ(teclas(terminal), QString());
}

TEST(Menus, TypedShortcutsRunTheirCommands) {
    Mesa m;
    m.ventana.resize(400, 300);
    m.ventana.show();
    QApplication::setActiveWindow(&m.ventana);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m.ventana));
    QTest::keyClick(&m.ventana, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&m.ventana, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(m.b.s().pestanas().size(), 2);
    QTest::keyClick(&m.ventana, Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(m.activa(), m.b.s().panel()->pestanas().at(0));
    QTest::keyClick(&m.ventana, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(m.b.prefs().numero(QStringLiteral("fuente")), 14);
    QTest::keyClick(&m.ventana, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(m.publicadas, QStringList{QStringLiteral("nuevoServidor")});
}

// Copy and paste act on what has the keyboard: a text field here, through the clipboard.
TEST(Menus, CopyAndPasteActOnTheFocusedField) {
    Mesa m;
    auto* origen = new QLineEdit(QStringLiteral("web-01.ejemplo.mx"), &m.ventana);
    auto* destino = new QLineEdit(&m.ventana);
    destino->move(0, 40);
    m.ventana.show();
    QApplication::setActiveWindow(&m.ventana);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m.ventana));
    origen->setFocus();
    origen->selectAll();
    QApplication::clipboard()->clear();
    m.disparar(QStringLiteral("copiar"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("web-01.ejemplo.mx"));
    destino->setFocus();
    m.disparar(QStringLiteral("pegar"));
    EXPECT_EQ(destino->text(), QStringLiteral("web-01.ejemplo.mx"));
}

// A tab whose connection failed: its card holds the keyboard for the terminal beneath, and
// what the user selected on that terminal's screen (ssh's own words) still copies.
TEST(Menus, CopyTakesTheSelectionOfATerminalUnderItsFailureCard) {
    Mesa m;
    m.b.tmp.escribir(QStringLiteral("falla"),
                     "#!/bin/sh\n[ \"$1\" = -G ] && exit 1\n"
                     "echo 'ssh: connect to host nadie.ejemplo port 22: Connection refused' >&2\nexit 255\n",
                     0755);
    Programas::fijar(QStringLiteral("ssh"), m.b.tmp.archivo(QStringLiteral("falla")));
    ActualizacionPendiente actualizacion;
    auto* paneles = new Paneles(m.b.s(), actualizacion, nullptr, &m.ventana);
    paneles->resize(900, 600);
    m.ventana.resize(900, 600);
    m.ventana.show();
    QApplication::setActiveWindow(&m.ventana);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m.ventana));
    Servidor s;
    s.nombre = QStringLiteral("nadie");
    s.host = QStringLiteral("nadie.ejemplo");
    m.b.s().abrir(s);
    Pestana* p = m.b.s().pestanas()[0];
    ASSERT_TRUE(apoyo::esperar([&] { return p->falla().has_value(); }));
    AvisoFalla* tarjeta = paneles->celdas()[0]->falla();
    ASSERT_TRUE(apoyo::esperar([&] { return tarjeta->isVisible() && m.ventana.focusWidget() == tarjeta->reintentar(); }));
    ASSERT_TRUE(apoyo::esperar([&] { return p->vista()->modelo().textoPantalla().contains(QStringLiteral("Connection refused")); }));
    p->vista()->seleccionarTodo();
    QApplication::clipboard()->clear();
    m.disparar(QStringLiteral("copiar"));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("ssh: connect to host nadie.ejemplo port 22: Connection refused")))
        << QApplication::clipboard()->text().toStdString();
    m.b.s().cerrar(p);
}

TEST(Menus, ImportTellsHowManyServersCameInEvenNone) {
    REQUIERE_CAJA();
    const QString ssh = QDir::home().filePath(QStringLiteral(".ssh"));
    QDir(ssh).removeRecursively();
    {
        Mesa m;
        m.disparar(QStringLiteral("importarConfig"));
        EXPECT_EQ(m.avisos, QStringList{QStringLiteral("Importados 0 servidores de ~/.ssh/config")});
    }
    ASSERT_TRUE(QDir().mkpath(ssh));
    QFile f(ssh + QStringLiteral("/config"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Host uno\n  HostName 10.0.0.1\n  User ana\nHost dos\n  HostName dos.example\n");
    f.close();
    {
        Mesa m;
        m.disparar(QStringLiteral("importarConfig"));
        m.disparar(QStringLiteral("importarConfig"));  // nothing new the second time
        EXPECT_EQ(m.avisos, (QStringList{QStringLiteral("Importados 2 servidores de ~/.ssh/config"),
                                         QStringLiteral("Importados 0 servidores de ~/.ssh/config")}));
        EXPECT_EQ(m.b.libretaReal().servidores().size(), 2);
    }
    QDir(ssh).removeRecursively();
}
