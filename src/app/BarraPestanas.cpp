/*
 * Draws a row of tab chips for one panel and keeps it in step with the session model.
 * BarraPestanas::actualizar rebuilds the row from the panel's tabs: it keeps each chip whose tab
 * is still there, keyed by id, deletes the rest, and tells each chip whether it is active or
 * dimmed and what shortcut it shows. After each rebuild or resize, repartirFichas measures the
 * room the other widgets leave and hands it to FichaPestana::repartir to set each chip's width.
 * Clicks, drags and menu entries on a chip go through a ClicNativo view back to Sesiones, which
 * holds the tabs only through guarded pointers.
 */
#include "app/BarraPestanas.h"

#include "addressbook/Depuracion.h"
#include "app/ActualizacionPendiente.h"
#include "app/ArrastreVentana.h"
#include "app/AvisoActualizacion.h"
#include "platform/Simbolos.h"
#include "app/Notificaciones.h"
#include "app/TextoTeclas.h"
#include "platform/Rutas.h"
#include "platform/Texto.h"
#include "sessions/Pestana.h"
#include "sessions/Restaurar.h"
#include "sessions/Sesiones.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The dimmed white used for icons and for the titles of inactive chips.
const QColor kSecundario(255, 255, 255, 150);
const QColor kRojo(0xff, 0x5f, 0x57);
const QColor kVerde(0x28, 0xc8, 0x40);

// Builds the borderless, unfocusable icon button used for the sidebar, new-terminal and unify
// buttons, with a square of `lado` pixels and a 14 px symbol.
QToolButton* botonPlano(const QString& simbolo, int lado, const QString& ayuda, QWidget* padre) {
    auto* b = new QToolButton(padre);
    b->setAutoRaise(true);
    b->setIcon(Simbolos::icono(simbolo, kSecundario, 14));
    b->setIconSize(QSize(14, 14));
    b->setFixedSize(lado, lado);
    b->setToolTip(ayuda);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                    "QToolButton:hover { background: rgba(255,255,255,20); border-radius: 6px; }"));
    return b;
}

// Chip geometry: 12 before the dot, 6 between dot and title, 4 after the body, then the
// close button and 8 after the chip.
constexpr int kAntes = 12, kPunto = 6, kEntre = 6, kDespues = 4, kFinal = 8, kMin = 56, kMax = 240;

}  // namespace

// --- FichaPestana ---

FichaPestana::FichaPestana(Pestana* pestana, Sesiones& sesiones, QWidget* padre)
    : QWidget(padre), pestana_(pestana), id_(pestana->id()), sesiones_(sesiones) {
    // The chip is always 30 px tall, and only its width is set by the bar.
    setObjectName(QStringLiteral("fichaPestana"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(30);
    cerrar_ = new QToolButton(this);
    cerrar_->setAutoRaise(true);
    cerrar_->setIcon(Simbolos::icono(QStringLiteral("xmark"), kSecundario, 9));
    cerrar_->setIconSize(QSize(9, 9));
    cerrar_->setFixedSize(17, 17);
    cerrar_->setFocusPolicy(Qt::NoFocus);
    cerrar_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                          "QToolButton:hover { background: rgba(255,255,255,25); border-radius: 4px; }"));
    connect(cerrar_, &QToolButton::clicked, this, [this] {
        if (pestana_) sesiones_.cerrarPreguntando(pestana_);
    });
    // The body covers the chip left of the close button and carries the click view. Raising the
    // close button keeps it above the body so its clicks are not taken.
    cuerpo_ = new QWidget(this);
    clic_ = ClicNativo::sobre(cuerpo_, {}, &sesiones_);
    clic_->installEventFilter(this);
    cerrar_->raise();
    fijarClic();
    // A new title changes the tooltip, the menu and the width the chip wants, so the click fields
    // are rebuilt and `cambio` lets the bar share out the room again.
    connect(pestana, &Pestana::tituloCambio, this, [this] {
        fijarClic();
        updateGeometry();
        update();
        Q_EMIT cambio();
    });
    connect(pestana, &Pestana::terminadaCambio, this, [this] { update(); });
}

