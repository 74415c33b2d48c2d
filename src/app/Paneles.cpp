/*
 * Builds the tile area under the tab bar and keeps it in step with the session model. Signals from
 * Sesiones, from each watched Panel, from the pending update and from the appearance all go to
 * Paneles::pedir, which gathers them into one actualizar on the next event-loop turn. actualizar
 * rereads the model and pushes it down to the two Celda tiles. Each tile then sets its TituloArea
 * strip, its AvisoFalla card, its empty-area placeholder and its terminal container. A filter over
 * the whole application sees every mouse press and hands it to the tile it lands in.
 */
#include "app/Paneles.h"

#include "app/ActualizacionPendiente.h"
#include "app/Aviso.h"
#include "app/BarraPestanas.h"
#include "app/Bienvenida.h"
#include "app/CapaDestinos.h"
#include "platform/Simbolos.h"
#include "app/TextoTeclas.h"
#include "platform/Dialogos.h"
#include "platform/TeclasDeTarjeta.h"
#include "platform/Texto.h"
#include "sessions/Apariencia.h"
#include "sessions/ContenedorTerminales.h"
#include "sessions/Pestana.h"
#include "sessions/Sesiones.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QColor kRojo(0xff, 0x5f, 0x57);
const QColor kVerde(0x28, 0xc8, 0x40);

// Read from the application palette on every call, so a palette change shows on the next paint
// with nothing cached here.
QColor acento() { return QApplication::palette().color(QPalette::Highlight); }

// Works on a copy, with an alpha from 0 to 1: 0.28 gives about 71 out of 255.
QColor conAlfa(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}

// The failure card's reason wraps at this width.
constexpr int kAnchoFalla = 420;

// The tints over a tile: white on the dark themes, black on the light ones, where white text
// and white washes would vanish.
QColor tinte(bool claro, int alfa) { return claro ? QColor(0, 0, 0, alfa) : QColor(255, 255, 255, alfa); }

// The label of the shortcut that selects a tab: its place in the active panel.
QString atajoDe(const Sesiones& s, const Pestana* p) {
    // Matches by id in the active panel only; a tab that is not there gets an empty label, and the
    // strip then draws no shortcut and keeps no room for one.
    const QList<Pestana*>& tira = s.panel()->pestanas();
    for (int i = 0; i < tira.size(); ++i)
        if (tira[i]->id() == p->id()) return TextoTeclas::dePestana(i);
    return {};
}
}  // namespace

// --- TituloArea ---

TituloArea::TituloArea(QWidget* padre) : QWidget(padre) {
    setObjectName(QStringLiteral("tituloArea"));
    setFixedHeight(24);
}

QString TituloArea::simbolo(const Pestana& p) {
    // The order of the tests matters: an sftp tab shows the folder even with a live session, a
    // live session comes before the local check, and a tab with no server counts as a local
    // terminal.
    if (p.tipo() == TipoPestana::sftp) return QStringLiteral("folder");
    if (p.servidor() && p.servidor()->sesionViva) return QStringLiteral("pin.fill");
    if (!p.servidor() || p.servidor()->esLocal) return QStringLiteral("terminal");
    return QStringLiteral("server.rack");
}

void TituloArea::fijar(Pestana* pestana, bool activa, const QString& atajo) {
    // Connections are remade only when the tab changes; a repeat call for the same tab just
    // updates the flags, so repeated refreshes never stack duplicate connections.
    if (pestana != pestana_) {
        for (const auto& c : conexiones_) disconnect(c);
        conexiones_.clear();
        // The strip draws the tab's title and state as they are: a rename, or the end of
        // its connection, shows at once, not when another tile becomes active.
        if (pestana) {
            conexiones_ << connect(pestana, &Pestana::tituloCambio, this, [this] { update(); });
            conexiones_ << connect(pestana, &Pestana::terminadaCambio, this, [this] { update(); });
        }
    }
    // A QPointer, so a tab deleted later reads as null and paintEvent stops after the background.
    pestana_ = pestana;
    activa_ = activa;
    atajo_ = atajo;
    update();
}

