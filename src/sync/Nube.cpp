#include "sync/Nube.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Libreta.h"
#include "platform/Escritor.h"
#include "platform/Preferencias.h"
#include "platform/Rutas.h"
#include "platform/Paquete.h"
#include "platform/Texto.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// ---------------------------------------------------------------- bookkeeping file

QByteArray Nube::Memoria::codificar() const {
    QJsonArray p, b, e;
    for (const QString& k : pendientes) p.append(k);
    for (const QString& k : borrados) b.append(k);
    QStringList vistos(enCarpeta.cbegin(), enCarpeta.cend());
    vistos.sort();
    for (const QString& k : std::as_const(vistos)) e.append(k);
    QJsonObject f;
    for (auto it = fechasBorrado.constBegin(); it != fechasBorrado.constEnd(); ++it) f.insert(it.key(), it.value().segundos);

    // The record names are UUIDs: the archived fields of thousands of them are written
    // directly, in the bytes the JSON document of the whole would have.
    bool llanos = true;
    for (auto it = sistema.constBegin(); llanos && it != sistema.constEnd(); ++it) llanos = Texto::llanoEnJson(it.key());
    if (llanos) {
        qsizetype largo = 64;
        for (auto it = sistema.constBegin(); it != sistema.constEnd(); ++it)
            largo += it.key().size() + (it.value().size() + 2) / 3 * 4 + 6;
        QByteArray out;
        out.reserve(largo);
        out += "{\"borrados\":";
        out += QJsonDocument(b).toJson(QJsonDocument::Compact);
        if (!e.isEmpty()) {
            out += ",\"enCarpeta\":";
            out += QJsonDocument(e).toJson(QJsonDocument::Compact);
        }
        if (!f.isEmpty()) {
            out += ",\"fechasBorrado\":";
            out += QJsonDocument(f).toJson(QJsonDocument::Compact);
        }
        out += ",\"pendientes\":";
        out += QJsonDocument(p).toJson(QJsonDocument::Compact);
        out += ",\"sistema\":{";
        for (auto it = sistema.constBegin(); it != sistema.constEnd(); ++it) {
            if (it != sistema.constBegin()) out += ',';
            out += '"';
            out += it.key().toLatin1();
            out += "\":\"";
            out += it.value().toBase64();
            out += '"';
        }
        out += '}';
        if (token) {
            out += ",\"token\":\"";
            out += token->toBase64();
            out += '"';
        }
        out += '}';
        return out;
    }
    QJsonObject o;
    if (token) o.insert(QStringLiteral("token"), QString::fromLatin1(token->toBase64()));
    o.insert(QStringLiteral("pendientes"), p);
    o.insert(QStringLiteral("borrados"), b);
    QJsonObject s;
    for (auto it = sistema.constBegin(); it != sistema.constEnd(); ++it)
        s.insert(it.key(), QString::fromLatin1(it.value().toBase64()));
    o.insert(QStringLiteral("sistema"), s);
    if (!f.isEmpty()) o.insert(QStringLiteral("fechasBorrado"), f);
    if (!e.isEmpty()) o.insert(QStringLiteral("enCarpeta"), e);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {
std::optional<QByteArray> base64(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return *r;
}

std::optional<QSet<QString>> conjunto(const QJsonValue& v) {
    if (!v.isArray()) return std::nullopt;
    QSet<QString> out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString()) return std::nullopt;
        out.insert(e.toString());
    }
    return out;
}
}  // namespace

std::optional<Nube::Memoria> Nube::Memoria::decodificar(const QByteArray& json) {
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    Memoria m;
    const QJsonValue t = o.value(QStringLiteral("token"));
    if (!t.isUndefined() && !t.isNull()) {
        auto b = base64(t);
        if (!b) return std::nullopt;
        m.token = *b;
    }
    auto p = conjunto(o.value(QStringLiteral("pendientes")));
    auto d = conjunto(o.value(QStringLiteral("borrados")));
    const QJsonValue s = o.value(QStringLiteral("sistema"));
    if (!p || !d || !s.isObject()) return std::nullopt;
    m.pendientes = *p;
    m.borrados = *d;
    const QJsonObject so = s.toObject();
    for (auto it = so.constBegin(); it != so.constEnd(); ++it) {
        auto b = base64(it.value());
        if (!b) return std::nullopt;
        m.sistema.insert(it.key(), *b);
    }
    // An older file has no such list: every record it had seen in the folder is in `sistema`.
    if (auto v = conjunto(o.value(QStringLiteral("enCarpeta")))) m.enCarpeta = *v;
    else for (auto it = m.sistema.constBegin(); it != m.sistema.constEnd(); ++it) m.enCarpeta.insert(it.key());
    // Written by later versions only: an older file simply has no dates.
    const QJsonObject fo = o.value(QStringLiteral("fechasBorrado")).toObject();
    for (auto it = fo.constBegin(); it != fo.constEnd(); ++it)
        if (it.value().isDouble() && m.borrados.contains(it.key())) m.fechasBorrado.insert(it.key(), Fecha{it.value().toDouble()});
    return m;
}

