/*
 * Each reader method fills its destination from one key of the object, and `ok` only ever goes
 * from true to false, so one check after all reads judges the whole record.
 */
#pragma once
// Tolerant reading of one stored JSON object: each reader leaves the default in place for a
// missing key or a null, and reports a present value of the wrong type as a failure of the
// whole record (`ok` turns false).
#include "addressbook/Modelos.h"
#include "platform/Fecha.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>
#include <QVariant>

#include <cmath>
#include <optional>

struct LectorJson {
    // Held by reference: the object must outlive the reader.
    const QJsonObject& o;
    bool ok = true;

    // Copies the value into `tmp` and returns its address, or null for an absent, null or
    // undefined key; callers use the result only as a presence test.
    const QJsonValue* presente(const char* clave, QJsonValue& tmp) {
        auto it = o.constFind(QLatin1String(clave));
        if (it == o.constEnd()) return nullptr;
        tmp = it.value();
        if (tmp.isNull() || tmp.isUndefined()) return nullptr;
        return &tmp;
    }
    void texto(const char* clave, QString& destino) {
        QJsonValue v;
        if (!presente(clave, v)) return;
        if (!v.isString()) { ok = false; return; }
        destino = v.toString();
    }
    void booleano(const char* clave, bool& destino) {
        QJsonValue v;
        if (!presente(clave, v)) return;
        if (!v.isBool()) { ok = false; return; }
        destino = v.toBool();
    }
    void entero(const char* clave, qint64& destino) {
        QJsonValue v;
        if (!presente(clave, v)) return;
        if (!v.isDouble()) { ok = false; return; }
        const QVariant var = v.toVariant();
        // A number stored as a 64-bit integer is taken exactly, past the 2^53 where a double loses
        // precision.
        if (var.typeId() == QMetaType::LongLong) { destino = var.toLongLong(); return; }
        const double d = v.toDouble();
        // 2^63 itself does not fit; -2^63 does.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            ok = false;
            return;
        }
        destino = static_cast<qint64>(d);
    }
    void fecha(const char* clave, Fecha& destino) {
        QJsonValue v;
        if (!presente(clave, v)) return;
        if (!v.isDouble()) { ok = false; return; }
        destino = Fecha{v.toDouble()};
    }
    void uuid(const char* clave, QUuid& destino) {
        QJsonValue v;
        if (!presente(clave, v)) return;
        if (!v.isString()) { ok = false; return; }
        auto u = leerUUID(v.toString());
        if (!u) { ok = false; return; }
        destino = *u;
    }
    // Stays empty when the key is absent or null; when present, the value reads as for a plain id.
    void uuid(const char* clave, std::optional<QUuid>& destino) {
        QJsonValue v;
        if (!presente(clave, v)) return;
        QUuid u;
        uuid(clave, u);
        if (ok) destino = u;
    }
    // An absent key, a null or a non-array all give an empty array; only the last also clears
    // `ok`.
    QJsonArray lista(const char* clave) {
        QJsonValue v;
        if (!presente(clave, v)) return {};
        if (!v.isArray()) { ok = false; return {}; }
        return v.toArray();
    }
};
