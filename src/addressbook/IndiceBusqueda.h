#pragma once
// What search as you type works from, kept between keys: each entry's folded text
// (Busqueda::textoDe) and the collation key of its case-folded title, made once per entry and
// again only when that entry changes. A 20 000-entry book folded again on every key took
// longer than a frame; with the index a key costs a substring search per entry still in
// play, and when the query only grows (a letter typed, a word added) only the entries that
// matched the previous query are looked at again.
//
// Matching is exactly Busqueda::coincide: every word is a substring of the entry's folded
// text. Only when the work is done changes. Folding waits until a search needs it, or until
// the owner hands the index idle time (`adelantar`): a start with a large book shows its
// window first.
#include "addressbook/Modelos.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class IndiceBusqueda {
public:
    IndiceBusqueda();
    ~IndiceBusqueda();

    // Brings the index in line with this book. The same list as last time (shared, not
    // changed since) costs nothing; otherwise entries still identical to what the index
    // holds keep their folded text and key.
    void actualizar(const QList<Servidor>& libro);

    // The positions in the book of the entries that match every word, in book order (every
    // position for no words).
    const QList<qsizetype>& coincidencias(const QStringList& palabras);

    // The entry's folded search text.
    const QString& plegado(qsizetype posicion);
    // Folds up to `cuantas` entries not folded yet; whether some are still left.
    bool adelantar(qsizetype cuantas);
    // The collation key of the entry's case-folded title under `cotejo` (made when first
    // asked; all are made again when the collator's locale or options change).
    const QCollatorSortKey& claveDeTitulo(qsizetype posicion, const QCollator& cotejo);
    // Every position of the book in the order of those keys; equal keys keep book order.
    // Made once per book and collator, so that rows sorted by title cost no sort per key.
    const std::vector<qsizetype>& ordenPorTitulo(const QCollator& cotejo);

private:
    struct Ficha {
        std::optional<QString> plegado;
        std::optional<QCollatorSortKey> clave;
    };

    QList<Servidor> libro_;  // as indexed: what "unchanged" is checked against
    std::vector<std::shared_ptr<Ficha>> fichas_;  // one per position of libro_
    QStringList palabras_;
    QList<qsizetype> resultado_;
    qsizetype sinPlegar_ = 0;  // the first position that may still lack its folded text
    bool conResultado_ = false;
    void comprobarCotejo(const QCollator& cotejo);

    std::vector<qsizetype> orden_;
    bool conOrden_ = false;
    QLocale localeClaves_;
    bool mayusculasClaves_ = true;
    bool numericoClaves_ = false;
    bool puntuacionClaves_ = false;
};