// ---------------------------------------------------------------- engine

namespace {
const QString kZona = QStringLiteral("Libreta");
// A pass given up because the app quits: no status, no trace, nothing kept.
constexpr int kAbandonada = -1;
// The other platform's "distant past": earlier than every real edit.
constexpr Fecha kPasadoLejano{-63114076800.0};
}  // namespace

QString Nube::identificadorContenedor() {
    return QStringLiteral("iCloud.") + Paquete::identificador() + QStringLiteral(".libreta");
}

QString Nube::carpetaContenedor() { return Paquete::identificador() + QStringLiteral(".libreta"); }

Nube::Nube() : Nube(Entorno{}) {}

Nube::~Nube() {
    // A store call still under way (given up when the app quit) ends before the store goes;
    // the writer finishes what was asked of it.
    if (trabajador_.joinable()) trabajador_.join();
}

Nube::Nube(Entorno entorno, QObject* parent)
    : QObject(parent), carpeta_(std::move(entorno.carpeta)),
      preferencias_(entorno.preferencias), escritor_(std::make_unique<Escritor>()) {
    fijarLibreta(entorno.libreta);
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            esperarEscritura();
            // A pass under way when the app quits is given up where it waits.
            if (ocupada_) abandonada_ = true;
        });
    }
    if (!carpeta_) carpeta_ = [] { return Libreta::carpeta(); };
    estado_ = Texto::t("Sin carpeta de sincronización");
    permitida_ = entorno.disponible.value_or(true);
    programada_.setSingleShot(true);
    programada_.setInterval(1500);
    connect(&programada_, &QTimer::timeout, this, &Nube::empezarPaso);
    temporizador_.setInterval(120 * 1000);
    connect(&temporizador_, &QTimer::timeout, this, &Nube::empezarPaso);

    QFile f(archivo());
    if (f.open(QIODevice::ReadOnly)) {
        if (auto m = Memoria::decodificar(f.readAll())) memoria_ = std::move(*m);
    }
    configurar();
    if (permitida_)
        connect(&preferencias(), &Preferencias::cambio, this, [this](const QString& clave) {
            if (clave == claveCarpeta()) configurar();
        });
}

Nube& Nube::compartida() {
    static Nube* una = new Nube();
    return *una;
}

void Nube::fijarLibreta(Libreta* libreta) {
    for (const QMetaObject::Connection& c : std::as_const(escuchas_)) disconnect(c);
    escuchas_.clear();
    libreta_ = libreta;
    if (!libreta) return;
    escuchas_ << connect(libreta, &Libreta::marcadosPendientes, this, &Nube::marcarPendientes)
              << connect(libreta, &Libreta::marcadoBorrado, this, &Nube::marcarBorrado)
              << connect(libreta, &Libreta::arranque, this, &Nube::arrancar);
}

Libreta& Nube::libreta() { return libreta_ ? *libreta_ : Libreta::compartida(); }
Preferencias& Nube::preferencias() { return preferencias_ ? *preferencias_ : Preferencias::compartidas(); }

QString Nube::archivo() const { return QDir(carpeta_()).filePath(QStringLiteral("nube.json")); }

QString Nube::carpetaNube() const {
    if (!permitida_) return {};
    Preferencias& p = preferencias_ ? *preferencias_ : Preferencias::compartidas();
    const QString c = p.texto(claveCarpeta()).trimmed();
    return c.isEmpty() ? QString() : QDir::cleanPath(Rutas::expandirTilde(c));
}

void Nube::fijarEstado(const QString& texto) {
    if (estado_ == texto) return;
    estado_ = texto;
    Q_EMIT estadoCambiado();
}

void Nube::fijarOcupada(bool v) {
    if (ocupada_ == v) return;
    ocupada_ = v;
    Q_EMIT ocupadaCambiada();
}

// The container is present exactly while a folder is configured; the user may name, change
// or clear it while the app runs.
void Nube::configurar() {
    // The store is in use off this thread until the pass ends: the change waits for it.
    if (ocupada_) {
        reconfigurar_ = true;
        return;
    }
    const QString carpeta = carpetaNube();
    if (almacen_ && almacen_->carpeta() == carpeta) return;
    const bool habia = almacen_ != nullptr;
    const bool antes = disponible_;
    almacen_.reset();
    esperarCarpeta(false);
    // What was left alone belongs to the folder that is no longer this one's (or to the same
    // folder chosen again, whose next pass tells it again).
    if (!avisos_.isEmpty()) {
        avisos_.clear();
        Q_EMIT avisosCambiados();
    }
    disponible_ = !carpeta.isEmpty();
    if (disponible_) {
        almacen_ = std::make_unique<AlmacenRegistros>(carpeta, carpetaContenedor(), carpeta_(), this);
        connect(almacen_.get(), &AlmacenRegistros::notificacion, this, &Nube::notificacionRemota);
        // What was read from another folder says nothing of this one: start over there.
        if (habia && memoria_.token) {
            memoria_.token.reset();
            marcarTodoPendiente();
            recordar();
        }
    }
    if (!disponible_) {
        temporizador_.stop();
        programada_.stop();
        fijarEstado(Texto::t("Sin carpeta de sincronización"));
    } else if (arrancada_) {
        empezar();
    }
    if (antes != disponible_) Q_EMIT disponibleCambiado();
}

