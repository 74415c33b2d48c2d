#include "transfer/ClienteSFTP.h"

#include "addressbook/Libreta.h"
#include "platform/Comillas.h"
#include "platform/HijosDeLaApp.h"
#include "platform/Paquete.h"
#include "platform/Programas.h"
#include "platform/Texto.h"
#include "transfer/Lote.h"
#include "transfer/NombreArchivo.h"
#include "transfer/Transferencias.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QStringDecoder>

#include <memory>

namespace {

const QString kDirectorio = QStringLiteral("Remote working directory: ");
const QString kEco = QStringLiteral("sftp> ");


// sftp escapes the bytes it cannot print as a backslash and three octal digits and leaves
// real backslashes alone, so a name that shows such a group may be another file's name.
bool pareceEscapado(const QString& nombre) {
    static const QRegularExpression octal(QStringLiteral("\\\\[0-7]{3}"));
    return nombre.contains(octal);
}

// sftp prints names as bytes only under a UTF-8 character type; under any other it escapes
// every non-ASCII letter, and those names could not be used again.
void conCaracteresUTF8(QProcessEnvironment& e) {
    for (const QString& var : {QStringLiteral("LC_ALL"), QStringLiteral("LC_CTYPE"), QStringLiteral("LANG")}) {
        if (!e.contains(var)) continue;
        const QString v = e.value(var);
        if (v.contains(QLatin1String("UTF-8"), Qt::CaseInsensitive) || v.contains(QLatin1String("UTF8"), Qt::CaseInsensitive))
            return;
        e.insert(var, QStringLiteral("C.UTF-8"));
        return;
    }
    e.insert(QStringLiteral("LC_CTYPE"), QStringLiteral("C.UTF-8"));
}

QString utf8(const QByteArray& datos) {
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString t = d.decode(datos);
    return d.hasError() ? QString() : t;
}

QString ultimos(const QString& texto, qsizetype n) {
    if (texto.size() <= n) return texto;
    QString r = texto.right(n);
    if (!r.isEmpty() && r.front().isLowSurrogate()) r.remove(0, 1);
    return r;
}

QString carpetaDe(const QString& ruta) {
    const qsizetype barra = ruta.lastIndexOf(QLatin1Char('/'));
    if (barra <= 0) return barra == 0 ? QStringLiteral("/") : QString();
    return ruta.left(barra);
}

bool esLineaDeListado(const QString& l) {
    static const QRegularExpression modo(QStringLiteral("^[-dlcbps][rwxsStT-]{9}[+@.]?\\s"));
    return modo.match(l).hasMatch();
}

ClienteSFTP::Falla rechazo(const QString& texto) { return {QStringLiteral("sftp"), -1, texto}; }

QString sinControl(const QString& nombre) {
    return Texto::rellenar(Texto::t("No puedo pasar «%@» a sftp: lleva caracteres de control."), {nombre});
}

}  // namespace

ClienteSFTP::ClienteSFTP(const Servidor& servidor, QObject* parent) : QObject(parent), servidor_(servidor) {}

ClienteSFTP::~ClienteSFTP() {
    // A process still running is killed with its QProcess; its end must not reach a client
    // that is half gone.
    for (QProcess* p : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        p->disconnect(this);
        delete p;
    }
}

const Servidor& ClienteSFTP::servidor() const {
    for (const Servidor& s : Libreta::compartida().servidores())
        if (s.id == servidor_.id) {
            servidor_ = s;
            break;
        }
    return servidor_;
}

// --- Published state -------------------------------------------------------------------

void ClienteSFTP::fijarOrden(const QList<Criterio>& orden) {
    if (orden_ == orden) return;
    orden_ = orden;
    Q_EMIT ordenCambio();
}

void ClienteSFTP::fijarRuta(const QString& ruta) {
    if (ruta_ == ruta) return;
    ruta_ = ruta;
    Q_EMIT rutaCambio();
}

