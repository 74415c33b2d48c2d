// Uploads and downloads: the inventory of the files that will travel, the batch, and the
// two tar processes that the byte pump connects.
#include "transfer/Transferencias.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Libreta.h"
#include "platform/CarpetaPrivada.h"
#include "platform/Comillas.h"
#include "platform/Programas.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"
#include "transfer/Lote.h"
#include "transfer/Transferencia.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>

#include <QCoreApplication>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace Transferencias {
namespace {

// tar names the contents of a folder handed over as "name/." "name/./file"; the batch
// names them "name/file".
QString sinPuntos(QString nombre) {
    while (nombre.startsWith(QStringLiteral("./"))) nombre.remove(0, 2);
    qsizetype i;
    while ((i = nombre.indexOf(QStringLiteral("/./"))) >= 0) nombre.remove(i, 2);
    if (nombre.endsWith(QStringLiteral("/."))) nombre.chop(2);
    return nombre;
}

Bomba::Proceso proceso(const ClienteSFTP::Orden& o) { return {o.programa, o.argumentos, o.entorno}; }

// GNU tar reads C escapes in the names on its command line: a\tb would stand for the file
// "a<TAB>b", and C:\temp for another folder. --no-unquote takes them as written. bsdtar
// and BusyBox's tar take names literally and know no such option, so the server's tar is
// asked first; what follows runs `tar … "$@" …` with the option or without it. Names
// without a backslash read the same either way: no need to ask.
QString tarLiteral(const QStringList& nombres) {
    for (const QString& n : nombres)
        if (n.contains(QLatin1Char('\\')))
            return QStringLiteral("if tar --no-unquote --version >/dev/null 2>&1; then set -- --no-unquote; else set --; fi; ");
    return QStringLiteral("set --; ");
}

// The server's tar complains in English, whatever language the session speaks, so that its
// complaints can be told in the user's words (Bomba::textoError); names keep the session's
// character type.
const QString kTarEnIngles = QStringLiteral("LC_ALL= LC_MESSAGES=C ");

// The same for the tar that runs here: its complaints in English, whatever the user's language,
// so that they can be read in the app's words. The character set stays the user's.
QProcessEnvironment entornoDeTar() {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    if (e.contains(QStringLiteral("LC_ALL"))) {
        const QString todo = e.value(QStringLiteral("LC_ALL"));
        e.remove(QStringLiteral("LC_ALL"));
        if (!todo.isEmpty()) e.insert(QStringLiteral("LC_CTYPE"), todo);
    }
    e.remove(QStringLiteral("LANGUAGE"));
    e.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("C"));
    return e;
}

QString carpetaDe(const QString& ruta) {
    const qsizetype barra = ruta.lastIndexOf(QLatin1Char('/'));
    if (barra < 0) return QStringLiteral(".");
    if (barra == 0) return QStringLiteral("/");
    return ruta.left(barra);
}

// --- Where a download arrives -----------------------------------------------------------

// Each private arrival folder is noted as a link in the data folder until it is gone, so
// that the next start finds what a crash left. The link's name begins with the pid of the
// process that made it: another instance of the app still at work keeps its own.
QString carpetaDeNotas() { return QDir(Libreta::carpeta()).filePath(QStringLiteral("bajadas")); }

const QString kPrefijoLlegada = QStringLiteral(".pellmora-");

struct Llegada {
    QString temporal;  // inside the target folder
    QString nota;      // the link that names it; empty when it could not be written
};

std::optional<Llegada> prepararLlegada(const QString& destino, QString* falla) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Llegada l;
    l.temporal = QDir(destino).filePath(kPrefijoLlegada + id);
    if (::mkdir(QFile::encodeName(l.temporal).constData(), 0700) != 0) {
        *falla = destino + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    const QString notas = carpetaDeNotas();
    QDir().mkpath(notas);
    ::chmod(QFile::encodeName(notas).constData(), 0700);
    const QString nota = QDir(notas).filePath(QString::number(::getpid()) + QLatin1Char('-') + id);
    // Without the note a crash would leave the folder for the user to remove; the download
    // itself does not need it.
    if (::symlink(QFile::encodeName(l.temporal).constData(), QFile::encodeName(nota).constData()) == 0) l.nota = nota;
    return l;
}

QString fallaAlColocar(const QString& nombre, int err) {
    return Texto::rellenar(Texto::t("No pude poner «%@» en su lugar: %@"), {nombre, QString::fromLocal8Bit(std::strerror(err))});
}

// rename() of a folder into another parent rewrites its "..": it needs write permission on
// the folder itself, which a read-only folder from the server lacks.
int renombrar(const QByteArray& de, const QByteArray& a, const struct stat& st) {
    const bool abrir = S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
    if (abrir) ::chmod(de.constData(), (st.st_mode & 07777) | S_IWUSR);
    const int r = ::rename(de.constData(), a.constData());
    const int err = errno;
    if (abrir) ::chmod((r == 0 ? a : de).constData(), st.st_mode & 07777);
    return r == 0 ? 0 : err;
}

