#include "capture/Despachador.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Libreta.h"
#include "app/AcercaDe.h"
#include "app/UpdateController.h"
#include "app/ActualizacionPendiente.h"
#include "app/Notificaciones.h"
#include "capture/Captura.h"
#include "capture/Entrada.h"
#include "capture/EscenarioEsquema.h"
#include "capture/EscenariosArrastre.h"
#include "capture/EscenariosBarra.h"
#include "capture/EscenariosEnLinea.h"
#include "capture/EscenariosFichas.h"
#include "capture/EscenariosMenus.h"
#include "capture/EscenariosSFTP.h"
#include "capture/EscenariosTerminal.h"
#include "capture/Guion.h"
#include "capture/Reporte.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Despachador {

namespace {

const QStringList kTitulos = {
    QStringLiteral("Torvel producción"), QStringLiteral("kelda4 logs"), QStringLiteral("Cantera"),
    QStringLiteral("Velor bot"),         QStringLiteral("Ferno 17"),    QStringLiteral("NAS"),
    QStringLiteral("Alvastro"),          QStringLiteral("monitor")};

std::optional<Servidor> servidorLlamado(const QString& nombre) {
    for (const Servidor& s : Libreta::compartida().servidores())
        if (s.nombre == nombre) return s;
    return std::nullopt;
}

Sesiones& sesiones() { return Sesiones::compartidas(); }

void abrirLocal() { sesiones().abrir(std::nullopt); }

void titular(const QString& titulo) {
    Panel* panel = sesiones().panel();
    Pestana* p = panel ? panel->pestanaActiva() : nullptr;
    if (!p) return;
    p->fijarTitulo(titulo);
    p->fijarTituloManual(true);
}

void publicar(const QString& nombre) { Notificaciones::compartidas().publicar(nombre); }

bool abrirSFTPSiExiste(const QString& nombre) {
    const std::optional<Servidor> s = servidorLlamado(nombre);
    if (s) sesiones().abrirSFTP(*s);
    return s.has_value();
}

// A window of the app other than the main one is on show: the sheet or panel a scenario
// asked for.
bool otraVentanaMostrada() {
    QWidget* principal = Captura::ventanaPrincipal();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != principal && Captura::mostrada(w)) return true;
    return false;
}

// The sheet a scenario asked for is on show with the keyboard in its field: the editors put
// it there when they open, and the picture shows it.
bool hojaConFoco() {
    QWidget* principal = Captura::ventanaPrincipal();
    const QWidget* foco = QApplication::focusWidget();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != principal && Captura::mostrada(w) && foco && foco->window() == w) return true;
    return false;
}

// Every tab's shell has drawn its prompt, `n` tabs at least.
bool shellsListos(int n) {
    const QList<Pestana*> lista = sesiones().pestanas();
    return lista.size() >= n && std::all_of(lista.begin(), lista.end(), Captura::shellListo);
}

bool es(const QString& e, std::initializer_list<const char*> nombres) {
    return std::any_of(nombres.begin(), nombres.end(), [&](const char* n) { return e == QLatin1String(n); });
}

