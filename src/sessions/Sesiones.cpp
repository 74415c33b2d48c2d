#include "sessions/Sesiones.h"

#include "platform/Dialogos.h"
#include "addressbook/Depuracion.h"
#include "platform/Preferencias.h"
#include "platform/Texto.h"
#include "sessions/Apariencia.h"
#include "sessions/Cierre.h"
#include "sessions/Pestana.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

QString textoDe(Orientacion o) {
    return o == Orientacion::vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal");
}

QString nombreDe(Lado l) {
    switch (l) {
    case Lado::izquierda: return QStringLiteral("izquierda");
    case Lado::derecha: return QStringLiteral("derecha");
    case Lado::arriba: return QStringLiteral("arriba");
    case Lado::abajo: return QStringLiteral("abajo");
    case Lado::centro: return QStringLiteral("centro");
    }
    return {};
}

// --- Panel ---

Panel::Panel(QObject* padre) : QObject(padre), id_(QUuid::createUuid()) {}
Panel::~Panel() = default;

Pestana* Panel::pestanaActiva() const {
    if (!activa_) return nullptr;
    for (Pestana* p : pestanas_)
        if (p->id() == *activa_) return p;
    return nullptr;
}

void Panel::fijarActiva(std::optional<QUuid> id) {
    if (id == activa_) return;
    activa_ = id;
    Q_EMIT cambio();
}

void Panel::fijarPestanas(QList<Pestana*> pestanas) {
    pestanas_ = std::move(pestanas);
    Q_EMIT cambio();
}

void Panel::insertar(int indice, Pestana* p) {
    pestanas_.insert(std::clamp(indice, 0, int(pestanas_.size())), p);
    Q_EMIT cambio();
}

// --- Sesiones ---

Sesiones::Sesiones(Vecinos vecinos, QObject* padre)
    : QObject(padre), vecinos_(std::move(vecinos)), restauracion_(std::make_unique<Restauracion>(*this)) {
    if (!vecinos_.reloj) vecinos_.reloj = relojDelSistema();
    auto* p = new Panel(this);
    paneles_ << p;
    panelActivo_ = p->id();
}

Sesiones::~Sesiones() {
    // Tabs end their children as they go; the save timer goes with the restorer.
    restauracion_.reset();
    for (Panel* panel : paneles_)
        for (Pestana* p : panel->pestanas()) delete p;
}

void Sesiones::anunciar() { Q_EMIT cambio(); }

void Sesiones::guardar() { restauracion_->guardar(false); }

void Sesiones::fijarArrastrando(std::optional<QUuid> id) {
    if (id == arrastrando_) return;
    arrastrando_ = id;
    Q_EMIT cambio();
}

void Sesiones::fijarFichaArrastrada(std::optional<QRectF> marco) {
    fichaArrastrada_ = marco;
    Q_EMIT cambio();
}

void Sesiones::fijarCeldaActiva(int celda) {
    if (celda == celdaActiva_) return;
    celdaActiva_ = celda;
    Q_EMIT cambio();
}

Panel* Sesiones::panel() const {
    for (Panel* p : paneles_)
        if (p->id() == panelActivo_) return p;
    return paneles_.first();
}

QList<Pestana*> Sesiones::pestanas() const {
    QList<Pestana*> todas;
    for (Panel* p : paneles_) todas += p->pestanas();
    return todas;
}

std::optional<QUuid> Sesiones::activa() const { return panel()->activa(); }

void Sesiones::fijarActiva(std::optional<QUuid> id) {
    cronometro();
    panel()->fijarActiva(id);
    anunciar();
}

QList<Pestana*> Sesiones::visibles() const {
    if (!mosaico_.isEmpty()) {
        QList<Pestana*> v;
        for (const QUuid& id : mosaico_)
            if (Pestana* p = pestanaCon(id)) v << p;
        return v;
    }
    if (Pestana* p = panel()->pestanaActiva()) return {p};
    return {};
}

Panel* Sesiones::panelDe(const Pestana* pestana) const {
    if (!pestana) return nullptr;
    const QUuid id = pestana->id();
    for (Panel* panel : paneles_)
        for (Pestana* p : panel->pestanas())
            if (p->id() == id) return panel;
    return nullptr;
}

Pestana* Sesiones::pestanaCon(const QUuid& id) const {
    for (Panel* panel : paneles_)
        for (Pestana* p : panel->pestanas())
            if (p->id() == id) return p;
    return nullptr;
}