void TituloArea::fijarClaro(bool claro) {
    // Skips the repaint when the value is unchanged, since every model refresh calls this.
    if (claro == claro_) return;
    claro_ = claro;
    update();
}

void TituloArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The active strip gets the accent at 28% and a 2 px accent line along the bottom; an inactive
    // one gets a faint tint and a 1 px line.
    p.fillRect(rect(), activa_ ? conAlfa(acento(), 0.28) : tinte(claro_, 10));
    if (activa_) p.fillRect(QRect(0, height() - 2, width(), 2), conAlfa(acento(), 0.8));
    else p.fillRect(QRect(0, height() - 1, width(), 1), tinte(claro_, claro_ ? 30 : 15));
    // The background is drawn even when there is no tab, so an empty strip still matches its
    // neighbour.
    if (!pestana_) return;
    const QColor frente = activa_ ? (claro_ ? QColor(0, 0, 0, 230) : QColor(Qt::white)) : tinte(claro_, claro_ ? 170 : 150);
    // Laid out from the left: the dot at 10, 6 wide, then a gap of 6; the symbol at 22, 10 wide,
    // then a gap of 6; the title starts at 38.
    int x = 10;
    p.setPen(Qt::NoPen);
    p.setBrush(pestana_->terminada() ? kRojo : kVerde);
    p.drawEllipse(QRectF(x, height() / 2.0 - 3, 6, 6));
    x += 6 + 6;
    Simbolos::icono(simbolo(*pestana_), frente, 10).paint(&p, QRect(x, height() / 2 - 5, 10, 10));
    x += 10 + 6;
    QFont pequena = font();
    pequena.setPixelSize(11);
    // The shortcut is measured in the 11 px font, plus a 6 px gap, and that width is kept free on
    // the right so the title's ellipsis ends before it.
    const int anchoAtajo = atajo_.isEmpty() ? 0 : QFontMetrics(pequena).horizontalAdvance(atajo_) + 6;
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(activa_ ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(frente);
    // For example, a 300 px strip with a 30 px shortcut leaves 300 − 10 − 30 − 38 = 222 px for the
    // title; a very narrow strip clamps to 0 rather than going negative.
    const int ancho = std::max(0, width() - 10 - anchoAtajo - x);
    p.drawText(QRect(x, 0, ancho, height()), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(Texto::visible(pestana_->titulo()), Qt::ElideRight, ancho));
    if (!atajo_.isEmpty()) {
        p.setFont(pequena);
        p.setPen(tinte(claro_, claro_ ? 120 : 90));
        // Right-aligned 10 px from the edge, in the smaller font and a dimmer tint than the title.
        p.drawText(QRect(0, 0, width() - 10, height()), Qt::AlignVCenter | Qt::AlignRight, atajo_);
    }
}

// --- AreaVacia ---

AreaVacia::AreaVacia(Sesiones& sesiones, QWidget* padre) : QWidget(padre), sesiones_(sesiones) {
    setObjectName(QStringLiteral("areaVacia"));
    auto* columna = new QVBoxLayout(this);
    columna->setSpacing(8);
    columna->addStretch(1);
    simbolo_ = new QLabel(this);
    simbolo_->setAlignment(Qt::AlignCenter);
    columna->addWidget(simbolo_);
    texto_ = new QLabel(Texto::t("Área libre"), this);
    texto_->setAlignment(Qt::AlignCenter);
    QFont f = texto_->font();
    f.setPixelSize(11);
    texto_->setFont(f);
    columna->addWidget(texto_);
    columna->addStretch(1);
    // Starts with the dark-theme colours; Paneles calls fijarClaro on every refresh with the real
    // value.
    fijarClaro(false);
}

