// The desktop entry a copy of the app writes for itself: copies laid out as `cmake --install`
// lays them, in folders of their own and under prefixes the desktop searches.
#include "platform/Lanzador.h"
#include "support/Apoyo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// The entry as installed, with bare command and icon names; registrar is expected to turn Exec,
// TryExec and Icon into absolute paths in the user's copy.
const QByteArray kEntrada =
    "[Desktop Entry]\nType=Application\nName=Pellmora\nExec=pellmora\nTryExec=pellmora\nIcon=mx.pellmora.Pellmora\n";

// A copy installed under `prefijo`: its executable, entry and icon.
QString instalar(const QString& prefijo, const QByteArray& entrada = kEntrada) {
    // The icon's place under share/icons/hicolor/scalable/apps is where the first test expects
    // Icon to point, relative to the prefix.
    for (const char* sub : {"bin", "share/applications", "share/icons/hicolor/scalable/apps", "share/pellmora"})
        QDir().mkpath(prefijo + QLatin1Char('/') + QLatin1String(sub));
    auto poner = [](const QString& ruta, const QByteArray& datos) {
        QFile f(ruta);
        // Truncate lets a second instalar over the same prefix replace the entry whole, as the
        // update step needs.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(datos);
    };
    poner(prefijo + QStringLiteral("/bin/pellmora"), "#!/bin/sh\n");
    poner(prefijo + QStringLiteral("/share/applications/mx.pellmora.Pellmora.desktop"), entrada);
    poner(prefijo + QStringLiteral("/share/icons/hicolor/scalable/apps/mx.pellmora.Pellmora.svg"), "<svg/>");
    // The executable path is what each test hands to registrar as the running copy.
    return prefijo + QStringLiteral("/bin/pellmora");
}


// Returns the text after the first line that starts with "nombre=". For example, Exec in
// "Name=P\nExec=/a" gives "/a".
QString clave(const QString& entrada, const QString& nombre) {
    for (const QString& l : entrada.split(QLatin1Char('\n')))
        if (l.startsWith(nombre + QLatin1Char('='))) return l.mid(nombre.size() + 1);
    // A key that is missing gives a marker that no expected value equals, so an absent key fails
    // the check instead of matching an empty one.
    return QStringLiteral("<none>");
}

}  // namespace

TEST(Lanzador, ACopyInAFolderOfItsOwnRegistersItselfForTheUserAndKeepsTheEntryCurrent) {
    apoyo::CarpetaTemporal tmp;
    const QString usuario = tmp.archivo(QStringLiteral("datos"));
    // opt/pellmora lies under neither of these prefixes, so the copy counts as one in a folder of
    // its own.
    const QStringList sistema{tmp.archivo(QStringLiteral("usr/share")), QStringLiteral("/usr/share")};
    const QString archivo = Lanzador::archivoUsuario(usuario);
    EXPECT_EQ(archivo, usuario + QStringLiteral("/applications/mx.pellmora.Pellmora.desktop"));

    // First start: the user's entry names this copy's executable and icon by absolute path.
    const QString exe = instalar(tmp.archivo(QStringLiteral("opt/pellmora")));
    EXPECT_EQ(Lanzador::registrar(exe, usuario, sistema), Lanzador::Resultado::escrito);
    const QString escrita = apoyo::leerTexto(archivo);
    EXPECT_EQ(clave(escrita, QStringLiteral("Exec")), exe);
    EXPECT_EQ(clave(escrita, QStringLiteral("TryExec")), exe);
    EXPECT_EQ(clave(escrita, QStringLiteral("Icon")),
              tmp.archivo(QStringLiteral("opt/pellmora/share/icons/hicolor/scalable/apps/mx.pellmora.Pellmora.svg")));
    EXPECT_EQ(clave(escrita, QStringLiteral("Name")), QStringLiteral("Pellmora"));
    EXPECT_TRUE(escrita.startsWith(QStringLiteral("[Desktop Entry]\n")));

    // The next start leaves it as it is.
    EXPECT_EQ(Lanzador::registrar(exe, usuario, sistema), Lanzador::Resultado::alDia);

    // An update that changed the installed entry rewrites it.
    instalar(tmp.archivo(QStringLiteral("opt/pellmora")), kEntrada + "Comment=Nueva\n");
    // The executable path is unchanged, so registrar must compare what it would write with the
    // user's file rather than only the path.
    EXPECT_EQ(Lanzador::registrar(exe, usuario, sistema), Lanzador::Resultado::escrito);
    EXPECT_EQ(clave(apoyo::leerTexto(archivo), QStringLiteral("Comment")), QStringLiteral("Nueva"));

    // The copy moved to a folder whose name needs quoting: the entry follows it.
    QDir().rename(tmp.archivo(QStringLiteral("opt/pellmora")), tmp.archivo(QStringLiteral("mis apps")));
    const QString movido = tmp.archivo(QStringLiteral("mis apps/bin/pellmora"));
    EXPECT_EQ(Lanzador::registrar(movido, usuario, sistema), Lanzador::Resultado::escrito);
    // The space forces quotes on Exec. TryExec is a plain path and stays unquoted.
    EXPECT_EQ(clave(apoyo::leerTexto(archivo), QStringLiteral("Exec")), QLatin1Char('"') + movido + QLatin1Char('"'));
    EXPECT_EQ(clave(apoyo::leerTexto(archivo), QStringLiteral("TryExec")), movido);
}

