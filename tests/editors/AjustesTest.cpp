#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "app/Atajos.h"
#include "app/Aviso.h"
#include "app/Monitores.h"
#include "sessions/Banco.h"
#include "app/TerminalExterna.h"
#include "platform/Idioma.h"
#include "platform/Palabras.h"
#include "editors/Ajustes.h"
#include "editors/BotonCopiar.h"
#include "editors/Contrasenas.h"
#include "editors/HistorialClaves.h"
#include "platform/Paquete.h"
#include "platform/Preferencias.h"
#include "sessions/Apariencia.h"
#include "support/Apoyo.h"
#include "sync/Nube.h"

#include <QCheckBox>
#include <QClipboard>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTabWidget>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

class AjustesT : public ::testing::Test {
protected:
    apoyo::CarpetaTemporal tmp;
    Preferencias prefs{tmp.archivo(QStringLiteral("preferencias.json"))};
    Nube nube{Nube::Entorno{[this] { return tmp.archivo("datos"); }, nullptr, false}};
    Libreta libreta{Libreta::Entorno{tmp.archivo("datos"), &prefs, {}, false, false}};
    Atajos atajos{prefs};
    Apariencia apariencia{prefs};

    void SetUp() override { nube.fijarLibreta(&libreta); }
    void TearDown() override { nube.fijarLibreta(nullptr); }

    std::unique_ptr<Ajustes> ventana() {
        return std::make_unique<Ajustes>(Ajustes::Entorno{&prefs, &libreta, &nube, &atajos, &apariencia});
    }
    template <class T>
    static T* hallar(QWidget& w, const QString& nombre) {
        T* r = w.findChild<T*>(nombre);
        EXPECT_TRUE(r) << nombre.toStdString();
        return r;
    }
    static QPushButton* boton(QWidget& w, const QString& texto) {
        for (QPushButton* b : w.findChildren<QPushButton*>())
            if (b->text() == texto) return b;
        ADD_FAILURE() << "no button " << texto.toStdString();
        return nullptr;
    }
    QJsonValue guardado(const QString& clave) const { return prefs.valor(clave).value_or(QJsonValue(QJsonValue::Undefined)); }
};

}  // namespace

