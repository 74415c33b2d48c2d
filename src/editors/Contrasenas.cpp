/*
 * Builds random passwords from settings that are read from a Preferencias on every call. It also
 * puts text on the clipboard, optionally with markers asking clipboard managers not to keep it. A
 * compact JSON history of the last ten generated passwords is kept in the keyring. generarYCopiar
 * runs the whole path: generar, copiar, anotar, then the anunciar hook if one is set. The
 * overloads without arguments read Preferencias::compartidas(). Each settings reader falls back to
 * a default when its value is absent or malformed.
 */
#include "editors/Contrasenas.h"

#include "addressbook/Llavero.h"
#include "platform/Preferencias.h"
#include "platform/Texto.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cmath>

namespace Contrasenas {
namespace {

const QString kLargo = QStringLiteral("clave.largo");
const QString kSimbolos = QStringLiteral("clave.simbolos");
const QString kAlFinal = QStringLiteral("clave.simbolosAlFinal");
const QString kEnMedio = QStringLiteral("clave.simbolosEnMedio");
const QString kSinConfusos = QStringLiteral("clave.sinConfusos");

// anotar puts the newest entry first and then cuts the list to this size, so the oldest entry is
// the one dropped.
constexpr int kMaxHistorial = 10;
// A stored length is otherwise taken as it stands; past this it could only be a damaged
// setting, and building it would exhaust memory.
constexpr int kLargoMaximo = 4096;

const QString kMayusculas = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString kMinusculas = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString kDigitos = QStringLiteral("0123456789");
const QString kConfusos = QStringLiteral("0OlI1");

// One entry per user-perceived character, so a combined character is one symbol.
QStringList caracteres(const QString& s) {
    QStringList r;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    qsizetype inicio = 0;
    while (f.toNextBoundary() != -1) {
        const qsizetype fin = f.position();
        if (fin > inicio) r << s.mid(inicio, fin - inicio);
        inicio = fin;
    }
    return r;
}

// Each character becomes its own one-character string, so it compares directly with the body
// entries in tieneAlguno. With quitarConfusos the lists hold 24 uppercase letters, 25 lowercase
// letters and 8 digits.
QStringList lista(const QString& alfabeto, bool quitarConfusos) {
    QStringList r;
    for (QChar c : alfabeto)
        if (!quitarConfusos || !kConfusos.contains(c)) r << QString(c);
    return r;
}

// A uniform pick from the list, using azar's unbiased draw over its size.
const QString& elegir(const QStringList& de) { return de.at(qsizetype(azar(quint32(de.size())))); }

bool tieneAlguno(const QStringList& cuerpo, const QStringList& de) {
    for (const QString& c : cuerpo)
        if (de.contains(c)) return true;
    return false;
}

// The integer reading of the settings: numbers cut to whole, numeric text parsed,
// Booleans as 1 and 0, anything else (and nothing) as 0.
qint64 entero(const Preferencias& prefs, const QString& clave) {
    const std::optional<QJsonValue> v = prefs.valor(clave);
    if (!v) return 0;
    if (v->isDouble()) {
        const double d = v->toDouble();
        if (!std::isfinite(d)) return 0;
        // The clamp runs before the conversion because converting a double outside qint64's range
        // is undefined behaviour.
        return qint64(std::clamp(d, -1e15, 1e15));
    }
    // Text that does not parse as a whole number gives 0 from toLongLong.
    if (v->isString()) return v->toString().trimmed().toLongLong();
    if (v->isBool()) return v->toBool() ? 1 : 0;
    return 0;
}

// An unreadable stored history reads as empty here, so the write replaces it with a list holding
// only the new entry.
void anotar(const QString& clave) {
    QList<Anotada> l = historial();
    l.prepend({QUuid::createUuid(), clave, Fecha::ahora()});
    if (l.size() > kMaxHistorial) l.resize(kMaxHistorial);
    // A failed write is traced by the keyring layer; the password is already copied.
    Llavero::guardarDatos(cuentaHistorial(), codificar(l));
}

}  // namespace

QString cuentaHistorial() { return QStringLiteral("historial.contrasenas"); }
QString simbolosPorOmision() { return QStringLiteral(",.-|#$%&"); }

// --- The rules --------------------------------------------------------------------------

bool sinConfusos(const Preferencias& prefs) { return prefs.booleano(kSinConfusos, true); }
bool sinConfusos() { return sinConfusos(Preferencias::compartidas()); }
bool simbolosEnMedio(const Preferencias& prefs) { return prefs.booleano(kEnMedio, false); }
bool simbolosEnMedio() { return simbolosEnMedio(Preferencias::compartidas()); }

// Only a whole JSON number up to 1e9 in size counts; text, fractions and absent values give 1. A
// negative number passes here, and generar then clamps it to 0: for example -3 puts no symbols at
// the end, while 2.5 puts one.
int simbolosAlFinal(const Preferencias& prefs) {
    const std::optional<QJsonValue> v = prefs.valor(kAlFinal);
    if (!v || !v->isDouble()) return 1;
    const double d = v->toDouble();
    if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > 1e9) return 1;
    return int(d);
}
int simbolosAlFinal() { return simbolosAlFinal(Preferencias::compartidas()); }

// Values below 8, which include absent and unparsable ones read as 0, give 20. For example "12"
// gives 12, and 100000 is cut to 4096.
int largo(const Preferencias& prefs) {
    const qint64 l = entero(prefs, kLargo);
    if (l < 8) return 20;
    return int(std::min<qint64>(l, kLargoMaximo));
}

