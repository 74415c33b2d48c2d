/*
 * Tests the address-book records Servidor, Grupo, Fragmento and Llave. They cover fresh-entry
 * defaults, derived display text, folder resolution, canonical equality and the two JSON
 * directions. Reading goes through each record's desdeJson, which returns an empty optional on any
 * wrongly typed field. Writing goes through jsonDe, which yields compact bytes with sorted keys,
 * and aJson, which yields the object. The round-trip tests tie the two directions together so a
 * field added to one side cannot silently vanish. The helper objeto turns literal JSON text into
 * an object for the reading tables.
 */
#include "addressbook/Modelos.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Parses a literal for the tables. A malformed literal fails the current test through EXPECT but
// still returns the empty object that doc.object() gives for a non-object document, so later
// checks run against {}.
QJsonObject objeto(const char* json) {
    QJsonParseError e;
    const auto doc = QJsonDocument::fromJson(QByteArray(json), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << json;
    return doc.object();
}

}  // namespace

// The two clock readings bracket construction, which proves modificado is stamped from
// Fecha::ahora() when a Servidor is created. Two entries must also get distinct, non-null ids.
TEST(Servidor, NewEntryDefaults) {
    const Fecha antes = Fecha::ahora();
    Servidor a, b;
    const Fecha despues = Fecha::ahora();
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_EQ(a.puerto, 22);
    EXPECT_FALSE(a.llaveID);
    EXPECT_TRUE(a.nombre.isEmpty() && a.host.isEmpty() && a.usuario.isEmpty() && a.grupo.isEmpty() &&
                a.llave.isEmpty() && a.salto.isEmpty() && a.comando.isEmpty() && a.notas.isEmpty() &&
                a.color.isEmpty() && a.carpeta.isEmpty() && a.shell.isEmpty());
    EXPECT_FALSE(a.conContrasena || a.llaveGuardada || a.esLocal || a.sesionViva || a.alArrancar);
    EXPECT_GE(a.modificado, antes);
    EXPECT_LE(a.modificado, despues);
}

// Title and target rules. A remote entry with a user gives "root@db1", and a name replaces the
// title but never the target. A local entry takes its title from the last folder component, so
// "~/src/web/" still gives "web". Its target rewrites the home prefix, so casa + "/proyectos"
// shows as "~/proyectos". An empty local folder gives "Terminal" and "Este equipo".
TEST(Servidor, TitleAndTarget) {
    const QString casa = QDir::homePath();
    struct Caso {
        bool local;
        QString nombre, usuario, host, carpeta;
        QString titulo, destino;
    } casos[] = {
        {false, "", "root", "db1", "", "root@db1", "root@db1"},
        {false, "", "", "db1", "", "db1", "db1"},
        {false, "Base", "root", "db1", "", "Base", "root@db1"},
        {false, "  ", "", "db1", "", "  ", "db1"},  // a name of spaces still counts
        {false, "", "", "", "", "", ""},
        {true, "", "", "", "~/src/web", "web", "~/src/web"},
        {true, "", "", "", "~/src/web/", "web", "~/src/web/"},
        {true, "", "", "", "~", "~", "~"},
        {true, "", "", "", "", "Terminal", "Este equipo"},
        {true, "Mi shell", "", "", "", "Mi shell", "Este equipo"},
        {true, "", "", "", casa + "/proyectos", "proyectos", "~/proyectos"},
        {true, "", "", "", "/opt/x", "x", "/opt/x"},
        {true, "", "", "", "/", "/", "/"},
    };
    for (const auto& c : casos) {
        Servidor s;
        s.esLocal = c.local;
        s.nombre = c.nombre;
        s.usuario = c.usuario;
        s.host = c.host;
        s.carpeta = c.carpeta;
        // The streamed folder and host identify which row failed, because the table has no row
        // names.
        EXPECT_EQ(s.titulo(), c.titulo) << c.carpeta.toStdString() << " " << c.host.toStdString();
        EXPECT_EQ(s.destino(), c.destino) << c.carpeta.toStdString() << " " << c.host.toStdString();
    }
}

