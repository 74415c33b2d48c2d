#pragma once
// What the transfer tests share: a client of the test sshd on a fresh remote folder, a
// wait for asynchronous operations, and a folder tree read into a comparable map. The
// sshd runs on this machine, so a remote folder is also a local path the test can read.
#include "addressbook/Libreta.h"
#include "addressbook/Modelos.h"
#include "platform/Comillas.h"
#include "support/Apoyo.h"
#include "support/ServidorSSH.h"
#include "transfer/ClienteSFTP.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace apoyo {

inline bool esperarHecho(const std::function<void(std::function<void()>)>& op, int ms = 60000) {
    bool listo = false;
    op([&listo] { listo = true; });
    return esperar([&listo] { return listo; }, ms);
}

// Relative path -> what is there: size and digest of a file, "<dir>", or "-> target" for
// a link (as written, not resolved).
inline std::map<std::string, std::string> arbol(const QString& carpeta) {
    std::map<std::string, std::string> r;
    QDirIterator it(carpeta, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo f = it.fileInfo();
        const std::string rel = QDir(carpeta).relativeFilePath(it.filePath()).toStdString();
        if (f.isSymLink()) {
            char destino[4096];
            const ssize_t n = ::readlink(QFile::encodeName(it.filePath()).constData(), destino, sizeof destino);
            r[rel] = "-> " + std::string(destino, size_t(n > 0 ? n : 0));
        } else if (f.isDir()) {
            r[rel] = "<dir>";
        } else {
            QFile a(it.filePath());
            QCryptographicHash h(QCryptographicHash::Sha1);
            if (a.open(QIODevice::ReadOnly)) h.addData(&a);
            r[rel] = std::to_string(f.size()) + " " + h.result().toHex().left(12).toStdString();
        }
    }
    return r;
}

// The test server as an address-book entry that logs in as "pmllave" with the key.
inline Servidor registroDe(const ServidorSSH& srv) {
    Servidor s;
    s.nombre = QStringLiteral("prueba %1").arg(srv.puerto());
    s.host = srv.host();
    s.puerto = srv.puerto();
    s.usuario = ServidorSSH::usuarioLlave();
    s.llave = srv.llavePrivada();
    return s;
}

// The test server saved in the shared book as "Prod", then changed through sync to run
// `comando`, which nobody here agreed to: the entry as it now stands.
inline Servidor cambiadoDesdeOtroEquipo(const ServidorSSH& srv, const QString& comando) {
    Servidor s = registroDe(srv);
    s.nombre = QStringLiteral("Prod");
    Libreta::compartida().guardar(s);
    Servidor movido = s;
    movido.comando = comando;
    Libreta::compartida().aplicarDesdeNube(movido);
    return movido;
}

// A fresh folder of "pmllave" on the test server, removed afterwards.
struct CarpetaRemota {
    const ServidorSSH& srv;
    QString ruta;
    explicit CarpetaRemota(const ServidorSSH& s) : srv(s) {
        ruta = ServidorSSH::casa(ServidorSSH::usuarioLlave()) + QStringLiteral("/t-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        correrComo(QStringLiteral("mkdir -p -- ") + Comillas::shell(ruta));
    }
    ~CarpetaRemota() {
        correrComo(QStringLiteral("chmod -R u+rwx -- ") + Comillas::shell(ruta) + QStringLiteral("; rm -rf -- ") + Comillas::shell(ruta));
        // What a test made there as root (the server's disk is this machine's) the account
        // cannot remove; rm, not QDir: a name that is not UTF-8 does not survive a QString.
        if (::geteuid() == 0 && QFileInfo::exists(ruta)) QProcess::execute(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), QStringLiteral("--"), ruta});
    }
    bool correrComo(const QString& orden) const { return srv.comando(ServidorSSH::usuarioLlave(), orden); }
    QString archivo(const QString& rel) const { return ruta + QLatin1Char('/') + rel; }
};