void ClienteSFTP::fijarEntradas(const QList<Remoto>& entradas) {
    entradas_ = entradas;
    Q_EMIT entradasCambio();
}

void ClienteSFTP::fijarOcupado(bool ocupado) {
    if (ocupado_ == ocupado) return;
    ocupado_ = ocupado;
    Q_EMIT ocupadoCambio();
}

void ClienteSFTP::fijarError(const std::optional<QString>& error) {
    if (error_ == error) return;
    error_ = error;
    Q_EMIT errorCambio();
}

void ClienteSFTP::fijarProgreso(const std::optional<QString>& progreso) {
    if (progreso_ == progreso) return;
    progreso_ = progreso;
    Q_EMIT progresoCambio();
}

void ClienteSFTP::agregarLote(Lote* lote) {
    // The batch outlives this client: the pane may show another place, or close, while it runs.
    lote->setParent(&Transferencias::cola());
    lotes_.append(lote);
    connect(lote, &QObject::destroyed, this, [this, lote] {
        if (lotes_.removeAll(lote)) Q_EMIT lotesCambio();
    });
    Q_EMIT lotesCambio();
}

void ClienteSFTP::fijarLotes(const QList<Lote*>& lotes) {
    if (lotes == lotes_) return;
    const QList<Lote*> antes = lotes_;
    lotes_.clear();
    for (Lote* l : lotes)
        if (antes.contains(l)) lotes_.append(l);
    Q_EMIT lotesCambio();
    // Later: whoever is drawing the dropped batches finds out from the change first.
    for (Lote* l : antes)
        if (!lotes_.contains(l)) l->deleteLater();
}

Lote* ClienteSFTP::loteActivo() const {
    for (auto it = lotes_.crbegin(); it != lotes_.crend(); ++it)
        if (!(*it)->terminado()) return *it;
    return nullptr;
}

// --- Command lines ---------------------------------------------------------------------

ClienteSFTP::Espera& ClienteSFTP::espera() {
    static Espera e;
    return e;
}

namespace {

// ssh keeps the first value it is given for an option, so these come before anything the
// server's record adds. A server that accepts and never speaks is caught by the connect
// timeout (it covers the banner), one that stops answering later by the keep-alives.
QStringList opcionesDeEspera() {
    const ClienteSFTP::Espera& e = ClienteSFTP::espera();
    return {QStringLiteral("-o"), QStringLiteral("ConnectTimeout=%1").arg(e.conexion), QStringLiteral("-o"),
            QStringLiteral("ServerAliveInterval=%1").arg(e.intervalo), QStringLiteral("-o"),
            QStringLiteral("ServerAliveCountMax=%1").arg(e.intentos)};
}

}  // namespace

