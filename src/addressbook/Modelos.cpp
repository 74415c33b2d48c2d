/*
 * Implements the address book's four record types: their defaults, the display texts for servers
 * and keys, conversion to and from JSON objects, two kinds of equality, hashing, and the compact
 * JSON text the book stores. Reading goes through LectorJson and starts from an epoch date.
 * Writing either builds a QJsonObject with aJson and encodes it with objetoATexto, or, for
 * Servidor, writes the same sorted keys directly, so both paths give the same bytes. operator==
 * and qHash treat texts by their canonical form, so records that compare equal hash alike, while
 * identico demands the very same characters.
 */
#include "addressbook/Modelos.h"

#include "addressbook/LectorJson.h"
#include "platform/Texto.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QVariant>

#include <cmath>

// ---------------------------------------------------------------- UUID text

QString textoUUID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Accepts exactly 36 characters, with dashes at positions 8, 13, 18 and 23 and hex digits in
// either case everywhere else. A braced 38-character text fails the size test at once.
std::optional<QUuid> leerUUID(const QString& texto) {
    // Only the plain 8-4-4-4-12 form; QUuid alone would also take braces.
    if (texto.size() != 36) return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const QChar c = texto.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-')) return std::nullopt;
        } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return std::nullopt;
        }
    }
    // Past the checks the text is in the plain form, so the parse here takes it whatever the case
    // of its letters.
    return QUuid::fromString(texto);
}

