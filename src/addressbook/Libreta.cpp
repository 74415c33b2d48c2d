#include "addressbook/Libreta.h"

#include "addressbook/Depuracion.h"
#include "addressbook/Keygen.h"
#include "addressbook/Direcciones.h"
#include "addressbook/Llavero.h"
#include "platform/CarpetaPrivada.h"
#include "platform/AvisosDeArchivos.h"
#include "platform/Escritor.h"
#include "platform/Preferencias.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSaveFile>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>
#include <sys/stat.h>
#include <vector>

namespace {


// Copies a folder whole, keeping each file's and folder's permissions (the key files in it
// are private), links as links. Whether everything was copied.
bool copiarCarpeta(const QString& origen, const QString& destino) {
    QDir raiz(origen);
    if (!QDir().mkpath(destino)) return false;
    QFile::setPermissions(destino, QFileInfo(origen).permissions());
    bool ok = true;
    QDirIterator it(origen, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString dentro = QDir(destino).filePath(raiz.relativeFilePath(info.filePath()));
        if (info.isSymLink()) {
            ok = QFile::link(info.symLinkTarget(), dentro) && ok;
        } else if (info.isDir()) {
            ok = QDir().mkpath(dentro) && ok;
            QFile::setPermissions(dentro, info.permissions());
        } else {
            ok = QFile::copy(info.filePath(), dentro) && ok;  // QFile::copy keeps the permissions
        }
    }
    return ok;
}

// The data folder holds notes, commands and key files: only its owner may look into it.
// Made 0700 when missing; a folder left open by an older version, or copied from the
// predecessor's under the usual umask, is closed at first sight, together with what is in
// it (files 0600, folders 0700). A failure is ignored, as a failure to create it is.
void hacerPrivada(const QString& c) {
    const QByteArray n = QFile::encodeName(c);
    struct stat st {};
    if (::stat(n.constData(), &st) != 0) {
        QDir().mkpath(QFileInfo(c).absolutePath());
        if (::mkdir(n.constData(), 0700) != 0 || ::stat(n.constData(), &st) != 0) return;
    }
    if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) == 0700) return;
    ::chmod(n.constData(), 0700);
    const QFileInfoList dentro =
        QDir(c).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& i : dentro) {
        if (i.isSymLink()) continue;
        const QByteArray e = QFile::encodeName(i.absoluteFilePath());
        if (i.isDir()) ::chmod(e.constData(), 0700);
        else if (i.isFile()) ::chmod(e.constData(), 0600);
    }
}

// What a save killed half-way leaves in the data folder: the temporaries of our own files
// (and of the copies kept aside of them), and of the key files in "llaves".
void quitarTemporalesDeSaves(const QString& carpeta) {
    static const QStringList propios = {QStringLiteral("libreta.json"), QStringLiteral("actividad.json"),
                                        QStringLiteral("sesion.json"), QStringLiteral("nube.json"),
                                        QStringLiteral("nube-dispositivo.json"), QStringLiteral("direcciones-confirmadas.json")};
    const int n = Escritor::quitarTemporalesHuerfanos(carpeta, [](const QString& nombre) {
        for (const QString& p : propios)
            if (nombre == p || nombre.startsWith(p + QStringLiteral(".ilegible-"))) return true;
        return false;
    });
    const int m = Escritor::quitarTemporalesHuerfanos(QDir(carpeta).filePath(QStringLiteral("llaves")),
                                                      [](const QString& nombre) { return leerUUID(nombre).has_value(); });
    if (n + m > 0) Depuracion::marca(QStringLiteral("libreta: %1 archivos temporales de un guardado interrumpido quitados").arg(n + m));
}

bool esEspacioDeRecorte(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

}  // namespace

// Trimming of names: spaces and tabs only; line breaks stay.
QString recortarEspacios(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && esEspacioDeRecorte(s.at(a))) ++a;
    while (b > a && esEspacioDeRecorte(s.at(b - 1))) --b;
    return s.mid(a, b - a);
}

// ---------------------------------------------------------------- data folder

QString Libreta::carpeta() {
    const QString variable = qEnvironmentVariable("PELLMORA_CARPETA");
    if (!variable.isEmpty()) {
        const QString c = Rutas::expandirTilde(variable);
        hacerPrivada(c);
        return c;
    }
    const QString base = Rutas::soporteAplicaciones();
    const QString c = QDir(base).filePath(QStringLiteral("Pellmora"));
    const QString predecesor = QDir(base).filePath(QStringLiteral("Mistrune"));
    if (!QFileInfo::exists(c) && !QFileInfo(c).isSymLink() && QFileInfo(predecesor).isDir()) {
        // Copied beside it first and renamed into place, so a copy cut short never passes for
        // a finished one (the predecessor's folder is not looked at again once ours exists).
        const QString temporal = c + QStringLiteral(".copia-") + textoUUID(QUuid::createUuid());
        if (copiarCarpeta(predecesor, temporal)) QDir().rename(temporal, c);
        if (QFileInfo::exists(temporal)) QDir(temporal).removeRecursively();
    }
    hacerPrivada(c);
    return c;
}

QString Libreta::archivo() { return QDir(carpeta()).filePath(QStringLiteral("libreta.json")); }

QString Libreta::carpetaDeDatos() const {
    if (carpetaFija_.isEmpty()) return carpeta();
    hacerPrivada(carpetaFija_);
    return carpetaFija_;
}

QString Libreta::archivoDeDatos() const { return QDir(carpetaDeDatos()).filePath(QStringLiteral("libreta.json")); }

QString Libreta::archivoDeLlave(const QString& idTexto) const {
    return QDir(carpetaDeDatos()).filePath(QStringLiteral("llaves/") + idTexto);
}

// What one key migration works on: the entries to migrate and the distinct key bytes they
// hold, which the inspecting thread fills in.
struct Libreta::Migracion {
    struct Entrada {
        QUuid id;
        QString llave;       // the entry's key path as it was read
        bool guardada = false;
        QString nombre;      // the proposed library name
        qsizetype datos = -1;  // index into `datos`
    };
    QList<Entrada> entradas;
    QList<QByteArray> datos;
    std::vector<std::optional<Keygen::Datos_llave>> inspecciones;
    std::atomic<bool> cancelada{false};
    bool aplicada = false;
};

// ---------------------------------------------------------------- start

Libreta::Libreta() : Libreta(Entorno{}) {}

Libreta::Libreta(Entorno e, QObject* parent)
    : QObject(parent), carpetaFija_(e.carpeta), preferencias_(e.preferencias),
      reloj_(e.reloj ? e.reloj : relojDelSistema()),
      cifrado_(std::make_unique<Cifrado>()), escritor_(std::make_unique<Escritor>()) {
    // The shared store lives until the process ends: its last change must be on disk first.
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &Libreta::esperarEscritura);
        // A key migration still under way is dropped at quit (the next start does it again);
        // its thread must not outlive the app.
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (migracion_) migracion_->cancelada = true;
            if (inspector_.joinable()) inspector_.join();
        });
    }
    if (e.mudarLlavero) Llavero::mudarDeMistrune(preferencias());
    quitarTemporalesDeSaves(carpetaDeDatos());
    cargar();
    cargarHeredados();
    // The book as this machine had it before any sync of this run: its addresses are the ones
    // its stored secrets were for.
    Direcciones::confirmarFaltantes(carpetaDeDatos(), servidores_);
    migrarLlaves();
    if (e.arrancarNube) QTimer::singleShot(0, this, [this] { Q_EMIT arranque(); });
}

