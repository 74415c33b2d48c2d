/*
 * Builds the transfer queue popup in three layers. ColaVista gathers the batches of its
 * still-living clients and keeps one LoteVista card per batch, reusing cards from one redraw to
 * the next. Each card owns a ModeloArchivosLote whose rows follow the batch's files, and a
 * TransferenciaVista delegate paints those rows. Updates travel by signals: a file's change marks
 * its row, a batch's signals call its card's redibujar, and Vigia::cambio calls the queue's
 * redibujar. Batches, clients and files are held through QPointer, so a destroyed one reads as
 * null instead of dangling.
 */
#include "browser/ColaVista.h"

#include "browser/Vigia.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "transfer/ClienteSFTP.h"
#include "transfer/Lote.h"
#include "transfer/Remoto.h"
#include "transfer/Transferencia.h"

#include <QHBoxLayout>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QListView>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Style sheet for secondary text, a light grey at 60 % opacity. The card summaries and the
// empty-queue label both use it.
const char* kSecundario = "color: rgba(235,235,245,0.6);";

// All labels and row metrics come from this one helper. That way altoFila and paint measure with
// the same fonts they draw with.
QFont fuente(int puntos, bool semibold = false) {
    QFont f;
    f.setPointSize(puntos);
    if (semibold) f.setWeight(QFont::DemiBold);
    return f;
}

// Range 0..1000 lets a fraction from 0 to 1 be shown in thousandths: 0.293 becomes 293. A width of
// 0 or less leaves the width to the layout.
QProgressBar* barraDe(int ancho, int alto) {
    auto* b = new QProgressBar;
    b->setRange(0, 1000);
    b->setTextVisible(false);
    b->setFixedHeight(alto);
    if (ancho > 0) b->setFixedWidth(ancho);
    return b;
}

}  // namespace

// --- One file ---

ModeloArchivosLote::ModeloArchivosLote(Lote& lote, QObject* padre) : QAbstractListModel(padre), lote_(&lote) {
    // Takes the first snapshot of the rows. The handler connected below replaces the snapshot each
    // time the batch's file list changes.
    seguirArchivos();
    connect(&lote, &Lote::archivosCambio, this, [this] {
        beginResetModel();
        // The old per-file connections are dropped before new ones are made. Each one captures a
        // row number that may no longer match the file, and keeping them would add another pair
        // per file on every reset. Doing this between begin and endResetModel keeps views from
        // reading stale rows.
        for (const QPointer<Transferencia>& t : archivos_)
            if (t) t->disconnect(this);
        seguirArchivos();
        endResetModel();
    });
}

// Rebuilds archivos_ from the batch's current files and connects each file's two change signals to
// a lambda that holds its row number. Those row numbers stay valid only until the next
// archivosCambio. If the batch is gone, there are simply no rows.
void ModeloArchivosLote::seguirArchivos() {
    archivos_.clear();
    if (!lote_) return;
    const QList<Transferencia*>& todos = lote_->archivos();
    archivos_.reserve(todos.size());
    for (int fila = 0; fila < todos.size(); ++fila) {
        Transferencia* t = todos.at(fila);
        archivos_ << t;
        // Only this row changes: the view repaints it if it is on screen, and nothing else.
        auto marcar = [this, fila] {
            const QModelIndex i = index(fila);
            Q_EMIT dataChanged(i, i);
        };
        connect(t, &Transferencia::hechoCambio, this, marcar);
        connect(t, &Transferencia::estadoCambio, this, marcar);
    }
}

// A flat list: only the invisible root has children.
int ModeloArchivosLote::rowCount(const QModelIndex& padre) const { return padre.isValid() ? 0 : int(archivos_.size()); }