namespace {

// What a record read from a file gets for a missing date: the Unix epoch.
Fecha epocaUnix() { return Fecha::desdeUnix(0); }

// Strips trailing slashes but keeps a lone root. For example, "/srv/app//" becomes "/srv/app" and
// "///" becomes "/".
QString sinBarrasFinales(QString s) {
    while (s.size() > 1 && s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

// The home directory, shared by destino and carpetaResuelta, which rewrite or fall back to it.
QString casa() { return QDir::homePath(); }

// ---------------------------------------------------------------- writing text
// One writer for the records' stored form, so the address book can keep each record's
// encoded bytes and rebuild its file from them without encoding every record again.

void escribirTexto(QByteArray& out, const QString& s) {
    out += '"';
    // Escaping works on UTF-8 bytes, so bytes of 0x80 and above stay inside a run unescaped. Only
    // bytes below 0x20, the quote and the backslash end a run.
    const QByteArray u = s.toUtf8();
    const char* p = u.constData();
    const char* const fin = p + u.size();
    // Runs that need no escape go in whole: most texts are one run.
    while (p != fin) {
        const char* tramo = p;
        while (p != fin && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
        if (p != tramo) out.append(tramo, p - tramo);
        if (p == fin) break;
        // The byte that ended the run, taken and stepped past so the next run starts after it.
        const unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        }
    }
    out += '"';
}

// A whole number up to 2^53 as an integer, as QJsonValue holds it.
bool escribirReal(QByteArray& out, double d) {
    // NaN and infinity have no JSON form; false makes every caller return an empty result.
    if (!std::isfinite(d)) return false;
    // Past 2^53 not every whole number is exact in a double, so only whole values within that
    // bound are written as integers. For example, 1700000000.0 gives "1700000000", while 1.5 gives
    // "1.5".
    if (d == std::trunc(d) && std::fabs(d) <= 9007199254740992.0) {
        out += QByteArray::number(static_cast<qint64>(d));
    } else {
        // The shortest text that reads back as the same double, so dates compare equal.
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return true;
}

// A QJsonValue built from a 64-bit integer reports LongLong through its variant, so it is written
// exactly. Other numbers go through the double path.
bool escribirNumero(QByteArray& out, const QJsonValue& v) {
    const QVariant var = v.toVariant();
    if (var.typeId() == QMetaType::LongLong) {
        out += QByteArray::number(var.toLongLong());
        return true;
    }
    return escribirReal(out, v.toDouble());
}

// Declared ahead because the object and array writers recurse into it.
bool escribirValor(QByteArray& out, const QJsonValue& v);

// Keys come out in QJsonObject's iteration order. Writing stops at the first value that cannot be
// encoded, and the false return makes objetoATexto drop the partial bytes.
bool escribirObjeto(QByteArray& out, const QJsonObject& o) {
    out += '{';
    bool primero = true;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {  // QJsonObject keeps keys sorted
        if (!primero) out += ',';
        primero = false;
        escribirTexto(out, it.key());
        out += ':';
        if (!escribirValor(out, it.value())) return false;
    }
    out += '}';
    return true;
}

bool escribirArreglo(QByteArray& out, const QJsonArray& a) {
    out += '[';
    bool primero = true;
    for (const QJsonValue& v : a) {
        if (!primero) out += ',';
        primero = false;
        if (!escribirValor(out, v)) return false;
    }
    out += ']';
    return true;
}

// Undefined has no JSON text, so it fails like a non-finite number.
bool escribirValor(QByteArray& out, const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null: out += "null"; return true;
    case QJsonValue::Bool: out += v.toBool() ? "true" : "false"; return true;
    case QJsonValue::Double: return escribirNumero(out, v);
    case QJsonValue::String: escribirTexto(out, v.toString()); return true;
    case QJsonValue::Array: return escribirArreglo(out, v.toArray());
    case QJsonValue::Object: return escribirObjeto(out, v.toObject());
    case QJsonValue::Undefined: return false;
    }
    return false;
}

QByteArray objetoATexto(const QJsonObject& o) {
    QByteArray out;
    // Reserves a rough 48 bytes per key, plus one share for the braces, to avoid most
    // reallocation.
    out.reserve(48 * (o.size() + 1));
    if (!escribirObjeto(out, o)) return {};
    return out;
}

// Equality under canonical equivalence, as Texto::iguales defines it.
bool ig(const QString& a, const QString& b) { return Texto::iguales(a, b); }

// Same characters, no canonical equivalence. Copies of one record share their texts, so the
// common case is settled by the pointers.
bool mismo(const QString& a, const QString& b) {
    // Two strings over the same buffer with the same length hold the same characters. Otherwise
    // the full character comparison decides.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

}  // namespace

// ---------------------------------------------------------------- Servidor

Servidor::Servidor() : id(QUuid::createUuid()), modificado(Fecha::ahora()) {}

// A new server whose date is set back to the epoch, so a record read without a date gets
// 1970-01-01.
Servidor Servidor::porOmisionAlLeer() {
    Servidor s;
    s.modificado = epocaUnix();
    return s;
}

// For a local terminal, an empty folder gives the translated "Esta Mac", a "~" path stays as
// written, and a folder under home is shortened. With home "/home/u", "/home/u/src" gives "~/src"
// and "/home/u" gives "~", while "/home/u2" is left alone thanks to the slash check. A home of "/"
// is skipped, since every path would match it. A remote entry gives "usuario@host", or just the
// host when there is no user.
QString Servidor::destino() const {
    if (esLocal) {
        if (carpeta.isEmpty()) return Texto::t("Esta Mac");
        if (carpeta.startsWith(QLatin1Char('~'))) return carpeta;
        const QString h = casa();
        if (!h.isEmpty() && h != QLatin1String("/") &&
            (carpeta == h || carpeta.startsWith(h + QLatin1Char('/')))) {
            return QLatin1Char('~') + carpeta.mid(h.size());
        }
        return carpeta;
    }
    if (!usuario.isEmpty()) return usuario + QLatin1Char('@') + host;
    return host;
}

// Falls back from the name to the destination for remote entries. For local entries it uses the
// folder's last component, so "/srv/app/" gives "app" and "/" stays "/", else the translated
// "Terminal".
QString Servidor::titulo() const {
    if (!nombre.isEmpty()) return nombre;
    if (!esLocal) return destino();
    if (!carpeta.isEmpty()) {
        const QString c = sinBarrasFinales(carpeta);
        if (c == QLatin1String("/")) return c;
        const int barra = c.lastIndexOf(QLatin1Char('/'));
        return barra < 0 ? c : c.mid(barra + 1);
    }
    return Texto::t("Terminal");
}

// Expands "~" and "~/..." against home. Any result that is empty or not an existing directory
// falls back to home, so callers always get a directory path.
QString Servidor::carpetaResuelta() const {
    QString c = carpeta;
    if (c == QLatin1String("~")) c = casa();
    else if (c.startsWith(QLatin1String("~/"))) c = casa() + c.mid(1);
    if (!c.isEmpty() && QFileInfo(c).isDir()) return c;
    return casa();
}

// Keys go in sorted order, matching jsonDe(Servidor). llaveID is left out when absent rather than
// written as null, and the date is written as its seconds.
QJsonObject Servidor::aJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("alArrancar"), alArrancar);
    o.insert(QStringLiteral("carpeta"), carpeta);
    o.insert(QStringLiteral("color"), color);
    o.insert(QStringLiteral("comando"), comando);
    o.insert(QStringLiteral("conContrasena"), conContrasena);
    o.insert(QStringLiteral("esLocal"), esLocal);
    o.insert(QStringLiteral("grupo"), grupo);
    o.insert(QStringLiteral("host"), host);
    o.insert(QStringLiteral("id"), textoUUID(id));
    o.insert(QStringLiteral("llave"), llave);
    o.insert(QStringLiteral("llaveGuardada"), llaveGuardada);
    if (llaveID) o.insert(QStringLiteral("llaveID"), textoUUID(*llaveID));
    o.insert(QStringLiteral("modificado"), modificado.segundos);
    o.insert(QStringLiteral("nombre"), nombre);
    o.insert(QStringLiteral("notas"), notas);
    o.insert(QStringLiteral("puerto"), puerto);
    o.insert(QStringLiteral("salto"), salto);
    o.insert(QStringLiteral("sesionViva"), sesionViva);
    o.insert(QStringLiteral("shell"), shell);
    o.insert(QStringLiteral("usuario"), usuario);
    return o;
}

std::optional<Servidor> Servidor::desdeJson(const QJsonObject& o) {
    // The private constructor draws no UUID and reads no clock. The date is then set to the epoch
    // so that a missing key reads as 1970-01-01.
    Servidor s{SinValoresNuevos{}};
    s.modificado = epocaUnix();
    LectorJson l{o};
    // Read into a local optional so a missing id can be told apart and given a fresh UUID below.
    std::optional<QUuid> id;
    l.uuid("id", id);
    l.texto("nombre", s.nombre);
    l.texto("host", s.host);
    l.texto("usuario", s.usuario);
    l.entero("puerto", s.puerto);
    l.texto("grupo", s.grupo);
    l.uuid("llaveID", s.llaveID);
    l.texto("llave", s.llave);
    l.texto("salto", s.salto);
    l.texto("comando", s.comando);
    l.texto("notas", s.notas);
    l.booleano("conContrasena", s.conContrasena);
    l.texto("color", s.color);
    l.booleano("llaveGuardada", s.llaveGuardada);
    l.fecha("modificado", s.modificado);
    l.booleano("esLocal", s.esLocal);
    l.texto("carpeta", s.carpeta);
    l.texto("shell", s.shell);
    l.booleano("sesionViva", s.sesionViva);
    l.booleano("alArrancar", s.alArrancar);
    // A single check after all keys: any failed key discards the whole record.
    if (!l.ok) return std::nullopt;
    // A record without an id gets a fresh one, as from porOmisionAlLeer.
    s.id = id ? *id : QUuid::createUuid();
    return s;
}

// Texts compare by canonical equivalence; the id, numbers, flags and dates compare exactly. qHash
// combines these same fields.
bool operator==(const Servidor& a, const Servidor& b) {
    return a.id == b.id && ig(a.nombre, b.nombre) && ig(a.host, b.host) && ig(a.usuario, b.usuario) &&
           a.puerto == b.puerto && ig(a.grupo, b.grupo) && a.llaveID == b.llaveID && ig(a.llave, b.llave) &&
           ig(a.salto, b.salto) && ig(a.comando, b.comando) && ig(a.notas, b.notas) &&
           a.conContrasena == b.conContrasena && ig(a.color, b.color) && a.llaveGuardada == b.llaveGuardada &&
           a.modificado == b.modificado && a.esLocal == b.esLocal && ig(a.carpeta, b.carpeta) &&
           ig(a.shell, b.shell) && a.sesionViva == b.sesionViva && a.alArrancar == b.alArrancar;
}

// Same fields as operator==, but texts must match character for character; the pointer shortcut
// makes copies of one record cheap to compare.
bool Servidor::identico(const Servidor& b) const {
    return id == b.id && mismo(nombre, b.nombre) && mismo(host, b.host) && mismo(usuario, b.usuario) &&
           puerto == b.puerto && mismo(grupo, b.grupo) && llaveID == b.llaveID && mismo(llave, b.llave) &&
           mismo(salto, b.salto) && mismo(comando, b.comando) && mismo(notas, b.notas) &&
           conContrasena == b.conContrasena && mismo(color, b.color) && llaveGuardada == b.llaveGuardada &&
           modificado == b.modificado && esLocal == b.esLocal && mismo(carpeta, b.carpeta) && mismo(shell, b.shell) &&
           sesionViva == b.sesionViva && alArrancar == b.alArrancar;
}

// ---------------------------------------------------------------- Grupo

Grupo::Grupo() : id(QUuid::createUuid()), modificado(Fecha::ahora()) {}
// A named group with a fresh id, dated now unless a date is given.
Grupo::Grupo(const QString& n, Fecha m) : id(QUuid::createUuid()), nombre(n), modificado(m) {}

QJsonObject Grupo::aJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), textoUUID(id));
    o.insert(QStringLiteral("modificado"), modificado.segundos);
    o.insert(QStringLiteral("nombre"), nombre);
    return o;
}

