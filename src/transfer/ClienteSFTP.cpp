#include "transfer/ClienteSFTP.h"

#include "addressbook/Direcciones.h"
#include "addressbook/Libreta.h"
#include "platform/Comillas.h"
#include "platform/HijosDeLaApp.h"
#include "platform/Idioma.h"
#include "platform/Paquete.h"
#include "platform/Programas.h"
#include "platform/Texto.h"
#include "transfer/CanalSFTP.h"
#include "transfer/Conexiones.h"
#include "transfer/Lote.h"
#include "transfer/Motivo.h"
#include "transfer/NombreArchivo.h"
#include "transfer/Transferencias.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QHash>
#include <QSet>
#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>
#include <QStringDecoder>

#include <algorithm>
#include <memory>

namespace {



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

// What a failed run said, as the pane shows it, on one line whatever the server wrote: ssh's
// last words (`ultimas`), else the first ones, and for a server that never answered or
// stopped answering, words that say so to someone who only asked for a folder. When ssh
// itself failed (`sshFallo`: no connection, no login), its lines are read as the terminal's
// card reads them.
QString textoDeFalla(QString texto, bool ultimas, bool sshFallo) {
    // ssh and sftp write lines (ssh's end with a carriage return too): one line of words,
    // not their line breaks written out.
    QStringList lineas;
    for (const QString& l : texto.split(QLatin1Char('\n')))
        if (const QString t = l.trimmed(); !t.isEmpty()) lineas << t;
    texto = lineas.join(QLatin1Char(' '));
    // A server that never answered gets the words the terminal's card has for it; ssh's own
    // ("Connection timed out during banner exchange") say nothing more to someone who only
    // asked for a folder.
    if (texto.contains(QLatin1String("timed out")) || texto.contains(QLatin1String("not responding")))
        return Texto::t("El servidor no respondió a tiempo.");
    // Its first line that says why: the cause comes first, the closing words after it (sftp's
    // "Connection closed" under ssh's "Permission denied"). Only ssh's own failure: what a
    // command on the server writes ("find: …: Permission denied") is no word of ssh's.
    if (sshFallo)
        for (const QString& l : lineas)
            if (const std::optional<QString> razon = Motivo::deSsh(l)) return *razon;
    // sftp's own text names the paths it was given, which may be long: it is cut much later.
    return ultimas ? Remoto::visible(ultimos(texto, 300)) : Remoto::lineaDeServidor(texto, 1000);
}

QString carpetaDe(const QString& ruta) {
    const qsizetype barra = ruta.lastIndexOf(QLatin1Char('/'));
    if (barra <= 0) return barra == 0 ? QStringLiteral("/") : QString();
    return ruta.left(barra);
}

ClienteSFTP::Falla rechazo(const QString& texto) { return {QStringLiteral("sftp"), -1, texto}; }

QString sinControl(const QString& nombre) {
    return Texto::rellenar(Texto::t("No puedo pasar «%@» a sftp: lleva caracteres de control."), {Remoto::visible(nombre)});
}

}  // namespace

ClienteSFTP::ClienteSFTP(const Servidor& servidor, QObject* parent) : QObject(parent), servidor_(servidor) {}

ClienteSFTP::~ClienteSFTP() {
    // The session first: while it lasts, the shared connection cannot end.
    delete std::exchange(canal_, nullptr);
    Conexiones::soltar(this);
    // A process still running is killed with its QProcess; its end must not reach a client
    // that is half gone.
    for (QProcess* p : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        p->disconnect(this);
        delete p;
    }
}

const Servidor& ClienteSFTP::servidor() const {
    const Libreta& libreta = Libreta::compartida();
    const QList<Servidor>& libro = libreta.servidores();
    const auto it = std::find_if(libro.cbegin(), libro.cend(), [&](const Servidor& s) { return s.id == servidor_.id; });
    if (it != libro.cend()) servidor_ = *it;
    // Shown for an entry that a twin merge then removed: the entry that stays is this one now.
    else if (std::optional<Servidor> queda = libreta.sucesor(servidor_.id)) servidor_ = std::move(*queda);
    else return servidor_;
    deLibreta_ = true;
    return servidor_;
}

Servidor ClienteSFTP::conectable() const {
    // With what this machine holds for it that its synced record does not say, and without a
    // password that this machine's keyring does not hold (saved on another machine).
    const Servidor s = Libreta::compartida().paraConectar(servidor());
    // A record the book never held came from no sync.
    if (!deLibreta_ || s.esLocal) return s;
    const std::optional<Direcciones::Pendiente> p = Direcciones::pendiente(Libreta::carpeta(), s);
    return p ? Direcciones::sinLoNoConfirmado(s, p->revision) : s;
}

bool ClienteSFTP::rutaConfirmada() const {
    const Servidor s = Libreta::compartida().aqui(servidor());
    if (!deLibreta_ || s.esLocal) return true;
    if (const std::optional<bool> dicho = Direcciones::respuesta(s)) return *dicho;
    return Direcciones::revisar(Libreta::carpeta(), s).confirmada();
}