void Nube::arrancar() {
    arrancada_ = true;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) QTimer::singleShot(0, this, &Nube::empezarPaso);
        });
    if (!disponible_) {
        libreta().primeraSincronizacionLista();
        return;
    }
    empezar();
}

void Nube::empezar() {
    fijarEstado(Texto::t("Conectando con la carpeta de sincronización…"));
    // First start on this device: everything goes up. The file is written by the next mark
    // or the end of the next upload or download.
    if (!memoria_.token) marcarTodoPendiente();
    // The folder watch needs no registration with anyone: it always succeeds here.
    Q_EMIT registradaParaPush();
    temporizador_.start();
    QTimer::singleShot(0, this, &Nube::empezarPaso);
}

template <typename R>
class Nube::Fuera {
public:
    template <typename F>
    Fuera(Nube* nube, F f) : nube_(nube), f_(std::move(f)) {}
    // After the app quit, nothing more is asked of the folder.
    bool await_ready() const noexcept { return nube_->abandonada_; }
    void await_suspend(std::coroutine_handle<> paso) {
        auto r = r_;
        Nube* nube = nube_;
        nube_->trabajador_ = std::thread([nube, r, paso, f = std::move(f_)]() mutable {
            r->emplace(f());
            // The pass goes on as an event of this thread's, whichever loop runs it: the main
            // one, or a dialog's that opened meanwhile.
            QMetaObject::invokeMethod(
                nube, [nube, paso] {
                    nube->trabajador_.join();
                    paso.resume();
                },
                Qt::QueuedConnection);
        });
    }
    std::optional<R> await_resume() {
        if (nube_->abandonada_) return std::nullopt;
        return std::move(*r_);
    }

private:
    Nube* nube_;
    std::function<R()> f_;
    std::shared_ptr<std::optional<R>> r_ = std::make_shared<std::optional<R>>();
};

template <typename F>
Nube::Fuera<std::invoke_result_t<F>> Nube::fuera(F f) {
    return Fuera<std::invoke_result_t<F>>(this, std::move(f));
}

void Nube::terminarPaso() {
    // What the store's reads asked of its own thread (the watch of device folders it found)
    // is set up before the pass is over, so that the next change of another device is heard.
    if (almacen_) almacen_->vigilarAhora();
    fijarOcupada(false);
    if (std::exchange(reconfigurar_, false)) configurar();
}

void Nube::empezarPaso() {
    if (!disponible_ || ocupada_ || !almacen_ || abandonada_) return;
    // A pass asked for by whoever hears the last one end, from inside its last step, counts as
    // asked for while that one runs.
    if (paso_ && !paso_->terminada()) return;
    fijarOcupada(true);
    paso_.emplace(pasar());
    paso_->empezar();
}

void Nube::sincronizar() {
    if (!disponible_ || !almacen_ || abandonada_) return;
    auto esperarFin = [this] {
        if (!ocupada_) return;
        QEventLoop bucle;
        const QMetaObject::Connection c = connect(this, &Nube::ocupadaCambiada, &bucle, [this, &bucle] {
            if (!ocupada_) bucle.quit();
        });
        bucle.exec();
        disconnect(c);
    };
    // A pass under way (one a timer started) may have read the book and the folder before what
    // the caller wants taken: the caller's own pass comes after it.
    esperarFin();
    if (ocupada_ || abandonada_) return;  // the app is quitting
    empezarPaso();
    esperarFin();
}

Tarea<bool> Nube::pasar() {
    enCarpetaAlEmpezar_ = memoria_.enCarpeta;
    AlmacenRegistros* almacen = almacen_.get();
    // Even the account check touches the folder, which may be a hung mount.
    auto mirarCuenta = fuera([almacen] { return almacen->cuenta(); });
    const std::optional<AlmacenRegistros::Cuenta> cuenta = co_await mirarCuenta;
    if (!cuenta) {
        terminarPaso();
        co_return true;
    }
    if (*cuenta != AlmacenRegistros::Disponible) {
        fijarEstado(*cuenta == AlmacenRegistros::SinCuenta
                        ? Texto::t("Conecta la carpeta de sincronización para sincronizar")
                        : Texto::rellenar(Texto::t("Carpeta de sincronización no disponible (%lld)"),
                                          {QString::number(int(*cuenta))}));
        libreta().primeraSincronizacionLista();
        // A folder that is not there yet (a sync tool that has not made it, a share not yet
        // mounted): its coming is heard at once, not at the next poll.
        esperarCarpeta(*cuenta == AlmacenRegistros::SinCuenta);
        terminarPaso();
        co_return true;
    }
    esperarCarpeta(false);
    Tarea<std::optional<Error>> zona = prepararZona();
    std::optional<Error> e = co_await zona;
    if (!e) {
        Tarea<std::optional<Error>> subida = subir();
        e = co_await subida;
    }
    if (!e) {
        Tarea<std::optional<Error>> bajada = bajar();
        e = co_await bajada;
    }
    if (e && e->codigo == kAbandonada) {
        terminarPaso();
        co_return true;
    }
    contarAvisos();
    if (!e) {
        ultima_ = Fecha::ahora();
        Q_EMIT ultimaCambiada();
        fijarEstado(Texto::t("Sincronizada con la carpeta compartida"));
        libreta().primeraSincronizacionLista();
        Depuracion::marca(QStringLiteral("nube: sincronizada"));
        terminarPaso();
        co_return true;
    }
    fijarEstado(e->codigo == AlmacenRegistros::Rechazada
                    ? Texto::t("Sincronización: la carpeta tiene datos de una versión más nueva de Pellmora "
                               "(actualiza Pellmora en este equipo)")
                    : Texto::rellenar(Texto::t("Sincronización: %@"), {e->descripcion}));
    Depuracion::marca(QStringLiteral("nube: error ") + e->descripcion + QStringLiteral(" | userInfo={codigo: ") +
                      QString::number(e->codigo) + QStringLiteral("} | partial="));
    terminarPaso();
    co_return true;
}

