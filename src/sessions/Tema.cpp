#include "sessions/Tema.h"

#include "platform/Preferencias.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

const QString kClave = QStringLiteral("temaPersonalizado");

Tema hacer(const char* id, const char* nombre, bool claro, bool traslucido, const char* fondo,
           const char* texto, const char* cursor, std::initializer_list<const char*> ansi) {
    Tema t;
    t.id = QString::fromUtf8(id);
    t.nombre = QString::fromUtf8(nombre);
    t.claro = claro;
    t.traslucido = traslucido;
    t.fondo = QString::fromLatin1(fondo);
    t.texto = QString::fromLatin1(texto);
    t.cursor = QString::fromLatin1(cursor);
    for (const char* c : ansi) t.ansi << QString::fromLatin1(c);
    return t;
}

// Reads the whole text as an unsigned 32-bit hex number (one leading "+" allowed);
// anything else, including an empty text or an overflow, is 0.
quint32 leerHex(const QString& texto) {
    QStringView v(texto);
    if (v.startsWith(QLatin1Char('+'))) v = v.mid(1);
    if (v.isEmpty()) return 0;
    quint64 n = 0;
    for (QChar c : v) {
        int d;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) d = c.unicode() - '0';
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) d = c.unicode() - 'a' + 10;
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) d = c.unicode() - 'A' + 10;
        else return 0;
        n = n * 16 + quint64(d);
        if (n > 0xFFFFFFFFull) return 0;
    }
    return quint32(n);
}

}  // namespace

const QList<Tema>& Tema::integrados() {
    static const QList<Tema> lista = {
        hacer("oscuro", "Oscuro", false, false, "171A21", "EBEBEB", "8CBFFF",
              {"1B1D23", "E06C75", "98C379", "E5C07B", "61AFEF", "C678DD", "56B6C2", "ABB2BF",
               "5C6370", "E06C75", "98C379", "E5C07B", "61AFEF", "C678DD", "56B6C2", "FFFFFF"}),
        hacer("claro", "Claro", true, false, "FFFFFF", "1E1E1E", "007AFF",
              {"2E2E2E", "D70000", "008700", "AF8700", "0087FF", "8700AF", "008787", "B5B5B5",
               "6C6C6C", "D70000", "008700", "AF8700", "0087FF", "8700AF", "008787", "1E1E1E"}),
        hacer("solarized-dark", "Solarized Dark", false, false, "002B36", "93A1A1", "93A1A1",
              {"073642", "DC322F", "859900", "B58900", "268BD2", "D33682", "2AA198", "EEE8D5",
               "002B36", "CB4B16", "586E75", "657B83", "839496", "6C71C4", "93A1A1", "FDF6E3"}),
        hacer("solarized-light", "Solarized Light", true, false, "FDF6E3", "586E75", "586E75",
              {"073642", "DC322F", "859900", "B58900", "268BD2", "D33682", "2AA198", "EEE8D5",
               "002B36", "CB4B16", "586E75", "657B83", "839496", "6C71C4", "93A1A1", "FDF6E3"}),
        hacer("dracula", "Dracula", false, false, "282A36", "F8F8F2", "FF79C6",
              {"21222C", "FF5555", "50FA7B", "F1FA8C", "BD93F9", "FF79C6", "8BE9FD", "F8F8F2",
               "6272A4", "FF6E6E", "69FF94", "FFFFA5", "D6ACFF", "FF92DF", "A4FFFF", "FFFFFF"}),
        hacer("nord", "Nord", false, false, "2E3440", "D8DEE9", "D8DEE9",
              {"3B4252", "BF616A", "A3BE8C", "EBCB8B", "81A1C1", "B48EAD", "88C0D0", "E5E9F0",
               "4C566A", "BF616A", "A3BE8C", "EBCB8B", "81A1C1", "B48EAD", "8FBCBB", "ECEFF4"}),
        hacer("gris", "Grafito", false, false, "1C1C1E", "E5E5EA", "0A84FF",
              {"2C2C2E", "FF453A", "32D74B", "FFD60A", "0A84FF", "BF5AF2", "64D2FF", "D1D1D6",
               "48484A", "FF453A", "32D74B", "FFD60A", "0A84FF", "BF5AF2", "64D2FF", "FFFFFF"}),
        hacer("vidrio-oscuro", "Vidrio oscuro", false, true, "1A1B26", "ECEDEF", "7AA2F7",
              {"15161E", "F7768E", "9ECE6A", "E0AF68", "7AA2F7", "BB9AF7", "7DCFFF", "C6C9D0",
               "414868", "F7768E", "9ECE6A", "E0AF68", "7AA2F7", "BB9AF7", "7DCFFF", "FFFFFF"}),
        hacer("vidrio-claro", "Vidrio claro", true, true, "F5F5F7", "2E2E2E", "007AFF",
              {"2E2E2E", "D70000", "008700", "AF8700", "0087FF", "8700AF", "008787", "B5B5B5",
               "6C6C6C", "D70000", "008700", "AF8700", "0087FF", "8700AF", "008787", "1E1E1E"}),
    };
    return lista;
}