void AreaVacia::fijarClaro(bool claro) {
    const QColor c = tinte(claro, claro ? 120 : 90);
    simbolo_->setPixmap(Simbolos::icono(QStringLiteral("plus.rectangle.on.rectangle"), c, 22).pixmap(22, 22));
    // The text colour goes in as a stylesheet rgba, at alpha 120 on light backgrounds and 90 on
    // dark ones.
    texto_->setStyleSheet(QStringLiteral("color: rgba(%1,%2,%3,%4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()));
}

void AreaVacia::mouseDoubleClickEvent(QMouseEvent* e) {
    // Other buttons go to the base handler, so only a left double click opens anything.
    if (e->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(e);
    e->accept();
    // Opens a tab with no server given.
    sesiones_.abrir(std::nullopt);
}

// --- AvisoFalla ---

AvisoFalla::AvisoFalla(Sesiones& sesiones, QWidget* padre) : QWidget(padre), sesiones_(sesiones) {
    setObjectName(QStringLiteral("avisoFalla"));
    auto* columna = new QVBoxLayout(this);
    // 20 of margin around the card, then 26 above and below and 30 at the sides inside it.
    columna->setContentsMargins(50, 46, 50, 46);
    columna->setSpacing(14);
    auto* simbolo = new QLabel(this);
    simbolo->setPixmap(Simbolos::icono(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xff, 0x9f, 0x0a), 30).pixmap(30, 30));
    simbolo->setAlignment(Qt::AlignCenter);
    columna->addWidget(simbolo);

    auto* textos = new QVBoxLayout;
    textos->setSpacing(6);
    encabezado_ = new QLabel(this);
    QFont f = encabezado_->font();
    f.setWeight(QFont::DemiBold);
    encabezado_->setFont(f);
    encabezado_->setAlignment(Qt::AlignCenter);
    encabezado_->setWordWrap(true);
    textos->addWidget(encabezado_);
    texto_ = new QLabel(this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    texto_->setFont(mono);
    // The text colour is fixed semi-white whatever the theme, because paintEvent always draws the
    // card dark.
    texto_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
    // From the top: a reason longer than three lines keeps its beginning in sight.
    texto_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    texto_->setWordWrap(true);
    // Selectable, so the user can copy the failure reason.
    texto_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textos->addWidget(texto_, 0, Qt::AlignHCenter);
    columna->addLayout(textos);

    auto* fila = new QHBoxLayout;
    fila->setSpacing(10);
    fila->addStretch(1);
    reintentar_ = new QPushButton(Simbolos::icono(QStringLiteral("arrow.clockwise"), Qt::white, 14), Texto::t("Reintentar"), this);
    reintentar_->setDefault(true);
    reintentar_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; padding: 6px 14px;"
                                              " border-radius: 6px; }")
                                   .arg(acento().name()));
    cambiarContrasena_ = new QPushButton(Texto::t("Cambiar contraseña…"), this);
    // The situational buttons start hidden; refrescar shows each one only when its case applies.
    cambiarContrasena_->hide();
    olvidarLlave_ = new QPushButton(Texto::t("Olvidar la llave anterior…"), this);
    olvidarLlave_->setObjectName(QStringLiteral("olvidarLlave"));
    olvidarLlave_->hide();
    usar_ = new QPushButton(Texto::t("Usar la contraseña"), this);
    usar_->hide();
    sinElla_ = new QPushButton(Texto::t("Conectar sin ella"), this);
    sinElla_->hide();
    cerrar_ = new QPushButton(Texto::t("Cerrar pestaña"), this);
    fila->addWidget(reintentar_);
    fila->addWidget(cambiarContrasena_);
    fila->addWidget(olvidarLlave_);
    fila->addWidget(usar_);
    fila->addWidget(sinElla_);
    fila->addWidget(cerrar_);
    fila->addStretch(1);
    columna->addLayout(fila);

    connect(reintentar_, &QPushButton::clicked, this, [this] {
        if (pestana_) pestana_->reintentar();
    });
    connect(cambiarContrasena_, &QPushButton::clicked, this, [this] { abrirEditor(); });
    connect(olvidarLlave_, &QPushButton::clicked, this, [this] { preguntarOlvidarLlave(); });
    connect(usar_, &QPushButton::clicked, this, [this] {
        if (pestana_) pestana_->responderDireccion(true);
    });
    connect(sinElla_, &QPushButton::clicked, this, [this] {
        if (pestana_) pestana_->responderDireccion(false);
    });
    connect(cerrar_, &QPushButton::clicked, this, [this] {
        if (pestana_) sesiones_.cerrar(pestana_);
    });
    // The buttons go to the key handler in layout order, with the close button as Escape's target.
    teclas_ = new TeclasDeTarjeta(this, {reintentar_, cambiarContrasena_, olvidarLlave_, usar_, sinElla_, cerrar_});
    teclas_->fijarCancelar(cerrar_);
    // Hidden until refrescar finds a failure or a question to show.
    hide();
}

void AvisoFalla::abrirEditor() {
    // Does nothing until Paneles::fijarEditar has given a callback, nor for a tab without a
    // server.
    if (!pestana_ || !pestana_->servidor() || !editar_) return;
    // The record as the address book holds it now, not the tab's copy from when it opened.
    Servidor s = *pestana_->servidor();
    // servidores may be unset, and then the tab's own copy is edited; records match by id, and if
    // several share an id the last one wins.
    if (const auto& servidores = sesiones_.vecinos().servidores)
        for (const Servidor& x : servidores())
            if (x.id == s.id) s = x;
    // What the user changes there (the password, and as often the user, port or jump host
    // that made it fail) is what "Reintentar" connects with.
    pestana_->seguirEdicion();
    editar_(s);
    // The editor opens over the window (now, or on the next turn); the password is what is
    // to change.
    auto enfocar = [ventana = QPointer<QWidget>(window())] {
        if (!ventana) return;
        for (QDialog* editor : ventana->findChildren<QDialog*>(QStringLiteral("editorServidor")))
            if (editor->isVisible())
                if (auto* campo = editor->findChild<QLineEdit*>(QStringLiteral("contrasena")))
                    campo->setFocus(Qt::OtherFocusReason);
    };
    enfocar();
    // A second try after pending events, for an editor that shows only on the next turn; focusing
    // twice does no harm.
    QTimer::singleShot(0, window(), enfocar);
}

void AvisoFalla::preguntarOlvidarLlave() {
    if (!pestana_ || !pestana_->llaveCambiada()) return;
    // The dialog's exec runs a nested event loop in which the tab can close; this guarded copy is
    // checked again once it returns.
    QPointer<Pestana> pestana = pestana_;
    // The one safeguard against a machine posing as the server is this key: the question says
    // so before anything is forgotten, and cancelling is the default.
    QMessageBox caja(window());
    caja.setObjectName(QStringLiteral("preguntaOlvidarLlave"));
    Dialogos::comoDialogo(&caja);
    caja.setIcon(QMessageBox::Warning);
    caja.setWindowTitle(QStringLiteral("Pellmora"));
    caja.setText(Texto::rellenar(Texto::t("¿Olvidar la llave guardada de %@?"), {Texto::visible(pestana->titulo())}));
    caja.setInformativeText(Texto::t(
        "La llave del servidor cambió desde la última conexión. Pasa cuando el servidor se reinstala, pero "
        "también cuando otro equipo se hace pasar por él. Olvídala solo si sabes por qué cambió: al reintentar "
        "se guardará la llave nueva."));
    QPushButton* olvidar = caja.addButton(Texto::t("Olvidar y reintentar"), QMessageBox::DestructiveRole);
    QPushButton* cancelar = caja.addButton(Texto::t("Cancelar"), QMessageBox::RejectRole);
    caja.setDefaultButton(cancelar);
    caja.setEscapeButton(cancelar);
    caja.exec();
    if (caja.clickedButton() != olvidar || !pestana) return;
    // A returned string is an error: it is shown as a notice and no retry follows, so the retry
    // runs only after the key was forgotten.
    if (const std::optional<QString> error = pestana->olvidarLlaveCambiada()) {
        Aviso::mostrar(*error);
        return;
    }
    pestana->reintentar();
}

void AvisoFalla::fijar(Pestana* pestana) {
    // As in TituloArea, connections are remade only when the tab changes; a rename also refreshes,
    // because the header quotes the title.
    if (pestana != pestana_) {
        for (const auto& c : conexiones_) disconnect(c);
        conexiones_.clear();
        pestana_ = pestana;
        if (pestana) {
            conexiones_ << connect(pestana, &Pestana::fallaCambio, this, [this] { refrescar(); });
            conexiones_ << connect(pestana, &Pestana::preguntaDireccionCambio, this, [this] { refrescar(); });
            conexiones_ << connect(pestana, &Pestana::tituloCambio, this, [this] { refrescar(); });
        }
    }
    // Refreshes even for the same tab, which is how Celda::colocar re-centres the card after a
    // resize.
    refrescar();
}

void AvisoFalla::refrescar() {
    const std::optional<QString> pregunta = pestana_ ? pestana_->preguntaDireccion() : std::nullopt;
    const std::optional<QString> falla = pestana_ ? pestana_->falla() : std::nullopt;
    // A question comes up as the tab starts, that is as the user opens it, retries it or
    // the app restores it: the answer is what the keys are for then.
    const bool preguntaNueva = pregunta && (isHidden() || encabezado_->text() != *pregunta);
    // With nothing to show, the key handler lets go of the terminal view before the card hides.
    if (!falla && !pregunta) {
        teclas_->cubrir(nullptr);
        hide();
        return;
    }
    if (pregunta) {
        encabezado_->setText(*pregunta);
        texto_->clear();
    } else {
        encabezado_->setText(Texto::rellenar(Texto::t("No se pudo conectar con %@"), {Texto::visible(pestana_->titulo())}));
        texto_->setText(*falla);
        // A wrapping label asks for a narrow width of its own accord; the reason gets its whole
        // width instead, up to 420 (or what the tile leaves), and up to four lines: the reason
        // in the user's words, and up to three of ssh's own.
        const QFontMetrics fm(texto_->font());
        int natural = 0;
        for (const QString& linea : falla->split(QLatin1Char('\n'))) natural = std::max(natural, fm.horizontalAdvance(linea));
        // The longest line decides the width: a 300 px line gives 302, a 600 px line is capped at
        // 420; in a 400 px wide tile the cap becomes max(120, 300) = 300.
        int ancho = std::min(natural + 2, kAnchoFalla);
        if (QWidget* p = parentWidget()) ancho = std::min(ancho, std::max(120, p->width() - 100));
        texto_->setFixedWidth(ancho);
        // The height follows the wrapped text but stops at four line spacings; anything longer is
        // cut off at the bottom, since the text is aligned to the top.
        texto_->setFixedHeight(std::min(texto_->heightForWidth(ancho), fm.lineSpacing() * 4));
    }
    texto_->setVisible(!pregunta);
    reintentar_->setVisible(!pregunta);
    reintentar_->setDefault(!pregunta);
    usar_->setVisible(pregunta.has_value());
    sinElla_->setVisible(pregunta.has_value());
    // The button a stray Return or Space presses connects nowhere: going on without the
    // secrets still goes to the unconfirmed address, where a look-alike host would show its
    // own password prompt in a tab named after the user's server.
    usar_->setDefault(false);
    usar_->setAutoDefault(false);
    sinElla_->setDefault(false);
    sinElla_->setAutoDefault(false);
    // On a question the close button is the default button; on a failure it is retry.
    cerrar_->setDefault(pregunta.has_value());
    if (pregunta) {
        const auto& [usar, sinElla] = pestana_->botonesDireccion();
        // An empty label from the tab keeps the button's default text.
        if (!usar.isEmpty()) usar_->setText(usar);
        if (!sinElla.isEmpty()) sinElla_->setText(sinElla);
    }
    // Offered only for a refused password, and only when an editor callback exists, since
    // abrirEditor would otherwise do nothing.
    cambiarContrasena_->setVisible(!pregunta && pestana_->contrasenaRechazada() && editar_);
    olvidarLlave_->setVisible(!pregunta && pestana_->llaveCambiada());
    // The size is recomputed first, then the card is centred in the tile, bounded by the tile's
    // size so it never spills out of it.
    adjustSize();
    if (QWidget* p = parentWidget()) {
        const QSize s = sizeHint().boundedTo(p->size());
        setGeometry(QRect(QPoint((p->width() - s.width()) / 2, (p->height() - s.height()) / 2), s));
    }
    // A stray key on a failed tab retries; on a question it connects nowhere.
    teclas_->fijarPrimera(pregunta ? cerrar_ : reintentar_);
    show();
    raise();
    // Covers the tab's view so its keys reach the card while it is up.
    teclas_->cubrir(pestana_->vista());
    if (preguntaNueva) teclas_->tomarTeclado();
}

void AvisoFalla::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card is inset 20 px, the outer part of the layout margins set in the constructor.
    const QRectF tarjeta = QRectF(rect()).adjusted(20, 20, -20, -20);
    QPainterPath forma;
    forma.addRoundedRect(tarjeta, 16, 16);
    // The shadow, drawn as a few widening rings under the card.
    for (int i = 6; i >= 1; --i) {
        QPainterPath sombra;
        sombra.addRoundedRect(tarjeta.translated(0, 6).adjusted(-i * 2, -i * 2, i * 2, i * 2), 16 + i * 2, 16 + i * 2);
        p.fillPath(sombra, QColor(0, 0, 0, 12));
    }
    p.fillPath(forma, QColor(40, 42, 48, 235));
    p.setPen(QPen(QColor(255, 255, 255, 31), 1));
    p.drawPath(forma);
}