// carpetaResuelta keeps the folder only when it names an existing directory. The temporary
// directory is kept as is, while a regular file inside it, a missing path or an empty string all
// fall back to the home directory.
TEST(Servidor, ResolvedFolderFallsBackToHome) {
    apoyo::CarpetaTemporal tmp;
    tmp.escribir(QStringLiteral("archivo"), "x");
    Servidor s;
    s.esLocal = true;
    s.carpeta = tmp.ruta();
    EXPECT_EQ(s.carpetaResuelta(), tmp.ruta());
    for (const QString& c : {tmp.archivo(QStringLiteral("archivo")), tmp.archivo(QStringLiteral("no-esta")), QString()}) {
        s.carpeta = c;
        EXPECT_EQ(s.carpetaResuelta(), QDir::homePath()) << c.toStdString();
    }
    // A bare "~" also resolves to exactly the home directory.
    s.carpeta = QStringLiteral("~");
    EXPECT_EQ(s.carpetaResuelta(), QDir::homePath());
}

// operator== and qHash compare text in canonical form, so precomposed and decomposed "é" are equal
// and hash alike. identico compares the stored text exactly and tells them apart.
TEST(Servidor, EqualityCoversEveryFieldAndCanonicalText) {
    Servidor a;
    a.nombre = QStringLiteral("caf\u00e9");
    Servidor b = a;
    b.nombre = QStringLiteral("cafe\u0301");  // the same text, decomposed
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_FALSE(a.identico(b));

    b = a;
    // Even a 0.001 shift of the date breaks equality, so dates are compared exactly rather than
    // within a tolerance.
    b.modificado = a.modificado.mas(0.001);
    EXPECT_NE(a, b);
    b = a;
    b.nombre = QStringLiteral("otro");
    EXPECT_NE(a, b);  // same entry (same id), not equal
    b = a;
    // llaveID is optional, so holding a nil UUID differs from holding nothing.
    b.llaveID = QUuid();
    EXPECT_NE(a, b);  // a present nil UUID is not an absent one
}

// Reading: every case a JSON object and what it must give.
TEST(Servidor, TolerantReadingTable) {
    // lee says whether desdeJson must succeed. revisa inspects the result only on success and is
    // nullptr for rows that must be rejected.
    struct Caso {
        const char* json;
        bool lee;
        std::function<void(const Servidor&)> revisa;
    } casos[] = {
        {"{}", true,
         [](const Servidor& s) {
             // A missing "modificado" reads as the Unix epoch, not the current time as a new
             // Servidor gets. A missing id still gets a fresh one.
             EXPECT_FALSE(s.id.isNull());
             EXPECT_EQ(s.puerto, 22);
             EXPECT_TRUE(s.host.isEmpty());
             EXPECT_FALSE(s.esLocal);
             EXPECT_EQ(s.modificado, Fecha::desdeUnix(0));
         }},
        {R"({"puerto": null, "host": null, "llaveID": null})", true,
         [](const Servidor& s) {
             // JSON null is treated the same as an absent key, so defaults apply.
             EXPECT_EQ(s.puerto, 22);
             EXPECT_FALSE(s.llaveID);
         }},
        {R"({"puerto": "22"})", false, nullptr},
        {R"({"puerto": 22.5})", false, nullptr},
        {R"({"puerto": 1e30})", false, nullptr},
        {R"({"puerto": 2222.0})", true, [](const Servidor& s) { EXPECT_EQ(s.puerto, 2222); }},
        {R"({"puerto": -1})", true, [](const Servidor& s) { EXPECT_EQ(s.puerto, -1); }},
        {R"({"puerto": 9223372036854775807})", true,
         [](const Servidor& s) { EXPECT_EQ(s.puerto, std::numeric_limits<qint64>::max()); }},
        {R"({"esLocal": 1})", false, nullptr},
        {R"({"esLocal": "true"})", false, nullptr},
        {R"({"host": 5})", false, nullptr},
        {R"({"modificado": "ayer"})", false, nullptr},
        {R"({"id": "no-es-uuid"})", false, nullptr},
        {R"({"id": "{0E4B1C2D-3F40-4A5B-8C6D-7E8F90A1B2C3}"})", false, nullptr},
        {R"({"id": 7})", false, nullptr},
        {R"({"llaveID": "zz"})", false, nullptr},
        {R"({"id": "0e4b1c2d-3f40-4a5b-8c6d-7e8f90a1b2c3", "llaveID": "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"})", true,
         [](const Servidor& s) {
             // Lowercase hyphenated UUID text is accepted. A braced, uppercase id is rejected in
             // the row above, and textoUUID prints uppercase without braces.
             EXPECT_EQ(textoUUID(s.id), QStringLiteral("0E4B1C2D-3F40-4A5B-8C6D-7E8F90A1B2C3"));
             ASSERT_TRUE(s.llaveID);
             EXPECT_EQ(textoUUID(*s.llaveID), QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));
         }},
        {R"({"desconocida": [1, 2], "host": "h", "modificado": 123.25})", true,
         [](const Servidor& s) {
             // Unknown keys are ignored rather than rejecting the record, and a fractional date is
             // kept unchanged.
             EXPECT_EQ(s.host, QStringLiteral("h"));
             EXPECT_EQ(s.modificado, Fecha{123.25});
         }},
    };
    for (const auto& c : casos) {
        // A wrongly typed field rejects the whole record: a string "22", 22.5, 1e30, 1 for a bool,
        // or an unparsable UUID. Integral doubles such as 2222.0, negative ports and the maximum
        // qint64 are all accepted.
        auto s = Servidor::desdeJson(objeto(c.json));
        EXPECT_EQ(s.has_value(), c.lee) << c.json;
        if (s && c.revisa) c.revisa(*s);
    }
    // Two reads of an object without "id" give two different ids.
    EXPECT_NE(Servidor::desdeJson({})->id, Servidor::desdeJson({})->id);
}