// A tab's title is a synced entry's name or what a program on the server set: drawn inert.
QString FichaPestana::titulo() const { return pestana_ ? Texto::visible(pestana_->titulo()) : QString(); }

void FichaPestana::fijar(bool activa, bool atenuada, const QString& atajo) {
    // Returns early when nothing changed, so repeated bar refreshes do not rebuild the click
    // fields or repaint.
    if (activa == activa_ && atenuada == atenuada_ && atajo == atajo_) return;
    activa_ = activa;
    atenuada_ = atenuada;
    atajo_ = atajo;
    fijarClic();
    updateGeometry();
    update();
}

QFont FichaPestana::fuenteTitulo() const {
    QFont f = font();
    f.setPixelSize(13);
    // The active chip and the dimmed chip (the active tab of a panel that is not focused) both use
    // semibold.
    f.setWeight(activa_ || atenuada_ ? QFont::DemiBold : QFont::Normal);
    return f;
}

QSize FichaPestana::sizeHint() const {
    // The title's own width, not the whole pixels QFontMetrics rounds it to: "Prod" measured
    // 29 px wide is 29.4 px to the shortening below, which then cuts it to "Pr…".
    const int texto = int(std::ceil(QFontMetricsF(fuenteTitulo()).horizontalAdvance(titulo())));
    // Fixed parts add up to 12+6+6+4+17+8 = 53 with the 17 px close button, so a 30 px title wants
    // 83 px. The result is clamped to the 56..240 range.
    const int ancho = kAntes + kPunto + kEntre + texto + kDespues + cerrar_->width() + kFinal;
    return QSize(std::clamp(ancho, kMin, kMax), 30);
}

QSize FichaPestana::minimumSizeHint() const { return QSize(kMin, 30); }

// The result lists widths in the same order as `deseos`. Because none goes below `minimo`, the sum
// can still exceed `disponible` when there are many chips.
QList<int> FichaPestana::repartir(const QList<int>& deseos, int disponible, int minimo) {
    qint64 total = 0;
    for (int d : deseos) total += d;
    // When everything fits, or there are no chips, each chip gets the width it wants.
    if (total <= disponible || deseos.isEmpty()) return deseos;
    // The common width: the largest cap under which the capped wishes fit.
    QList<int> orden = deseos;
    std::sort(orden.begin(), orden.end());
    qint64 antes = 0;
    int tope = minimo;
    // Walks the wishes from smallest to largest. At each step it shares what the smaller ones
    // leave among the rest and stops at the first one that does not fit its share. Example: wishes
    // 60, 100, 200 in 240 px. 240/3=80 fits 60, then 180/2=90 is below 100, so the cap is 90 and
    // the widths are 60, 90, 90.
    for (int i = 0; i < orden.size(); ++i) {
        const qint64 cabe = (disponible - antes) / (orden.size() - i);
        if (cabe < orden[i]) {
            tope = int(std::max<qint64>(minimo, cabe));
            break;
        }
        antes += orden[i];
    }
    QList<int> r;
    // Each chip gets its wish cut down to the cap, but never below the minimum.
    for (int d : deseos) r << std::max(minimo, std::min(d, tope));
    return r;
}

void FichaPestana::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Puts the close button 8 px from the right edge and centres it vertically: (30-17)/2 = 6. The
    // body then ends where the button starts.
    cerrar_->move(width() - kFinal - cerrar_->width(), (height() - cerrar_->height()) / 2);
    cuerpo_->setGeometry(0, 0, cerrar_->x(), height());
}