// --- Celda ---

Celda::Celda(Sesiones& sesiones, int indice, QWidget* padre) : QWidget(padre), sesiones_(sesiones), indice_(indice) {
    // The name carries the index, so the tiles are found as celda0 and celda1.
    setObjectName(QStringLiteral("celda%1").arg(indice));
    auto* columna = new QVBoxLayout(this);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);
    titulo_ = new TituloArea(this);
    titulo_->hide();
    columna->addWidget(titulo_);
    area_ = new QWidget(this);
    columna->addWidget(area_, 1);
    // Both are children of area_ rather than of a layout, so colocar sizes them by hand.
    vacia_ = new AreaVacia(sesiones, area_);
    falla_ = new AvisoFalla(sesiones, area_);
    // Resizes of area_ come through eventFilter, which lays its children out again.
    area_->installEventFilter(this);
}

bool Celda::eventFilter(QObject* o, QEvent* e) {
    if (o == area_ && e->type() == QEvent::Resize) colocar();
    return QWidget::eventFilter(o, e);
}

void Celda::colocar() {
    const QRect todo = area_->rect();
    vacia_->setGeometry(todo);
    if (contenedor_) contenedor_->setGeometry(todo);
    // The card is re-fitted only while shown; fijar recomputes its width for the new tile size.
    if (falla_->isVisibleTo(area_)) falla_->fijar(pestana_);
}