QStringList ClienteSFTP::argumentosBase() const {
    const Servidor& srv = servidor();
    QStringList a{QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new")};
    a << opcionesDeEspera();
    // "-b" turns on ssh's batch mode, which never asks for a password or passphrase, not even
    // through the password-prompt program: when that program can answer, batch mode goes off
    // (ssh keeps the first value it is given). Without it, nothing may wait on a terminal.
    if (srv.conAskpass()) a << QStringLiteral("-o") << QStringLiteral("BatchMode=no");
    if (srv.puerto != 22) a << QStringLiteral("-P") << QString::number(srv.puerto);
    if (const auto llave = srv.rutaLlave())
        a << QStringLiteral("-i") << *llave << QStringLiteral("-o") << QStringLiteral("IdentitiesOnly=yes");
    if (!srv.salto.isEmpty()) a << QStringLiteral("-J") << srv.salto;
    return a;
}

QStringList ClienteSFTP::argumentosSSH() const {
    const Servidor& srv = servidor();
    QStringList a{QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new")};
    a << opcionesDeEspera() << QStringLiteral("-o") << QStringLiteral("BatchMode=no");
    if (srv.puerto != 22) a << QStringLiteral("-p") << QString::number(srv.puerto);
    if (const auto llave = srv.rutaLlave())
        a << QStringLiteral("-i") << *llave << QStringLiteral("-o") << QStringLiteral("IdentitiesOnly=yes");
    if (!srv.salto.isEmpty()) a << QStringLiteral("-J") << srv.salto;
    return a;
}

QStringList ClienteSFTP::comandoSSH(const QString& comando) const {
    // "--": a host or user that begins with "-" is a target, never an option.
    return argumentosSSH() << QStringLiteral("--") << servidor().destino() << comando;
}

QString ClienteSFTP::destinoSftp() const {
    const Servidor& srv = servidor();
    // sftp reads "host:path" from its target, so an IPv6 literal needs its brackets.
    const QString host = Comillas::hostParaOperando(srv.host);
    return srv.usuario.isEmpty() ? host : srv.usuario + QLatin1Char('@') + host;
}

QProcessEnvironment ClienteSFTP::entorno() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    const auto askpass = servidor().askpass();
    for (auto it = askpass.begin(); it != askpass.end(); ++it) e.insert(it.key(), it.value());
    return e;
}

ClienteSFTP::Orden ClienteSFTP::procesoSSHStream(const QStringList& argumentos) const {
    return {Programas::ruta(QStringLiteral("ssh")), argumentos, entorno()};
}

// --- Runners ---------------------------------------------------------------------------

void ClienteSFTP::correr(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& entorno,
                         const std::optional<QByteArray>& entrada, const QString& dominio, Avance avance, AlTerminar fin) {
    auto* p = new QProcess(this);
    HijosDeLaApp::atar(*p);
    p->setProgram(programa);
    p->setArguments(argumentos);
    p->setProcessEnvironment(entorno);
    if (!entrada) p->setStandardInputFile(QProcess::nullDevice());
    // QProcess keeps reading both pipes while the program runs, so a large output never
    // blocks it; the pieces are appended in arrival order.
    auto salida = std::make_shared<QByteArray>();
    auto errores = std::make_shared<QByteArray>();
    auto acabado = std::make_shared<bool>(false);
    connect(p, &QProcess::readyReadStandardOutput, this, [p, salida, avance] {
        const QByteArray pieza = p->readAllStandardOutput();
        salida->append(pieza);
        if (avance) {
            QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString texto = d.decode(pieza);
            if (!d.hasError()) avance(texto);
        }
    });
    connect(p, &QProcess::readyReadStandardError, this, [p, errores] { errores->append(p->readAllStandardError()); });
    connect(p, &QProcess::errorOccurred, this, [p, dominio, fin, acabado](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart || *acabado) return;
        *acabado = true;
        Corrida c;
        c.falla = Falla{dominio, -1, p->errorString()};
        p->deleteLater();
        fin(c);
    });
    connect(p, &QProcess::finished, this, [=, this](int codigo, QProcess::ExitStatus estado) {
        if (*acabado) return;
        *acabado = true;
        salida->append(p->readAllStandardOutput());
        errores->append(p->readAllStandardError());
        p->deleteLater();
        Corrida c;
        const QString out = utf8(*salida);
        if (estado == QProcess::NormalExit && codigo == 0) {
            c.salida = out;
        } else {
            const QString err = utf8(*errores);
            QString texto = (err.isEmpty() ? out : err).trimmed();
            if (dominio == QLatin1String("ssh")) texto = ultimos(texto, 300);
            // ssh's words for a server that never answered, or stopped answering, say little
            // to someone who only asked for a folder.
            if (texto.contains(QLatin1String("timed out")) || texto.contains(QLatin1String("not responding")))
                texto = Texto::rellenar(Texto::t("El servidor no responde: %@"), {texto});
            c.falla = Falla{dominio, estado == QProcess::NormalExit ? codigo : -1, texto};
        }
        fin(c);
    });
    p->start();
    if (entrada) {
        p->write(*entrada);
        p->closeWriteChannel();
    }
}

