/*
 * Runs an SFTP version 3 client over an ssh child process: requests become length-prefixed packets
 * tagged with increasing ids, and esperas_ matches each answer to its waiting callbacks. The first
 * request starts the process and sends INIT. Requests made before the server's VERSION wait in
 * porEnviar_ and go out once it arrives. An answer reaches the request's reply callback, while a
 * session failure reaches, through caer, the failure callbacks of all waiters in id order.
 * generacion_ counts ended sessions, so timers and the reading loop can tell that their session is
 * gone.
 */
#include "transfer/CanalSFTP.h"

#include "platform/HijosDeLaApp.h"
#include "platform/Texto.h"
#include "transfer/Remoto.h"

#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <memory>

namespace {

// Packet types and status codes of the protocol's version 3.
enum : quint8 {
    kInit = 1,
    kVersion = 2,
    kClose = 4,
    kLstat = 7,
    kOpendir = 11,
    kReaddir = 12,
    kRemove = 13,
    kMkdir = 14,
    kRealpath = 16,
    kRename = 18,
    kStatus = 101,
    kHandle = 102,
    kName = 104,
    kAttrs = 105,
    kExtended = 200,
};
// Status codes tested directly: 0 is success, and 1 ends a READDIR sequence.
enum : quint32 { kOk = 0, kFin = 1 };
// Attribute flag bits: each set bit means its fields follow in an ATTRS record, in the order
// atributos reads them.
enum : quint32 { kAtrTamano = 0x1, kAtrDueno = 0x2, kAtrPermisos = 0x4, kAtrFechas = 0x8, kAtrExtendidos = 0x80000000u };

constexpr char kRenombrePosix[] = "posix-rename@openssh.com";

// Appends v as four big-endian bytes, the protocol's integer encoding.
void u32(QByteArray& b, quint32 v) {
    char x[4];
    qToBigEndian(v, x);
    b.append(x, 4);
}

// A protocol string is a u32 byte count followed by the bytes, with no terminator.
void cadena(QByteArray& b, const QByteArray& s) {
    u32(b, quint32(s.size()));
    b.append(s);
}

// The length prefix counts the type byte plus the body: INIT with a 4-byte version body gives
// length 5 and 9 bytes on the wire.
QByteArray paqueteDe(quint8 tipo, const QByteArray& cuerpo) {
    QByteArray p;
    p.reserve(cuerpo.size() + 5);
    u32(p, quint32(cuerpo.size() + 1));
    p.append(char(tipo));
    p.append(cuerpo);
    return p;
}

// Each request after INIT carries its id as the first four body bytes; paquete reads it back from
// the answer to find the waiting request.
QByteArray pedidoDe(quint8 tipo, quint32 id, const QByteArray& cuerpo) {
    QByteArray c;
    c.reserve(cuerpo.size() + 4);
    u32(c, id);
    c.append(cuerpo);
    return paqueteDe(tipo, c);
}

// Reads what a packet holds; any length past its end makes it false for good.
struct Lector {
    const QByteArray& d;
    qsizetype pos = 0;
    bool ok = true;

    // Callers can read a whole record and test ok once at the end, since every read after an
    // overrun returns zero or empty.
    bool quedan(qsizetype n) {
        if (!ok || n < 0 || d.size() - pos < n) ok = false;
        return ok;
    }
    quint32 u32() {
        if (!quedan(4)) return 0;
        const quint32 v = qFromBigEndian<quint32>(d.constData() + pos);
        pos += 4;
        return v;
    }
    quint64 u64() {
        if (!quedan(8)) return 0;
        const quint64 v = qFromBigEndian<quint64>(d.constData() + pos);
        pos += 8;
        return v;
    }
    QByteArray cadena() {
        const quint32 n = u32();
        if (!quedan(qsizetype(n))) return {};
        const QByteArray s = d.mid(pos, n);
        pos += n;
        return s;
    }
    // The attributes of an entry; only those a listing shows are kept.
    void atributos(CanalSFTP::Entrada& e) {
        // A set flag's fields must be read even when dropped so that pos reaches the next record;
        // owner ids and access time are read and discarded.
        const quint32 banderas = u32();
        if (banderas & kAtrTamano) e.tamano = u64();
        if (banderas & kAtrDueno) {
            u32();
            u32();
        }
        if (banderas & kAtrPermisos) e.permisos = u32();
        if (banderas & kAtrFechas) {
            u32();
            e.modificado = u32();
        }
        if (banderas & kAtrExtendidos) {
            const quint32 n = u32();
            // The ok test stops a huge count as soon as the data runs out, instead of looping over
            // every claimed pair.
            for (quint32 i = 0; i < n && ok; ++i) {
                cadena();
                cadena();
            }
        }
    }
};

QString textoDeEstado(quint32 codigo, const QByteArray& mensaje) {
    // The server's own words, as one short line: they end up in the pane's status.
    if (const auto t = Texto::desdeUtf8(mensaje); t && !t->trimmed().isEmpty()) return Remoto::lineaDeServidor(*t);
    switch (codigo) {
    case 2: return QStringLiteral("No such file");
    case 3: return QStringLiteral("Permission denied");
    case 8: return QStringLiteral("Operation unsupported");
    default: return QStringLiteral("Failure");
    }
}

QString noHablaSFTP() { return Texto::t("El servidor no respondió como un servidor SFTP."); }

}  // namespace