void Celda::actualizar(bool barraAbierta) {
    const QList<Pestana*> visibles = sesiones_.visibles();
    // An index past the visible tabs leaves the tile empty.
    Pestana* tab = indice_ < visibles.size() ? visibles[indice_] : nullptr;
    pestana_ = tab;
    // The title strip shows only when the layout holds two or more tabs.
    const bool dividida = sesiones_.mosaico().size() >= 2;
    titulo_->setVisible(tab && dividida);
    if (tab) titulo_->fijar(tab, sesiones_.celdaActiva() == indice_, atajoDe(sesiones_, tab));

    Panel* panel = sesiones_.panel();
    // A container belongs to the panel it was made for; after a switch to another panel it is
    // deleted and built again below.
    if (contenedor_ && panelContenedor_ != panel) {
        delete contenedor_;
        contenedor_ = nullptr;
    }
    if (!tab) {
        if (contenedor_) {
            // Emptied before it is hidden, so the container holds no tab while unused.
            contenedor_->actualizar({}, std::nullopt, false);
            contenedor_->hide();
        }
        vacia_->show();
        falla_->fijar(nullptr);
        return;
    }
    vacia_->hide();
    if (!contenedor_) {
        contenedor_ = new ContenedorTerminales(panel, indice_, area_);
        contenedor_->setObjectName(QStringLiteral("contenedor"));
        panelContenedor_ = panel;
        contenedor_->setGeometry(area_->rect());
    }
    contenedor_->show();
    // No focus while the tab bar is open; in a split only the active cell takes it.
    bool conFoco = !barraAbierta;
    if (conFoco && !sesiones_.mosaico().isEmpty()) conFoco = sesiones_.celdaActiva() == indice_;
    // Each tile's container holds exactly one tab, its own, which is also the active one there.
    contenedor_->actualizar({tab}, tab->id(), conFoco);
    falla_->fijar(tab);
}

