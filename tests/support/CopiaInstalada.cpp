/*
 * Builds a user-style installation of the app in a private temporary folder and makes signed
 * release archives for update tests. The constructor runs the install, then overwrites the
 * installed signers file with a line built from the signer name, the signature namespace and the
 * public half of a key that llave creates on first use. Any failure lands in falla_, which no
 * later call clears. publicar lays out a tree in a numbered folder, tars it and signs the archive
 * through firmarRuta, which shares its lazily made keys with firmar. entrada and feed then wrap
 * the results as the feed JSON.
 */
#include "support/CopiaInstalada.h"

#include "platform/Actualizador.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace apoyo {

CopiaInstalada::CopiaInstalada() {
    // The build folder is taken as the one holding the built executable, and the install gets
    // 120000 ms instead of correr's default 30000.
    const QString build = QFileInfo(ejecutablePellmora()).absolutePath();
    const Resultado r = correr(QStringLiteral("cmake"), {QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefijo()},
                               QProcessEnvironment::systemEnvironment(), {}, 120000);
    // Any status but 0 stops here, including the -1 of a run that timed out or did not exit
    // normally, and both output streams go into the reason.
    if (r.estado != 0) {
        falla_ = QStringLiteral("cmake --install: ") + QString::fromLocal8Bit(r.errores + r.salida);
        return;
    }
    // llave(false) makes the release key on its first call, so this signers line and every later
    // signature with llaveAjena false use the same pair.
    const QString publica = llave(false) + QStringLiteral(".pub");
    QFile pub(publica);
    if (!pub.open(QIODevice::ReadOnly)) {
        falla_ = QStringLiteral("no release key");
        return;
    }
    // The line follows the allowed-signers layout: the principal, a namespaces option limited to
    // the updater's namespace, then the public key line as read from the .pub file.
    const QByteArray linea = Actualizador::firmante().toUtf8() + " namespaces=\"" + Actualizador::espacioFirma().toUtf8() +
                             "\" " + pub.readAll();
    QFile firmantes(prefijo() + QStringLiteral("/share/pellmora/firmantes"));
    // Only a file that already exists in the installed tree is replaced, so an install that lacks
    // it is reported rather than given a new one; a short write also fails.
    if (!firmantes.exists() || !firmantes.open(QIODevice::WriteOnly | QIODevice::Truncate) || firmantes.write(linea) != linea.size())
        falla_ = QStringLiteral("the installed copy has no firmantes to replace");
}

QString CopiaInstalada::llave(bool ajena) {
    // Each key has a fixed file name and is made only while that file is absent, so repeated calls
    // reuse it; -N with an empty argument gives it no passphrase.
    const QString ruta = tmp_.archivo(ajena ? QStringLiteral("llave-ajena") : QStringLiteral("llave-versiones"));
    if (!QFileInfo::exists(ruta)) {
        const Resultado r = correr(QStringLiteral("/usr/bin/ssh-keygen"),
                                   {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                                    QString(), QStringLiteral("-C"), QStringLiteral("prueba"), QStringLiteral("-f"), ruta});
        // This can set falla_ after the constructor succeeded, so checking falla() after
        // publishing also catches key failures.
        if (r.estado != 0) falla_ = QStringLiteral("ssh-keygen: ") + QString::fromLocal8Bit(r.errores);
    }
    return ruta;
}