std::optional<Grupo> Grupo::desdeJson(const QJsonObject& o) {
    // Starts from a new group, so its random id is what remains unless LectorJson writes one. The
    // date is reset to the epoch before reading.
    Grupo g;
    g.modificado = epocaUnix();
    LectorJson l{o};
    l.uuid("id", g.id);
    l.texto("nombre", g.nombre);
    l.fecha("modificado", g.modificado);
    if (!l.ok) return std::nullopt;
    return g;
}

bool operator==(const Grupo& a, const Grupo& b) {
    return a.id == b.id && ig(a.nombre, b.nombre) && a.modificado == b.modificado;
}
// Plain QString equality: exact characters, without the shared-buffer shortcut of mismo.
bool Grupo::identico(const Grupo& b) const { return id == b.id && nombre == b.nombre && modificado == b.modificado; }

// ---------------------------------------------------------------- Fragmento

Fragmento::Fragmento() : id(QUuid::createUuid()), modificado(Fecha::ahora()) {}

QJsonObject Fragmento::aJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), textoUUID(id));
    o.insert(QStringLiteral("modificado"), modificado.segundos);
    o.insert(QStringLiteral("nombre"), nombre);
    o.insert(QStringLiteral("texto"), texto);
    return o;
}

std::optional<Fragmento> Fragmento::desdeJson(const QJsonObject& o) {
    Fragmento f;
    f.modificado = epocaUnix();
    LectorJson l{o};
    l.uuid("id", f.id);
    l.texto("nombre", f.nombre);
    l.texto("texto", f.texto);
    l.fecha("modificado", f.modificado);
    if (!l.ok) return std::nullopt;
    return f;
}

