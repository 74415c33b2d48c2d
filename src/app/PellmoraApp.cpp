#include "app/PellmoraApp.h"

#include "platform/Paquete.h"

#include <QApplication>
#include <QMainWindow>
#include <QPalette>
#include <QStyleFactory>

namespace PellmoraApp {

void aplicarAparienciaOscura() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor fondo(0x1e, 0x1e, 0x1e), base(0x16, 0x16, 0x16), texto(0xe6, 0xe6, 0xe6);
    const QColor boton(0x2b, 0x2b, 0x2b), acento(0x2f, 0x7d, 0xf6);
    p.setColor(QPalette::Window, fondo);
    p.setColor(QPalette::WindowText, texto);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, fondo);
    p.setColor(QPalette::ToolTipBase, boton);
    p.setColor(QPalette::ToolTipText, texto);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Text, texto);
    p.setColor(QPalette::Button, boton);
    p.setColor(QPalette::ButtonText, texto);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, acento);
    p.setColor(QPalette::Highlight, acento);
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (auto rol : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(QPalette::Disabled, rol, QColor(0x70, 0x70, 0x70));
    QApplication::setPalette(p);
}

int ejecutar(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellmora"));
    QApplication::setOrganizationDomain(QStringLiteral("pellmora.mx"));
    QApplication::setApplicationVersion(Paquete::version());
    QApplication::setDesktopFileName(Paquete::identificador());
    aplicarAparienciaOscura();

    QMainWindow ventana;
    ventana.setWindowTitle(QStringLiteral("Pellmora"));
    ventana.resize(1100, 700);
    ventana.show();
    return app.exec();
}

}  // namespace PellmoraApp
