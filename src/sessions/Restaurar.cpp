/*
 * Saves the open panels and their tabs, the tile layout, the orientation and the window frame to a
 * JSON file, and rebuilds them at start-up. Each record type writes and reads its own JSON object,
 * and any bad field or nested record rejects the whole session. arrancar runs once: it first
 * restores a file that was not saved as clean, then saves every three seconds, and writes only
 * when the text has changed. The window frame is kept as "{{x, y}, {w, h}}" text, with y measured
 * up from the bottom of the primary screen. A restored frame is fitted inside an available screen
 * area, and fitted again once the window manager has drawn its border.
 */
#include "sessions/Restaurar.h"

#include "addressbook/Depuracion.h"
#include "addressbook/LectorJson.h"
#include "platform/Escritor.h"
#include "platform/Preferencias.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/NavegadorLocal.h"
#include "app/Ventana.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

const QString kArchivo = QStringLiteral("sesion.json");


}  // namespace

// --- Saved records ---

QJsonObject EstadoPestana::json() const {
    // These fields are always written; each UUID is added only when present, so on reading a
    // missing key leaves it empty.
    QJsonObject o{
        {QStringLiteral("sftp"), sftp},
        {QStringLiteral("titulo"), titulo},
        {QStringLiteral("tituloManual"), tituloManual},
        {QStringLiteral("directorio"), directorio},
        {QStringLiteral("rutaIzquierda"), rutaIzquierda},
        {QStringLiteral("rutaDerecha"), rutaDerecha},
    };
    if (servidor) o.insert(QStringLiteral("servidor"), textoUUID(*servidor));
    if (izquierda) o.insert(QStringLiteral("izquierda"), textoUUID(*izquierda));
    if (derecha) o.insert(QStringLiteral("derecha"), textoUUID(*derecha));
    return o;
}

std::optional<EstadoPestana> EstadoPestana::desdeJson(const QJsonObject& o) {
    EstadoPestana e;
    LectorJson l{o};
    l.uuid("servidor", e.servidor);
    l.booleano("sftp", e.sftp);
    l.texto("titulo", e.titulo);
    l.booleano("tituloManual", e.tituloManual);
    l.texto("directorio", e.directorio);
    l.uuid("izquierda", e.izquierda);
    l.uuid("derecha", e.derecha);
    l.texto("rutaIzquierda", e.rutaIzquierda);
    l.texto("rutaDerecha", e.rutaDerecha);
    // Every field goes through the same reader, and its ok flag is checked only once at the end,
    // so one bad field drops the whole tab.
    if (!l.ok) return std::nullopt;
    return e;
}

QJsonObject EstadoPanel::json() const {
    QJsonArray lista;
    for (const EstadoPestana& p : pestanas) lista << p.json();
    // The active index is written as a double because JSON numbers are doubles.
    return {{QStringLiteral("pestanas"), lista}, {QStringLiteral("activa"), double(activa)}};
}

std::optional<EstadoPanel> EstadoPanel::desdeJson(const QJsonObject& o) {
    EstadoPanel e;
    LectorJson l{o};
    for (const QJsonValue& v : l.lista("pestanas")) {
        std::optional<EstadoPestana> p = v.isObject() ? EstadoPestana::desdeJson(v.toObject()) : std::nullopt;
        // A single malformed tab rejects the whole panel, and through the same check in
        // EstadoSesion::desdeJson, the whole session.
        if (!p) return std::nullopt;
        e.pestanas << *p;
    }
    l.entero("activa", e.activa);
    if (!l.ok) return std::nullopt;
    return e;
}

QJsonObject EstadoSesion::json() const {
    QJsonArray lista;
    for (const EstadoPanel& p : paneles) lista << p.json();
    return {
        {QStringLiteral("paneles"), lista},
        {QStringLiteral("panelActivo"), double(panelActivo)},
        {QStringLiteral("vertical"), vertical},
        {QStringLiteral("mosaico"), QJsonArray::fromStringList(mosaico)},
        {QStringLiteral("orientacion"), orientacion},
        {QStringLiteral("ventana"), ventana},
        {QStringLiteral("limpio"), limpio},
    };
}