Tema Tema::por(const QString& id, const Preferencias& prefs) {
    if (id == QLatin1String("personalizado")) return cargarPersonalizado(prefs);
    for (const Tema& t : integrados())
        if (t.id == id) return t;
    return integrados().first();
}

Tema Tema::por(const QString& id) { return por(id, Preferencias::compartidas()); }

Tema Tema::cargarPersonalizado(const Preferencias& prefs) {
    const QString guardado = prefs.texto(kClave);
    const QJsonDocument doc = QJsonDocument::fromJson(guardado.toUtf8());
    if (doc.isObject()) {
        if (std::optional<Tema> t = desdeJson(doc.object())) {
            t->id = QStringLiteral("personalizado");
            if (t->ansi.size() != 16) t->ansi = integrados().first().ansi;
            return *t;
        }
    }
    Tema t = integrados().first();
    t.id = QStringLiteral("personalizado");
    t.nombre = QStringLiteral("Personalizado");
    return t;
}

Tema Tema::cargarPersonalizado() { return cargarPersonalizado(Preferencias::compartidas()); }

void Tema::guardar(const Tema& tema, Preferencias& prefs) {
    prefs.fijar(kClave, QString::fromUtf8(QJsonDocument(tema.json()).toJson(QJsonDocument::Compact)));
}

void Tema::guardar(const Tema& tema) { guardar(tema, Preferencias::compartidas()); }

QColor Tema::ns(const QString& texto) {
    const quint32 n = leerHex(texto);
    return QColor(int((n >> 16) & 0xFF), int((n >> 8) & 0xFF), int(n & 0xFF));
}

QList<QColor> Tema::paleta() const {
    QList<QColor> colores;
    colores.reserve(ansi.size());
    for (const QString& c : ansi) {
        const quint32 n = leerHex(c);
        colores << QColor::fromRgba64(quint16(((n >> 16) & 0xFF) * 257), quint16(((n >> 8) & 0xFF) * 257),
                                      quint16((n & 0xFF) * 257), 65535);
    }
    return colores;
}

QJsonObject Tema::json() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("nombre"), nombre},
        {QStringLiteral("claro"), claro},
        {QStringLiteral("traslucido"), traslucido},
        {QStringLiteral("fondo"), fondo},
        {QStringLiteral("texto"), texto},
        {QStringLiteral("cursor"), cursor},
        {QStringLiteral("ansi"), QJsonArray::fromStringList(ansi)},
    };
}

std::optional<Tema> Tema::desdeJson(const QJsonObject& o) {
    auto texto = [&](const char* clave, QString& destino) {
        const QJsonValue v = o.value(QLatin1String(clave));
        if (!v.isString()) return false;
        destino = v.toString();
        return true;
    };
    auto booleano = [&](const char* clave, bool& destino) {
        const QJsonValue v = o.value(QLatin1String(clave));
        if (!v.isBool()) return false;
        destino = v.toBool();
        return true;
    };
    Tema t;
    if (!texto("id", t.id) || !texto("nombre", t.nombre) || !booleano("claro", t.claro) ||
        !booleano("traslucido", t.traslucido) || !texto("fondo", t.fondo) || !texto("texto", t.texto) ||
        !texto("cursor", t.cursor))
        return std::nullopt;
    const QJsonValue ansi = o.value(QLatin1String("ansi"));
    if (!ansi.isArray()) return std::nullopt;
    for (const QJsonValue& c : ansi.toArray()) {
        if (!c.isString()) return std::nullopt;
        t.ansi << c.toString();
    }
    return t;
}

namespace Color {

QString hex(const QColor& color) {
    const QColor c = color.isValid() ? color.toRgb() : QColor(Qt::black);
    auto byte = [](float f) { return std::clamp(int(std::trunc(double(f) * 255.0)), 0, 255); };
    return QStringLiteral("%1%2%3")
        .arg(byte(c.redF()), 2, 16, QLatin1Char('0'))
        .arg(byte(c.greenF()), 2, 16, QLatin1Char('0'))
        .arg(byte(c.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

}  // namespace Color
