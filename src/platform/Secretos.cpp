// GLib must come before any Qt header: its headers use "signals" as a plain name.
// The calls by object path (listing items one by one) sit in the part of libsecret that is
// marked as open to change; they have kept their form since they came.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "platform/Secretos.h"

#include "platform/Paquete.h"

namespace Secretos {
namespace {

const SecretSchema* esquema() {
    static const SecretSchema s = {
        "mx.pellmora.Pellmora.Secreto",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"servicio", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"cuenta", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"variante", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

const char* variante(bool nube) { return nube ? "nube" : "local"; }

// Owns a GHashTable of attributes and the UTF-8 copies it points into.
struct Atributos {
    QByteArray servicio, cuenta;
    GHashTable* tabla;
    Atributos(const QString& s, const QString* c, bool nube)
        : servicio(s.toUtf8()), tabla(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(tabla, (gpointer) "servicio", servicio.data());
        if (c) {
            cuenta = c->toUtf8();
            g_hash_table_insert(tabla, (gpointer) "cuenta", cuenta.data());
        }
        g_hash_table_insert(tabla, (gpointer) "variante", (gpointer) variante(nube));
    }
    ~Atributos() { g_hash_table_unref(tabla); }
    Atributos(const Atributos&) = delete;
    Atributos& operator=(const Atributos&) = delete;
};

bool permitida(bool nube) { return !nube || Paquete::derechos().llaveroSincronizado; }

int fallo(GError* e) {
    if (e) g_error_free(e);
    return kNoDisponible;
}

}  // namespace

int leer(const Consulta& c, QByteArray* datos) {
    if (!permitida(c.nube)) return kSinDerecho;
    Atributos a(c.servicio, &c.cuenta, c.nube);
    GError* e = nullptr;
    SecretValue* v = secret_password_lookupv_binary_sync(esquema(), a.tabla, nullptr, &e);
    if (e) return fallo(e);
    if (!v) return kNoEncontrado;
    gsize n = 0;
    const gchar* bytes = secret_value_get(v, &n);
    if (datos) *datos = QByteArray(bytes, qsizetype(n));
    secret_value_unref(v);
    return kExito;
}

int reemplazar(const Consulta& c, const QByteArray& datos) {
    if (!permitida(c.nube)) return kSinDerecho;
    Atributos a(c.servicio, &c.cuenta, c.nube);
    const QByteArray etiqueta = (c.servicio + QStringLiteral(": ") + c.cuenta).toUtf8();
    SecretValue* v = secret_value_new(datos.constData(), gssize(datos.size()), "application/octet-stream");
    GError* e = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(esquema(), a.tabla, SECRET_COLLECTION_DEFAULT,
                                                          etiqueta.constData(), v, nullptr, &e);
    secret_value_unref(v);
    if (e || !ok) return fallo(e);
    return kExito;
}

int agregar(const Consulta& c, const QByteArray& datos) {
    const int existe = leer(c, nullptr);
    if (existe == kExito) return kDuplicado;
    if (existe != kNoEncontrado) return existe;
    return reemplazar(c, datos);
}

int borrar(const Consulta& c) {
    if (!permitida(c.nube)) return kSinDerecho;
    Atributos a(c.servicio, &c.cuenta, c.nube);
    GError* e = nullptr;
    const gboolean borrado = secret_password_clearv_sync(esquema(), a.tabla, nullptr, &e);
    if (e) return fallo(e);
    return borrado ? kExito : kNoEncontrado;
}

int todos(const QString& servicio, bool nube, QList<Elemento>* elementos) {
    if (!permitida(nube)) return kSinDerecho;
    Atributos a(servicio, nullptr, nube);
    GError* e = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
    if (!s) return fallo(e);
    // The search names the items, then each is opened and read on its own: another program
    // may delete one in between, and that one alone is left out. (Reading them all in the
    // search's own calls fails whole when that happens.)
    gchar** abiertas = nullptr;
    gchar** cerradas = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(s, esquema(), a.tabla, nullptr, &abiertas, &cerradas, &e)) {
        g_object_unref(s);
        return fallo(e);
    }
    QList<QByteArray> rutas;
    for (gchar** r = abiertas; r && *r; ++r) rutas << QByteArray(*r);
    if (cerradas && *cerradas) {
        // Items of a locked collection: the keyring is asked to open them, as the lookups do.
        gchar** abiertasAhora = nullptr;
        if (secret_service_unlock_dbus_paths_sync(s, const_cast<const gchar**>(cerradas), nullptr, &abiertasAhora, &e) >= 0)
            for (gchar** r = abiertasAhora; r && *r; ++r) rutas << QByteArray(*r);
        g_clear_error(&e);
        g_strfreev(abiertasAhora);
    }
    g_strfreev(abiertas);
    g_strfreev(cerradas);
    int leidos = 0;
    for (const QByteArray& ruta : rutas) {
        SecretItem* item = secret_item_new_for_dbus_path_sync(s, ruta.constData(), SECRET_ITEM_LOAD_SECRET, nullptr, &e);
        if (!item) {
            g_clear_error(&e);  // gone since the search
            continue;
        }
        GHashTable* attrs = secret_item_get_attributes(item);
        const char* cuenta = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "cuenta")) : nullptr;
        SecretValue* v = secret_item_get_secret(item);
        if (cuenta && v) {
            ++leidos;
            if (elementos) {
                gsize n = 0;
                const gchar* bytes = secret_value_get(v, &n);
                elementos->append({QString::fromUtf8(cuenta), QByteArray(bytes, qsizetype(n))});
            }
        }
        if (v) secret_value_unref(v);
        if (attrs) g_hash_table_unref(attrs);
        g_object_unref(item);
    }
    g_object_unref(s);
    return leidos ? kExito : kNoEncontrado;
}

namespace {
GLogWriterOutput escritorMudo(GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; }
void manejadorMudo(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
}  // namespace

void silenciarRegistros() {
    g_log_set_writer_func(escritorMudo, nullptr, nullptr);
    g_log_set_default_handler(manejadorMudo, nullptr);
}

}  // namespace Secretos
