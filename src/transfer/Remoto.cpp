#include "transfer/Remoto.h"

#include "platform/Idioma.h"
#include "platform/Texto.h"

#include <QCollator>
#include <QDateTime>
#include <QHashFunctions>
#include <QLocale>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A server prints short dates in its own clock and zone; a date up to this far ahead of
// ours is taken as this year's, anything later as last year's.
constexpr qint64 kHolguraFuturo = 24 * 60 * 60;

QDateTime leer(const QString& texto, const QString& formato) {
    static const QLocale ingles(QLocale::English, QLocale::UnitedStates);
    return ingles.toDateTime(texto, formato);
}

// Names compare as the user's language orders them, ignoring case, as the listing of the
// other platform did. Made per sort: the default locale may change between sorts.
QCollator cotejo() {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

// Table columns compare texts as a file manager does: "a2" before "a10".
QCollator cotejoNatural() {
    QCollator c = cotejo();
    c.setNumericMode(true);
    return c;
}

template <typename T>
int comparar(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }

int comparar(const QCollator& texto, const Remoto& a, const Remoto& b, Criterio::Clave clave) {
    switch (clave) {
    case Criterio::Clave::nombre: return texto.compare(a.nombre, b.nombre);
    case Criterio::Clave::nombreOrden: return texto.compare(a.nombreOrden(), b.nombreOrden());
    case Criterio::Clave::ruta: return texto.compare(a.ruta, b.ruta);
    case Criterio::Clave::esDir: return comparar(a.esDir, b.esDir);
    case Criterio::Clave::tamano: return comparar(a.tamano, b.tamano);
    case Criterio::Clave::tamanoOrden: return comparar(a.tamanoOrden(), b.tamanoOrden());
    case Criterio::Clave::permisos: return texto.compare(a.permisos, b.permisos);
    case Criterio::Clave::fecha: return texto.compare(a.fecha, b.fecha);
    case Criterio::Clave::marca: return comparar(a.marca, b.marca);
    }
    return 0;
}

}  // namespace

QString Remoto::visible(const QString& texto) { return Texto::visible(texto); }

QString Remoto::lineaDeServidor(const QString& texto, qsizetype maximo) {
    QString r = visible(texto.trimmed());
    if (r.size() <= maximo) return r;
    r.truncate(maximo);
    if (r.back().isHighSurrogate()) r.chop(1);
    return r + QStringLiteral("…");
}

double Remoto::marcaDe(const QString& texto) { return marcaDe(texto, QDateTime::currentDateTime()); }

double Remoto::marcaDe(const QString& texto, const QDateTime& ahora) {
    const QStringList piezas = texto.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (piezas.size() != 3) return 0;
    const QString limpio = piezas.join(QLatin1Char(' '));
    QDateTime d;
    if (piezas[2].contains(QLatin1Char(':'))) {
        // The short form leaves the year out: ls prints it for dates of the last months, so a
        // date that would lie ahead of now belongs to last year (December seen in January).
        // February 29 of a year that has none also belongs to an earlier year.
        const int anio = ahora.date().year();
        const QString formato = QStringLiteral("MMM d HH:mm yyyy");
        d = leer(limpio + QLatin1Char(' ') + QString::number(anio), formato);
        if (!d.isValid() || d.toSecsSinceEpoch() > ahora.toSecsSinceEpoch() + kHolguraFuturo)
            d = leer(limpio + QLatin1Char(' ') + QString::number(anio - 1), formato);
    } else {
        d = leer(limpio, QStringLiteral("MMM d yyyy"));
    }
    if (!d.isValid()) return 0;
    return double(d.toMSecsSinceEpoch()) / 1000.0;
}

QString Remoto::fechaComoLs(double segundos, const QDateTime& ahora) {
    // Listings are read on the pool's threads: one locale object for each.
    static thread_local const QLocale ingles(QLocale::English, QLocale::UnitedStates);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(segundos * 1000)).toLocalTime();
    const qint64 distancia = t.secsTo(ahora);
    const bool reciente = distancia >= -3600 && distancia < qint64(182) * 24 * 3600;
    return ingles.toString(t, reciente ? QStringLiteral("MMM d HH:mm") : QStringLiteral("MMM d yyyy"));
}