void Sesiones::cronometro() {
    if (!Depuracion::activa()) return;
    const double ahora = Depuracion::ahora();
    if (ahora - Depuracion::t0() > 1.0) Depuracion::fijarT0(ahora);
    // The next turn of the event loop comes after the switch has been painted.
    QTimer::singleShot(0, [] { Depuracion::marca(QStringLiteral("cambio de pestaña pintado")); });
}

void Sesiones::abrir(const std::optional<Servidor>& servidor) {
    if (servidor && servidor->esLocal && servidor->sesionViva) {
        for (Pestana* p : pestanas()) {
            if (p->servidor() && p->servidor()->id == servidor->id && !p->terminada()) {
                activar(p);
                return;
            }
        }
    }
    agregar(new Pestana(servidor, TipoPestana::terminal, QString(), *this));
}

void Sesiones::abrirSFTP(const Servidor& servidor) {
    if (servidor.esLocal) {
        abrir(servidor);
        return;
    }
    agregar(new Pestana(servidor, TipoPestana::sftp, QString(), *this));
}

void Sesiones::agregar(Pestana* p) {
    p->setParent(this);
    Panel* activo = panel();
    activo->fijarPestanas(activo->pestanas() + QList<Pestana*>{p});
    activo->fijarActiva(p->id());
    anunciar();
    guardar();
}

void Sesiones::fijarPanelActivo(const QUuid& id) {
    if (id == panelActivo_) return;
    if (std::none_of(paneles_.begin(), paneles_.end(), [&](const Panel* p) { return p->id() == id; })) return;
    panelActivo_ = id;
    anunciar();
}

void Sesiones::activar(Pestana* pestana) {
    Panel* suyo = panelDe(pestana);
    if (!suyo) return;
    cronometro();
    activaPrevia_ = suyo->activa();
    panelActivo_ = suyo->id();
    suyo->fijarActiva(pestana->id());
    if (!mosaico_.isEmpty()) {
        const int i = int(mosaico_.indexOf(pestana->id()));
        if (i >= 0) celdaActiva_ = i;
        else if (celdaActiva_ >= 0 && celdaActiva_ < mosaico_.size()) mosaico_[celdaActiva_] = pestana->id();
    }
    anunciar();
}

void Sesiones::siguiente(int paso) {
    const QList<Pestana*>& lista = panel()->pestanas();
    if (lista.isEmpty()) return;
    const std::optional<QUuid> actual = panel()->activa();
    if (!actual) return;
    int i = -1;
    for (int k = 0; k < lista.size(); ++k)
        if (lista[k]->id() == *actual) { i = k; break; }
    if (i < 0) return;
    const int n = int(lista.size());
    activar(lista[((i + paso) % n + n) % n]);
}

void Sesiones::soltarPestana(Pestana* p) {
    // Removed from the model now, destroyed once the current event is over: the call may come
    // from the tab's own process-end handling.
    p->deleteLater();
}

void Sesiones::cerrar(Pestana* pestana) {
    Panel* suyo = panelDe(pestana);
    if (!suyo) return;
    cerradas_ << restauracion_->foto(pestana);
    while (cerradas_.size() > maxCerradas) cerradas_.removeFirst();
    pestana->terminar();

    const QUuid id = pestana->id();
    QList<Pestana*> lista = suyo->pestanas();
    int i = 0;
    for (int k = 0; k < lista.size(); ++k)
        if (lista[k]->id() == id) { i = k; break; }
    QList<Pestana*> quitadas;
    for (auto it = lista.begin(); it != lista.end();) {
        if ((*it)->id() == id) { quitadas << *it; it = lista.erase(it); }
        else ++it;
    }
    const bool eraActiva = suyo->activa() == id;
    suyo->fijarPestanas(lista);
    if (eraActiva)
        suyo->fijarActiva(lista.isEmpty() ? std::nullopt
                                          : std::optional<QUuid>(lista[std::min(i, int(lista.size()) - 1)]->id()));
    for (Pestana* q : quitadas) soltarPestana(q);

    limpiarMosaico();
    anunciar();
    guardar();

    if (pestanas().isEmpty() && vecinos_.actualizacionPendiente) {
        if (std::function<void()> instalar = vecinos_.actualizacionPendiente()) {
            restauracion_->fijarConservarAlSalir(false);
            instalar();
        }
    }
}

