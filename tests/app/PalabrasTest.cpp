// What a Linux user reads: every text of the main window, its sheets, the settings window
// with each tab, the managers, the About window, the menus and the context menus speaks of
// this platform's things and keys, never of the other platform's; and every symbol the app
// draws resolves to a visible icon without a desktop session.
#include "addressbook/Libreta.h"
#include "app/AcercaDe.h"
#include "app/ClicNativo.h"
#include "app/Hojas.h"
#include "app/PellmoraApp.h"
#include "editors/Ajustes.h"
#include "editors/Contrasenas.h"
#include "editors/EditorServidor.h"
#include "editors/GenerarLlave.h"
#include "editors/GestorGrupos.h"
#include "editors/GestorLlaves.h"
#include "editors/HistorialClaves.h"
#include "platform/Palabras.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/Sesiones.h"
#include "support/Apoyo.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const char* const kAjenas[] = {"Mac", "Finder", "Terminal.app", "iTerm", "iCloud", "Apple", "iPhone", "Menlo",
                               "⌘", "⌥", "⇧", "⌃"};

// Every text a person can read on a widget tree: labels, buttons, tooltips, placeholders,
// items, tab titles, group titles, column headers, rows, menu entries.
struct Lector {
    QStringList textos;

    void anotar(const QString& donde, const QString& t) {
        if (!t.trimmed().isEmpty()) textos << donde + QStringLiteral(": ") + t;
    }
    void menu(const QString& donde, QMenu* m) {
        if (!m) return;
        anotar(donde, m->title());
        for (QAction* a : m->actions()) accion(donde, a);
    }
    void accion(const QString& donde, QAction* a) {
        anotar(donde, a->text());
        anotar(donde, a->toolTip() == a->text().remove(QLatin1Char('&')) ? QString() : a->toolTip());
        if (a->menu()) menu(donde + QStringLiteral(" > ") + a->text(), a->menu());
    }
    void modelo(const QString& donde, QAbstractItemModel* m) {
        if (!m) return;
        for (int c = 0; c < m->columnCount(); ++c) anotar(donde, m->headerData(c, Qt::Horizontal).toString());
        for (int f = 0; f < std::min(m->rowCount(), 200); ++f)
            for (int c = 0; c < m->columnCount(); ++c) {
                const QModelIndex i = m->index(f, c);
                anotar(donde, m->data(i, Qt::DisplayRole).toString());
                anotar(donde, m->data(i, Qt::ToolTipRole).toString());
            }
    }
    void widget(QWidget* w) {
        const QString donde = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
        if (w->isWindow()) anotar(donde, w->windowTitle());
        anotar(donde, w->toolTip());
        anotar(donde, w->statusTip());
        anotar(donde, w->accessibleName());
        if (auto* l = qobject_cast<QLabel*>(w)) anotar(donde, l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) anotar(donde, b->text());
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            anotar(donde, e->text());
            anotar(donde, e->placeholderText());
        }
        if (auto* e = qobject_cast<QTextEdit*>(w)) {
            anotar(donde, e->toPlainText());
            anotar(donde, e->placeholderText());
        }
        if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
            anotar(donde, e->toPlainText());
            anotar(donde, e->placeholderText());
        }
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) anotar(donde, c->itemText(i));
        if (auto* g = qobject_cast<QGroupBox*>(w)) anotar(donde, g->title());
        if (auto* t = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < t->count(); ++i) {
                anotar(donde, t->tabText(i));
                anotar(donde, t->tabToolTip(i));
            }
        if (auto* v = qobject_cast<QAbstractItemView*>(w)) modelo(donde, v->model());
        if (auto* m = qobject_cast<QMenu*>(w)) menu(donde, m);
        for (QAction* a : w->actions()) accion(donde, a);
    }
    void arbol(QWidget* raiz) {
        widget(raiz);
        for (QWidget* w : raiz->findChildren<QWidget*>()) widget(w);
    }
    void todas() {
        for (QWidget* w : QApplication::topLevelWidgets()) arbol(w);
    }
    QStringList ajenos() const {
        QStringList r;
        for (const QString& t : textos)
            for (const char* a : kAjenas)
                if (t.contains(QString::fromUtf8(a))) {
                    r << t;
                    break;
                }
        r.removeDuplicates();
        return r;
    }
};