// Moves one arrived item over the target's: a file replaces a file at once (rename), a
// folder goes in whole where there is none and merges into one that is there, as unpacking
// in place did, so files of that folder that did not travel stay.
std::optional<QString> mover(const QByteArray& de, const QByteArray& a, const QString& nombre) {
    struct stat sd{}, sa{};
    if (::lstat(de.constData(), &sd) != 0) {
        // tar took the entry and made nothing of it: a device or FIFO, which never land here.
        if (errno == ENOENT) return Texto::rellenar(Texto::t("«%@» no es un archivo, una carpeta ni un enlace: no se baja."), {Remoto::visible(nombre)});
        return fallaAlColocar(nombre, errno);
    }
    if (::lstat(a.constData(), &sa) != 0) {
        if (errno != ENOENT) return fallaAlColocar(nombre, errno);
        if (const int err = renombrar(de, a, sd)) return fallaAlColocar(nombre, err);
        return std::nullopt;
    }
    if (S_ISDIR(sd.st_mode) && S_ISDIR(sa.st_mode)) {
        ::chmod(de.constData(), (sd.st_mode & 07777) | S_IRWXU);
        std::optional<QString> primera;
        const QStringList hijos = QDir(QFile::decodeName(de)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& h : hijos) {
            const QByteArray b = QFile::encodeName(h);
            auto f = mover(de + '/' + b, a + '/' + b, nombre);
            if (f && !primera) primera = f;
        }
        return primera;
    }
    if (S_ISDIR(sa.st_mode)) return fallaAlColocar(nombre, EISDIR);  // never a whole local folder for a file
    // A folder where a file or a link was: the file goes first (rename cannot put a folder
    // over a file), as unpacking did.
    if (S_ISDIR(sd.st_mode) && ::unlink(a.constData()) != 0) return fallaAlColocar(nombre, errno);
    if (const int err = renombrar(de, a, sd)) return fallaAlColocar(nombre, err);
    return std::nullopt;
}

// What a downloaded item is. The listing said what each entry was, and a server (or whatever
// changed its folder since) may send something else under that name: a folder asked for may
// come back as a link to anywhere on this machine, which would then stand in the user's folder
// and lead whatever opens or writes into it there.
// An entry that carries no mode (one dragged from another window: the drag says only whether
// it is a folder) may be a file or a link, never a folder.
enum class Clase { carpeta, archivo, enlace, otra, archivoOEnlace };

Clase claseListada(const Remoto& e) {
    if (e.esDir) return Clase::carpeta;
    if (e.permisos.isEmpty()) return Clase::archivoOEnlace;
    switch (e.permisos.front().unicode()) {
    case u'-': return Clase::archivo;
    case u'l': return Clase::enlace;
    default: return Clase::otra;
    }
}

Clase claseLlegada(mode_t modo) {
    if (S_ISDIR(modo)) return Clase::carpeta;
    if (S_ISREG(modo)) return Clase::archivo;
    if (S_ISLNK(modo)) return Clase::enlace;
    return Clase::otra;
}

QString textoDeClase(Clase c) {
    switch (c) {
    case Clase::carpeta: return Texto::t("una carpeta");
    case Clase::archivo:
    case Clase::archivoOEnlace: return Texto::t("un archivo");
    case Clase::enlace: return Texto::t("un enlace");
    case Clase::otra: break;
    }
    return Texto::t("otra cosa");
}

// Why an arrived item does not go in place: it is not of the kind the listing showed.
std::optional<QString> claseAjena(const QByteArray& llegado, const QString& nombre, Clase esperada) {
    struct stat st{};
    if (::lstat(llegado.constData(), &st) != 0) return std::nullopt;  // told by mover()
    const Clase llego = claseLlegada(st.st_mode);
    if (llego == esperada || (esperada == Clase::archivoOEnlace && (llego == Clase::archivo || llego == Clase::enlace)))
        return std::nullopt;
    return Texto::rellenar(Texto::t("«%@» era %@ en la lista y llegó como %@: no se baja."),
                           {Remoto::visible(nombre), textoDeClase(esperada), textoDeClase(llego)});
}

// Every name asked for, into the target; the first failure is the batch's. An item that
// stands there goes to the Trash first, so what it held can still be had back; one the Trash
// does not take stays as it is, and its name does not move in. An item that is not of the
// kind its entry was takes no place at all.
// `puestos` gets the names that took their places.
std::optional<QString> colocar(const Llegada& l, const QList<QPair<QString, Clase>>& pedidos, const QString& destino,
                               QSet<QString>& puestos) {
    std::optional<QString> primera;
    for (const auto& [n, clase] : pedidos) {
        const QString ocupado = QDir(destino).filePath(n);
        struct stat st{};
        std::optional<QString> f = claseAjena(QFile::encodeName(QDir(l.temporal).filePath(n)), n, clase);
        if (!f && ::lstat(QFile::encodeName(ocupado).constData(), &st) == 0) f = aLaPapelera(ocupado);
        if (!f) f = mover(QFile::encodeName(QDir(l.temporal).filePath(n)), QFile::encodeName(ocupado), n);
        if (f && !primera) primera = f;
        if (!f) puestos.insert(n);
    }
    return primera;
}

void descartar(const Llegada& l) {
    borrarArbol(l.temporal);
    if (!l.nota.isEmpty()) ::unlink(QFile::encodeName(l.nota).constData());
}

bool vivoYEsEsta(pid_t pid) {
    if (pid <= 0) return false;
    if (pid == ::getpid()) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A pid that came back for another program: that instance is gone.
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() ==
           QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

void mostrarPorOmision(const QStringList& rutas) {
    if (rutas.isEmpty()) return;
    QStringList uris;
    for (const QString& r : rutas) uris << QUrl::fromLocalFile(r).toString(QUrl::FullyEncoded);
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                    QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    m << uris << QString();
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 3000);
    if (r.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(rutas.first()).absolutePath()));
}

// --- Where an upload arrives -----------------------------------------------------------

// Each upload is given a folder of its own on the server, beside the items it brings; an
// empty mark of the producer's follows each top-level item in the stream.
QString marca(const QString& id, int i) { return kPrefijoLlegada + id + QLatin1Char('-') + QString::number(i); }

// The marks, as files the local tar can put into its stream: in a private folder that goes
// when the batch has ended, or at the next start when the app was killed mid-way.
struct Marcas {
    std::unique_ptr<CarpetaPrivada> privada;
    QString carpeta;
    bool crear(const QString& id, int n) {
        privada = std::make_unique<CarpetaPrivada>(Rutas::temporal(), QStringLiteral("pellmora-marcas-"));
        if (!privada->valida()) return false;
        carpeta = privada->ruta();
        for (int i = 0; i < n; ++i) {
            QFile f(QDir(carpeta).filePath(marca(id, i)));
            if (!f.open(QIODevice::WriteOnly)) return false;
        }
        return true;
    }
    void borrar() { privada.reset(); }
};