std::optional<EstadoSesion> EstadoSesion::desdeJson(const QJsonObject& o) {
    EstadoSesion e;
    LectorJson l{o};
    for (const QJsonValue& v : l.lista("paneles")) {
        std::optional<EstadoPanel> p = v.isObject() ? EstadoPanel::desdeJson(v.toObject()) : std::nullopt;
        if (!p) return std::nullopt;
        e.paneles << *p;
    }
    l.entero("panelActivo", e.panelActivo);
    l.booleano("vertical", e.vertical);
    for (const QJsonValue& v : l.lista("mosaico")) {
        // A tile entry that is not a string rejects the session.
        if (!v.isString()) return std::nullopt;
        e.mosaico << v.toString();
    }
    l.texto("orientacion", e.orientacion);
    l.texto("ventana", e.ventana);
    l.booleano("limpio", e.limpio);
    if (!l.ok) return std::nullopt;
    return e;
}

// The output is deterministic, so guardar can spot an unchanged session by comparing bytes with
// the last write.
QByteArray EstadoSesion::codificar() const { return QJsonDocument(json()).toJson(QJsonDocument::Indented); }

std::optional<EstadoSesion> EstadoSesion::decodificar(const QByteArray& datos) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(datos, &error);
    // Text that does not parse, or whose top level is not an object, gives nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return desdeJson(doc.object());
}

// --- Window frame text ---

namespace {
double altoPantallaPrincipal() {
    QScreen* s = QGuiApplication::primaryScreen();
    // With no primary screen the height is 0, so stored y values become negative bottoms.
    return s ? s->geometry().height() : 0;
}
}  // namespace

// Example on a 1080 px tall primary screen: m = (100, 50, 800, 600) gives yAbajo = 1080 − 650 =
// 430, and the text "{{100, 430}, {800, 600}}".
QString textoDeMarco(const QRect& m) {
    const double yAbajo = altoPantallaPrincipal() - (m.y() + m.height());
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(QString::number(m.x()), QString::number(yAbajo), QString::number(m.width()), QString::number(m.height()));
}

std::optional<QRect> marcoDeTexto(const QString& texto) {
    static const QRegularExpression numero(QStringLiteral("[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?"));
    QList<double> v;
    // Takes the first four numbers whatever the punctuation around them. "{{100, 430}, {800,
    // 600}}" on a 1080 px screen gives y = 1080 − (430 + 600) = 50, so the result is QRect(100,
    // 50, 800, 600).
    for (auto it = numero.globalMatch(texto); it.hasNext() && v.size() < 4;) v << it.next().captured().toDouble();
    if (v.size() < 4) return std::nullopt;
    const double y = altoPantallaPrincipal() - (v[1] + v[3]);
    return QRect(int(std::lround(v[0])), int(std::lround(y)), int(std::lround(v[2])), int(std::lround(v[3])));
}