Libreta::~Libreta() {
    if (migracion_) migracion_->cancelada = true;
    if (inspector_.joinable()) inspector_.join();
    // The writer finishes what was asked of it.
}

Libreta& Libreta::compartida() {
    static Libreta* una = [] {
        // The app's start: private keys that a run killed mid-way left on disk go first.
        Keygen::limpiarRestos();
        CarpetaPrivada::quitarHuerfanas();
        return new Libreta();
    }();
    return *una;
}

Preferencias& Libreta::preferencias() const {
    return preferencias_ ? *preferencias_ : Preferencias::compartidas();
}

QStringList Libreta::faltan() const {
    QStringList faltan;
    if (!isSignalConnected(QMetaMethod::fromSignal(&Libreta::marcadosPendientes)) ||
        !isSignalConnected(QMetaMethod::fromSignal(&Libreta::marcadoBorrado)) ||
        !isSignalConnected(QMetaMethod::fromSignal(&Libreta::arranque)))
        faltan << QStringLiteral("sincronización");
    return faltan;
}

namespace {

// A record that could not be read, named by what it still shows of itself, for the user.
QString descripcionDe(const char* lista, const QJsonValue& v, qsizetype posicion) {
    const QJsonObject o = v.toObject();
    QString nombre = o.value(QLatin1String("nombre")).toString();
    if (nombre.isEmpty() && qstrcmp(lista, "servidores") == 0) nombre = o.value(QLatin1String("host")).toString();
    const QString numero = QString::number(posicion);
    if (qstrcmp(lista, "servidores") == 0)
        return nombre.isEmpty() ? Texto::rellenar(Texto::t("la entrada %@"), {numero}) : QStringLiteral("«%1»").arg(nombre);
    if (qstrcmp(lista, "fragmentos") == 0)
        return Texto::rellenar(nombre.isEmpty() ? Texto::t("el fragmento %@") : Texto::t("el fragmento «%@»"),
                               {nombre.isEmpty() ? numero : nombre});
    if (qstrcmp(lista, "grupos") == 0)
        return Texto::rellenar(nombre.isEmpty() ? Texto::t("el grupo %@") : Texto::t("el grupo «%@»"),
                               {nombre.isEmpty() ? numero : nombre});
    return Texto::rellenar(nombre.isEmpty() ? Texto::t("la llave %@") : Texto::t("la llave «%@»"),
                           {nombre.isEmpty() ? numero : nombre});
}

}  // namespace

// The file's bytes decoded straight into the four lists. A file that is not the book's
// object (not JSON, a required list missing, a list that is not an array) reads as nothing;
// a record that does not read is left out on its own, and told in `omitidos`.
//
// A large book's servers are decoded on several threads at once when the file has the
// layout this store writes (one record per line): the server list is cut between records
// and each piece decoded as an array of its own. Anything unexpected in that layout, or a
// piece that does not decode, sends the whole file through the one-piece reading, which
// decides as it always did.
struct Libreta::Lectura {
    QList<Servidor> servidores;
    QList<Fragmento> fragmentos;
    QList<Grupo> grupos;
    QList<Llave> llaves;
    QStringList omitidos;

    bool leer(const QByteArray& datos) {
        if (leerEnTrozos(datos)) return true;
        *this = Lectura{};
        const QJsonDocument doc = QJsonDocument::fromJson(datos);
        if (!doc.isObject()) return false;
        return leerObjeto(doc.object(), true);
    }

private:
    template <typename T, typename Lector>
    static void leerArreglo(const QJsonArray& a, QList<T>& destino, Lector lector,
                            QList<std::pair<qsizetype, QJsonValue>>& malos) {
        destino.reserve(destino.size() + a.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            const QJsonValue e = a.at(i);
            auto r = e.isObject() ? lector(e.toObject()) : std::nullopt;
            if (r) destino.append(std::move(*r));
            else malos.append({i, e});
        }
    }

    bool leerObjeto(const QJsonObject& o, bool conServidores) {
        bool ok = true;
        auto lista = [&](const char* clave, bool requerida, auto& destino, auto lector) {
            const QJsonValue v = o.value(QLatin1String(clave));
            if (v.isUndefined() || v.isNull()) {
                if (requerida) ok = false;
                return;
            }
            if (!v.isArray()) {
                ok = false;
                return;
            }
            QList<std::pair<qsizetype, QJsonValue>> malos;
            leerArreglo(v.toArray(), destino, lector, malos);
            for (const auto& [i, e] : std::as_const(malos)) omitidos << descripcionDe(clave, e, i + 1);
        };
        if (conServidores) lista("servidores", true, servidores, Servidor::desdeJson);
        lista("fragmentos", true, fragmentos, Fragmento::desdeJson);
        lista("grupos", false, grupos, Grupo::desdeJson);
        lista("llaves", false, llaves, Llave::desdeJson);
        return ok;
    }

    struct Trozo {
        QList<Servidor> servidores;
        QList<std::pair<qsizetype, QJsonValue>> malos;
        qsizetype cuantos = 0;
        bool ok = false;
    };

    static void leerTrozo(const QByteArray& arreglo, Trozo& t) {
        const QJsonDocument doc = QJsonDocument::fromJson(arreglo);
        if (!doc.isArray()) return;
        const QJsonArray a = doc.array();
        t.cuantos = a.size();
        leerArreglo(a, t.servidores, Servidor::desdeJson, t.malos);
        t.ok = true;
    }

    bool leerEnTrozos(const QByteArray& datos) {
        static const QByteArray marca = "\n\"servidores\":[";
        if (!datos.startsWith("{\"fragmentos\":") || !datos.endsWith("]}\n")) return false;
        const qsizetype m = datos.indexOf(marca);
        if (m < 0 || datos.indexOf(marca, m + 1) >= 0) return false;
        const qsizetype inicio = m + marca.size();
        const qsizetype fin = datos.size() - 3;  // the server list's closing bracket
        if (fin < inicio) return false;

        // Everything but the servers, with an empty server list, read as a whole.
        const QJsonDocument cabeza = QJsonDocument::fromJson(datos.left(inicio) + "]}");
        if (!cabeza.isObject()) return false;
        const QJsonObject o = cabeza.object();
        if (o.keys() != QStringList{QStringLiteral("fragmentos"), QStringLiteral("grupos"), QStringLiteral("llaves"),
                                    QStringLiteral("servidores")})
            return false;

        // The pieces: cut after a record's "},\n" where the next line opens one.
        const qsizetype largo = fin - inicio;
        const int hilos = largo < (256 << 10) ? 1 : int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        QList<QByteArray> piezas;
        qsizetype desde = inicio;
        for (int k = 1; k < hilos; ++k) {
            const qsizetype corte = datos.indexOf("},\n{", std::max(desde, inicio + largo * k / hilos));
            if (corte < 0 || corte >= fin) break;
            piezas << QByteArray('[' + datos.mid(desde, corte + 1 - desde) + ']');
            desde = corte + 3;
        }
        piezas << QByteArray('[' + datos.mid(desde, fin - desde) + ']');

        std::vector<Trozo> trozos(size_t(piezas.size()));
        std::vector<std::thread> otros;
        for (qsizetype k = 1; k < piezas.size(); ++k)
            otros.emplace_back([&piezas, &trozos, k] { leerTrozo(piezas.at(k), trozos[size_t(k)]); });
        leerTrozo(piezas.at(0), trozos[0]);
        for (std::thread& h : otros) h.join();
        piezas.clear();

        qsizetype total = 0;
        for (const Trozo& t : trozos) {
            if (!t.ok) return false;
            total += t.servidores.size();
        }
        servidores.reserve(total);
        qsizetype antes = 0;
        for (Trozo& t : trozos) {
            for (Servidor& s : t.servidores) servidores.append(std::move(s));
            for (const auto& [i, e] : std::as_const(t.malos)) omitidos << descripcionDe("servidores", e, antes + i + 1);
            antes += t.cuantos;
        }
        return leerObjeto(o, false);
    }
};