void FichaPestana::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The background leaves off the trailing 8 px, which gives the gap between chips.
    const QRectF caja = QRectF(rect()).adjusted(0, 0, -kFinal, 0);
    if (activa_ || atenuada_) {
        QPainterPath forma;
        forma.addRoundedRect(caja, 8, 8);
        // The active chip gets a brighter fill (alpha 26) than a dimmed one (alpha 13). Other
        // chips get no fill.
        p.fillPath(forma, QColor(255, 255, 255, activa_ ? 26 : 13));
    }
    // The dot is red when the tab's session has ended and green otherwise.
    const bool terminada = pestana_ && pestana_->terminada();
    p.setPen(Qt::NoPen);
    p.setBrush(terminada ? kRojo : kVerde);
    const double medio = height() / 2.0;
    p.drawEllipse(QRectF(kAntes, medio - kPunto / 2.0, kPunto, kPunto));
    p.setFont(fuenteTitulo());
    p.setPen(activa_ ? QColor(Qt::white) : kSecundario);
    const int x = kAntes + kPunto + kEntre;
    // The title is cut with an ellipsis to the room between the dot and the close button, less 4
    // px, and never to a negative width.
    const int ancho = std::max(0, cerrar_->x() - kDespues - x);
    const QString texto = p.fontMetrics().elidedText(titulo(), Qt::ElideRight, ancho);
    p.drawText(QRect(x, 0, ancho, height()), Qt::AlignVCenter | Qt::AlignLeft, texto);
}

void FichaPestana::fijarClic() {
    // The callbacks hold a guarded tab pointer and the session model, not the chip, so they stay
    // valid after the chip is deleted.
    ClicNativo c;
    QPointer<Pestana> p(pestana_);
    Sesiones* s = &sesiones_;
    c.alClic = [p, s] {
        if (p) s->activar(p);
    };
    // The rename prompt is modal: it runs after this event, with the chip possibly gone.
    c.alDobleClic = [p, s] {
        QTimer::singleShot(0, [p, s] {
            if (p) s->renombrar(p);
        });
    };
    // The tab's id is what a drop target receives when this chip is dragged.
    c.arrastreId = id_;
    c.menu = menu();
    c.ayuda = titulo();
    // The shortcut is added to the tooltip only when the bar gave this chip one.
    if (!atajo_.isEmpty()) c.atajoAyuda = atajo_;
    clic_->fijar(std::move(c));
}