bool ClienteSFTP::trasConfirmar(std::function<void()> seguir, Hecho alCancelar) {
    const Servidor s = Libreta::compartida().aqui(servidor());
    if (!deLibreta_ || s.esLocal || Direcciones::respuesta(s).has_value()) return true;
    const Direcciones::Revision r = Direcciones::revisar(Libreta::carpeta(), s);
    if (r.confirmada()) return true;
    // What follows a dropped operation (the next transfer of a series) is dropped with it,
    // not asked about again the moment the user said no.
    if (cancelando_) {
        if (alCancelar) alCancelar();
        return false;
    }
    trasRespuesta_.append({std::move(seguir), std::move(alCancelar)});
    // The question offers the stored password only where this machine's keyring holds it.
    const Servidor dicho = Libreta::compartida().paraConectar(servidor());
    const QString pregunta = Direcciones::pregunta(dicho, r, Libreta::compartida());
    if (preguntaRuta_ == pregunta) return false;
    preguntado_ = s;
    preguntaRuta_ = pregunta;
    botonesRuta_ = {Direcciones::botonUsar(dicho), Direcciones::botonSinElla(dicho)};
    Q_EMIT preguntaRutaCambio();
    return false;
}

void ClienteSFTP::responderRuta(bool usar) {
    if (!preguntaRuta_) return;
    if (usar) Direcciones::aceptar(Libreta::carpeta(), preguntado_);
    else Direcciones::rechazar(preguntado_);
    preguntaRuta_.reset();
    const auto seguir = std::exchange(trasRespuesta_, {});
    Q_EMIT preguntaRutaCambio();
    // Each asks again: an answer for a server that changed meanwhile is no answer for it now.
    for (const auto& f : seguir) f.first();
}

void ClienteSFTP::cancelarRuta() {
    if (!preguntaRuta_) return;
    // No answer is kept: the change stays unconfirmed, and the next route asks again.
    preguntaRuta_.reset();
    const auto dejados = std::exchange(trasRespuesta_, {});
    Q_EMIT preguntaRutaCambio();
    fijarError(Texto::rellenar(Texto::t("Sin conexión con «%@»: su conexión cambió desde otro equipo y no la aceptaste. "
                                        "Recargar vuelve a preguntar."),
                               {Texto::visible(servidor().titulo())}));
    const QPointer<ClienteSFTP> yo(this);
    cancelando_ = true;
    for (const auto& f : dejados)
        if (f.second) f.second();
    if (yo) cancelando_ = false;
}

// --- Published state -------------------------------------------------------------------

void ClienteSFTP::fijarOrden(const QList<Criterio>& orden) {
    if (orden_ == orden) return;
    orden_ = orden;
    Q_EMIT ordenCambio();
    // A cut listing holds the head of the old order: the new one has another head.
    if (cortado_) listar();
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
    const Servidor srv = conectable();
    Conexiones::usar(this, srv);
    QStringList a = Conexiones::opciones(srv);
    a << QStringLiteral("-o") << QStringLiteral("StrictHostKeyChecking=accept-new");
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
    const Servidor srv = conectable();
    Conexiones::usar(this, srv);
    QStringList a = Conexiones::opciones(srv);
    a << QStringLiteral("-o") << QStringLiteral("StrictHostKeyChecking=accept-new");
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
    const auto askpass = conectable().askpass();
    for (auto it = askpass.begin(); it != askpass.end(); ++it) e.insert(it.key(), it.value());
    return e;
}

ClienteSFTP::Orden ClienteSFTP::procesoSSHStream(const QStringList& argumentos) const {
    return {Programas::ruta(QStringLiteral("ssh")), argumentos, entorno()};
}

// --- Runners ---------------------------------------------------------------------------