CanalSFTP::CanalSFTP(QObject* parent) : QObject(parent), silencio_(new QTimer(this)) {
    silencio_->setSingleShot(true);
    // Fires only while requests wait on an open session. The seconds shown round plazo_ up, so
    // 40000 ms reads 40 and 1500 ms reads 2.
    connect(silencio_, &QTimer::timeout, this, [this] {
        if (!listo_ || esperas_.isEmpty()) return;
        caer(Falla::Tipo::plazo, Texto::rellenar(Texto::t("El servidor no respondió en %@ segundos; la orden se detuvo."),
                                                 {QString::number((plazo_ + 999) / 1000)}));
    });
}

CanalSFTP::~CanalSFTP() { cerrar(); }

void CanalSFTP::fijarOrden(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& entorno,
                           int plazo) {
    // Only a changed program or argument list ends the running session; a new environment is used
    // at the next start, a new plazo_ at the next timer start.
    if (proceso_ && (programa != programa_ || argumentos != argumentos_)) cerrar();
    programa_ = programa;
    argumentos_ = argumentos;
    entorno_ = entorno;
    plazo_ = plazo;
}

void CanalSFTP::cerrar() {
    // Bumping generacion_ first makes any loop or timer that captured the old value stop acting on
    // this session.
    ++generacion_;
    silencio_->stop();
    esperas_.clear();
    porEnviar_.clear();
    listo_ = false;
    renombreposix_ = false;
    leido_.clear();
    errores_.clear();
    if (QProcess* p = std::exchange(proceso_, nullptr)) {
        // Disconnected before the kill, so the dying process's finished signal cannot reach
        // terminado and fail requests of a later session.
        p->disconnect(this);
        p->kill();
        // deleteLater rather than delete: this can run from inside one of the process's own signal
        // handlers, through leer and caer.
        p->waitForFinished(1000);
        p->deleteLater();
    }
}

void CanalSFTP::arrancar() {

    proceso_ = new QProcess(this);
    HijosDeLaApp::atar(*proceso_);
    proceso_->setProgram(programa_);
    proceso_->setArguments(argumentos_);
    proceso_->setProcessEnvironment(entorno_);
    connect(proceso_, &QProcess::readyReadStandardOutput, this, &CanalSFTP::leer);
    connect(proceso_, &QProcess::readyReadStandardError, this, [this] {
        errores_ += proceso_->readAllStandardError();
        // Past the cap the session ends as excedido, with the cap as the reported limit.
        if (errores_.size() > kErroresMaximos) caer(Falla::Tipo::excedido, {}, kErroresMaximos);
    });
    connect(proceso_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // Only a failed start is handled here; an exit or crash arrives through finished and
        // terminado.
        if (e != QProcess::FailedToStart || !proceso_) return;
        error_ = proceso_->errorString();
        caer(Falla::Tipo::caida, error_);
    });
    connect(proceso_, &QProcess::finished, this, &CanalSFTP::terminado);
    // sshd drops what a subsystem writes to its error output: a forced command in its place
    // may say nothing at all, ever.
    auto* reloj = new QTimer(proceso_);
    reloj->setSingleShot(true);
    // The timer dies with its process, but the process is only deleted later, so the slot still
    // compares the captured generacion_ against the current one.
    connect(reloj, &QTimer::timeout, this, [this, sesion = generacion_] {
        if (sesion == generacion_ && !listo_) caer(Falla::Tipo::sinProtocolo, noHablaSFTP());
    });
    // Login and the server's VERSION must both arrive within plazo_, else the session counts as
    // one without SFTP.
    reloj->start(plazo_);
    proceso_->start();
    QByteArray version;
    u32(version, 3);
    // A failed start may already have run caer through errorOccurred, which leaves proceso_ null;
    // INIT is written only if the process is still there.
    if (proceso_) proceso_->write(paqueteDe(kInit, version));
}