// --- Generation -------------------------------------------------------------------------

quint32 azar(quint32 cota) {
    // A bound of 0 or 1 returns 0 without drawing from the generator.
    if (cota <= 1) return 0;
    // The smallest all-ones mask that covers the bound; draws at or past the bound are
    // thrown away, so every value below it is equally likely.
    quint32 mascara = cota - 1;
    // For example, a bound of 26 gives 25 (11001 in binary), which the shifts fill to 31. Draws
    // from 26 to 31 are redrawn, so each pass succeeds with probability 26/32.
    mascara |= mascara >> 1;
    mascara |= mascara >> 2;
    mascara |= mascara >> 4;
    mascara |= mascara >> 8;
    mascara |= mascara >> 16;
    for (;;) {
        const quint32 x = QRandomGenerator::system()->generate() & mascara;
        if (x < cota) return x;
    }
}

// The symbol setting is split into graphemes. Symbols join the body's alphabet only when
// simbolosEnMedio is on; otherwise they appear only in the tail.
QString generar(const Preferencias& prefs) {
    const bool quitar = sinConfusos(prefs);
    const QStringList mayusculas = lista(kMayusculas, quitar);
    const QStringList minusculas = lista(kMinusculas, quitar);
    const QStringList digitos = lista(kDigitos, quitar);

    QString texto = prefs.texto(kSimbolos);
    if (texto.isEmpty()) texto = simbolosPorOmision();
    const QStringList simbolos = caracteres(texto);

    QStringList alfabeto = mayusculas + minusculas + digitos;
    if (simbolosEnMedio(prefs)) alfabeto += simbolos;

    const int l = largo(prefs);
    // The tail length is clamped to between 0 and l - 4. Since largo is at least 8, the body
    // always keeps at least four characters. With the defaults, l = 20 and s = 1 give 19 body
    // characters and then one symbol.
    const int s = std::max(0, std::min(simbolosAlFinal(prefs), l - 4));

    QStringList cuerpo;
    cuerpo.reserve(l - s);
    for (int i = 0; i < l - s; ++i) cuerpo << elegir(alfabeto);
    // For each of the three classes the body lacks, one randomly chosen body position is
    // overwritten with a character of that class.
    for (const QStringList* clase : {&mayusculas, &minusculas, &digitos})
        if (!tieneAlguno(cuerpo, *clase)) cuerpo[qsizetype(azar(quint32(cuerpo.size())))] = elegir(*clase);

    QString r = cuerpo.join(QString());
    for (int i = 0; i < s; ++i) r += elegir(simbolos);
    return r;
}

QString generar() { return generar(Preferencias::compartidas()); }

// --- History ----------------------------------------------------------------------------

QByteArray codificar(const QList<Anotada>& l) {
    QJsonArray a;
    for (const Anotada& e : l) {
        QJsonObject o;
        o.insert(QStringLiteral("id"), e.id.toString(QUuid::WithoutBraces).toUpper());
        o.insert(QStringLiteral("clave"), e.clave);
        o.insert(QStringLiteral("fecha"), e.fecha.segundos);
        a.append(o);
    }
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// All or nothing: one malformed entry, a non-object item or an unparsable id makes the whole
// result nullopt.
std::optional<QList<Anotada>> decodificar(const QByteArray& json) {
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !d.isArray()) return std::nullopt;
    QList<Anotada> r;
    for (const QJsonValue& v : d.array()) {
        if (!v.isObject()) return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        const QJsonValue clave = o.value(QStringLiteral("clave"));
        const QJsonValue fecha = o.value(QStringLiteral("fecha"));
        if (!id.isString() || !clave.isString() || !fecha.isDouble()) return std::nullopt;
        const QUuid uuid = QUuid::fromString(id.toString());
        if (uuid.isNull()) return std::nullopt;
        r.append({uuid, clave.toString(), Fecha{fecha.toDouble()}});
    }
    return r;
}

// A missing keyring item and an invalid stored history both give an empty list.
QList<Anotada> historial() {
    const std::optional<QByteArray> datos = Llavero::leerDatos(cuentaHistorial());
    if (!datos) return {};
    return decodificar(*datos).value_or(QList<Anotada>{});
}

// --- Copy -------------------------------------------------------------------------------

void copiar(const QString& texto, bool secreto) {
    // QClipboard::setMimeData takes ownership of this object, so it is not deleted here.
    auto* datos = new QMimeData;
    datos->setText(texto);
    if (secreto) {
        datos->setData(QLatin1String(kFormatoOculto), QByteArray(kValorOculto));
        // The marker clipboard managers on the other desktop platform look for.
        datos->setData(QStringLiteral("org.nspasteboard.ConcealedType"), QByteArray());
    }
    QGuiApplication::clipboard()->setMimeData(datos);
}

// A function-local static shared by every caller. Assigning to the returned reference installs the
// announcer, and while it is empty, generarYCopiar shows nothing.
std::function<void(const QString&, const QString&)>& anunciar() {
    static std::function<void(const QString&, const QString&)> f;
    return f;
}

void generarYCopiar(const Preferencias& prefs) {
    // A generated password is always copied as a secret, and it is recorded only after it is
    // already on the clipboard.
    const QString clave = generar(prefs);
    copiar(clave, true);
    anotar(clave);
    if (anunciar()) anunciar()(clave, Texto::t("copiada al portapapeles"));
}

void generarYCopiar() { generarYCopiar(Preferencias::compartidas()); }

}  // namespace Contrasenas