void Celda::fijarClaro(bool claro) {
    titulo_->fijarClaro(claro);
    vacia_->fijarClaro(claro);
}

void Celda::clic() {
    if (!pestana_) return;
    Panel* activo = sesiones_.panel();
    // Already the active cell with its tab active: nothing is set, so a click sends no change
    // through the model.
    if (sesiones_.celdaActiva() == indice_ && activo->activa() == pestana_->id()) return;
    sesiones_.fijarCeldaActiva(indice_);
    sesiones_.activar(pestana_);
}

// --- Paneles ---

void Paneles::fijarEditar(std::function<void(const Servidor&)> f) {
    editar_ = f;
    // Also handed to the cards that already exist, so the order of this call relative to
    // construction does not matter.
    for (Celda* c : celdas_) c->falla()->fijarEditar(f);
}

Paneles::Paneles(Sesiones& sesiones, ActualizacionPendiente& actualizacion, Apariencia* apariencia, QWidget* padre)
    : QWidget(padre), sesiones_(sesiones), actualizacion_(actualizacion), apariencia_(apariencia) {
    setObjectName(QStringLiteral("paneles"));
    auto* columna = new QVBoxLayout(this);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(0);
    barra_ = new BarraPestanas(sesiones, actualizacion, this);
    columna->addWidget(barra_);
    contenido_ = new QWidget(this);
    contenido_->setObjectName(QStringLiteral("contenido"));
    columna->addWidget(contenido_, 1);

    auto* capas = new QVBoxLayout(contenido_);
    capas->setContentsMargins(0, 0, 0, 0);
    // The welcome view calls through editar_ when clicked, so a callback set later still reaches
    // it.
    bienvenida_ = new Bienvenida(sesiones, [this](const Servidor& s) {
        if (editar_) editar_(s);
    }, contenido_);
    capas->addWidget(bienvenida_);
    rejilla_ = new QSplitter(contenido_);
    rejilla_->setObjectName(QStringLiteral("rejilla"));
    rejilla_->setChildrenCollapsible(false);
    rejilla_->setHandleWidth(1);
    // Always exactly two tiles; a single-tab layout hides the second one.
    for (int i = 0; i < 2; ++i) {
        celdas_[i] = new Celda(sesiones, i, rejilla_);
        rejilla_->addWidget(celdas_[i]);
    }
    capas->addWidget(rejilla_);
    destinos_ = new CapaDestinos(sesiones, QSizeF(300, 110), contenido_);
    contenido_->installEventFilter(this);
    // Watches the whole application, so a press inside a terminal view that handles the press
    // itself still reaches eventFilter.
    qApp->installEventFilter(this);

    connect(&sesiones_, &Sesiones::cambio, this, &Paneles::pedir);
    connect(&actualizacion_, &ActualizacionPendiente::cambio, this, &Paneles::pedir);
    // The appearance is optional; without it the background is not painted and fondoClaro returns
    // false.
    if (apariencia_) connect(apariencia_, &Apariencia::cambio, this, &Paneles::pedir);
    // The first build runs at once rather than on the next turn.
    actualizar();
}