quint32 CanalSFTP::pedir(quint8 tipo, const QByteArray& cuerpo, Respuesta respuesta, std::function<void(const Falla&)> falla) {
    if (!proceso_) arrancar();
    // ssh could not be started: nothing else waited on it.
    if (!proceso_) {
        // The request is never registered, so its failure is reported at once and 0 is returned
        // instead of an id.
        falla(Falla{Falla::Tipo::caida, error_, false});
        return 0;
    }
    const quint32 id = siguiente_++;
    // enviadaAbierto records whether the session was already open when the request was made; its
    // failure carries it, so a caller may retry on a new session.
    esperas_.insert(id, Espera{std::move(respuesta), std::move(falla), listo_});
    const QByteArray paquete = pedidoDe(tipo, id, cuerpo);
    // The protocol allows no request before the server's VERSION, so until listo_ packets are
    // queued instead of written.
    if (listo_) enviar(paquete);
    else porEnviar_ << paquete;
    return id;
}

void CanalSFTP::enviar(const QByteArray& paquete) {
    if (!proceso_) return;
    proceso_->write(paquete);
    // Started only when idle: the limit runs from the first unanswered send, and leer restarts it
    // after each answer.
    if (!silencio_->isActive()) silencio_->start(plazo_);
}

void CanalSFTP::leer() {
    if (!proceso_) return;
    leido_ += proceso_->readAllStandardOutput();
    // An answer may end this session, and what it calls may start the next one.
    const quint64 sesion = generacion_;
    qsizetype desde = 0;
    while (sesion == generacion_ && leido_.size() - desde >= 4) {
        const quint32 largo = qFromBigEndian<quint32>(leido_.constData() + desde);
        // Before VERSION a bad length means sinProtocolo, so the caller can fall back to the
        // shell; afterwards it counts as a server failure.
        if (largo < 1 || largo > kPaqueteMaximo) {
            caer(listo_ ? Falla::Tipo::servidor : Falla::Tipo::sinProtocolo, noHablaSFTP());
            return;
        }
        // An incomplete packet waits for more output; desde marks what has already been consumed.
        if (leido_.size() - desde - 4 < qsizetype(largo)) break;
        const quint8 tipo = quint8(leido_.at(desde + 4));
        // Example: bytes 00 00 00 05 02 followed by four more give largo 5, type 2 and a 4-byte
        // body, and desde advances by 9.
        const QByteArray cuerpo = leido_.mid(desde + 5, largo - 1);
        desde += 4 + largo;
        paquete(tipo, cuerpo);
        // An answer: the server is alive. The clock runs again for what still waits.
        if (sesion == generacion_ && listo_) {
            if (esperas_.isEmpty()) silencio_->stop();
            else silencio_->start(plazo_);
        }
    }
    // If the session ended mid-loop, cerrar already emptied leido_ and a new session may have
    // filled it, so nothing is removed.
    if (sesion == generacion_) leido_.remove(0, desde);
}

void CanalSFTP::paquete(quint8 tipo, const QByteArray& cuerpo) {
    Lector l{cuerpo};
    if (!listo_) {
        // Only a VERSION of 3 or higher opens the session; any other first packet is taken as a
        // server without SFTP.
        if (tipo != kVersion || l.u32() < 3 || !l.ok) return caer(Falla::Tipo::sinProtocolo, noHablaSFTP());
        // The rest of VERSION is extension name and data pairs; only posix-rename with data "1" is
        // noted.
        while (l.ok && l.pos < cuerpo.size()) {
            const QByteArray nombre = l.cadena();
            const QByteArray datos = l.cadena();
            if (l.ok && nombre == kRenombrePosix && datos == "1") renombreposix_ = true;
        }
        listo_ = true;
        // Queued requests go out in the order they were made, now that listo_ is true.
        for (const QByteArray& p : std::exchange(porEnviar_, {})) enviar(p);
        return;
    }
    const quint32 id = l.u32();
    const auto it = esperas_.find(id);
    // An answer with no readable id, or an id nobody waits on, ends the session.
    if (!l.ok || it == esperas_.end()) return caer(Falla::Tipo::servidor, noHablaSFTP());
    // The callback is moved out and its entry erased before the call, because the callback may
    // send new requests or end the session, and both change esperas_.
    const Respuesta r = std::move(it->respuesta);
    esperas_.erase(it);
    // The callback gets the body without its id.
    r(tipo, cuerpo.mid(4));
}

