// GLib must come before any Qt header: its headers use "signals" as a plain name.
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
    GList* lista = secret_password_searchv_sync(
        esquema(), a.tabla,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &e);
    if (e) return fallo(e);
    if (!lista) return kNoEncontrado;
    for (GList* l = lista; l; l = l->next) {
        auto* r = SECRET_RETRIEVABLE(l->data);
        GHashTable* attrs = secret_retrievable_get_attributes(r);
        const char* cuenta = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "cuenta")) : nullptr;
        SecretValue* v = secret_retrievable_retrieve_secret_sync(r, nullptr, nullptr);
        if (cuenta && v && elementos) {
            gsize n = 0;
            const gchar* bytes = secret_value_get(v, &n);
            elementos->append({QString::fromUtf8(cuenta), QByteArray(bytes, qsizetype(n))});
        }
        if (v) secret_value_unref(v);
        if (attrs) g_hash_table_unref(attrs);
    }
    g_list_free_full(lista, g_object_unref);
    return kExito;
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