// The folders of uploads and copies that no running shell of this account holds any more
// (a server that went down mid-way); ours alone: named so, and this account's.
const QString kLimpiarRestos = QStringLiteral(R"(for v in .pellmora-????????-????-????-????-????????????-*; do
p=${v##*-}
case $p in ''|*[!0-9]*) continue;; esac
if [ -d "$v" ] && [ ! -L "$v" ] && [ -O "$v" ] && ! kill -0 "$p" 2>/dev/null; then chmod -R u+rwx "$v" 2>/dev/null; rm -rf "$v"; fi
done
)");

// `poner NAME I`: the item NAME of the folder "$d" over NAME (I, its place, names what it
// sets aside). A file replaces a file at once (rename); anything else there is set aside
// into "$d" first and put back when the new item cannot take its place. What was set aside
// is not removed here: it goes with "$d" once every item stands in its place, so that the
// word that an item is in place never waits for the removal of what it replaced (a large
// folder takes minutes, and a cancelled batch stops listening long before). A folder
// without write permission for its owner is opened for the move (rename writes its ".."
// entry). Only a folder is opened: chmod follows a link named on its command line, and
// what a link points to is none of this upload's business.
const QString kPoner = QStringLiteral(R"(poner() {
n=./$1; s=$d/$1; a=$m-antes-$2
if [ -f "$n" ] && [ ! -L "$n" ] && [ -f "$s" ] && [ ! -L "$s" ]; then mv -f "$s" "$n"; return; fi
if [ -e "$n" ] || [ -L "$n" ]; then
if [ -d "$n" ] && [ ! -L "$n" ] && [ ! -w "$n" ]; then chmod u+w "$n"; fi
mv -f "$n" "$a" || return 1
fi
w=
if [ -d "$s" ] && [ ! -L "$s" ] && [ ! -w "$s" ]; then chmod u+w "$s"; w=1; fi
if mv -f "$s" "$n"; then
if [ -n "$w" ]; then chmod u-w "$n"; fi
return 0
fi
if [ -e "$a" ] || [ -L "$a" ]; then mv -f "$a" "$n"; fi
return 1
}
)");

// Makes the folder "$d" a transfer works in; when it cannot, the reason names the user's
// folder, not ours, which the user never sees. In English, as tar's: it is told in words
// (Bomba::textoError).
QString crearTrabajo(const QString& carpeta) {
    return (QStringLiteral("mkdir -m 700 \"$d\" 2>/dev/null || if ! e=$(") + kTarEnIngles +
            QStringLiteral("mkdir -m 700 \"$d\" 2>&1); then printf '%s: %s\\n' %1 \"${e##*: }\" >&2; exit 1; fi\n"))
        .arg(Comillas::shell(carpeta));
}

// The line an upload's server side writes for an item it put in place: ssh's own notices
// begin with "**" as well, and the error text leaves those lines out.
QString avisoPuesto(const QString& id) { return QStringLiteral("**pellmora-") + id + QStringLiteral("-puesto "); }

QStringList unicos(const QStringList& nombres) {
    QStringList r;
    QSet<QString> vistos;
    for (const QString& n : nombres)
        if (!vistos.contains(n)) {
            vistos.insert(n);
            r << n;
        }
    return r;
}

}  // namespace

QString ordenRecibir(const QString& carpeta, const QString& id, const QStringList& nombres) {
    // The last mark after a name is the one that tells it whole: an item given twice is
    // whole once its last copy is.
    QHash<QString, int> ultima;
    for (int i = 0; i < nombres.size(); ++i) ultima.insert(nombres[i], i);
    QString poner;
    for (const QString& n : unicos(nombres)) {
        // Put together piece by piece: a number put into a text before another placeholder
        // would make that placeholder a two-digit one.
        const QString i = QString::number(ultima.value(n));
        poner += QStringLiteral("if [ -e \"$m-") + i + QStringLiteral("\" ]; then if poner ") + Comillas::shell(n) +
                 QLatin1Char(' ') + i + QStringLiteral("; then echo '") + avisoPuesto(id) + i + QStringLiteral("' >&2; else f=1; fi; fi\n");
    }

    // The stream cut short (a cancel, a dropped connection) is the one failure after which
    // the marks tell the truth: after any other (a full disk), an item before a mark may
    // still lack a file, and nothing moves. tar speaks English for that test. Its errors
    // are kept in memory, not in a file: on a full disk that file would stay empty and take
    // the reason with it. Every item put in place says so on the error output, in a line
    // that the error text leaves out (puestoEn). The server's tar unpacks the whole stream and
    // names nothing on its command line: nothing of it is read for escapes.
    const QString guion = QStringLiteral(R"(cd %1 && {
trap '' HUP PIPE
%2d=%3-$$
m="$d/%3"
%6e=$(export LC_ALL=C; exec tar xf - -C "$d" 2>&1 >/dev/null)
r=$?
[ -z "$e" ] || printf '%s\n' "$e" >&2
%4f=0
if [ $r -eq 0 ] || { printf '%s\n' "$e" | grep -q 'Unexpected EOF in archive' && ! printf '%s\n' "$e" | grep -v -e 'Unexpected EOF in archive' -e 'Error is not recoverable: exiting now' | grep -q .; }; then
%5fi
rm -rf "$d" 2>/dev/null || { chmod -R u+rwx "$d" 2>/dev/null; rm -rf "$d"; }
if [ $r -eq 0 ] && [ $f -ne 0 ]; then r=1; fi
exit $r
})");
    return guion.arg(Comillas::shell(Comillas::noOpcion(carpeta)), kLimpiarRestos, kPrefijoLlegada + id, kPoner, poner,
                     crearTrabajo(carpeta));
}