void Paneles::fijarBarraOculta(bool v) {
    barraOculta_ = v;
    pedir();
}

void Paneles::fijarBarraTemporal(bool v) {
    barraTemporal_ = v;
    pedir();
}

void Paneles::fijarAlternarTemporal(std::function<void()> f) { barra_->fijarAlternarTemporal(std::move(f)); }

void Paneles::pedir() {
    // Any number of signals in one turn cause a single actualizar; because actualizar clears the
    // flag, a direct call also cancels the queued run.
    if (pedido_) return;
    pedido_ = true;
    QTimer::singleShot(0, this, [this] {
        if (pedido_) actualizar();
    });
}

void Paneles::vigilarPaneles() {
    QList<QPointer<Panel>> ahora;
    for (Panel* p : sesiones_.paneles()) ahora << p;
    // The lists of QPointers are compared, so the connections are remade only when the set of
    // panels changes.
    if (ahora == vigilados_) return;
    for (const auto& c : conexiones_) disconnect(c);
    conexiones_.clear();
    for (Panel* p : sesiones_.paneles()) conexiones_ << connect(p, &Panel::cambio, this, &Paneles::pedir);
    vigilados_ = ahora;
}

void Paneles::actualizar() {
    pedido_ = false;
    vigilarPaneles();
    Panel* panel = sesiones_.panel();
    barra_->fijar(panel, barraOculta_);

    // The active panel is assumed to exist; a panel with no tabs shows the welcome view.
    const bool vacio = panel->pestanas().isEmpty();
    bienvenida_->setVisible(vacio);
    rejilla_->setVisible(!vacio);
    if (!vacio) {
        const int celdas = int(sesiones_.visibles().size());
        const bool horizontal = sesiones_.orientacion() == Orientacion::horizontal;
        rejilla_->setOrientation(horizontal ? Qt::Horizontal : Qt::Vertical);
        // A minimum size along the split axis keeps each tile usable; with a single tile its
        // minimum goes back to zero.
        for (Celda* c : celdas_) c->setMinimumSize(horizontal ? QSize(260, 0) : QSize(0, 130));
        celdas_[1]->setVisible(celdas >= 2);
        if (celdas < 2) celdas_[0]->setMinimumSize(0, 0);
        celdas_[0]->actualizar(barraTemporal_);
        celdas_[1]->actualizar(barraTemporal_);
    } else {
        // Even with no tabs the tiles are updated, so they let go of their tab and hide the card.
        celdas_[0]->actualizar(barraTemporal_);
        celdas_[1]->actualizar(barraTemporal_);
    }
    const bool claro = fondoClaro();
    for (Celda* c : celdas_) c->fijarClaro(claro);
    bienvenida_->fijarClaro(claro);
    destinos_->fijarClaro(claro);
    // The drop zones cover the whole content area and are raised above the splitter on every
    // refresh.
    destinos_->setGeometry(contenido_->rect());
    destinos_->fijarActiva(sesiones_.arrastrando().has_value());
    destinos_->raise();
    update();
}