namespace {

QList<QRect> areasDisponibles() {
    QList<QRect> areas;
    // Available geometry leaves out the space that panels and docks reserve, so fitted windows
    // avoid them.
    for (QScreen* s : QGuiApplication::screens()) areas << s->availableGeometry();
    return areas;
}

// What the window manager draws around the window (title bar, edges); none before it has.
QMargins bordeDe(const QWidget* w) {
    const QRect f = w->frameGeometry(), g = w->geometry();
    // Each side is the gap between the outer frame and the client area; before the window manager
    // frames the window, all four are zero.
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

// On X11 the window manager frames a window after it is shown, and only then is the frame's
// size known: the title bar pushed a window as tall as the screen below its bottom edge. The
// window is fitted again once the frame is there; a window manager that draws none leaves
// nothing to do, and the watch ends after a while.
class Reencaje : public QObject {
public:
    // Parented to the window so it goes with it; if no border ever appears, it deletes itself
    // after five seconds.
    explicit Reencaje(QWidget* w) : QObject(w), w_(w) {
        w->installEventFilter(this);
        QTimer::singleShot(5000, this, [this] { deleteLater(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Move && e->type() != QEvent::Resize) return false;
        const QMargins borde = bordeDe(w_);
        // Moves and resizes that come before the border is known are let through, and the watch
        // goes on.
        if (borde.isNull()) return false;
        // The filter comes off before the refit, so the move and resize caused by setGeometry do
        // not bring it back here.
        w_->removeEventFilter(this);
        const QRect encajado = encajarMarco(w_->geometry(), areasDisponibles(), borde);
        if (encajado != w_->geometry()) {
            // Not from inside the window system's own event: on the next turn.
            QTimer::singleShot(0, w_, [w = w_, encajado] {
                w->setGeometry(encajado);
                Depuracion::marca(QStringLiteral("ventana: marco reencajado %1,%2 %3x%4")
                                      .arg(encajado.x()).arg(encajado.y()).arg(encajado.width()).arg(encajado.height()));
            });
        }
        // At most one refit per watch.
        deleteLater();
        return false;
    }

private:
    QWidget* w_;
};

}  // namespace

// Picks the area that overlaps the framed window most, and among equal overlaps the one nearest
// the frame's centre (squared distance, 0 inside). It then shrinks the frame to fit that area
// minus the border and slides it inside. Example: area (0,0,1920,1080) with a 30 px top border
// gives dentro = (0,30,1920,1050). A frame (100,500,800,700) keeps its size, x stays 100, and y
// clamps to 30+1050−700 = 380.
QRect encajarMarco(const QRect& marco, const QList<QRect>& areas, const QMargins& borde) {
    if (areas.isEmpty()) return marco;
    const QRect exterior = marco.marginsAdded(borde);
    auto distancia = [&](const QRect& a) {
        const QPoint c = exterior.center();
        const int dx = std::max({a.left() - c.x(), 0, c.x() - a.right()});
        const int dy = std::max({a.top() - c.y(), 0, c.y() - a.bottom()});
        return qint64(dx) * dx + qint64(dy) * dy;
    };
    QRect area = areas.first();
    // mejorComun starts at −1, so the first area is taken even when no area overlaps.
    qint64 mejorComun = -1, mejorDistancia = 0;
    for (const QRect& a : areas) {
        const QRect comun = a.intersected(exterior);
        const qint64 superficie = comun.isEmpty() ? 0 : qint64(comun.width()) * comun.height();
        const qint64 d = distancia(a);
        if (superficie > mejorComun || (superficie == mejorComun && d < mejorDistancia)) {
            mejorComun = superficie;
            mejorDistancia = d;
            area = a;
        }
    }
    const QRect dentro = area.marginsRemoved(borde);
    // The max(1, …) keeps the clamp bounds in order when the border is larger than the area.
    const int ancho = std::clamp(marco.width(), 1, std::max(1, dentro.width()));
    const int alto = std::clamp(marco.height(), 1, std::max(1, dentro.height()));
    // The upper bound never drops below the area's left or top edge, so a frame wider than the
    // area is pinned there.
    const int x = std::clamp(marco.x(), dentro.left(), std::max(dentro.left(), dentro.left() + dentro.width() - ancho));
    const int y = std::clamp(marco.y(), dentro.top(), std::max(dentro.top(), dentro.top() + dentro.height() - alto));
    return QRect(x, y, ancho, alto);
}

QWidget* ventanaDeSesion() {
    if (QWidget* w = Ventana::principal()) return w;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isWindow() || !w->isVisible()) continue;
        // Without the main window, the first visible resizable top-level window is used;
        // fixed-size dialogs are skipped.
        if (w->minimumSize() == w->maximumSize()) continue;  // not resizable
        return w;
    }
    return nullptr;
}

// --- Restauracion ---

Restauracion::Restauracion(Sesiones& sesiones) : sesiones_(sesiones) {}

// The timer is made without a parent, so it is deleted here.
Restauracion::~Restauracion() { delete temporizador_; }

bool Restauracion::reabrirAlIniciar() const {
    const Preferencias* p = sesiones_.vecinos().preferencias;
    // Reopening is on when there are no preferences or the key is unset.
    return p ? p->booleano(QStringLiteral("reabrirPestanas"), true) : true;
}

QString Restauracion::archivo() const {
    const QString carpeta = sesiones_.vecinos().carpeta ? sesiones_.vecinos().carpeta() : QString();
    return QDir(carpeta).filePath(kArchivo);
}

// Restoring comes before the first save, because that save overwrites the file that pendiente
// reads. Periodic saves are marked not clean, so a session that ends without a clean save reopens
// next time.
void Restauracion::arrancar() {
    if (listo_) return;
    listo_ = true;
    if (std::optional<EstadoSesion> e = pendiente()) aplicar(*e);
    temporizador_ = new QTimer;
    temporizador_->setInterval(3000);
    QObject::connect(temporizador_, &QTimer::timeout, [this] { guardar(false); });
    temporizador_->start();
    guardar(false);
}

EstadoSesion Restauracion::estadoActual(bool limpio) {
    EstadoSesion e;
    for (const QUuid& id : sesiones_.mosaico()) e.mosaico << textoUUID(id);
    e.orientacion = textoDe(sesiones_.orientacion());
    qint64 panelActivo = -1;
    for (Panel* panel : sesiones_.paneles()) {
        EstadoPanel ep;
        qint64 activa = -1;
        for (Pestana* p : panel->pestanas()) {
            // Finished tabs are not saved, and a panel left empty is dropped. Active indices count
            // only what is kept: with tabs A (finished), B and C (active), B and C are saved with
            // activa = 1. A missing active tab gives 0.
            if (p->terminada()) continue;
            if (panel->activa() && p->id() == *panel->activa()) activa = ep.pestanas.size();
            ep.pestanas << foto(p);
        }
        if (ep.pestanas.isEmpty()) continue;
        ep.activa = std::max<qint64>(activa, 0);
        if (panel->id() == sesiones_.panelActivo()) panelActivo = e.paneles.size();
        e.paneles << ep;
    }
    e.panelActivo = std::max<qint64>(panelActivo, 0);
    // vertical is always written false; the layout direction travels in orientacion.
    e.vertical = false;
    // The frame is read only from a window wider than 300 px; otherwise the last frame kept is
    // written again.
    if (QWidget* w = ventanaDeSesion(); w && w->geometry().width() > 300) ultimoMarco_ = textoDeMarco(w->geometry());
    e.ventana = ultimoMarco_;
    e.limpio = limpio;
    return e;
}

void Restauracion::guardar(bool limpio) {
    if (!listo_) return;
    const QByteArray texto = estadoActual(limpio).codificar();
    if (texto == ultimo_) return;
    const QString ruta = archivo();
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    // Only a save that reached the disk counts: after a failed write the next save tries
    // again, even when the session has not changed since.
    if (Escritor::guardar(ruta, texto)) ultimo_ = texto;
}

EstadoPestana Restauracion::foto(const Pestana* p) const {
    EstadoPestana e;
    if (p->servidor()) {
        e.servidor = p->servidor()->id;
        // A tab whose entry a twin merge removed reopens as the entry that stays.
        if (const auto& sucesor = sesiones_.vecinos().sucesor)
            if (const std::optional<Servidor> queda = sucesor(*p->servidor())) e.servidor = queda->id;
    }
    e.sftp = p->tipo() == TipoPestana::sftp;
    e.titulo = p->titulo();
    e.tituloManual = p->tituloManual();
    e.directorio = p->directorio();
    // A left pane is saved as its server and path, or else as its local folder. A right pane is
    // saved only when it shows a server.
    if (e.sftp) {
        if (const ClienteSFTP* c = p->sftpIzquierda()) {
            e.izquierda = c->servidor().id;
            e.rutaIzquierda = c->ruta();
        } else if (const NavegadorLocal* l = p->local()) {
            e.rutaIzquierda = l->ruta().toLocalFile();
        }
        if (const ClienteSFTP* c = p->sftpDerecha()) {
            e.derecha = c->servidor().id;
            e.rutaDerecha = c->ruta();
        }
    }
    return e;
}

// Gives nothing for a tab whose saved server is no longer among the known servers. It also gives
// nothing for a file browser with no server in the tab or either pane. Otherwise it builds the
// tab, which starts its process.
Pestana* Restauracion::pestana(const EstadoPestana& e) {
    std::optional<Servidor> servidor;
    if (e.servidor) {
        const QList<Servidor> todos = sesiones_.vecinos().servidores ? sesiones_.vecinos().servidores() : QList<Servidor>();
        for (const Servidor& s : todos)
            if (s.id == *e.servidor) { servidor = s; break; }
        if (!servidor) return nullptr;
    }
    if (e.sftp && !servidor && !e.izquierda && !e.derecha) return nullptr;
    auto* p = new Pestana(servidor, e.sftp ? TipoPestana::sftp : TipoPestana::terminal, e.directorio, sesiones_);
    if (e.sftp) p->restaurarSFTP(e.izquierda, e.derecha, e.rutaIzquierda, e.rutaDerecha);
    // Only a manual, non-empty title is restored; any other tab titles itself.
    if (e.tituloManual && !e.titulo.isEmpty()) {
        p->fijarTitulo(e.titulo);
        p->fijarTituloManual(true);
    }
    return p;
}

std::optional<EstadoSesion> Restauracion::pendiente() const {
    QFile f(archivo());
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    std::optional<EstadoSesion> e = EstadoSesion::decodificar(f.readAll());
    // An unreadable file, JSON that does not decode, a clean flag or a session with zero tabs all
    // give nothing to restore.
    if (!e || e->limpio) return std::nullopt;
    qsizetype total = 0;
    for (const EstadoPanel& p : e->paneles) total += p.pestanas.size();
    if (total == 0) return std::nullopt;
    return e;
}

void Restauracion::aplicar(const EstadoSesion& e) {
    QList<Panel*> nuevos;
    for (const EstadoPanel& ep : e.paneles) {
        auto* panel = new Panel;
        QList<Pestana*> tabs;
        for (const EstadoPestana& et : ep.pestanas)
            if (Pestana* p = pestana(et)) tabs << p;
        // Tabs that cannot be rebuilt are skipped, and a panel left with none is deleted.
        if (tabs.isEmpty()) {
            delete panel;
            continue;
        }
        panel->fijarPestanas(tabs);
        // The saved index is clamped into what was rebuilt: activa 3 with two tabs rebuilt selects
        // the second.
        panel->fijarActiva(tabs[std::clamp<qint64>(ep.activa, 0, tabs.size() - 1)]->id());
        nuevos << panel;
    }
    // With no panel rebuilt, the current panels and the kept frame stay as they were.
    if (nuevos.isEmpty()) return;
    const QUuid activo = nuevos[std::clamp<qint64>(e.panelActivo, 0, nuevos.size() - 1)]->id();
    sesiones_.reemplazarPaneles(nuevos, activo,
                                e.orientacion == QLatin1String("vertical") ? Orientacion::vertical : Orientacion::horizontal);
    sesiones_.anunciar();
    // Kept so a save made before the window is wider than 300 px still writes the saved frame.
    ultimoMarco_ = e.ventana;
    if (e.ventana.isEmpty()) return;
    const std::optional<QRect> marco = marcoDeTexto(e.ventana);
    // A frame that does not parse, is 300 px wide or less, or touches no screen leaves the window
    // where it is.
    if (!marco || marco->width() <= 300) return;
    bool enPantalla = false;
    for (QScreen* s : QGuiApplication::screens())
        if (s->geometry().intersects(*marco)) enPantalla = true;
    if (!enPantalla) return;
    // Runs on a later turn of the event loop, with whichever window ventanaDeSesion finds then.
    QTimer::singleShot(0, [m = *marco] {
        if (QWidget* w = ventanaDeSesion()) {
            // Saved on a bigger screen, or with another arrangement of screens: brought back
            // whole, inside the screen it lands on.
            const QRect encajado = encajarMarco(m, areasDisponibles(), bordeDe(w));
            w->setGeometry(encajado);
            Depuracion::marca(QStringLiteral("ventana: marco restaurado %1,%2 %3x%4")
                                  .arg(encajado.x()).arg(encajado.y()).arg(encajado.width()).arg(encajado.height()));
            w->update();
            // With no border yet, fitting used zero margins, so Reencaje fits the window again
            // once the border is known.
            if (bordeDe(w).isNull()) new Reencaje(w);
        }
    });
}