void ClienteSFTP::lote(const QStringList& lineas, Avance avance, AlTerminar fin) {
    for (const QString& l : lineas) {
        // sftp reads a batch line into a fixed buffer and runs the rest of a longer one as a
        // command of its own; a line break would start another command.
        if (l.contains(QLatin1Char('\n')) || l.contains(QLatin1Char('\r'))) {
            fin(Corrida{{}, rechazo(sinControl(l))});
            return;
        }
        if (!Comillas::cabeEnLineaSftp(l)) {
            fin(Corrida{{}, rechazo(Texto::rellenar(Texto::t("La orden para sftp pasa de %lld bytes."),
                                                    {QString::number(Comillas::kLineaSftpMaxima)}))});
            return;
        }
    }
    QStringList argumentos = argumentosBase();
    argumentos << QStringLiteral("-b") << QStringLiteral("-") << QStringLiteral("--") << destinoSftp();
    QProcessEnvironment e = entorno();
    conCaracteresUTF8(e);
    const QByteArray guion = (QStringList(lineas) << QStringLiteral("quit")).join(QLatin1Char('\n')).toUtf8() + '\n';
    correr(Programas::ruta(QStringLiteral("sftp")), argumentos, e, guion, QStringLiteral("sftp"), std::move(avance),
           std::move(fin));
}

void ClienteSFTP::procesoSSH(const QStringList& argumentos, AlTerminar fin) {
    correr(Programas::ruta(QStringLiteral("ssh")), argumentos, entorno(), std::nullopt, QStringLiteral("ssh"), {},
           std::move(fin));
}

// --- The listing parser ----------------------------------------------------------------

const QRegularExpression& ClienteSFTP::patronLs() {
    static const QRegularExpression patron(QStringLiteral(
        "^([-dlcbps][rwxsStT-]{9}[+@.]?)\\s+\\S+\\s+\\S+\\s+\\S+\\s+(\\d+)\\s+(\\S+\\s+\\S+\\s+\\S+)\\s+(.+)$"));
    return patron;
}

std::optional<Remoto> ClienteSFTP::parsea(const QString& linea, const QString& carpeta) {
    return parseaLinea(linea, carpeta, true);
}

std::optional<Remoto> ClienteSFTP::parseaLinea(const QString& linea, const QString& carpeta, bool conDestino) {
    const QRegularExpressionMatch m = patronLs().match(linea);
    if (!m.hasMatch()) return std::nullopt;
    Remoto r;
    r.permisos = m.captured(1);
    bool cabe = false;
    r.tamano = m.captured(2).toLongLong(&cabe);
    if (!cabe) r.tamano = 0;
    r.fecha = m.captured(3).replace(QStringLiteral("  "), QStringLiteral(" "));
    // The name begins right after the one blank that follows the date: spaces at either end
    // belong to it (" x" and "x" are two files).
    r.nombre = linea.mid(m.capturedEnd(3) + 1);
    if (conDestino && r.permisos.startsWith(QLatin1Char('l'))) {
        // Some servers print a link as "name -> target", OpenSSH's never does, and a link's
        // own name may hold " -> " too. A link's size is the length of the path it holds, so
        // only an arrow followed by exactly that many bytes starts the target.
        const QString flecha = QStringLiteral(" -> ");
        for (qsizetype i = r.nombre.indexOf(flecha); i >= 0; i = r.nombre.indexOf(flecha, i + 1)) {
            if (r.nombre.mid(i + flecha.size()).toUtf8().size() == r.tamano) {
                r.nombre = r.nombre.left(i);
                break;
            }
        }
    }
    // A name with a slash or a line break is a forged or split row: it could point outside
    // the folder, and a delete would remove whatever it names.
    if (r.nombre.isEmpty() || r.nombre == QLatin1String(".") || r.nombre == QLatin1String("..") ||
        r.nombre.contains(QLatin1Char('/')) || r.nombre.contains(QLatin1Char('\n')) || r.nombre.contains(QLatin1Char('\r')) ||
        pareceEscapado(r.nombre))
        return std::nullopt;
    r.esDir = r.permisos.startsWith(QLatin1Char('d'));
    r.ruta = carpeta == QLatin1String("/") ? QLatin1Char('/') + r.nombre : carpeta + QLatin1Char('/') + r.nombre;
    r.marca = Remoto::marcaDe(r.fecha);
    return r;
}