TEST_F(AjustesT, WithNoStoredKeysShowsTheDefaultsAndWritesNothing) {
    auto w = ventana();
    EXPECT_EQ(w->size(), QSize(680, 566));
    EXPECT_EQ(w->pestana(), "general");
    const QStringList titulos = {"General", "Terminal", "SFTP", "Contraseñas", "Atajos"};
    auto* pestanas = hallar<QTabWidget>(*w, "pestanas");
    ASSERT_EQ(pestanas->count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pestanas->tabText(i), titulos[i]);

    EXPECT_TRUE(hallar<QCheckBox>(*w, "reabrirPestanas")->isChecked());
    EXPECT_FALSE(hallar<QCheckBox>(*w, "barraOculta")->isChecked());
    auto* carpeta = hallar<QLineEdit>(*w, "carpetaLocal");
    EXPECT_EQ(carpeta->text(), "");
    EXPECT_EQ(carpeta->placeholderText(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    EXPECT_EQ(hallar<QSpinBox>(*w, "largo")->value(), 20);
    EXPECT_EQ(hallar<QSpinBox>(*w, "largo")->text(), "Largo: 20 caracteres");
    EXPECT_EQ(hallar<QLineEdit>(*w, "simbolos")->text(), ",.-|#$%&");
    EXPECT_EQ(hallar<QComboBox>(*w, "terminaCon")->currentText(), "1 símbolo");
    EXPECT_FALSE(hallar<QCheckBox>(*w, "enMedio")->isChecked());
    EXPECT_TRUE(hallar<QCheckBox>(*w, "sinConfusos")->isChecked());
    EXPECT_EQ(hallar<QSlider>(*w, "deslizadorFuente")->value(), 13);
    EXPECT_EQ(hallar<QLabel>(*w, "etiquetaFuente")->text(), "Tamaño: 13");
    // The terminals this machine has, the desktop's own first.
    const QList<TerminalExterna::Eleccion> hay = TerminalExterna::instaladas();
    EXPECT_EQ(hallar<QComboBox>(*w, "terminalExterna")->count(), hay.size());
    EXPECT_EQ(hallar<QComboBox>(*w, "terminalExterna")->currentText(), hay.isEmpty() ? QString() : hay.first().titulo);
    EXPECT_EQ(hallar<QLabel>(*w, "cuentas")->text(), "0 servidores · 0 llaves");
    EXPECT_EQ(hallar<QLabel>(*w, "copiaLocal")->text(), "Copia local: " + libreta.archivoDeDatos());

    EXPECT_FALSE(QFile::exists(prefs.archivo())) << "opening the window stores nothing";
}

TEST_F(AjustesT, EachControlStoresItsOwnKeyAtOnce) {
    // Two terminals on this machine's PATH, and no desktop's own: the choice offers those two.
    struct Volver {
        QByteArray path = qgetenv("PATH"), terminal = qgetenv("TERMINAL");
        ~Volver() {
            qputenv("PATH", path);
            if (terminal.isNull()) qunsetenv("TERMINAL");
            else qputenv("TERMINAL", terminal);
        }
    } volver;
    QDir().mkpath(tmp.archivo(QStringLiteral("bin")));
    for (const char* t : {"foot", "xterm"}) tmp.escribir(QStringLiteral("bin/") + t, "#!/bin/sh\n", 0755);
    qputenv("PATH", tmp.archivo(QStringLiteral("bin")).toLocal8Bit());
    qunsetenv("TERMINAL");
    struct Caso {
        const char* nombre;
        std::function<void(Ajustes&)> accion;
        QString clave;
        QJsonValue esperado;
    } casos[] = {
        {"reopen tabs", [](Ajustes& w) { QTest::mouseClick(hallar<QCheckBox>(w, "reabrirPestanas"), Qt::LeftButton, {}, {5, 5}); },
         "reabrirPestanas", false},
        {"hide sidebar", [](Ajustes& w) { QTest::mouseClick(hallar<QCheckBox>(w, "barraOculta"), Qt::LeftButton, {}, {5, 5}); },
         "barraOculta", true},
        {"local folder as typed",
         [](Ajustes& w) { QTest::keyClicks(hallar<QLineEdit>(w, "carpetaLocal"), "/no/existe"); }, "carpetaLocal", "/no/existe"},
        {"local folder chosen",
         [](Ajustes& w) {
             w.elegirCarpeta = [](QWidget*) { return std::optional<QString>("/srv/bajadas"); };
             boton(w, "Elegir…")->click();
         },
         "carpetaLocal", "/srv/bajadas"},
        {"external terminal", [](Ajustes& w) { hallar<QComboBox>(w, "terminalExterna")->setCurrentIndex(1); },
         "terminalExterna", "xterm"},
        {"font size", [](Ajustes& w) { hallar<QSlider>(w, "deslizadorFuente")->setValue(14); }, "fuente", 14},
        {"password length", [](Ajustes& w) { hallar<QSpinBox>(w, "largo")->stepUp(); }, "clave.largo", 21},
        {"symbols emptied",
         [](Ajustes& w) {
             auto* e = hallar<QLineEdit>(w, "simbolos");
             e->setFocus();
             QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(e, Qt::Key_Backspace);
         },
         "clave.simbolos", ""},
        {"ends with none", [](Ajustes& w) { hallar<QComboBox>(w, "terminaCon")->setCurrentIndex(0); },
         "clave.simbolosAlFinal", 0},
        {"ends with four", [](Ajustes& w) { hallar<QComboBox>(w, "terminaCon")->setCurrentIndex(4); },
         "clave.simbolosAlFinal", 4},
        {"symbols in the middle", [](Ajustes& w) { hallar<QCheckBox>(w, "enMedio")->click(); }, "clave.simbolosEnMedio", true},
        {"confusables", [](Ajustes& w) { hallar<QCheckBox>(w, "sinConfusos")->click(); }, "clave.sinConfusos", false},
        {"tab", [](Ajustes& w) { hallar<QTabWidget>(w, "pestanas")->setCurrentIndex(3); }, "pestanaAjustes", "claves"},
    };
    const QStringList todas = {"reabrirPestanas", "barraOculta", "carpetaLocal", "terminalExterna", "fuente",
                               "clave.largo", "clave.simbolos", "clave.simbolosAlFinal", "clave.simbolosEnMedio",
                               "clave.sinConfusos", "pestanaAjustes"};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        for (const QString& k : todas) prefs.quitar(k);
        auto w = ventana();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        c.accion(*w);
        EXPECT_EQ(guardado(c.clave), c.esperado);
        for (const QString& k : todas) {
            if (k == c.clave) continue;
            EXPECT_FALSE(prefs.contiene(k)) << "also wrote " << k.toStdString();
        }
    }
}

TEST_F(AjustesT, ControlsStayWithinTheirRangesAndFollowOutsideChanges) {
    auto w = ventana();
    auto* largo = hallar<QSpinBox>(*w, "largo");
    largo->setValue(64);
    largo->stepUp();
    EXPECT_EQ(guardado("clave.largo"), 64);
    largo->setValue(8);
    largo->stepDown();
    EXPECT_EQ(guardado("clave.largo"), 8);
    EXPECT_EQ(largo->text(), "Largo: 8 caracteres");

    // The main window and the font-size menu commands write these keys too.
    prefs.fijar("barraOculta", true);
    EXPECT_TRUE(hallar<QCheckBox>(*w, "barraOculta")->isChecked());
    prefs.fijar("fuente", 16);
    EXPECT_EQ(hallar<QSlider>(*w, "deslizadorFuente")->value(), 16);
    EXPECT_EQ(hallar<QLabel>(*w, "etiquetaFuente")->text(), "Tamaño: 16");
    EXPECT_EQ(hallar<QLabel>(*w, "notaFuente")->text(),
              Palabras::familiaTerminal() + " a 16 puntos. Se aplica a las pestañas abiertas.");
}

TEST_F(AjustesT, FontSliderRelabelsAndReappliesTheAppearance) {
    auto w = ventana();
    QSignalSpy reaplicada(&apariencia, &Apariencia::cambio);
    hallar<QSlider>(*w, "deslizadorFuente")->setValue(14);
    EXPECT_EQ(guardado("fuente"), 14);
    EXPECT_EQ(apariencia.tamanoFuente(), 14);
    EXPECT_EQ(reaplicada.count(), 1);
    EXPECT_EQ(hallar<QLabel>(*w, "etiquetaFuente")->text(), "Tamaño: 14");
    EXPECT_EQ(hallar<QLabel>(*w, "notaFuente")->text(),
              Palabras::familiaTerminal() + " a 14 puntos. Se aplica a las pestañas abiertas.");
}

TEST_F(AjustesT, OpensOnTheTabChosenLastAndAnUnknownTagShowsGeneral) {
    {
        auto w = ventana();
        hallar<QTabWidget>(*w, "pestanas")->setCurrentIndex(4);
    }
    Preferencias otra(prefs.archivo());  // the next run
    Atajos atajos2(otra);
    Apariencia apariencia2(otra);
    {
        Ajustes w(Ajustes::Entorno{&otra, &libreta, &nube, &atajos2, &apariencia2});
        EXPECT_EQ(w.pestana(), "atajos");
    }
    prefs.fijar("pestanaAjustes", "nada");
    auto w = ventana();
    EXPECT_EQ(w->pestana(), "general");
    EXPECT_EQ(guardado("pestanaAjustes"), "nada");
}

TEST_F(AjustesT, WithoutTheSyncContainerTheButtonIsOffAndTheStatusShownAsItStands) {
    auto w = ventana();
    EXPECT_FALSE(nube.disponible());
    EXPECT_EQ(hallar<QLabel>(*w, "estadoNube")->text(), nube.estado());
    EXPECT_FALSE(hallar<QPushButton>(*w, "sincronizar")->isEnabled());
    EXPECT_TRUE(hallar<QLabel>(*w, "ultimaNube")->isHidden());

}

// The section names the sync folder: choosing one makes the container present and "Sincronizar
// ahora" runs a pass; taking it away turns sync off again. No other platform's words show.
TEST_F(AjustesT, TheSyncSectionChoosesTheFolderAndSyncsNow) {
    Nube::Entorno en;
    en.carpeta = [this] { return tmp.archivo("otra"); };
    en.libreta = &libreta;
    en.preferencias = &prefs;
    Nube conCarpeta(en);
    Ajustes w(Ajustes::Entorno{&prefs, &libreta, &conCarpeta, &atajos, &apariencia});
    auto* sincronizar = hallar<QPushButton>(w, "sincronizar");
    EXPECT_FALSE(sincronizar->isEnabled());
    EXPECT_FALSE(hallar<QPushButton>(w, "quitarCarpetaNube")->isEnabled());
    EXPECT_EQ(hallar<QLabel>(w, "estadoNube")->text(), "Sin carpeta de sincronización");

    const QString carpeta = tmp.archivo("Sync");
    QDir().mkpath(carpeta);
    w.elegirCarpeta = [&](QWidget*) -> std::optional<QString> { return carpeta; };
    hallar<QPushButton>(w, "elegirCarpetaNube")->click();
    EXPECT_EQ(prefs.texto("carpetaNube"), carpeta);
    EXPECT_EQ(hallar<QLineEdit>(w, "carpetaNube")->text(), carpeta);
    EXPECT_TRUE(conCarpeta.disponible());
    EXPECT_TRUE(sincronizar->isEnabled());
    EXPECT_TRUE(hallar<QProgressBar>(w, "ocupadaNube")->isHidden());

    sincronizar->click();
    ASSERT_TRUE(apoyo::esperar([&] { return conCarpeta.ultima().has_value(); }));
    EXPECT_EQ(hallar<QLabel>(w, "estadoNube")->text(), "Sincronizada con la carpeta compartida");
    EXPECT_FALSE(hallar<QLabel>(w, "ultimaNube")->isHidden());
    EXPECT_TRUE(QFileInfo(carpeta + "/" + Nube::carpetaContenedor() + "/Libreta").isDir());
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w)) {
            EXPECT_FALSE(l->text().contains("iCloud")) << l->text().toStdString();
        }
    for (QGroupBox* g : w.findChildren<QGroupBox*>()) EXPECT_FALSE(g->title().contains("iCloud"));

    hallar<QPushButton>(w, "quitarCarpetaNube")->click();
    EXPECT_FALSE(conCarpeta.disponible());
    EXPECT_FALSE(sincronizar->isEnabled());
    EXPECT_EQ(hallar<QLabel>(w, "estadoNube")->text(), "Sin carpeta de sincronización");
    EXPECT_TRUE(hallar<QLineEdit>(w, "carpetaNube")->text().isEmpty());
}