// ---------------------------------------------------------------- zone, upload, conflicts

Tarea<std::optional<Nube::Error>> Nube::prepararZona() {
    if (memoria_.token) co_return std::nullopt;
    AlmacenRegistros* almacen = almacen_.get();
    auto hacerZona = fuera([almacen] {
        if (auto e = almacen->guardarZona(kZona)) return e;
        almacen->guardarSuscripcion(kZona, QStringLiteral("libreta-cambios"));  // a failure only costs the push
        return std::optional<Error>{};
    });
    const auto hecho = co_await hacerZona;
    if (!hecho) co_return Error{kAbandonada, {}, std::nullopt};
    co_return *hecho;
}

// One walk over the book for many keys: a pass over thousands of items must not look each
// one up in every list.
QHash<QString, std::pair<Nube::Registro, Fecha>> Nube::registrosDe(const QSet<QString>& claves) const {
    QHash<QString, std::pair<Registro, Fecha>> out;
    if (claves.isEmpty()) return out;
    Libreta& l = const_cast<Nube*>(this)->libreta();
    for (const Fragmento& f : l.fragmentos())
        if (const QString k = Libreta::claveDe(f); claves.contains(k) && !out.contains(k)) out.insert(k, {registro(f), f.modificado});
    for (const Grupo& g : l.gruposDeclarados())
        if (const QString k = Libreta::claveDe(g); claves.contains(k) && !out.contains(k)) out.insert(k, {registro(g), g.modificado});
    for (const Llave& x : l.llaves())
        if (const QString k = Libreta::claveDe(x); claves.contains(k) && !out.contains(k)) out.insert(k, {registro(x), x.modificado});
    QSet<QString> vistos;
    for (const Servidor& s : l.servidores()) {
        const QString k = Libreta::claveDe(s);
        if (!claves.contains(k) || vistos.contains(k)) continue;
        vistos.insert(k);
        if (!s.esLocal) out.insert(k, {registro(s), s.modificado});  // saved local terminals stay on this machine
    }
    return out;
}

QHash<QString, Fecha> Nube::modificadosDe(const QSet<QString>& claves) const {
    QHash<QString, Fecha> out;
    if (claves.isEmpty()) return out;
    Libreta& l = const_cast<Nube*>(this)->libreta();
    auto tomar = [&](const QString& k, Fecha f) {
        if (claves.contains(k) && !out.contains(k)) out.insert(k, f);
    };
    for (const Fragmento& f : l.fragmentos()) tomar(Libreta::claveDe(f), f.modificado);
    for (const Grupo& g : l.gruposDeclarados()) tomar(Libreta::claveDe(g), g.modificado);
    for (const Llave& k : l.llaves()) tomar(Libreta::claveDe(k), k.modificado);
    for (const Servidor& s : l.servidores()) tomar(Libreta::claveDe(s), s.modificado);
    return out;
}