// A folder never holds two entries of one name. A link whose name was cut at an arrow and
// now names another entry kept the arrow in its own name ("notas -> x" beside "notas"); any
// row still sharing its path with another cannot be told apart, and an operation on it could
// reach the other file.
void ClienteSFTP::sinAmbiguas(QList<Remoto>& entradas, const QStringList& filas, const QString& carpeta) {
    auto repetidas = [&entradas] {
        QHash<QString, int> veces;
        for (const Remoto& e : entradas) ++veces[e.ruta];
        return veces;
    };
    QHash<QString, int> veces = repetidas();
    bool releidas = false;
    for (qsizetype i = 0; i < entradas.size(); ++i) {
        if (veces.value(entradas[i].ruta) < 2 || !entradas[i].permisos.startsWith(QLatin1Char('l'))) continue;
        if (const auto entera = parseaLinea(filas[i], carpeta, false)) {
            entradas[i] = *entera;
            releidas = true;
        }
    }
    if (releidas) veces = repetidas();
    entradas.removeIf([&veces](const Remoto& e) { return veces.value(e.ruta) > 1; });
}

// --- Operations ------------------------------------------------------------------------

void ClienteSFTP::terminarConFalla(const QString& texto, Hecho hecho) {
    fijarError(texto);
    fijarOcupado(false);
    if (hecho) hecho();
}

void ClienteSFTP::listar(const std::optional<QString>& ruta, Hecho hecho) {
    listadoAlguna_ = true;
    // The newest request decides the folder shown: an older answer that arrives late (the
    // login folder listed when the pane showed, overtaken by the folder asked for next) is
    // dropped, and whoever waited for it just hears that it ended.
    const quint64 pedido = ++listados_;
    fijarOcupado(true);
    fijarError(std::nullopt);
    const QString destino = ruta.value_or(ruta_);
    // sftp's commands take options, even from a quoted word: "-x" must stay a path.
    const auto citado = Comillas::sftp(Comillas::noOpcion(destino));
    if (!citado) return terminarConFalla(sinControl(destino), std::move(hecho));
    const QStringList lineas{QStringLiteral("cd ") + *citado, QStringLiteral("pwd"), QStringLiteral("ls -la")};
    lote(lineas, {}, [this, destino, pedido, hecho = std::move(hecho)](const Corrida& c) {
        if (pedido != listados_) {
            if (hecho) hecho();
            return;
        }
        if (!c.ok()) return terminarConFalla(c.falla->descripcion, hecho);
        QString actual = destino;
        bool conCarpeta = false;
        bool enListado = false;
        bool partida = false;
        QList<Remoto> nuevas;
        QStringList filas;  // the line of each entry, for a second reading
        std::optional<Remoto> previa;
        QString filaPrevia;
        const QStringList lineas = c.salida.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lineas.size(); ++i) {
            const QString& l = lineas[i];
            if (l.startsWith(kEco)) {
                enListado = l == kEco + QLatin1String("ls -la");
                continue;
            }
            if (enListado) {
                // Every line of the listing begins with a mode. One that does not continues
                // the name of the row before it, which held a line break: neither is an entry.
                if (!esLineaDeListado(l)) {
                    partida = true;
                    continue;
                }
                if (previa && !partida) {
                    nuevas.append(*previa);
                    filas.append(filaPrevia);
                }
                partida = false;
                previa = parsea(l, actual);
                filaPrevia = l;
                continue;
            }
            if (l.startsWith(kDirectorio)) {
                // Only the answer to our own pwd counts, taken exactly; a folder whose path
                // holds a line break would go on in the next line instead of the echo of
                // the next command, and its entries would get paths of another folder.
                if (conCarpeta) continue;
                conCarpeta = true;
                actual = l.mid(kDirectorio.size());
                // sftp escapes control characters in the path (a link the server resolved
                // into such a folder, say): the text names another place, one that may exist.
                if (!actual.startsWith(QLatin1Char('/')) || pareceEscapado(actual) || i + 1 >= lineas.size() ||
                    !lineas[i + 1].startsWith(kEco))
                    return terminarConFalla(Texto::t("El servidor dio una carpeta que no puedo mostrar."), hecho);
                continue;
            }
        }
        if (previa && !partida) {
            nuevas.append(*previa);
            filas.append(filaPrevia);
        }
        sinAmbiguas(nuevas, filas, actual);
        Remoto::ordenarParaListado(nuevas);
        fijarRuta(actual);
        fijarEntradas(nuevas);
        fijarOcupado(false);
        if (hecho) hecho();
    });
}