bool FichaPestana::eventFilter(QObject* o, QEvent* e) {
    // A plain press on the chip follows a possible tab drag to its end, as the window's
    // mouse-down monitor does when it sees the press first.
    if (o == clic_ && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
        auto* m = static_cast<QMouseEvent*>(e);
        // A left press without Control is passed to `seguir` and consumed. Other buttons, and
        // presses with Control held, go on to the view's normal handling.
        if (m->button() == Qt::LeftButton && !(m->modifiers() & Qt::ControlModifier)) {
            clic_->seguir(m);
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}

QList<ClicNativo::Opcion> FichaPestana::menu() const {
    using Opcion = ClicNativo::Opcion;
    QList<Opcion> o;
    QPointer<Pestana> p(pestana_);
    Sesiones* s = &sesiones_;
    o << Opcion{Texto::t("Renombrar…"), QStringLiteral("pencil"), [p, s] {
                    if (p) s->renombrar(p);
                }};
    // Saving is offered only for a terminal tab with no server attached.
    if (p && p->tipo() == TipoPestana::terminal && !p->servidor()) {
        // Guarded by a pointer to the chip, because this entry calls the chip itself and not the
        // session model.
        QPointer<const FichaPestana> yo(this);
        o << Opcion{Texto::t("Guardar esta terminal…"), QStringLiteral("square.and.arrow.down"), [yo] {
                        if (yo) const_cast<FichaPestana*>(yo.data())->guardarTerminal();
                    }};
    }
    o << Opcion::separador();
    o << Opcion{Texto::t("Cerrar"), QStringLiteral("xmark"), [p, s] {
                    if (p) s->cerrarPreguntando(p);
                }};
    o << Opcion{Texto::t("Cerrar las demás"), QStringLiteral("xmark.square.on.square"), [p, s] {
                    if (p) s->cerrarOtrasPreguntando(p);
                }};
    return o;
}

void FichaPestana::guardarTerminal() {
    if (!pestana_) return;
    Servidor nuevo = Servidor::terminal(QString());
    // A title the user typed becomes the new entry's name. An automatic title leaves the name
    // empty.
    nuevo.nombre = pestana_->tituloManual() ? pestana_->titulo() : QString();
    if (!pestana_->directorio().isEmpty()) nuevo.carpeta = Rutas::abreviarCasa(pestana_->directorio());
    // Marks the tab before the notification is published, so whoever handles `nuevaTerminal` can
    // find the tab being converted.
    sesiones_.fijarConvirtiendo(pestana_->id());
    Notificaciones::compartidas().publicar(Notificaciones::nuevaTerminal, QVariant::fromValue(nuevo));
}

// --- BarraPestanas ---

BarraPestanas::BarraPestanas(Sesiones& sesiones, ActualizacionPendiente& actualizacion, QWidget* padre)
    : QWidget(padre), sesiones_(sesiones), actualizacion_(actualizacion) {
    setObjectName(QStringLiteral("barraPestanas"));
    setFixedHeight(38);
    fila_ = new QHBoxLayout(this);
    fila_->setContentsMargins(0, 0, 0, 0);
    fila_->setSpacing(0);

    // A fixed 72 px gap sits before the sidebar button. It is shown and hidden together with the
    // button.
    espacioBarra_ = new QWidget(this);
    espacioBarra_->setFixedWidth(72);
    fila_->addWidget(espacioBarra_);
    botonBarra_ = botonPlano(QStringLiteral("sidebar.left"), 34,
                             TextoTeclas::nativo(Texto::t("Elegir conexión (⌘S)")), this);
    botonBarra_->setObjectName(QStringLiteral("botonBarra"));
    fila_->addWidget(botonBarra_);
    connect(botonBarra_, &QToolButton::clicked, this, [this] {
        if (alternarTemporal_) alternarTemporal_();
    });

    // The strip holds the chips first (inserted by actualizar), then the new and unify buttons.
    // The drag area takes the rest of the width with stretch 1.
    tira_ = new QHBoxLayout;
    tira_->setContentsMargins(6, 4, 6, 4);
    tira_->setSpacing(3);
    botonNueva_ = botonPlano(QStringLiteral("plus"), 30, TextoTeclas::nativo(Texto::t("Terminal local (⌘L)")), this);
    botonNueva_->setObjectName(QStringLiteral("botonNueva"));
    connect(botonNueva_, &QToolButton::clicked, this, [this] { sesiones_.abrir(std::nullopt); });
    botonUnificar_ = botonPlano(QStringLiteral("rectangle"), 30,
                                TextoTeclas::nativo(Texto::t("Una sola terminal (⌘⇧0)")), this);
    botonUnificar_->setObjectName(QStringLiteral("botonUnificar"));
    botonUnificar_->setAccessibleName(Texto::t("Una sola terminal"));
    connect(botonUnificar_, &QToolButton::clicked, this, [this] { sesiones_.unificar(); });
    arrastre_ = new ArrastreVentana(this);
    tira_->addWidget(botonNueva_);
    tira_->addWidget(botonUnificar_);
    tira_->addWidget(arrastre_, 1);
    fila_->addLayout(tira_, 1);

    aviso_ = new AvisoActualizacion(QString(), {}, this);
    fila_->addWidget(aviso_);

    botonTodas_ = new QToolButton(this);
    botonTodas_->setObjectName(QStringLiteral("botonTodas"));
    botonTodas_->setAutoRaise(true);
    botonTodas_->setIcon(Simbolos::icono(QStringLiteral("chevron.down.circle"), kSecundario, 15));
    botonTodas_->setIconSize(QSize(15, 15));
    botonTodas_->setFixedSize(38, 30);
    botonTodas_->setToolTip(Texto::t("Todas las pestañas"));
    botonTodas_->setPopupMode(QToolButton::InstantPopup);
    botonTodas_->setFocusPolicy(Qt::NoFocus);
    botonTodas_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0 4px; }"
                                              "QToolButton::menu-indicator { image: none; width: 0; }"));
    // The menu is owned by its button and refilled on each update. InstantPopup opens it on the
    // first press.
    menuTodas_ = new QMenu(botonTodas_);
    botonTodas_->setMenu(menuTodas_);
    fila_->addWidget(botonTodas_);

    actualizar();
}