Tarea<std::optional<Nube::Error>> Nube::subir() {
    QList<Registro> guardar;
    QHash<QString, Fecha> enviado;  // sync key -> the last-edit date that went up
    const auto registros = registrosDe(memoria_.pendientes);
    for (const QString& clave : memoria_.pendientes) {
        const auto r = registros.constFind(clave);
        if (r == registros.constEnd()) continue;  // nothing to send: stays pending
        enviado.insert(clave, r->second);
        guardar << r->first;
    }
    QStringList borrar;
    QList<Fecha> fechas;
    for (const QString& clave : memoria_.borrados) {
        borrar << nombre(clave);
        fechas << memoria_.fechasBorrado.value(clave, libreta().ahora());
    }
    if (guardar.isEmpty() && borrar.isEmpty()) co_return std::nullopt;

    AlmacenRegistros* almacen = almacen_.get();
    auto envio = fuera([almacen, guardar, borrar, fechas] {
        return almacen->modificar(kZona, guardar, borrar, AlmacenRegistros::Politica::SiNoCambio, fechas);
    });
    const auto primera = co_await envio;
    if (!primera) co_return Error{kAbandonada, {}, std::nullopt};
    const AlmacenRegistros::Resultado& res = *primera;
    if (res.error) co_return res.error;

    // The item may have been edited again while its record was on its way: its mark then
    // stays, so the newer edit goes up too.
    const QHash<QString, Fecha> ahora = modificadosDe(QSet<QString>(enviado.keyBegin(), enviado.keyEnd()));
    auto subido = [&](const Registro& r) {
        memoria_.sistema.insert(r.nombre, r.sistema());
        memoria_.enCarpeta.insert(r.nombre);
        const QString k = clave(r.tipo, r.nombre);
        if (!enviado.contains(k) || ahora.value(k) == enviado.value(k)) memoria_.pendientes.remove(k);
    };
    Libreta::LoteNube lote;
    QList<Registro> reintentar;
    for (qsizetype i = 0; i < res.guardados.size(); ++i) {
        const std::optional<Error>& e = res.guardados.at(i);
        const Registro& enviadoR = guardar.at(i);
        if (!e) {
            subido(res.comoQuedaron.at(i));
        } else if (e->codigo == AlmacenRegistros::RegistroCambiado && e->delServidor) {
            const Registro& servidor = *e->delServidor;
            const Fecha remota = servidor.fecha(QStringLiteral("modificado")).value_or(kPasadoLejano);
            const Fecha local = enviadoR.fecha(QStringLiteral("modificado")).value_or(kPasadoLejano);
            if (!(remota < local)) {
                const QString k = clave(servidor.tipo, servidor.nombre);
                memoria_.pendientes.remove(k);
                aplicar(servidor, lote, {});
            } else {
                Registro r = servidor;
                for (auto it = enviadoR.campos.constBegin(); it != enviadoR.campos.constEnd(); ++it)
                    r.campos.insert(it.key(), it.value());
                reintentar << r;
            }
        } else if (e->codigo != AlmacenRegistros::RegistroCambiado) {
            Depuracion::marca(QStringLiteral("nube: no subí ") + enviadoR.nombre + QStringLiteral(": ") + e->descripcion);
        }
    }
    for (qsizetype i = 0; i < res.borrados.size(); ++i) {
        const std::optional<Error>& e = res.borrados.at(i);
        if (e && e->codigo != AlmacenRegistros::NoExiste) continue;
        const QString n = borrar.at(i);
        for (const QString& k : QSet<QString>(memoria_.borrados))
            if (nombre(k) == n) memoria_.borrados.remove(k), memoria_.fechasBorrado.remove(k);
        memoria_.sistema.remove(n);
        memoria_.enCarpeta.remove(n);
    }
    entregar(std::move(lote));
    if (!reintentar.isEmpty()) {
        auto reenvio = fuera([almacen, reintentar] {
            return almacen->modificar(kZona, reintentar, {}, AlmacenRegistros::Politica::TodasLasClaves);
        });
        const auto segunda = co_await reenvio;
        if (!segunda) co_return Error{kAbandonada, {}, std::nullopt};
        const AlmacenRegistros::Resultado& otra = *segunda;
        if (otra.error) co_return otra.error;
        for (qsizetype i = 0; i < otra.guardados.size(); ++i)
            if (!otra.guardados.at(i)) subido(otra.comoQuedaron.at(i));
    }
    recordar();
    co_return std::nullopt;
}

// ---------------------------------------------------------------- download and apply

