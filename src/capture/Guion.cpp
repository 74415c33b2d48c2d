#include "capture/Guion.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Libreta.h"
#include "app/Salida.h"
#include "capture/Entrada.h"
#include "capture/Limpieza.h"
#include "platform/CarpetaPrivada.h"
#include "platform/Rutas.h"
#include "platform/EmuladorTerminal.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Conexiones.h"
#include "transfer/Transferencias.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <limits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace Captura {

namespace {

void siguiente(const std::shared_ptr<QList<Paso>>& pasos, qsizetype i) {
    if (i >= pasos->size()) return;
    // Each continuation runs at most once, so a model that calls back twice cannot run a
    // step again.
    auto usada = std::make_shared<bool>(false);
    (*pasos)[i]([pasos, i, usada] {
        if (*usada) return;
        *usada = true;
        siguiente(pasos, i + 1);
    });
}

}  // namespace

void correrGuion(QList<Paso> pasos) {
    auto lista = std::make_shared<QList<Paso>>(std::move(pasos));
    QTimer::singleShot(0, QCoreApplication::instance(), [lista] { siguiente(lista, 0); });
}

Paso hacer(std::function<void()> f) {
    return [f = std::move(f)](const Sigue& sigue) {
        f();
        sigue();
    };
}

void cuando(std::function<bool()> listo, int limiteMs, std::function<void(bool)> paso) {
    auto reloj = std::make_shared<QElapsedTimer>();
    reloj->start();
    auto mirar = std::make_shared<std::function<void()>>();
    // The function holds itself only through the timer's copy, so it ends with the wait.
    *mirar = [reloj, limiteMs, listo = std::move(listo), paso = std::move(paso), debil = std::weak_ptr(mirar)] {
        const bool ya = listo();
        if (ya || reloj->elapsed() >= limiteMs) {
            paso(ya);
            return;
        }
        if (auto m = debil.lock()) QTimer::singleShot(50, QCoreApplication::instance(), [m] { (*m)(); });
    };
    QTimer::singleShot(0, QCoreApplication::instance(), [mirar] { (*mirar)(); });
}

namespace {

QElapsedTimer& arranque() {
    static QElapsedTimer reloj;
    return reloj;
}

}  // namespace

void marcarArranque() {
    if (!arranque().isValid()) arranque().start();
}

qint64 desdeArranque() { return arranque().isValid() ? arranque().elapsed() : 0; }

namespace {

// Runs `paso` once `reloj` reads `ms` or more. A coarse timer may fire up to 5 % early, and
// any timer a little early on some systems: what counts is the clock, so an early firing only
// waits again for what is left.
void alLlegar(const std::function<qint64()>& reloj, qint64 ms, std::function<void()> paso) {
    const qint64 falta = ms - reloj();
    if (falta <= 0) return paso();
    QTimer::singleShot(int(std::min<qint64>(falta, std::numeric_limits<int>::max())), Qt::PreciseTimer, QCoreApplication::instance(),
                       [reloj, ms, paso = std::move(paso)]() mutable { alLlegar(reloj, ms, std::move(paso)); });
}

// The same on the dispatcher's clock.
void alLlegar(qint64 ms, std::function<void()> paso) { alLlegar(desdeArranque, ms, std::move(paso)); }

}  // namespace

void tras(int ms, std::function<void()> paso) {
    auto reloj = std::make_shared<QElapsedTimer>();
    reloj->start();
    alLlegar([reloj] { return reloj->elapsed(); }, ms, std::move(paso));
}

void cuandoTras(int ms, std::function<bool()> listo, int limiteMs, std::function<void(bool)> paso) {
    alLlegar(ms, [limiteMs, listo = std::move(listo), paso = std::move(paso)] { cuando(listo, limiteMs, paso); });
}

void trasPausa(int ms, std::function<bool()> listo, int limiteMs, std::function<void(bool)> paso) {
    cuandoTras(int(desdeArranque()) + ms, std::move(listo), limiteMs, std::move(paso));
}

void alEstarTras(int ms, std::function<bool()> listo, std::function<void()> paso) {
    cuandoTras(ms, std::move(listo), kEsperaMaxima, [paso = std::move(paso)](bool) { paso(); });
}

