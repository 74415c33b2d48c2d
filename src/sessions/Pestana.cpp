#include "sessions/Pestana.h"

#include "addressbook/Depuracion.h"
#include "addressbook/ModoAskpass.h"
#include "addressbook/Libreta.h"
#include "browser/Escritorio.h"
#include "browser/NavegadorSFTP.h"
#include "browser/Preguntas.h"
#include "platform/CarpetaPrivada.h"
#include "platform/Comillas.h"
#include "platform/Idioma.h"
#include "platform/Preferencias.h"
#include "platform/Programas.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"
#include "sessions/Apariencia.h"
#include "sessions/LlaveDeHost.h"
#include "sessions/Sesiones.h"
#include "sessions/Tmux.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/Motivo.h"
#include "transfer/NavegadorLocal.h"
#include "transfer/Transferencias.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSet>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// A remote connection that ends sooner than this with an error keeps its tab open.
constexpr double kSegundosConexion = 6.0;

// What ssh leaves in the attempt's folder once the server has let it in.
const QString kMarcaEntrada = QStringLiteral("entro");


QString mensajeTerminada(int codigo) {
    return Texto::t("Conexión terminada (código %lld).").replace(QLatin1String("%lld"), QString::number(codigo));
}

}  // namespace

Pestana::Pestana(std::optional<Servidor> servidor, TipoPestana tipo, QString directorio, Sesiones& sesiones)
    : sesiones_(sesiones),
      id_(QUuid::createUuid()),
      servidor_(std::move(servidor)),
      tipo_(tipo),
      directorio_(std::move(directorio)),
      arranque_(sesiones.vecinos().reloj()) {
    if (tipo_ == TipoPestana::sftp)
        titulo_ = Texto::t("SFTP · Esta Mac · ") + (servidor_ ? servidor_->titulo() : QString());
    else
        titulo_ = servidor_ ? servidor_->titulo() : QStringLiteral("Terminal");

    vista_ = new EmuladorTerminal(QRect(0, 0, 800, 480));

    if (tipo_ == TipoPestana::sftp) {
        local_ = nuevoLocal();
        if (servidor_) fijarSftpDerecha(new ClienteSFTP(*servidor_));
        // The sides' clients follow the address book's record of their servers (an edit
        // reaches their next run); the title, the side selectors, the column headers and the
        // status line name those servers, so an edit is a change of the tab.
        connect(&Libreta::compartida(), &Libreta::servidoresCambiados, this, [this] {
            retitular();
            Q_EMIT sftpCambio();
        });
    }

    if (servidor_ && servidor_->esLocal && !servidor_->nombre.isEmpty()) tituloManual_ = true;

    if (tipo_ == TipoPestana::terminal) {
        vista_->fijarDelegado(this);
        if (Apariencia* a = sesiones_.vecinos().apariencia) a->aplicar(vista_);
        arrancar();
    }
}

Pestana::~Pestana() {
    // The browser reads the pane models until it is gone.
    delete vistaSFTP_.data();
    if (vista_) {
        vista_->fijarDelegado(nullptr);
        delete vista_.data();
    }
}

QWidget* Pestana::vistaMostrada() const {
    if (tipo_ == TipoPestana::sftp) return const_cast<Pestana*>(this)->vistaSFTP();
    return vista_;
}

void Pestana::fijarTitulo(const QString& t) {
    if (t == titulo_) return;
    titulo_ = t;
    Q_EMIT tituloCambio(titulo_);
}

void Pestana::fijarTerminada(bool v) {
    if (v == terminada_) return;
    terminada_ = v;
    Q_EMIT terminadaCambio(v);
}

void Pestana::fijarFalla(const std::optional<QString>& f) {
    if (f == falla_) return;
    falla_ = f;
    Q_EMIT fallaCambio(falla_);
}

namespace {

// Sets one variable of a child environment, replacing an earlier value: with a name twice
// the child reads the first one.
void fijarVariable(QStringList& entorno, const QString& nombre, const QString& valor) {
    const QString prefijo = nombre + QLatin1Char('=');
    entorno.erase(std::remove_if(entorno.begin(), entorno.end(), [&](const QString& e) { return e.startsWith(prefijo); }),
                  entorno.end());
    entorno << prefijo + valor;
}

void fijarVariables(QStringList& entorno, const QStringList& mas) {
    for (const QString& e : mas) {
        const qsizetype igual = e.indexOf(QLatin1Char('='));
        if (igual > 0) fijarVariable(entorno, e.left(igual), e.mid(igual + 1));
    }
}

}  // namespace