Tarea<std::optional<Nube::Error>> Nube::bajar() {
    std::optional<QByteArray> token = memoria_.token;
    bool reiniciada = false;
    bool cambio = false;
    // The whole download is applied at once, after its last batch: one change of the book and
    // one save, whatever its size.
    Libreta::LoteNube lote;
    QSet<QString> quitados;
    QHash<QString, Fecha> pendientes;
    bool conPendientes = false;
    AlmacenRegistros* almacen = almacen_.get();
    for (;;) {
        auto leer = fuera([almacen, token] { return almacen->cambios(kZona, token); });
        const auto pagina = co_await leer;
        if (!pagina) co_return Error{kAbandonada, {}, std::nullopt};
        const AlmacenRegistros::Cambios& c = *pagina;
        if (c.error) {
            const int codigo = c.error->codigo;
            const bool historiaPerdida = codigo == AlmacenRegistros::TokenCaducado ||
                                         codigo == AlmacenRegistros::ZonaNoExiste ||
                                         codigo == AlmacenRegistros::ZonaBorrada;
            // One reset a pass: a store that keeps losing its history fails the pass instead
            // of uploading everything again and again.
            if (!historiaPerdida || reiniciada) co_return c.error;
            reiniciada = true;
            memoria_.token.reset();
            marcarTodoPendiente();
            recordar();
            Tarea<std::optional<Error>> zona = prepararZona();
            std::optional<Error> e = co_await zona;
            if (e) co_return e;
            Tarea<std::optional<Error>> subida = subir();
            e = co_await subida;
            if (e) co_return e;
            token.reset();
            lote = {};
            quitados.clear();
            conPendientes = false;
            continue;
        }
        if (!conPendientes) {
            pendientes = modificadosDe(memoria_.pendientes);
            conPendientes = true;
        }
        if (!c.registros.isEmpty() || !c.borrados.isEmpty()) cambio = true;
        for (const Registro& r : c.registros) aplicar(r, lote, pendientes);
        for (const auto& [n, tipo] : c.borrados) {
            memoria_.sistema.remove(n);
            memoria_.enCarpeta.remove(n);
            const std::optional<QUuid> id = leerUUID(n);
            if (!id) continue;
            const QString k = clave(tipo, n);
            if (memoria_.pendientes.contains(k)) {
                if (pendientes.contains(k)) {
                    // Edited here and not uploaded yet: the edit is kept and goes up again
                    // as a new record.
                    programar();
                    continue;
                }
                memoria_.pendientes.remove(k);  // nothing left to upload for it
            }
            lote.quitados << std::make_pair(*id, tipo);
        }
        if (c.hayMas) {
            token = c.token;
            continue;
        }
        // Nothing new (the usual poll): the file would be written as it already is.
        if (!cambio && memoria_.token == c.token) co_return std::nullopt;
        Libreta& l = libreta();
        const bool aplicado = !lote.vacio();
        if (aplicado) entregar(std::move(lote));
        // Encoded while the book is being written, as it will be once the book is on disk.
        Memoria despues = memoria_;
        despues.token = c.token;
        QByteArray datos = despues.codificar();
        // The token moves past these changes only once the book that holds them is on
        // disk: when it cannot be saved, the next pass downloads them again.
        if (aplicado && !l.guardadoAlDia()) {
            recordar();
            co_return Error{AlmacenRegistros::FallaDeRed,
                         Texto::t("No se pudo guardar la libreta; los cambios se bajarán otra vez"), std::nullopt};
        }
        memoria_ = std::move(despues);
        recordar(std::move(datos));
        co_return std::nullopt;
    }
}

void Nube::entregar(Libreta::LoteNube&& lote) {
    if (!lote.servidores.isEmpty()) {
        // A stored entry counts by what the folder had before this pass: one first uploaded
        // now (and downloaded back with the rest) was still made apart from what it meets.
        QSet<QUuid> guardados;
        for (const Servidor& s : libreta().servidores()) {
            guardados.insert(s.id);
            if (enCarpetaAlEmpezar_.contains(textoUUID(s.id))) lote.enCarpeta.insert(s.id);
        }
        // What arrives new is in the folder.
        for (const Servidor& s : std::as_const(lote.servidores))
            if (!guardados.contains(s.id)) lote.enCarpeta.insert(s.id);
    }
    libreta().aplicarDesdeNube(std::move(lote));
}

void Nube::aplicar(const Registro& r, Libreta::LoteNube& lote, const QHash<QString, Fecha>& pendientes) {
    memoria_.sistema.insert(r.nombre, r.sistema());
    memoria_.enCarpeta.insert(r.nombre);
    const Fecha remota = r.fecha(QStringLiteral("modificado")).value_or(kPasadoLejano);
    const QString k = clave(r.tipo, r.nombre);
    // Only a pending item can win.
    auto localGana = [&] {
        if (!memoria_.pendientes.contains(k)) return false;
        const auto local = pendientes.constFind(k);
        return local != pendientes.constEnd() && remota < *local;
    };
    if (r.tipo == QLatin1String("Servidor")) {
        if (auto s = servidor(r); s && !localGana()) lote.servidores << std::move(*s);
    } else if (r.tipo == QLatin1String("Fragmento")) {
        if (auto f = fragmento(r); f && !localGana()) lote.fragmentos << std::move(*f);
    } else if (r.tipo == QLatin1String("Llave")) {
        if (auto x = llave(r); x && !localGana()) lote.llaves << std::move(*x);
    } else if (r.tipo == QLatin1String("Grupo")) {
        if (auto g = grupo(r); g && !localGana()) lote.grupos << std::move(*g);
    }
}

// ---------------------------------------------------------------- record schema

Nube::Registro Nube::vacio(const QString& tipo, const QString& nombre) const {
    const auto it = memoria_.sistema.constFind(nombre);
    if (it != memoria_.sistema.constEnd())
        if (auto r = Registro::desdeSistema(*it)) return *r;
    return Registro{tipo, nombre, {}, {}};
}

Nube::Registro Nube::registro(const Servidor& s) const {
    Registro r = vacio(QStringLiteral("Servidor"), textoUUID(s.id));
    r.campos.insert(QStringLiteral("nombre"), s.nombre);
    r.campos.insert(QStringLiteral("host"), s.host);
    r.campos.insert(QStringLiteral("usuario"), s.usuario);
    r.campos.insert(QStringLiteral("puerto"), qint64(s.puerto));
    r.campos.insert(QStringLiteral("grupo"), s.grupo);
    r.campos.insert(QStringLiteral("salto"), s.salto);
    r.campos.insert(QStringLiteral("comando"), s.comando);
    r.campos.insert(QStringLiteral("notas"), s.notas);
    r.campos.insert(QStringLiteral("color"), s.color);
    r.campos.insert(QStringLiteral("llave"), s.llave);
    r.campos.insert(QStringLiteral("conContrasena"), qint64(s.conContrasena ? 1 : 0));
    r.campos.insert(QStringLiteral("llaveGuardada"), qint64(s.llaveGuardada ? 1 : 0));
    r.campos.insert(QStringLiteral("modificado"), s.modificado);
    r.campos.insert(QStringLiteral("llaveID"), s.llaveID ? textoUUID(*s.llaveID) : QString());
    return r;
}

