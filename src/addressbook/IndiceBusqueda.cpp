#include "addressbook/IndiceBusqueda.h"

#include "addressbook/Busqueda.h"

IndiceBusqueda::IndiceBusqueda() = default;
IndiceBusqueda::~IndiceBusqueda() = default;

void IndiceBusqueda::actualizar(const QList<Servidor>& libro) {
    // Another shared copy of the very list indexed last time: nothing changed.
    if (libro.size() == libro_.size() && libro.constData() == libro_.constData()) return;
    QHash<QUuid, qsizetype> anteriores;
    anteriores.reserve(qsizetype(fichas_.size()));
    for (qsizetype i = 0; i < libro_.size(); ++i) anteriores.insert(libro_.at(i).id, i);
    std::vector<std::shared_ptr<Ficha>> nuevas;
    nuevas.reserve(size_t(libro.size()));
    for (const Servidor& s : libro) {
        const auto it = anteriores.constFind(s.id);
        if (it != anteriores.constEnd() && fichas_[size_t(*it)] && libro_.at(*it).identico(s)) {
            // Two entries may share an id: the second one starts afresh.
            nuevas.push_back(std::move(fichas_[size_t(*it)]));
            continue;
        }
        nuevas.push_back(std::make_shared<Ficha>());
    }
    fichas_ = std::move(nuevas);
    libro_ = libro;
    sinPlegar_ = 0;
    // Positions refer to the old list.
    conResultado_ = false;
    conOrden_ = false;
}

const QList<qsizetype>& IndiceBusqueda::coincidencias(const QStringList& palabras) {
    if (conResultado_ && palabras == palabras_) return resultado_;
    // When each earlier word lies inside some new word, whatever matches now matched before.
    bool estrecha = conResultado_;
    for (qsizetype i = 0; estrecha && i < palabras_.size(); ++i) {
        bool dentro = false;
        for (const QString& p : palabras)
            if (p.contains(palabras_.at(i))) {
                dentro = true;
                break;
            }
        estrecha = dentro;
    }
    QList<qsizetype> r;
    auto coincide = [&](qsizetype i) {
        const QString& t = plegado(i);
        for (const QString& p : palabras)
            if (!t.contains(p)) return false;
        return true;
    };
    if (estrecha) {
        r.reserve(resultado_.size());
        for (qsizetype i : std::as_const(resultado_))
            if (coincide(i)) r.append(i);
    } else {
        r.reserve(libro_.size());
        for (qsizetype i = 0; i < libro_.size(); ++i)
            if (palabras.isEmpty() || coincide(i)) r.append(i);
    }
    resultado_ = std::move(r);
    palabras_ = palabras;
    conResultado_ = true;
    return resultado_;
}

const QString& IndiceBusqueda::plegado(qsizetype posicion) {
    Ficha& f = *fichas_[size_t(posicion)];
    if (!f.plegado) f.plegado = Busqueda::textoDe(libro_.at(posicion));
    return *f.plegado;
}

bool IndiceBusqueda::adelantar(qsizetype cuantas) {
    for (; sinPlegar_ < libro_.size() && cuantas > 0; ++sinPlegar_) {
        Ficha& f = *fichas_[size_t(sinPlegar_)];
        if (f.plegado) continue;
        f.plegado = Busqueda::textoDe(libro_.at(sinPlegar_));
        --cuantas;
    }
    return sinPlegar_ < libro_.size();
}

void IndiceBusqueda::comprobarCotejo(const QCollator& cotejo) {
    if (cotejo.locale() == localeClaves_ && (cotejo.caseSensitivity() == Qt::CaseSensitive) == mayusculasClaves_ &&
        cotejo.numericMode() == numericoClaves_ && cotejo.ignorePunctuation() == puntuacionClaves_)
        return;
    for (auto& f : fichas_) f->clave.reset();
    conOrden_ = false;
    localeClaves_ = cotejo.locale();
    mayusculasClaves_ = cotejo.caseSensitivity() == Qt::CaseSensitive;
    numericoClaves_ = cotejo.numericMode();
    puntuacionClaves_ = cotejo.ignorePunctuation();
}

const QCollatorSortKey& IndiceBusqueda::claveDeTitulo(qsizetype posicion, const QCollator& cotejo) {
    comprobarCotejo(cotejo);
    Ficha& f = *fichas_[size_t(posicion)];
    // A collator's key keeps case apart even when its comparison ignores it: the key is made
    // of the case-folded title.
    if (!f.clave) f.clave = cotejo.sortKey(libro_.at(posicion).titulo().toCaseFolded());
    return *f.clave;
}

const std::vector<qsizetype>& IndiceBusqueda::ordenPorTitulo(const QCollator& cotejo) {
    comprobarCotejo(cotejo);
    if (conOrden_) return orden_;
    std::vector<std::pair<const QCollatorSortKey*, qsizetype>> claves;
    claves.reserve(size_t(libro_.size()));
    for (qsizetype i = 0; i < libro_.size(); ++i) claves.emplace_back(&claveDeTitulo(i, cotejo), i);
    std::stable_sort(claves.begin(), claves.end(), [](const auto& a, const auto& b) { return a.first->compare(*b.first) < 0; });
    orden_.clear();
    orden_.reserve(claves.size());
    for (const auto& c : claves) orden_.push_back(c.second);
    conOrden_ = true;
    return orden_;
}
