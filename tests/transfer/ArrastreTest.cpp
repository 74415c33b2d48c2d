// The drag payload: its JSON, its format name, and how dropped data is read back.
#include "transfer/Arrastre.h"

#include "support/Apoyo.h"

#include <QDir>
#include <QJsonDocument>
#include <QMimeData>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Arrastre::Carga;
using Arrastre::Elemento;

TEST(Arrastre, FormatoEsElIdentificadorMasSftp) { EXPECT_EQ(Arrastre::tipo(), QStringLiteral("mx.pellmora.Pellmora.sftp")); }

// Quotes, backslashes and non-ASCII letters in paths must survive codificar and decodificar
// unchanged, and the two elements keep their order and their dir flags.
TEST(Arrastre, CargaIdaYVuelta) {
    const Carga c{QStringLiteral("0F0E0D0C-0B0A-0908-0706-050403020100"),
                  {Elemento{QStringLiteral("/home/ana/a \"b\" \\c"), false}, Elemento{QStringLiteral("/home/ana/ñandú"), true}}};
    const QByteArray json = c.codificar();
    // QJsonObject::keys() comes back sorted, so this checks that the object has exactly these two
    // keys and no others.
    EXPECT_EQ(QJsonDocument::fromJson(json).object().keys(), (QStringList{QStringLiteral("elementos"), QStringLiteral("origen")}));
    EXPECT_EQ(Carga::decodificar(json), c);

    struct Caso {
        const char* que;
        QByteArray json;
    };
    // A missing "dir" key is a failure, not a default of false, and "dir" must be a JSON Boolean;
    // 1 is rejected.
    const Caso rotos[] = {
        {"no dir key", R"({"origen":"local","elementos":[{"ruta":"/a"}]})"},
        {"dir not a Boolean", R"({"origen":"local","elementos":[{"ruta":"/a","dir":1}]})"},
        {"no origin", R"({"elementos":[]})"},
        {"elements not an array", R"({"origen":"local","elementos":{}})"},
        {"not JSON", "ruta=/a"},
    };
    for (const Caso& r : rotos) EXPECT_FALSE(Carga::decodificar(r.json)) << r.que;
    // Only a missing or mistyped known key fails the decode; extra keys pass.
    EXPECT_TRUE(Carga::decodificar(R"({"origen":"local","elementos":[],"extra":true})")) << "unknown keys are ignored";
}

TEST(Arrastre, DatosSoltadosSeLeenPorTipo) {
    apoyo::CarpetaTemporal tmp;
    QDir(tmp.ruta()).mkpath(QStringLiteral("carpeta"));
    ASSERT_TRUE(tmp.escribir(QStringLiteral("archivo"), "x"));
    const QUrl urlCarpeta = QUrl::fromLocalFile(tmp.archivo(QStringLiteral("carpeta")));
    const QUrl urlArchivo = QUrl::fromLocalFile(tmp.archivo(QStringLiteral("archivo")));
    const QUrl urlFalta = QUrl::fromLocalFile(tmp.archivo(QStringLiteral("no-existe")));

    // A local row: payload and file URL. A remote row: payload only.
    std::unique_ptr<QMimeData> filaLocal(Arrastre::proveedor(QStringLiteral("local"), {Elemento{urlArchivo.toLocalFile(), false}}, urlArchivo));
    // With no URL argument the data carries the payload alone, so a file manager gets nothing from
    // a remote row.
    std::unique_ptr<QMimeData> filaRemota(Arrastre::proveedor(QStringLiteral("ABC"), {Elemento{QStringLiteral("/srv/x"), true}}));
    // From a file manager: URLs only.
    QMimeData deFuera;
    deFuera.setUrls({urlCarpeta, urlFalta, QUrl(QStringLiteral("https://ejemplo.mx/x"))});
    QMimeData roto;
    // The data carries the payload's format but the payload lacks "dir", so cargas must skip it.
    roto.setData(Arrastre::tipo(), R"({"origen":"local","elementos":[{"ruta":"/a"}]})");
    QMimeData texto;
    texto.setText(QStringLiteral("/etc/passwd"));

    const QList<const QMimeData*> todos{filaLocal.get(), &roto, &deFuera, filaRemota.get(), &texto};
    // cargas keeps the order of the inputs and drops the malformed and URL-only data.
    EXPECT_EQ(Arrastre::cargas(todos),
              (QList<Carga>{Carga{QStringLiteral("local"), {Elemento{urlArchivo.toLocalFile(), false}}},
                            Carga{QStringLiteral("ABC"), {Elemento{QStringLiteral("/srv/x"), true}}}}));
    // The local row's URL is left out because that data already carries a payload. The https URL
    // is dropped, but a file URL whose file does not exist is kept.
    EXPECT_EQ(Arrastre::urls(todos), (QList<QUrl>{urlCarpeta, urlFalta}));
    EXPECT_EQ(filaLocal->urls(), QList<QUrl>{urlArchivo});

    // A target that takes payloads also takes plain files, as local payloads.
    EXPECT_EQ(Carga::importar(deFuera), (QList<Carga>{Carga{QStringLiteral("local"), {Elemento{urlCarpeta.toLocalFile(), true}}},
                                                      Carga{QStringLiteral("local"), {Elemento{urlFalta.toLocalFile(), false}}}}));
    // For data that carries a payload, importar gives the same result as cargas.
    EXPECT_EQ(Carga::importar(*filaRemota), Arrastre::cargas({filaRemota.get()}));
    EXPECT_TRUE(Carga::importar(texto).isEmpty());
}

TEST(Arrastre, ListaComoLaTraza) {
    // lista writes each string in double quotes, escapes inner quotes, and puts ", " between
    // items.
    EXPECT_EQ(Arrastre::lista({}), QStringLiteral("[]"));
    EXPECT_EQ(Arrastre::lista({QStringLiteral("a"), QStringLiteral("b \"c\"")}), QStringLiteral(R"(["a", "b \"c\""])"));
}

}  // namespace