Nube::Registro Nube::registro(const Fragmento& f) const {
    Registro r = vacio(QStringLiteral("Fragmento"), textoUUID(f.id));
    r.campos.insert(QStringLiteral("nombre"), f.nombre);
    r.campos.insert(QStringLiteral("texto"), f.texto);
    r.campos.insert(QStringLiteral("modificado"), f.modificado);
    return r;
}

Nube::Registro Nube::registro(const Llave& k) const {
    Registro r = vacio(QStringLiteral("Llave"), textoUUID(k.id));
    r.campos.insert(QStringLiteral("nombre"), k.nombre);
    r.campos.insert(QStringLiteral("tipo"), k.tipo);
    r.campos.insert(QStringLiteral("huella"), k.huella);
    r.campos.insert(QStringLiteral("publica"), k.publica);
    r.campos.insert(QStringLiteral("comentario"), k.comentario);
    r.campos.insert(QStringLiteral("conFrase"), qint64(k.conFrase ? 1 : 0));
    r.campos.insert(QStringLiteral("notas"), k.notas);
    r.campos.insert(QStringLiteral("modificado"), k.modificado);
    return r;
}

Nube::Registro Nube::registro(const Grupo& g) const {
    Registro r = vacio(QStringLiteral("Grupo"), textoUUID(g.id));
    r.campos.insert(QStringLiteral("nombre"), g.nombre);
    r.campos.insert(QStringLiteral("modificado"), g.modificado);
    return r;
}

namespace {
// The field names come as literals: a download looks up a dozen per record.
QString textoDe(const AlmacenRegistros::Registro& r, const QString& campo) { return r.texto(campo).value_or(QString()); }
bool siEsUno(const AlmacenRegistros::Registro& r, const QString& campo) { return r.entero(campo) == 1; }
Fecha fechaDe(const AlmacenRegistros::Registro& r) {
    return r.fecha(QStringLiteral("modificado")).value_or(kPasadoLejano);
}
}  // namespace

std::optional<Servidor> Nube::servidor(const Registro& r) {
    const std::optional<QUuid> id = leerUUID(r.nombre);
    if (!id) return std::nullopt;
    Servidor s;
    s.id = *id;
    s.nombre = textoDe(r, QStringLiteral("nombre"));
    s.host = textoDe(r, QStringLiteral("host"));
    s.usuario = textoDe(r, QStringLiteral("usuario"));
    s.puerto = r.entero(QStringLiteral("puerto")).value_or(22);
    s.grupo = textoDe(r, QStringLiteral("grupo"));
    s.salto = textoDe(r, QStringLiteral("salto"));
    s.comando = textoDe(r, QStringLiteral("comando"));
    s.notas = textoDe(r, QStringLiteral("notas"));
    s.color = textoDe(r, QStringLiteral("color"));
    s.llave = textoDe(r, QStringLiteral("llave"));
    s.conContrasena = siEsUno(r, QStringLiteral("conContrasena"));
    s.llaveGuardada = siEsUno(r, QStringLiteral("llaveGuardada"));
    s.modificado = fechaDe(r);
    s.llaveID = leerUUID(textoDe(r, QStringLiteral("llaveID")));
    s.esLocal = false;
    s.carpeta.clear();
    s.shell.clear();
    s.sesionViva = false;
    s.alArrancar = false;
    return s;
}

std::optional<Fragmento> Nube::fragmento(const Registro& r) {
    const std::optional<QUuid> id = leerUUID(r.nombre);
    if (!id) return std::nullopt;
    Fragmento f;
    f.id = *id;
    f.nombre = textoDe(r, QStringLiteral("nombre"));
    f.texto = textoDe(r, QStringLiteral("texto"));
    f.modificado = fechaDe(r);
    return f;
}

std::optional<Llave> Nube::llave(const Registro& r) {
    const std::optional<QUuid> id = leerUUID(r.nombre);
    if (!id) return std::nullopt;
    Llave k;
    k.id = *id;
    k.nombre = textoDe(r, QStringLiteral("nombre"));
    k.tipo = textoDe(r, QStringLiteral("tipo"));
    k.huella = textoDe(r, QStringLiteral("huella"));
    k.publica = textoDe(r, QStringLiteral("publica"));
    k.comentario = textoDe(r, QStringLiteral("comentario"));
    k.conFrase = siEsUno(r, QStringLiteral("conFrase"));
    k.notas = textoDe(r, QStringLiteral("notas"));
    k.modificado = fechaDe(r);
    return k;
}