// What a pass left alone in the sync folder (here a link posing as another machine's change
// file) is shown under the sync status, once, however many passes find it again.
TEST_F(AjustesT, TheSyncSectionShowsWhatThePassesLeftAloneOnce) {
    const QString carpeta = tmp.archivo("Sync");
    const QString otro = carpeta + "/" + Nube::carpetaContenedor() + "/Libreta/" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(otro));
    const QString enlace = otro + "/000000000001.json";
    ASSERT_TRUE(QFile::link("/dev/zero", enlace));
    prefs.fijar("carpetaNube", carpeta);
    Nube::Entorno en;
    en.carpeta = [this] { return tmp.archivo("otra"); };
    en.libreta = &libreta;
    en.preferencias = &prefs;
    Nube conCarpeta(en);
    Ajustes w(Ajustes::Entorno{&prefs, &libreta, &conCarpeta, &atajos, &apariencia});
    auto* avisos = hallar<QLabel>(w, "avisosNube");
    EXPECT_TRUE(avisos->isHidden());

    QSignalSpy pasadas(&conCarpeta, &Nube::ultimaCambiada);
    for (int pasada = 1; pasada <= 2; ++pasada) {
        hallar<QPushButton>(w, "sincronizar")->click();
        ASSERT_TRUE(apoyo::esperar([&] { return pasadas.size() == pasada && !conCarpeta.ocupada(); }));
        EXPECT_FALSE(avisos->isHidden());
        EXPECT_EQ(avisos->text().count(enlace), 1) << avisos->text().toStdString();
        EXPECT_TRUE(avisos->text().startsWith("Se deja de lado " + enlace)) << avisos->text().toStdString();
    }
    EXPECT_EQ(conCarpeta.avisos().size(), 1);
}

