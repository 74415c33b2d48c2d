/*
 * Keeps, per server id, the time of the last successful and last failed connection, loaded from
 * the JSON file once at construction and written back whole after every change. entre and fallo
 * update the map, save it and emit registrosCambiados. estado ranks an entry, and resumen turns
 * that rank and the matching time into the sidebar sentence through frase. codificar and
 * decodificar convert the map to and from a flat array of alternating UUID text and object.
 */
#include "addressbook/Actividad.h"

#include "addressbook/Libreta.h"
#include "addressbook/Modelos.h"
#include "platform/Escritor.h"
#include "platform/Texto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {
// Thirty days of 86 400 seconds each.
constexpr double kTreintaDias = 2592000.0;
}

Actividad::Actividad(QString carpeta, Reloj reloj, QObject* parent)
    : QObject(parent), carpeta_(std::move(carpeta)), reloj_(reloj ? std::move(reloj) : relojDelSistema()) {
    QFile f(archivo());
    if (f.open(QIODevice::ReadOnly)) {
        // A missing, unreadable or malformed file leaves the log empty: decodificar accepts the
        // whole file or nothing.
        if (auto r = decodificar(f.readAll())) registros_ = std::move(*r);
    }
}

Actividad& Actividad::compartida() {
    // Created on first use and never deleted, so it lives for the whole process.
    static Actividad* unica = new Actividad();
    return *unica;
}

QString Actividad::archivo() const {
    // With an empty carpeta_, the data folder is looked up again on each call.
    return QDir(carpeta_.isEmpty() ? Libreta::carpeta() : carpeta_).filePath(QStringLiteral("actividad.json"));
}

void Actividad::entre(const QUuid& id) {
    // operator[] creates an empty record for an id not seen before.
    Registro& r = registros_[id];
    r.exito = reloj_();
    // A success clears the failure, so estado reports the success from now on.
    r.fallo.reset();
    guardar();
    Q_EMIT registrosCambiados();
}

void Actividad::fallo(const QUuid& id) {
    // The earlier success stays; estado compares the two times.
    registros_[id].fallo = reloj_();
    guardar();
    Q_EMIT registrosCambiados();
}

Actividad::Estado Actividad::estado(const QUuid& id) const {
    auto it = registros_.constFind(id);
    if (it == registros_.constEnd()) return Estado::nunca;
    const Registro& r = it.value();
    // A failure at exactly the success's time does not count, since the comparison is strict.
    if (r.fallo && (!r.exito || *r.fallo > *r.exito)) return Estado::fallida;
    // A success 10 days ago gives reciente; one exactly 30 days ago gives antigua.
    if (r.exito) return reloj_().desde(*r.exito) < kTreintaDias ? Estado::reciente : Estado::antigua;
    return Estado::nunca;
}

QString Actividad::resumen(const QUuid& id) const {
    const Estado e = estado(id);
    // value() yields an empty Registro for an unknown id, but each case below only dereferences
    // the field that estado found set.
    const Registro r = registros_.value(id);
    switch (e) {
    case Estado::reciente:
    case Estado::antigua:
        return Texto::t("Entraste ") + frase(*r.exito, reloj_());
    case Estado::fallida:
        return Texto::t("El último intento falló ") + frase(*r.fallo, reloj_());
    case Estado::nunca:
        break;
    }
    return Texto::t("Nunca te has conectado desde aquí");
}

QString Actividad::frase(Fecha de, Fecha ahora) {
    // The largest calendar unit with a whole amount, as a relative formatter with full
    // unit names says it.
    const QDateTime a = ahora.aQDateTime(), d = de.aQDateTime();
    const bool pasado = de <= ahora;
    const QDateTime& desde = pasado ? d : a;
    // Putting the earlier time first keeps the month count non-negative in both directions.
    const QDateTime& hasta = pasado ? a : d;
    struct Unidad { const char* uno; const char* varios; };
    auto texto = [&](qint64 n, Unidad u) {
        const QString cuanto = QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? u.uno : u.varios));
        return pasado ? QStringLiteral("hace ") + cuanto : QStringLiteral("dentro de ") + cuanto;
    };
    int meses = (hasta.date().year() - desde.date().year()) * 12 + hasta.date().month() - desde.date().month();
    // From Jan 15 10:00 to Feb 15 09:00 the count is first 1, but Jan 15 10:00 plus a month passes
    // Feb 15 09:00, so it drops to 0 and the weeks branch gives "hace 4 semanas".
    if (meses > 0 && desde.addMonths(meses) > hasta) --meses;
    if (meses >= 12) return texto(meses / 12, {"año", "años"});
    if (meses >= 1) return texto(meses, {"mes", "meses"});
    // Rounded to the millisecond, then truncated: 59.9996 s becomes 60, "1 minuto".
    const qint64 s = std::llround(std::fabs(ahora.desde(de)) * 1000.0) / 1000;
    if (s >= 7 * 86400) return texto(s / (7 * 86400), {"semana", "semanas"});
    if (s >= 86400) return texto(s / 86400, {"día", "días"});
    if (s >= 3600) return texto(s / 3600, {"hora", "horas"});
    if (s >= 60) return texto(s / 60, {"minuto", "minutos"});
    return texto(s, {"segundo", "segundos"});
}

QByteArray Actividad::codificar(const QHash<QUuid, Registro>& registros) {
    QList<QUuid> claves = registros.keys();
    // Sorting by UUID text makes the same log always encode to the same bytes.
    std::sort(claves.begin(), claves.end(), [](const QUuid& a, const QUuid& b) { return textoUUID(a) < textoUUID(b); });
    QJsonArray arreglo;
    for (const QUuid& id : claves) {
        const Registro& r = registros[id];
        QJsonObject o;  // QJsonObject keeps its keys sorted
        if (r.exito) o.insert(QStringLiteral("exito"), r.exito->segundos);
        if (r.fallo) o.insert(QStringLiteral("fallo"), r.fallo->segundos);
        arreglo.append(textoUUID(id));
        arreglo.append(o);
    }
    return QJsonDocument(arreglo).toJson(QJsonDocument::Compact);
}

std::optional<QHash<QUuid, Actividad::Registro>> Actividad::decodificar(const QByteArray& datos) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(datos, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    const QJsonArray a = doc.array();
    // Keys and entries come in pairs, so an odd length is malformed.
    if (a.size() % 2 != 0) return std::nullopt;
    QHash<QUuid, Registro> r;
    for (qsizetype i = 0; i < a.size(); i += 2) {
        if (!a[i].isString() || !a[i + 1].isObject()) return std::nullopt;
        const auto id = leerUUID(a[i].toString());
        if (!id) return std::nullopt;
        const QJsonObject o = a[i + 1].toObject();
        Registro reg;
        for (auto [clave, campo] : {std::pair{"exito", &Registro::exito}, std::pair{"fallo", &Registro::fallo}}) {
            const QJsonValue v = o.value(QLatin1String(clave));
            if (v.isUndefined() || v.isNull()) continue;
            if (!v.isDouble()) return std::nullopt;
            // A missing or null field stays empty; any other non-number rejects the whole file.
            reg.*campo = Fecha{v.toDouble()};
        }
        // A repeated id keeps its last pair.
        r.insert(*id, reg);
    }
    return r;
}

void Actividad::guardar() const {
    const QString ruta = archivo();
    QDir().mkpath(QFileInfo(ruta).absolutePath());
    // A failed save leaves the previous file in place; the whole log is written again at the
    // next change.
    Escritor::guardar(ruta, codificar(registros_));
}