QVariant ModeloArchivosLote::data(const QModelIndex& i, int rol) const {
    // An out-of-range row or a destroyed file gives an empty QVariant. The delegate then paints
    // nothing for that row.
    if (!i.isValid() || i.row() >= archivos_.size()) return {};
    const Transferencia* t = archivos_.at(i.row());
    if (!t) return {};
    switch (rol) {
    // A name is shown with its control characters written out: a line feed in it would
    // draw a second line over the row.
    case Qt::DisplayRole: return Remoto::visible(t->nombre());
    // The same visible name goes in the tooltip, because the row elides the name in the middle.
    case Qt::ToolTipRole: return Remoto::visible(t->nombre());
    // QVariant carries a non-const pointer here. The delegate reads it back with
    // value<Transferencia*>().
    case TransferenciaRol: return QVariant::fromValue(const_cast<Transferencia*>(t));
    case MarcaRol: return TransferenciaVista::marca(*t);
    case DetalleRol: return TransferenciaVista::detalle(*t);
    // LoteVista::fila reads this as conBarra, because the delegate draws a bar exactly for active
    // files.
    case ActivaRol: return t->estado().es(Transferencia::Estado::Caso::activa);
    case FraccionRol: return t->fraccion();
    default: return {};
    }
}

// One delegate serves every row of a list. giro_ drives the spinner of active rows and stops
// itself once none is painted any more.
TransferenciaVista::TransferenciaVista(QObject* padre) : QStyledItemDelegate(padre) {
    giro_ = new QTimer(this);
    // 50 ms gives about 20 frames a second. The arc's angle comes from a clock, so the interval
    // affects only smoothness, not speed.
    giro_->setInterval(50);
    // Runs while the last frame showed an active file; the next frame says whether one is left.
    connect(giro_, &QTimer::timeout, this, [this] {
        // Each tick clears the flag and asks for a repaint, and paint sets the flag again if it
        // drew an active row. When a file finishes, the next repaint draws its mark instead, the
        // flag stays false, and the tick after that stops the timer, roughly 100 ms later.
        if (!pintadaActiva_ || !girando_) {
            giro_->stop();
            return;
        }
        pintadaActiva_ = false;
        girando_->update();
    });
}

// The names double as keys for the pixmap cache. "ruedita" never reaches pixmap(), because paint
// draws the spinner of an active row itself.
QString TransferenciaVista::marca(const Transferencia& t) {
    switch (t.estado().caso) {
    case Transferencia::Estado::Caso::lista: return QStringLiteral("checkmark.circle.fill");
    case Transferencia::Estado::Caso::activa: return QStringLiteral("ruedita");
    case Transferencia::Estado::Caso::pendiente: return QStringLiteral("circle.dotted");
    case Transferencia::Estado::Caso::error: return QStringLiteral("xmark.circle.fill");
    }
    // A state outside the listed cases gets no symbol.
    return {};
}

// Texto::rellenar fills the format's placeholders in order: the percentage, the bytes done, then
// the total.
QString TransferenciaVista::detalle(const Transferencia& t) {
    if (t.estado().es(Transferencia::Estado::Caso::activa))
        return Texto::rellenar(Texto::t("%lld %% · %@ de %@"),
                               {QString::number(t.porcentaje()), Texto::bytes(t.hecho()), Texto::bytes(t.tamano())});
    return Texto::bytes(t.tamano());
}

int TransferenciaVista::altoFila() {
    // Worked out once, on the first call, from the fonts at that moment. It takes the tallest of
    // 14 (the mark column), the 11-point name font and the 9-point detail font, then adds 4. For
    // example, heights 13 and 11 give max(14, 13, 11) + 4 = 18.
    static const int alto = std::max({14, QFontMetrics(fuente(11)).height(), QFontMetrics(fuente(9)).height()}) + 4;
    return alto;
}

// The width is only a hint. With uniform item sizes the list uses this height for every row, and
// LoteVista's height calculation relies on that.
QSize TransferenciaVista::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {200, altoFila()}; }