void Libreta::cargar() {
    cargando_ = true;
    const QString ruta = archivoDeDatos();
    QFile f(ruta);
    if (f.open(QIODevice::ReadOnly)) {
        QByteArray datos = f.readAll();
        const bool leido = f.error() == QFileDevice::NoError;
        f.close();
        Lectura l;
        if (leido && l.leer(datos)) {
            // The first save writes the book without the records left out: the file as it
            // was is kept aside before that can happen.
            if (!l.omitidos.isEmpty()) apartarOmitidos(datos, l.omitidos);
            datos.clear();
            fijarServidores(std::move(l.servidores));
            fijarFragmentos(std::move(l.fragmentos));
            fijarGrupos(std::move(l.grupos));
            fijarLlaves(std::move(l.llaves));
        } else {
            apartarIlegible(leido ? &datos : nullptr);
        }
    } else if (QFileInfo::exists(ruta)) {
        apartarIlegible(nullptr);
    }
    cargando_ = false;
}

// A book that exists but cannot be read would be replaced whole by the first save of the
// empty store: its contents are kept beside it first, and the user hears where, once.
void Libreta::apartarIlegible(const QByteArray* leidos) {
    const QString copia = Escritor::apartarIlegible(archivoDeDatos(), leidos);
    if (copia.isEmpty()) return;
    apartado_ = copia;
    Depuracion::marca(QStringLiteral("libreta: libreta.json ilegible, guardada como ") + copia);
    AvisosDeArchivos::compartidos().avisar(
        Texto::rellenar(Texto::t("No pude leer tu libreta de servidores (libreta.json). La guardé aparte, sin cambios, como "
                                 "%@, y empiezo con una libreta vacía."),
                        {Rutas::abreviarCasa(copia)}));
}

// The same for a book read in part: the whole file is kept aside (once for the same bytes),
// and the user hears which records are missing.
void Libreta::apartarOmitidos(const QByteArray& leidos, const QStringList& omitidos) {
    const QString copia = Escritor::apartarIlegible(archivoDeDatos(), &leidos);
    if (copia.isEmpty()) return;
    apartado_ = copia;
    Depuracion::marca(QStringLiteral("libreta: %1 registros ilegibles en libreta.json, guardada como ").arg(omitidos.size()) +
                      copia);
    constexpr qsizetype kNombrados = 10;
    QString cuales = omitidos.mid(0, kNombrados).join(QStringLiteral(", "));
    if (omitidos.size() > kNombrados)
        cuales += Texto::rellenar(Texto::t(" y %@ más"), {QString::number(omitidos.size() - kNombrados)});
    AvisosDeArchivos::compartidos().avisar(
        Texto::rellenar(Texto::t("No pude leer parte de tu libreta de servidores (libreta.json): %@. Cargué todo lo demás. "
                                 "Guardé el archivo original aparte, sin cambios, como %@."),
                        {cuales, Rutas::abreviarCasa(copia)}));
}

// ---------------------------------------------------------------- saving
// The lists are handed over as they are (shared, nothing copied) to one writer thread, which
// encodes and writes them atomically. A newer request replaces one not yet started, so a
// burst of changes ends in one write of the latest lists.
//
// The file is the book's object without indentation, keys sorted, one record per line: a
// large book reads back in a fraction of the time its indented form took, any JSON reader
// (ours of every version) takes it, and a change still shows as the lines of its records.