bool operator==(const Fragmento& a, const Fragmento& b) {
    return a.id == b.id && ig(a.nombre, b.nombre) && ig(a.texto, b.texto) && a.modificado == b.modificado;
}
bool Fragmento::identico(const Fragmento& b) const {
    return id == b.id && nombre == b.nombre && texto == b.texto && modificado == b.modificado;
}

// ---------------------------------------------------------------- Llave

Llave::Llave() : id(QUuid::createUuid()), modificado(Fecha::ahora()) {}

// Falls back from the name to the comment, then to at most the first 20 characters of the
// fingerprint.
QString Llave::titulo() const {
    if (!nombre.isEmpty()) return nombre;
    if (!comentario.isEmpty()) return comentario;
    return huella.left(20);
}

// Joins type and fingerprint, skipping empty ones. For example, "ed25519" and "SHA256:abc" give
// "ed25519 · SHA256:abc"; both empty give "".
QString Llave::resumen() const {
    QStringList partes;
    if (!tipo.isEmpty()) partes << tipo;
    if (!huella.isEmpty()) partes << huella;
    return partes.join(QStringLiteral(" · "));
}

QJsonObject Llave::aJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("comentario"), comentario);
    o.insert(QStringLiteral("conFrase"), conFrase);
    o.insert(QStringLiteral("huella"), huella);
    o.insert(QStringLiteral("id"), textoUUID(id));
    o.insert(QStringLiteral("modificado"), modificado.segundos);
    o.insert(QStringLiteral("nombre"), nombre);
    o.insert(QStringLiteral("notas"), notas);
    o.insert(QStringLiteral("publica"), publica);
    o.insert(QStringLiteral("tipo"), tipo);
    return o;
}