namespace {

// Tick k, due at `momento` on the dispatcher's clock.
void tic(qint64 momento, int k, int ms, const QString& nombre, const std::shared_ptr<std::function<bool()>>& paso) {
    alLlegar(momento, [momento, k, ms, nombre, paso] {
        // One reading for the trace and the next tick's time, so that the two cannot differ.
        const qint64 empezo = std::max(momento, desdeArranque());
        if (!nombre.isEmpty())
            Depuracion::marca(QStringLiteral("captura: tic %1 %2 a %3 ms del despachador").arg(nombre).arg(k).arg(empezo));
        if ((*paso)()) tic(empezo + ms, k + 1, ms, nombre, paso);
    });
}

}  // namespace

void cada(qint64 primero, int ms, const QString& nombre, std::function<bool()> paso) {
    tic(primero, 1, ms, nombre, std::make_shared<std::function<bool()>>(std::move(paso)));
}

void sello(const QString& que) {
    Depuracion::marca(QStringLiteral("captura: %1 a %2 ms del despachador").arg(que).arg(desdeArranque()));
}

void trasCambio(std::function<QString()> valor, std::function<void()> accion, std::function<bool()> asentado, int pausaMs,
                int limiteMs, std::function<void(bool)> paso) {
    const QString antes = valor();
    accion();
    QTimer::singleShot(pausaMs, QCoreApplication::instance(),
                       [antes, valor = std::move(valor), asentado = std::move(asentado), limiteMs, paso = std::move(paso)] {
                           cuando([antes, valor, asentado] { return valor() != antes && asentado(); }, limiteMs, paso);
                       });
}

namespace {

bool& marcaFin() {
    static bool hecho = false;
    return hecho;
}

}  // namespace

void fin() {
    if (marcaFin()) return;
    marcaFin() = true;
    sello(QStringLiteral("fin"));
}

bool terminado() { return marcaFin(); }

void finCuando(std::function<bool()> listo) { cuando(std::move(listo), kEsperaMaxima, [](bool) { fin(); }); }

namespace {

struct Aguardados {
    QList<QPointer<ClienteSFTP>> clientes;
    QList<QPointer<Pestana>> pestanas;
};

Aguardados& aguardados() {
    static Aguardados a;
    return a;
}

}  // namespace

void aguardar(QPointer<ClienteSFTP> c) {
    if (c && !aguardados().clientes.contains(c)) aguardados().clientes << c;
}

void aguardar(QPointer<Pestana> p) {
    if (p && !aguardados().pestanas.contains(p)) aguardados().pestanas << p;
}

bool respondio(const ClienteSFTP& c) {
    // ssh makes the shared connection's socket only once the server has let it in; a listing
    // that came back has the folder the server resolved (the client starts at ".").
    const QString socket = Conexiones::socket(c.conectable());
    return (!socket.isEmpty() && QFileInfo::exists(socket)) || c.ruta() != QLatin1String(".");
}

bool respondio(const Pestana& p) {
    if (!p.servidor() || p.servidor()->esLocal || p.terminada() || p.falla() || p.autenticada()) return true;
    // Before the server's first words ssh writes nothing: anything on the screen (a host key or
    // password question, a banner, a failure) came after them.
    const EmuladorTerminal* v = p.vista();
    return v && !v->modelo().textoPantalla().trimmed().isEmpty();
}

QString sinRespuesta() {
    for (const QPointer<Pestana>& p : aguardados().pestanas)
        if (p && !respondio(*p)) return p->servidor()->titulo();
    // A client at rest waits on nobody: a server that refused it has answered the step.
    for (const QPointer<ClienteSFTP>& c : aguardados().clientes)
        if (c && c->ocupado() && !respondio(*c)) return c->servidor().titulo();
    return {};
}

bool mostrada(const QWidget* ventana) {
    return ventana && ventana->isVisible() && ventana->windowHandle() && ventana->windowHandle()->isExposed();
}

bool shellListo(const Pestana* p) {
    const EmuladorTerminal* v = p ? p->vista() : nullptr;
    return v && v->pidHijo() > 0 && !v->modelo().textoPantalla().trimmed().isEmpty();
}