// The other records follow the same tolerance. Unknown keys are ignored, a missing date reads as
// epoch, a null boolean reads as false, and any wrongly typed value rejects the record.
TEST(Registros, OtherRecordsReadTolerantly) {
    auto g = Grupo::desdeJson(objeto(R"({"nombre": "Web", "otro": 1})"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->nombre, QStringLiteral("Web"));
    EXPECT_EQ(g->modificado, Fecha::desdeUnix(0));
    EXPECT_FALSE(Grupo::desdeJson(objeto(R"({"nombre": false})")));
    EXPECT_FALSE(Fragmento::desdeJson(objeto(R"({"texto": ["ls"]})")));
    auto k = Llave::desdeJson(objeto(R"({"conFrase": null, "tipo": "ED25519"})"));
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->conFrase);
    EXPECT_FALSE(Llave::desdeJson(objeto(R"({"conFrase": 0})")));
}

// jsonDe writes every key, empty strings and false values included, in sorted order. It leaves out
// "llaveID" only while that key is absent.
TEST(Servidor, WrittenFormHasEveryKeySorted) {
    Servidor s;
    s.modificado = Fecha{790000000.123456};
    s.host = QStringLiteral("db1");
    QByteArray texto = jsonDe(s);
    const char* claves[] = {"alArrancar", "carpeta", "color",      "comando",    "conContrasena", "esLocal", "grupo",
                            "host",       "id",      "llave",      "llaveGuardada", "modificado", "nombre",  "notas",
                            "puerto",     "salto",   "sesionViva", "shell",      "usuario"};
    qsizetype anterior = -1;
    for (const char* c : claves) {
        // The surrounding quote and colon stop "llave" from matching inside "llaveGuardada" or
        // "llaveID". The rising positions prove the key order.
        const qsizetype pos = texto.indexOf(QByteArray("\"") + c + "\":");
        ASSERT_GE(pos, 0) << c;
        EXPECT_GT(pos, anterior) << c;
        anterior = pos;
    }
    EXPECT_EQ(texto.indexOf("llaveID"), -1);
    EXPECT_TRUE(texto.contains("\"puerto\":22"));
    EXPECT_TRUE(texto.contains("\"alArrancar\":false"));
    EXPECT_TRUE(texto.contains(textoUUID(s.id).toUtf8()));

    s.llaveID = QUuid::createUuid();
    texto = jsonDe(s);
    EXPECT_TRUE(texto.contains("\"llaveID\":\"" + textoUUID(*s.llaveID).toUtf8() + "\""));
    // UUIDs are always written in uppercase.
    EXPECT_EQ(textoUUID(*s.llaveID), textoUUID(*s.llaveID).toUpper());
}

