// Import of the user's ~/.ssh/config: one server per named host block.
#include "addressbook/Libreta.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

namespace {

bool blanco(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString recortarBlancos(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && blanco(s.at(a))) ++a;
    while (b > a && blanco(s.at(b - 1))) --b;
    return s.mid(a, b - a);
}

// "Keyword value", "Keyword=value", "Keyword = value": the keyword and the value, or nothing
// for a line without a value.
std::optional<std::pair<QString, QString>> separar(const QString& linea) {
    qsizetype i = 0;
    while (i < linea.size() && (blanco(linea.at(i)) || linea.at(i) == QLatin1Char('='))) ++i;
    const qsizetype inicio = i;
    while (i < linea.size() && !blanco(linea.at(i)) && linea.at(i) != QLatin1Char('=')) ++i;
    const QString clave = linea.mid(inicio, i - inicio);
    if (i >= linea.size()) return std::nullopt;
    const bool porBlanco = blanco(linea.at(i));
    QString valor = recortarBlancos(linea.mid(i + 1));
    if (porBlanco && valor.startsWith(QLatin1Char('='))) valor = recortarBlancos(valor.mid(1));
    if (clave.isEmpty() || valor.isEmpty()) return std::nullopt;
    return std::make_pair(clave.toLower(), valor);
}

std::optional<qint64> entero(const QString& s) {
    // A whole decimal number with an optional sign, nothing else.
    qsizetype i = 0;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) ++i;
    if (i == s.size()) return std::nullopt;
    for (qsizetype j = i; j < s.size(); ++j)
        if (s.at(j) < QLatin1Char('0') || s.at(j) > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qint64 n = s.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return n;
}

}  // namespace

int Libreta::importarSSHConfig() {
    const QString ruta = QDir::home().filePath(QStringLiteral(".ssh/config"));
    // Only a plain file: a pipe in its place would block the read for good.
    if (!QFileInfo(ruta).isFile()) return 0;
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return 0;
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString texto = d.decode(bytes);
    if (d.hasError()) return 0;

    const Fecha cuando = ahora();
    QList<Servidor> candidatos;
    std::optional<Servidor> actual;
    auto cierra = [&] {
        if (actual && (!actual->host.isEmpty() || !actual->nombre.isEmpty())) candidatos.append(*actual);
        actual.reset();
    };

    auto procesar = [&](const QString& cruda) {
        const QString l = recortarBlancos(cruda);
        if (l.isEmpty() || l.startsWith(QLatin1Char('#'))) return;
        const auto partes = separar(l);
        if (!partes) return;
        const auto& [clave, valor] = *partes;
        if (clave == QLatin1String("match")) {
            // A conditional block ends the host block before it, as it does for ssh: its lines
            // belong to whatever it matches, never to the entry above it.
            cierra();
        } else if (clave == QLatin1String("host")) {
            cierra();
            if (valor.contains(QLatin1Char('*')) || valor.contains(QLatin1Char('?'))) return;
            Servidor s;
            s.nombre = valor;
            s.host = valor;
            s.grupo = QStringLiteral("ssh config");
            s.modificado = cuando;
            actual = s;
        } else if (!actual) {
            return;
        } else if (clave == QLatin1String("hostname")) {
            actual->host = valor;
        } else if (clave == QLatin1String("user")) {
            actual->usuario = valor;
        } else if (clave == QLatin1String("identityfile")) {
            actual->llave = valor;
        } else if (clave == QLatin1String("proxyjump")) {
            actual->salto = valor;
        } else if (clave == QLatin1String("port")) {
            // A port no connection could use is left out; the rest of the entry stands.
            const std::optional<qint64> n = entero(valor);
            actual->puerto = n && *n >= 1 && *n <= 65535 ? *n : 22;
        }
    };
    // Lines end where ssh ends them: at a line feed, a carriage return before it dropped.
    // Other line-end characters (U+2028, a lone CR, a form feed) stay inside the line.
    for (QStringView cruda : QStringView(texto).split(QLatin1Char('\n'))) {
        if (cruda.endsWith(QLatin1Char('\r'))) cruda.chop(1);
        procesar(cruda.toString());
    }
    cierra();

    QSet<QString> existentes;
    for (const Servidor& s : servidores_) existentes.insert(s.nombre.toLower());
    QList<Servidor> nuevos;
    for (const Servidor& c : candidatos)
        if (!existentes.contains(c.nombre.toLower())) nuevos.append(c);
    if (!nuevos.isEmpty()) {
        QList<Servidor> lista = servidores_;
        lista.append(nuevos);
        fijarServidores(std::move(lista));
        QStringList claves;
        for (const Servidor& s : nuevos) claves << claveDe(s);
        Q_EMIT marcadosPendientes(claves);
    }
    migrarLlaves();
    return int(nuevos.size());
}