void ClienteSFTP::crearCarpeta(const QString& nombre, Hecho hecho) {
    fijarOcupado(true);
    fijarError(std::nullopt);
    const auto carpeta = Comillas::sftp(Comillas::noOpcion(ruta_));
    const auto nueva = Comillas::sftp(Comillas::noOpcion(nombre));
    if (!carpeta || !nueva) return terminarConFalla(sinControl(carpeta ? nombre : ruta_), std::move(hecho));
    // Nothing runs for a name that would leave the folder.
    if (const auto mal = NombreArchivo::problema(nombre)) return terminarConFalla(*mal, std::move(hecho));
    lote({QStringLiteral("cd ") + *carpeta, QStringLiteral("mkdir ") + *nueva}, {},
         [this, hecho = std::move(hecho)](const Corrida& c) {
             if (!c.ok()) return terminarConFalla(c.falla->descripcion, hecho);
             listar(std::nullopt, [this, hecho] {
                 fijarOcupado(false);
                 if (hecho) hecho();
             });
         });
}

void ClienteSFTP::renombrar(const Remoto& entrada, const QString& nombre, Hecho hecho) {
    fijarOcupado(true);
    fijarError(std::nullopt);
    const QString nueva = carpetaDe(entrada.ruta) + QLatin1Char('/') + nombre;
    const auto de = Comillas::sftp(Comillas::noOpcion(entrada.ruta));
    const auto a = Comillas::sftp(Comillas::noOpcion(nueva));
    if (!de || !a) return terminarConFalla(sinControl(de ? nombre : entrada.nombre), std::move(hecho));
    if (const auto mal = NombreArchivo::problema(nombre)) return terminarConFalla(*mal, std::move(hecho));
    lote({QStringLiteral("rename ") + *de + QLatin1Char(' ') + *a}, {}, [this, hecho = std::move(hecho)](const Corrida& c) {
        if (!c.ok()) return terminarConFalla(c.falla->descripcion, hecho);
        listar(std::nullopt, [this, hecho] {
            fijarOcupado(false);
            if (hecho) hecho();
        });
    });
}

void ClienteSFTP::borrar(const QList<Remoto>& entradas, Hecho hecho) {
    if (entradas.isEmpty()) {
        if (hecho) hecho();
        return;
    }
    fijarOcupado(true);
    fijarError(std::nullopt);
    fijarProgreso(Texto::t("Borrando…"));
    QStringList rutas;
    for (const Remoto& e : entradas) rutas << e.ruta;
    const QString orden = QStringLiteral("rm -rf -- ") + Comillas::shell(rutas);
    procesoSSH(comandoSSH(orden), [this, hecho = std::move(hecho)](const Corrida& c) {
        if (!c.ok()) {
            fijarError(Texto::rellenar(Texto::t("No pude borrar: %@"), {c.falla->descripcion}));
            fijarOcupado(false);
            fijarProgreso(std::nullopt);
            if (hecho) hecho();
            return;
        }
        listar(std::nullopt, [this, hecho] {
            fijarOcupado(false);
            fijarProgreso(std::nullopt);
            if (hecho) hecho();
        });
    });
}