QSet<QString> puestosEn(const QByteArray& errores, const QString& id, const QStringList& nombres) {
    QSet<QString> r;
    const QByteArray aviso = avisoPuesto(id).toUtf8();
    for (const QByteArray& l : errores.split('\n')) {
        if (!l.startsWith(aviso)) continue;
        bool ok = false;
        const int i = l.mid(aviso.size()).trimmed().toInt(&ok);
        if (ok && i >= 0 && i < nombres.size()) r.insert(nombres[i]);
    }
    return r;
}

QString ordenGuardarCopia(const QString& carpeta, const QString& id, const QStringList& nombres) {
    // A stopped copy's scp may still write for a moment while its session hangs up: what it
    // makes after rm has read a folder keeps that folder, so the removal goes round again
    // until the folder is gone.
    QString poner;
    const QStringList lista = unicos(nombres);
    for (int i = 0; i < lista.size(); ++i)
        poner += QStringLiteral("poner ") + Comillas::shell(lista[i]) + QLatin1Char(' ') + QString::number(i) + QStringLiteral(" || f=1\n");
    const QString guion = QStringLiteral(R"(cd %1 && {
trap '' HUP PIPE
%2d=%3-$$
m="$d/%3"
%6echo $$
%4f=0
if read r && [ "$r" = poner ]; then
%5fi
i=0
while [ -e "$d" ] && [ $i -lt 30 ]; do
[ $i -eq 0 ] || sleep 1
rm -rf "$d" 2>/dev/null || { chmod -R u+rwx "$d" 2>/dev/null; rm -rf "$d" 2>/dev/null; }
i=$((i+1))
done
exit $f
})");
    return guion.arg(Comillas::shell(Comillas::noOpcion(carpeta)), kLimpiarRestos, kPrefijoLlegada + id, kPoner, poner,
                     crearTrabajo(carpeta));
}

std::function<void(const QStringList&)>& mostrador() {
    static std::function<void(const QStringList&)> m = mostrarPorOmision;
    return m;
}

void limpiarRestosDeBajadas(bool esperar) {
    // A big leftover takes its time to remove: the start does not wait for it.
    std::thread hilo([notas = carpetaDeNotas(), temporal = QDir::tempPath()] {
        limpiarRestosEn(notas);
        limpiarCopiasHuerfanas(temporal);
    });
    if (esperar) hilo.join();
    else hilo.detach();
}

void limpiarRestosEn(const QString& notas) {
    const QFileInfoList lista = QDir(notas).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& nota : lista) {
        const QString nombre = nota.fileName();
        if (vivoYEsEsta(pid_t(nombre.section(QLatin1Char('-'), 0, 0).toInt()))) continue;
        const QString temporal = nota.symLinkTarget();
        struct stat st{};
        // Only a folder of ours: a note changed by hand must not remove anything else.
        if (nota.isSymLink() && QFileInfo(temporal).fileName().startsWith(kPrefijoLlegada) &&
            ::lstat(QFile::encodeName(temporal).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            borrarArbol(temporal);
        ::unlink(QFile::encodeName(nota.filePath()).constData());
    }
}

void borrarArbol(const QString& ruta) {
    struct stat st{};
    if (::lstat(QFile::encodeName(ruta).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // Read-only folders inside are opened first; links are removed, never followed.
    QDirIterator it(ruta, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    ::chmod(QFile::encodeName(ruta).constData(), 0700);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink()) ::chmod(QFile::encodeName(it.filePath()).constData(), 0700);
    }
    QDir(ruta).removeRecursively();
}

QObject& cola() {
    static QPointer<QObject> c;
    if (!c) {
        c = new QObject(QCoreApplication::instance());
        // Quitting ends every transfer, while the application is still whole: each pump
        // stops its processes and waits for them.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, c, [c = c.data()] {
                detenerTodo();
                const QObjectList todos = c->children();
                qDeleteAll(todos);
            });
    }
    return *c;
}

void detenerTodo() {
    QObject* c = &cola();
    // Each batch ends as a stop ends it, so that what it left half-way (a download's arrival
    // folder in the user's folder) goes now, not at the next start; so do the pumps still
    // waiting for their batch. Stopping one may start the next of its series, which goes the
    // same way.
    QSet<const QObject*> detenidos;
    auto detenerUno = [&detenidos, c]() -> bool {
        for (Lote* l : c->findChildren<Lote*>())
            if (!l->terminado() && !detenidos.contains(l)) {
                detenidos.insert(l);
                l->detenerAhora();
                return true;
            }
        for (Bomba* b : c->findChildren<Bomba*>())
            if (!b->terminada() && !detenidos.contains(b)) {
                detenidos.insert(b);
                b->detenerAhora();
                return true;
            }
        return false;
    };
    while (detenerUno()) {}
}

// --- The pump's side of a batch --------------------------------------------------------