QStringList Pestana::entornoBase() {
    QStringList e = EmuladorTerminal::entornoPredeterminado(QStringLiteral("xterm-256color"), true);
    fijarVariable(e, QStringLiteral("LANG"), Idioma::utf8());
    fijarVariable(e, QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    // The user's desktop session: their ssh agent (keys, agent forwarding, git over ssh in a
    // local tab) and their display, for graphical programs started from the shell.
    for (const char* nombre : {"SSH_AUTH_SOCK", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
        if (qEnvironmentVariableIsSet(nombre)) fijarVariable(e, QString::fromLatin1(nombre), qEnvironmentVariable(nombre));
    return e;
}

void Pestana::arrancar() {
    if (servidor_ && !servidor_->esLocal) arrancarRemoto();
    else arrancarLocal();
}

void Pestana::arrancarRemoto() {
    const Sesiones::Vecinos& v = sesiones_.vecinos();
    // Opened (or restored) for an entry that a twin merge then removed: the entry that stays
    // holds its secrets here now, and the tab is that entry's from now on.
    if (v.sucesor)
        if (std::optional<Servidor> queda = v.sucesor(*servidor_)) servidor_ = std::move(queda);
    const Servidor s = *servidor_;
    QStringList entorno = entornoBase();
    Sesiones::Vecinos::Askpass askpass = v.askpass ? v.askpass(s) : Sesiones::Vecinos::Askpass{};
    // The server as ssh gets it: what the user declined stays out.
    Servidor lanzado = askpass.aqui.value_or(s);
    bool sinElla = askpass.rechazada;
    if (askpass.pregunta) {
        if (!respuestaDireccion_ || respuestaDireccion_->first != *askpass.pregunta) {
            // Nothing starts until the user says whether the change holds.
            arranque_ = v.reloj();
            confirmarDireccion_ = askpass.confirmar;
            rechazarDireccion_ = askpass.rechazar;
            preguntaDireccion_ = askpass.pregunta;
            botonesDireccion_ = {askpass.usar, askpass.sinElla};
            Q_EMIT preguntaDireccionCambio();
            return;
        }
        sinElla = !respuestaDireccion_->second;
    }
    if (sinElla) {
        askpass.entradas.clear();
        askpass.sinLlavero = false;
        if (askpass.sinConfirmar) lanzado = *askpass.sinConfirmar;
    }
    if (askpass.sinLlavero) {
        // ssh would run its password prompt, get nothing and send the server empty passwords:
        // failed logins that a lockout tool counts. Nothing starts; the tab says why.
        arranque_ = v.reloj();
        QMetaObject::invokeMethod(this, [this] {
            const QString mensaje = Texto::t("No pude abrir el Llavero para leer la contraseña.");
            fijarTerminada(true);
            fijarFalla(mensaje);
            vista_->alimentar(QStringLiteral("\r\n\x1b[1;31m") + mensaje + QStringLiteral("\x1b[0m\r\n"));
        }, Qt::QueuedConnection);
        return;
    }
    const bool conContrasena = std::any_of(askpass.entradas.cbegin(), askpass.entradas.cend(), [](const QString& e) {
        return e.startsWith(QLatin1String("PELLMORA_ASKPASS_ID="));
    });
    fijarVariables(entorno, askpass.entradas);
    QStringList argumentos = v.argumentos ? v.argumentos(lanzado) : QStringList();
    const QStringList propias = opcionesDelIntento(conContrasena);
    if (!askpass.entradas.isEmpty() && intento_)
        fijarVariable(entorno, QString::fromLatin1(ModoAskpass::kVariableIntento), intento_->ruta());
    // Options go before the destination (and its "--"); "-tt" stays first.
    const qsizetype tras = argumentos.isEmpty() ? 0 : 1;
    argumentos = argumentos.mid(0, tras) + propias + argumentos.mid(tras);
    empezar({Programas::ruta(QStringLiteral("ssh")), argumentos, entorno, QStringLiteral("ssh"), std::nullopt});
    arranque_ = sesiones_.vecinos().reloj();
}

void Pestana::responderDireccion(bool usar) {
    if (!preguntaDireccion_) return;
    respuestaDireccion_ = std::pair(*preguntaDireccion_, usar);
    preguntaDireccion_.reset();
    if (usar && confirmarDireccion_) confirmarDireccion_();
    if (!usar && rechazarDireccion_) rechazarDireccion_();
    confirmarDireccion_ = nullptr;
    rechazarDireccion_ = nullptr;
    Q_EMIT preguntaDireccionCambio();
    Depuracion::marca(QStringLiteral("dirección nueva de ") + titulo_ + (usar ? QStringLiteral(": aceptada") : QStringLiteral(": sin secretos")));
    arrancarRemoto();
    if (vista_->window() && vista_->isVisible()) vista_->setFocus(Qt::OtherFocusReason);
}

QStringList Pestana::opcionesDelIntento(bool conContrasena) {
    delete vigia_.data();
    autenticada_ = false;
    contrasenaRechazada_ = false;
    otroAlTerminar_.reset();
    llaveCambiada_ = false;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    intento_ = std::make_unique<CarpetaPrivada>(base, QStringLiteral("pellmora-intento-"));
    QStringList o;
    if (!intento_->valida()) {
        intento_.reset();
    } else {
        // ssh runs its local command only once the server has let it in: a connection counts
        // as made by that, not by how long it lasted. The path is ours (no "%" to escape
        // except the runtime folder's, doubled as ssh reads it).
        const QString orden = Comillas::shell(Programas::ruta(QStringLiteral("touch"))) + QLatin1Char(' ') +
                              Comillas::shell(intento_->archivo(kMarcaEntrada));
        o << QStringLiteral("-o") << QStringLiteral("PermitLocalCommand=yes") << QStringLiteral("-o")
          << QStringLiteral("LocalCommand=") + QString(orden).replace(QLatin1Char('%'), QStringLiteral("%%"));
        vigia_ = new QFileSystemWatcher(QStringList{intento_->ruta()}, this);
        connect(vigia_, &QFileSystemWatcher::directoryChanged, this, [this] { comprobarAutenticacion(); });
    }
    // The stored password goes to the server once per attempt: ssh's default of three tries
    // would send a refused password three times, and a lockout counts each.
    if (conContrasena) o << QStringLiteral("-o") << QStringLiteral("NumberOfPasswordPrompts=1");
    return o;
}

void Pestana::comprobarAutenticacion() {
    if (autenticada_ || !intento_ || !QFileInfo::exists(intento_->archivo(kMarcaEntrada))) return;
    autenticada_ = true;
    // Nothing more to watch for in this attempt.
    if (vigia_) vigia_->deleteLater();
    Depuracion::marca(QStringLiteral("ssh entró: ") + (servidor_ ? servidor_->titulo() : QString()));
    if (servidor_ && sesiones_.vecinos().actividad) sesiones_.vecinos().actividad(servidor_->id, true);
}

void Pestana::arrancarLocal() {
    const QString shell = servidor_ && !servidor_->shell.isEmpty() ? Rutas::expandirTilde(servidor_->shell)
                                                                    : Programas::shellDeUsuario();
    std::optional<QString> carpeta;
    if (!directorio_.isEmpty() && QFileInfo(directorio_).isDir()) carpeta = directorio_;
    else if (servidor_) carpeta = servidor_->carpetaResuelta();

    QStringList entorno = entornoBase();
    const std::optional<QString> tmux = Tmux::ruta();
    if (servidor_ && servidor_->sesionViva && tmux) {
        // The client must find the same server socket as the app's own tmux calls (the live
        // test, the poll, ending a session), which look under TMUX_TMPDIR when it is set.
        if (qEnvironmentVariableIsSet("TMUX_TMPDIR"))
            entorno << QStringLiteral("TMUX_TMPDIR=") + qEnvironmentVariable("TMUX_TMPDIR");
        empezar({*tmux,
                 Tmux::argumentos(Tmux::nombreSesion(servidor_->id), carpeta.value_or(QString()),
                                  servidor_->comando, servidor_->shell),
                 entorno, QStringLiteral("tmux"), carpeta});
    } else {
        const QString comando = servidor_ ? servidor_->comando : QString();
        QStringList args{QStringLiteral("-l")};
        if (!comando.isEmpty()) {
            // csh and tcsh refuse "-l" beside any other option, and the tab would close at
            // once: they run the command as a plain shell, and the login shell follows it.
            if (!Comillas::loginConComando(shell)) args.clear();
            args << QStringLiteral("-c")
                 << Comillas::comandoYShell(comando, Comillas::shell(shell), Comillas::shellPosix(shell));
        }
        empezar({shell, args, entorno, QFileInfo(shell).fileName(), carpeta});
    }
    if (servidor_ && sesiones_.vecinos().actividad) sesiones_.vecinos().actividad(servidor_->id, true);
}

void Pestana::empezar(Arranque a) {
    ultimoArranque_ = a;
    if (!vista_->arrancarProceso(a.programa, a.argumentos, a.entorno, a.nombre, a.carpeta)) {
        // No pseudo-terminal or process could be made: the tab ends as a process whose status
        // is unknown, so it does not hang open forever.
        QMetaObject::invokeMethod(this, [this] { alTerminar(std::nullopt); }, Qt::QueuedConnection);
    }
}

void Pestana::procesoTerminado(EmuladorTerminal*, std::optional<int> estado) {
    QMetaObject::invokeMethod(this, [this, estado] { alTerminar(estado); }, Qt::QueuedConnection);
}

void Pestana::alTerminar(std::optional<int> estado) {
    // Closed while its end was on its way here: closing ended the child, and no end rule
    // (the activity log above all) runs for a tab that is gone.
    if (!sesiones_.panelDe(this)) return;
    fijarTerminada(true);
    if (!servidor_ || tipo_ == TipoPestana::sftp || servidor_->esLocal) {
        sesiones_.cerrar(this);
        return;
    }
    const Servidor s = *servidor_;
    const double transcurrido = sesiones_.vecinos().reloj().desde(arranque_);
    const bool pronto = transcurrido < kSegundosConexion;
    // The mark may be there before the folder's watcher has said so.
    comprobarAutenticacion();
    // An attempt that never got through authentication failed, however long it waited.
    if (!autenticada_ && sesiones_.vecinos().actividad) sesiones_.vecinos().actividad(s.id, false);

    const bool normal = estado && (*estado & 0x7f) == 0;
    const int codigo = normal ? (*estado >> 8) & 0xff : 0;
    Depuracion::marca(QStringLiteral("ssh terminó: ") + s.titulo() + QStringLiteral(" estado=") +
                      (estado ? QString::number(*estado) : QStringLiteral("-")) + QStringLiteral(" código=") +
                      (normal ? QString::number(codigo) : QStringLiteral("señal")) + QStringLiteral(" duró=") +
                      QString::number(qint64(transcurrido * 1000.0)) + QStringLiteral(" ms") +
                      (autenticada_ ? QStringLiteral(" entró") : QString()));

    // ssh ended with an error without getting in after the password prompt handed out the
    // stored password: the server refused it.
    contrasenaRechazada_ = !autenticada_ && normal && codigo == 255 && intento_ &&
                           QFileInfo::exists(intento_->archivo(QString::fromLatin1(ModoAskpass::kMarcaContrasena)));
    // The attempt is over: what its folder tells is read now, and the folder goes with it
    // instead of waiting in the runtime folder for the next start.
    otroAlTerminar_ = otroQuePidio();
    delete vigia_.data();
    intento_.reset();
    llaveCambiada_ = !autenticada_ && normal && codigo == 255 && LlaveDeHost::cambio(lineasDePantalla());
    const bool fallida = normal && (codigo == 255 || (pronto && codigo != 0));
    if (!fallida) {
        sesiones_.cerrar(this);
        return;
    }
    const QString mensaje = mensajeTerminada(codigo);
    fijarFalla(motivo().value_or(mensaje));
    vista_->alimentar(QStringLiteral("\r\n\x1b[1;31m") + mensaje + QStringLiteral("\x1b[0m\r\n"));
}

QStringList Pestana::lineasDePantalla() const {
    // The screen as it is now, not the oldest lines the scroll-back keeps: after a long
    // session ssh's last words are at the bottom.
    const int columnas = vista_->columnas();
    const int filas = vista_->filas();
    const int primera = vista_->modelo().lineasHistorial();
    const QString texto = vista_->texto({0, primera}, {columnas - 1, primera + filas - 1});
    QStringList lineas;
    for (const QString& pieza : texto.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        int i = 0, j = int(pieza.size());
        auto blanco = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (i < j && blanco(pieza[i])) ++i;
        while (j > i && blanco(pieza[j - 1])) --j;
        if (j > i) lineas << pieza.mid(i, j - i);
    }
    return lineas;
}

std::optional<QString> Pestana::ultimaLinea() const {
    const QStringList lineas = lineasDePantalla();
    if (lineas.isEmpty()) return std::nullopt;
    return lineas.last();
}

std::optional<QString> Pestana::otroQuePidio() const {
    if (!intento_) return otroAlTerminar_;
    QFile f(intento_->archivo(QString::fromLatin1(ModoAskpass::kMarcaOtroHost)));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QString quien = QString::fromUtf8(f.read(512)).trimmed();
    quien.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (quien.isEmpty()) return std::nullopt;
    return quien;
}

namespace {

// What ssh's line means, in the user's words; the line itself stays below it for whoever
// wants ssh's own. Only ssh's usual wordings are known: any other line gets the general
// reason.
QString razonDe(const QString& linea, bool entro) {
    if (const std::optional<QString> razon = Motivo::deSsh(linea)) return *razon;
    return entro ? Texto::t("Se perdió la conexión con el servidor.") : Texto::t("ssh no pudo conectarse al servidor.");
}

QString conRazon(const QString& razon, const QString& linea) { return razon + QLatin1Char('\n') + linea; }

}  // namespace

std::optional<QString> Pestana::motivo() const {
    // Only a password that went to this server's own prompt was refused by it.
    if (contrasenaRechazada_) return Texto::t("El servidor rechazó la contraseña guardada.");
    if (autenticada_) {
        const std::optional<QString> ultima = ultimaLinea();
        if (!ultima) return std::nullopt;
        return conRazon(razonDe(*ultima, true), *ultima);
    }
    // A host on the way (a jump host) asked for a password: the stored one is not its.
    if (const std::optional<QString> quien = otroQuePidio())
        return Texto::rellenar(Texto::t("El salto «%@» pidió una contraseña; la guardada solo se envía a este servidor."),
                               {*quien});
    const QStringList lineas = lineasDePantalla();
    // ssh's own last line sits below its long warning; what the user needs is why, and the
    // way on the card offers.
    if (llaveCambiada_) {
        QString linea = lineas.isEmpty() ? QString() : lineas.last();
        for (const QString& l : lineas)
            if (l.contains(QLatin1String("Host key verification failed"))) linea = l;
        return conRazon(Texto::t("La llave del servidor cambió desde la última conexión."), linea);
    }
    // ssh's refusal says more than the lines it writes as it closes ("Connection closed by
    // UNKNOWN port 65535" under a jump host's refusal).
    for (qsizetype i = lineas.size() - 1; i >= 0; --i)
        if (lineas[i].contains(QLatin1String("Permission denied"))) return conRazon(razonDe(lineas[i], false), lineas[i]);
    if (lineas.isEmpty()) return std::nullopt;
    return conRazon(razonDe(lineas.last(), false), lineas.last());
}

std::optional<QString> Pestana::olvidarLlaveCambiada() {
    if (!llaveCambiada_ || !servidor_ || servidor_->esLocal) return Texto::t("No hay una llave que olvidar.");
    Depuracion::marca(QStringLiteral("olvidar llave: ") + titulo_);
    const std::optional<QString> error = LlaveDeHost::olvidar(*servidor_);
    if (!error) llaveCambiada_ = false;
    return error;
}

void Pestana::seguirEdicion() { releerServidor_ = true; }

void Pestana::reintentar() {
    if (tipo_ != TipoPestana::terminal || !servidor_ || servidor_->esLocal || !terminada_) return;
    if (std::exchange(releerServidor_, false) && sesiones_.vecinos().servidores) {
        // Edited from the failure card: the retry connects as the record now says (user, port,
        // jump host...), not as the copy the tab was opened with.
        for (const Servidor& s : sesiones_.vecinos().servidores())
            if (s.id == servidor_->id && !s.esLocal) servidor_ = s;
    }
    Depuracion::marca(QStringLiteral("reintento: ") + titulo_);
    fijarFalla(std::nullopt);
    fijarTerminada(false);
    vista_->reiniciar();
    vista_->update();
    arrancar();
    if (vista_->window() && vista_->isVisible()) vista_->setFocus(Qt::OtherFocusReason);
}

// --- Title, working folder, idle test ---

void Pestana::tamanoCambiado(EmuladorTerminal*, int, int) {}

void Pestana::tituloCambiado(EmuladorTerminal*, const QString& titulo) {
    QMetaObject::invokeMethod(this, [this, titulo] {
        if (!titulo.isEmpty() && !tituloManual_) fijarTitulo(titulo);
    }, Qt::QueuedConnection);
}

void Pestana::directorioCambiado(EmuladorTerminal*, const std::optional<QString>& directorio) {
    if (!directorio || directorio->isEmpty()) return;
    QString ruta = *directorio;
    if (ruta.startsWith(QLatin1String("file://"))) {
        const QUrl url(ruta, QUrl::StrictMode);
        if (url.isValid()) ruta = url.path(QUrl::FullyDecoded);
    }
    QMetaObject::invokeMethod(this, [this, ruta] {
        directorio_ = ruta;
        directorioInformado_ = true;
    }, Qt::QueuedConnection);
}

namespace {

// The foreground process group of the terminal a process runs on: field 8 (tpgid) of its
// /proc stat line, counted after the command name, which may itself hold spaces and ")".
qint64 grupoAlFrente(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray linea = f.readAll();
    const qsizetype cierre = linea.lastIndexOf(')');
    if (cierre < 0) return 0;
    const QList<QByteArray> campos = linea.mid(cierre + 2).split(' ');
    // After the name: state, ppid, pgrp, session, tty_nr, tpgid.
    return campos.size() > 5 ? campos[5].toLongLong() : 0;
}

QString carpetaDe(qint64 pid) {
    if (pid <= 0) return {};
    const QString ruta = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
    return QFileInfo(ruta).isDir() ? ruta : QString();
}

}  // namespace

QString Pestana::directorio() const {
    if (directorioInformado_ || tipo_ != TipoPestana::terminal || terminada_ || !vista_) return directorio_;
    // A remote shell's folder is on the server, and a tmux client's says nothing of the
    // session's shells.
    if (servidor_ && (!servidor_->esLocal || servidor_->sesionViva)) return directorio_;
    const qint64 hijo = vista_->pidHijo();
    if (hijo <= 0) return directorio_;
    QString r = carpetaDe(grupoAlFrente(hijo));
    if (r.isEmpty()) r = carpetaDe(hijo);
    return r.isEmpty() ? directorio_ : r;
}

namespace {

QString nombreDeProceso(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

}  // namespace

std::optional<QString> Pestana::programaAlFrente() const {
    if (tipo_ != TipoPestana::terminal || terminada_ || !vista_) return std::nullopt;
    if (servidor_ && !servidor_->esLocal) return std::nullopt;
    // A tmux client: the session and its programs stay when the tab goes.
    if (ultimoArranque_ && ultimoArranque_->nombre == QLatin1String("tmux")) return std::nullopt;
    const qint64 hijo = vista_->pidHijo();
    if (hijo <= 0) return std::nullopt;
    const qint64 grupo = grupoAlFrente(hijo);
    if (grupo <= 0 || grupo == hijo) return std::nullopt;
    const QString nombre = nombreDeProceso(grupo);
    // A group whose leader is gone still holds the terminal: its program is not named.
    return nombre.isEmpty() ? Texto::t("un programa") : nombre;
}

std::optional<QString> Pestana::comandoEnMarcha() const {
    if (tipo_ != TipoPestana::terminal || terminada_ || !vista_ || !servidor_ || !servidor_->esLocal) return std::nullopt;
    if (servidor_->comando.isEmpty() || !ultimoArranque_ || ultimoArranque_->nombre == QLatin1String("tmux"))
        return std::nullopt;
    const qint64 hijo = vista_->pidHijo();
    if (hijo <= 0) return std::nullopt;
    // The command runs under "-c" (Comillas::comandoYShell); the shell that follows it is
    // started with "-l" alone, in the same process.
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(hijo));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QList<QByteArray> argumentos = f.readAll().split('\0');
    if (!argumentos.mid(1).contains(QByteArrayLiteral("-c"))) return std::nullopt;
    return servidor_->comando;
}

bool Pestana::conexionViva() const {
    return tipo_ == TipoPestana::terminal && servidor_ && !servidor_->esLocal && !terminada_ && vista_ &&
           vista_->pidHijo() > 0;
}

QList<Transferencias::CopiaDirecta*> Pestana::copiasDirectas() const {
    QList<Transferencias::CopiaDirecta*> r;
    if (tipo_ != TipoPestana::sftp) return r;
    for (const ClienteSFTP* c : clientesDeLaCola())
        for (Transferencias::CopiaDirecta* copia : Transferencias::CopiaDirecta::enMarcha(c))
            if (!r.contains(copia)) r << copia;
    return r;
}

QList<Lote*> Pestana::lotesEnMarcha() const {
    QList<Lote*> r;
    if (tipo_ != TipoPestana::sftp) return r;
    for (const ClienteSFTP* c : clientesDeLaCola())
        for (Lote* l : c->lotes())
            if (!l->terminado()) r << l;
    return r;
}

void Pestana::terminar() {
    if (tipo_ == TipoPestana::terminal && vista_) vista_->terminarHijo();
    Transferencias::CopiaDirecta::detenerDe(clientesDeLaCola());
    // A batch would run on with no card to follow or stop it. Stopping one may start the next
    // of its series, which goes the same way.
    QSet<const Lote*> detenidos;
    for (bool otro = true; otro;) {
        otro = false;
        for (Lote* l : lotesEnMarcha())
            if (!detenidos.contains(l)) {
                detenidos.insert(l);
                l->detenerAhora();
                otro = true;
                break;
            }
    }
    delete vigia_.data();
    intento_.reset();
}

bool Pestana::ociosa() const {
    if (tipo_ == TipoPestana::sftp) return false;
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(Programas::ruta(QStringLiteral("pgrep")),
            {QStringLiteral("-P"), QString::number(vista_ ? vista_->pidHijo() : 0)});
    if (!p.waitForStarted()) return false;
    p.waitForFinished(10000);
    return p.readAllStandardOutput().isEmpty();
}

// --- File-browser panes ---

NavegadorLocal* Pestana::nuevoLocal() {
    Preferencias* p = sesiones_.vecinos().preferencias;
    return p ? new NavegadorLocal(*p, this) : new NavegadorLocal(this);
}

ClienteSFTP* Pestana::sftpIzquierda() const { return sftpIzquierda_; }
ClienteSFTP* Pestana::sftpDerecha() const { return sftpDerecha_; }
NavegadorLocal* Pestana::local() const { return local_; }

NavegadorLocal* Pestana::localDerecha() {
    if (!localDerecha_) localDerecha_ = nuevoLocal();
    return localDerecha_;
}

void Pestana::cambiarCliente(QPointer<ClienteSFTP>& lado, ClienteSFTP* cliente) {
    ClienteSFTP* viejo = lado;
    if (cliente) cliente->setParent(this);
    lado = cliente;
    if (viejo && viejo != cliente) {
        const QList<Transferencias::CopiaDirecta*> copias = Transferencias::CopiaDirecta::enMarcha(viejo);
        if (viejo->lotes().isEmpty() && copias.isEmpty()) {
            // Its views are rebuilt on the change below; work it still has queued finds it gone.
            viejo->deleteLater();
        } else {
            // Its batches stay in the tab's queue until they are cleared from it, and a direct
            // copy it takes part in runs to its end (its going would stop the copy).
            anteriores_ << viejo;
            auto soltar = [this, v = QPointer<ClienteSFTP>(viejo)] {
                if (!v || !v->lotes().isEmpty() || !Transferencias::CopiaDirecta::enMarcha(v).isEmpty() ||
                    !anteriores_.contains(v))
                    return;
                anteriores_.removeAll(v);
                v->deleteLater();
                Q_EMIT sftpCambio();
            };
            connect(viejo, &ClienteSFTP::lotesCambio, this, soltar);
            for (Transferencias::CopiaDirecta* c : copias) connect(c, &QObject::destroyed, this, soltar);
        }
    }
    retitular();
    Q_EMIT sftpCambio();
}

QList<ClienteSFTP*> Pestana::clientesDeLaCola() const {
    QList<ClienteSFTP*> r;
    for (ClienteSFTP* c : {sftpIzquierda_.data(), sftpDerecha_.data()})
        if (c) r << c;
    for (const QPointer<ClienteSFTP>& c : anteriores_)
        if (c && !r.contains(c.data())) r << c.data();
    return r;
}

void Pestana::fijarSftpIzquierda(ClienteSFTP* cliente) { cambiarCliente(sftpIzquierda_, cliente); }
void Pestana::fijarSftpDerecha(ClienteSFTP* cliente) { cambiarCliente(sftpDerecha_, cliente); }

void Pestana::retitular() {
    if (tipo_ != TipoPestana::sftp || tituloManual_) return;
    auto nombre = [](const ClienteSFTP* c) { return c ? c->servidor().titulo() : Texto::t("Esta Mac"); };
    fijarTitulo(QStringLiteral("SFTP · ") + nombre(sftpIzquierda_) + QStringLiteral(" · ") + nombre(sftpDerecha_));
}

QWidget* Pestana::vistaSFTP() {
    if (tipo_ != TipoPestana::sftp) return nullptr;
    if (!vistaSFTP_) vistaSFTP_ = new NavegadorSFTP(*this);
    return vistaSFTP_;
}

void Pestana::restaurarSFTP(const std::optional<QUuid>& izquierda, const std::optional<QUuid>& derecha,
                            const QString& rutaIzquierda, const QString& rutaDerecha) {
    const QList<Servidor> todos = sesiones_.vecinos().servidores ? sesiones_.vecinos().servidores() : QList<Servidor>();
    auto cliente = [&todos](const std::optional<QUuid>& id) -> ClienteSFTP* {
        if (!id) return nullptr;
        for (const Servidor& s : todos)
            if (s.id == *id) return new ClienteSFTP(s);
        return nullptr;
    };
    fijarSftpIzquierda(cliente(izquierda));
    fijarSftpDerecha(cliente(derecha));
    if (!rutaIzquierda.isEmpty()) {
        if (sftpIzquierda_) sftpIzquierda_->listar(rutaIzquierda);
        else if (local_) {
            local_->fijarRuta(QUrl::fromLocalFile(rutaIzquierda));
            local_->recargar();
        }
    }
    if (sftpDerecha_ && !rutaDerecha.isEmpty()) sftpDerecha_->listar(rutaDerecha);
}

QList<QTableView*> Pestana::tablasSFTP() const {
    if (tipo_ != TipoPestana::sftp || !vistaSFTP_) return {};
    QList<QTableView*> tablas;
    std::function<void(QObject*)> recorrer = [&](QObject* o) {
        for (QObject* h : o->children()) {
            if (auto* t = qobject_cast<QTableView*>(h)) {
                if (t->width() > 100) tablas << t;
                continue;
            }
            recorrer(h);
        }
    };
    recorrer(vistaSFTP_);
    QWidget* ventana = vistaSFTP_->window();
    std::stable_sort(tablas.begin(), tablas.end(), [ventana](QTableView* a, QTableView* b) {
        return a->mapTo(ventana, QPoint(0, 0)).x() < b->mapTo(ventana, QPoint(0, 0)).x();
    });
    return tablas;
}

void Pestana::dobleClicSFTP(bool izquierdo, int fila) {
    if (tipo_ != TipoPestana::sftp) return;
    ClienteSFTP* cliente = izquierdo ? sftpIzquierda_.data() : sftpDerecha_.data();
    if (cliente) {
        const QList<Remoto> filas = cliente->ordenadas();
        if (fila < 0 || fila >= filas.size()) return;
        const Remoto r = filas.at(fila);
        if (r.esDir) {
            cliente->listar(r.ruta);
            return;
        }
        const ClienteSFTP* otro = izquierdo ? sftpDerecha_.data() : sftpIzquierda_.data();
        if (otro) return;
        Preferencias* p = sesiones_.vecinos().preferencias;
        const QUrl carpeta = p ? NavegadorLocal::carpetaPorOmision(*p) : NavegadorLocal::carpetaPorOmision();
        QPointer<ClienteSFTP> c = cliente;
        Transferencias::revisar(nullptr, carpeta.toLocalFile(), {r.nombre}, Preguntas::preguntarSobre(vistaSFTP_),
                                [c, r, carpeta](const QSet<QString>& omitir, const QSet<QString>&) {
                                    if (c && omitir.isEmpty()) Transferencias::bajar(*c, {r}, carpeta, true);
                                }, {});
        return;
    }
    NavegadorLocal* modelo = izquierdo ? local_.data() : localDerecha();
    if (!modelo) return;
    const QList<Remoto> filas = modelo->ordenadas();
    if (fila < 0 || fila >= filas.size()) return;
    const Remoto r = filas.at(fila);
    if (r.esDir) {
        modelo->fijarRuta(QUrl::fromLocalFile(r.ruta));
        modelo->recargar();
    } else {
        Escritorio::abrir(QUrl::fromLocalFile(r.ruta));
    }
}
