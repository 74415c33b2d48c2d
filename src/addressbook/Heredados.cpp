// What this machine holds for an entry beyond what its synced record says. A twin merge keeps
// one of two alike entries and passes this machine's secrets of the other to it; the one that
// stays was often made on another machine, where it had none, so its record says so, and that
// record is what every machine reads. Its flags cannot change here: they would reach the other
// machines, which would then look for a password or key they never had. The other way round
// too: a password saved on another machine sets the record's flag here, where the keyring
// holds none.
#include "addressbook/Libreta.h"

#include "addressbook/Direcciones.h"
#include "addressbook/Llavero.h"
#include "platform/Escritor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {
// One small entry per merged server.
constexpr qint64 kTamanoMaximo = 4 * 1024 * 1024;

QString archivoHeredados(const QString& carpeta) { return QDir(carpeta).filePath(QStringLiteral("heredados.json")); }
}  // namespace

void Libreta::cargarHeredados() {
    heredados_.clear();
    QFile f(archivoHeredados(carpetaDeDatos()));
    // Unreadable is the same as absent: the entries go by their records, as they did before.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kTamanoMaximo) return;
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(kTamanoMaximo));
    const QJsonObject o = doc.object();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QUuid id = QUuid::fromString(it.key());
        if (id.isNull() || !it.value().isObject()) continue;
        const QJsonObject e = it.value().toObject();
        Heredado h;
        h.contrasena = e.value(QStringLiteral("contrasena")).toBool();
        h.llaveGuardada = e.value(QStringLiteral("llaveGuardada")).toBool();
        if (const QUuid k = QUuid::fromString(e.value(QStringLiteral("llaveID")).toString()); !k.isNull()) h.llaveID = k;
        if (!h.vacio()) heredados_.insert(id, h);
    }
}