// Right-clicks every view that carries a context menu and reads each menu that opens.
int leerMenusContextuales(Lector& lector, QWidget* raiz) {
    int leidos = 0;
    const auto leer = [&] {
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            lector.menu(QStringLiteral("contextual"), m);
            ++leidos;
            m->close();
        }
    };
    // A menu run in its own loop is read from inside that loop; one merely popped up, after.
    QTimer dentro;
    dentro.setInterval(5);
    QObject::connect(&dentro, &QTimer::timeout, leer);
    dentro.start();
    const auto esperarMenu = [&] {
        QElapsedTimer t;
        t.start();
        const int antes = leidos;
        while (t.elapsed() < 100 && leidos == antes) {
            QApplication::processEvents();
            leer();
        }
    };
    QList<QWidget*> destinos;
    for (QWidget* w : raiz->findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (dynamic_cast<ClicNativo::Vista*>(w)) destinos << w;
        else if (auto* v = qobject_cast<QAbstractItemView*>(w)) destinos << v->viewport();
    }
    for (QPointer<QWidget> w : destinos) {
        if (!w) continue;
        const QPoint p(std::min(12, w->width() / 2), std::min(12, w->height() / 2));
        QTest::mouseClick(w, Qt::RightButton, {}, p);
        esperarMenu();
        if (!w) continue;
        QContextMenuEvent e(QContextMenuEvent::Mouse, p, w->mapToGlobal(p));
        QApplication::sendEvent(w, &e);
        esperarMenu();
    }
    dentro.stop();
    return leidos;
}

void asentar() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace

TEST(Palabras, KeyGlyphsAndOtherPlatformWordsBecomeThisPlatforms) {
    const std::pair<const char*, const char*> casos[] = {
        {"Nuevo servidor (⌘N)", "Nuevo servidor (Control+Mayúsculas+N)"},
        {"Una sola terminal (⌘⇧0)", "Una sola terminal (Control+Mayúsculas+0)"},
        {"⌘1", "Alt+1"},
        {"Pestaña anterior ⇧⌘←", "Pestaña anterior Control+Mayúsculas+Izquierda"},
        {"⌥⌘O", "Control+Alt+Mayúsculas+O"},
        {"Al salir con ⌘Q, las pestañas", "Al salir con Control+Mayúsculas+Q, las pestañas"},
        {"Todavía no has generado ninguna. ⌘P.", "Todavía no has generado ninguna. Control+Mayúsculas+P."},
        {"Tiene que llevar ⌘. Esc cancela.", "Tiene que llevar Control+Mayúsculas. Esc cancela."},
        {"⌘%lld", "⌘%lld"},  // filled in later, rewritten then
        {"Esta Mac · %lld", "Este equipo · %lld"},
        {"Nueva carpeta en esta Mac", "Nueva carpeta en este equipo"},
        {"Mostrar en Finder", "Mostrar en el gestor de archivos"},
        {"Abrir en Terminal.app", "Abrir en la terminal"},
        {"La privada se guarda en el Llavero de iCloud.", "La privada se guarda en el Llavero."},
        {"sin nada ajeno", "sin nada ajeno"},
        {"⌘N para agregar uno, o importa tu ~/.ssh/config desde el menú Servidor.",
         "Control+Mayúsculas+N para agregar uno, o importa tu ~/.ssh/config desde el menú ☰ › Servidor."},
        {"Los cambios se ven en los menús al reabrir la app.", "Los cambios se ven en los menús al momento."},
    };
    for (const auto& [suya, nuestra] : casos)
        EXPECT_EQ(Palabras::nuestras(QString::fromUtf8(suya)), QString::fromUtf8(nuestra)) << suya;
    const QString fuente = Palabras::nuestras(QStringLiteral("Menlo a %lld puntos."));
    EXPECT_EQ(fuente, Palabras::familiaTerminal() + QStringLiteral(" a %lld puntos."));
    EXPECT_FALSE(Palabras::familiaTerminal().isEmpty());
    // Looked-up texts come out in this platform's words.
    EXPECT_EQ(Texto::t("Esta Mac"), QStringLiteral("Este equipo"));
}