QString Remoto::fechaVisible(const QString& texto) {
    static const char* const meses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const qsizetype blanco = texto.indexOf(QLatin1Char(' '));
    if (blanco != 3) return texto;
    for (int m = 0; m < 12; ++m)
        if (QStringView(texto).left(3) == QLatin1String(meses[m]))
            return Idioma::app().monthName(m + 1, QLocale::ShortFormat) + texto.mid(3);
    return texto;
}

namespace {
bool antes(const QCollator& c, const Remoto& a, const Remoto& b) {
    if (a.esDir != b.esDir) return a.esDir;
    return c.compare(a.nombre, b.nombre) < 0;
}
}  // namespace

bool Remoto::antesEnListado(const Remoto& a, const Remoto& b) { return antes(cotejo(), a, b); }

void Remoto::ordenarParaListado(QList<Remoto>& entradas) {
    const QCollator c = cotejo();
    std::stable_sort(entradas.begin(), entradas.end(), [&c](const Remoto& a, const Remoto& b) { return antes(c, a, b); });
}

size_t qHash(const Remoto& r, size_t semilla) {
    return qHashMulti(semilla, r.nombre, r.ruta, r.esDir, r.tamano, r.permisos, r.fecha, r.marca);
}

QList<Remoto> ordenarPor(const QList<Remoto>& entradas, const QList<Criterio>& orden) {
    if (orden.isEmpty()) return entradas;
    QList<Remoto> r = entradas;
    const QCollator texto = cotejoNatural();
    std::stable_sort(r.begin(), r.end(), [&orden, &texto](const Remoto& a, const Remoto& b) {
        for (const Criterio& c : orden) {
            const int k = comparar(texto, a, b, c.clave);
            if (k != 0) return c.ascendente ? k < 0 : k > 0;
        }
        return false;
    });
    return r;
}

struct CabezaDeListado::Datos {
    QList<Criterio> orden;
    qsizetype maximas = 0;
    QCollator listado = cotejo();
    QCollator natural = cotejoNatural();
    std::vector<std::pair<Remoto, qint64>> entradas;
    qint64 llegadas = 0;

    bool enListado(const std::pair<Remoto, qint64>& a, const std::pair<Remoto, qint64>& b) const {
        if (antes(listado, a.first, b.first)) return true;
        if (antes(listado, b.first, a.first)) return false;
        return a.second < b.second;
    }
    // The table's order: ordenarPor() of the listing order, a stable sort.
    bool enTabla(const std::pair<Remoto, qint64>& a, const std::pair<Remoto, qint64>& b) const {
        for (const Criterio& c : orden) {
            const int k = comparar(natural, a.first, b.first, c.clave);
            if (k != 0) return c.ascendente ? k < 0 : k > 0;
        }
        return enListado(a, b);
    }
};

CabezaDeListado::CabezaDeListado(const QList<Criterio>& orden, qsizetype maximas) : d_(std::make_unique<Datos>()) {
    d_->orden = orden;
    d_->maximas = std::max<qsizetype>(maximas, 0);
}

CabezaDeListado::~CabezaDeListado() = default;

void CabezaDeListado::podar() {
    auto& v = d_->entradas;
    if (qsizetype(v.size()) <= d_->maximas) return;
    const auto corte = v.begin() + d_->maximas;
    std::nth_element(v.begin(), corte, v.end(), [this](const auto& a, const auto& b) { return d_->enTabla(a, b); });
    v.erase(corte, v.end());
    cortada_ = true;
}

void CabezaDeListado::agregar(Remoto entrada) {
    d_->entradas.emplace_back(std::move(entrada), d_->llegadas++);
    if (qsizetype(d_->entradas.size()) >= 2 * d_->maximas + 1) podar();
}

QList<Remoto> CabezaDeListado::tomar() {
    podar();
    auto& v = d_->entradas;
    std::sort(v.begin(), v.end(), [this](const auto& a, const auto& b) { return d_->enListado(a, b); });
    QList<Remoto> r;
    r.reserve(qsizetype(v.size()));
    for (auto& e : v) r.append(std::move(e.first));
    v.clear();
    v.shrink_to_fit();
    return r;
}