// The bytes of a stored server, as every version has written them: other readers and the
// cache of encoded records rely on them staying the same.
TEST(Servidor, WrittenFormByteForByte) {
    // The id is given in lowercase, but idTexto expects uppercase output.
    const QUuid id(QStringLiteral("01234567-89ab-cdef-0123-456789abcdef"));
    const QByteArray idTexto = "01234567-89AB-CDEF-0123-456789ABCDEF";
    Servidor llano;
    llano.id = id;
    llano.nombre = QStringLiteral("servidor-1");
    llano.host = QStringLiteral("host1.ejemplo.mx");
    llano.usuario = QStringLiteral("root");
    llano.grupo = QStringLiteral("Producción");
    llano.notas = QStringLiteral("Réplica 3 del clúster");
    llano.modificado = Fecha{700000001.0};

    // raro sets every field away from its default. Its texts hold characters that need escaping,
    // astral-plane characters and a slash.
    Servidor raro = llano;
    raro.nombre = QStringLiteral("Árbol \"uno\"\t\\ ✓ 𝄞/");
    raro.comando = QStringLiteral("htop\u0001\u001f\u007f\b\f");
    raro.notas = QStringLiteral("línea 1\nlínea 2\r\n");
    raro.puerto = -5;
    raro.llaveID = QUuid(QStringLiteral("fedcba98-7654-3210-fedc-ba9876543210"));
    raro.conContrasena = raro.llaveGuardada = raro.esLocal = raro.sesionViva = raro.alArrancar = true;
    raro.color = QStringLiteral("ff0000");
    raro.llave = QStringLiteral("~/.ssh/id_ed25519");
    raro.salto = QStringLiteral("bastion");
    raro.carpeta = QStringLiteral("~/x");
    raro.shell = QStringLiteral("/bin/bash");
    raro.modificado = Fecha{790123456.789};

    const QByteArray llaveRaro = "\"llave\":\"~/.ssh/id_ed25519\",\"llaveGuardada\":true,"
                                 "\"llaveID\":\"FEDCBA98-7654-3210-FEDC-BA9876543210\",";
    // Escaping rules shown here: quote, backslash, tab, newline and carriage return use short
    // escapes, and "/", accented letters and "𝄞" are written raw.
    const QByteArray colaRaro = "\"nombre\":\"Árbol \\\"uno\\\"\\t\\\\ ✓ 𝄞/\",\"notas\":\"línea 1\\nlínea 2\\r\\n\","
                                "\"puerto\":-5,\"salto\":\"bastion\",\"sesionViva\":true,\"shell\":\"/bin/bash\","
                                "\"usuario\":\"root\"}";
    const QByteArray cabezaRaro = "{\"alArrancar\":true,\"carpeta\":\"~/x\",\"color\":\"ff0000\","
                                  "\"comando\":\"htop\\u0001\\u001f\x7f\\b\\f\",\"conContrasena\":true,\"esLocal\":true,"
                                  "\"grupo\":\"Producción\",\"host\":\"host1.ejemplo.mx\",\"id\":\"" + idTexto + "\",";
    // Both helpers take the record by value and return a modified copy, leaving llano and raro
    // unchanged.
    auto conFecha = [](Servidor s, double seg) {
        s.modificado = Fecha{seg};
        return s;
    };
    auto conPuerto = [](Servidor s, qint64 p) {
        s.puerto = p;
        return s;
    };
    // Number formatting. An integral date drops its fraction (700000001), and other dates use the
    // shortest digits that read back the same (0.1+0.2 gives 0.30000000000000004). Exponents
    // appear at 1e+300 and 1e-09, and -0.0 is written as 0. 2^60 prints as 1152921504606847000
    // while 2^53 prints exactly. The port 9007199254740993, past double precision, stays exact, so
    // ports are written as integers.
    const std::vector<std::pair<Servidor, QByteArray>> casos = {
        {llano,
         "{\"alArrancar\":false,\"carpeta\":\"\",\"color\":\"\",\"comando\":\"\",\"conContrasena\":false,\"esLocal\":false,"
         "\"grupo\":\"Producción\",\"host\":\"host1.ejemplo.mx\",\"id\":\"" + idTexto + "\",\"llave\":\"\","
         "\"llaveGuardada\":false,\"modificado\":700000001,\"nombre\":\"servidor-1\",\"notas\":\"Réplica 3 del clúster\","
         "\"puerto\":22,\"salto\":\"\",\"sesionViva\":false,\"shell\":\"\",\"usuario\":\"root\"}"},
        {raro, cabezaRaro + llaveRaro + "\"modificado\":790123456.789," + colaRaro},
        {conFecha(raro, 0.1 + 0.2), cabezaRaro + llaveRaro + "\"modificado\":0.30000000000000004," + colaRaro},
        {conFecha(raro, 1e300), cabezaRaro + llaveRaro + "\"modificado\":1e+300," + colaRaro},
        {conFecha(raro, -3e15), cabezaRaro + llaveRaro + "\"modificado\":-3000000000000000," + colaRaro},
        {conFecha(raro, 1e-9), cabezaRaro + llaveRaro + "\"modificado\":1e-09," + colaRaro},
        {conFecha(raro, 1152921504606846976.0), cabezaRaro + llaveRaro + "\"modificado\":1152921504606847000," + colaRaro},
        {conFecha(raro, 9007199254740992.0), cabezaRaro + llaveRaro + "\"modificado\":9007199254740992," + colaRaro},
        {conFecha(raro, -0.0), cabezaRaro + llaveRaro + "\"modificado\":0," + colaRaro},
        {conPuerto(llano, 9007199254740993),
         "{\"alArrancar\":false,\"carpeta\":\"\",\"color\":\"\",\"comando\":\"\",\"conContrasena\":false,\"esLocal\":false,"
         "\"grupo\":\"Producción\",\"host\":\"host1.ejemplo.mx\",\"id\":\"" + idTexto + "\",\"llave\":\"\","
         "\"llaveGuardada\":false,\"modificado\":700000001,\"nombre\":\"servidor-1\",\"notas\":\"Réplica 3 del clúster\","
         "\"puerto\":9007199254740993,\"salto\":\"\",\"sesionViva\":false,\"shell\":\"\",\"usuario\":\"root\"}"},
    };
    // Comparing as std::string makes gtest print both byte strings on a mismatch.
    for (const auto& [s, esperado] : casos) EXPECT_EQ(jsonDe(s).toStdString(), esperado.toStdString());
    // Every field of the record's object is written: a field added to one and not the other
    // would be lost at the next save.
    for (const Servidor& s : {llano, raro}) {
        // Parsing the written bytes must give the same key set as aJson. It must also read back
        // identico, meaning exact text, not just canonically equal.
        const QJsonObject escrito = QJsonDocument::fromJson(jsonDe(s)).object();
        EXPECT_EQ(escrito.keys(), s.aJson().keys());
        EXPECT_EQ(Servidor::desdeJson(escrito).value_or(Servidor{}).identico(s), true);
    }
    // A date that no JSON number can hold is never written.
    EXPECT_TRUE(jsonDe(conFecha(llano, std::nan(""))).isEmpty());
}