TEST(Palabras, NoWindowMenuOrSheetSpeaksOfTheOtherPlatform) {
    Programas::fijar(QStringLiteral("ssh"), QStringLiteral("/bin/false"));
    Programas::fijar(QStringLiteral("sftp"), QStringLiteral("/bin/false"));
    Libreta& libreta = Libreta::compartida();
    Servidor remoto;
    remoto.nombre = QStringLiteral("web");
    remoto.host = QStringLiteral("127.0.0.1");
    remoto.usuario = QStringLiteral("ana");
    remoto.grupo = QStringLiteral("trabajo");
    libreta.guardar(remoto);
    Servidor local;
    local.nombre = QStringLiteral("notas");
    local.esLocal = true;
    libreta.guardar(local);

    const QStringList desconocidosAntes = Simbolos::desconocidos();
    EditorServidor::registrar();
    QWidget* ventana = PellmoraApp::hacerVentanaPrincipal();
    ventana->resize(1300, 800);
    ventana->show();
    asentar();
    Sesiones::compartidas().abrir(std::nullopt);
    Sesiones::compartidas().abrir(local);
    Sesiones::compartidas().abrirSFTP(remoto);
    asentar();

    Lector lector;
    lector.todas();
    // The sidebar's rows and groups, the tab chips, the file panes.
    EXPECT_GE(leerMenusContextuales(lector, ventana), 4);

    // The sheets, the managers, the settings with every tab, the password history, About.
    Hojas::registradas().editor(Servidor(), libreta, ventana, [] {});
    Hojas::registradas().editor(remoto, libreta, ventana, [] {});
    GestorLlaves::abrir(libreta, ventana, [] {});
    GestorGrupos::abrir(libreta, ventana, [] {});
    auto* generar = new GenerarLlave(libreta, ventana);
    generar->setAttribute(Qt::WA_DeleteOnClose);
    generar->open();
    auto* historial = new HistorialClaves({}, Preferencias::compartidas(), ventana);
    historial->setAttribute(Qt::WA_DeleteOnClose);
    historial->open();
    Ajustes::mostrar();
    AcercaDe::mostrar([] {});
    asentar();
    ASSERT_NE(Ajustes::abierta(), nullptr);
    if (auto* pestanas = Ajustes::abierta()->findChild<QTabWidget*>()) {
        for (int i = 0; i < pestanas->count(); ++i) {
            pestanas->setCurrentIndex(i);
            asentar();
            lector.arbol(Ajustes::abierta());
        }
    }
    lector.todas();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != ventana && w->isWindow() && !qobject_cast<QMenu*>(w))
            leerMenusContextuales(lector, w);

    EXPECT_GT(lector.textos.size(), 200);
    const QStringList ajenos = lector.ajenos();
    EXPECT_TRUE(ajenos.isEmpty()) << ajenos.join(QLatin1Char('\n')).toStdString();
    // Only names the symbol table knows were asked for.
    EXPECT_EQ(Simbolos::desconocidos(), desconocidosAntes);

    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != ventana && w->isWindow() && w->isVisible()) w->close();
    asentar();
    for (Pestana* p : Sesiones::compartidas().pestanas()) Sesiones::compartidas().cerrar(p);
    delete ventana;
    asentar();
    libreta.borrar(remoto);
    libreta.borrar(local);
    Programas::fijar(QStringLiteral("ssh"), {});
    Programas::fijar(QStringLiteral("sftp"), {});
}

TEST(Simbolos, EverySymbolDrawsAVisibleIconWithoutADesktopSession) {
    const QStringList nombres = Simbolos::nombres();
    ASSERT_GT(nombres.size(), 40);
    QStringList sinTema;
    for (const QString& n : nombres) {
        const QIcon icono = Simbolos::icono(n, QColor(0xe6, 0xe6, 0xe6), 16);
        ASSERT_FALSE(icono.isNull()) << n.toStdString();
        const QImage img = icono.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull()) << n.toStdString();
        int tinta = 0;
        bool enColor = true;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() > 64) {
                    ++tinta;
                    // Drawn in the symbol's colour, not the theme's dark shape.
                    if (c.red() < 0x90) enColor = false;
                }
            }
        EXPECT_GT(tinta, 4) << n.toStdString() << " draws nothing";
        EXPECT_TRUE(enColor) << n.toStdString();
        // Some are drawn here on purpose: no theme icon says what they mean.
        if (Simbolos::delTema(n).isEmpty() && !Simbolos::glifo(n).startsWith(QLatin1String("trazo:"))) sinTema << n;
    }
    // The fallback theme is installed by the set-up script: only the few symbols that
    // Adwaita lacks are drawn stand-ins.
    EXPECT_LE(sinTema.size(), 3) << sinTema.join(' ').toStdString();
    EXPECT_TRUE(Simbolos::icono(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_TRUE(Simbolos::desconocidos().contains(QStringLiteral("no.such.symbol")));
}