void BarraPestanas::fijar(Panel* panel, bool mostrarBotonBarra) {
    panel_ = panel;
    mostrarBotonBarra_ = mostrarBotonBarra;
    actualizar();
}

QList<FichaPestana*> BarraPestanas::fichas() const { return orden_; }

// Chips are reused by tab id, new ones are created, and leftover ones are hidden and deleted
// later. Then all are placed in the strip in tab order before their state, the other controls and
// the widths are set.
void BarraPestanas::actualizar() {
    espacioBarra_->setVisible(mostrarBotonBarra_);
    botonBarra_->setVisible(mostrarBotonBarra_);

    const QList<Pestana*> tabs = panel_ ? panel_->pestanas() : QList<Pestana*>();
    // Chips follow their tabs by id: a chip survives tabs coming and going around it.
    QHash<QUuid, FichaPestana*> quedan;
    QList<FichaPestana*> orden;
    for (Pestana* p : tabs) {
        FichaPestana* f = fichas_.take(p->id());
        // A chip whose id matches but whose tab object differs is replaced rather than reused.
        if (!f || f->pestana() != p) {
            delete f;
            f = new FichaPestana(p, sesiones_, this);
            // A new title changes the chip's wish; the shares follow once the loop comes round.
            connect(f, &FichaPestana::cambio, this, [this] { QTimer::singleShot(0, this, [this] { repartirFichas(); }); });
        }
        quedan.insert(p->id(), f);
        orden << f;
    }
    // Whatever is still in `fichas_` belongs to a tab that is gone. deleteLater keeps a chip alive
    // if it is in the middle of handling its own event.
    for (FichaPestana* vieja : std::as_const(fichas_)) {
        vieja->hide();
        vieja->deleteLater();
    }
    fichas_ = quedan;
    // Removing and re-inserting at indices 0..n-1 keeps the chips ahead of the strip's buttons, in
    // the panel's order.
    for (FichaPestana* f : orden) tira_->removeWidget(f);
    for (int i = 0; i < orden.size(); ++i) tira_->insertWidget(i, orden[i]);
    orden_ = orden;

    const std::optional<QUuid> activaDelPanel = panel_ ? panel_->activa() : std::nullopt;
    const bool panelActivo = panel_ && sesiones_.panelActivo() == panel_->id();
    for (int i = 0; i < orden.size(); ++i) {
        const bool suya = activaDelPanel && orden[i]->id() == *activaDelPanel;
        // The panel's active tab is lit when this panel is the focused one and dimmed otherwise.
        // Every chip gets the shortcut text for its index.
        orden[i]->fijar(suya && panelActivo, suya && !panelActivo, TextoTeclas::dePestana(i));
        orden[i]->show();
    }

    // The unify button appears only while the tiled layout holds at least two panels.
    botonUnificar_->setVisible(sesiones_.mosaico().size() >= 2);

    // Only the bar of the last panel shows the update badge, so one badge appears across all
    // tiles.
    const bool ultimo = panel_ && !sesiones_.paneles().isEmpty() && sesiones_.paneles().last()->id() == panel_->id();
    const std::optional<QString> version = actualizacion_.version();
    aviso_->setVisible(version.has_value() && ultimo);
    if (version) aviso_->fijarVersion(*version);
    // A hidden badge is closed, so it does not reappear already open.
    if (!aviso_->isVisibleTo(this)) aviso_->fijarAbierto(false);
    ActualizacionPendiente* act = &actualizacion_;
    Sesiones* s = &sesiones_;
    // Does nothing when there is no install action. Otherwise it asks the restore data to be kept
    // on exit before running the install.
    aviso_->fijarAlInstalar([act, s] {
        if (!act->instalar()) return;
        s->restauracion().fijarConservarAlSalir(true);
        act->instalar()();
    });

    botonTodas_->setVisible(!tabs.isEmpty());
    llenarMenu();
    repartirFichas();
}