// Grupo's constructor takes a name and a date. Fragmento escapes quotes and newlines the same way.
// Llave keys are sorted, and ASSERT_GT against -1 also proves each key is present.
TEST(Registros, WrittenFormsAndKeyOrder) {
    Grupo g(QStringLiteral("Web"), Fecha{1.5});
    EXPECT_EQ(jsonDe(g), "{\"id\":\"" + textoUUID(g.id).toUtf8() + "\",\"modificado\":1.5,\"nombre\":\"Web\"}");
    Fragmento f;
    f.modificado = Fecha{-2};
    f.nombre = QStringLiteral("disco");
    f.texto = QStringLiteral("df -h \"/\"\n");
    EXPECT_EQ(jsonDe(f), "{\"id\":\"" + textoUUID(f.id).toUtf8() +
                             "\",\"modificado\":-2,\"nombre\":\"disco\",\"texto\":\"df -h \\\"/\\\"\\n\"}");
    Llave k;
    const QByteArray t = jsonDe(k);
    const char* claves[] = {"comentario", "conFrase", "huella", "id", "modificado", "nombre", "notas", "publica", "tipo"};
    qsizetype anterior = -1;
    for (const char* c : claves) {
        const qsizetype pos = t.indexOf(QByteArray("\"") + c + "\":");
        ASSERT_GT(pos, anterior) << c;
        anterior = pos;
    }
}

