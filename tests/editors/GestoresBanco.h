#pragma once
// A fresh address book over a private folder for the managers' tests, with its own
// settings and a sync engine without a cloud container; alerts are collected, not shown.
#include "addressbook/Libreta.h"
#include "app/Aviso.h"
#include "platform/Preferencias.h"
#include "support/Apoyo.h"
#include "support/Modales.h"
#include "sync/Nube.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']'; }

class GestoresBanco : public ::testing::Test {
protected:
    void SetUp() override {
        prefs = std::make_unique<Preferencias>(tmp.archivo(QStringLiteral("preferencias.json")));
        nube = std::make_unique<Nube>(Nube::Entorno{[this] { return tmp.archivo(QStringLiteral("datos")); }, nullptr, false});
        lib = std::make_unique<Libreta>(
            Libreta::Entorno{tmp.archivo(QStringLiteral("datos")), prefs.get(), {}, false, false});
        nube->fijarLibreta(lib.get());
        Aviso::fijarDestino([this](const QString& t) { avisos << t; });
    }
    void TearDown() override {
        Aviso::fijarDestino({});
        EXPECT_EQ(apoyo::pendientes(), 0u) << "a dialog the test answered never showed";
        apoyo::olvidarPendientes();
        nube->fijarLibreta(nullptr);
        lib->esperarEscritura();
        lib.reset();
    }

    Servidor entrada(const QString& nombre, const QString& grupo = {}) {
        Servidor s;
        s.nombre = nombre;
        s.host = nombre + QStringLiteral(".ejemplo");
        s.grupo = grupo;
        lib->guardar(s);
        return s;
    }

    // The texts of the labels named `nombre` inside a widget, in order.
    static QStringList textos(QWidget* w, const QString& nombre) {
        QStringList r;
        for (QLabel* l : w->findChildren<QLabel*>(nombre)) r << l->text();
        return r;
    }
    static QPushButton* boton(QWidget* w, const QString& texto) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == texto) return b;
        return nullptr;
    }
    // Clicks the button of that text in a modal answer.
    static void pulsar(QWidget* w, const QString& texto) {
        QPushButton* b = boton(w, texto);
        ASSERT_NE(b, nullptr) << texto.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Answers a name prompt with `texto` (replacing what it holds) and "Aceptar"; keeps what
    // it showed.
    static void responderNombre(const QString& texto, QString* mensaje = nullptr, QString* inicial = nullptr) {
        apoyo::responder(QStringLiteral("pedirNombre"), [=](QWidget* d) {
            auto* campo = d->findChild<QLineEdit*>(QStringLiteral("nombre"));
            if (mensaje) *mensaje = d->findChild<QLabel*>(QStringLiteral("mensaje"))->text();
            if (inicial) *inicial = campo->text();
            campo->setText(texto);
            pulsar(d, QStringLiteral("Aceptar"));
        });
    }
    static void cancelarNombre() {
        apoyo::responder(QStringLiteral("pedirNombre"), [](QWidget* d) { pulsar(d, QStringLiteral("Cancelar")); });
    }
    // Answers a confirmation with the button `texto`; keeps its text and informative text.
    static void confirmar(const QString& texto, QString* mensaje = nullptr, QString* informativo = nullptr) {
        apoyo::responder(QStringLiteral("confirmarBorrado"), [=](QWidget* w) {
            auto* caja = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(caja, nullptr);
            if (mensaje) *mensaje = caja->text();
            if (informativo) *informativo = caja->informativeText();
            pulsar(caja, texto);
        });
    }
    // A right click on the list row whose widget shows `texto` in a label.
    static void menuEnFila(QListWidget* lista, const QString& texto) {
        for (int i = 0; i < lista->count(); ++i) {
            QWidget* w = lista->itemWidget(lista->item(i));
            if (!w) continue;
            for (QLabel* l : w->findChildren<QLabel*>())
                if (l->text() == texto) {
                    const QPoint p = lista->visualItemRect(lista->item(i)).center();
                    QContextMenuEvent e(QContextMenuEvent::Mouse, p, lista->viewport()->mapToGlobal(p));
                    QApplication::sendEvent(lista->viewport(), &e);
                    return;
                }
        }
        ADD_FAILURE() << "no row shows " << texto.toStdString();
    }

    apoyo::CarpetaTemporal tmp;
    std::unique_ptr<Preferencias> prefs;
    std::unique_ptr<Nube> nube;
    std::unique_ptr<Libreta> lib;
    QStringList avisos;
};
