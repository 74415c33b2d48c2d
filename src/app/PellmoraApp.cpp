#include "app/PellmoraApp.h"

#include "addressbook/Libreta.h"
#include "app/ActualizacionPendiente.h"
#include "app/Atajos.h"
#include "app/Aviso.h"
#include "app/ContenidoPrincipal.h"
#include "app/Ventana.h"
#include "capture/Captura.h"
#include "editors/EditorServidor.h"
#include "platform/Paquete.h"
#include "platform/Texto.h"
#include "sessions/Restaurar.h"
#include "sessions/Sesiones.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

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

QWidget* hacerVentanaPrincipal() {
    auto* ventana = new QWidget;
    ventana->setWindowTitle(QStringLiteral("Pellmora"));
    auto* capa = new QVBoxLayout(ventana);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->addWidget(new ContenidoPrincipal(ContenidoPrincipal::Entorno::delSistema(), ventana));
    Ventana::configurar(ventana);
    ventana->resize(1100, 700);
    return ventana;
}

void simularActualizacion(ActualizacionPendiente& pendiente, Restauracion& restauracion, const QString& version) {
    Restauracion* r = &restauracion;
    pendiente.fijarInstalar([r, version] {
        r->fijarConservarAlSalir(false);
        Aviso::mostrar(Texto::t("Simulación: aquí Pellmora se reiniciaría para instalar la ") + version);
    });
    pendiente.fijarVersion(version);
}

void alTerminar(Restauracion& restauracion) {
    restauracion.guardar(restauracion.conservarAlSalir() ? false : !restauracion.reabrirAlIniciar());
}

int ejecutar(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellmora"));
    QApplication::setOrganizationDomain(QStringLiteral("pellmora.mx"));
    QApplication::setApplicationVersion(Paquete::version());
    QApplication::setDesktopFileName(Paquete::identificador());
    aplicarAparienciaOscura();

    // The shared objects live for the whole run.
    Libreta::compartida();
    Sesiones& sesiones = Sesiones::compartidas();
    Atajos::compartidos();
    EditorServidor::registrar();

    if (!Captura::ruta() && qEnvironmentVariableIsSet("PELLMORA_SIMULAR_ACTUALIZACION"))
        simularActualizacion(ActualizacionPendiente::compartida(), sesiones.restauracion(),
                             qEnvironmentVariable("PELLMORA_SIMULAR_ACTUALIZACION"));

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&sesiones] { alTerminar(sesiones.restauracion()); });

    QWidget* ventana = hacerVentanaPrincipal();
    ventana->show();
    const int estado = app.exec();
    delete ventana;
    return estado;
}

}  // namespace PellmoraApp