void BarraPestanas::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    repartirFichas();
}

void BarraPestanas::repartirFichas() {
    if (orden_.isEmpty()) return;
    // The room left to the chips: the bar less everything else in it, the strip's own
    // buttons, margins and spacing included.
    auto ancho = [](QLayoutItem* item) {
        if (QWidget* w = item->widget()) return w->isHidden() ? 0 : std::max(w->minimumWidth(), w->sizeHint().width());
        return item->layout() ? 0 : item->sizeHint().width();
    };
    // Example: an 800 px bar with the sidebar button and the badge hidden loses 38 for the
    // all-tabs button, 12 for the strip margins and 30 for the new button. With three chips, the
    // new button and the drag area (5 pieces), it also loses 4×3 of spacing, which leaves 708.
    int disponible = width();
    for (int i = 0; i < fila_->count(); ++i)
        if (fila_->itemAt(i)->layout() != tira_) disponible -= ancho(fila_->itemAt(i));
    const QMargins m = tira_->contentsMargins();
    disponible -= m.left() + m.right();
    int piezas = 0;
    QList<FichaPestana*> fichas;
    QList<int> deseos;
    // Visible chips are collected with their wishes. The drag area counts as a piece for spacing
    // but takes no width, since it only gets what is left.
    for (int i = 0; i < tira_->count(); ++i) {
        QLayoutItem* item = tira_->itemAt(i);
        QWidget* w = item->widget();
        if (w && w->isHidden()) continue;
        ++piezas;
        if (auto* f = qobject_cast<FichaPestana*>(w)) {
            fichas << f;
            deseos << f->sizeHint().width();
        } else if (w != arrastre_) {
            disponible -= ancho(item);
        }
    }
    disponible -= tira_->spacing() * std::max(0, piezas - 1);
    const QList<int> anchos = FichaPestana::repartir(deseos, disponible, kMin);
    // A width is set only when it differs, so the layout is not invalidated on every resize.
    for (int k = 0; k < fichas.size(); ++k)
        if (fichas[k]->minimumWidth() != anchos[k] || fichas[k]->maximumWidth() != anchos[k]) fichas[k]->setFixedWidth(anchos[k]);
}

void BarraPestanas::llenarMenu() {
    menuTodas_->clear();
    if (!panel_) return;
    const QList<Pestana*> tabs = panel_->pestanas();
    const std::optional<QUuid> activa = panel_->activa();
    for (int i = 0; i < tabs.size(); ++i) {
        QPointer<Pestana> p(tabs[i]);
        QString texto = Texto::visible(tabs[i]->titulo());
        // Only the first nine entries show a shortcut, numbered 1 to 9.
        if (i <= 8)
            texto += QLatin1Char('\t') + TextoTeclas::nativo(Texto::rellenar(Texto::t("⌘%lld"), {QString::number(i + 1)}));
        QAction* a = menuTodas_->addAction(texto);
        a->setCheckable(true);
        a->setChecked(activa && tabs[i]->id() == *activa);
        // Uses a guarded pointer, so choosing an entry for a tab closed since the menu was filled
        // does nothing.
        connect(a, &QAction::triggered, this, [this, p] {
            if (p) sesiones_.activar(p);
        });
    }
}

void BarraPestanas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A fixed dark fill, drawn whatever the theme.
    p.fillRect(rect(), QColor::fromRgbF(0.06f, 0.07f, 0.09f));
}