void ClienteSFTP::correr(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& entorno,
                         const std::optional<QByteArray>& entrada, const QString& dominio, Avance avance, AlTerminar fin,
                         qint64 tope) {
    auto* p = new QProcess(this);
    HijosDeLaApp::atar(*p);
    p->setProgram(programa);
    p->setArguments(argumentos);
    p->setProcessEnvironment(entorno);
    if (!entrada) p->setStandardInputFile(QProcess::nullDevice());
    // QProcess keeps reading both pipes while the program runs, so a large output never
    // blocks it; the pieces are appended in arrival order, up to the caps. What passes a cap
    // ends the run: neither pipe is left to fill QProcess's own buffer.
    auto salida = std::make_shared<QByteArray>();
    auto errores = std::make_shared<QByteArray>();
    auto acabado = std::make_shared<bool>(false);
    auto excedido = std::make_shared<qint64>(0);  // the cap that was passed, 0 while none
    auto guardar = [p, excedido](QByteArray& en, const QByteArray& pieza, qint64 maximo) {
        if (*excedido) return false;
        if (en.size() + pieza.size() > maximo) {
            *excedido = maximo;
            p->kill();
            return false;
        }
        en.append(pieza);
        return true;
    };
    connect(p, &QProcess::readyReadStandardOutput, this, [p, salida, avance, guardar, tope] {
        const QByteArray pieza = p->readAllStandardOutput();
        if (!guardar(*salida, pieza, tope)) return;
        if (avance) {
            QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString texto = d.decode(pieza);
            if (!d.hasError()) avance(texto);
        }
    });
    connect(p, &QProcess::readyReadStandardError, this,
            [p, errores, guardar] { guardar(*errores, p->readAllStandardError(), kRespuestaMaxima); });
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
        guardar(*salida, p->readAllStandardOutput(), tope);
        guardar(*errores, p->readAllStandardError(), kRespuestaMaxima);
        p->deleteLater();
        Corrida c;
        if (*excedido) {
            // The run is gone, but its session may live on in the shared connection, still
            // taking the server's endless answer: that connection goes with it.
            Conexiones::cerrar(conectable());
            c.falla = Falla{dominio, -1,
                            Texto::rellenar(Texto::t("El servidor respondió más de %@; la orden se detuvo."),
                                            {Texto::bytes(*excedido)})};
            fin(c);
            return;
        }
        const QString out = utf8(*salida);
        if (estado == QProcess::NormalExit && codigo == 0) {
            c.salida = out;
            c.bytes = *salida;
        } else {
            const QString err = utf8(*errores);
            QString texto = (err.isEmpty() ? out : err).trimmed();
            // Both end with 255 when ssh could not connect or log in.
            texto = textoDeFalla(texto, dominio == QLatin1String("ssh"), estado == QProcess::NormalExit && codigo == 255);
            c.falla = Falla{dominio, estado == QProcess::NormalExit ? codigo : -1, texto, err};
        }
        fin(c);
    });
    p->start();
    if (entrada) {
        p->write(*entrada);
        p->closeWriteChannel();
    }
}