void Sesiones::cerrarOtras(Pestana* pestana) {
    Panel* suyo = panelDe(pestana);
    if (!suyo) return;
    QList<QPointer<Pestana>> otras;
    for (Pestana* p : suyo->pestanas())
        if (p->id() != pestana->id()) otras << p;
    for (const QPointer<Pestana>& p : otras)
        if (p) cerrar(p);
    activar(pestana);
}

bool Sesiones::confirmarCierre(const QList<Pestana*>& pestanas, const QString& pregunta) const {
    QWidget* padre = nullptr;
    for (Pestana* p : pestanas)
        if (QWidget* w = p ? p->vistaMostrada() : nullptr; w && w->isVisible()) {
            padre = w;
            break;
        }
    return Cierre::confirmar(padre, vecinos_.preferencias, pestanas, pregunta);
}

void Sesiones::cerrarPreguntando(Pestana* pestana) {
    if (!pestana || !panelDe(pestana)) return;
    QPointer<Pestana> viva(pestana);
    if (!confirmarCierre({pestana}, Texto::t("¿Cerrar la pestaña?")) || !viva) return;
    cerrar(viva);
}

void Sesiones::cerrarOtrasPreguntando(Pestana* pestana) {
    Panel* suyo = pestana ? panelDe(pestana) : nullptr;
    if (!suyo) return;
    QPointer<Pestana> viva(pestana);
    QList<Pestana*> otras;
    for (Pestana* p : suyo->pestanas())
        if (p->id() != pestana->id()) otras << p;
    if (!confirmarCierre(otras, Texto::t("¿Cerrar las demás pestañas?")) || !viva) return;
    cerrarOtras(viva);
}

void Sesiones::reabrirCerrada() {
    while (!cerradas_.isEmpty()) {
        const EstadoPestana e = cerradas_.takeLast();
        if (Pestana* p = restauracion_->pestana(e)) {
            agregar(p);
            return;
        }
    }
}