std::optional<Grupo> Nube::grupo(const Registro& r) {
    const std::optional<QUuid> id = leerUUID(r.nombre);
    if (!id) return std::nullopt;
    Grupo g;
    g.id = *id;
    g.nombre = textoDe(r, QStringLiteral("nombre"));
    g.modificado = fechaDe(r);
    return g;
}

// What the store left alone in the folder (links, oversized files, strangers' files in this
// device's own folder) is told once each, whatever tracing says.
void Nube::esperarCarpeta(bool esperar) {
    const QString carpeta = carpetaNube();
    if (!esperar || carpeta.isEmpty()) {
        if (vigiaCarpeta_) {
            vigiaCarpeta_->deleteLater();  // maybe from inside its own signal
            vigiaCarpeta_ = nullptr;
        }
        return;
    }
    // The nearest folder above it that is there; each step down moves the watch.
    QString arriba = QFileInfo(carpeta).path();
    while (!QFileInfo(arriba).isDir()) {
        const QString padre = QFileInfo(arriba).path();
        if (padre == arriba) break;
        arriba = padre;
    }
    if (!vigiaCarpeta_) {
        vigiaCarpeta_ = new QFileSystemWatcher(this);
        connect(vigiaCarpeta_, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (QFileInfo(carpetaNube()).isDir()) {
                esperarCarpeta(false);
                QTimer::singleShot(0, this, &Nube::empezarPaso);
            } else {
                esperarCarpeta(true);
            }
        });
    }
    const QStringList ya = vigiaCarpeta_->directories();
    if (ya == QStringList{arriba}) return;
    if (!ya.isEmpty()) vigiaCarpeta_->removePaths(ya);
    if (QFileInfo(arriba).isDir()) vigiaCarpeta_->addPath(arriba);
    // It may have come between the look and the watch.
    if (QFileInfo(carpeta).isDir()) QTimer::singleShot(0, this, &Nube::empezarPaso);
}

void Nube::contarAvisos() {
    if (!almacen_) return;
    const QStringList nuevos = almacen_->tomarAvisos();
    for (const QString& a : nuevos) {
        if (avisos_.contains(a)) continue;
        avisos_ << a;
        qWarning("%s", qPrintable(QStringLiteral("nube: ") + a));
        Depuracion::marca(QStringLiteral("nube: ") + a);
    }
    if (!nuevos.isEmpty()) Q_EMIT avisosCambiados();
}

void Nube::programar() {
    if (!disponible_) return;
    programada_.start();  // restarting cancels the pass armed by the previous change
}

void Nube::recordar() {
    // Encoded here, written beside the main thread (a mark comes with every keystroke of
    // an edit, and a flush to disk may wait behind the address book's own).
    recordar(memoria_.codificar());
}

void Nube::recordar(QByteArray datos) {
    QDir().mkpath(carpeta_());
    escritor_->pedir(archivo(), [datos]() -> std::optional<QByteArray> { return datos; });
}

void Nube::esperarEscritura() { escritor_->esperar(); }

void Nube::marcarPendiente(const QString& clave) {
    memoria_.pendientes.insert(clave);
    memoria_.borrados.remove(clave);
    memoria_.fechasBorrado.remove(clave);
    recordar();
    programar();
}

void Nube::marcarPendientes(const QStringList& claves) {
    if (claves.isEmpty()) return;
    for (const QString& clave : claves) {
        memoria_.pendientes.insert(clave);
        memoria_.borrados.remove(clave);
        memoria_.fechasBorrado.remove(clave);
    }
    recordar();
    programar();
}

void Nube::marcarBorrado(const QString& clave) {
    memoria_.borrados.insert(clave);
    // When it was deleted: against an edit made apart on another machine, the later wins.
    memoria_.fechasBorrado.insert(clave, libreta().ahora());
    memoria_.pendientes.remove(clave);
    recordar();
    programar();
}

void Nube::marcarTodoPendiente() {
    Libreta& l = libreta();
    QStringList claves;
    for (const Servidor& s : l.servidores())
        if (!s.esLocal) claves << Libreta::claveDe(s);
    for (const Fragmento& f : l.fragmentos()) claves << Libreta::claveDe(f);
    for (const Grupo& g : l.gruposDeclarados()) claves << Libreta::claveDe(g);
    for (const Llave& k : l.llaves()) claves << Libreta::claveDe(k);
    for (const QString& k : claves) memoria_.pendientes.insert(k);
    memoria_.sistema.clear();
}

QString Nube::clave(const QString& tipo, const QString& nombre) {
    if (tipo == QLatin1String("Fragmento")) return QStringLiteral("F:") + nombre;
    if (tipo == QLatin1String("Grupo")) return QStringLiteral("G:") + nombre;
    if (tipo == QLatin1String("Llave")) return QStringLiteral("K:") + nombre;
    return nombre;
}

QString Nube::nombre(const QString& clave) {
    const qsizetype dos = clave.indexOf(QLatin1Char(':'));
    return dos < 0 ? clave : clave.mid(dos + 1);
}