bool indicadorALaVista(const Pestana* p) {
    const EmuladorTerminal* v = p ? p->vista() : nullptr;
    if (!v || v->pidHijo() <= 0) return false;
    const EmuladorTerminalModelo& m = v->modelo();
    const PosicionTerminal c = m.cursor();
    if (c.columna <= 0) return false;
    const int fila = m.lineasHistorial() + c.fila;
    return !m.texto(PosicionTerminal{0, fila}, PosicionTerminal{c.columna - 1, fila}).trimmed().isEmpty();
}

std::function<bool()> pantallaQuieta(std::function<const Pestana*()> cual) {
    auto antes = std::make_shared<std::optional<std::pair<QString, PosicionTerminal>>>();
    return [cual = std::move(cual), antes] {
        const Pestana* p = cual();
        const EmuladorTerminal* v = p ? p->vista() : nullptr;
        if (!v) return false;
        const std::pair ahora{v->modelo().textoPantalla(), v->modelo().cursor()};
        const bool igual = *antes == ahora;
        *antes = ahora;
        return igual;
    };
}

QString ultimaLinea(const Pestana* p) {
    const EmuladorTerminal* v = p ? p->vista() : nullptr;
    if (!v) return {};
    const QStringList filas = v->modelo().textoPantalla().split(QLatin1Char('\n'));
    for (auto f = filas.crbegin(); f != filas.crend(); ++f)
        if (const QString t = f->trimmed(); !t.isEmpty()) return t;
    return {};
}

namespace {

QString sinBlancos(const QString& t) {
    QString r;
    r.reserve(t.size());
    for (const QChar c : t)
        if (!c.isSpace()) r += c;
    return r;
}

}  // namespace

bool ordenTerminada(const Pestana* p, const QString& orden, const QString& salida, const QString& indicador) {
    const EmuladorTerminal* v = p ? p->vista() : nullptr;
    return v && ordenTerminadaEn(v->modelo().textoPantalla(), orden, salida, indicador);
}

bool ordenTerminadaEn(const QString& texto, const QString& orden, const QString& salida, const QString& indicador) {
    const QString prompt = sinBlancos(indicador);
    const QString escrita = sinBlancos(orden);
    if (prompt.isEmpty() || escrita.isEmpty()) return false;
    const QString pantalla = sinBlancos(texto);
    const qsizetype i = pantalla.lastIndexOf(escrita);
    if (i < 0 || !pantalla.endsWith(prompt)) return false;
    const qsizetype desde = i + escrita.size();
    return pantalla.indexOf(sinBlancos(salida), desde) >= 0 && pantalla.size() - prompt.size() >= desde;
}

Paso listar(QPointer<ClienteSFTP> c, const QString& ruta) {
    return [c, ruta](const Sigue& sigue) {
        if (c) c->listar(ruta, sigue);
    };
}

Paso crearCarpeta(QPointer<ClienteSFTP> c, const QString& nombre) {
    return [c, nombre](const Sigue& sigue) {
        if (c) c->crearCarpeta(nombre, sigue);
    };
}

Paso subir(QPointer<ClienteSFTP> c, const QList<QUrl>& urls) {
    return [c, urls](const Sigue& sigue) {
        if (c) Transferencias::subir(*c, urls, sigue);
    };
}

Paso crearPropia(QPointer<ClienteSFTP> c, const QString& padre, const QString& nombre, std::shared_ptr<bool> creada) {
    return [c, padre, nombre, creada](const Sigue& sigue) {
        if (!c) return;
        *creada = false;
        if (c->ruta() != padre) return sigue();
        // Written down before it is asked for: a run cut while the server makes it still
        // removes it. The name is this run's own, so nothing else can go with it.
        const QString ruta = padre + u'/' + nombre;
        const QString clave = Limpieza::claveRemota(*c, ruta);
        Limpieza::anotar(clave, Limpieza::borrarRemota(*c, ruta));
        c->crearCarpeta(nombre, [c, creada, sigue, clave] {
            *creada = c && !c->error();
            if (!*creada) Limpieza::tachar(clave);
            sigue();
        });
    };
}