std::optional<Llave> Llave::desdeJson(const QJsonObject& o) {
    Llave k;
    k.modificado = epocaUnix();
    LectorJson l{o};
    l.uuid("id", k.id);
    l.texto("nombre", k.nombre);
    l.texto("tipo", k.tipo);
    l.texto("huella", k.huella);
    l.texto("publica", k.publica);
    l.texto("comentario", k.comentario);
    l.booleano("conFrase", k.conFrase);
    l.texto("notas", k.notas);
    l.fecha("modificado", k.modificado);
    if (!l.ok) return std::nullopt;
    return k;
}

bool operator==(const Llave& a, const Llave& b) {
    return a.id == b.id && ig(a.nombre, b.nombre) && ig(a.tipo, b.tipo) && ig(a.huella, b.huella) &&
           ig(a.publica, b.publica) && ig(a.comentario, b.comentario) && a.conFrase == b.conFrase &&
           ig(a.notas, b.notas) && a.modificado == b.modificado;
}
bool Llave::identico(const Llave& b) const {
    return id == b.id && nombre == b.nombre && tipo == b.tipo && huella == b.huella && publica == b.publica &&
           comentario == b.comentario && conFrase == b.conFrase && notas == b.notas && modificado == b.modificado;
}

// ---------------------------------------------------------------- hashing
// Texts hash by their canonical form, so equal records hash alike.

namespace {
// Hashing the canonical form keeps texts that ig calls equal in the same bucket.
size_t h(const QString& s, size_t seed) { return ::qHash(Texto::canonico(s), seed); }
// Both signed zeros compare equal as dates, so both are hashed as +0.0.
size_t h(const Fecha& f, size_t seed) { return ::qHash(f.segundos == 0 ? 0.0 : f.segundos, seed); }
}  // namespace

// Every field that operator== compares is folded in, in a fixed order.
size_t qHash(const Servidor& s, size_t seed) {
    QtPrivate::QHashCombine c;
    seed = c(seed, s.id);
    seed = h(s.nombre, seed);
    seed = h(s.host, seed);
    seed = h(s.usuario, seed);
    seed = c(seed, s.puerto);
    seed = h(s.grupo, seed);
    // An absent key id hashes as the null UUID, and the presence flag below tells it apart from a
    // stored null UUID.
    seed = c(seed, s.llaveID ? *s.llaveID : QUuid());
    seed = c(seed, s.llaveID.has_value());
    seed = h(s.llave, seed);
    seed = h(s.salto, seed);
    seed = h(s.comando, seed);
    seed = h(s.notas, seed);
    seed = c(seed, s.conContrasena);
    seed = h(s.color, seed);
    seed = c(seed, s.llaveGuardada);
    seed = h(s.modificado, seed);
    seed = c(seed, s.esLocal);
    seed = h(s.carpeta, seed);
    seed = h(s.shell, seed);
    seed = c(seed, s.sesionViva);
    seed = c(seed, s.alArrancar);
    return seed;
}

