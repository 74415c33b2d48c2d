#include "capture/EscenariosEnLinea.h"

#include "addressbook/Direcciones.h"
#include "addressbook/Keygen.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"
#include "app/Notificaciones.h"
#include "capture/Colectores.h"
#include "capture/Guion.h"
#include "capture/Reporte.h"
#include "editors/Contrasenas.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"
#include "transfer/ClienteSFTP.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <sys/stat.h>

namespace Captura {

namespace {

const QString kNoHay = QStringLiteral("—");

void di(const QString& linea) { Reporte::di(linea); }

QString b(bool v) { return Reporte::booleano(v); }

// The app's terminate request with the status of the checks, `pausaMs` after the last line
// (on the dispatcher's clock, however long the write below takes), once what the checks
// changed in the address book is on disk.
void terminar(int codigo, int pausaMs) {
    const qint64 ultima = desdeArranque();
    sello(QStringLiteral("última línea"));
    Libreta::compartida().esperarEscritura();
    cuandoTras(int(ultima) + pausaMs, [] { return true; }, 0, [codigo](bool) { salir(codigo); });
}

std::optional<QString> variable(const char* nombre) {
    if (!qEnvironmentVariableIsSet(nombre)) return std::nullopt;
    return qEnvironmentVariable(nombre);
}

std::optional<Servidor> servidorLlamado(const QString& nombre) {
    for (const Servidor& s : Libreta::compartida().servidores())
        if (s.nombre == nombre) return s;
    return std::nullopt;
}

void abrirLocalTitulada(const QString& titulo) {
    Sesiones& s = Sesiones::compartidas();
    s.abrir(std::nullopt);
    Panel* panel = s.panel();
    Pestana* p = panel ? panel->pestanaActiva() : nullptr;
    if (!p) return;
    p->fijarTitulo(titulo);
    p->fijarTituloManual(true);
}

// The start of a text, k characters at most, always followed by "…".
QString prefijo(const QString& t, int k) { return t.left(k) + QStringLiteral("…"); }

std::optional<QByteArray> leerArchivo(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray datos = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return datos;
}

// The key self-tests' guard: a refusal line and the end of the run unless PELLMORA_CARPETA
// names the data folder. Whether they may go on.
bool enCarpetaDePrueba(const QString& escenario) {
    if (!qEnvironmentVariable("PELLMORA_CARPETA").isEmpty()) return true;
    di(QStringLiteral("RECHAZADO ") + escenario +
       QStringLiteral(": necesita PELLMORA_CARPETA; no corre sobre la carpeta de datos del usuario"));
    terminar(1, 0);
    return false;
}

std::optional<Llave> llaveCon(const QUuid& id) {
    for (const Llave& k : Libreta::compartida().llaves())
        if (k.id == id) return k;
    return std::nullopt;
}

// Deletes the record of that id as it is now, when it is still there.
void borrarLlave(const QUuid& id) {
    if (const std::optional<Llave> k = llaveCon(id)) Libreta::compartida().borrar(*k);
}

void borrarServidor(const QUuid& id) {
    for (const Servidor& s : Libreta::compartida().servidores())
        if (s.id == id) return Libreta::compartida().borrar(s);
}

// The fingerprint of the private key held in the keyring, for comparison with the one the
// record keeps: ssh-keygen's when it opens the key without a passphrase; for an encrypted
// key the one its file carries in the clear (OpenSSH's own format), else ssh-keygen's with the
// passphrase stored for the key. An encrypted key would otherwise never match its record.
QString huellaEnLlavero(const QByteArray& datos, const Llave& k) {
    const std::optional<Keygen::Datos_llave> abierta = Keygen::inspeccionar(datos, QString());
    if (!abierta) return kNoHay;
    if (!abierta->cifrada && !abierta->huella.isEmpty()) return abierta->huella;
    if (const std::optional<QString> publica = huellaPublicaOpenSSH(datos)) return *publica;
    if (const std::optional<QString> frase = Llavero::leerFrase(textoUUID(k.id)); frase && !frase->isEmpty()) {
        const std::optional<Keygen::Datos_llave> conFrase = Keygen::inspeccionar(datos, *frase);
        if (conFrase && !conFrase->cifrada && !conFrase->huella.isEmpty()) return conFrase->huella;
    }
    return kNoHay;
}

// Reads one SSH wire-format string at `pos`; nothing past the end.
std::optional<QByteArray> cadenaSSH(const QByteArray& b, qsizetype& pos) {
    if (pos + 4 > b.size()) return std::nullopt;
    const quint32 largo = qFromBigEndian<quint32>(b.constData() + pos);
    pos += 4;
    if (largo > quint32(b.size() - pos)) return std::nullopt;
    const QByteArray r = b.mid(pos, largo);
    pos += largo;
    return r;
}

}  // namespace

qint64 pestanasBenchmark(const std::optional<QString>& valor) {
    constexpr qint64 kPorOmision = 3;
    if (!valor || valor->isEmpty()) return kPorOmision;
    const QString& t = *valor;
    qsizetype i = (t.front() == u'+' || t.front() == u'-') ? 1 : 0;
    if (i == t.size()) return kPorOmision;
    for (qsizetype j = i; j < t.size(); ++j)
        if (t[j] < u'0' || t[j] > u'9') return kPorOmision;
    bool bien = false;
    const qint64 n = t.toLongLong(&bien, 10);
    return bien ? n : kPorOmision;
}

QString nombreServidor(const QString& escenario) {
    const qsizetype dos = escenario.indexOf(u':');
    return dos < 0 ? QString() : escenario.mid(dos + 1);
}

std::optional<QString> huellaPublicaOpenSSH(const QByteArray& privada) {
    static const QByteArray kInicio = "-----BEGIN OPENSSH PRIVATE KEY-----";
    static const QByteArray kFin = "-----END OPENSSH PRIVATE KEY-----";
    const qsizetype a = privada.indexOf(kInicio);
    if (a < 0) return std::nullopt;
    const qsizetype z = privada.indexOf(kFin, a + kInicio.size());
    if (z < 0) return std::nullopt;
    const auto cuerpo = QByteArray::fromBase64Encoding(privada.mid(a + kInicio.size(), z - a - kInicio.size()).simplified().replace(' ', ""),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!cuerpo) return std::nullopt;
    const QByteArray& b = *cuerpo;
    static const QByteArray kMagia("openssh-key-v1\0", 15);
    if (!b.startsWith(kMagia)) return std::nullopt;
    qsizetype pos = kMagia.size();
    // Cipher, KDF and its options, then the number of keys and the first public key.
    for (int i = 0; i < 3; ++i)
        if (!cadenaSSH(b, pos)) return std::nullopt;
    if (pos + 4 > b.size() || qFromBigEndian<quint32>(b.constData() + pos) < 1) return std::nullopt;
    pos += 4;
    const std::optional<QByteArray> publica = cadenaSSH(b, pos);
    if (!publica || publica->isEmpty()) return std::nullopt;
    const QByteArray resumen = QCryptographicHash::hash(*publica, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") + QString::fromLatin1(resumen.toBase64(QByteArray::OmitTrailingEquals));
}

void benchmark() {
    const qint64 n = pestanasBenchmark(variable("PELLMORA_BENCH_TABS"));
    for (qint64 i = 0; i < n; ++i) Sesiones::compartidas().abrir(std::nullopt);
}

void muchas(const QStringList& titulos) {
    for (const QString& t : titulos) abrirLocalTitulada(t);
    abrirLocalTitulada(QStringLiteral("local"));
}

void abrirNombrado(const QString& escenario) {
    const QString nombre = nombreServidor(escenario);
    // "ssh:" alone names no server.
    if (nombre.isEmpty()) return fin();
    const std::optional<Servidor> s = servidorLlamado(nombre);
    if (!s) return fin();
    Sesiones& sesiones = Sesiones::compartidas();
    sesiones.abrir(*s);
    QPointer<Pestana> terminal = sesiones.panel() ? sesiones.panel()->pestanaActiva() : nullptr;
    aguardar(terminal);
    // The terminal tab has reached its server and the remote shell has drawn its prompt, or the
    // connection failed; a local one has drawn its prompt. Any text at all would not do: the
    // server's banner and greeting come before the prompt.
    auto conectada = [terminal, quieta = pantallaQuieta([terminal] { return terminal.data(); })] {
        if (!terminal) return true;
        if (terminal->terminada() || terminal->falla()) return true;
        const bool remota = terminal->servidor() && !terminal->servidor()->esLocal;
        return (!remota || terminal->autenticada()) && indicadorALaVista(terminal) && quieta();
    };
    if (!escenario.startsWith(QLatin1String("sftp:"))) return finCuando(conectada);
    // The file browser is asked for 1.5 s after the start, whatever the terminal is doing by
    // then: a slow login or a server that never answers holds the terminal, not the browser.
    // The terminal tab is still the active one, so the browser opens for its server.
    cuandoTras(1500, [] { return true; }, kEsperaMaxima, [conectada](bool) {
        sello(QStringLiteral("paso sftp"));
        Notificaciones::compartidas().publicar(Notificaciones::abrirSFTP);
        Pestana* p = Sesiones::compartidas().panel() ? Sesiones::compartidas().panel()->pestanaActiva() : nullptr;
        QPointer<Pestana> navegador = p && p->tipo() == TipoPestana::sftp ? p : nullptr;
        if (navegador) aguardar(navegador->sftpDerecha());
        // The picture shows both: the browser's folder listed (or its failure) and the
        // terminal settled.
        finCuando([navegador, conectada] {
            const ClienteSFTP* c = navegador ? navegador->sftpDerecha() : nullptr;
            const bool listo = !c || c->error() || (c->listadoAlguna() && !c->ocupado());
            return listo && conectada();
        });
    });
}

void claves() {
    for (int i = 0; i < 6; ++i) di(QStringLiteral("CLAVE ") + Contrasenas::generar());
    terminar(0, 300);
}

void revision() {
    if (!enCarpetaDePrueba(QStringLiteral("revision"))) return;
    Libreta& libreta = Libreta::compartida();
    bool fallo = false;
    const QList<Llave> llaves = libreta.llaves();
    for (const Llave& k : llaves) {
        const std::optional<QByteArray> d = Llavero::leerDatos(textoUUID(k.id) + QStringLiteral(".llave"));
        const QString h = d ? huellaEnLlavero(*d, k) : kNoHay;
        const bool coincide = h == k.huella;
        di(QStringLiteral("LLAVE ") + k.nombre + QStringLiteral(" | en llavero=") + b(d.has_value()) +
           QStringLiteral(" | huella coincide=") + b(coincide) + QStringLiteral(" | usan=") +
           QString::number(libreta.servidores(k.id).size()));
        // A record taken without opening its key keeps no fingerprint: nothing to compare.
        if (!d || (!coincide && !k.huella.isEmpty())) fallo = true;
    }
    di(QStringLiteral("SERVIDORES %1 · con ruta de llave lista=%2")
           .arg(libreta.servidores().size())
           .arg(servidoresConRutaLlave()));
    terminar(fallo ? 1 : 0, 300);
}

void llavesio() {
    if (!enCarpetaDePrueba(QStringLiteral("llavesio"))) return;
    Libreta& libreta = Libreta::compartida();
    const QString carpeta = variable("PELLMORA_LLAVES_PRUEBA").value_or(QString());
    QSet<QUuid> propias;  // the user's own keys: used, never deleted
    for (const Llave& k : libreta.llaves()) propias.insert(k.id);
    bool fallo = false;

    // Part A: the plain test key.
    [&] {
        const std::optional<QByteArray> datos = leerArchivo(carpeta + QStringLiteral("/id_juguete"));
        if (!datos) return void(fallo = true);
        const std::optional<Llave> k = libreta.importarLlave(*datos, QStringLiteral("juguete"), QString());
        if (!k) return void(fallo = true);
        di(QStringLiteral("IMPORTADA %1 | %2 | %3 | frase=%4 | pub=%5")
               .arg(k->nombre, k->tipo, k->huella, b(k->conFrase), prefijo(k->publica, 40)));
        if (k->conFrase) fallo = true;

        if (const std::optional<Llave> r = libreta.importarLlave(*datos, QStringLiteral("otra vez"), QString())) {
            di(QStringLiteral("REPETIDA misma id=") + b(r->id == k->id));
            if (r->id != k->id) {
                fallo = true;
                if (!propias.contains(r->id)) borrarLlave(r->id);
            }
        } else {
            fallo = true;
        }

        QList<QUuid> hechos;
        for (const char* nombre : {"prueba A", "prueba B"}) {
            Servidor s;
            s.nombre = QString::fromUtf8(nombre);
            s.host = QStringLiteral("127.0.0.1");
            s.usuario = QStringLiteral("root");
            s.llaveID = k->id;
            libreta.guardar(s);
            hechos << s.id;
        }
        const QList<Servidor> usan = libreta.servidores(k->id);
        QStringList titulos;
        for (const Servidor& s : usan) titulos << s.titulo();
        di(QStringLiteral("COMPARTIDA la usan ") + QString::number(usan.size()) + QStringLiteral(": ") +
           Reporte::lista(titulos));
        // Only the servers made here are looked at and deleted; a key the user already had
        // may be used by servers of theirs.
        const auto hecho = std::find_if(usan.begin(), usan.end(), [&](const Servidor& s) { return hechos.contains(s.id); });
        if (hecho == usan.end() || std::count_if(usan.begin(), usan.end(), [&](const Servidor& s) {
                                       return hechos.contains(s.id);
                                   }) != hechos.size())
            fallo = true;
        if (hecho != usan.end()) {
            if (const std::optional<QString> p = hecho->rutaLlave()) {
                struct stat st {};
                const unsigned permisos =
                    ::stat(QFile::encodeName(*p).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
                const std::optional<QByteArray> escrita = leerArchivo(*p);
                const bool igual = escrita && *escrita == *datos;
                di(QStringLiteral("MATERIALIZADA ") + *p + QStringLiteral(" permisos=") + QString::number(permisos, 8) +
                   QStringLiteral(" igual=") + b(igual));
                di(QStringLiteral("ARGUMENTOS ") + hecho->argumentos().join(u' '));
                if (permisos != 0600 || !igual) fallo = true;
            } else {
                fallo = true;
            }
        }
        for (const QUuid& id : hechos) borrarServidor(id);

        const bool suya = propias.contains(k->id);
        if (!suya) borrarLlave(k->id);
        const bool queda = llavePresente(k->id);
        const bool enLlavero = Llavero::leerDatos(textoUUID(k->id) + QStringLiteral(".llave")).has_value();
        di(QStringLiteral("BORRADA queda en la libreta=%1 llavero=%2").arg(b(queda), b(enLlavero)));
        if (!suya && (queda || enLlavero)) fallo = true;
    }();

    // Part B: the passphrase-protected test key.
    [&] {
        const std::optional<QByteArray> datos = leerArchivo(carpeta + QStringLiteral("/id_cifrada"));
        if (!datos) return void(fallo = true);
        const std::optional<Keygen::Datos_llave> sinFrase = Keygen::inspeccionar(*datos, QString());
        di(QStringLiteral("CIFRADA sin frase: ") +
           (sinFrase ? QStringLiteral("Optional(%1)").arg(b(sinFrase->cifrada)) : QStringLiteral("nil")));
        if (!sinFrase || !sinFrase->cifrada) fallo = true;
        // The test passphrase is the test's own input, like its key files.
        const QString frase = variable("PELLMORA_FRASE_PRUEBA").value_or(QString());
        if (frase.isEmpty()) return void(fallo = true);
        const std::optional<Llave> c = libreta.importarLlave(*datos, QStringLiteral("cifrada"), frase);
        if (!c) return void(fallo = true);
        const std::optional<QString> guardada = Llavero::leerFrase(textoUUID(c->id));
        const bool fraseGuardada = guardada && *guardada == frase;
        di(QStringLiteral("CIFRADA con frase: %1 | %2 | conFrase=%3 | frase guardada=%4")
               .arg(c->tipo, c->huella, b(c->conFrase), b(fraseGuardada)));
        if (!c->conFrase || !fraseGuardada) fallo = true;

        Servidor s;
        s.nombre = QStringLiteral("con frase");
        s.host = QStringLiteral("127.0.0.1");
        s.llaveID = c->id;
        // Built here and never saved: it stands for an entry whose user has agreed where its
        // secrets go.
        QStringList nombres = Direcciones::askpassAceptado(s, libreta).keys();
        std::stable_sort(nombres.begin(), nombres.end(), ordenTexto);
        di(QStringLiteral("ASKPASS %1 id=%2").arg(Reporte::lista(nombres), textoUUID(c->id)));
        if (!nombres.contains(QStringLiteral("PELLMORA_ASKPASS_LLAVE"))) fallo = true;

        if (variable("PELLMORA_CONSERVAR") != QStringLiteral("1") && !propias.contains(c->id)) borrarLlave(c->id);
    }();

    // Part C: a generated key.
    [&] {
        const QString comentario = QStringLiteral("prueba@") + QCoreApplication::applicationName().toLower();
        const std::optional<Keygen::Generada> g = Keygen::generar(QStringLiteral("ed25519"), comentario, QString());
        if (!g) return void(fallo = true);
        const std::optional<Llave> n = libreta.importarLlave(g->privada, QStringLiteral("generada aquí"), QString());
        if (!n) return void(fallo = true);
        di(QStringLiteral("GENERADA %1 | %2 | pub=%3").arg(n->tipo, n->huella, prefijo(n->publica, 30)));
        if (!propias.contains(n->id)) borrarLlave(n->id);
    }();

    // Part D.
    di(QStringLiteral("FIN llaves en libreta=%1").arg(libreta.llaves().size()));
    terminar(fallo ? 1 : 0, 500);
}

}  // namespace Captura