namespace {

// Makes the batch and adds it to the client: with the preamble the producer wrote before
// its stream, or without one (none was asked for, or none arrived whole).
using HacerLote = std::function<Lote*(const std::optional<QByteArray>& preambulo)>;

QString utf8(const QByteArray& datos) {
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString t = d.decode(datos);
    return d.hasError() ? QString() : t;
}

// Runs the pump from producer to consumer and ends the batch: the files' states and bytes,
// the batch's error, the client's error. The processes start first and the batch is made
// while they connect: at once (`hacer` may take its time, the reports wait in the queue),
// or, given `marcaPreambulo`, once the preamble that the producer writes on its error
// output has arrived: the stream flows meanwhile and never waits for an inventory of its
// own (Bomba::separarPreambuloDeErrores). Every report of the stream is handled after the batch
// exists, so the batch sees what it would have seen had it been made beforehand. The
// client may be gone by the end.
// `rematar`, when given, runs once the processes have ended, before the batch does: told
// how the stream went, it may still fail the batch with a text of its own, and it tells
// which top-level items stand in their places at the target. A row reads done only when
// its item does: a file that passed in the stream but never took its place did not arrive.
struct Remate {
    std::optional<QString> falla;
    // Top-level names in place at the target; nothing: the stream alone tells.
    std::optional<QSet<QString>> puestos;
};
using Rematar = std::function<Remate(const Bomba::Fin& fin)>;

// `llegaAqui`: the consumer unpacks on this machine, so the stream is made safe on its way.
// Otherwise it is the server's, and a cancel leaves it this long to finish (milliseconds).
constexpr int kGraciaServidor = 20000;
void bombearLote(ClienteSFTP& cliente, const HacerLote& hacer, const QByteArray& marcaPreambulo, bool llegaAqui, const ClienteSFTP::Orden& de,
                 const ClienteSFTP::Orden& a, std::function<void(Lote*)> hecho, Rematar rematar = {}) {
    struct Marcha {
        QPointer<Lote> lote;
        // The first of two files with one name gets the reports.
        QHash<QString, Transferencia*> mapa;
        QPointer<Transferencia> actual;
        QPointer<Bomba> bomba;

        void adoptar(Lote* l) {
            lote = l;
            for (Transferencia* t : l->archivos()) {
                const QString clave = sinPuntos(t->nombre());
                if (!mapa.contains(clave)) mapa.insert(clave, t);
            }
            // The pump lives with its batch: closing the pane ends both.
            if (bomba) bomba->setParent(l);
            l->fijarCancelar(
                [b = bomba] {
                    if (b) b->cancelar();
                },
                [b = bomba] {
                    if (b) b->detenerAhora();
                });
        }
        void cerrarActual() {
            if (Transferencia* t = actual) {
                t->fijarHecho(t->tamano());
                t->fijarEstado(Transferencia::Estado::lista());
                cerrados += t->tamano();
            }
            actual = nullptr;
        }
        // The batch's progress in the measure of its total: content bytes of its own files,
        // each at most its size. tar's headers, padding and entries the batch does not list
        // do not count, so the figure never passes the total.
        qint64 contenido() const {
            const Transferencia* t = actual;
            return cerrados + (t ? std::clamp<qint64>(t->hecho(), 0, t->tamano()) : 0);
        }
        qint64 cerrados = 0;
    };
    auto m = std::make_shared<Marcha>();
    // The pump never lives with the pane: a transfer, once started, outlasts it.
    auto* bomba = new Bomba(&cola());
    m->bomba = bomba;
    // A pump that its client's going finds still without a batch (a download whose inventory
    // has not come) would run on unseen: it ends with the client, as its batch would with
    // the tab.
    QObject::connect(&cliente, &QObject::destroyed, bomba, [m, b = QPointer<Bomba>(bomba)] {
        if (b && !m->lote) b->detenerAhora();
    });

    if (llegaAqui) bomba->sanearFlujo();
    // A consumer on the server puts what arrived whole in place and clears the rest away
    // once its input ends: a cancel leaves it the time to.
    else bomba->dejarTerminarConsumidor(kGraciaServidor);
    if (!marcaPreambulo.isEmpty()) {
        bomba->separarPreambuloDeErrores(marcaPreambulo);
        QObject::connect(bomba, &Bomba::preambulo, bomba, [m, hacer](const QByteArray& datos, bool entero) {
            m->adoptar(hacer(entero ? std::optional<QByteArray>(datos) : std::nullopt));
        });
    }
    QObject::connect(bomba, &Bomba::empieza, bomba, [m](const QString& nombre, qint64) {
        m->cerrarActual();
        Transferencia* t = m->mapa.value(sinPuntos(nombre));
        // A name the stream carries twice is counted once.
        if (t && t->estado().es(Transferencia::Estado::Caso::lista)) t = nullptr;
        m->actual = t;
        if (Depuracion::activa())
            Depuracion::marca(QStringLiteral("tar: empieza ") + nombre + QStringLiteral(" conocido=") +
                              (m->actual ? QStringLiteral("true") : QStringLiteral("false")));
        if (Transferencia* t = m->actual) t->fijarEstado(Transferencia::Estado::activa());
    });
    QObject::connect(bomba, &Bomba::avanza, bomba, [m](const QString& nombre, qint64 hechoArchivo, qint64) {
        if (Transferencia* t = m->actual; t && m->mapa.value(sinPuntos(nombre)) == t) t->fijarHecho(hechoArchivo);
        if (m->lote) m->lote->avanzar(m->contenido());
    });
    QObject::connect(bomba, &Bomba::fin, bomba, [m, hacer, bomba, c = QPointer<ClienteSFTP>(&cliente), hecho, rematar](const Bomba::Fin& f) {
        bomba->deleteLater();
        // A stream that ended before its preamble: the batch lists what needs no inventory.
        if (!m->lote) m->adoptar(hacer(std::nullopt));
        Lote* lote = m->lote;
        const bool bajada = lote->sentido() == Lote::Sentido::bajada;
        const Remate remate = rematar ? rematar(f) : Remate{};
        const std::optional<QString>& fallaFinal = remate.falla;
        if (!f.errorArranque.isEmpty()) {
            lote->fijarError(f.errorArranque);
            lote->fijarTerminado(true);
            if (c) c->fijarError(f.errorArranque);
            if (hecho) hecho(lote);
            return;
        }
        const bool exito = f.exito() && !fallaFinal;
        // A file cut off by a failure or a cancel is not done, whatever came of it.
        if (f.exito() || f.ultimoCompleto) m->cerrarActual();
        if (!exito) {
            auto arriba = [](const Transferencia* t) { return sinPuntos(t->nombre()).section(QLatin1Char('/'), 0, 0); };
            std::function<bool(const Transferencia*)> llego;
            if (remate.puestos) {
                llego = [&arriba, puestos = *remate.puestos](const Transferencia* t) { return puestos.contains(arriba(t)); };
            } else {
                // An upload puts a top-level item in place only whole: the files of one that
                // was cut off did not arrive, however far the stream took them.
                QSet<QString> cortados;
                if (!bajada)
                    for (Transferencia* t : lote->archivos())
                        if (!t->estado().es(Transferencia::Estado::Caso::lista)) cortados.insert(arriba(t));
                llego = [&arriba, cortados](const Transferencia* t) {
                    return t->estado().es(Transferencia::Estado::Caso::lista) && !cortados.contains(arriba(t));
                };
            }
            const bool detenido = !f.exito() && lote->cancelado();
            const QString texto = detenido ? QString() : f.exito() ? *fallaFinal : f.error();
            for (Transferencia* t : lote->archivos()) {
                if (llego(t)) {
                    // An item in place arrived whole, every file of it.
                    t->fijarHecho(t->tamano());
                    t->fijarEstado(Transferencia::Estado::lista());
                } else {
                    // The user stopped it: the cut stream is no failure, and what did not
                    // arrive waits as it did before.
                    t->fijarEstado(detenido ? Transferencia::Estado::pendiente() : Transferencia::Estado::error(texto));
                }
            }
            qint64 llegado = 0;
            for (Transferencia* t : lote->archivos())
                if (t->estado().es(Transferencia::Estado::Caso::lista)) llegado += t->tamano();
            lote->avanzar(llegado);
            if (!detenido) {
                lote->fijarError(texto);
                if (c)
                    c->fijarError(Texto::rellenar(bajada ? Texto::t("Bajada falló: %@") : Texto::t("Subida falló: %@"), {texto}));
            }
        } else {
            for (Transferencia* t : lote->archivos()) {
                if (t->estado().es(Transferencia::Estado::Caso::lista)) continue;
                t->fijarHecho(t->tamano());
                t->fijarEstado(Transferencia::Estado::lista());
            }
            lote->avanzar(lote->total());
        }
        lote->fijarTerminado(true);
        if (hecho) hecho(lote);
    });
    bomba->arrancar(proceso(de), proceso(a));
    if (marcaPreambulo.isEmpty()) m->adoptar(hacer(std::nullopt));
}

}  // namespace