TEST(Lanzador, ASystemPrefixOrABuildFolderWritesNothing) {
    apoyo::CarpetaTemporal tmp;
    const QString usuario = tmp.archivo(QStringLiteral("datos"));
    // Its share, tmp/usr/share, is the system folder passed to registrar in the loop.
    const QString exeSistema = instalar(tmp.archivo(QStringLiteral("usr")));
    // This prefix's share is tmp/share, which this case also passes as the user's data folder.
    const QString exeUsuario = instalar(tmp.ruta());  // its share is the user's own data folder below
    QDir().mkpath(tmp.archivo(QStringLiteral("build")));
    struct Caso {
        const char* nombre;
        QString exe;
        QString usuario;
        Lanzador::Resultado esperado;
    };
    const Caso casos[] = {
        {"a prefix in the system's data folders", exeSistema, usuario, Lanzador::Resultado::sistema},
        {"a prefix whose share is the user's data folder", exeUsuario, tmp.archivo(QStringLiteral("share")),
         Lanzador::Resultado::sistema},
        {"a build folder", tmp.archivo(QStringLiteral("build/pellmora")), usuario, Lanzador::Resultado::sinInstalar},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Read before and after; an unchanged result shows that registrar wrote nothing.
        const QString antes = apoyo::leerTexto(Lanzador::archivoUsuario(c.usuario));
        // The system folder ends in a slash here, and a match is still expected.
        EXPECT_EQ(Lanzador::registrar(c.exe, c.usuario, {tmp.archivo(QStringLiteral("usr/share/"))}), c.esperado);
        EXPECT_EQ(apoyo::leerTexto(Lanzador::archivoUsuario(c.usuario)), antes);
    }
}

TEST(Lanzador, APathBecomesOneArgumentOfTheExecLine) {
    const std::pair<const char*, const char*> casos[] = {
        {"/opt/pellmora/bin/pellmora", "/opt/pellmora/bin/pellmora"},
        {"/home/ana/mis apps/bin/pellmora", "\"/home/ana/mis apps/bin/pellmora\""},
        {"/x/a\"b$c`d\\e/pellmora", "\"/x/a\\\"b\\$c\\`d\\\\e/pellmora\""},
        {"/x/100%/pellmora", "/x/100%%/pellmora"},
    };
    for (const auto& [ruta, exec] : casos)
        EXPECT_EQ(Lanzador::argumentoExec(QString::fromUtf8(ruta)), QString::fromUtf8(exec)) << ruta;
}