bool Paneles::eventFilter(QObject* o, QEvent* e) {
    if (o == contenido_ && e->type() == QEvent::Resize) destinos_->setGeometry(contenido_->rect());
    // Climbs the parents of the pressed widget to a tile; it stops at Paneles itself, and a press
    // outside it climbs to the top and matches nothing. The event always continues on its way.
    if (e->type() == QEvent::MouseButtonPress && o->isWidgetType()) {
        for (QWidget* w = static_cast<QWidget*>(o); w; w = w->parentWidget()) {
            if (w == celdas_[0] || w == celdas_[1]) {
                static_cast<Celda*>(w)->clic();
                break;
            }
            if (w == this) break;
        }
    }
    return QWidget::eventFilter(o, e);
}

bool Paneles::fondoClaro() const {
    if (!apariencia_) return false;
    const QColor c = Tema::ns(apariencia_->tema().fondo);
    // Weighted brightness with 0.299, 0.587 and 0.114: a mid grey of exactly 0.5 is not light,
    // because the test is strict.
    return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF() > 0.5;
}

void Paneles::paintEvent(QPaintEvent*) {
    if (!apariencia_) return;
    QPainter p(this);
    // Where nothing composites the window is opaque, and a see-through theme's colour is
    // laid solid: blended over the dark window colour a light theme would turn muddy grey.
    QColor fondo = apariencia_->fondoContenedor();
    if (!window()->testAttribute(Qt::WA_TranslucentBackground)) fondo.setAlpha(255);
    p.fillRect(rect(), fondo);
}