// The notices belong to the folder they were found in: "Quitar" takes them away, and the same
// folder chosen again tells them once. A long sync error wraps in its row, and "Elegir…",
// "Quitar" and "Sincronizar ahora" stay in view beside it.
TEST_F(AjustesT, TheSyncNoticesGoWithTheFolderAndALongErrorWrapsBesideTheButtons) {
    const QString carpeta = tmp.archivo("Sync-" + QString(120, 'x') + "/" + QString(80, 'y'));
    const QString otro = carpeta + "/" + Nube::carpetaContenedor() + "/Libreta/" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(otro));
    const QString enlace = otro + "/000000000001.json";
    ASSERT_TRUE(QFile::link("/dev/zero", enlace));
    Nube::Entorno en;
    en.carpeta = [this] { return tmp.archivo("otra"); };
    en.libreta = &libreta;
    en.preferencias = &prefs;
    Nube conCarpeta(en);
    Ajustes w(Ajustes::Entorno{&prefs, &libreta, &conCarpeta, &atajos, &apariencia});
    w.elegirCarpeta = [&](QWidget*) -> std::optional<QString> { return carpeta; };
    auto* avisos = hallar<QLabel>(w, "avisosNube");
    auto* sincronizar = hallar<QPushButton>(w, "sincronizar");
    auto pasada = [&] {
        QSignalSpy fin(&conCarpeta, &Nube::ocupadaCambiada);
        sincronizar->click();
        return apoyo::esperar([&] { return fin.size() >= 2 && !conCarpeta.ocupada(); });
    };

    for (int vez = 1; vez <= 2; ++vez) {
        SCOPED_TRACE(vez);
        hallar<QPushButton>(w, "elegirCarpetaNube")->click();
        ASSERT_TRUE(pasada());
        ASSERT_TRUE(pasada());
        EXPECT_FALSE(avisos->isHidden());
        EXPECT_EQ(avisos->text().count(enlace), 1) << avisos->text().toStdString();
        EXPECT_EQ(conCarpeta.avisos().size(), 1);
        hallar<QPushButton>(w, "quitarCarpetaNube")->click();
        EXPECT_TRUE(avisos->isHidden());
        EXPECT_TRUE(avisos->text().isEmpty()) << avisos->text().toStdString();
        EXPECT_TRUE(conCarpeta.avisos().isEmpty());
    }

    // An error that names a long path: this device's next change file cannot be made.
    hallar<QPushButton>(w, "elegirCarpetaNube")->click();
    ASSERT_TRUE(pasada());
    const QString propia = carpeta + "/" + Nube::carpetaContenedor() + "/Libreta/" + conCarpeta.almacen()->dispositivo();
    for (int s = 1; s <= 5; ++s) QDir().mkpath(propia + QString("/.%1.json.tmp").arg(s, 12, 10, QChar('0')));
    Servidor nuevo;
    nuevo.nombre = "web";
    nuevo.host = "web.example";
    libreta.guardar(nuevo);
    ASSERT_TRUE(pasada());
    auto* estado = hallar<QLabel>(w, "estadoNube");
    ASSERT_TRUE(estado->text().startsWith("Sincronización: No se pudo escribir ")) << estado->text().toStdString();
    ASSERT_GT(estado->text().size(), 300);

    w.resize(640, 700);
    w.show();
    auto* desplazable = [&]() -> QScrollArea* {
        for (QWidget* p = estado->parentWidget(); p; p = p->parentWidget())
            if (auto* a = qobject_cast<QScrollArea*>(p)) return a;
        return nullptr;
    }();
    ASSERT_TRUE(desplazable);
    QWidget* vista = desplazable->viewport();
    auto enVista = [&](QWidget* b) {
        const QRect r(b->mapTo(vista, QPoint(0, 0)), b->size());
        return b->isVisible() && r.left() >= 0 && r.right() < vista->width();
    };
    EXPECT_TRUE(apoyo::esperar([&] {
        return enVista(hallar<QPushButton>(w, "elegirCarpetaNube")) && enVista(hallar<QPushButton>(w, "quitarCarpetaNube")) &&
               enVista(sincronizar) && estado->height() > 2 * estado->fontMetrics().height();
    }, 5000));
    EXPECT_EQ(desplazable->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(estado->mapTo(vista, QPoint(estado->width(), 0)).x(), sincronizar->mapTo(vista, QPoint(0, 0)).x());
}