void CanalSFTP::caer(Falla::Tipo tipo, const QString& texto, qint64 tope) {

    // Taken before cerrar, which would otherwise drop the waiters without calling them.
    const QHash<quint32, Espera> esperas = std::exchange(esperas_, {});
    cerrar();
    // In the order they were asked.
    QList<quint32> ids = esperas.keys();
    // QHash order is arbitrary; because ids increase with each request, sorting them restores
    // request order.
    std::sort(ids.begin(), ids.end());
    for (quint32 id : ids) {
        const Espera& e = esperas[id];
        e.falla(Falla{tipo, texto, e.enviadaAbierto, tope});
    }
}

void CanalSFTP::terminado() {
    // Output still buffered is handled first; an answer in it may end the session and leave
    // proceso_ null.
    leer();
    if (!proceso_) return;
    QString texto = QString::fromUtf8(errores_).trimmed();
    // ssh ends with 255 when it failed itself (no connection, no login); with anything else
    // before the version came, it got in and the server ran something that is no SFTP.
    const bool sshFallo = proceso_->exitStatus() != QProcess::NormalExit || proceso_->exitCode() == 255;
    // Before VERSION, a normal exit or the subsystem refusal means the server ran something other
    // than SFTP; other early ssh failures stay caida.
    if (!listo_ && (!sshFallo || texto.contains(QLatin1String("subsystem request failed"))))
        return caer(Falla::Tipo::sinProtocolo, texto.isEmpty() ? noHablaSFTP() : texto);
    if (texto.isEmpty()) texto = Texto::t("La conexión con el servidor se cerró.");
    caer(Falla::Tipo::caida, texto);
}

std::optional<CanalSFTP::Falla> CanalSFTP::estado(quint8 tipo, const QByteArray& cuerpo) {
    Lector l{cuerpo};
    // Where only a status is expected, any other packet type counts as a protocol breach.
    if (tipo != kStatus) return Falla{Falla::Tipo::servidor, noHablaSFTP()};
    const quint32 codigo = l.u32();
    const QByteArray mensaje = l.cadena();
    if (!l.ok) return Falla{Falla::Tipo::servidor, noHablaSFTP()};
    // A null result means success; a nonzero code becomes a servidor failure that keeps the code.
    if (codigo == kOk) return std::nullopt;
    Falla f{Falla::Tipo::servidor, textoDeEstado(codigo, mensaje)};
    f.codigo = codigo;
    return f;
}

void CanalSFTP::operacion(quint8 tipo, const QByteArray& cuerpo, AlTerminar fin) {
    // Both handlers share one AlTerminar, and at most one of them runs for a request: an answer
    // erases its wait before the call, and caer takes all waits at once.
    auto unaVez = std::make_shared<AlTerminar>(std::move(fin));
    pedir(
        tipo, cuerpo, [unaVez](quint8 t, const QByteArray& c) { (*unaVez)(estado(t, c)); },
        [unaVez](const Falla& f) { (*unaVez)(f); });
}

void CanalSFTP::crearCarpeta(const QByteArray& ruta, AlTerminar fin) {
    QByteArray c;
    cadena(c, ruta);
    // As sftp's mkdir: everything allowed, the server's umask decides.
    u32(c, kAtrPermisos);
    // The body is the path, then an ATTRS record whose single flag announces the permissions word
    // that follows.
    u32(c, 0777);
    operacion(kMkdir, c, std::move(fin));
}

void CanalSFTP::consultar(const QByteArray& ruta, AlConsultar fin) {
    QByteArray c;
    cadena(c, ruta);
    auto unaVez = std::make_shared<AlConsultar>(std::move(fin));
    pedir(
        kLstat, c,
        [unaVez](quint8 tipo, const QByteArray& cuerpo) {
            if (tipo == kAttrs) {
                Lector l{cuerpo};
                Entrada e;
                l.atributos(e);
                // A truncated ATTRS answer is a protocol failure, not an empty entry.
                if (!l.ok) return (*unaVez)(std::nullopt, Falla{Falla::Tipo::servidor, noHablaSFTP()});
                return (*unaVez)(e, std::nullopt);
            }
            std::optional<Falla> f = estado(tipo, cuerpo);
            // An OK status to LSTAT carries no attributes, so it too is a protocol failure.
            if (!f) f = Falla{Falla::Tipo::servidor, noHablaSFTP()};
            // "No such file": the answer, not a failure.
            if (f->tipo == Falla::Tipo::servidor && f->codigo == 2) return (*unaVez)(std::nullopt, std::nullopt);
            (*unaVez)(std::nullopt, f);
        },
        [unaVez](const Falla& f) { (*unaVez)(std::nullopt, f); });
}