void bombear(ClienteSFTP& cliente, Lote* lote, const ClienteSFTP::Orden& de, const ClienteSFTP::Orden& a, Hecho hecho) {
    bombearLote(cliente, [lote](const std::optional<QByteArray>&) { return lote; }, QByteArray(), lote->sentido() == Lote::Sentido::bajada, de, a, [hecho](Lote*) {
        if (hecho) hecho();
    });
}

// --- Upload ----------------------------------------------------------------------------

void subir(ClienteSFTP& cliente, const QList<QUrl>& urls, Hecho hecho) {
    if (urls.isEmpty()) {
        if (hecho) hecho();
        return;
    }
    if (!cliente.trasConfirmar([c = &cliente, urls, hecho] { subir(*c, urls, hecho); }, hecho)) return;
    cliente.fijarOcupado(true);
    cliente.fijarError(std::nullopt);

    // Nothing lands under its real name before it is whole: the stream unpacks into a
    // folder of this batch's own inside the target, and each item moves over its name
    // once the server has all of it (ordenRecibir). A mark follows each item in the stream.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto marcas = std::make_shared<Marcas>();
    if (!marcas->crear(id, int(urls.size()))) {
        const int err = errno;
        marcas->borrar();
        cliente.fijarError(Texto::rellenar(Texto::t("Subida falló: %@"), {Rutas::temporal() + QStringLiteral(": ") +
                                                                            QString::fromLocal8Bit(std::strerror(err))}));
        cliente.fijarOcupado(false);
        if (hecho) hecho();
        return;
    }

    // tar reads "-C" positionally; "--" cannot follow it, so every name goes through
    // --add-file, which takes a name that starts with "-" as a name. Records of 64 KiB
    // instead of 10: a batch of small files then costs the stream's every hop a sixth of
    // the writes and wake-ups. Any tar reads them from a pipe.
    QStringList args{QStringLiteral("cf"), QStringLiteral("-"), QStringLiteral("--no-unquote"), QStringLiteral("--blocking-factor=128")};
    struct Item {
        QString ruta, nombre;
        bool carpeta = false;
    };
    QList<Item> items;
    QStringList nombres;
    for (const QUrl& url : urls) {
        const QString ruta = QDir::cleanPath(url.toLocalFile());
        const QFileInfo fi(ruta);
        const QString nombre = fi.fileName();
        QString operando = nombre;
        // A folder that is a symbolic link: tar would store the link alone and the files
        // the batch lists would never travel. "name/." makes tar read the folder through
        // the link, so what the batch lists is what arrives.
        if (fi.isDir() && fi.isSymLink()) operando = nombre + QStringLiteral("/.");
        args << QStringLiteral("-C") << fi.absolutePath() << QStringLiteral("--add-file=") + operando << QStringLiteral("-C")
             << marcas->carpeta << QStringLiteral("--add-file=") + marca(id, int(items.size()));
        items << Item{ruta, nombre, fi.isDir()};
        nombres << nombre;
    }

    // The inventory is walked while the processes start and connect; the stream's reports
    // wait for it in the queue.
    const HacerLote hacer = [items, destino = cliente.ruta(), titulo = cliente.servidor().titulo(),
                             c = QPointer<ClienteSFTP>(&cliente)](const std::optional<QByteArray>&) {
        QList<Transferencia*> archivos;
        for (const Item& item : items) {
            if (!item.carpeta) {
                const QFileInfo fi(item.ruta);
                archivos << new Transferencia(item.nombre, fi.exists() ? fi.size() : 0);
                continue;
            }
            // The walk follows no link below the folder, so an item's resolved path is the
            // folder's resolved path and the item's path inside the walk: no need to resolve
            // every one of thousands of files.
            const QString prefijo = item.ruta + QLatin1Char('/');
            QDirIterator it(item.ruta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo f = it.fileInfo();
                if (f.isSymLink() || !f.isFile()) continue;
                const QString camino = it.filePath();
                const QString rel = camino.startsWith(prefijo) ? camino.mid(prefijo.size()) : f.fileName();
                archivos << new Transferencia(item.nombre + QLatin1Char('/') + rel, f.size());
            }
        }
        auto* lote = new Lote(Lote::Sentido::subida, destino, titulo, archivos);
        if (Depuracion::activa()) {
            QStringList nombres;
            for (const Transferencia* t : archivos) nombres << t->nombre();
            Depuracion::marca(QStringLiteral("subida: inventario ") + Arrastre::lista(nombres));
        }
        if (c) c->agregarLote(lote);
        return lote;
    };

    const ClienteSFTP::Orden productor{Programas::ruta(QStringLiteral("tar")), args, entornoDeTar()};
    const ClienteSFTP::Orden consumidor = cliente.procesoSSHStream(cliente.comandoSSH(ordenRecibir(cliente.ruta(), id, nombres)));
    // What the server put in place is what arrived, whatever the stream did.
    const Rematar rematar = [id, nombres](const Bomba::Fin& fin) { return Remate{std::nullopt, puestosEn(fin.erroresConsumidor, id, nombres)}; };
    bombearLote(cliente, hacer, QByteArray(), false, productor, consumidor, [c = QPointer<ClienteSFTP>(&cliente), hecho, marcas](Lote*) {
        marcas->borrar();
        if (!c) {
            if (hecho) hecho();
            return;
        }
        // Listing clears the pane's error; the upload's failure must stay in view. A client that
        // goes before its listing has ended (the tab closed, which stopped the upload) never
        // ends it: the upload is over all the same.
        const std::optional<QString> falla = c->error();
        auto acabar = std::make_shared<Hecho>(std::move(hecho));
        auto una = [acabar] {
            if (const Hecho h = std::exchange(*acabar, {})) h();
        };
        QObject::connect(c.data(), &QObject::destroyed, una);
        c->listar(std::nullopt, [c, falla, una] {
            if (c) {
                if (falla && !c->error()) c->fijarError(falla);
                c->fijarOcupado(false);
            }
            una();
        });
    }, rematar);
}

