#pragma once
// Answering modal dialogs and popup menus from a test, as a person would: the test queues
// what to do with the next dialog of a given object name, then calls the code that runs the
// dialog's modal loop. Answers are taken in the order they were queued.
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace apoyo {

namespace detalle {
struct Respuesta {
    QString nombre;  // object name of the dialog, or of the popup menu
    std::function<void(QWidget*)> accion;
    bool menu = false;
};
inline std::deque<Respuesta>& cola() {
    static std::deque<Respuesta> c;
    return c;
}
inline QTimer& vigia() {
    static QTimer* t = [] {
        auto* r = new QTimer(qApp);
        r->setInterval(5);
        QObject::connect(r, &QTimer::timeout, [] {
            static QPointer<QWidget> ajeno;
            static QElapsedTimer desde;
            if (cola().empty()) return;
            const Respuesta& siguiente = cola().front();
            QWidget* w = siguiente.menu ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
            if (!w || !w->isVisible()) return;
            if (w->objectName() != siguiente.nombre) {
                // Another dialog holds the loop: after a while, close it and say so, rather
                // than leave the test waiting for ever.
                if (ajeno != w) {
                    ajeno = w;
                    desde.start();
                } else if (desde.elapsed() > 5000 && !w->inherits("QMenu") && !siguiente.menu) {
                    ADD_FAILURE() << "unexpected dialog " << w->objectName().toStdString() << " while waiting for "
                                  << siguiente.nombre.toStdString();
                    w->close();
                }
                return;
            }
            const Respuesta r = cola().front();
            cola().pop_front();
            // Out of this timer's own slot: the answer may open the next dialog, whose loop
            // needs this timer to fire again.
            QTimer::singleShot(0, w, [r, p = QPointer<QWidget>(w)] {
                if (p) r.accion(p);
            });
        });
        return r;
    }();
    return *t;
}
}  // namespace detalle

// Does `accion` with the next modal dialog named `nombre` once it shows.
inline void responder(const QString& nombre, std::function<void(QWidget*)> accion) {
    detalle::cola().push_back({nombre, std::move(accion), false});
    detalle::vigia().start();
}

// Picks the entry titled `texto` of the next popup menu named `nombre` once it shows.
inline void elegirDelMenu(const QString& nombre, const QString& texto) {
    detalle::cola().push_back({nombre,
                               [texto](QWidget* w) {
                                   auto* menu = qobject_cast<QMenu*>(w);
                                   ASSERT_NE(menu, nullptr);
                                   QAction* elegida = nullptr;
                                   QStringList vistas;
                                   for (QAction* a : menu->actions()) {
                                       vistas << a->text();
                                       if (a->text() == texto) elegida = a;
                                   }
                                   EXPECT_NE(elegida, nullptr) << vistas.join(QLatin1Char('|')).toStdString();
                                   if (!elegida) {
                                       menu->close();
                                       return;
                                   }
                                   // Through the menu's own keys, so its loop reports the choice.
                                   menu->setActiveAction(elegida);
                                   QTest::keyClick(menu, Qt::Key_Return);
                               },
                               true});
    detalle::vigia().start();
}

// Answers still waiting (a test that ends with some left expected dialogs that never came).
inline std::size_t pendientes() { return detalle::cola().size(); }
inline void olvidarPendientes() { detalle::cola().clear(); }

}  // namespace apoyo