Paso borrarPropia(QPointer<ClienteSFTP> c, const QString& padre, const QString& nombre, std::shared_ptr<bool> creada) {
    return [c, padre, nombre, creada](const Sigue& sigue) {
        if (!c) return;
        if (!*creada) return sigue();
        Remoto r;
        r.nombre = nombre;
        r.ruta = padre + u'/' + nombre;
        r.esDir = true;
        const QString clave = Limpieza::claveRemota(*c, r.ruta);
        c->borrar({r}, [c, clave, sigue] {
            // Gone: nothing left to undo. A removal that failed is tried again on the way out.
            if (c && !c->error()) Limpieza::tachar(clave);
            sigue();
        });
    };
}

std::optional<Servidor> servidorDemo(const QString& nombre) {
    for (const Servidor& s : Libreta::compartida().servidores())
        if (s.nombre == nombre) return s;
    return std::nullopt;
}

Pestana* pestanaActiva() {
    Panel* panel = Sesiones::compartidas().panel();
    return panel ? panel->pestanaActiva() : nullptr;
}

QString carpetaPrivada() {
    static const QString ruta = [] {
        // Held for as long as the process lives: a run killed outright leaves a folder that
        // the next start knows for a dead one's and removes.
        CarpetaPrivada hecha(Rutas::temporal(), QStringLiteral("pellmora-captura-"));
        if (!hecha.valida()) return QString();
        const QString r = hecha.conservar();
        Limpieza::anotar(QStringLiteral("privada"), [r] { Transferencias::borrarArbol(r); });
        return r;
    }();
    return ruta;
}

QString enPrivada(const QString& nombre) {
    const QString base = carpetaPrivada();
    // Without the private folder nothing may be written anywhere else: a path that exists nowhere.
    if (base.isEmpty()) return QStringLiteral("/nonexistent/pellmora-captura/") + nombre;
    return QDir(base).filePath(nombre);
}

void escribirArchivo(const QString& ruta, const QByteArray& datos) {
    QSaveFile f(ruta);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(datos);
    f.commit();
}

namespace {

bool debajoDePrivada(const QString& ruta) {
    const QString base = carpetaPrivada();
    return !base.isEmpty() && QDir::cleanPath(ruta).startsWith(base + QLatin1Char('/'));
}

}  // namespace

void borrarPrivada(const QString& ruta) {
    if (!debajoDePrivada(ruta)) return;
    const QString limpia = QDir::cleanPath(ruta);
    // A link or a file goes itself; only a real folder is emptied first.
    const QFileInfo info(limpia);
    if (info.isSymLink() || (info.exists() && !info.isDir())) QFile::remove(limpia);
    else Transferencias::borrarArbol(limpia);
}

void carpetaNueva(const QString& ruta) {
    if (!debajoDePrivada(ruta)) return;
    borrarPrivada(ruta);
    QDir().mkpath(ruta);
}

QString nombreUnico(const QString& base) {
    const quint64 n = QRandomGenerator::system()->generate64();
    return base + QLatin1Char('-') + QString::number(n, 16).rightJustified(16, QLatin1Char('0'));
}

const Remoto* entradaLlamada(const ClienteSFTP& c, const QString& nombre) {
    for (const Remoto& e : c.entradas())
        if (e.nombre == nombre) return &e;
    return nullptr;
}

QString enUnaLinea(const QString& texto) {
    QString r = texto;
    r.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    r.replace(u'\n', u' ');
    r.replace(u'\r', u' ');
    return r;
}

QString textoO(const std::optional<QString>& texto, const QString& siNo) {
    return texto ? enUnaLinea(*texto) : siNo;
}

QString errorO(const ClienteSFTP& c, const QString& siNo) { return textoO(c.error(), siNo); }

QString separador() { return QStringLiteral(" \u00B7 "); }

QStringList nombres(const QList<Remoto>& entradas) {
    QStringList r;
    for (const Remoto& e : entradas) r << e.nombre;
    return r;
}

QRectF enPantalla(QWidget* vista, const QRect& r) { return QRectF(vista->mapToGlobal(r.topLeft()), QSizeF(r.size())); }

void activarAplicacion() {
    if (QWidget* w = ventanaPrincipal()) {
        w->raise();
        w->activateWindow();
    }
}

void salir(int estado) {
    sello(QStringLiteral("salida"));
    Salida::sinPreguntar(estado);
}

void terminarYa(int estado) {
    sello(QStringLiteral("salida"));
    std::_Exit(estado);
}

}  // namespace Captura