// --- Download --------------------------------------------------------------------------

QString ordenInventarioYEmpaquetar(const QString& carpeta, const QStringList& carpetas, const QStringList& nombres,
                                  const QString& marca) {
    // An empty list would have find walk the whole folder.
    if (carpetas.isEmpty()) return ordenEmpaquetar(carpeta, nombres);
    // "./" keeps a folder named like "-delete" from becoming an expression of find.
    // find fails when one subfolder cannot be read; what it printed is still the inventory.
    // Only a find without -printf (BSD) takes the stat form. Every record ends with a NUL
    // byte, which no name holds (a line feed may be in one), and an empty record ends them.
    // The inventory goes to the error output, after the mark's line, while tar already
    // writes the stream: a large tree's walk does not hold the stream back. tar's own
    // errors wait in memory until the inventory is whole, so nothing comes between its
    // records.
    QStringList rutas;
    for (const QString& n : carpetas) rutas << Comillas::shell(QStringLiteral("./") + n);
    const QString lista = rutas.join(QLatin1Char(' '));
    return QStringLiteral("cd ") + Comillas::shell(Comillas::noOpcion(carpeta)) + QStringLiteral(" && {\n{ printf '%s\\n' ") +
           Comillas::shell(marca) + QStringLiteral("; if find . -maxdepth 0 -printf '' >/dev/null 2>&1; then find ") + lista +
           QStringLiteral(" -type f -printf '%s\\t%p\\0' 2>/dev/null; else find ") + lista +
           QStringLiteral(" -type f -exec stat -f '%z%t%N' {} + 2>/dev/null | tr '\\n' '\\0'; fi; printf '\\0'; } >&2 &\n") +
           tarLiteral(nombres) + QStringLiteral("{ e=$(") + kTarEnIngles + QStringLiteral("exec tar cf - \"$@\" -- ") + Comillas::shell(nombres) +
           QStringLiteral(" 2>&1 >&3 3>&-); } 3>&1\nr=$?\nwait\n[ -z \"$e\" ] || printf '%s\\n' \"$e\" >&2\nexit $r\n}");
}

QString ordenEmpaquetar(const QString& carpeta, const QStringList& nombres) {
    return QStringLiteral("cd ") + Comillas::shell(Comillas::noOpcion(carpeta)) + QStringLiteral(" && { ") + tarLiteral(nombres) +
           kTarEnIngles + QStringLiteral("tar cf - \"$@\" -- ") + Comillas::shell(nombres) + QStringLiteral("; }");
}

QList<QPair<QString, qint64>> leerInventario(const QString& salida) {
    QList<QPair<QString, qint64>> r;
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    for (const QString& linea : salida.split(QChar(0), Qt::SkipEmptyParts)) {
        const qsizetype tab = linea.indexOf(QLatin1Char('\t'));
        if (tab <= 0) continue;
        const QString tam = linea.left(tab);
        QString ruta = linea.mid(tab + 1);
        if (ruta.startsWith(QStringLiteral("./"))) ruta.remove(0, 2);
        bool ok = false;
        const qint64 n = tam.toLongLong(&ok);
        if (ruta.isEmpty() || !ok || !decimal.match(tam).hasMatch()) continue;
        r << qMakePair(ruta, n);
    }
    return r;
}