TEST_F(AjustesT, ImportReportsHowManyServersCameFromSSHConfig) {
    REQUIERE_CAJA();  // reads ~/.ssh/config of the private HOME
    QStringList avisos;
    Aviso::fijarDestino([&](const QString& t) { avisos << t; });
    auto w = ventana();
    const qsizetype antes = libreta.servidores().size();
    hallar<QPushButton>(*w, "importar")->click();
    Aviso::fijarDestino({});
    const qsizetype nuevos = libreta.servidores().size() - antes;
    EXPECT_EQ(avisos, QStringList{QStringLiteral("Importados %1 servidores de ~/.ssh/config").arg(nuevos)});
    EXPECT_EQ(hallar<QLabel>(*w, "cuentas")->text(), QStringLiteral("%1 servidores · 0 llaves").arg(libreta.servidores().size()));
}

TEST_F(AjustesT, TheCountsOfServersAndKeysTakeTheirPluralForms) {
    auto w = ventana();
    QLabel* cuentas = hallar<QLabel>(*w, "cuentas");
    struct Caso {
        int servidores, llaves;
        const char* texto;
    } casos[] = {
        {1, 0, "1 servidor · 0 llaves"},
        {1, 1, "1 servidor · 1 llave"},
        {2, 1, "2 servidores · 1 llave"},
        {2, 3, "2 servidores · 3 llaves"},
    };
    for (const Caso& c : casos) {
        while (libreta.servidores().size() < c.servidores) {
            Servidor s;
            s.host = QStringLiteral("h");
            libreta.guardar(s);
        }
        while (libreta.llaves().size() < c.llaves) libreta.guardar(Llave());
        EXPECT_EQ(cuentas->text(), QString::fromUtf8(c.texto));
    }
}