void arrancarEscenario(const QString& e) {
    if (e == QLatin1String("local")) {
        abrirLocal();
        EscenariosTerminal::pasos(e);
    } else if (e == QLatin1String("editor")) {
        publicar(QStringLiteral("nuevoServidor"));
        Captura::finCuando(hojaConFoco);
    } else if (e == QLatin1String("terminal")) {
        publicar(QStringLiteral("nuevaTerminal"));
        Captura::finCuando(hojaConFoco);
    } else if (es(e, {"guardar", "guardar-ocupada"})) {
        abrirLocal();
        EscenariosTerminal::pasos(e);
    } else if (es(e, {"cambios", "dividir"})) {
        abrirLocal();
        abrirLocal();
        abrirSFTPSiExiste(QStringLiteral("torvel1"));
        EscenariosTerminal::pasos(e);
    } else if (e == QLatin1String("titulos")) {
        for (int i = 0; i < 3; ++i) {
            abrirLocal();
            titular(kTitulos[i]);
        }
        EscenariosTerminal::pasos(e);
    } else if (e == QLatin1String("falla")) {
        Servidor s;  // a new id and the current time
        s.nombre = QStringLiteral("Servidor que falla");
        s.host = QStringLiteral("127.0.0.1");
        s.puerto = 1;
        sesiones().abrir(s);
        EscenariosTerminal::pasos(e);
    } else if (es(e, {"reabrir", "unir", "unir-der", "unir-cerrar"})) {
        abrirLocal();
        abrirLocal();
        EscenariosTerminal::pasos(e);
    } else if (e == QLatin1String("menus")) {
        EscenariosMenus::menus();
        Captura::fin();
    } else if (e == QLatin1String("dos")) {
        abrirSFTPSiExiste(QStringLiteral("torvel1"));
        EscenariosSFTP::dos();
    } else if (es(e, {"clics", "fichas"})) {
        for (const QString& t : kTitulos) {
            abrirLocal();
            titular(t);
        }
        abrirSFTPSiExiste(QStringLiteral("torvel1"));
        EscenariosFichas::pasos(e);
    } else if (e == QLatin1String("barra")) {
        abrirLocal();
        EscenariosFichas::pasos(e);
    } else if (es(e, {"sftpops", "sftpdrag", "sftpclics", "avance", "orden"})) {
        if (abrirSFTPSiExiste(QStringLiteral("Cantera"))) {
            if (e == QLatin1String("sftpops")) EscenariosSFTP::sftpops();
            else if (e == QLatin1String("sftpclics")) EscenariosSFTP::sftpclics();
            else if (e == QLatin1String("orden")) EscenariosSFTP::orden();
            else if (e == QLatin1String("sftpdrag")) EscenariosArrastre::sftpdrag();
            else EscenariosArrastre::avance();
        } else {
            Captura::fin();
        }
    } else if (e == QLatin1String("arrastre")) {
        const std::optional<Servidor> cantera = servidorLlamado(QStringLiteral("Cantera"));
        if (const std::optional<Servidor> torvel = servidorLlamado(QStringLiteral("torvel1")); cantera && torvel) {
            sesiones().abrirSFTP(*cantera);
            EscenariosArrastre::arrastre(*torvel);
        } else {
            Captura::fin();
        }
    } else if (e == QLatin1String("migas")) {
        if (abrirSFTPSiExiste(QStringLiteral("Cantera"))) {
            EscenariosArrastre::migas();
        } else {
            Reporte::di(QStringLiteral("sin Cantera en la libreta"));
            Captura::fin();
        }
    } else if (e == QLatin1String("web-terminal")) {
        for (const char* t : {"web-01", "db-principal", "staging-api"}) {
            abrirLocal();
            titular(QString::fromLatin1(t));
        }
        EscenariosMenus::webTerminal();
    } else if (e == QLatin1String("web-sftp")) {
        if (abrirSFTPSiExiste(QStringLiteral("web-01"))) EscenariosSFTP::webSftp();
    } else if (e == QLatin1String("web-grupos")) {
        publicar(QStringLiteral("abrirGrupos"));
    } else if (e == QLatin1String("actualizacion")) {
        abrirLocal();
        EscenariosMenus::actualizacion();
    } else if (es(e, {"actualizacion-reiniciar", "actualizacion-salir"})) {
        abrirLocal();
        ActualizacionPendiente::compartida().esperar(QStringLiteral("9.9.9"), [] { Captura::salir(); });
        EscenariosMenus::saliendo(e);
    } else if (e == QLatin1String("acerca")) {
        AcercaDe::mostrar([] { UpdateController::shared().checkForUpdates(); });
        EscenariosMenus::acerca();
    } else if (e == QLatin1String("plegar")) {
        EscenariosBarra::plegar();
    } else if (e == QLatin1String("grupos")) {
        EscenariosBarra::grupos();
    } else if (e == QLatin1String("esquema")) {
        EscenarioEsquema::arrancar();
    } else if (e == QLatin1String("angosta")) {
        EscenariosMenus::angosta();
    } else if (e == QLatin1String("claves")) {
        Captura::claves();
    } else if (e == QLatin1String("revision")) {
        Captura::revision();
    } else if (e == QLatin1String("llavesio")) {
        Captura::llavesio();
    } else if (e == QLatin1String("muchas")) {
        Captura::muchas(kTitulos);
        Captura::finCuando([] { return shellsListos(int(kTitulos.size()) + 1); });
    } else if (e == QLatin1String("benchmark")) {
        Captura::benchmark();
    } else if (e.startsWith(QLatin1String("ssh:")) || e.startsWith(QLatin1String("sftp:"))) {
        Captura::abrirNombrado(e);
    } else if (e == QLatin1String("llaves")) {
        publicar(QStringLiteral("abrirLlaves"));
        Captura::finCuando(otraVentanaMostrada);
    } else {
        // Any other name, the empty one included, starts nothing: only the end snapshot follows.
        Captura::fin();
    }
}

}  // namespace