namespace {

// `rotulo` is what the batch's card names as where the files go: the folder itself, or for
// the download half of a copy through this machine the server the copy goes to, since its
// private folder means nothing to the user.
void bajarA(ClienteSFTP& cliente, const QList<Remoto>& entradas, const QUrl& carpeta, const QString& rotulo, bool mostrar,
            bool copia, Hecho hecho) {
    if (entradas.isEmpty()) {
        if (hecho) hecho();
        return;
    }
    if (!cliente.trasConfirmar(
            [c = &cliente, entradas, carpeta, rotulo, mostrar, copia, hecho] {
                bajarA(*c, entradas, carpeta, rotulo, mostrar, copia, hecho);
            },
            hecho))
        return;
    cliente.fijarOcupado(true);
    cliente.fijarError(std::nullopt);

    const QString padre = carpetaDe(entradas.first().ruta);
    QStringList nombres;
    QList<QPair<QString, Clase>> pedidos;
    QList<QPair<QString, qint64>> sueltos;
    for (const Remoto& e : entradas) {
        nombres << e.nombre;
        pedidos << qMakePair(e.nombre, claseListada(e));
        if (!e.esDir) sueltos << qMakePair(e.nombre, e.tamano);
    }
    const QString local = carpeta.toLocalFile();

    // Nothing lands under its real name before it is whole: the stream unpacks into a
    // private folder inside the target, and each item moves into place once the batch has
    // gone well. A crash leaves the old items as they were and that folder, which the next
    // start removes (limpiarRestosDeBajadas).
    QString falla;
    const std::optional<Llegada> llegada = prepararLlegada(local, &falla);
    if (!llegada) {
        cliente.fijarError(Texto::rellenar(Texto::t("Bajada falló: %@"), {falla}));
        cliente.fijarOcupado(false);
        if (hecho) hecho();
        return;
    }

    // The inventory the producer writes beside its stream gives every file its size, loose
    // ones too (a dragged entry carries none): one connection, and the stream starts without
    // waiting for it. An inventory that never arrives leaves the folders'
    // files without rows and the loose ones with the sizes the listing gave; all still travel.
    const HacerLote hacer = [c = QPointer<ClienteSFTP>(&cliente), titulo = cliente.servidor().titulo(), sueltos, rotulo,
                             copia](const std::optional<QByteArray>& inventario) {
        QList<QPair<QString, qint64>> lineas;
        if (inventario) lineas = leerInventario(utf8(*inventario));
        QHash<QString, qint64> medidas;
        for (const auto& [ruta, tam] : lineas)
            if (!medidas.contains(ruta)) medidas.insert(ruta, tam);
        QSet<QString> vistos;
        QList<Transferencia*> archivos;
        for (const auto& [nombre, tam] : sueltos) {
            archivos << new Transferencia(nombre, medidas.value(nombre, tam));
            vistos.insert(nombre);
        }
        for (const auto& [ruta, tam] : lineas)
            if (!vistos.contains(ruta)) archivos << new Transferencia(ruta, tam);
        auto* lote = new Lote(Lote::Sentido::bajada, rotulo, titulo, archivos);
        if (copia) lote->fijarCopiaDe(titulo);
        // A client gone before the inventory came: the batch ends with nobody to show it to.
        if (c) c->agregarLote(lote);
        else lote->deleteLater();
        return lote;
    };

    const QString marca = QStringLiteral("**pellmora-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                          QStringLiteral("-inventario");
    const ClienteSFTP::Orden productor =
        cliente.procesoSSHStream(cliente.comandoSSH(ordenInventarioYEmpaquetar(padre, nombres, nombres, marca)));
    // Only the names asked for are taken from the stream, literally (no escapes, no
    // wildcards): a broken or hostile server that adds entries adds nothing here. GNU tar's
    // own guards stay on (no absolute names, no "..", links extracted last); owners in a
    // stream from a server are not this machine's, nor are its modes: what arrives takes the
    // user's umask, as tar does for anyone but root, who would otherwise get a server's 0777
    // folder as it was.
    QStringList argumentos{QStringLiteral("xf"),          QStringLiteral("-"),           QStringLiteral("-C"),
                           llegada->temporal,              QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"),
                           QStringLiteral("--no-unquote"), QStringLiteral("--no-wildcards"), QStringLiteral("--")};
    argumentos << nombres;
    const ClienteSFTP::Orden consumidor{Programas::ruta(QStringLiteral("tar")), argumentos, entornoDeTar()};
    const Rematar rematar = [llegada = *llegada, pedidos, local](const Bomba::Fin& fin) {
        // Nothing takes its place unless the whole batch arrived.
        Remate r{std::nullopt, QSet<QString>()};
        if (fin.exito()) r.falla = colocar(llegada, pedidos, local, *r.puestos);
        descartar(llegada);
        return r;
    };
    bombearLote(
        cliente, hacer, marca.toUtf8(), true, productor, consumidor,
        [c = QPointer<ClienteSFTP>(&cliente), nombres, local, mostrar, hecho](Lote* lote) {
            if (mostrar && lote && !lote->error() && !lote->detenido()) {
                QStringList rutas;
                for (const QString& n : nombres) rutas << QDir(local).filePath(n);
                mostrador()(rutas);
            }
            if (c) c->fijarOcupado(false);
            if (hecho) hecho();
        },
        rematar);
}

}  // namespace

void bajar(ClienteSFTP& cliente, const QList<Remoto>& entradas, const QUrl& carpeta, bool mostrar, Hecho hecho) {
    bajarA(cliente, entradas, carpeta, carpeta.toLocalFile(), mostrar, false, std::move(hecho));
}

void bajarParaCopia(ClienteSFTP& cliente, const QList<Remoto>& entradas, const QUrl& carpeta, const QString& hacia, Hecho hecho) {
    bajarA(cliente, entradas, carpeta, hacia, false, true, std::move(hecho));
}

}  // namespace Transferencias
