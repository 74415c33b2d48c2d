/*
 * Tracks one batch of transfers. The constructor takes ownership of the files and fixes their
 * summed size. The pump then reports bytes through avanzar, the end through fijarTerminado and
 * failure through fijarError; the last two emit their signal only when the value changes, while
 * avanzar always emits. Each report adds a (time, bytes) sample, and samples older than the
 * two-second window are dropped, which gives speed and time left. Stopping goes through the pump's
 * own actions, wrapped so that a stop before the end marks the batch cancelled rather than failed,
 * and resumen turns all of this state into one line.
 */
#include "transfer/Lote.h"

#include "platform/Texto.h"
#include "transfer/Remoto.h"

#include <QPointer>

#include <algorithm>
#include <limits>

namespace {
constexpr qint64 kMaximo = std::numeric_limits<qint64>::max();

// Speeds and times beyond 64-bit integers are shown at the largest one.
qint64 entero(double v) {
    if (!(v > 0)) return 0;
    return v >= 9.2e18 ? kMaximo : qint64(v);
}
}  // namespace

Lote::Lote(Sentido sentido, QString destino, QString servidor, const QList<Transferencia*>& archivos, Reloj reloj,
           QObject* parent)
    : QObject(parent), sentido_(sentido), destino_(std::move(destino)), servidor_(std::move(servidor)),
      archivos_(archivos), reloj_(reloj ? std::move(reloj) : relojDelSistema()) {
    for (Transferencia* t : archivos_) {
        t->setParent(this);
        // Sizes that add up beyond 64 bits stay at the largest count instead of wrapping.
        const qint64 tam = std::max<qint64>(t->tamano(), 0);
        // Tested before adding, so the sum never overflows: with total_ at kMaximo - 5 and a file
        // of 10, 10 > 5 and the total stays at kMaximo.
        total_ = tam > kMaximo - total_ ? kMaximo : total_ + tam;
    }
    inicio_ = reloj_();
}

void Lote::avanzar(qint64 hecho) {
    hecho_ = hecho;
    const Fecha ahora = reloj_();
    muestras_.append({ahora, hecho});
    // Only samples older than the window are removed, and the newest is left out of the range so
    // at least one always remains. With samples at 0 s, 1 s and 2.5 s, the 0 s one is 2.5 s old
    // and goes, while the 1 s one stays.
    muestras_.erase(std::remove_if(muestras_.begin(), muestras_.end() - 1,
                                   [&](const QPair<Fecha, qint64>& m) { return ahora.desde(m.first) > kVentanaMuestras; }),
                    muestras_.end() - 1);
    // Announced once the sample is in: a summary drawn on the signal has this report's speed
    // and time left, not the last one's.
    Q_EMIT hechoCambio();
}

void Lote::fijarTerminado(bool terminado) {
    if (terminado_ == terminado) return;
    terminado_ = terminado;
    Q_EMIT terminadoCambio();
}

void Lote::fijarError(const std::optional<QString>& error) {
    if (error_ == error) return;
    error_ = error;
    Q_EMIT errorCambio();
}

void Lote::fijarCancelar(std::function<void()> accion, std::function<void()> ahora) {
    detenerAhora_ = std::move(ahora);
    if (!accion) {
        cancelar_ = nullptr;
        return;
    }
    // The QPointer lets the action still run after the batch is gone. A batch that has already
    // ended is not marked cancelled.
    cancelar_ = [yo = QPointer<Lote>(this), accion = std::move(accion)] {
        if (yo && !yo->terminado_) yo->cancelado_ = true;
        accion();
    };
}

void Lote::detenerAhora() {
    if (terminado_ || !detenerAhora_) return;
    // Stopped on the user's word: the cut stream is no failure.
    cancelado_ = true;
    // A copy is called so the callable stays alive even if running it reinstalls the actions
    // through fijarCancelar.
    const std::function<void()> accion = detenerAhora_;
    accion();
}

// A batch that ended after a stop but whose files all arrived reads as done, not as stopped.
bool Lote::detenido() const { return terminado_ && cancelado_ && !error_ && listos() < archivos_.size(); }

double Lote::fraccion() const {
    // A batch of no bytes jumps from nothing to whole on its end.
    if (total_ < 1) return terminado_ ? 1.0 : 0.0;
    return std::min(1.0, double(hecho_) / double(total_));
}

int Lote::porcentaje() const {
    if (total_ < 1) return terminado_ ? 100 : 0;
    // A batch still running has something left, if only its last file's end: 100 % is
    // what its end shows.
    const int p = Transferencia::porCiento(hecho_, total_);
    return terminado_ ? p : std::min(p, 99);
}

// The first active file in list order; nullptr between files or after the end.
Transferencia* Lote::actual() const {
    for (Transferencia* t : archivos_)
        if (t->estado().es(Transferencia::Estado::Caso::activa)) return t;
    return nullptr;
}

int Lote::listos() const {
    return int(std::count_if(archivos_.begin(), archivos_.end(),
                             [](const Transferencia* t) { return t->estado().es(Transferencia::Estado::Caso::lista); }));
}