// Each field of operator== folded in, texts canonically.
size_t qHash(const Grupo& g, size_t seed) {
    QtPrivate::QHashCombine c;
    seed = c(seed, g.id);
    seed = h(g.nombre, seed);
    return h(g.modificado, seed);
}

size_t qHash(const Fragmento& f, size_t seed) {
    QtPrivate::QHashCombine c;
    seed = c(seed, f.id);
    seed = h(f.nombre, seed);
    seed = h(f.texto, seed);
    return h(f.modificado, seed);
}

size_t qHash(const Llave& l, size_t seed) {
    QtPrivate::QHashCombine c;
    seed = c(seed, l.id);
    seed = h(l.nombre, seed);
    seed = h(l.tipo, seed);
    seed = h(l.huella, seed);
    seed = h(l.publica, seed);
    seed = h(l.comentario, seed);
    seed = c(seed, l.conFrase);
    seed = h(l.notas, seed);
    return h(l.modificado, seed);
}

// ---------------------------------------------------------------- stored text

// Written field by field, in the bytes objetoATexto(aJson()) gives: a save of a large book
// encodes thousands of servers, and a JSON object of each would cost more than the rest.
QByteArray jsonDe(const Servidor& s) {
    QByteArray out;
    // 360 bytes cover the keys and the fixed-size values. Each character of the texts is counted
    // as two bytes as a rough UTF-8 and escape estimate.
    out.reserve(360 + 2 * (s.nombre.size() + s.host.size() + s.usuario.size() + s.grupo.size() + s.llave.size() +
                           s.salto.size() + s.comando.size() + s.notas.size() + s.color.size() + s.carpeta.size() +
                           s.shell.size()));
    // Each field after its key, in the keys' sorted order.
    auto texto = [&out](const char* clave, const QString& v) {
        out += clave;
        escribirTexto(out, v);
    };
    auto si = [&out](const char* clave, bool v) {
        out += clave;
        out += v ? "true" : "false";
    };
    // The keys must stay in sorted order for the bytes to match objetoATexto(aJson()). A field
    // added or renamed must change here and in aJson alike. The first key opens the object without
    // a comma.
    si("{\"alArrancar\":", s.alArrancar);
    texto(",\"carpeta\":", s.carpeta);
    texto(",\"color\":", s.color);
    texto(",\"comando\":", s.comando);
    si(",\"conContrasena\":", s.conContrasena);
    si(",\"esLocal\":", s.esLocal);
    texto(",\"grupo\":", s.grupo);
    texto(",\"host\":", s.host);
    texto(",\"id\":", textoUUID(s.id));
    texto(",\"llave\":", s.llave);
    si(",\"llaveGuardada\":", s.llaveGuardada);
    // Omitted when absent, as aJson does.
    if (s.llaveID) texto(",\"llaveID\":", textoUUID(*s.llaveID));
    out += ",\"modificado\":";
    // The only value here that can fail to encode; the empty result matches what objetoATexto
    // gives on failure.
    if (!escribirReal(out, s.modificado.segundos)) return {};
    texto(",\"nombre\":", s.nombre);
    texto(",\"notas\":", s.notas);
    out += ",\"puerto\":";
    // The port goes in as an integer, the way escribirNumero writes the 64-bit integer that aJson
    // stores.
    out += QByteArray::number(s.puerto);
    texto(",\"salto\":", s.salto);
    si(",\"sesionViva\":", s.sesionViva);
    texto(",\"shell\":", s.shell);
    texto(",\"usuario\":", s.usuario);
    out += '}';
    return out;
}
// The smaller records go through their JSON object and the shared writer.
QByteArray jsonDe(const Grupo& g) { return objetoATexto(g.aJson()); }
QByteArray jsonDe(const Fragmento& f) { return objetoATexto(f.aJson()); }
QByteArray jsonDe(const Llave& l) { return objetoATexto(l.aJson()); }