// What is written reads back equal, dates to the last bit included.
TEST(Registros, RoundTripComparesEqual) {
    Servidor s;
    s.nombre = QStringLiteral("Árbol \"uno\"\t\\ ✓ 𝄞");
    s.host = QStringLiteral("10.0.0.1");
    s.usuario = QStringLiteral("root");
    s.puerto = -5;
    s.grupo = QStringLiteral("Prod");
    s.llaveID = QUuid::createUuid();
    s.llave = QStringLiteral("~/.ssh/id_ed25519");
    s.salto = QStringLiteral("bastion");
    s.comando = QStringLiteral("htop\u0001");
    s.notas = QStringLiteral("línea 1\nlínea 2\r\n");
    s.conContrasena = s.llaveGuardada = s.esLocal = s.sesionViva = s.alArrancar = true;
    s.color = QStringLiteral("ff0000");
    s.carpeta = QStringLiteral("~/x");
    s.shell = QStringLiteral("/bin/bash");
    // Dates across many magnitudes must survive write and read bit for bit. The result is checked
    // with ==, with identico and against aJson.
    for (double seg : {0.0, 1.0, -1.0, 790123456.789012345, 1e-9, 0.1 + 0.2, 123456789012.5, 3e15, 1e300}) {
        s.modificado = Fecha{seg};
        const QJsonDocument doc = QJsonDocument::fromJson(jsonDe(s));
        ASSERT_TRUE(doc.isObject()) << seg;
        auto leido = Servidor::desdeJson(doc.object());
        ASSERT_TRUE(leido) << seg;
        EXPECT_EQ(*leido, s) << seg;
        EXPECT_TRUE(leido->identico(s)) << seg;
        EXPECT_EQ(doc.object(), s.aJson());
    }
    Llave k;
    k.nombre = QStringLiteral("mía");
    k.tipo = QStringLiteral("RSA 4096");
    k.huella = QStringLiteral("SHA256:abc");
    k.publica = QStringLiteral("ssh-rsa AAAA yo@aquí");
    k.comentario = QStringLiteral("yo@aquí");
    k.conFrase = true;
    k.notas = QStringLiteral("n");
    // Llave, Fragmento and Grupo round-trip through the same jsonDe and desdeJson path.
    auto kl = Llave::desdeJson(QJsonDocument::fromJson(jsonDe(k)).object());
    ASSERT_TRUE(kl);
    EXPECT_EQ(*kl, k);
    Fragmento f;
    f.texto = QStringLiteral("uptime");
    EXPECT_EQ(*Fragmento::desdeJson(QJsonDocument::fromJson(jsonDe(f)).object()), f);
    Grupo g(QStringLiteral("G"));
    EXPECT_EQ(*Grupo::desdeJson(QJsonDocument::fromJson(jsonDe(g)).object()), g);
}

// titulo prefers nombre, then comentario, then the first 20 characters of huella: "SHA256:" plus
// 13 more gives "SHA256:0123456789abc". resumen joins tipo and huella with " · " and drops
// whichever is empty.
TEST(Llave, TitleAndSummary) {
    Llave k;
    k.huella = QStringLiteral("SHA256:0123456789abcdefghij");
    EXPECT_EQ(k.titulo(), QStringLiteral("SHA256:0123456789abc"));
    EXPECT_EQ(k.resumen(), k.huella);
    k.comentario = QStringLiteral("yo@pc");
    EXPECT_EQ(k.titulo(), QStringLiteral("yo@pc"));
    k.nombre = QStringLiteral("trabajo");
    EXPECT_EQ(k.titulo(), QStringLiteral("trabajo"));
    k.tipo = QStringLiteral("ED25519");
    EXPECT_EQ(k.resumen(), QStringLiteral("ED25519 · SHA256:0123456789abcdefghij"));
    k.huella.clear();
    EXPECT_EQ(k.resumen(), QStringLiteral("ED25519"));
}
