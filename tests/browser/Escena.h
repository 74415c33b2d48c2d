#pragma once
// A file-browser tab on screen for one test: a fresh session model (the sessions tests'
// bench), a local folder with a few entries where local panes start, the tab's browser in a
// window of its own, and the window's double-click watcher.
#include "app/Monitores.h"
#include "browser/BarraTransferencias.h"
#include "browser/BarraRuta.h"
#include "browser/NavegadorSFTP.h"
#include "browser/PanelArchivos.h"
#include "browser/PanelTabla.h"
#include "sessions/Banco.h"
#include "support/Apoyo.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/NavegadorLocal.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>
#include <memory>

struct Escena {
    Banco b;
    std::unique_ptr<MonitoresVentana> monitores;
    QWidget ventana;
    Pestana* p = nullptr;
    NavegadorSFTP* nav = nullptr;

    Escena() {
        QDir d(b.tmp.ruta());
        d.mkpath(QStringLiteral("izq/carpeta"));
        d.mkpath(QStringLiteral("der"));
        b.tmp.escribir(QStringLiteral("izq/b.txt"), "bbbb");
        b.tmp.escribir(QStringLiteral("izq/a.txt"), "aa");
        b.tmp.escribir(QStringLiteral("izq/carpeta/dentro.txt"), "x");
        b.prefs().fijar(QStringLiteral("carpetaLocal"), ruta(QStringLiteral("izq")));
        Arrastre::selecciones().clear();
    }
    ~Escena() { Arrastre::selecciones().clear(); }

    QString ruta(const QString& rel) const { return b.tmp.archivo(rel); }

    // Opens a file-browser tab for a server; `soloLocal` turns its right side to this machine
    // before anything is shown, so nothing connects.
    void abrir(const Servidor& s, bool soloLocal) {
        b.libreta << s;
        b.s().abrirSFTP(s);
        p = b.s().pestanas().last();
        if (soloLocal) p->fijarSftpDerecha(nullptr);
        nav = static_cast<NavegadorSFTP*>(p->vistaSFTP());
        auto* caja = new QVBoxLayout(&ventana);
        caja->setContentsMargins(0, 0, 0, 0);
        caja->addWidget(nav);
        ventana.resize(1100, 600);
        monitores = std::make_unique<MonitoresVentana>(b.s());
        ventana.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&ventana));
        esperarLocales();
    }
    // Local panes read their folders on a pool thread: a test looks once they are shown.
    void esperarLocales() {
        EXPECT_TRUE(apoyo::esperar([this] {
            for (NavegadorLocal* l : {p->local(), p->localDerecha()})
                if (l && l->cargando()) return false;
            return true;
        }, 60000));
    }
    void abrirLocal() {
        Servidor s;
        s.host = QStringLiteral("nadie.invalid");
        abrir(s, true);
    }

    PanelTabla* panel(bool izquierdo) const { return nav->lado(izquierdo)->panel(); }
    TablaArchivos* tabla(bool izquierdo) const { return panel(izquierdo)->tabla(); }
    QStringList nombres(bool izquierdo) const {
        QStringList r;
        for (const Remoto& e : tabla(izquierdo)->modelo()->filas()) r << e.nombre;
        return r;
    }
    BarraRuta* barraRuta(bool izquierdo) const { return panel(izquierdo)->findChild<BarraRuta*>(); }

    // A double click as the window system delivers it: to the window first.
    void dobleClic(QWidget* w, QPoint enW) { apoyo::dobleClic(w, enW); }
    void dobleClicFila(bool izquierdo, int fila) {
        TablaArchivos* t = tabla(izquierdo);
        dobleClic(t->viewport(), t->visualRect(t->modelo()->index(fila, 0)).center());
    }
    void seleccionar(bool izquierdo, const QStringList& nombres) {
        TablaArchivos* t = tabla(izquierdo);
        t->clearSelection();
        const QList<Remoto>& filas = t->modelo()->filas();
        for (int i = 0; i < filas.size(); ++i)
            if (nombres.contains(filas.at(i).nombre))
                t->selectionModel()->select(t->modelo()->index(i, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};