// Each symbol is rendered once per delegate and then served from pixmaps_.
const QPixmap& TransferenciaVista::pixmap(const QString& m) const {
    auto it = pixmaps_.find(m);
    if (it != pixmaps_.end()) return *it;
    // Pending marks get the translucent default; done is green and error is red.
    QColor color(235, 235, 245, 77);  // tertiary
    if (m == QLatin1String("checkmark.circle.fill")) color = QColor(48, 209, 88);
    else if (m == QLatin1String("xmark.circle.fill")) color = QColor(255, 69, 58);
    return *pixmaps_.insert(m, Simbolos::icono(m, color, 12).pixmap(12, 12));
}

// From the left the row holds the 14-wide mark column, an 8-point gap, then the name. From the
// right it holds the detail, an 8-point gap, and, while active, a 90-wide bar with another 8
// points. The file comes through TransferenciaRol, so a destroyed file paints nothing. save and
// restore leave the painter unchanged for the next row.
void TransferenciaVista::paint(QPainter* p, const QStyleOptionViewItem& opcion, const QModelIndex& i) const {
    const auto* t = i.data(ModeloArchivosLote::TransferenciaRol).value<Transferencia*>();
    if (!t) return;
    const bool activa = t->estado().es(Transferencia::Estado::Caso::activa);
    const QRect r = opcion.rect;
    p->save();
    // The state mark, centred in a column 14 wide.
    const QRect celdaMarca(r.left(), r.top(), 14, r.height());
    if (activa) {
        // The small indeterminate spinner: an arc that turns once a second, for as long as a
        // row with an active file is painted.
        static QElapsedTimer reloj = [] {
            QElapsedTimer r;
            r.start();
            return r;
        }();
        // Milliseconds modulo 1000 are mapped to degrees, so 250 ms gives 90°. The clock is static
        // and shared by every delegate, so all spinners turn in step.
        const int giro = int(reloj.elapsed() % 1000) * 360 / 1000;
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(QColor(235, 235, 245, 178), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QRectF aro(celdaMarca.center().x() - 4.5, celdaMarca.center().y() - 4.5, 10, 10);
        // Qt measures angles in sixteenths of a degree, counterclockwise. Negating giro turns the
        // arc clockwise, and the 270° span leaves a quarter gap.
        p->drawArc(aro, -giro * 16, 270 * 16);
        // The widget this row was painted for is remembered so the next tick knows what to update.
        girando_ = const_cast<QWidget*>(opcion.widget);
        pintadaActiva_ = true;
        // start() on a running timer restarts its interval. Calling it on every painted active row
        // would keep pushing the tick back, so it is called only when the timer is stopped.
        if (!giro_->isActive()) giro_->start();
    } else {
        const QPixmap& px = pixmap(marca(*t));
        // The device-independent size places a high-DPI pixmap at its logical size. The +1 below
        // nudges it one point right and down.
        const QSize tam = px.deviceIndependentSize().toSize();
        p->drawPixmap(QRect(QPoint(celdaMarca.center().x() - tam.width() / 2 + 1, celdaMarca.center().y() - tam.height() / 2 + 1), tam),
                      px);
    }
    // From the right: the detail, then the bar of an active file; the name takes the rest.
    const QFont chica = fuente(9);
    const QString d = detalle(*t);
    const QFontMetrics fmChica(chica);
    const int anchoDetalle = fmChica.horizontalAdvance(d);
    int derecha = r.right();
    p->setFont(chica);
    p->setPen(QColor(235, 235, 245, 153));
    // QRect::right() is left + width − 1. Starting at right − width + 1 therefore makes the text
    // end exactly at the row's right edge.
    p->drawText(QRect(derecha - anchoDetalle + 1, r.top(), anchoDetalle, r.height()), Qt::AlignVCenter | Qt::AlignRight, d);
    derecha -= anchoDetalle + 8;
    if (activa) {
        // The bar is 90 by 4 and centred vertically; its left edge follows the same +1 rule.
        const QRect barra(derecha - 90 + 1, r.center().y() - 2, 90, 4);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(255, 255, 255, 38));
        p->drawRoundedRect(barra, 2, 2);
        // The fill is truncated: a fraction of 0.29 gives 26 points. At zero the fill is skipped,
        // so no sliver shows.
        const int lleno = int(90 * t->fraccion());
        if (lleno > 0) {
            p->setBrush(opcion.palette.color(QPalette::Highlight));
            p->drawRoundedRect(QRect(barra.left(), barra.top(), lleno, barra.height()), 2, 2);
        }
        derecha -= 90 + 8;
    }
    // The name starts 8 points after the mark column, at left + 14 + 8.
    const int izquierda = celdaMarca.right() + 1 + 8;
    const QFont normal = fuente(11);
    p->setFont(normal);
    p->setPen(opcion.palette.color(QPalette::WindowText));
    // The width is clamped to 0 when the detail and bar take up a narrow row. The name is then
    // elided in the middle to whatever width is left.
    const int ancho = std::max(0, derecha - izquierda + 1);
    p->drawText(QRect(izquierda, r.top(), ancho, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(normal).elidedText(Remoto::visible(t->nombre()), Qt::ElideMiddle, ancho));
    p->restore();
}

// --- One batch ---

LoteVista::LoteVista(Lote& lote, QWidget* padre) : QFrame(padre), lote_(&lote) {
    setObjectName(QStringLiteral("tarjetaLote"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(4);
    auto* cabeza = new QHBoxLayout;
    simbolo_ = new QLabel;
    cabeza->addWidget(simbolo_);
    titulo_ = new QLabel;
    titulo_->setFont(fuente(11, true));
    // Plain text, so a folder path containing markup characters appears exactly as it is.
    titulo_->setTextFormat(Qt::PlainText);
    // One line in the card's width, whatever the length of the folder's path.
    titulo_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    cabeza->addWidget(titulo_, 1);
    cancelar_ = new QPushButton(Texto::t("Cancelar"));
    cancelar_->setFont(fuente(11));
    connect(cancelar_, &QPushButton::clicked, this, [this] {
        // A batch without a cancel action yet cannot be stopped.
        if (lote_ && lote_->cancelar()) lote_->cancelar()();
    });
    cabeza->addWidget(cancelar_);
    v->addLayout(cabeza);
    resumen_ = new QLabel;
    resumen_->setFont(fuente(11));
    resumen_->setWordWrap(true);
    resumen_->setTextFormat(Qt::PlainText);
    resumen_->setStyleSheet(QString::fromLatin1(kSecundario));
    // Two lines, always: a summary that changes length at every report must not move the cards.
    resumen_->setFixedHeight(2 * QFontMetrics(resumen_->font()).lineSpacing());
    resumen_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(resumen_);
    barra_ = barraDe(0, 6);
    v->addWidget(barra_);

    // The model is parented to the card. The delegate is parented to the view, so each card has
    // its own spinner timer.
    modelo_ = new ModeloArchivosLote(lote, this);
    archivos_ = new QListView;
    archivos_->setObjectName(QStringLiteral("archivosLote"));
    archivos_->setModel(modelo_);
    archivos_->setItemDelegate(new TransferenciaVista(archivos_));
    // Uniform sizes let the view place rows from one size hint instead of measuring each one. This
    // matters for batches of tens of thousands of files.
    archivos_->setUniformItemSizes(true);
    archivos_->setSelectionMode(QAbstractItemView::NoSelection);
    archivos_->setFocusPolicy(Qt::NoFocus);
    archivos_->setFrameShape(QFrame::NoFrame);
    archivos_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    archivos_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    archivos_->setTextElideMode(Qt::ElideMiddle);
    // These three settings make the list see-through, so the card's rounded fill shows behind the
    // rows.
    archivos_->viewport()->setAutoFillBackground(false);
    archivos_->setAttribute(Qt::WA_TranslucentBackground);
    archivos_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The height is rows × altoFila, capped at kFilasVisibles rows: 3 files with 18-point rows
    // give 54. The scroll bar appears only past the cap, and an empty batch hides the list. This
    // runs only on a model reset, never on a progress report.
    auto ajustarAlto = [this] {
        const int filas = std::min<int>(modelo_->rowCount(), kFilasVisibles);
        archivos_->setFixedHeight(filas * TransferenciaVista::altoFila());
        archivos_->setVerticalScrollBarPolicy(modelo_->rowCount() > kFilasVisibles ? Qt::ScrollBarAsNeeded
                                                                                  : Qt::ScrollBarAlwaysOff);
        archivos_->setVisible(filas > 0);
    };
    connect(modelo_, &QAbstractItemModel::modelReset, this, ajustarAlto);
    ajustarAlto();
    v->addWidget(archivos_);

    // Progress arrives as hechoCambio. All four signals lead to the same cheap redibujar, which
    // touches only what differs.
    for (auto senal : {&Lote::archivosCambio, &Lote::hechoCambio, &Lote::terminadoCambio, &Lote::errorCambio})
        connect(&lote, senal, this, &LoteVista::redibujar);
    redibujar();
}

QString LoteVista::titulo() const { return tituloEntero_; }

void LoteVista::paintEvent(QPaintEvent* e) {
    // White at 5 % in a rectangle with rounded corners of 8. A card of thousands of files is
    // tens of thousands of points tall and a report repaints one row of it: only the part
    // that changed is filled, and the rounded ends only when they are in it.
    constexpr int radio = 8;
    const QColor fondo(255, 255, 255, 13);
    const QRect r = rect();
    const QRect sucio = e->rect();
    QPainter p(this);
    // The middle band leaves out radius points at each end and is cut to the dirty rectangle. On a
    // card 30 tall, rows 8..21 are filled here, and 0..7 and 22..29 are handled by the loop.
    p.fillRect(r.adjusted(0, radio, 0, -radio) & sucio, fondo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fondo);
    const QRect arriba(r.left(), r.top(), r.width(), radio);
    const QRect abajo(r.left(), r.bottom() - radio + 1, r.width(), radio);
    for (const QRect& extremo : {arriba, abajo}) {
        if (!extremo.intersects(sucio)) continue;
        p.save();
        p.setClipRect(extremo);
        // The shape is three radii tall but clipped to a strip one radius tall. Only the corner
        // curves and the straight run between them show, meeting the band without overlap.
        const QRect forma = extremo == arriba ? QRect(r.left(), r.top(), r.width(), 3 * radio)
                                             : QRect(r.left(), r.bottom() - 3 * radio + 1, r.width(), 3 * radio);
        p.drawRoundedRect(QRectF(forma), radio, radio);
        p.restore();
    }
}

void LoteVista::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    // A new width needs a new elision of the title.
    ajustarTitulo();
}

void LoteVista::ajustarTitulo() {
    // The label is elided to its own width, and the tooltip keeps the full title.
    titulo_->setText(QFontMetrics(titulo_->font()).elidedText(tituloEntero_, Qt::ElideMiddle, std::max(0, titulo_->width())));
    titulo_->setToolTip(tituloEntero_);
}
QString LoteVista::resumen() const { return resumen_->text(); }
int LoteVista::cuantasFilas() const { return modelo_->rowCount(); }

// Reads the same roles the delegate draws, so a row can be inspected without painting it. An
// out-of-range index yields empty strings and false.
LoteVista::Fila LoteVista::fila(int i) const {
    const QModelIndex m = modelo_->index(i);
    return {m.data(ModeloArchivosLote::MarcaRol).toString(), m.data(Qt::DisplayRole).toString(),
            m.data(ModeloArchivosLote::DetalleRol).toString(), m.data(ModeloArchivosLote::ActivaRol).toBool()};
}

void LoteVista::redibujar() {
    if (!lote_) return;
    const bool bajada = lote_->sentido() == Lote::Sentido::bajada;
    // Drawn again only when it changes: a report a tenth of a second must not redraw an icon.
    // Red for a failure, grey for a batch the user stopped, the accent colour otherwise.
    const int tono = lote_->error() ? 1 : lote_->detenido() ? 2 : 0;
    // colorSimbolo_ starts at −1, so the first call always enters here. The title is built only
    // inside this branch, so it is refreshed only when the colour changes.
    if (tono != colorSimbolo_) {
        colorSimbolo_ = tono;
        const QColor color = tono == 1 ? QColor(255, 69, 58) : tono == 2 ? QColor(235, 235, 245, 153) : palette().color(QPalette::Highlight);
        simbolo_->setPixmap(
            Simbolos::icono(bajada ? QStringLiteral("arrow.down.circle.fill") : QStringLiteral("arrow.up.circle.fill"), color, 14)
                .pixmap(14, 14));
        tituloEntero_ = Texto::rellenar(bajada ? Texto::t("De %@ · %@") : Texto::t("A %@ · %@"), {Texto::visible(lote_->servidor()), Remoto::visible(lote_->destino())});
        ajustarTitulo();
    }
    // Once the batch has finished, nothing is left to cancel.
    cancelar_->setVisible(!lote_->terminado());
    const QString r = lote_->resumen();
    // Comparing first avoids setting the label's text again when the summary has not changed.
    if (resumen_->text() != r) resumen_->setText(r);
    // The fraction is scaled to the bar's 0..1000 range and truncated.
    barra_->setValue(int(lote_->fraccion() * 1000));
}

// --- The queue ---

ColaVista::ColaVista(const QList<ClienteSFTP*>& clientes, Vigia& vigia, QWidget* padre)
    : QFrame(padre, Qt::Popup), vigia_(&vigia) {
    setObjectName(QStringLiteral("colaTransferencias"));
    setFrameShape(QFrame::StyledPanel);
    // Held as QPointer, so a client destroyed later drops out through clientes().
    for (ClienteSFTP* c : clientes) clientes_ << c;
    // The width is fixed. Below the 560 height cap, the scroll area absorbs whatever the cards
    // need beyond it.
    setFixedWidth(520);
    setMaximumHeight(560);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 14, 14, 14);
    v->setSpacing(8);
    auto* cabeza = new QHBoxLayout;
    auto* titulo = new QLabel(Texto::t("Transferencias"));
    titulo->setFont(fuente(13, true));
    cabeza->addWidget(titulo);
    cabeza->addStretch(1);
    limpiar_ = new QPushButton(Texto::t("Limpiar terminadas"));
    limpiar_->setFont(fuente(11));
    connect(limpiar_, &QPushButton::clicked, this, &ColaVista::limpiarTerminadas);
    cabeza->addWidget(limpiar_);
    v->addLayout(cabeza);
    nada_ = new QLabel(Texto::t("Nada por ahora."));
    nada_->setStyleSheet(QString::fromLatin1(kSecundario));
    v->addWidget(nada_);
    auto* desplazable = new QScrollArea;
    desplazable->setWidgetResizable(true);
    desplazable->setFrameShape(QFrame::NoFrame);
    // An always-present vertical bar keeps the content width constant as cards come and go, so
    // card titles are not elided again.
    desplazable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    desplazable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* contenido = new QWidget;
    lista_ = new QVBoxLayout(contenido);
    lista_->setContentsMargins(0, 0, 0, 0);
    lista_->setSpacing(10);
    // The trailing stretch keeps cards packed at the top. Cards are inserted before it with
    // count() − 1.
    lista_->addStretch(1);
    desplazable->setWidget(contenido);
    v->addWidget(desplazable, 1);
    connect(&vigia, &Vigia::cambio, this, &ColaVista::redibujar);
    redibujar();
}

// Clients destroyed since construction are skipped.
QList<ClienteSFTP*> ColaVista::clientes() const {
    QList<ClienteSFTP*> r;
    for (const QPointer<ClienteSFTP>& c : clientes_)
        if (c) r << c.data();
    return r;
}

// Batches are concatenated in client order and then stable-sorted by start, descending. Starts 10,
// 30, 30 (in that order) come out as the first 30, the second 30, then 10.
QList<Lote*> ColaVista::lista(const QList<ClienteSFTP*>& clientes) {
    QList<Lote*> todos;
    for (ClienteSFTP* c : clientes)
        if (c) todos += c->lotes();
    std::stable_sort(todos.begin(), todos.end(), [](Lote* a, Lote* b) { return a->inicio().segundos > b->inicio().segundos; });
    return todos;
}

// isVisibleTo(this) ignores whether the popup itself is shown, so the answer holds while the popup
// is hidden too.
bool ColaVista::vacia() const { return nada_->isVisibleTo(this); }

void ColaVista::redibujar() {
    const QList<Lote*> lotes = lista(clientes());
    QList<Lote*> mostrados;
    for (LoteVista* t : tarjetas_) mostrados << t->lote();
    // A progress report leaves the batches as they were: the cards redraw themselves.
    if (lotes != mostrados) {
        // Each surviving batch keeps its card, with its widgets and scroll position, however the
        // order changes.
        QHash<Lote*, LoteVista*> antes;
        for (LoteVista* t : tarjetas_)
            if (t->lote()) antes.insert(t->lote(), t);
        // removeWidget only detaches a card from the layout; the loop below puts the cards back in
        // the new order.
        for (LoteVista* t : tarjetas_) lista_->removeWidget(t);
        QList<LoteVista*> nuevas;
        for (Lote* l : lotes) {
            LoteVista* t = antes.take(l);
            // A new card has no parent yet; insertWidget makes it a child of the content widget.
            if (!t) t = new LoteVista(*l);
            lista_->insertWidget(lista_->count() - 1, t);
            nuevas << t;
        }
        // Later: a card's own button may be what led here.
        for (LoteVista* t : tarjetas_)
            if (!nuevas.contains(t)) {
                // Hiding makes the card vanish at once; deleteLater destroys it after the current
                // event is done.
                t->hide();
                t->deleteLater();
            }
        tarjetas_ = nuevas;
    }
    // The clear button is useful only when at least one batch has finished.
    const bool algunoTerminado = std::any_of(lotes.begin(), lotes.end(), [](Lote* l) { return l->terminado(); });
    limpiar_->setEnabled(algunoTerminado);
    nada_->setVisible(lotes.isEmpty());
}

// Only clients still alive are reached, since clientes() skips the rest.
void ColaVista::marcarVistos() {
    for (ClienteSFTP* c : clientes())
        for (Lote* l : c->lotes()) l->fijarVisto(true);
}

// Each client keeps its unfinished batches in their order. The Vigia signal then lets every
// listener, this queue's redibujar included, see the shorter lists.
void ColaVista::limpiarTerminadas() {
    for (ClienteSFTP* c : clientes()) {
        QList<Lote*> quedan;
        for (Lote* l : c->lotes())
            if (!l->terminado()) quedan << l;
        c->fijarLotes(quedan);
    }
    if (vigia_) Q_EMIT vigia_->cambio();
}

void ColaVista::showEvent(QShowEvent* e) {
    QFrame::showEvent(e);
    // Runs on every opening of the popup, so batches added while it was closed are marked when it
    // is next shown.
    marcarVistos();
}

void ColaVista::hideEvent(QHideEvent* e) {
    QFrame::hideEvent(e);
    // A Qt::Popup also hides on a click outside it, so this signal reports that dismissal too.
    Q_EMIT cerrada();
}