void ClienteSFTP::lote(const QStringList& lineas, Avance avance, AlTerminar fin, qint64 tope) {
    for (const QString& l : lineas) {
        // sftp reads a batch line into a fixed buffer and runs the rest of a longer one as a
        // command of its own; a line break would start another command.
        if (l.contains(QLatin1Char('\n')) || l.contains(QLatin1Char('\r'))) {
            fin(Corrida{{}, {}, rechazo(sinControl(l))});
            return;
        }
        if (!Comillas::cabeEnLineaSftp(l)) {
            fin(Corrida{{}, {}, rechazo(Texto::rellenar(Texto::t("La orden para sftp pasa de %lld bytes."),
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
           std::move(fin), tope);
}

void ClienteSFTP::procesoSSH(const QStringList& argumentos, AlTerminar fin, qint64 tope) {
    correr(Programas::ruta(QStringLiteral("ssh")), argumentos, entorno(), std::nullopt, QStringLiteral("ssh"), {},
           std::move(fin), tope);
}

void ClienteSFTP::procesoSSH(const QStringList& argumentos, const QProcessEnvironment& entorno, AlTerminar fin) {
    correr(Programas::ruta(QStringLiteral("ssh")), argumentos, entorno, std::nullopt, QStringLiteral("ssh"), {}, std::move(fin),
           kRespuestaMaxima);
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

// --- Operations ------------------------------------------------------------------------

void ClienteSFTP::terminarConFalla(const QString& texto, Hecho hecho) {
    fijarError(texto);
    fijarOcupado(false);
    if (hecho) hecho();
}

void ClienteSFTP::terminarConFalla(const CanalSFTP::Falla& falla, const QString& que, Hecho hecho) {
    using Tipo = CanalSFTP::Falla::Tipo;
    switch (falla.tipo) {
    case Tipo::servidor: return terminarConFalla(que + QStringLiteral(": ") + falla.texto, std::move(hecho));
    case Tipo::excedido:
        // The session is gone, but the shared connection may still be taking the server's
        // endless answer: it goes with it.
        Conexiones::cerrar(conectable());
        return terminarConFalla(Texto::rellenar(Texto::t("El servidor respondió más de %@; la orden se detuvo."),
                                                {Texto::bytes(falla.tope)}),
                                std::move(hecho));
    // The session's end: ssh's own words when it never came up or its connection went.
    default: return terminarConFalla(textoDeFalla(falla.texto, true, falla.tipo == Tipo::caida), std::move(hecho));
    }
}

// GNU find prints every field in one process. Elsewhere (BusyBox, the BSDs) stat runs per
// entry: slower, but the same records. The folder's own name ends with a NUL byte too; pwd
// adds one line feed before it. Numbers in the C locale: no thousands marks, a dot.
QString ClienteSFTP::ordenListado(const QString& carpeta) {
    return QStringLiteral("cd -- ") + Comillas::shell(carpeta) +
           QStringLiteral(" && pwd -P && printf '\\0' && LC_ALL=C && export LC_ALL && "
                          "if find . -maxdepth 0 -printf '' >/dev/null 2>&1; then "
                          "find . ! -name . -prune -printf '%M %s %T@ %P\\0'; "
                          "else for f in .* *; do case $f in .|..) continue;; esac; "
                          "[ -e \"$f\" ] || [ -h \"$f\" ] || continue; "
                          "m=$(stat -c '%A %s %Y' -- \"$f\" 2>/dev/null || stat -f '%Sp %z %m' -- \"$f\") || continue; "
                          "printf '%s %s\\0' \"$m\" \"$f\"; done; fi");
}

namespace {

// A server's name or path as text, only when it is valid UTF-8, with every character it
// holds: a U+FEFF at its start is part of the name, not a byte order mark to drop (the row
// would name another file).
std::optional<QString> nombreDesdeUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString texto = utf8.decode(bytes);
    if (utf8.hasError()) return std::nullopt;
    return texto;
}

// An entry of `carpeta` as the server told of it; nothing for a name that could not name
// it again. A name that is no UTF-8 has no text that names it again: a row for it would
// send another name to every operation, so it is left out and counted in `ilegibles`.
std::optional<Remoto> entradaDe(const QString& permisos, qint64 tamano, double segundos, const QByteArray& nombre,
                                const QString& carpeta, const QDateTime& ahora, qsizetype& ilegibles) {
    if (nombre.isEmpty() || nombre == "." || nombre == ".." || nombre.contains('/')) return std::nullopt;
    const std::optional<QString> texto = nombreDesdeUtf8(nombre);
    if (!texto) {
        ++ilegibles;
        return std::nullopt;
    }
    Remoto x;
    x.permisos = permisos;
    x.tamano = tamano;
    x.nombre = *texto;
    x.esDir = x.permisos.startsWith(QLatin1Char('d'));
    x.ruta = carpeta == QLatin1String("/") ? QLatin1Char('/') + x.nombre : carpeta + QLatin1Char('/') + x.nombre;
    if (segundos > 0) {
        x.fecha = Remoto::fechaComoLs(segundos, ahora);
        x.marca = segundos;
    }
    return x;
}

// A folder never holds two entries of one name; a second one is no entry. Nor is a folder
// a transfer works in.
void agregar(std::optional<Remoto> x, CabezaDeListado& entradas, QSet<QString>& vistas) {
    if (!x || vistas.contains(x->ruta) || NombreArchivo::esDeTrabajo(x->nombre)) return;
    vistas.insert(x->ruta);
    entradas.agregar(std::move(*x));
}

std::optional<Remoto> registro(const QByteArray& r, const QString& carpeta, const QDateTime& ahora, qsizetype& ilegibles) {
    static const QRegularExpression modo(QStringLiteral("^[-dlcbps][rwxsStT-]{9}[+@.]?$"));
    const qsizetype e1 = r.indexOf(' ');
    const qsizetype e2 = e1 < 0 ? -1 : r.indexOf(' ', e1 + 1);
    const qsizetype e3 = e2 < 0 ? -1 : r.indexOf(' ', e2 + 1);
    if (e3 < 0) return std::nullopt;
    const QString permisos = QString::fromLatin1(r.left(e1));
    if (!modo.match(permisos).hasMatch()) return std::nullopt;
    bool ok = false;
    qint64 tamano = r.mid(e1 + 1, e2 - e1 - 1).toLongLong(&ok);
    if (!ok || tamano < 0) tamano = 0;
    const double segundos = r.mid(e2 + 1, e3 - e2 - 1).toDouble(&ok);
    return entradaDe(permisos, tamano, ok ? segundos : 0, r.mid(e3 + 1), carpeta, ahora, ilegibles);
}

}  // namespace

std::optional<ClienteSFTP::Listado> ClienteSFTP::leerListado(const QByteArray& salida, const QDateTime& ahora,
                                                             const QList<Criterio>& orden, qsizetype maximas) {
    const qsizetype fin = salida.indexOf('\0');
    if (fin < 0) return std::nullopt;
    QByteArray carpeta = salida.left(fin);
    if (carpeta.endsWith('\n')) carpeta.chop(1);
    const std::optional<QString> ruta = nombreDesdeUtf8(carpeta);
    if (!ruta || !ruta->startsWith(QLatin1Char('/'))) return std::nullopt;
    Listado l;
    l.carpeta = *ruta;
    // Only records that end with their NUL: a cut-off last one is no entry.
    QSet<QString> vistas;
    CabezaDeListado cabeza(orden, maximas);
    qsizetype desde = fin + 1;
    for (qsizetype nul; (nul = salida.indexOf('\0', desde)) >= 0; desde = nul + 1)
        agregar(registro(salida.mid(desde, nul - desde), l.carpeta, ahora, l.ilegibles), cabeza, vistas);
    l.entradas = cabeza.tomar();
    l.cortado = cabeza.cortada();
    return l;
}

QString ClienteSFTP::textoDeModo(quint32 modo) {
    QString t(10, QLatin1Char('-'));
    switch (modo & 0170000) {
    case 0040000: t[0] = QLatin1Char('d'); break;
    case 0120000: t[0] = QLatin1Char('l'); break;
    case 0020000: t[0] = QLatin1Char('c'); break;
    case 0060000: t[0] = QLatin1Char('b'); break;
    case 0010000: t[0] = QLatin1Char('p'); break;
    case 0140000: t[0] = QLatin1Char('s'); break;
    default: break;
    }
    const char* letras = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (modo & (0400u >> i)) t[i + 1] = QLatin1Char(letras[i]);
    // The set-id and sticky bits show in the place of the execute bit they go with.
    const struct {
        quint32 bit;
        int lugar;
        char con, sin;
    } especiales[] = {{04000, 3, 's', 'S'}, {02000, 6, 's', 'S'}, {01000, 9, 't', 'T'}};
    for (const auto& e : especiales)
        if (modo & e.bit) t[e.lugar] = QLatin1Char(t[e.lugar] == QLatin1Char('x') ? e.con : e.sin);
    return t;
}

CanalSFTP& ClienteSFTP::canal() {
    if (!canal_) canal_ = new CanalSFTP(this);
    canal_->fijarOrden(Programas::ruta(QStringLiteral("ssh")),
                       argumentosSSH() << QStringLiteral("-s") << QStringLiteral("--") << servidor().destino()
                                       << QStringLiteral("sftp"),
                       entorno(), (espera().conexion + espera().intervalo * espera().intentos) * 1000);
    return *canal_;
}

void ClienteSFTP::listar(const std::optional<QString>& ruta, Hecho hecho) {
    listadoAlguna_ = true;
    if (!trasConfirmar([this, ruta, hecho] { listar(ruta, hecho); }, hecho)) return;
    // The newest request decides the folder shown: an older answer that arrives late (the
    // login folder listed when the pane showed, overtaken by the folder asked for next) is
    // dropped, and whoever waited for it just hears that it ended.
    const quint64 pedido = ++listados_;
    fijarOcupado(true);
    fijarError(std::nullopt);
    listarPorCanal(ruta.value_or(ruta_), pedido, std::move(hecho), true);
}

void ClienteSFTP::listarPorCanal(const QString& carpeta, quint64 pedido, Hecho hecho, bool reintento) {
    if (sinCanal_) return listarPorShell(carpeta, pedido, std::move(hecho));
    canal().listar(carpeta.toUtf8(), kListadoMaximo, kEntradasLeidas,
                   [=, this](const std::optional<CanalSFTP::Listado>& l, const std::optional<CanalSFTP::Falla>& f) {
                       using Tipo = CanalSFTP::Falla::Tipo;
                       if (pedido != listados_) {
                           if (hecho) hecho();
                           return;
                       }
                       if (f && f->tipo == Tipo::sinProtocolo) {
                           sinCanal_ = true;
                           return listarPorShell(carpeta, pedido, hecho);
                       }
                       // A session that had been working went (its shared connection died):
                       // the next one logs in again, and the user never hears of it.
                       if (f && f->tipo == Tipo::caida && f->estabaAbierto && reintento)
                           return listarPorCanal(carpeta, pedido, hecho, false);
                       if (f) return terminarConFalla(*f, Remoto::visible(carpeta), hecho);
                       mostrarListado(
                           pedido,
                           [l = *l, orden = orden_]() -> std::optional<Listado> {
                               const std::optional<QString> ruta = nombreDesdeUtf8(l.carpeta);
                               if (!ruta || !ruta->startsWith(QLatin1Char('/'))) return std::nullopt;
                               const QDateTime ahora = QDateTime::currentDateTime();
                               Listado r;
                               r.carpeta = *ruta;
                               CabezaDeListado cabeza(orden, kEntradasMaximas);
                               QSet<QString> vistas;
                               for (const CanalSFTP::Entrada& e : l.entradas) {
                                   agregar(entradaDe(e.permisos ? textoDeModo(*e.permisos) : QStringLiteral("----------"),
                                                     qint64(std::min<quint64>(e.tamano.value_or(0), quint64(INT64_MAX))),
                                                     e.modificado.value_or(0), e.nombre, *ruta, ahora, r.ilegibles),
                                           cabeza, vistas);
                               }
                               r.entradas = cabeza.tomar();
                               r.cortado = l.cortado || cabeza.cortada();
                               return r;
                           },
                           hecho);
                   });
}

void ClienteSFTP::listarPorShell(const QString& carpeta, quint64 pedido, Hecho hecho) {
    procesoSSH(
        comandoSSH(ordenListado(carpeta)),
        [this, pedido, hecho = std::move(hecho)](const Corrida& c) {
            if (pedido != listados_) {
                if (hecho) hecho();
                return;
            }
            if (!c.ok()) return terminarConFalla(c.falla->descripcion, hecho);
            mostrarListado(
                pedido, [bytes = c.bytes, orden = orden_] { return leerListado(bytes, QDateTime::currentDateTime(), orden); },
                hecho);
        },
        kListadoMaximo);
}

void ClienteSFTP::mostrarListado(quint64 pedido, std::function<std::optional<Listado>()> armar, Hecho hecho) {
    // The pool's thread only reads what it was given; the result comes back to the window's
    // thread, where a client that has gone meanwhile is seen gone.
    QThreadPool::globalInstance()->start([yo = QPointer<ClienteSFTP>(this), pedido, armar = std::move(armar),
                                          hecho = std::move(hecho)]() mutable {
        std::optional<Listado> l = armar();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [yo = std::move(yo), pedido, l = std::move(l), hecho = std::move(hecho)]() mutable {
                ClienteSFTP* self = yo.data();
                if (self) self->listadoListo(pedido, std::move(l), std::move(hecho));
            },
            Qt::QueuedConnection);
    });
}

void ClienteSFTP::listadoListo(quint64 pedido, std::optional<Listado> l, Hecho hecho) {
    if (pedido != listados_) {
        if (hecho) hecho();
        return;
    }
    if (!l) return terminarConFalla(Texto::t("El servidor dio una carpeta que no puedo mostrar."), hecho);
    const bool otra = l->carpeta != ruta_;
    fijarRuta(l->carpeta);
    fijarEntradas(l->entradas);
    // Before what this listing itself has to say (a folder cut short).
    if (otra) Q_EMIT exito();
    cortado_ = l->cortado;
    QStringList avisos;
    if (l->cortado) {
        const QLocale idioma = Idioma::app();
        avisos << Texto::rellenar(Texto::t("Esta carpeta tiene más de %@ entradas: solo se muestran %@."),
                                  {idioma.toString(qlonglong(kEntradasMaximas)), idioma.toString(qlonglong(l->entradas.size()))});
    }
    // Not left out without a word: the user learns that the folder holds more than shows.
    if (l->ilegibles > 0)
        avisos << Texto::tn("%n elementos de esta carpeta no se muestran: sus nombres no son UTF-8.", l->ilegibles);
    if (!avisos.isEmpty()) fijarError(avisos.join(QLatin1Char(' ')));
    fijarOcupado(false);
    if (hecho) hecho();
}

void ClienteSFTP::listarTrasCambio(Hecho hecho) {
    // Only a change that went well gets here.
    Q_EMIT exito();
    listar(std::nullopt, [this, hecho = std::move(hecho)] {
        fijarOcupado(false);
        if (hecho) hecho();
    });
}

namespace {

// The session's answer to a change: done, a server without SFTP here (the batch does it
// instead), or the failure the pane shows.
enum class Desenlace { hecho, porLote, fallo };
Desenlace desenlace(const std::optional<CanalSFTP::Falla>& f) {
    if (!f) return Desenlace::hecho;
    return f->tipo == CanalSFTP::Falla::Tipo::sinProtocolo ? Desenlace::porLote : Desenlace::fallo;
}

}  // namespace

void ClienteSFTP::crearCarpeta(const QString& nombre, Hecho hecho) {
    if (!trasConfirmar([this, nombre, hecho] { crearCarpeta(nombre, hecho); }, hecho)) return;
    fijarOcupado(true);
    fijarError(std::nullopt);
    // Nothing runs for a name that would leave the folder.
    if (const auto mal = NombreArchivo::problema(nombre)) return terminarConFalla(*mal, std::move(hecho));
    if (sinCanal_) return crearPorLote(nombre, std::move(hecho));
    const QString nueva = ruta_ + QLatin1Char('/') + nombre;
    canal().crearCarpeta(nueva.toUtf8(), [=, this](const std::optional<CanalSFTP::Falla>& f) {
        switch (desenlace(f)) {
        case Desenlace::hecho: return listarTrasCambio(hecho);
        case Desenlace::porLote: sinCanal_ = true; return crearPorLote(nombre, hecho);
        case Desenlace::fallo:
            if (f->tipo != CanalSFTP::Falla::Tipo::servidor) return terminarConFalla(*f, QString(), hecho);
            // The protocol's "failure" says nothing more: a name already taken is the usual why.
            canal().consultar(nueva.toUtf8(), [=, this](const std::optional<CanalSFTP::Entrada>& otro,
                                                        const std::optional<CanalSFTP::Falla>&) {
                terminarConFalla(Motivo::alCrearCarpeta(nombre, otro ? Motivo::yaExiste(nombre)
                                                                     : Motivo::deServidor(f->codigo, f->texto)),
                                 hecho);
            });
        }
    });
}

void ClienteSFTP::crearPorLote(const QString& nombre, Hecho hecho) {
    const auto carpeta = Comillas::sftp(Comillas::noOpcion(ruta_));
    const auto nueva = Comillas::sftp(Comillas::noOpcion(nombre));
    if (!carpeta || !nueva) return terminarConFalla(sinControl(carpeta ? nombre : ruta_), std::move(hecho));
    lote({QStringLiteral("cd ") + *carpeta, QStringLiteral("mkdir ") + *nueva}, {},
         [this, nombre, hecho = std::move(hecho)](const Corrida& c) {
             if (!c.ok()) return terminarConFalla(Motivo::alCrearCarpeta(nombre, c.falla->descripcion), hecho);
             listarTrasCambio(hecho);
         });
}

void ClienteSFTP::renombrar(const Remoto& entrada, const QString& nombre, Reemplazar reemplazar, Hecho hecho) {
    if (!trasConfirmar([this, entrada, nombre, reemplazar, hecho] { renombrar(entrada, nombre, reemplazar, hecho); }, hecho)) return;
    fijarOcupado(true);
    fijarError(std::nullopt);
    if (const auto mal = NombreArchivo::problema(nombre)) return terminarConFalla(*mal, std::move(hecho));
    if (sinCanal_) return renombrarPorLote(entrada, nombre, std::move(reemplazar), std::move(hecho));
    const QByteArray de = entrada.ruta.toUtf8();
    const QByteArray a = (carpetaDe(entrada.ruta) + QLatin1Char('/') + nombre).toUtf8();
    QPointer<ClienteSFTP> yo(this);
    auto reemplazarlo = [yo, de, a, entrada, nombre, hecho] {
        if (!yo) return;
        yo->canal().reemplazar(de, a, [yo, entrada, nombre, hecho](const std::optional<CanalSFTP::Falla>& f) {
            if (!yo) return;
            if (!f) return yo->listarTrasCambio(hecho);
            if (f->tipo != CanalSFTP::Falla::Tipo::servidor) return yo->terminarConFalla(*f, QString(), hecho);
            yo->terminarConFalla(yo->fallaAlRenombrar(entrada, f->codigo, f->texto), hecho);
        });
    };
    // The protocol's rename never replaces on OpenSSH's server, but other servers replace
    // without a word: what the new name holds is looked at first. A name taken between the
    // look and the rename fails that rename, and the look after it tells why.
    auto tras = [=, this](const std::optional<CanalSFTP::Entrada>& otro, const std::optional<CanalSFTP::Falla>& f,
                          std::function<void()> siLibre) {
        if (f && f->tipo == CanalSFTP::Falla::Tipo::sinProtocolo) {
            sinCanal_ = true;
            return renombrarPorLote(entrada, nombre, reemplazar, hecho);
        }
        if (f && f->tipo != CanalSFTP::Falla::Tipo::servidor) return terminarConFalla(*f, QString(), hecho);
        if (f) return terminarConFalla(fallaAlRenombrar(entrada, f->codigo, f->texto), hecho);
        if (!otro) return siLibre();
        const bool otroEsDir = otro->permisos && (*otro->permisos & 0170000) == 0040000;
        siHayOtro(entrada, nombre, otroEsDir, reemplazar, reemplazarlo, hecho);
    };
    // A change of case alone: on a server that ignores case the new name finds the entry
    // itself, and replacing "it" would delete the file. The plain rename is tried, which
    // never replaces; when it fails, the name is taken and nothing is offered.
    // A listing that holds that exact name beside the entry shows a server that tells case
    // apart: the other file is another, and the plain rename may replace it there, so the
    // name is reported as taken at once.
    const bool soloMayusculas = nombre != entrada.nombre && nombre.compare(entrada.nombre, Qt::CaseInsensitive) == 0;
    const bool otroConEseNombre =
        soloMayusculas && std::any_of(entradas_.cbegin(), entradas_.cend(), [&](const Remoto& e) { return e.nombre == nombre; });
    canal().consultar(a, [=, this](const std::optional<CanalSFTP::Entrada>& primero, const std::optional<CanalSFTP::Falla>& f) {
        if (otroConEseNombre && primero && !f)
            return terminarConFalla(Motivo::alRenombrar(entrada.nombre, Motivo::yaExiste(nombre)), hecho);
        const std::optional<CanalSFTP::Entrada> otro = soloMayusculas && !f ? std::nullopt : primero;
        tras(otro, f, [=, this] {
            canal().renombrar(de, a, [=, this](const std::optional<CanalSFTP::Falla>& f) {
                switch (desenlace(f)) {
                case Desenlace::hecho: return listarTrasCambio(hecho);
                case Desenlace::porLote: sinCanal_ = true; return renombrarPorLote(entrada, nombre, reemplazar, hecho);
                case Desenlace::fallo:
                    if (f->tipo != CanalSFTP::Falla::Tipo::servidor) return terminarConFalla(*f, QString(), hecho);
                    canal().consultar(a, [=, this](const std::optional<CanalSFTP::Entrada>& otro,
                                                   const std::optional<CanalSFTP::Falla>&) {
                        // Nothing there: the rename's own failure is the reason.
                        if (soloMayusculas && otro)
                            return terminarConFalla(Motivo::alRenombrar(entrada.nombre, Motivo::yaExiste(nombre)), hecho);
                        tras(otro, std::nullopt,
                             [=, this] { terminarConFalla(fallaAlRenombrar(entrada, f->codigo, f->texto), hecho); });
                    });
                }
            });
        });
    });
}

void ClienteSFTP::siHayOtro(const Remoto& entrada, const QString& nombre, bool otroEsDir, Reemplazar reemplazar,
                            std::function<void()> reemplazarlo, Hecho hecho) {
    // A folder is never replaced by a rename (it would take its whole content along), nor is
    // a file by a folder.
    if (otroEsDir || entrada.esDir || !reemplazar)
        return terminarConFalla(Motivo::alRenombrar(entrada.nombre, Motivo::yaExiste(nombre)), std::move(hecho));
    // The question is modal: it waits for the next turn, outside the session's reading.
    QTimer::singleShot(0, this, [this, nombre, reemplazar = std::move(reemplazar), reemplazarlo = std::move(reemplazarlo),
                                 hecho = std::move(hecho)] {
        QPointer<ClienteSFTP> yo(this);
        const bool si = reemplazar(nombre);
        if (!yo) return;
        if (si) return reemplazarlo();
        // Kept: nothing changed here, but the folder is shown as it is, the other file too. No
        // news for the status line: an older error there still stands.
        listar(std::nullopt, [this, hecho] {
            fijarOcupado(false);
            if (hecho) hecho();
        });
    });
}

// The user named one entry and typed one name: the reason speaks of those, in the user's
// words where the server's code says enough, and the server's own line otherwise.
QString ClienteSFTP::fallaAlRenombrar(const Remoto& entrada, quint32 codigo, const QString& delServidor) const {
    return Motivo::alRenombrar(entrada.nombre, Motivo::deServidor(codigo, delServidor));
}

void ClienteSFTP::renombrarPorLote(const Remoto& entrada, const QString& nombre, Reemplazar reemplazar, Hecho hecho) {
    const QString nueva = carpetaDe(entrada.ruta) + QLatin1Char('/') + nombre;
    const auto de = Comillas::sftp(Comillas::noOpcion(entrada.ruta));
    const auto a = Comillas::sftp(Comillas::noOpcion(nueva));
    if (!de || !a) return terminarConFalla(sinControl(de ? nombre : entrada.nombre), std::move(hecho));
    QPointer<ClienteSFTP> yo(this);
    auto renombrarlo = [yo, entrada, linea = QStringLiteral("rename ") + *de + QLatin1Char(' ') + *a, hecho] {
        if (!yo) return;
        yo->lote({linea}, {}, [yo, entrada, hecho](const Corrida& c) {
            if (!yo) return;
            if (!c.ok()) return yo->terminarConFalla(Motivo::alRenombrar(entrada.nombre, c.falla->descripcion), hecho);
            yo->listarTrasCambio(hecho);
        });
    };
    // sftp's rename replaces where the server lets it: the shell says first what the new name
    // holds ("d" a folder, "f" anything else).
    const QString q = Comillas::shell(nueva);
    const QString mira = QStringLiteral("if [ -d ") + q + QStringLiteral(" ] && [ ! -h ") + q +
                         QStringLiteral(" ]; then echo d; elif [ -e ") + q + QStringLiteral(" ] || [ -h ") + q +
                         QStringLiteral(" ]; then echo f; fi");
    procesoSSH(comandoSSH(mira), [=, this](const Corrida& c) {
        if (!c.ok()) return terminarConFalla(Motivo::alRenombrar(entrada.nombre, c.falla->descripcion), hecho);
        const QString hay = c.salida.trimmed();
        if (hay.isEmpty()) return renombrarlo();
        siHayOtro(entrada, nombre, hay == QLatin1String("d"), reemplazar, renombrarlo, hecho);
    });
}

void ClienteSFTP::borrar(const QList<Remoto>& entradas, Hecho hecho) {
    if (entradas.isEmpty()) {
        if (hecho) hecho();
        return;
    }
    if (!trasConfirmar([this, entradas, hecho] { borrar(entradas, hecho); }, hecho)) return;
    fijarOcupado(true);
    fijarError(std::nullopt);
    fijarProgreso(Texto::t("Borrando…"));
    QStringList rutas;
    for (const Remoto& e : entradas) rutas << e.ruta;
    // rm complains in English, whatever language the session speaks, so that the pane can
    // tell why in the user's words; names keep the session's character type. Through env:
    // the server's login shell may be of the csh family.
    const QString orden = QStringLiteral("env LC_ALL= LC_MESSAGES=C rm -rf -- ") + Comillas::shell(rutas);
    procesoSSH(comandoSSH(orden), [this, hecho = std::move(hecho)](const Corrida& c) {
        if (!c.ok()) {
            fijarError(Motivo::alBorrar(c.falla->errores, ruta_, c.falla->descripcion));
            fijarOcupado(false);
            fijarProgreso(std::nullopt);
            if (hecho) hecho();
            return;
        }
        Q_EMIT exito();
        listar(std::nullopt, [this, hecho] {
            fijarOcupado(false);
            fijarProgreso(std::nullopt);
            if (hecho) hecho();
        });
    });
}