void Sesiones::renombrar(Pestana* pestana) {
    if (!pestana) return;
    QPointer<Pestana> viva(pestana);
    QDialog dialogo(Dialogos::padre());
    Dialogos::comoDialogo(&dialogo);
    dialogo.setWindowTitle(Texto::t("Nombre de la pestaña"));
    auto* capas = new QVBoxLayout(&dialogo);
    capas->addWidget(new QLabel(Texto::t("Nombre de la pestaña"), &dialogo));
    auto* campo = new QLineEdit(pestana->titulo(), &dialogo);
    campo->setObjectName(QStringLiteral("nombre"));
    campo->setFixedSize(280, 24);
    capas->addWidget(campo);
    auto* botones = new QDialogButtonBox(&dialogo);
    QPushButton* renombrarBoton = botones->addButton(Texto::t("Renombrar"), QDialogButtonBox::AcceptRole);
    botones->addButton(Texto::t("Cancelar"), QDialogButtonBox::RejectRole);
    renombrarBoton->setDefault(true);
    capas->addWidget(botones);
    connect(botones, &QDialogButtonBox::accepted, &dialogo, &QDialog::accept);
    connect(botones, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
    campo->setFocus();
    campo->selectAll();
    if (dialogo.exec() != QDialog::Accepted || !viva) return;

    const QString texto = campo->text();
    int i = 0, j = int(texto.size());
    auto blanco = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (i < j && blanco(texto[i])) ++i;
    while (j > i && blanco(texto[j - 1])) --j;
    if (i == j) return;
    viva->fijarTitulo(texto.mid(i, j - i));
    viva->fijarTituloManual(true);
}

void Sesiones::adoptar(const Servidor& servidor) {
    const std::optional<QUuid> id = convirtiendo_;
    convirtiendo_.reset();
    Pestana* vieja = id ? pestanaCon(*id) : nullptr;
    if (Panel* suyo = panelDe(vieja)) {
        auto* nueva = new Pestana(servidor, TipoPestana::terminal, QString(), *this);
        nueva->setParent(this);
        suyo->insertar(int(suyo->pestanas().indexOf(vieja)), nueva);
        panelActivo_ = suyo->id();
        suyo->fijarActiva(nueva->id());
        if (vieja->ociosa()) cerrar(vieja);
        anunciar();
        guardar();
        return;
    }
    abrir(servidor);
}

// --- Tiled areas ---

void Sesiones::dividir(const QUuid& id, Lado lado) {
    Depuracion::marca(QStringLiteral("dividir por ") + nombreDe(lado));
    Panel* activo = panel();
    std::optional<QUuid> previa;
    if (activaPrevia_) {
        for (Pestana* p : activo->pestanas())
            if (p->id() == *activaPrevia_) previa = activaPrevia_;
    }
    QUuid pareja;
    if (activo->activa() == id) pareja = previa.value_or(id);
    else if (!activo->activa()) return;
    else pareja = *activo->activa();

    if (mosaico_.isEmpty()) mosaico_ = {pareja};
    if (lado == Lado::arriba || lado == Lado::abajo) orientacion_ = Orientacion::vertical;
    else if (lado == Lado::izquierda || lado == Lado::derecha) orientacion_ = Orientacion::horizontal;

    mosaico_.removeAll(id);
    if (mosaico_.size() > 1) mosaico_.removeLast();
    const bool delante = lado == Lado::izquierda || lado == Lado::arriba;
    if (delante) mosaico_.prepend(id);
    else mosaico_.append(id);

    if (mosaico_.size() < 2) {
        const QList<Pestana*>& tira = activo->pestanas();
        int k = -1;
        for (int i = 0; i < tira.size(); ++i)
            if (tira[i]->id() == id) { k = i; break; }
        if (k >= 0 && tira.size() >= 2) {
            const QUuid vecina = tira[k == 0 ? 1 : k - 1]->id();
            if (delante) mosaico_.append(vecina);
            else mosaico_.prepend(vecina);
        }
    }
    celdaActiva_ = std::max(0, int(mosaico_.indexOf(id)));
    activo->fijarActiva(id);
    anunciar();
    guardar();
}

void Sesiones::soltar(const QUuid& id, std::optional<Lado> lado) {
    fijarArrastrando(std::nullopt);
    if (!pestanaCon(id)) return;
    if (!lado || *lado == Lado::centro) {
        panel()->fijarActiva(id);
        anunciar();
        return;
    }
    dividir(id, *lado);
}

void Sesiones::unificar() {
    const QList<Pestana*> v = visibles();
    QWidget* ventana = nullptr;
    for (Pestana* p : v) {
        QWidget* w = p->vistaMostrada();
        if (w && w->window() != w) { ventana = w->window(); break; }
    }
    if (!ventana) ventana = QApplication::activeWindow();
    QWidget* foco = ventana ? ventana->focusWidget() : nullptr;

    Pestana* conservada = nullptr;
    bool porFoco = false;
    if (foco) {
        for (Pestana* p : v) {
            QWidget* w = p->vistaMostrada();
            if (w && (w == foco || w->isAncestorOf(foco))) { conservada = p; porFoco = true; break; }
        }
    }
    if (!conservada && celdaActiva_ >= 0 && celdaActiva_ < v.size()) conservada = v[celdaActiva_];
    if (conservada) panel()->fijarActiva(conservada->id());
    Depuracion::marca(QStringLiteral("unificar: se agranda ") +
                      (conservada ? conservada->titulo() : QStringLiteral("-")) + QStringLiteral(" (por foco: ") +
                      (porFoco ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
    mosaico_.clear();
    celdaActiva_ = 0;
    anunciar();
    guardar();
}

void Sesiones::limpiarMosaico() {
    mosaico_.erase(std::remove_if(mosaico_.begin(), mosaico_.end(), [this](const QUuid& id) { return !pestanaCon(id); }),
                   mosaico_.end());
    Pestana* activa = panel()->pestanaActiva();
    Depuracion::marca(QStringLiteral("limpiarMosaico: quedan ") + QString::number(mosaico_.size()) +
                      QStringLiteral(" áreas, activa=") + (activa ? activa->titulo() : QStringLiteral("-")));
    if (mosaico_.size() == 1) mosaico_.clear();
    celdaActiva_ = std::min(celdaActiva_, std::max(0, int(mosaico_.size()) - 1));
    anunciar();
}

void Sesiones::reemplazarPaneles(QList<Panel*> nuevos, const QUuid& activo, Orientacion orientacion) {
    if (nuevos.isEmpty()) return;
    for (Panel* viejo : paneles_) {
        for (Pestana* p : viejo->pestanas()) soltarPestana(p);
        viejo->deleteLater();
    }
    for (Panel* p : nuevos) {
        p->setParent(this);
        for (Pestana* t : p->pestanas()) t->setParent(this);
    }
    paneles_ = std::move(nuevos);
    panelActivo_ = activo;
    orientacion_ = orientacion;
}