double esperaFinal(const QString& e) {
    if (es(e, {"cambios", "clics", "plegar"})) return 60;
    if (e == QLatin1String("benchmark")) return 900;
    if (e.startsWith(QLatin1String("web-"))) return 600;
    if (e == QLatin1String("fichas")) return 300;
    if (e == QLatin1String("barra")) return 8;
    if (e == QLatin1String("orden")) return 14;
    if (es(e, {"grupos", "esquema"})) return 60;
    if (es(e, {"sftpops", "arrastre", "sftpdrag", "sftpclics", "avance", "migas"})) return 120;
    if (e.startsWith(QLatin1String("ssh:")) || e.startsWith(QLatin1String("sftp:"))) return 9;
    if (es(e, {"dividir", "dos", "unir", "unir-der", "unir-cerrar", "titulos", "falla", "guardar", "guardar-ocupada"}))
        return 9;
    return 3.5;
}

bool correHastaLaEspera(const QString& e) {
    // They report, tick or answer the photo channel until the run ends; clics quits by itself
    // before, unless it has no chips to click.
    return es(e, {"benchmark", "fichas", "clics", "migas", "sftpclics"}) || e.startsWith(QLatin1String("web-"));
}

QString rutaFoto(const QString& ruta, int i) {
    if (i == 0) return ruta;
    QString r = ruta;
    return r.replace(QStringLiteral(".png"), QStringLiteral("-%1.png").arg(i));
}

bool escribirFoto(QWidget* ventana, const QString& ruta) { return escribirPNG(ventana->grab(), ruta); }

bool escribirPNG(const QPixmap& foto, const QString& ruta) {
    if (foto.isNull()) return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!foto.save(&buffer, "PNG")) return false;
    // Pictures may show hosts and terminal contents: the owner's alone, and never written
    // through a link someone else left at the path.
    const QByteArray nombre = QFile::encodeName(ruta);
    const int fd = ::open(nombre.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool bien = ::fchmod(fd, 0600) == 0;
    const char* p = png.constData();
    qsizetype falta = png.size();
    while (bien && falta > 0) {
        const ssize_t n = ::write(fd, p, size_t(falta));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) bien = false;
        else {
            p += n;
            falta -= n;
        }
    }
    return ::close(fd) == 0 && bien;
}

void fotoFinal(const QString& ruta) {
    // The app's windows, the visible ones only: the main window first, as it was made before
    // anything it opened, then the rest in the order they were made. Qt may give a sheet its
    // native window before the main window gets its own, so that order alone would not do.
    const QWindowList orden = QGuiApplication::allWindows();
    QWidget* principal = Captura::ventanaPrincipal();
    QList<QWidget*> ventanas;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) ventanas << w;
    std::stable_sort(ventanas.begin(), ventanas.end(), [&](QWidget* a, QWidget* b) {
        if ((a == principal) != (b == principal)) return a == principal;
        return orden.indexOf(a->windowHandle()) < orden.indexOf(b->windowHandle());
    });
    // Told as a span of this process's own steady clock: whoever measures a run reads how long
    // the scenario lasted, not when its reading got round to the line (the trace's stamps
    // count from an origin that moves with the user's actions).
    Depuracion::marca(QStringLiteral("captura: foto final a %1 ms del despachador").arg(Captura::desdeArranque()));
    for (int i = 0; i < ventanas.size(); ++i) escribirFoto(ventanas[i], rutaFoto(ruta, i));
    Captura::salir();
}

void ejecutar(const QString& ruta) {
    Captura::marcarArranque();
    // The moment the scenario's times count from, for whoever measures a run.
    Depuracion::marca(QStringLiteral("captura: despachador"));
    const QString e = Captura::escenario();
    arrancarEscenario(e);
    if (correHastaLaEspera(e)) Captura::fin();
    const int espera = int(esperaFinal(e) * 1000);
    // A late last step is waited for only while every server the scenario talks to has
    // answered something: one that has said nothing in all this time holds nothing.
    auto listo = [] { return Captura::terminado() || !Captura::sinRespuesta().isEmpty(); };
    Captura::cuandoTras(espera, listo, int(kLimiteFinal * 1000), [ruta](bool) {
        if (!Captura::terminado())
            if (const QString callado = Captura::sinRespuesta(); !callado.isEmpty())
                Captura::sello(QStringLiteral("sin respuesta de ") + callado);
        fotoFinal(ruta);
    });
}

}  // namespace Despachador