double Lote::velocidad() const {
    if (muestras_.isEmpty()) return 0;
    const auto& primera = muestras_.first();
    const auto& ultima = muestras_.last();
    // The span between the oldest and newest kept sample. A single sample spans 0 s and gives
    // speed 0. Samples (0 s, 1000) and (2 s, 5000) give 2000 bytes per second.
    const double segundos = ultima.first.desde(primera.first);
    if (!(segundos > 0)) return 0;
    return double(ultima.second - primera.second) / segundos;
}

std::optional<double> Lote::restante() const {
    const double v = velocidad();
    if (!(v > 0)) return std::nullopt;
    // Bytes beyond the total leave nothing to go rather than a negative time.
    const qint64 faltan = hecho_ >= total_ ? 0 : total_ - hecho_;
    return double(faltan) / v;
}

QString Lote::tiempo(double segundos) {
    // 42.7 gives "42 s". 125.7 gives 125, shown as "2:05".
    if (segundos < 60) return QString::number(entero(segundos)) + QStringLiteral(" s");
    const qint64 n = entero(segundos);
    return QStringLiteral("%1:%2").arg(n / 60).arg(n % 60, 2, 10, QLatin1Char('0'));
}

QString Lote::resumen() const {
    const bool bajada = sentido_ == Sentido::bajada;
    if (error_) {
        // What failed and on which items: those that did not arrive, by their names at the
        // top of the batch; then why.
        QStringList arriba;
        // The first state in this order that has any file wins, so failed files are named before
        // those still running or waiting. Files are grouped by their first path component, so
        // "fotos/a.jpg" and "fotos/b.jpg" count as one item "fotos".
        for (const auto caso : {Transferencia::Estado::Caso::error, Transferencia::Estado::Caso::activa,
                                Transferencia::Estado::Caso::pendiente, Transferencia::Estado::Caso::lista}) {
            for (const Transferencia* t : archivos_) {
                const QString a = t->nombre().section(QLatin1Char('/'), 0, 0);
                if (t->estado().es(caso) && !arriba.contains(a)) arriba << a;
            }
            if (!arriba.isEmpty()) break;
        }
        // Only the upload half of a copy speaks of copying; the download half reads as a download.
        const bool copia = deCopia_ && !bajada;
        if (arriba.isEmpty())
            return Texto::rellenar(copia ? Texto::t("La copia falló: %@") : bajada ? Texto::t("La bajada falló: %@") : Texto::t("La subida falló: %@"),
                                   {*error_});
        if (arriba.size() == 1)
            return Texto::rellenar(copia ? Texto::t("No se pudo copiar «%@»: %@")
                                   : bajada ? Texto::t("No se pudo bajar «%@»: %@") : Texto::t("No se pudo subir «%@»: %@"),
                                   {Remoto::visible(arriba.first()), *error_});
        return Texto::rellenar(copia ? Texto::t("No se pudieron copiar %@ elementos: %@")
                               : bajada ? Texto::t("No se pudieron bajar %@ elementos: %@")
                                        : Texto::t("No se pudieron subir %@ elementos: %@"),
                               {QString::number(arriba.size()), *error_});
    }
    if (!terminado_) {
        Transferencia* enCurso = actual();
        // The file under way is counted as started, so 3 finished plus one active of 10 shows
        // "4/10".
        const qint64 enMarcha = listos() + (enCurso ? 1 : 0);
        QString r = Texto::rellenar(bajada ? Texto::t("Bajando %lld/%lld") : Texto::t("Subiendo %lld/%lld"),
                                    {QString::number(enMarcha), QString::number(archivos_.size())});
        if (enCurso)
            r += QStringLiteral(" · ") + Remoto::visible(enCurso->nombre()) + QLatin1Char(' ') + QString::number(enCurso->porcentaje()) +
                 QStringLiteral(" %");
        r += Texto::rellenar(Texto::t(" · %@ de %@ (%lld %%)"),
                             {Texto::bytes(hecho_), Texto::bytes(total_), QString::number(porcentaje())});
        const double v = velocidad();
        if (v > 0) r += QStringLiteral(" · ") + Texto::bytes(entero(v)) + QStringLiteral("/s");
        if (const auto falta = restante()) r += Texto::rellenar(Texto::t(" · faltan %@"), {tiempo(*falta)});
        return r;
    }
    // Without an error, an ended batch is either stopped with files missing or done, and done
    // shows the fixed total.
    if (detenido())
        return bajada ? Texto::t("Bajada cancelada") : Texto::t("Subida cancelada");
    // One file reads "Bajado 1 archivo", any other count (none too) the plural: the
    // translation's plural forms pick by the count.
    if (deCopia_ && !bajada) return Texto::rellenar(Texto::tn("Copiados %n archivos · %@", archivos_.size()), {Texto::bytes(total_)});
    return Texto::rellenar(bajada ? Texto::tn("Bajados %n archivos · %@", archivos_.size())
                                  : Texto::tn("Subidos %n archivos · %@", archivos_.size()),
                           {Texto::bytes(total_)});
}