TEST_F(AjustesT, EscapeClosesTheWindow) {
    auto w = ventana();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->activateWindow();
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

// With the app's window monitors in place, Escape reaches the window as the window system
// delivers it: an open list takes the first one and closes alone, the next closes the window.
TEST_F(AjustesT, EscapeClosesTheInnermostThingFirst) {
    Banco banco;
    MonitoresVentana monitores{banco.s()};
    auto w = ventana();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QApplication::setActiveWindow(w.get());
    auto* pestanas = w->findChild<QTabWidget*>();
    ASSERT_TRUE(pestanas);
    QComboBox* lista = nullptr;
    for (int i = 0; i < pestanas->count() && !lista; ++i) {
        pestanas->setCurrentIndex(i);
        for (QComboBox* c : w->findChildren<QComboBox*>())
            if (c->isVisible() && c->count() > 1 && !lista) lista = c;
    }
    ASSERT_TRUE(lista);
    lista->setFocus();
    lista->showPopup();
    ASSERT_TRUE(apoyo::esperar([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
    auto escape = [&] {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w->windowHandle(), &e);
        QKeyEvent suelta(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(w->windowHandle(), &suelta);
    };
    escape();
    EXPECT_TRUE(apoyo::esperar([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
    EXPECT_TRUE(w->isVisible());
    escape();
    EXPECT_FALSE(w->isVisible());
}

// --- Terminal tab ---------------------------------------------------------------------------

TEST_F(AjustesT, SwatchesChooseTheThemeAndTheOpacitySliderFollowsItsTranslucency) {
    auto w = ventana();
    auto muestras = w->findChildren<MuestraTema*>();
    ASSERT_EQ(muestras.size(), Tema::integrados().size() + 1);
    // The grid as it reads, row by row: the user's own theme first, then the built-in ones.
    std::sort(muestras.begin(), muestras.end(), [](MuestraTema* a, MuestraTema* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    QStringList enRejilla, esperados{QStringLiteral("personalizado")};
    for (MuestraTema* m : muestras) enRejilla << m->tema().id;
    for (const Tema& t : Tema::integrados()) esperados << t.id;
    EXPECT_EQ(enRejilla, esperados);
    EXPECT_TRUE(hallar<MuestraTema>(*w, "muestra.vidrio-oscuro")->elegido());

    QSignalSpy reaplicada(&apariencia, &Apariencia::cambio);
    QTest::mouseClick(hallar<MuestraTema>(*w, "muestra.dracula"), Qt::LeftButton);
    EXPECT_EQ(guardado("tema"), "dracula");
    EXPECT_GE(reaplicada.count(), 1);
    EXPECT_TRUE(hallar<MuestraTema>(*w, "muestra.dracula")->elegido());
    EXPECT_FALSE(hallar<MuestraTema>(*w, "muestra.vidrio-oscuro")->elegido());
    EXPECT_TRUE(hallar<QWidget>(*w, "opacidad")->isHidden());
    EXPECT_TRUE(hallar<QWidget>(*w, "editorPersonalizado")->isHidden());

    QTest::mouseClick(hallar<MuestraTema>(*w, "muestra.vidrio-claro"), Qt::LeftButton);
    EXPECT_FALSE(hallar<QWidget>(*w, "opacidad")->isHidden());
    EXPECT_EQ(hallar<QLabel>(*w, "etiquetaOpacidad")->text(), "Opacidad del fondo: 60 %");
    // No compositor here (the offscreen platform has none): the window stays opaque, and the
    // pane says so instead of promising what lies behind it.
    EXPECT_EQ(hallar<QLabel>(*w, "leyendaOpacidad")->text(),
              "Sin un compositor de ventanas el fondo se ve opaco: la opacidad se aplica en los escritorios que lo tienen.");
    hallar<QSlider>(*w, "deslizadorOpacidad")->setValue(7);
    EXPECT_DOUBLE_EQ(guardado("opacidad").toDouble(), 0.35);
    EXPECT_EQ(hallar<QLabel>(*w, "etiquetaOpacidad")->text(), "Opacidad del fondo: 35 %");
}

TEST_F(AjustesT, TheCustomThemeEditorStoresTemaPersonalizado) {
    auto w = ventana();
    QTest::mouseClick(hallar<MuestraTema>(*w, "muestra.personalizado"), Qt::LeftButton);
    EXPECT_EQ(guardado("tema"), "personalizado");
    EXPECT_FALSE(hallar<QWidget>(*w, "editorPersonalizado")->isHidden());
    const Tema antes = apariencia.personalizado();

    // Stored as the JSON text of the theme.
    auto almacenado = [&] {
        const auto t = Tema::desdeJson(QJsonDocument::fromJson(guardado("temaPersonalizado").toString().toUtf8()).object());
        EXPECT_TRUE(t);
        return t.value_or(Tema{});
    };

    // One bright colour changes exactly that entry.
    auto* brillante = hallar<BotonColor>(*w, "ansi.9");
    EXPECT_EQ(brillante->toolTip(), "Brillante Rojo");
    EXPECT_EQ(hallar<BotonColor>(*w, "ansi.3")->toolTip(), "Amarillo");
    brillante->elegir(QColor(0x12, 0x34, 0x56));
    Tema esperado = antes;
    esperado.ansi[9] = "123456";
    EXPECT_EQ(almacenado(), esperado);
    EXPECT_EQ(apariencia.personalizado(), esperado);

    hallar<BotonColor>(*w, "color.cursor")->elegir(QColor(0xAB, 0xCD, 0xEF));
    esperado.cursor = "ABCDEF";
    EXPECT_EQ(almacenado(), esperado);

    // Glass on: the custom theme is see-through, so the opacity slider shows.
    auto* vidrio = hallar<QCheckBox>(*w, "vidrio");
    vidrio->setChecked(!esperado.traslucido);
    EXPECT_EQ(almacenado().traslucido, !esperado.traslucido);
    EXPECT_EQ(hallar<QWidget>(*w, "opacidad")->isHidden(), esperado.traslucido);
    vidrio->setChecked(esperado.traslucido);
    EXPECT_EQ(hallar<QWidget>(*w, "opacidad")->isHidden(), !esperado.traslucido);

    hallar<QPushButton>(*w, "restaurarColores")->click();
    Tema base = Tema::integrados().first();
    base.id = "personalizado";
    base.nombre = "Personalizado";
    EXPECT_EQ(almacenado(), base);
    EXPECT_EQ(hallar<MuestraTema>(*w, "muestra.personalizado")->tema(), base);

    // Leaving the custom theme hides the editor and keeps its colours.
    QTest::mouseClick(hallar<MuestraTema>(*w, "muestra.nord"), Qt::LeftButton);
    EXPECT_TRUE(hallar<QWidget>(*w, "editorPersonalizado")->isHidden());
    EXPECT_EQ(apariencia.personalizado(), base);
}

// --- Passwords tab and history sheet ---------------------------------------------------------

class HistorialAjustesT : public AjustesT {
protected:
    void SetUp() override {
        AjustesT::SetUp();
        REQUIERE_CAJA();
        Llavero::restablecer();
        Paquete::fijarDerechos({});
        Llavero::borrar(Contrasenas::cuentaHistorial());
    }
    void TearDown() override {
        if (apoyo::enCaja()) Llavero::borrar(Contrasenas::cuentaHistorial());
        AjustesT::TearDown();
    }
    static QStringList filas(HistorialClaves& h) {
        QStringList r;
        for (QLabel* l : h.findChildren<QLabel*>("clave")) r << l->text();
        return r;
    }
};

TEST_F(HistorialAjustesT, TheSheetShowsCopiesForgetsAndGeneratesFromTheKeyring) {
    auto w = ventana();
    w->show();
    hallar<QPushButton>(*w, "historial")->click();
    HistorialClaves* h = w->historial();
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->findChild<QLabel*>("vacio")->isHidden());
    EXPECT_TRUE(filas(*h).isEmpty());

    boton(*h, "Generar otra")->click();
    const QList<Contrasenas::Anotada> uno = Contrasenas::historial();
    ASSERT_EQ(uno.size(), 1);
    EXPECT_EQ(filas(*h), QStringList{uno[0].clave});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), uno[0].clave);
    EXPECT_EQ(uno[0].fecha.aQDateTime().toLocalTime().date(), QDate::currentDate());
    EXPECT_FALSE(HistorialClaves::hora(QTime(10, 32, 42)).contains("42")) << "a short time shows no seconds";
    // In the app's language, whatever the session's: "15 dic 2026", never "15 Dec 2026".
    const QDateTime diciembre(QDate(2026, 12, 15), QTime(10, 32));
    const QString fecha = HistorialClaves::fecha(Fecha::desde(diciembre));
    EXPECT_TRUE(fecha.startsWith(QStringLiteral("15 ") + Idioma::app().monthName(12, QLocale::ShortFormat) + QStringLiteral(" 2026, ")))
        << fecha.toStdString();

    // "Generar una ahora" in the tab: the sheet, open already, does not re-read.
    hallar<QPushButton>(*w, "generar")->click();
    EXPECT_EQ(Contrasenas::historial().size(), 2);
    EXPECT_EQ(filas(*h).size(), 1);

    QGuiApplication::clipboard()->setText("otra cosa");
    boton(*h, "Copiar")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), uno[0].clave);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(Contrasenas::kFormatoOculto), "secret");

    boton(*h, "Olvidar todo")->click();
    EXPECT_TRUE(filas(*h).isEmpty());
    EXPECT_FALSE(Llavero::leerDatos(Contrasenas::cuentaHistorial()));

    boton(*h, "Listo")->click();
    ASSERT_TRUE(apoyo::esperar([&] { return !w->historial(); }, 2000));
    hallar<QPushButton>(*w, "historial")->click();
    ASSERT_TRUE(w->historial());
    EXPECT_TRUE(filas(*w->historial()).isEmpty());
    EXPECT_FALSE(w->historial()->findChild<QLabel*>("vacio")->isHidden());
}

TEST_F(HistorialAjustesT, TheGeneratorUsesTheRulesAsTheTabLeavesThem) {
    auto w = ventana();
    hallar<QSpinBox>(*w, "largo")->setValue(12);
    hallar<QComboBox>(*w, "terminaCon")->setCurrentIndex(3);
    auto* simbolos = hallar<QLineEdit>(*w, "simbolos");
    simbolos->clear();
    QTest::keyClicks(simbolos, "@");
    hallar<QPushButton>(*w, "generar")->click();
    const QString p = QGuiApplication::clipboard()->text();
    EXPECT_EQ(p.size(), 12);
    EXPECT_TRUE(p.endsWith("@@@")) << p.toStdString();
    EXPECT_EQ(Contrasenas::historial().value(0).clave, p);
}

// --- Copy button ---------------------------------------------------------------------------

TEST(BotonCopiarT, CopiesTheCurrentValueAndMarksSecretsConcealed) {
    QString valor;
    BotonCopiar secreto(true, [&] { return valor; });
    BotonCopiar claro(false, [&] { return valor; });
    EXPECT_EQ(secreto.toolTip(), "Copiar contraseña");
    EXPECT_EQ(claro.toolTip(), "Copiar");

    QGuiApplication::clipboard()->setText("antes");
    QSignalSpy rechazos(&secreto, &BotonCopiar::rechazado);
    secreto.click();
    EXPECT_EQ(rechazos.count(), 1);
    EXPECT_FALSE(secreto.copiado());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "antes");

    valor = "s3creto";
    secreto.click();
    EXPECT_TRUE(secreto.copiado());
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(d->text(), "s3creto");
    EXPECT_EQ(d->data(Contrasenas::kFormatoOculto), "secret");

    valor = "publico";  // asked for again at each click
    claro.click();
    d = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(d->text(), "publico");
    EXPECT_FALSE(d->hasFormat(Contrasenas::kFormatoOculto));

    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(apoyo::esperar([&] { return !secreto.copiado(); }, 3000));
    EXPECT_GE(t.elapsed(), BotonCopiar::kMarcaMs - 200);
}