namespace {

// The encoded text of each record is kept and reused while the record is unchanged, so a
// change to one entry of a large book re-encodes one entry, not the book. The pieces stand
// in one array, found through a small index: a first save of thousands of records moves
// none of them while the index grows.
template <typename T>
struct Cache {
    struct Pieza {
        T registro;
        QByteArray texto;
    };
    std::vector<Pieza> piezas;
    QHash<QUuid, qsizetype> indice;  // id -> its piece
    quint64 version = 0;  // of the list the texts below were taken from
    // The list's records' texts in order (shared with the pieces), and the bytes of the
    // array they make: the file is written from them, never from a copy of the array.
    std::vector<QByteArray> partes;
    qsizetype largo = 2;
};

template <typename T>
void anadirArreglo(QByteArray& out, const Cache<T>& cache) {
    if (cache.partes.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (size_t i = 0; i < cache.partes.size(); ++i) {
        if (i) out += ",\n";
        out += cache.partes[i];
    }
    out += "\n]";
}

// Records past this many to encode are encoded on a few threads.
constexpr qsizetype kCodificarEnParalelo = 2000;

// Brings the cache's texts up to the list's `version`.
template <typename T>
bool codificarLista(const QList<T>& lista, quint64 version, Cache<T>& cache) {
    if (cache.version == version) return true;
    std::vector<QByteArray> partes;
    qsizetype largo = 2;
    if (!lista.isEmpty()) {
        if (cache.indice.capacity() < lista.size()) cache.indice.reserve(lista.size());
        if (cache.piezas.capacity() < size_t(lista.size())) cache.piezas.reserve(size_t(lista.size()));
        // Each record's text: shared copies of the cached ones, and the new ones encoded.
        partes.resize(size_t(lista.size()));
        std::vector<qsizetype> nuevos;
        for (qsizetype i = 0; i < lista.size(); ++i) {
            const auto it = cache.indice.constFind(lista.at(i).id);
            if (it != cache.indice.constEnd() && cache.piezas[size_t(*it)].registro.identico(lista.at(i)))
                partes[size_t(i)] = cache.piezas[size_t(*it)].texto;
            else
                nuevos.push_back(i);
        }
        std::atomic<size_t> siguiente{0};
        std::atomic<bool> fallo{false};
        auto codificar = [&] {
            for (size_t k; (k = siguiente.fetch_add(1)) < nuevos.size();) {
                QByteArray& texto = partes[size_t(nuevos[k])];
                texto = jsonDe(lista.at(nuevos[k]));
                if (texto.isEmpty()) fallo = true;
            }
        };
        const qsizetype hilos = qsizetype(nuevos.size()) < kCodificarEnParalelo
                                    ? 1
                                    : qsizetype(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        std::vector<std::thread> otros;
        for (qsizetype k = 1; k < hilos; ++k) otros.emplace_back(codificar);
        codificar();
        for (std::thread& h : otros) h.join();
        if (fallo) return false;
        for (const qsizetype i : nuevos) {
            const T& r = lista.at(i);
            const auto it = cache.indice.constFind(r.id);
            if (it != cache.indice.constEnd()) {
                cache.piezas[size_t(*it)] = {r, partes[size_t(i)]};
            } else {
                cache.indice.insert(r.id, qsizetype(cache.piezas.size()));
                cache.piezas.push_back({r, partes[size_t(i)]});
            }
        }
        largo = 4;
        for (const QByteArray& t : partes) largo += t.size() + 2;
    }
    // Records that left the list are dropped now and then, not on every save.
    if (qsizetype(cache.piezas.size()) > 2 * lista.size() + 64) {
        QSet<QUuid> vivos;
        for (const T& r : lista) vivos.insert(r.id);
        std::vector<typename Cache<T>::Pieza> quedan;
        QHash<QUuid, qsizetype> indice;
        for (auto& p : cache.piezas) {
            if (!vivos.contains(p.registro.id) || indice.contains(p.registro.id)) continue;
            indice.insert(p.registro.id, qsizetype(quedan.size()));
            quedan.push_back(std::move(p));
        }
        cache.piezas = std::move(quedan);
        cache.indice = std::move(indice);
    }
    cache.partes = std::move(partes);
    cache.largo = largo;
    cache.version = version;
    return true;
}

}  // namespace

// Touched only on the writer thread.
struct Libreta::Cifrado {
    Cache<Servidor> servidores;
    Cache<Fragmento> fragmentos;
    Cache<Grupo> grupos;
    Cache<Llave> llaves;
};

void Libreta::guardarArchivo() {
    if (cargando_) return;
    // Shared copies of the lists (nothing is copied until the main thread changes them).
    const QList<Servidor> servidores = servidores_;
    const QList<Fragmento> fragmentos = fragmentos_;
    const QList<Grupo> grupos = gruposDeclarados_;
    const QList<Llave> llaves = llaves_;
    quint64 v[4];
    std::copy(std::begin(versiones_), std::end(versiones_), std::begin(v));
    Cifrado* c = cifrado_.get();
    // The folder rules run here, on the main thread; only the encoding and the write move.
    escritor_->pedir(archivoDeDatos(), [=]() -> std::optional<QByteArray> {
        if (!codificarLista(fragmentos, v[1], c->fragmentos) || !codificarLista(grupos, v[2], c->grupos) ||
            !codificarLista(llaves, v[3], c->llaves) || !codificarLista(servidores, v[0], c->servidores))
            return std::nullopt;
        QByteArray out;
        out.reserve(c->servidores.largo + c->fragmentos.largo + c->grupos.largo + c->llaves.largo + 128);
        out += "{\"fragmentos\":";
        anadirArreglo(out, c->fragmentos);
        out += ",\n\"grupos\":";
        anadirArreglo(out, c->grupos);
        out += ",\n\"llaves\":";
        anadirArreglo(out, c->llaves);
        out += ",\n\"servidores\":";
        anadirArreglo(out, c->servidores);
        out += "}\n";
        return out;
    });
}

void Libreta::esperarEscritura() { escritor_->esperar(); }

bool Libreta::guardadoAlDia() {
    escritor_->esperar();
    return escritor_->alDia();
}

void Libreta::fijarServidores(QList<Servidor> lista) {
    // Where a server's secrets go, set here by this machine's user, is where they are meant to
    // go. Only the fields a change sets are confirmed: a save that leaves the jump host as the
    // book has it says nothing of a jump host that came through sync and was never agreed to.
    if (!cargando_) {
        // Most changes keep every entry in its place: the lists are walked side by side, and
        // the ids are looked up only for the entries that moved.
        QHash<QUuid, qsizetype> antes;
        QList<std::pair<std::optional<Servidor>, Servidor>> cambios;
        for (qsizetype j = 0; j < lista.size(); ++j) {
            const Servidor& s = lista.at(j);
            if (s.esLocal) continue;
            const Servidor* a = nullptr;
            if (j < servidores_.size() && servidores_.at(j).id == s.id) {
                a = &servidores_.at(j);
            } else {
                if (antes.isEmpty())
                    for (qsizetype i = 0; i < servidores_.size(); ++i) antes.insert(servidores_.at(i).id, i);
                const auto i = antes.constFind(s.id);
                if (i != antes.constEnd()) a = &servidores_.at(*i);
            }
            if (llavesSinConfirmar_.contains(s.id)) continue;
            if (!a) cambios.append({std::nullopt, s});
            else if (a->usuario != s.usuario || a->host != s.host || a->puerto != s.puerto || a->salto != s.salto ||
                     a->comando != s.comando || a->llaveID != s.llaveID || a->llave != s.llave)
                cambios.append({*a, s});
        }
        if (!cambios.isEmpty()) Direcciones::confirmarCambios(carpetaDeDatos(), cambios);
    }
    servidores_ = std::move(lista);
    ++versiones_[0];
    Q_EMIT servidoresCambiados();
    guardarArchivo();
}

void Libreta::fijarFragmentos(QList<Fragmento> lista) {
    fragmentos_ = std::move(lista);
    ++versiones_[1];
    Q_EMIT fragmentosCambiados();
    guardarArchivo();
}

void Libreta::fijarGrupos(QList<Grupo> lista) {
    gruposDeclarados_ = std::move(lista);
    ++versiones_[2];
    Q_EMIT gruposDeclaradosCambiados();
    guardarArchivo();
}

void Libreta::fijarLlaves(QList<Llave> lista) {
    llaves_ = std::move(lista);
    ++versiones_[3];
    Q_EMIT llavesCambiadas();
    guardarArchivo();
}

// ---------------------------------------------------------------- sync keys and marks

QString Libreta::claveDe(const Servidor& s) { return textoUUID(s.id); }
QString Libreta::claveDe(const Fragmento& f) { return QStringLiteral("F:") + textoUUID(f.id); }
QString Libreta::claveDe(const Grupo& g) { return QStringLiteral("G:") + textoUUID(g.id); }
QString Libreta::claveDe(const Llave& k) { return QStringLiteral("K:") + textoUUID(k.id); }

void Libreta::marcarPendiente(const QString& clave) { Q_EMIT marcadosPendientes(QStringList{clave}); }
void Libreta::marcarBorrado(const QString& clave) { Q_EMIT marcadoBorrado(clave); }

void Libreta::quitarArchivoDeLlave(const QString& idTexto) const {
    const QString ruta = archivoDeLlave(idTexto);
    if (QFileInfo::exists(ruta) || QFileInfo(ruta).isSymLink()) QFile::remove(ruta);
}

// ---------------------------------------------------------------- entries and snippets

void Libreta::upsert(const Servidor& s) {
    QList<Servidor> lista = servidores_;
    auto it = std::find_if(lista.begin(), lista.end(), [&](const Servidor& x) { return x.id == s.id; });
    if (it != lista.end()) *it = s;
    else lista.append(s);
    fijarServidores(std::move(lista));
}

void Libreta::guardar(const Servidor& dado) {
    Servidor s = dado;
    s.modificado = ahora();
    if (s.esLocal) {
        if (!s.carpeta.isEmpty()) preferencias().fijar(QStringLiteral("ultimaCarpetaTerminal"), s.carpeta);
        upsert(s);
        return;
    }
    const QString propia = textoUUID(s.id) + QStringLiteral(".llave");
    std::optional<QByteArray> deLaLlave;
    if (s.llaveID) deLaLlave = Llavero::leerDatos(textoUUID(*s.llaveID) + QStringLiteral(".llave"));
    if (s.llaveID && deLaLlave) {
        if (Llavero::guardarDatos(propia, *deLaLlave)) s.llaveGuardada = true;
    } else if (!s.llaveID && s.llaveGuardada) {
        Llavero::borrar(propia);
        // The file ssh was given for that copy goes with it.
        quitarArchivoDeLlave(textoUUID(s.id));
        s.llaveGuardada = false;
        if (heredados_.value(s.id).llaveGuardada) {
            QHash<QUuid, Heredado> h = heredados_;
            h[s.id].llaveGuardada = false;
            fijarHeredados(std::move(h));
        }
    }
    // What the record now says itself needs no word from this machine.
    if (const auto it = heredados_.constFind(s.id); it != heredados_.constEnd()) {
        QHash<QUuid, Heredado> h = heredados_;
        Heredado& e = h[s.id];
        if (s.conContrasena) e.contrasena = false;
        if (s.llaveGuardada) e.llaveGuardada = false;
        if (s.llaveID || !s.llave.isEmpty()) e.llaveID.reset();
        fijarHeredados(std::move(h));
    }
    upsert(s);
    marcarPendiente(claveDe(s));
}

void Libreta::guardarCopia(const Servidor& copia, const Servidor& original) {
    if (copia.esLocal) {
        guardar(copia);
        return;
    }
    // A copy made here is no change made here of where the server points: a command, port or
    // host that came through sync and was never agreed to stays unagreed under the copy's id.
    Direcciones::heredar(carpetaDeDatos(), original, copia);
    llavesSinConfirmar_.insert(copia.id);
    guardar(copia);
    llavesSinConfirmar_.remove(copia.id);
}

void Libreta::borrar(const Servidor& dado) {
    // A copy: the entry handed in may be an element of the list replaced below.
    const Servidor s = dado;
    QList<Servidor> lista = servidores_;
    lista.removeIf([&](const Servidor& x) { return x.id == s.id; });
    fijarServidores(std::move(lista));
    if (s.esLocal) {
        if (s.sesionViva && terminarSesion_) terminarSesion_(s);
        return;
    }
    const QString id = textoUUID(s.id);
    Llavero::borrar(id);
    Llavero::borrar(id + QStringLiteral(".llave"));
    // No private key stays on disk once its entry is gone.
    quitarArchivoDeLlave(id);
    if (heredados_.contains(s.id)) {
        QHash<QUuid, Heredado> quedan = heredados_;
        quedan.remove(s.id);
        fijarHeredados(std::move(quedan));
    }
    marcarBorrado(claveDe(s));
}

void Libreta::guardar(const Fragmento& dado) {
    Fragmento f = dado;
    f.modificado = ahora();
    QList<Fragmento> lista = fragmentos_;
    auto it = std::find_if(lista.begin(), lista.end(), [&](const Fragmento& x) { return x.id == f.id; });
    if (it != lista.end()) *it = f;
    else lista.append(f);
    fijarFragmentos(std::move(lista));
    marcarPendiente(claveDe(f));
}

void Libreta::borrar(const Fragmento& dado) {
    // A copy: the snippet handed in may be an element of the list replaced below.
    const Fragmento f = dado;
    QList<Fragmento> lista = fragmentos_;
    lista.removeIf([&](const Fragmento& x) { return x.id == f.id; });
    fijarFragmentos(std::move(lista));
    marcarBorrado(claveDe(f));
}

void Libreta::migrarLlaves() {
    if (migracion_) {
        migrarOtraVez_ = true;
        return;
    }
    auto m = std::make_shared<Migracion>();
    QHash<QByteArray, qsizetype> vistos;
    QHash<QString, std::optional<QByteArray>> archivos;  // each key file is read once
    // A key file that only a synced change names waits for the user's word, as every synced
    // change does: the import would read it and put its name, fingerprint and public key in
    // the shared folder. One read of the record for them all.
    QList<Servidor> conRuta;
    for (const Servidor& s : std::as_const(servidores_))
        if (!s.llaveID && !s.esLocal && !s.llave.isEmpty()) conRuta << s;
    QSet<QUuid> rutaSinConfirmar;
    const QList<Direcciones::Revision> revisiones = Direcciones::revisar(carpetaDeDatos(), conRuta);
    for (qsizetype j = 0; j < conRuta.size(); ++j)
        if (revisiones.at(j).cambios.contains(QLatin1String(Direcciones::kLlave)) && Direcciones::respuesta(conRuta.at(j)) != true)
            rutaSinConfirmar.insert(conRuta.at(j).id);
    for (const Servidor& s : std::as_const(servidores_)) {
        if (s.llaveID) continue;
        std::optional<QByteArray> datos;
        QString nombre;
        if (s.llaveGuardada) datos = Llavero::leerDatos(textoUUID(s.id) + QStringLiteral(".llave"));
        if (!datos) {
            if (s.llave.isEmpty() || rutaSinConfirmar.contains(s.id)) continue;
            const QString ruta = Rutas::expandirTilde(s.llave);
            auto it = archivos.find(ruta);
            if (it == archivos.end()) {
                std::optional<QByteArray> leidos;
                // Only a plain file: reading a pipe or a device named here would hang the start.
                if (QFileInfo(ruta).isFile()) {
                    QFile f(ruta);
                    // No more than a key can be: a large file named here (by mistake, or by a
                    // synced entry) would otherwise be read whole at every start.
                    if (f.open(QIODevice::ReadOnly)) {
                        QByteArray b = f.read(Keygen::kTamanoMaximo);
                        if (f.error() == QFileDevice::NoError && b.size() < Keygen::kTamanoMaximo) leidos = std::move(b);
                    }
                }
                it = archivos.insert(ruta, leidos);
            }
            if (!*it) continue;
            datos = **it;
            nombre = QFileInfo(ruta).fileName();
        }
        if (nombre.isEmpty()) nombre = Texto::t("Llave de ") + s.titulo();
        auto v = vistos.constFind(*datos);
        if (v == vistos.constEnd()) {
            v = vistos.insert(*datos, m->datos.size());
            m->datos << *datos;
        }
        m->entradas.append({s.id, s.llave, s.llaveGuardada, nombre, *v});
    }
    if (m->entradas.isEmpty()) return;
    m->inspecciones.resize(size_t(m->datos.size()));
    migracion_ = m;
    if (inspector_.joinable()) inspector_.join();
    inspector_ = std::thread([this, m] {
        for (qsizetype i = 0; i < m->datos.size() && !m->cancelada; ++i)
            m->inspecciones[size_t(i)] = Keygen::inspeccionar(m->datos.at(i), QString());
        if (m->cancelada) return;
        // The store outlives this thread: its destructor cancels and joins it.
        QMetaObject::invokeMethod(this, [this] { aplicarMigracion(); }, Qt::QueuedConnection);
    });
}

void Libreta::esperarLlaves() {
    while (migracion_) {
        if (inspector_.joinable()) inspector_.join();
        aplicarMigracion();
    }
}

// Back on the main thread: each distinct key joins the library once, and the entries that
// still lack a key get theirs in one change of the list.
void Libreta::aplicarMigracion() {
    const std::shared_ptr<Migracion> m = migracion_;
    if (!m || m->aplicada) return;
    m->aplicada = true;
    if (inspector_.joinable()) inspector_.join();
    migracion_.reset();

    std::vector<std::optional<QUuid>> llaves(size_t(m->datos.size()));
    std::vector<bool> probadas(size_t(m->datos.size()), false);
    QHash<QUuid, qsizetype> posicion;
    for (qsizetype i = 0; i < servidores_.size(); ++i) posicion.insert(servidores_.at(i).id, i);
    QList<Servidor> lista = servidores_;
    // The entries that take a library key, with theirs; each distinct key is looked up (or
    // imported) once.
    QList<std::pair<qsizetype, QUuid>> toman;
    for (const Migracion::Entrada& e : std::as_const(m->entradas)) {
        const auto p = posicion.constFind(e.id);
        if (p == posicion.constEnd()) continue;
        const Servidor& s = lista.at(*p);
        // Changed meanwhile (a key chosen, another file named): that entry is not ours to touch.
        if (s.llaveID || s.llave != e.llave || s.llaveGuardada != e.guardada) continue;
        const size_t d = size_t(e.datos);
        if (!probadas[d]) {
            probadas[d] = true;
            // An encrypted key already held (it has no fingerprint to match) keeps its one record.
            if (auto k = llaveConDatos(m->datos.at(e.datos))) llaves[d] = k->id;
            else if (auto k = importarInspeccionada(m->datos.at(e.datos), m->inspecciones[d], e.nombre, QString())) llaves[d] = k->id;
        }
        if (llaves[d]) toman.append({*p, *llaves[d]});
    }
    // The key moves into the library as it was: a key file named through sync and never
    // agreed to here stays unagreed under its new form. One read of the record for them all.
    QList<Servidor> antes;
    antes.reserve(toman.size());
    for (const auto& [i, llave] : std::as_const(toman)) antes << lista.at(i);
    const QList<Direcciones::Revision> revisiones = Direcciones::revisar(carpetaDeDatos(), antes);
    QList<QUuid> cambiados;
    const Fecha cuando = ahora();
    for (qsizetype j = 0; j < toman.size(); ++j) {
        Servidor& s = lista[toman.at(j).first];
        if (revisiones.at(j).cambios.contains(QLatin1String(Direcciones::kLlave))) llavesSinConfirmar_.insert(s.id);
        s.llaveID = toman.at(j).second;
        s.modificado = cuando;
        cambiados << s.id;
    }
    if (!cambiados.isEmpty()) {
        fijarServidores(std::move(lista));
        llavesSinConfirmar_.clear();
        QStringList claves;
        for (const QUuid& id : std::as_const(cambiados)) claves << textoUUID(id);
        Q_EMIT marcadosPendientes(claves);
    }
    if (migrarOtraVez_) {
        migrarOtraVez_ = false;
        migrarLlaves();
    }
}

// ---------------------------------------------------------------- groups

QStringList Libreta::nombresDeGrupos() const {
    QStringList nombres;
    QSet<QString> vistos;
    auto agregar = [&](const QString& n) {
        if (n.isEmpty()) return;
        const QString c = Texto::canonico(n);
        if (vistos.contains(c)) return;
        vistos.insert(c);
        nombres << n;
    };
    for (const Grupo& g : gruposDeclarados_) agregar(g.nombre);
    for (const Servidor& s : servidores_) agregar(s.grupo);
    QCollator orden;
    orden.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(nombres.begin(), nombres.end(),
                     [&](const QString& a, const QString& b) { return orden.compare(a, b) < 0; });
    return nombres;
}

bool Libreta::crearGrupo(const QString& propuesto) {
    const QString nombre = recortarEspacios(propuesto);
    if (nombre.isEmpty()) return false;
    const QString c = Texto::canonico(nombre);
    for (const QString& n : nombresDeGrupos())
        if (Texto::canonico(n).compare(c, Qt::CaseInsensitive) == 0) return false;
    Grupo g(nombre, ahora());
    QList<Grupo> lista = gruposDeclarados_;
    lista.append(g);
    fijarGrupos(std::move(lista));
    marcarPendiente(claveDe(g));
    return true;
}

void Libreta::mover(const Servidor& s, const QString& aGrupo) {
    if (Texto::iguales(s.grupo, aGrupo)) return;
    const auto it = std::find_if(servidores_.cbegin(), servidores_.cend(), [&](const Servidor& x) { return x.id == s.id; });
    if (it == servidores_.cend()) return;
    const qsizetype i = it - servidores_.cbegin();
    QList<Servidor> lista = servidores_;
    lista[i].grupo = aGrupo;
    fijarServidores(lista);
    lista[i].modificado = ahora();
    fijarServidores(std::move(lista));
    marcarPendiente(claveDe(servidores_.at(i)));
}

void Libreta::borrarGrupo(const QString& dado) {
    // A copy: the name handed in may live in a list replaced below.
    const QString nombre = dado;
    for (qsizetype i = 0; i < servidores_.size(); ++i) {
        if (!Texto::iguales(servidores_.at(i).grupo, nombre)) continue;
        QList<Servidor> lista = servidores_;
        lista[i].grupo.clear();
        fijarServidores(lista);
        lista[i].modificado = ahora();
        fijarServidores(std::move(lista));
        marcarPendiente(claveDe(servidores_.at(i)));
    }
    for (const Grupo& g : gruposDeclarados_)
        if (Texto::iguales(g.nombre, nombre)) marcarBorrado(claveDe(g));
    QList<Grupo> lista = gruposDeclarados_;
    lista.removeIf([&](const Grupo& g) { return Texto::iguales(g.nombre, nombre); });
    fijarGrupos(std::move(lista));
}

void Libreta::borrar(const Grupo& g) {
    QList<Grupo> lista = gruposDeclarados_;
    if (!lista.removeIf([&](const Grupo& x) { return x.id == g.id; })) return;
    fijarGrupos(std::move(lista));
    marcarBorrado(claveDe(g));
}

void Libreta::renombrarGrupo(const QString& dado, const QString& a) {
    // A copy: the name handed in may live in a list replaced below.
    const QString viejo = dado;
    const QString nuevo = recortarEspacios(a);
    if (nuevo.isEmpty() || Texto::iguales(nuevo, viejo)) return;
    for (qsizetype i = 0; i < servidores_.size(); ++i) {
        if (!Texto::iguales(servidores_.at(i).grupo, viejo)) continue;
        QList<Servidor> lista = servidores_;
        lista[i].grupo = nuevo;
        fijarServidores(lista);
        lista[i].modificado = ahora();
        fijarServidores(std::move(lista));
        marcarPendiente(claveDe(servidores_.at(i)));
    }
    const auto it = std::find_if(gruposDeclarados_.cbegin(), gruposDeclarados_.cend(),
                                 [&](const Grupo& g) { return Texto::iguales(g.nombre, viejo); });
    if (it == gruposDeclarados_.cend()) {
        crearGrupo(nuevo);
        return;
    }
    const qsizetype i = it - gruposDeclarados_.cbegin();
    QList<Grupo> lista = gruposDeclarados_;
    lista[i].nombre = nuevo;
    fijarGrupos(lista);
    lista[i].modificado = ahora();
    fijarGrupos(std::move(lista));
    marcarPendiente(claveDe(gruposDeclarados_.at(i)));
}

// ---------------------------------------------------------------- downloaded changes

void Libreta::aplicarDesdeNube(const Servidor& s) { aplicarDesdeNube(LoteNube{{s}, {}, {}, {}, {}}); }
void Libreta::aplicarDesdeNube(const Fragmento& f) { aplicarDesdeNube(LoteNube{{}, {f}, {}, {}, {}}); }
void Libreta::aplicarDesdeNube(const Grupo& g) { aplicarDesdeNube(LoteNube{{}, {}, {g}, {}, {}}); }
void Libreta::aplicarDesdeNube(const Llave& k) { aplicarDesdeNube(LoteNube{{}, {}, {}, {k}, {}}); }
void Libreta::quitarDesdeNube(const QUuid& id, const QString& tipo) {
    // One at a time, each entry that used a deleted key is saved by itself.
    if (tipo == QLatin1String("Llave")) {
        // A download's change: nothing confirmed, and the file is written with the deletion.
        const bool cargaba = cargando_;
        cargando_ = true;
        for (qsizetype i = 0; i < servidores_.size(); ++i) {
            if (servidores_.at(i).llaveID != id) continue;
            QList<Servidor> lista = servidores_;
            lista[i].llaveID.reset();
            fijarServidores(std::move(lista));
        }
        cargando_ = cargaba;
    }
    aplicarDesdeNube(LoteNube{{}, {}, {}, {}, {{id, tipo}}});
}

namespace {
// Twins are entries with the same host, user, port and name, compared exactly.
QString claveGemelo(const Servidor& s) {
    return Texto::canonico(s.host) + QChar(0) + Texto::canonico(s.usuario) + QChar(0) + QString::number(s.puerto) +
           QChar(0) + Texto::canonico(s.nombre);
}

// Items by id in a list being changed in place, so that a download of thousands costs one
// pass over the list, not one per item.
template <typename T>
struct Indizada {
    QList<T> lista;
    QList<bool> vivo;
    QHash<QUuid, qsizetype> porId;
    bool cambio = false;

    // `mas`: how many items may be added (room made once, not as they come).
    Indizada(const QList<T>& l, qsizetype mas) : lista(l), vivo(l.size(), true) {
        if (mas > 0) lista.reserve(l.size() + mas), vivo.reserve(l.size() + mas);
        porId.reserve(l.size() + mas);
        for (qsizetype i = 0; i < l.size(); ++i) porId.insert(l.at(i).id, i);
    }
    qsizetype buscar(const QUuid& id) const {
        // A place whose item was replaced under another id (a key merged by fingerprint) no
        // longer answers for the old id.
        const auto it = porId.constFind(id);
        return it != porId.constEnd() && vivo.at(*it) && lista.at(*it).id == id ? *it : -1;
    }
    qsizetype agregar(T x) {
        const QUuid id = x.id;
        lista.append(std::move(x));
        vivo.append(true);
        porId.insert(id, lista.size() - 1);
        cambio = true;
        return lista.size() - 1;
    }
    void quitar(qsizetype i) {
        vivo[i] = false;
        cambio = true;
    }
    QList<T> final() && {
        // A download into a list that lost nothing hands the list over as it is.
        if (!vivo.contains(false)) return std::move(lista);
        QList<T> out;
        out.reserve(lista.size());
        for (qsizetype i = 0; i < lista.size(); ++i)
            if (vivo.at(i)) out.append(lista.at(i));
        return out;
    }
};
}  // namespace

void Libreta::aplicarDesdeNube(const LoteNube& lote) { aplicarDesdeNube(LoteNube(lote)); }

void Libreta::aplicarDesdeNube(LoteNube&& lote) {
    if (lote.vacio()) return;
    Indizada<Servidor> servidores(servidores_, lote.servidores.size());
    Indizada<Fragmento> fragmentos(fragmentos_, lote.fragmentos.size());
    Indizada<Grupo> grupos(gruposDeclarados_, lote.grupos.size());
    Indizada<Llave> llaves(llaves_, lote.llaves.size());
    QStringList borrados;         // marks to send once the file is written
    QStringList secretos;         // ids whose keyring items and key files go
    // Secrets never travel, so where one item takes the place of another alike, this machine's
    // password (or key and passphrase) of the one that goes passes to the one that stays, when
    // that one has none here.
    QList<Herencia> herencias;
    // An entry's password, and the private key saved with it (kept nowhere else here).
    const QStringList kCuentasServidor{QString(), QStringLiteral(".llave")};
    const QStringList kCuentasLlave{QStringLiteral(".llave"), QStringLiteral(".frase")};

    // Twins, each key's entries in list order: the first living one that has never reached
    // the folder is the twin. An entry kept against one downloaded twin is paired with it and
    // with no other: one entry made apart stands for one made on another device, never for
    // every entry alike there.
    QSet<QUuid> sinGemelo = std::move(lote.enCarpeta);
    QHash<QString, QList<qsizetype>> gemelos;
    gemelos.reserve(servidores.lista.size() + lote.servidores.size());
    for (qsizetype i = 0; i < servidores.lista.size(); ++i)
        if (!servidores.lista.at(i).esLocal) gemelos[claveGemelo(servidores.lista.at(i))].append(i);
    auto gemeloDe = [&](const QString& clave) -> qsizetype {
        for (qsizetype i : gemelos.value(clave))
            if (servidores.vivo.at(i) && !sinGemelo.contains(servidores.lista.at(i).id)) return i;
        return -1;
    };
    // The downloaded servers move into the list: a download of thousands copies none.
    for (Servidor& s : lote.servidores) {
        const QString clave = claveGemelo(s);
        if (const qsizetype i = servidores.buscar(s.id); i >= 0) {
            if (servidores.lista.at(i).esLocal) continue;  // a local terminal stays this machine's own
            QList<qsizetype>& antes = gemelos[claveGemelo(servidores.lista.at(i))];
            antes.removeOne(i);
            QList<qsizetype>& ahora = gemelos[clave];
            ahora.insert(std::lower_bound(ahora.begin(), ahora.end(), i) - ahora.begin(), i);
            servidores.lista[i] = std::move(s);
            servidores.cambio = true;
            continue;
        }
        if (const qsizetype g = gemeloDe(clave); g >= 0) {
            const Servidor& gemelo = servidores.lista.at(g);
            if (gemelo.modificado <= s.modificado) {
                // The older entry survives everywhere: the downloaded copy goes away in the cloud.
                borrados << claveDe(s);
                sinGemelo.insert(gemelo.id);
                continue;
            }
            borrados << textoUUID(gemelo.id);
            herencias.append({kCuentasServidor, textoUUID(gemelo.id), {textoUUID(s.id)}, gemelo, {}});
            servidores.quitar(g);
        }
        gemelos[clave].append(servidores.agregar(std::move(s)));
    }
    for (const Fragmento& f : std::as_const(lote.fragmentos)) {
        if (const qsizetype i = fragmentos.buscar(f.id); i >= 0) fragmentos.lista[i] = f, fragmentos.cambio = true;
        else fragmentos.agregar(f);
    }
    for (const Grupo& g : std::as_const(lote.grupos)) {
        if (const qsizetype i = grupos.buscar(g.id); i >= 0) grupos.lista[i] = g, grupos.cambio = true;
        else grupos.agregar(g);
    }
    QHash<QString, qsizetype> porHuella;
    for (qsizetype i = llaves.lista.size() - 1; i >= 0; --i)
        if (!llaves.lista.at(i).huella.isEmpty()) porHuella.insert(llaves.lista.at(i).huella, i);
    for (const Llave& k : std::as_const(lote.llaves)) {
        qsizetype i = llaves.buscar(k.id);
        if (i < 0 && !k.huella.isEmpty()) {
            const auto h = porHuella.constFind(k.huella);
            if (h != porHuella.constEnd() && llaves.vivo.at(*h)) i = *h;
        }
        if (i >= 0) {
            if (llaves.lista.at(i).id != k.id)
                herencias.append({kCuentasLlave, textoUUID(llaves.lista.at(i).id), {textoUUID(k.id)}});
            llaves.lista[i] = k;
            llaves.porId.insert(k.id, i);
            llaves.cambio = true;
        } else {
            i = llaves.agregar(k);
        }
        if (!k.huella.isEmpty() && !porHuella.contains(k.huella)) porHuella.insert(k.huella, i);
    }

    // A deletion writes its list back even when no item matched. An item deleted while one
    // alike stays (the twin rule on another machine kept that one) leaves its secrets here to
    // the one that stays: which ones stay is known once every deletion is in.
    QList<std::pair<qsizetype, bool>> quitadosAqui;  // (place, is a key)
    for (const auto& [id, tipo] : std::as_const(lote.quitados)) {
        if (tipo == QLatin1String("Fragmento")) {
            fragmentos.cambio = true;
            if (const qsizetype i = fragmentos.buscar(id); i >= 0) fragmentos.quitar(i);
        } else if (tipo == QLatin1String("Grupo")) {
            grupos.cambio = true;
            if (const qsizetype i = grupos.buscar(id); i >= 0) grupos.quitar(i);
        } else if (tipo == QLatin1String("Llave")) {
            llaves.cambio = true;
            for (qsizetype i = 0; i < servidores.lista.size(); ++i) {
                if (!servidores.vivo.at(i) || servidores.lista.at(i).llaveID != id) continue;
                servidores.lista[i].llaveID.reset();
                servidores.cambio = true;
            }
            if (const qsizetype i = llaves.buscar(id); i >= 0) llaves.quitar(i), quitadosAqui.append({i, true});
            secretos << QStringLiteral("K:") + textoUUID(id);
        } else {
            servidores.cambio = true;
            const qsizetype i = servidores.buscar(id);
            if (i >= 0 && servidores.lista.at(i).esLocal) continue;  // never one of the cloud's
            if (i >= 0) servidores.quitar(i), quitadosAqui.append({i, false});
            secretos << textoUUID(id);
        }
    }
    for (const auto& [i, esLlave] : std::as_const(quitadosAqui)) {
        Herencia h;
        if (esLlave) {
            const Llave& k = llaves.lista.at(i);
            if (k.huella.isEmpty()) continue;
            h.cuentas = kCuentasLlave;
            h.de = textoUUID(k.id);
            for (qsizetype j = 0; j < llaves.lista.size(); ++j)
                if (llaves.vivo.at(j) && llaves.lista.at(j).huella == k.huella && llaves.lista.at(j).id != k.id)
                    h.a << textoUUID(llaves.lista.at(j).id);
        } else {
            const Servidor& quitado = servidores.lista.at(i);
            h.cuentas = kCuentasServidor;
            h.de = textoUUID(quitado.id);
            h.servidor = quitado;
            for (qsizetype j : gemelos.value(claveGemelo(quitado)))
                if (servidores.vivo.at(j) && servidores.lista.at(j).id != quitado.id)
                    h.a << textoUUID(servidores.lista.at(j).id);
        }
        if (!h.a.isEmpty()) herencias.append(std::move(h));
    }

    // One change of each list and one write of the file.
    const bool cargaba = cargando_;
    cargando_ = true;
    if (servidores.cambio) fijarServidores(std::move(servidores).final());
    if (fragmentos.cambio) fijarFragmentos(std::move(fragmentos).final());
    if (grupos.cambio) fijarGrupos(std::move(grupos).final());
    if (llaves.cambio) fijarLlaves(std::move(llaves).final());
    cargando_ = cargaba;
    if (servidores.cambio || fragmentos.cambio || grupos.cambio || llaves.cambio) guardarArchivo();

    // Before the deletions below take the secrets away. Each account goes to the first
    // candidate that has none of its own here; one that has keeps it.
    for (Herencia& h : herencias) {
        for (const QString& sufijo : h.cuentas) {
            const std::optional<QByteArray> datos = Llavero::leerDatos(h.de + sufijo);
            if (!datos) continue;
            for (const QString& a : h.a) {
                if (Llavero::leerDatos(a + sufijo)) continue;
                if (Llavero::guardarDatos(a + sufijo, *datos)) h.tomadas.insert(sufijo, a);
                break;
            }
        }
    }
    // The entries that stay use them here; those that went take theirs along.
    anotarHerencias(herencias);
    if (!heredados_.isEmpty()) {
        QHash<QUuid, Heredado> quedan = heredados_;
        for (const QString& s : std::as_const(secretos))
            if (!s.startsWith(QLatin1String("K:"))) quedan.remove(QUuid::fromString(s));
        fijarHeredados(std::move(quedan));
    }
    for (const QString& s : std::as_const(secretos)) {
        if (s.startsWith(QLatin1String("K:"))) {
            const QString texto = s.mid(2);
            Llavero::borrar(texto + QStringLiteral(".llave"));
            Llavero::borrar(texto + QStringLiteral(".frase"));
            quitarArchivoDeLlave(texto);
        } else {
            Llavero::borrar(s);
            Llavero::borrar(s + QStringLiteral(".llave"));
            quitarArchivoDeLlave(s);
        }
    }
    for (const QString& clave : std::as_const(borrados)) marcarBorrado(clave);
}

void Libreta::primeraSincronizacionLista() {
    if (!servidores_.isEmpty()) return;
    const QString clave = QStringLiteral("sshConfigImportado");
    if (preferencias().booleano(clave)) return;
    importarSSHConfig();
    // Set once the imported entries are on disk: an import whose save failed comes back at
    // the next start, when the book is still empty there.
    if (guardadoAlDia()) preferencias().fijar(clave, true);
}