CopiaInstalada::Publicacion CopiaInstalada::publicar(const QString& version, const Contenido& contenido) {
    const bool llaveAjena = contenido.llaveAjena;
    // Each release gets its own numbered folder (publicacion-1, publicacion-2, ...), so releases
    // published in one test never overwrite each other.
    const QString raiz = tmp_.archivo(QStringLiteral("publicacion-") + QString::number(++publicadas_));
    QDir().mkpath(raiz + QStringLiteral("/arbol/bin"));
    QDir().mkpath(raiz + QStringLiteral("/arbol/share/pellmora"));
    // The plain version file is written even when sinVersion is set; only version.json is left
    // out.
    QFile marca(raiz + QStringLiteral("/arbol/share/pellmora/version"));
    marca.open(QIODevice::WriteOnly);
    marca.write(version.toUtf8());
    marca.close();
    if (!contenido.sinVersion) {
        QFile propia(raiz + QStringLiteral("/arbol/share/pellmora/version.json"));
        propia.open(QIODevice::WriteOnly);
        // QJsonObject orders its keys, so version 2.0 with build 7 is written as
        // {"build":7,"version":"2.0"}.
        propia.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("build"), contenido.build}})
                         .toJson(QJsonDocument::Compact));
    }
    // Only the names in arriba are archived, so the top level of the tar holds exactly bin, share
    // and the optional extra folder.
    QStringList arriba{QStringLiteral("bin"), QStringLiteral("share")};
    if (!contenido.carpetaExtra.isEmpty()) {
        QDir().mkpath(raiz + QStringLiteral("/arbol/") + contenido.carpetaExtra);
        QFile extra(raiz + QStringLiteral("/arbol/") + contenido.carpetaExtra + QStringLiteral("/extra.conf"));
        extra.open(QIODevice::WriteOnly);
        extra.write("x\n");
        arriba << contenido.carpetaExtra;
    }
    if (!contenido.enlace.isEmpty())
        QFile::link(QStringLiteral("/etc"), raiz + QStringLiteral("/arbol/share/pellmora/") + contenido.enlace);
    QFile exe(raiz + QStringLiteral("/arbol/bin/pellmora"));
    exe.open(QIODevice::WriteOnly);
    // The script locates itself from $0, so it writes its process id into share/pellmora/arrancada
    // of whichever tree it was started from.
    exe.write("#!/bin/sh\necho \"$$\" > \"$(dirname \"$0\")/../share/pellmora/arrancada\"\n");
    exe.close();
    exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                       QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString archivo = raiz + QStringLiteral("/pellmora.tar.gz");
    correr(QStringLiteral("/usr/bin/tar"), QStringList{QStringLiteral("-c"), QStringLiteral("-z"), QStringLiteral("-f"), archivo,
                                                       QStringLiteral("-C"), raiz + QStringLiteral("/arbol")} + arriba);
    Publicacion p;
    QFile a(archivo);
    if (a.open(QIODevice::ReadOnly)) p.archivo = a.readAll();
    p.firma = firmarRuta(archivo, llaveAjena);
    // The hash is taken of the bytes read back, in lowercase hex; when no archive could be read,
    // archivo is empty and this is the hash of zero bytes.
    p.sha256 = QString::fromLatin1(QCryptographicHash::hash(p.archivo, QCryptographicHash::Sha256).toHex());
    return p;
}

QByteArray CopiaInstalada::firmar(const QByteArray& archivo, bool llaveAjena) {
    // Each call writes to a new numbered file, so every signature ssh-keygen makes has its own
    // .sig beside its input; a failed write returns an empty signature.
    const QString ruta = tmp_.archivo(QStringLiteral("publicacion-firmada-") + QString::number(++firmados_));
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly) || f.write(archivo) != archivo.size()) return {};
    f.close();
    return firmarRuta(ruta, llaveAjena);
}

QByteArray CopiaInstalada::firmarRuta(const QString& ruta, bool llaveAjena) {
    // The result is read back from ruta.sig and is empty when signing left no such file.
    correr(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-Y"), QStringLiteral("sign"), QStringLiteral("-f"),
                                                   llave(llaveAjena), QStringLiteral("-n"), Actualizador::espacioFirma(), ruta});
    QFile s(ruta + QStringLiteral(".sig"));
    return s.open(QIODevice::ReadOnly) ? s.readAll() : QByteArray();
}

QJsonObject CopiaInstalada::entrada(const QString& version, qint64 build, const QString& archivo, const Publicacion& p) {
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("build"), build},
                       {QStringLiteral("archivo"), archivo},
                       {QStringLiteral("tamano"), p.archivo.size()},
                       {QStringLiteral("sha256"), p.sha256},
                       {QStringLiteral("firma"), QString::fromUtf8(p.firma)},
                       {QStringLiteral("notas"), QStringLiteral("Arreglos varios.")}};
}

QByteArray CopiaInstalada::feed(const QList<QJsonObject>& entradas) {
    QJsonArray a;
    for (const QJsonObject& e : entradas) a.append(e);
    // The entries keep the caller's order under the single key versiones.
    return QJsonDocument(QJsonObject{{QStringLiteral("versiones"), a}}).toJson();
}

QStringList CopiaInstalada::vecinos() const {
    QStringList r;
    // Hidden entries count too. The installed folder, both keys with their .pub files and every
    // publicacion- entry (publicacion-firmada- files and their .sig included) are skipped, so
    // whatever is left was placed there by something else.
    for (const QString& n : QDir(carpeta()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (n != QLatin1String("pellmora") && !n.startsWith(QLatin1String("llave-")) && !n.startsWith(QLatin1String("publicacion-")))
            r << n;
    return r;
}

}  // namespace apoyo
