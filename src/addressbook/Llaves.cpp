// The key library of the address book: importing, saving and deleting keys, and the
// lookups that servers and screens use.
#include "addressbook/Keygen.h"
#include "addressbook/Libreta.h"
#include "addressbook/Llavero.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace {
// "TYPE BASE64" of a public-key line, without its comment.
QString sinComentario(const QString& publica) {
    return publica.section(QLatin1Char(' '), 0, 1, QString::SectionSkipEmpty);
}

// The library's entry for the key inspected: by its fingerprint, as any key; else, for a key
// that could not be opened, by the public part its format keeps in the clear, against the
// opened entries' public lines and the unopened entries' own bytes. Without this, a key taken
// once through the editor with its passphrase and once from ~/.ssh/config without it became
// two entries, one of them unusable.
std::optional<Llave> mismaLlave(const QList<Llave>& llaves, const Keygen::Datos_llave& d) {
    if (!d.huella.isEmpty()) {
        for (const Llave& k : llaves)
            if (k.huella == d.huella) return k;
    }
    const QString publica = d.cifrada ? d.publicaEnClaro : sinComentario(d.publica);
    if (publica.isEmpty()) return std::nullopt;
    for (const Llave& k : llaves)
        if (!k.huella.isEmpty() && sinComentario(k.publica) == publica) return k;
    for (const Llave& k : llaves) {
        if (!k.huella.isEmpty()) continue;
        const std::optional<QByteArray> suyos = Llavero::leerDatos(textoUUID(k.id) + QStringLiteral(".llave"));
        if (suyos && Keygen::publicaEnClaro(*suyos) == publica) return k;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Llave> Libreta::importarLlave(const QByteArray& datos, const QString& nombre, const QString& frase,
                                            FallaImporte* falla) {
    return importarInspeccionada(datos, Keygen::inspeccionar(datos, frase), nombre, frase, falla);
}

std::optional<Llave> Libreta::importarInspeccionada(const QByteArray& datos,
                                                    const std::optional<Keygen::Datos_llave>& datosLlave,
                                                    const QString& nombre, const QString& frase, FallaImporte* falla) {
    auto fallar = [&](FallaImporte f) -> std::optional<Llave> {
        if (falla) *falla = f;
        return std::nullopt;
    };
    if (falla) *falla = FallaImporte::Ninguna;
    if (!datosLlave) return fallar(FallaImporte::NoEsLlave);
    // A passphrase that does not open the key is refused rather than stored: ssh would be
    // handed it at every connection. Without one, an encrypted key is taken as it is, and ssh
    // asks for its passphrase in the terminal.
    if (datosLlave->cifrada && !frase.isEmpty()) return fallar(FallaImporte::NoAbre);
    if (std::optional<Llave> k = mismaLlave(llaves_, *datosLlave)) {
        // Held already, perhaps taken from this same file without its passphrase: the one
        // given now opens it (checked above), so it is kept, and the entry reads as opened.
        const QString id = textoUUID(k->id);
        if (!frase.isEmpty() && !datosLlave->cifrada && k->conFrase && !Llavero::leerDatos(id + QStringLiteral(".frase")) &&
            Llavero::leerDatos(id + QStringLiteral(".llave")) == datos &&
            Llavero::guardarDatos(id + QStringLiteral(".frase"), frase.toUtf8()) && k->huella.isEmpty()) {
            Llave leida = *k;
            leida.tipo = datosLlave->tipo;
            leida.huella = datosLlave->huella;
            leida.publica = datosLlave->publica;
            leida.comentario = datosLlave->comentario;
            guardar(leida);
            return llave(leida.id);
        }
        return k;
    }
    Llave k;
    k.nombre = recortarEspacios(nombre);
    k.tipo = datosLlave->tipo;
    k.huella = datosLlave->huella;
    k.publica = datosLlave->publica;
    k.comentario = datosLlave->comentario;
    k.conFrase = !frase.isEmpty() || datosLlave->cifrada;
    k.modificado = ahora();
    const QString id = textoUUID(k.id);
    if (!Llavero::guardarDatos(id + QStringLiteral(".llave"), datos)) return fallar(FallaImporte::Llavero);
    if (!frase.isEmpty()) Llavero::guardarDatos(id + QStringLiteral(".frase"), frase.toUtf8());
    QList<Llave> lista = llaves_;
    lista.append(k);
    fijarLlaves(std::move(lista));
    marcarPendiente(claveDe(k));
    return k;
}

int Libreta::importarLlavesDeSSH() {
    QDir ssh(QDir::home().filePath(QStringLiteral(".ssh")));
    if (!ssh.exists()) return 0;
    const QStringList nombres =
        ssh.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    int contadas = 0;
    for (const QString& n : nombres) {
        if (n.endsWith(QLatin1String(".pub")) || n == QLatin1String("known_hosts") || n == QLatin1String("config") ||
            n == QLatin1String("authorized_keys"))
            continue;
        const QString ruta = ssh.filePath(n);
        // Folders, sockets, pipes and devices hold no key (and a pipe would block the read).
        if (!QFileInfo(ruta).isFile()) continue;
        QFile f(ruta);
        if (!f.open(QIODevice::ReadOnly)) continue;
        // Read one byte past the limit: enough to tell a file that is too large.
        const QByteArray datos = f.read(Keygen::kTamanoMaximo);
        if (f.error() != QFileDevice::NoError || datos.size() >= Keygen::kTamanoMaximo) continue;
        QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString texto = d.decode(datos);
        if (d.hasError() || !texto.contains(QLatin1String("PRIVATE KEY"))) continue;
        // An encrypted key has no fingerprint to be recognised by: its bytes tell instead, or
        // every scan would add it once more.
        if (llaveConDatos(datos)) continue;
        const qsizetype antes = llaves_.size();
        importarLlave(datos, n, QString());
        if (llaves_.size() > antes) ++contadas;
    }
    return contadas;
}

std::optional<Llave> Libreta::llaveConDatos(const QByteArray& datos) const {
    for (const Llave& k : llaves_) {
        if (!k.huella.isEmpty()) continue;
        if (Llavero::leerDatos(textoUUID(k.id) + QStringLiteral(".llave")) == datos) return k;
    }
    return std::nullopt;
}

void Libreta::guardar(const Llave& dada) {
    Llave k = dada;
    k.modificado = ahora();
    QList<Llave> lista = llaves_;
    auto it = std::find_if(lista.begin(), lista.end(), [&](const Llave& x) { return x.id == k.id; });
    if (it != lista.end()) *it = k;
    else lista.append(k);
    fijarLlaves(std::move(lista));
    marcarPendiente(claveDe(k));
}

void Libreta::borrar(const Llave& dada) {
    // A copy: the key handed in may be an element of the list replaced below.
    const Llave k = dada;
    // Every server that used it is detached in one change of the list: a key shared by
    // thousands of entries is one save of the book, not one per entry.
    QList<Servidor> sinElla = servidores_;
    QStringList claves;
    for (Servidor& s : sinElla) {
        if (s.llaveID != k.id) continue;
        s.llaveID.reset();
        s.llave.clear();
        s.llaveGuardada = false;
        const QString propia = textoUUID(s.id);
        Llavero::borrar(propia + QStringLiteral(".llave"));
        quitarArchivoDeLlave(propia);
        s.modificado = ahora();
        claves << claveDe(s);
    }
    if (!claves.isEmpty()) {
        fijarServidores(std::move(sinElla));
        Q_EMIT marcadosPendientes(claves);
    }
    QList<Llave> lista = llaves_;
    lista.removeIf([&](const Llave& x) { return x.id == k.id; });
    fijarLlaves(std::move(lista));
    const QString id = textoUUID(k.id);
    Llavero::borrar(id + QStringLiteral(".llave"));
    Llavero::borrar(id + QStringLiteral(".frase"));
    quitarArchivoDeLlave(id);
    marcarBorrado(claveDe(k));
}

QList<Servidor> Libreta::servidores(const QUuid& conLlave) const {
    QList<Servidor> out;
    for (const Servidor& s : servidores_)
        if (s.llaveID == conLlave) out << s;
    return out;
}

std::optional<Llave> Libreta::llave(const std::optional<QUuid>& id) const {
    if (!id || id->isNull()) return std::nullopt;
    for (const Llave& k : llaves_)
        if (k.id == *id) return k;
    return std::nullopt;
}
