#pragma once
// The app installed as a user installs it (`cmake --install` under a temporary prefix of its
// own), with its allowed-signers file "firmantes" replaced by a release key made now, and the
// releases a test publishes: tiny archives of a next version whose executable is a stand-in
// script that only records that it was started, signed with that key (or another one).
#include "support/Apoyo.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace apoyo {

class CopiaInstalada {
public:
    CopiaInstalada();
    // Empty when the copy is ready; else why not.
    const QString& falla() const { return falla_; }
    // The installed folder, <tmp>/pellmora.
    QString prefijo() const { return tmp_.archivo(QStringLiteral("pellmora")); }
    QString carpeta() const { return tmp_.ruta(); }

    struct Publicacion {
        QByteArray archivo;
        QByteArray firma;
        QString sha256;
    };
    // What a release holds besides its stand-in executable, and how it is signed.
    struct Contenido {
        qint64 build = 0;          // in share/pellmora/version.json, with the version
        bool llaveAjena = false;   // signed with a key that "firmantes" does not list
        bool sinVersion = false;   // no version.json at all
        QString carpetaExtra;      // one more top-level folder (with a file in it)
        QString enlace;            // a symbolic link to "/etc" at this path under share/pellmora/
    };
    // A release of `version`: share/pellmora/version holds its version text, and its
    // bin/pellmora writes "arrancada" beside that file when started. Signed with the release
    // key, or with a key that "firmantes" does not list.
    Publicacion publicar(const QString& version, const Contenido& contenido);
    Publicacion publicar(const QString& version, qint64 build, bool llaveAjena = false) {
        return publicar(version, Contenido{build, llaveAjena});
    }
    // A signature of these bytes, as a release is signed: with the release key, or with a key
    // that "firmantes" does not list.
    QByteArray firmar(const QByteArray& archivo, bool llaveAjena);
    // The feed entry of a release, served at `archivo`.
    static QJsonObject entrada(const QString& version, qint64 build, const QString& archivo, const Publicacion& p);
    static QByteArray feed(const QList<QJsonObject>& entradas);

    // The marker files a release leaves in the installed folder.
    QString marca() const { return prefijo() + QStringLiteral("/share/pellmora/version"); }
    QString arrancada() const { return prefijo() + QStringLiteral("/share/pellmora/arrancada"); }
    // What else lies beside the installed folder (a private folder left behind would show here).
    QStringList vecinos() const;

private:
    QString llave(bool ajena);
    // The signature ssh-keygen makes of the file at `ruta` (beside it, as `ruta`.sig).
    QByteArray firmarRuta(const QString& ruta, bool llaveAjena);

    CarpetaTemporal tmp_;
    QString falla_;
    int publicadas_ = 0;
    int firmados_ = 0;
};

}  // namespace apoyo