// What a test against the real server starts from, called from a fixture's SetUp: the shared
// test sshd with its wrappers, a fresh folder on it, and a client that has listed that folder.
// Without a test sshd the test is skipped.
inline void abrirRemota(std::unique_ptr<CarpetaRemota>& remota, std::unique_ptr<ClienteSFTP>& cliente) {
    ServidorSSH& srv = ServidorSSH::compartido();
    if (!srv.disponible()) GTEST_SKIP() << "no test sshd: " << srv.motivo().toStdString();
    srv.usarEnvolturas();
    remota = std::make_unique<CarpetaRemota>(srv);
    cliente = std::make_unique<ClienteSFTP>(registroDe(srv));
    ASSERT_TRUE(esperarHecho([&](auto h) { cliente->listar(remota->ruta, h); }));
}

// Children of this process, zombies included (every thread's list).
inline QSet<int> hijos() {
    QSet<int> r;
    for (const QString& t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/children").arg(t));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& p : f.readAll().split(' '))
            if (!p.trimmed().isEmpty()) r.insert(p.trimmed().toInt());
    }
    return r;
}

// Processes anywhere whose command line holds `marca` (grandchildren are reparented, and
// the test server's processes run on this machine too).
inline int conMarca(const QString& marca) {
    int n = 0;
    for (const QString& p : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool num = false;
        p.toInt(&num);
        if (!num) continue;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(p));
        if (f.open(QIODevice::ReadOnly) && f.readAll().replace('\0', ' ').contains(marca.toUtf8())) ++n;
    }
    return n;
}

// The folders uploads and copies work in inside `carpeta` (".pellmora-…").
inline QStringList enObra(const QString& carpeta) {
    return QDir(carpeta).entryList({QStringLiteral(".pellmora-*")},
                                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The live processes of this machine whose command line holds `marca`, or that hold a file
// open below the folder `carpeta`, with all their descendants. Zombies count as gone.
inline QSet<int> procesosDe(const QString& marca, const QString& carpeta) {
    QSet<int> r;
    QHash<int, QList<int>> hijosDe;
    for (const QString& n : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool num = false;
        const int pid = n.toInt(&num);
        if (!num) continue;
        QFile st(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!st.open(QIODevice::ReadOnly)) continue;
        const QByteArray t = st.readAll();
        const QList<QByteArray> campos = t.mid(t.lastIndexOf(')') + 2).split(' ');
        if (campos.value(0) == "Z") continue;
        hijosDe[campos.value(1).toInt()] << pid;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (f.open(QIODevice::ReadOnly) && f.readAll().replace('\0', ' ').contains(marca.toUtf8())) r.insert(pid);
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(carpeta + QLatin1Char('/'))) r.insert(pid);
    }
    QList<int> pendientes(r.begin(), r.end());
    while (!pendientes.isEmpty())
        for (int h : hijosDe.value(pendientes.takeLast()))
            if (!r.contains(h)) {
                r.insert(h);
                pendientes << h;
            }
    return r;
}

inline bool vivo(int pid) {
    QFile st(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!st.open(QIODevice::ReadOnly)) return false;
    const QByteArray t = st.readAll();
    return t.mid(t.lastIndexOf(')') + 2, 1) != "Z";
}

// A throwaway ed25519 key protected by `frase`, made by ssh-keygen at `archivo` and
// authorised for `usuario` on `srv`: its private file's bytes, or nothing.
inline std::optional<QByteArray> llaveConFraseAutorizada(ServidorSSH& srv, const QString& usuario, const QString& archivo,
                                                         const QString& frase, const QString& comentario) {
    if (correr(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                       QStringLiteral("-N"), frase, QStringLiteral("-C"), comentario, QStringLiteral("-f"), archivo})
            .estado != 0)
        return std::nullopt;
    QFile pub(archivo + QStringLiteral(".pub")), priv(archivo);
    if (!pub.open(QIODevice::ReadOnly) || !priv.open(QIODevice::ReadOnly)) return std::nullopt;
    if (!srv.autorizar(usuario, QString::fromUtf8(pub.readAll()).trimmed())) return std::nullopt;
    return priv.readAll();
}

}  // namespace apoyo