void CanalSFTP::renombrar(const QByteArray& de, const QByteArray& a, AlTerminar fin) {
    QByteArray c;
    cadena(c, de);
    cadena(c, a);
    operacion(kRename, c, std::move(fin));
}

void CanalSFTP::reemplazar(const QByteArray& de, const QByteArray& a, AlTerminar fin) {
    if (!listo_) {
        // Which request replaces depends on what the server offers: asked once it has said.
        // Resolving "/" opens the session and costs one answer.
        QByteArray c;
        // The answer itself is ignored: any answer means listo_ is set, and reemplazar runs again
        // with renombreposix_ known.
        cadena(c, QByteArrayLiteral("/"));
        pedir(
            kRealpath, c,
            [this, de, a, fin](quint8, const QByteArray&) mutable { reemplazar(de, a, std::move(fin)); },
            [fin](const Falla& f) { fin(f); });
        return;
    }
    if (renombreposix_) {
        QByteArray c;
        // posix-rename is an EXTENDED request: the extension name, then the old and the new path.
        cadena(c, QByteArray(kRenombrePosix));
        cadena(c, de);
        cadena(c, a);
        return operacion(kExtended, c, std::move(fin));
    }
    QByteArray c;
    cadena(c, a);
    // Without posix-rename the target is removed first, and a failed remove ends the operation
    // before any rename is sent.
    operacion(kRemove, c, [this, de, a, fin = std::move(fin)](const std::optional<Falla>& f) {
        if (f) return fin(f);
        renombrar(de, a, fin);
    });
}