void Libreta::fijarHeredados(QHash<QUuid, Heredado> nuevos) {
    for (auto it = nuevos.begin(); it != nuevos.end();) {
        if (it->vacio()) it = nuevos.erase(it);
        else ++it;
    }
    if (nuevos == heredados_) return;
    heredados_ = std::move(nuevos);
    QJsonObject o;
    for (auto it = heredados_.constBegin(); it != heredados_.constEnd(); ++it) {
        QJsonObject e;
        if (it->contrasena) e.insert(QStringLiteral("contrasena"), true);
        if (it->llaveGuardada) e.insert(QStringLiteral("llaveGuardada"), true);
        if (it->llaveID) e.insert(QStringLiteral("llaveID"), textoUUID(*it->llaveID));
        o.insert(textoUUID(it.key()), e);
    }
    const QString ruta = archivoHeredados(carpetaDeDatos());
    if (o.isEmpty()) QFile::remove(ruta);
    else Escritor::guardar(ruta, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

Servidor Libreta::aqui(const Servidor& s) const {
    const auto it = heredados_.constFind(s.id);
    if (s.esLocal || it == heredados_.constEnd()) return s;
    Servidor r = s;
    r.conContrasena = r.conContrasena || it->contrasena;
    r.llaveGuardada = r.llaveGuardada || it->llaveGuardada;
    // The record's own key choice, where it makes one, is the one that counts.
    if (!r.llaveID && r.llave.isEmpty() && llave(it->llaveID)) r.llaveID = it->llaveID;
    return r;
}

Servidor Libreta::paraConectar(const Servidor& s, bool* guardada) const {
    if (guardada) *guardada = false;
    Servidor r = aqui(s);
    if (r.esLocal || !r.conContrasena) return r;
    const std::optional<bool> tiene = Llavero::tiene(textoUUID(r.id));
    if (tiene == false) r.conContrasena = false;
    if (guardada) *guardada = tiene == true;
    return r;
}

void Libreta::olvidarLlaveHeredada(const QUuid& id) {
    if (!heredados_.value(id).llaveID) return;
    const auto it = std::find_if(servidores_.cbegin(), servidores_.cend(), [&](const Servidor& x) { return x.id == id; });
    const std::optional<Servidor> antes = it == servidores_.cend() ? std::nullopt : std::optional<Servidor>(aqui(*it));
    QHash<QUuid, Heredado> h = heredados_;
    h[id].llaveID.reset();
    fijarHeredados(std::move(h));
    // The key it used here was this machine's, and so is the choice to drop it: where its
    // secrets now go was chosen here, never a change from another device to ask about.
    if (antes) {
        QList<std::pair<std::optional<Servidor>, Servidor>> cambio;
        cambio.append({*antes, aqui(*it)});
        Direcciones::confirmarCambios(carpetaDeDatos(), cambio);
    }
}

std::optional<Servidor> Libreta::sucesor(const QUuid& id) const {
    std::optional<QUuid> queda;
    QUuid actual = id;
    // Each merge removes its id for good, so a chain has no loop; the bound is for safety.
    for (qsizetype paso = 0; paso <= fusionados_.size(); ++paso) {
        const auto it = fusionados_.constFind(actual);
        if (it == fusionados_.constEnd()) break;
        actual = *it;
        queda = actual;
    }
    // Most entries were never merged away: one look-up, and the book is not walked.
    if (!queda) return std::nullopt;
    std::optional<Servidor> r;
    for (const Servidor& x : servidores_) {
        if (x.id == id) return std::nullopt;  // back in the book: it stands for itself
        if (x.id == *queda) r = x;
    }
    return r;
}

void Libreta::anotarHerencias(const QList<Herencia>& herencias) {
    QHash<QUuid, Heredado> nuevos = heredados_;
    const QString carpeta = carpetaDeDatos();
    for (const Herencia& herencia : herencias) {
        if (!herencia.servidor) continue;
        // Who stands for the one that goes: the one that took its password here, else its key,
        // else the first alike.
        QString sigue = herencia.tomadas.value(QString(), herencia.tomadas.value(QStringLiteral(".llave")));
        if (sigue.isEmpty()) sigue = herencia.a.value(0);
        if (const QUuid a = QUuid::fromString(sigue); !a.isNull() && a != herencia.servidor->id)
            fusionados_.insert(herencia.servidor->id, a);
        // What the one that goes used here, itself perhaps taken from an earlier twin.
        const Servidor va = aqui(*herencia.servidor);
        bool llaveDada = false;
        for (const QString& texto : herencia.a) {
            const QUuid id = QUuid::fromString(texto);
            const auto it = std::find_if(servidores_.cbegin(), servidores_.cend(), [&](const Servidor& x) { return x.id == id; });
            if (it == servidores_.cend()) continue;
            const Servidor& queda = *it;
            Heredado h = nuevos.value(id);
            const Heredado antes = h;
            if (herencia.tomadas.value(QString()) == texto && !queda.conContrasena) h.contrasena = true;
            if (herencia.tomadas.value(QStringLiteral(".llave")) == texto && !queda.llaveGuardada) h.llaveGuardada = true;
            if (!llaveDada && va.llaveID && !queda.llaveID && queda.llave.isEmpty() && !h.llaveID) {
                h.llaveID = va.llaveID;
                llaveDada = true;
            }
            if (h == antes) continue;
            nuevos.insert(id, h);

            // The secrets go to the address they went to before (twins share host, user and
            // port): what was confirmed of the one that goes holds for the one that stays,
            // where that one has no record here. Its jump host and command are compared with
            // what was confirmed, so one that came from elsewhere is still asked about.
            if (!Direcciones::revisar(carpeta, queda).conRegistro) Direcciones::heredar(carpeta, va, queda);
            // The key this machine used for that address, where it was confirmed, is the one
            // it uses now.
            const Direcciones::Revision deVa = Direcciones::revisar(carpeta, va);
            if (h.llaveID && h.llaveID != antes.llaveID && deVa.conRegistro &&
                !deVa.cambios.contains(QLatin1String(Direcciones::kLlave))) {
                Servidor ahora = queda;
                ahora.llaveID = h.llaveID;
                QList<std::pair<std::optional<Servidor>, Servidor>> cambio;
                cambio.append({queda, ahora});
                Direcciones::confirmarCambios(carpeta, cambio);
            }
        }
    }
    fijarHeredados(std::move(nuevos));
}
