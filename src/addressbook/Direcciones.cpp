#include "addressbook/Direcciones.h"

#include "addressbook/Libreta.h"
#include "platform/Escritor.h"
#include "platform/Texto.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <functional>
#include <QUrl>

#include <cerrno>
#include <sys/stat.h>

namespace Direcciones {
namespace {
// A small file: one entry per remote server.
constexpr qint64 kTamanoMaximo = 16 * 1024 * 1024;
QMutex candado;
// Entries written at start into a record that did not exist yet, while the disk refused
// them: the next write of this run carries them, so that a later start does not take a book
// changed by sync meanwhile as its starting point. Per data folder (tests use many).
QHash<QString, QJsonObject> inicialesPendientes;
// The answers given in this run, with the fields they were given for.
QHash<QUuid, std::pair<QJsonObject, bool>> respuestas;

QString archivo(const QString& carpeta) { return QDir(carpeta).filePath(QStringLiteral("direcciones-confirmadas.json")); }

struct Lectura {
    enum Estado { ausente, ilegible, leida } estado = ausente;
    QJsonObject o;
    QByteArray bytes;
    bool bytesLeidos = false;
};

Lectura leer(const QString& carpeta) {
    Lectura l;
    const QByteArray ruta = QFile::encodeName(archivo(carpeta));
    struct stat st {};
    if (::lstat(ruta.constData(), &st) != 0) {
        l.estado = errno == ENOENT ? Lectura::ausente : Lectura::ilegible;
        return l;
    }
    l.estado = Lectura::ilegible;
    if (!S_ISREG(st.st_mode) || st.st_size > kTamanoMaximo) return l;
    QFile f(archivo(carpeta));
    if (!f.open(QIODevice::ReadOnly)) return l;
    l.bytes = f.read(kTamanoMaximo + 1);
    if (f.error() != QFileDevice::NoError || l.bytes.size() > kTamanoMaximo) return l;
    l.bytesLeidos = true;
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(l.bytes, &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject()) return l;
    l.o = doc.object();
    l.estado = Lectura::leida;
    return l;
}

bool escribir(const QString& carpeta, QJsonObject o, const Lectura& antes) {
    const auto pendiente = inicialesPendientes.constFind(carpeta);
    if (pendiente != inicialesPendientes.constEnd())
        for (auto it = pendiente->constBegin(); it != pendiente->constEnd(); ++it)
            if (!o.contains(it.key())) o.insert(it.key(), it.value());
    // A record that could not be read is kept aside, not lost under the new one.
    if (antes.estado == Lectura::ilegible) Escritor::apartarIlegible(archivo(carpeta), antes.bytesLeidos ? &antes.bytes : nullptr);
    QDir().mkpath(carpeta);
    if (!Escritor::guardar(archivo(carpeta), QJsonDocument(o).toJson(QJsonDocument::Compact))) return false;
    inicialesPendientes.remove(carpeta);
    return true;
}

QString llaveID(const Servidor& s) { return s.llaveID ? textoUUID(*s.llaveID) : QString(); }

QJsonObject completa(const Servidor& s) {
    return {{QLatin1String(kDireccion), de(s)},
            {QLatin1String(kSalto), s.salto},
            {QLatin1String(kComando), s.comando},
            {QStringLiteral("llaveID"), llaveID(s)},
            {QLatin1String(kLlave), s.llave}};
}

// An entry of the older form held the address alone. When that address is still the
// server's, the key choice is taken as it stands: it only decides which of this machine's
// keys proves who the user is to that confirmed address, and sends nothing anywhere else.
// The jump host and the command stay unconfirmed; as such they count only when they hold
// something, so a server without either is asked nothing.
QJsonObject desdeAntigua(const QString& direccion, const Servidor& s) {
    QJsonObject e{{QLatin1String(kDireccion), direccion}};
    if (direccion != de(s)) return e;
    e.insert(QStringLiteral("llaveID"), llaveID(s));
    e.insert(QLatin1String(kLlave), s.llave);
    if (s.salto.isEmpty()) e.insert(QLatin1String(kSalto), QString());
    if (s.comando.isEmpty()) e.insert(QLatin1String(kComando), QString());
    return e;
}

// The entry of a server as an object; nothing when there is none of either form.
std::optional<QJsonObject> entrada(const QJsonObject& o, const Servidor& s) {
    const QJsonValue v = o.value(textoUUID(s.id));
    if (v.isObject()) return v.toObject();
    if (v.isString()) return desdeAntigua(v.toString(), s);
    return std::nullopt;
}

std::optional<QString> texto(const QJsonObject& e, const QString& clave) {
    const QJsonValue v = e.value(clave);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// Each field: what the record says (nothing when it was never confirmed) against the server.
QStringList cambiosDe(const QJsonObject& e, const Servidor& s) {
    QStringList r;
    auto campo = [&](const char* nombre, const QString& actual, bool conValor) {
        const std::optional<QString> confirmado = texto(e, QLatin1String(nombre));
        if (confirmado ? *confirmado != actual : conValor) r << QLatin1String(nombre);
    };
    campo(kDireccion, de(s), true);
    campo(kSalto, s.salto, !s.salto.isEmpty());
    campo(kComando, s.comando, !s.comando.isEmpty());
    const std::optional<QString> id = texto(e, QStringLiteral("llaveID"));
    const std::optional<QString> ruta = texto(e, QLatin1String(kLlave));
    const bool conLlave = s.llaveID || !s.llave.isEmpty();
    if (id && ruta ? (*id != llaveID(s) || *ruta != s.llave) : conLlave) r << QLatin1String(kLlave);
    return r;
}

// A text from another device, shown in one line: control and format characters (line breaks,
// escape codes, direction overrides) written as their code, and cut.
QString enUnaLinea(const QString& t) {
    constexpr qsizetype kMaximo = 80;
    QString r;
    for (const QChar c : t) {
        if (r.size() >= kMaximo) {
            r += QChar(0x2026);
            break;
        }
        const QChar::Category cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || c == QChar(0x2028) || c == QChar(0x2029))
            r += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
        else
            r += c;
    }
    return r;
}

QString nombreDeLlave(const std::optional<QUuid>& id, const QString& ruta, const Libreta& libreta) {
    if (const std::optional<Llave> k = libreta.llave(id)) return k->nombre;
    if (id) return textoUUID(*id);
    return ruta;
}

QString nombreDeLlave(const Servidor& s, const Libreta& libreta) { return nombreDeLlave(s.llaveID, s.llave, libreta); }

bool soloAscii(const QString& t) {
    for (const QChar c : t)
        if (c.unicode() > 0x7f) return false;
    return true;
}

// A host with letters beyond ASCII can read exactly like another one ("а" from Cyrillic for
// "a"): it is also shown as DNS sees it, or with those letters as their codes when it is no
// name DNS could take.
QString hostVisible(const QString& host) {
    const QString una = enUnaLinea(host);
    if (soloAscii(host)) return una;
    QString ascii = QString::fromLatin1(QUrl::toAce(host));
    if (ascii.isEmpty() || ascii == host) {
        ascii.clear();
        for (const QChar c : host) {
            if (c.unicode() > 0x7f) ascii += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else ascii += c;
        }
        ascii = enUnaLinea(ascii);
    }
    return una + QStringLiteral(" [") + ascii + QLatin1Char(']');
}

// "user@host:port" (the record's form) as a user reads it: the port only when it is not 22.
QString direccionVisible(const QString& usuario, const QString& host, int puerto) {
    QString r = usuario.isEmpty() ? hostVisible(host) : enUnaLinea(usuario) + QLatin1Char('@') + hostVisible(host);
    if (puerto != 22) r += QLatin1Char(':') + QString::number(puerto);
    return r;
}

QString direccionVisible(const QString& registrada) {
    const qsizetype arroba = registrada.indexOf(QLatin1Char('@'));
    const qsizetype dos = registrada.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int puerto = dos > arroba ? registrada.mid(dos + 1).toInt(&ok) : 0;
    if (arroba < 0 || !ok) return enUnaLinea(registrada);
    return direccionVisible(registrada.left(arroba), registrada.mid(arroba + 1, dos - arroba - 1), puerto);
}

// Each hop of a jump host list ("user@host:port,..."), its host as hostVisible() shows it.
QString saltoVisible(const QString& salto) {
    if (soloAscii(salto)) return enUnaLinea(salto);
    QStringList partes;
    for (const QString& hop : salto.split(QLatin1Char(','))) {
        const qsizetype arroba = hop.lastIndexOf(QLatin1Char('@'));
        const qsizetype dos = hop.indexOf(QLatin1Char(':'), arroba + 1);
        const QString host = hop.mid(arroba + 1, dos < 0 ? -1 : dos - arroba - 1);
        partes << enUnaLinea(hop.left(arroba + 1)) + hostVisible(host) + (dos < 0 ? QString() : enUnaLinea(hop.mid(dos)));
    }
    return partes.join(QLatin1Char(','));
}

QString unir(const QStringList& partes) {
    if (partes.size() < 2) return partes.value(0);
    return partes.mid(0, partes.size() - 1).join(QStringLiteral(", ")) + Texto::t(" y ") + partes.last();
}
}  // namespace

QString de(const Servidor& s) { return s.usuario + QLatin1Char('@') + s.host + QLatin1Char(':') + QString::number(s.puerto); }

Secreto secreto(const Servidor& s) {
    if (s.conContrasena) return Secreto::contrasena;
    if (s.llaveID || s.llaveGuardada || !s.llave.isEmpty()) return Secreto::llave;
    return Secreto::ninguno;
}

QString botonUsar(const Servidor& s) {
    switch (secreto(s)) {
    case Secreto::contrasena: return Texto::t("Usar la contraseña");
    case Secreto::llave: return Texto::t("Usar la llave");
    case Secreto::ninguno: break;
    }
    return Texto::t("Aceptar el cambio");
}

QString botonSinElla(const Servidor& s) {
    return secreto(s) == Secreto::ninguno ? Texto::t("Conectar sin aceptarlo") : Texto::t("Conectar sin ella");
}

std::optional<bool> respuesta(const Servidor& s) {
    QMutexLocker l(&candado);
    const auto it = respuestas.constFind(s.id);
    if (it == respuestas.constEnd() || it->first != completa(s)) return std::nullopt;
    return it->second;
}

std::optional<Pendiente> pendiente(const QString& carpeta, const Servidor& s) {
    // The answer is held here; the record is read only when there is none.
    const std::optional<bool> dicho = respuesta(s);
    if (dicho == true) return std::nullopt;
    Revision r = revisar(carpeta, s);
    if (r.confirmada()) return std::nullopt;
    return Pendiente{std::move(r), dicho == false};
}

bool aceptar(const QString& carpeta, const Servidor& s) {
    {
        QMutexLocker l(&candado);
        respuestas.insert(s.id, {completa(s), true});
    }
    return confirmar(carpeta, s);
}

void rechazar(const Servidor& s) {
    QMutexLocker l(&candado);
    respuestas.insert(s.id, {completa(s), false});
}

Servidor sinLoNoConfirmado(const Servidor& s, const Revision& r) {
    Servidor t = s;
    t.conContrasena = false;
    t.llaveID.reset();
    t.llaveGuardada = false;
    t.llave.clear();
    if (r.cambios.contains(QLatin1String(kComando))) t.comando = r.antes.value(QLatin1String(kComando));
    return t;
}

QString mostrada(const Servidor& s) {
    return s.puerto == 22 ? s.destino() : s.destino() + QLatin1Char(':') + QString::number(s.puerto);
}

namespace {

// The record as it stands, for revisions. Entries the start could not write get another
// chance first: a later start must find them.
Lectura leerParaRevisar(const QString& carpeta) {
    Lectura lectura = leer(carpeta);
    if (inicialesPendientes.contains(carpeta) && lectura.estado != Lectura::ilegible &&
        escribir(carpeta, lectura.o, lectura))
        lectura = leer(carpeta);
    return lectura;
}

Revision revisarEn(const Lectura& lectura, const Servidor& s) {
    Revision r;
    std::optional<QJsonObject> e;
    if (lectura.estado == Lectura::leida) e = entrada(lectura.o, s);
    r.conRegistro = e.has_value();
    r.cambios = cambiosDe(e.value_or(QJsonObject()), s);
    if (e)
        for (const char* campo : {kDireccion, kSalto, kComando, kLlave, "llaveID"})
            if (const std::optional<QString> v = texto(*e, QLatin1String(campo))) r.antes.insert(QLatin1String(campo), *v);
    return r;
}

}  // namespace

Revision revisar(const QString& carpeta, const Servidor& s) {
    QMutexLocker l(&candado);
    return revisarEn(leerParaRevisar(carpeta), s);
}

QList<Revision> revisar(const QString& carpeta, const QList<Servidor>& servidores) {
    QList<Revision> r;
    if (servidores.isEmpty()) return r;
    QMutexLocker l(&candado);
    const Lectura lectura = leerParaRevisar(carpeta);
    r.reserve(servidores.size());
    for (const Servidor& s : servidores) r << revisarEn(lectura, s);
    return r;
}

bool confirmar(const QString& carpeta, const Servidor& s) {
    QMutexLocker l(&candado);
    const Lectura lectura = leer(carpeta);
    QJsonObject o = lectura.estado == Lectura::leida ? lectura.o : QJsonObject();
    const QJsonObject e = completa(s);
    if (lectura.estado == Lectura::leida && o.value(textoUUID(s.id)) == e) return true;
    o.insert(textoUUID(s.id), e);
    return escribir(carpeta, o, lectura);
}

bool confirmarCambios(const QString& carpeta, const QList<std::pair<std::optional<Servidor>, Servidor>>& cambios) {
    QMutexLocker l(&candado);
    std::optional<Lectura> lectura;
    QJsonObject o;
    bool cambio = false;
    for (const auto& [antes, ahora] : cambios) {
        if (ahora.esLocal) continue;
        if (antes && de(*antes) == de(ahora) && antes->salto == ahora.salto && antes->comando == ahora.comando &&
            antes->llaveID == ahora.llaveID && antes->llave == ahora.llave)
            continue;
        if (!lectura) {
            lectura = leer(carpeta);
            if (lectura->estado == Lectura::leida) o = lectura->o;
        }
        const QJsonObject nueva = completa(ahora);
        QJsonObject e = antes ? entrada(o, *antes).value_or(QJsonObject()) : nueva;
        if (antes) {
            if (de(*antes) != de(ahora)) e.insert(QLatin1String(kDireccion), nueva.value(QLatin1String(kDireccion)));
            if (antes->salto != ahora.salto) e.insert(QLatin1String(kSalto), ahora.salto);
            if (antes->comando != ahora.comando) e.insert(QLatin1String(kComando), ahora.comando);
            if (antes->llaveID != ahora.llaveID || antes->llave != ahora.llave) {
                e.insert(QStringLiteral("llaveID"), llaveID(ahora));
                e.insert(QLatin1String(kLlave), ahora.llave);
            }
        }
        o.insert(textoUUID(ahora.id), e);
        cambio = true;
    }
    if (!cambio) return true;
    return escribir(carpeta, o, *lectura);
}

bool heredar(const QString& carpeta, const Servidor& original, const Servidor& copia) {
    QMutexLocker l(&candado);
    const Lectura lectura = leer(carpeta);
    if (lectura.estado == Lectura::ilegible) return false;
    QJsonObject o = lectura.o;
    const QJsonValue v = o.value(textoUUID(original.id));
    const QString clave = textoUUID(copia.id);
    if (v.isUndefined()) {
        if (!o.contains(clave)) return true;
        o.remove(clave);
    } else {
        o.insert(clave, v);
    }
    return escribir(carpeta, o, lectura);
}

void confirmarFaltantes(const QString& carpeta, const QList<Servidor>& servidores) {
    QMutexLocker l(&candado);
    const Lectura lectura = leer(carpeta);
    // Unreadable: what it confirmed is unknown, and so it stays until the user answers.
    if (lectura.estado == Lectura::ilegible) return;
    const bool nunca = lectura.estado == Lectura::ausente;
    QJsonObject o = lectura.o;
    QJsonObject agregadas;
    for (const Servidor& s : servidores) {
        if (s.esLocal) continue;
        const QString clave = textoUUID(s.id);
        const QJsonValue v = o.value(clave);
        if (v.isObject()) continue;
        QJsonObject e;
        if (v.isString()) e = desdeAntigua(v.toString(), s);
        // A server with secrets, a key, a jump host or a command and no entry in a record that
        // exists was never confirmed here: it is asked about. A bare address has nothing to
        // send or run yet.
        else if (nunca || (secreto(s) == Secreto::ninguno && s.salto.isEmpty() && s.comando.isEmpty())) e = completa(s);
        else continue;
        o.insert(clave, e);
        agregadas.insert(clave, e);
    }
    if (agregadas.isEmpty()) return;
    if (!escribir(carpeta, o, lectura) && nunca) inicialesPendientes.insert(carpeta, agregadas);
}

QString pregunta(const Servidor& s, const Revision& r, const Libreta& libreta) {
    QStringList partes;
    const bool conRegistro = r.conRegistro;
    // What was confirmed, beside the new value: a look-alike reads as a change only next to
    // what it imitates.
    auto conAntes = [&](QString parte, const char* campo, const std::function<QString(const QString&)>& visible) {
        const auto a = r.antes.constFind(QLatin1String(campo));
        if (a != r.antes.constEnd() && !a->isEmpty()) parte += Texto::rellenar(Texto::t(" (antes %@)"), {visible(*a)});
        return parte;
    };
    QString direccionSola;
    auto entreComillas = [](const QString& t) { return QStringLiteral("«") + enUnaLinea(t) + QStringLiteral("»"); };
    for (const QString& campo : r.cambios) {
        if (campo == QLatin1String(kDireccion)) {
            direccionSola = conAntes(direccionVisible(s.usuario, s.host, s.puerto), kDireccion,
                                     [](const QString& a) { return direccionVisible(a); });
            partes << Texto::rellenar(conRegistro ? Texto::t("la dirección ahora es %@") : Texto::t("la dirección es %@"), {direccionSola});
        } else if (campo == QLatin1String(kSalto)) {
            const QString p = s.salto.isEmpty()
                                  ? Texto::t("ya no pasa por un salto")
                                  : Texto::rellenar(conRegistro ? Texto::t("el salto ahora es %@") : Texto::t("el salto es %@"), {saltoVisible(s.salto)});
            partes << conAntes(p, kSalto, saltoVisible);
        } else if (campo == QLatin1String(kComando)) {
            const QString p = s.comando.isEmpty()
                                  ? Texto::t("ya no corre ningún comando")
                                  : Texto::rellenar(conRegistro ? Texto::t("el comando ahora es %@") : Texto::t("el comando es %@"), {entreComillas(s.comando)});
            partes << conAntes(p, kComando, entreComillas);
        } else if (campo == QLatin1String(kLlave)) {
            const QString nombre = nombreDeLlave(s, libreta);
            QString p = nombre.isEmpty()
                            ? Texto::t("ya no usa una llave propia")
                            : Texto::rellenar(conRegistro ? Texto::t("la llave ahora es %@") : Texto::t("la llave es %@"), {entreComillas(nombre)});
            std::optional<QUuid> idAntes;
            if (const QString t = r.antes.value(QStringLiteral("llaveID")); !t.isEmpty()) idAntes = QUuid::fromString(t);
            const QString antes = nombreDeLlave(idAntes, r.antes.value(QLatin1String(kLlave)), libreta);
            if (!antes.isEmpty() && antes != nombre) p += Texto::rellenar(Texto::t(" (antes %@)"), {entreComillas(antes)});
            partes << p;
        }
    }
    const QString titulo = enUnaLinea(s.titulo());
    QString final;
    switch (secreto(s)) {
    case Secreto::contrasena: final = Texto::t("¿Usar la contraseña guardada ahí?"); break;
    case Secreto::llave: final = Texto::t("¿Usar la llave guardada ahí?"); break;
    case Secreto::ninguno: final = Texto::t("¿Aceptar el cambio?"); break;
    }
    if (!conRegistro) {
        const QString inicio = secreto(s) == Secreto::contrasena
                                   ? Texto::t("No pude comprobar en este equipo adónde va la contraseña de «%@»: %@.")
                                   : Texto::t("No pude comprobar en este equipo adónde se conecta «%@»: %@.");
        return Texto::rellenar(inicio, {titulo, unir(partes)}) + QLatin1Char(' ') + final;
    }
    // The address alone: the question as it has always read.
    if (r.cambios == QStringList{QLatin1String(kDireccion)})
        return Texto::rellenar(Texto::t("La dirección de «%@» cambió desde otro equipo: ahora es %@."), {titulo, direccionSola}) +
               QLatin1Char(' ') + final;
    return Texto::rellenar(Texto::t("La conexión de «%@» cambió desde otro equipo: %@."), {titulo, unir(partes)}) +
           QLatin1Char(' ') + final;
}

}  // namespace Direcciones