void CanalSFTP::listar(const QByteArray& ruta, qint64 tope, qsizetype entradasMaximas, AlListar fin) {
    struct Estado {
        AlListar fin;
        qint64 tope = 0;
        qsizetype maximas = 0;
        qint64 bytes = 0;
        int vacias = 0;  // answers in a row that brought no entry
        int faltan = 2;  // the resolved folder, and the entries
        Listado listado;
        std::optional<Falla> falla;
        QByteArray manija;
    };
    // State shared by every callback of the listing; it lives as long as any of them holds it.
    auto e = std::make_shared<Estado>();
    e->fin = std::move(fin);
    e->tope = tope;
    e->maximas = entradasMaximas;
    // Each of the two parts calls this once: the first failure is kept, and fin runs when faltan
    // reaches zero, with either the listing or that failure.
    auto parte = [e](const std::optional<Falla>& f) {
        if (f && !e->falla) e->falla = f;
        if (--e->faltan > 0) return;
        if (e->falla) e->fin(std::nullopt, e->falla);
        else e->fin(e->listado, std::nullopt);
    };
    auto fallar = [parte](const Falla& f) { parte(f); };

    QByteArray c;
    cadena(c, ruta);
    pedir(
        kRealpath, c,
        [parte, e](quint8 tipo, const QByteArray& cuerpo) {
            if (tipo != kName) return parte(estado(tipo, cuerpo).value_or(Falla{Falla::Tipo::servidor, noHablaSFTP()}));
            Lector l{cuerpo};
            const quint32 n = l.u32();
            const QByteArray carpeta = l.cadena();
            // A NAME answer to REALPATH must hold at least one name; the first is the resolved
            // folder.
            if (!l.ok || n < 1) return parte(Falla{Falla::Tipo::servidor, noHablaSFTP()});
            e->listado.carpeta = carpeta;
            parte(std::nullopt);
        },
        fallar);

    // The entries, one READDIR after another until the server says there are no more; the
    // folder is closed whatever happened, unless the session went.
    auto cerrarManija = [this, e] {
        QByteArray m;
        cadena(m, e->manija);
        // The CLOSE answer and its failure are both ignored; nothing waits on them.
        pedir(kClose, m, [](quint8, const QByteArray&) {}, [](const Falla&) {});
    };
    // The READDIR loop calls itself through this shared pointer. Each exit sets it to null, which
    // breaks the cycle the closure holds on itself and lets e go.
    auto siguiente = std::make_shared<std::function<void()>>();
    *siguiente = [this, e, parte, fallar, cerrarManija, siguiente] {
        QByteArray m;
        cadena(m, e->manija);
        pedir(
            kReaddir, m,
            [this, e, parte, cerrarManija, siguiente](quint8 tipo, const QByteArray& cuerpo) {
                if (tipo == kName && !e->falla) {
                    // The byte cap counts whole NAME bodies, long forms and attributes included,
                    // summed over all answers.
                    e->bytes += cuerpo.size();
                    if (e->bytes > e->tope) {
                        // Nothing of this session is worth waiting for: it goes, and
                        // whatever else waited on it hears so.
                        *siguiente = nullptr;
                        // Stored first, so excedido stays the reported failure even if the
                        // REALPATH part fails afterwards.
                        e->falla = Falla{Falla::Tipo::excedido, {}, false, e->tope};
                        // caer fails every other waiter; this READDIR was already removed from the
                        // waits, so it reports through parte here.
                        caer(Falla::Tipo::excedido, {}, e->tope);
                        return parte(e->falla);
                    }
                    Lector l{cuerpo};
                    const quint32 n = l.u32();
                    const qsizetype antes = e->listado.entradas.size();
                    // The loop may take one entry past maximas, and that extra entry is how the
                    // cut is noticed below: with maximas 3, a fourth entry makes the size 4, and
                    // the list is trimmed to 3 and marked cut.
                    for (quint32 i = 0; i < n && l.ok && e->listado.entradas.size() <= e->maximas; ++i) {
                        Entrada en;
                        en.nombre = l.cadena();
                        l.cadena();  // the long form, as ls would print it
                        l.atributos(en);
                        // The folder itself and its parent are no entries of it: they take
                        // no place under the cap.
                        if (en.nombre == "." || en.nombre == "..") continue;
                        // An entry whose record ran short is not kept; the ok check below then
                        // ends the listing.
                        if (l.ok) e->listado.entradas << std::move(en);
                    }
                    // A server that answers and answers with nothing would keep the listing
                    // going for as long as its answers fit under the byte cap.
                    e->vacias = e->listado.entradas.size() > antes ? 0 : e->vacias + 1;
                    // Example: with a limit of 64, the 65th empty answer in a row ends the
                    // listing.
                    if (!l.ok || e->vacias > kRespuestasVaciasMaximas) {
                        *siguiente = nullptr;
                        cerrarManija();
                        return parte(Falla{Falla::Tipo::servidor, noHablaSFTP()});
                    }
                    if (e->listado.entradas.size() > e->maximas) {
                        // What the caller takes has come: the rest is not asked for.
                        e->listado.entradas.resize(e->maximas);
                        e->listado.entradas.squeeze();
                        e->listado.cortado = true;
                        *siguiente = nullptr;
                        cerrarManija();
                        return parte(std::nullopt);
                    }
                    return (*siguiente)();
                }
                *siguiente = nullptr;
                cerrarManija();
                // A STATUS carrying kFin means the folder has no more entries, so the listing ends
                // well.
                if (tipo == kStatus) {
                    Lector l{cuerpo};
                    if (l.u32() == kFin && l.ok) return parte(std::nullopt);
                }
                // An earlier REALPATH failure takes precedence; otherwise the status is used, or a
                // protocol failure for a non-status answer or an OK.
                parte(e->falla ? e->falla : estado(tipo, cuerpo).value_or(Falla{Falla::Tipo::servidor, noHablaSFTP()}));
            },
            [siguiente, fallar](const Falla& f) {
                *siguiente = nullptr;
                fallar(f);
            });
    };
    pedir(
        kOpendir, c,
        [e, parte, siguiente](quint8 tipo, const QByteArray& cuerpo) {
            // OPENDIR must answer with a handle; otherwise the READDIR loop never starts.
            if (tipo != kHandle) {
                *siguiente = nullptr;
                return parte(estado(tipo, cuerpo).value_or(Falla{Falla::Tipo::servidor, noHablaSFTP()}));
            }
            Lector l{cuerpo};
            e->manija = l.cadena();
            if (!l.ok) {
                *siguiente = nullptr;
                return parte(Falla{Falla::Tipo::servidor, noHablaSFTP()});
            }
            (*siguiente)();
        },
        [siguiente, fallar](const Falla& f) {
            *siguiente = nullptr;
            fallar(f);
        });
}
