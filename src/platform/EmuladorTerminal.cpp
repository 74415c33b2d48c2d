#include "platform/EmuladorTerminal.h"

#include "platform/PtyHijo.h"

#include <QApplication>
#include <QBackingStore>
#include <QPaintEngine>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGlyphRun>
#include <QTextLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Where the primary selection lives when the platform has none (Wayland without the primary
// selection protocol, offscreen): the middle click still pastes the last selection made here.
QString& primariaPropia() {
    static QString texto;
    return texto;
}

// Monotonic milliseconds shared by every view, for spacing frames.
qint64 ahoraMs() {
    static QElapsedTimer reloj = [] {
        QElapsedTimer r;
        r.start();
        return r;
    }();
    return reloj.elapsed();
}

// The 16 ANSI colours until a theme gives its own.
constexpr QRgb kPaletaInicial[16] = {
    0xff15161e, 0xfff7768e, 0xff9ece6a, 0xffe0af68, 0xff7aa2f7, 0xffbb9af7, 0xff7dcfff, 0xffa9b1d6,
    0xff414868, 0xffff7a93, 0xffb9f27c, 0xffff9e64, 0xff7da6ff, 0xffbb9af7, 0xff0db9d7, 0xffc0caf5,
};

// Text and background whose contrast ratio falls below this read as one colour.
constexpr double kContrasteMinimo = 3.0;

double luminancia(const QColor& c) {
    auto canal = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
}

double contraste(const QColor& a, const QColor& b) {
    const double la = luminancia(a), lb = luminancia(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor legibleSobre(const QColor& fondo) { return luminancia(fondo) > 0.18 ? QColor(Qt::black) : QColor(Qt::white); }

bool esDePalabra(const QString& s) {
    if (s.isEmpty()) return false;
    const QChar c = s.at(0);
    return c.isLetterOrNumber() || QStringLiteral("-_.~/:@%+#?&=").contains(c) || c.unicode() >= 0x80;
}

}  // namespace

EmuladorTerminal::EmuladorTerminal(QWidget* padre) : QWidget(padre) { iniciar(); }

EmuladorTerminal::EmuladorTerminal(const QRect& marco, QWidget* padre) : QWidget(padre) {
    iniciar();
    setGeometry(marco);
    // A hidden widget hears of its size only when shown; the child started before that must
    // already see the frame's size.
    recalcularRejilla();
}

EmuladorTerminal::~EmuladorTerminal() {
    if (pty_) pty_->terminar();
}

void EmuladorTerminal::iniciar() {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(false);

    for (int i = 0; i < 16; ++i) colores_[i] = kPaletaInicial[i];
    static const int niveles[6] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < 216; ++i) colores_[16 + i] = qRgb(niveles[i / 36], niveles[(i / 6) % 6], niveles[i % 6]);
    for (int i = 0; i < 24; ++i) colores_[232 + i] = qRgb(8 + 10 * i, 8 + 10 * i, 8 + 10 * i);

    modelo_ = new EmuladorTerminalModelo(24, 80, this);
    // A program that asks for the colours or the size in pixels is told what is drawn.
    for (int i = 0; i < 256; ++i) modelo_->fijarColorPaleta(i, colores_[i] & 0xffffffu);
    modelo_->fijarColoresConsulta(texto_.rgb() & 0xffffffu, fondo_.rgb() & 0xffffffu);
    modelo_->fijarColorCursorConsulta(cursor_.rgb() & 0xffffffu);
    modelo_->fijarTamanoCelda(anchoCelda_, altoCelda_);
    pty_ = new PtyHijo(this);
    pty_->fijarReceptor([this](const char* datos, std::size_t largo) { modelo_->alimentar(datos, largo); });
    connect(pty_, &PtyHijo::terminado, this, &EmuladorTerminal::alTerminarHijo);
    connect(modelo_, &EmuladorTerminalModelo::salida, this, [this](const QByteArray& b) { pty_->escribir(b); });
    connect(modelo_, &EmuladorTerminalModelo::cambio, this, &EmuladorTerminal::alCambiarModelo);
    connect(modelo_, &EmuladorTerminalModelo::tituloCambiado, this, [this](const QString& t) {
        if (delegado_) delegado_->tituloCambiado(this, t);
    });
    connect(modelo_, &EmuladorTerminalModelo::directorioCambiado, this, [this](const QString& d) {
        if (delegado_) delegado_->directorioCambiado(this, d);
    });
    connect(modelo_, &EmuladorTerminalModelo::tamanoCambiado, this, [this](int c, int f) {
        pty_->redimensionar(f, c, c * anchoCelda_, f * altoCelda_);
        if (delegado_) delegado_->tamanoCambiado(this, c, f);
    });
    connect(modelo_, &EmuladorTerminalModelo::campana, this, [this] {
        QApplication::beep();
        Q_EMIT campana();
    });

    // The scroll-back a program emptied takes the selection in it along.
    connect(modelo_, &EmuladorTerminalModelo::historialBorrado, this, [this] {
        atras_ = 0;
        limpiarSeleccion();
    });

    // A layout settles through several sizes in a row (a view moved into a new tile gets one
    // before the tile has its own): the child sees only the last.
    rejilla_ = new QTimer(this);
    rejilla_->setSingleShot(true);
    connect(rejilla_, &QTimer::timeout, this, &EmuladorTerminal::recalcularRejilla);

    barra_ = new QScrollBar(Qt::Vertical, this);
    barra_->setCursor(Qt::ArrowCursor);
    barra_->setRange(0, 0);
    connect(barra_, &QScrollBar::valueChanged, this, [this](int v) {
        const int atras = std::max(0, modelo_->lineasHistorial() - v);
        if (atras != atras_) {
            atras_ = atras;
            programarPintado();
        }
    });

    // Drawing follows the display's rate, not the output's: a flood of output costs one paint
    // per frame however many reads it takes.
    pintado_ = new QTimer(this);
    pintado_->setSingleShot(true);
    pintado_->setTimerType(Qt::PreciseTimer);
    connect(pintado_, &QTimer::timeout, this, &EmuladorTerminal::pintarCuadro);

    parpadeo_ = new QTimer(this);
    connect(parpadeo_, &QTimer::timeout, this, [this] {
        // A hidden view draws nothing: it starts blinking again when it is next drawn.
        if (!isVisible()) {
            parpadeo_->stop();
            apagado_ = false;
            return;
        }
        apagado_ = !apagado_;
        programarPintado();
    });
    // A selection dragged past the top or bottom edge goes on scrolling while the pointer rests.
    autodesplazamiento_ = new QTimer(this);
    autodesplazamiento_->setInterval(50);
    connect(autodesplazamiento_, &QTimer::timeout, this, &EmuladorTerminal::pasoAutodesplazamiento);

    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    fijarFuente(f);
}

// --- operations ----------------------------------------------------------------------------

bool EmuladorTerminal::arrancarProceso(const QString& ejecutable, const QStringList& argumentos, const QStringList& entorno,
                                       const QString& nombrePrograma, const std::optional<QString>& carpeta) {
    recalcularRejilla();
    return pty_->arrancar(ejecutable, argumentos, entorno, nombrePrograma, carpeta, modelo_->filas(), modelo_->columnas());
}

qint64 EmuladorTerminal::pidHijo() const { return pty_->pid(); }

void EmuladorTerminal::terminarHijo() { pty_->terminar(); }

void EmuladorTerminal::alimentar(const QString& texto) { modelo_->alimentar(texto.toUtf8()); }

void EmuladorTerminal::alimentar(const QByteArray& bytes) { modelo_->alimentar(bytes); }

void EmuladorTerminal::enviar(const QByteArray& bytes) { pty_->escribir(bytes); }

int EmuladorTerminal::columnas() const { return modelo_->columnas(); }

int EmuladorTerminal::filas() const { return modelo_->filas(); }

QString EmuladorTerminal::texto(PosicionTerminal inicio, PosicionTerminal fin) const { return modelo_->texto(inicio, fin); }

void EmuladorTerminal::reiniciar() {
    modelo_->reiniciar();
    atras_ = 0;
    seleccion_.reset();
    actualizarBarra();
    update();
}

void EmuladorTerminal::alTerminarHijo(int estado) {
    if (delegado_) delegado_->procesoTerminado(this, estado >= 0 ? std::optional<int>(estado) : std::nullopt);
}

QStringList EmuladorTerminal::entornoPredeterminado(const QString& terminal, bool colorVerdadero) {
    QStringList e;
    e << QStringLiteral("TERM=") + terminal;
    if (colorVerdadero) e << QStringLiteral("COLORTERM=truecolor");
    e << QStringLiteral("LANG=en_US.UTF-8");
    for (const char* nombre : {"LOGNAME", "USER", "DISPLAY", "HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        if (qEnvironmentVariableIsSet(nombre)) e << QString::fromLatin1(nombre) + QLatin1Char('=') + qEnvironmentVariable(nombre);
    }
    return e;
}

// --- appearance ----------------------------------------------------------------------------

void EmuladorTerminal::fijarFuente(const QFont& fuente) {
    fuente_ = fuente;
    corridasGlifos_.clear();
    fuente_.setKerning(false);
    fuente_.setStyleStrategy(QFont::PreferAntialias);
    for (int i = 0; i < 4; ++i) {
        fuentes_[i] = fuente_;
        fuentes_[i].setBold(i & 1);
        fuentes_[i].setItalic(i & 2);
        crudas_[i] = QRawFont::fromFont(fuentes_[i]);
        QString ascii;
        for (int c = 0; c < 128; ++c) ascii += QChar(c < 32 || c == 127 ? ' ' : c);
        const QList<quint32> g = crudas_[i].isValid() ? crudas_[i].glyphIndexesForString(ascii) : QList<quint32>();
        for (int c = 0; c < 128; ++c) glifos_[i][c] = c < g.size() ? g[c] : 0;
        // A face without some ASCII glyph is drawn the slow way, with font fallback.
        bool completa = crudas_[i].isValid() && g.size() == 128;
        for (int c = 33; c < 127 && completa; ++c) completa = glifos_[i][c] != 0;
        if (!completa) crudas_[i] = QRawFont();
    }
    const QFontMetricsF fm(fuente_);
    anchoCelda_ = std::max(1, int(std::ceil(fm.horizontalAdvance(QLatin1Char('M')))));
    altoCelda_ = std::max(1, int(std::ceil(fm.height())));
    ascenso_ = int(std::round(fm.ascent()));
    sobreArriba_ = sobreAbajo_ = sobreDerecha_ = 0;
    for (int i = 0; i < 4; ++i)
        if (crudas_[i].isValid())
            for (int c = 33; c < 127; ++c) medirGlifos(crudas_[i].boundingRect(glifos_[i][c]), 1);
    if (modelo_) modelo_->fijarTamanoCelda(anchoCelda_, altoCelda_);
    recalcularRejilla();
    update();
}

void EmuladorTerminal::fijarColorFondo(const QColor& color) {
    fondo_ = color;
    modelo_->fijarColoresConsulta(texto_.rgb() & 0xffffffu, fondo_.rgb() & 0xffffffu);
    update();
}

void EmuladorTerminal::fijarColorTexto(const QColor& color) {
    texto_ = color;
    modelo_->fijarColoresConsulta(texto_.rgb() & 0xffffffu, fondo_.rgb() & 0xffffffu);
    update();
}

void EmuladorTerminal::fijarColorCursor(const QColor& color) {
    cursor_ = color;
    modelo_->fijarColorCursorConsulta(cursor_.rgb() & 0xffffffu);
    update();
}

void EmuladorTerminal::fijarPaleta(const QList<QColor>& colores) {
    for (int i = 0; i < std::min<int>(16, int(colores.size())); ++i) {
        colores_[i] = colores[i].rgb();
        modelo_->fijarColorPaleta(i, colores_[i] & 0xffffffu);
    }
    update();
}

QList<QColor> EmuladorTerminal::paleta() const {
    QList<QColor> r;
    for (int i = 0; i < 16; ++i) r << QColor::fromRgb(colores_[i]);
    return r;
}

void EmuladorTerminal::fijarOpcionComoMeta(bool meta) { modelo_->fijarOpcionComoMeta(meta); }

bool EmuladorTerminal::opcionComoMeta() const { return modelo_->opcionComoMeta(); }

QColor EmuladorTerminal::resolverColor(uint32_t campo, bool fondo) const {
    switch (CeldaTerminal::colorTipo(campo)) {
    case CeldaTerminal::kIndice: return QColor::fromRgb(colores_[CeldaTerminal::colorValor(campo) & 0xff]);
    case CeldaTerminal::kRGB: return QColor::fromRgb(QRgb(0xff000000u | CeldaTerminal::colorValor(campo)));
    default: return fondo ? fondo_ : texto_;
    }
}

// --- geometry and scrolling ----------------------------------------------------------------

QSize EmuladorTerminal::sizeHint() const {
    return QSize(80 * anchoCelda_ + barra_->sizeHint().width(), 24 * altoCelda_);
}

void EmuladorTerminal::resizeEvent(QResizeEvent*) {
    const int ancho = barra_->sizeHint().width();
    barra_->setGeometry(width() - ancho, 0, ancho, height());
    // The window's pixels are laid anew at the new size, from the model as it stands then: no
    // row is on screen as its fingerprint says until the next frame has drawn it.
    huellas_.clear();
    programarRejilla();
}

void EmuladorTerminal::programarRejilla() {
    // Sizes that follow each other closely are one change; a long drag still shows its
    // progress now and then.
    constexpr int kCalma = 30;
    constexpr int kMaximo = 150;
    const qint64 ahora = ahoraMs();
    if (!rejilla_->isActive()) rejillaPendienteDesde_ = ahora;
    if (ahora - rejillaPendienteDesde_ >= kMaximo) {
        rejilla_->stop();
        recalcularRejilla();
        return;
    }
    rejilla_->start(kCalma);
}

void EmuladorTerminal::recalcularRejilla() {
    // Until someone gives the view a size it keeps the classic 80 x 24.
    if (!barra_ || !(testAttribute(Qt::WA_Resized) || isVisible())) return;
    const int ancho = std::max(0, width() - barra_->sizeHint().width());
    const int columnas = std::max(2, ancho / anchoCelda_);
    const int filas = std::max(1, height() / altoCelda_);
    // Lines move when the width changes: a selection made before no longer points at its text.
    if (columnas != modelo_->columnas() && seleccion_) limpiarSeleccion();
    modelo_->redimensionar(filas, columnas);
    actualizarBarra();
}

void EmuladorTerminal::actualizarBarra() {
    const int hist = modelo_->lineasHistorial();
    atras_ = std::clamp(atras_, 0, hist);
    const QSignalBlocker bloqueo(barra_);
    barra_->setRange(0, hist);
    barra_->setPageStep(modelo_->filas());
    barra_->setSingleStep(1);
    barra_->setValue(hist - atras_);
}

int EmuladorTerminal::primeraLineaVisible() const { return modelo_->lineasHistorial() - atras_; }

void EmuladorTerminal::desplazarA(int primeraLinea) {
    const int hist = modelo_->lineasHistorial();
    atras_ = std::clamp(hist - primeraLinea, 0, hist);
    actualizarBarra();
    programarPintado();
}

void EmuladorTerminal::programarPintado() {
    if (pintado_->isActive()) return;
    qreal hz = 60;
    if (const QScreen* s = screen()) hz = s->refreshRate() > 1 ? s->refreshRate() : 60;
    // At most one frame per display refresh; and when frames are dear (a large window), spaced so
    // that drawing keeps to about a tenth of the time and the output is not slowed by it.
    const int porFrecuencia = std::max(1, int(1000.0 / hz));
    const int porCosto = int(costoPintado_ * 10 / 1000000);
    // The period is counted from the last frame: a change after a quiet spell (an echoed key)
    // is drawn at once, a flood no more often than the period allows.
    const qint64 desde = ultimoPintado_ < 0 ? std::numeric_limits<qint64>::max() : ahoraMs() - ultimoPintado_;
    const qint64 espera = std::max<qint64>(0, std::max(porFrecuencia, porCosto) - desde);
    pintado_->start(int(espera));
}

void EmuladorTerminal::alCambiarModelo() {
    // A view into the scroll-back stays on the lines it shows while new ones arrive.
    static_assert(sizeof(qint64) == 8);
    const qint64 total = modelo_->lineasDescartadas() + modelo_->lineasHistorial();
    if (atras_ > 0) atras_ += int(total - totalVisto_);
    totalVisto_ = total;
    // Once the lines shown have left a full scroll-back, the view stays on the oldest one kept.
    // Settled here, not on the next frame: any paint may come first (an exposure, the window
    // activated, the scroll bar), and it reads the lines from where the view stands.
    atras_ = std::clamp(atras_, 0, modelo_->lineasHistorial());
    programarPintado();
    if (modelo_->cursor() != ultimoCursor_) {
        ultimoCursor_ = modelo_->cursor();
        if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
}

qint64 EmuladorTerminal::lineaAbsoluta(int lineaBuffer) const { return modelo_->lineasDescartadas() + lineaBuffer; }

// --- drawing -------------------------------------------------------------------------------

void EmuladorTerminal::paintEvent(QPaintEvent* evento) {
    ultimoPintado_ = ahoraMs();
    pintar(evento->region());
}

namespace {

// The cells of a line that are drawn: at most the screen's width, half of it when each cell
// is drawn twice as wide.
int celdasDibujadas(int largo, int columnas, EmuladorTerminalModelo::LineaDoble doble) {
    const int n = std::min(largo, columnas);
    return doble == EmuladorTerminalModelo::LineaDoble::No ? n : std::min(n, (columnas + 1) / 2);
}

}  // namespace

bool EmuladorTerminal::cuadroPendiente() const { return pintado_->isActive() || rejilla_->isActive(); }

void EmuladorTerminal::pintarCuadro() {
    // Painted here and now, so that what a frame costs (drawing and handing it to the window
    // system) is known when the next one is planned.
    QElapsedTimer reloj;
    reloj.start();
    actualizarBarra();
    // A hidden view is drawn whole when it is shown again.
    if (!isVisible() || !updatesEnabled()) return;
    const EmuladorTerminalModelo& m = *modelo_;
    const int filas = m.filas();
    const quint64 general = huellaGeneral();
    // Text being composed is drawn over the cells after the caret, whatever row they are on:
    // while there is some, frames are whole.
    const bool todo = general != huellaGeneral_ || int(huellas_.size()) != filas || !preedicion_.isEmpty();
    huellas_.resize(std::size_t(filas), 0);
    const auto sel = seleccion_ ? std::optional(seleccionOrdenada()) : std::nullopt;
    const int primera = m.lineasHistorial() - atras_;
    const int total = m.lineasTotales();
    std::vector<CeldaTerminal> temporal;
    QRegion zona;
    bool parpadeo = false;
    for (int r = 0; r < filas; ++r) {
        const int idx = primera + r;
        quint64 h = 0;
        if (idx < total) {
            int largo = 0;
            const CeldaTerminal* f = m.linea(idx, temporal, &largo);
            const EmuladorTerminalModelo::LineaDoble doble = m.lineaDoble(idx);
            bool parpadea = false;
            h = huellaFila(r, f, largo, celdasDibujadas(largo, m.columnas(), doble), doble, m.lineasDescartadas() + idx, sel, parpadea);
            parpadeo = parpadeo || parpadea;
        }
        // What is asked for here is on screen once this frame is painted: a region marked for
        // painting stays marked until it is painted, whenever that is.
        if (h != huellas_[std::size_t(r)]) {
            huellas_[std::size_t(r)] = h;
            if (!todo) zona += bandaFila(r);
        }
    }
    hayTextoParpadeante_ = parpadeo;
    huellaGeneral_ = general;
    const qint64 filasAntes = filasPintadas_;
    // What Qt painted on its own since the last frame may show the model as it was for a
    // moment (a narrower screen while the window was being dragged back): drawn again now.
    if (!todo) zona += pintadoAjeno_;
    pintadoAjeno_ = QRegion();
    enCuadro_ = true;
    if (todo) repaint();
    else if (!zona.isEmpty()) repaint(zona);
    enCuadro_ = false;
    ++cuadros_;
    filasUltimoCuadro_ = int(filasPintadas_ - filasAntes);
    actualizarParpadeo();
    // A cheap frame now and then (little changed) must not bring the dear ones closer.
    costoPintado_ = std::max(reloj.nsecsElapsed(), costoPintado_ * 3 / 4);
}

quint64 EmuladorTerminal::huellaGeneral() const {
    const EmuladorTerminalModelo& m = *modelo_;
    return qHashMulti(0, m.videoInverso(), m.columnas(), m.filas(), width(), height(), anchoCelda_, altoCelda_, ascenso_,
                      sobreArriba_, sobreAbajo_, sobreDerecha_, glifosEnCache_);
}

quint64 EmuladorTerminal::huellaFila(int fila, const CeldaTerminal* f, int largo, int n, EmuladorTerminalModelo::LineaDoble doble,
                                     qint64 abs, const SeleccionOrdenada& sel, bool& parpadea) const {
    const EmuladorTerminalModelo& m = *modelo_;
    size_t h = qHashBits(f, std::size_t(n) * sizeof(CeldaTerminal), size_t(n) * 4 + size_t(doble));
    parpadea = false;
    for (int k = 0; k < n; ++k) {
        parpadea = parpadea || (f[k].fg & CeldaTerminal::kParpadeo);
        // A cell stands for its combined characters by their place in a table: the characters
        // themselves are what is drawn.
        if (f[k].c & CeldaTerminal::kCombinado) h = qHashMulti(h, k, m.textoDe(f[k]));
    }
    if (parpadea) h = qHashMulti(h, apagado_);
    if (sel && abs >= sel->first.fila && abs <= sel->second.fila) {
        const int desde = abs == sel->first.fila ? std::clamp(sel->first.columna, 0, n) : 0;
        const int hasta = abs == sel->second.fila ? std::clamp(sel->second.columna, -1, n) : n;
        h = qHashMulti(h, desde, hasta);
    }
    const PosicionTerminal cur = m.cursor();
    if (m.cursorVisible() && cur.fila + atras_ == fila) {
        const CeldaTerminal celda = cur.columna < largo ? f[cur.columna] : CeldaTerminal{};
        h = qHashMulti(h, cur.columna, int(m.formaCursor()), m.cursorParpadea() && apagado_, hasFocus() && isActiveWindow(), celda.c,
                       celda.fg, celda.bg, m.textoDe(celda));
    }
    return quint64(h);
}

QRect EmuladorTerminal::bandaFila(int fila) const {
    return QRect(0, fila * altoCelda_ - sobreArriba_, modelo_->columnas() * anchoCelda_ + sobreDerecha_,
                 altoCelda_ + sobreArriba_ + sobreAbajo_);
}

void EmuladorTerminal::medirGlifos(const QRectF& caja, int celdas) {
    // The box is from the cell's left end and the baseline; a row holds ascenso_ above it and
    // the rest below.
    if (caja.isEmpty()) return;
    sobreArriba_ = std::max(sobreArriba_, int(std::ceil(-caja.top())) - ascenso_);
    sobreAbajo_ = std::max(sobreAbajo_, int(std::ceil(caja.bottom())) - (altoCelda_ - ascenso_));
    sobreDerecha_ = std::max(sobreDerecha_, int(std::ceil(caja.right())) - celdas * anchoCelda_);
}

bool EmuladorTerminal::pintaEnLaVentana(QPainter& p) const {
    // A grab paints into a picture of its own; the window's pixels are its backing store's.
    QBackingStore* almacen = backingStore();
    return almacen && p.paintEngine() && p.paintEngine()->paintDevice() == almacen->paintDevice();
}

void EmuladorTerminal::pintar(const QRegion& zona) {
    QPainter p(this);
    // Only the text counts: what lies under the scroll bar (painted whenever the bar moves) and
    // the margins hold the background alone.
    if (!enCuadro_ && pintaEnLaVentana(p)) pintadoAjeno_ += zona & QRect(0, 0, barra_->x(), height());
    const quint64 generalAntes = huellaGeneral();
    // A see-through theme's background is not the terminal's to paint: the tile under it lays
    // the theme's colour at the chosen opacity, so the text area matches its margins. Where
    // nothing composites the window is opaque, and the theme's colour is drawn solid.
    QColor fondo = modelo_->videoInverso() ? texto_ : fondo_;
    if (fondo.alpha() < 255 && !window()->testAttribute(Qt::WA_TranslucentBackground)) fondo.setAlpha(255);
    if (fondo.alpha() > 0) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), fondo);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    const EmuladorTerminalModelo& m = *modelo_;
    const int columnas = m.columnas();
    const int primera = m.lineasHistorial() - atras_;
    const int total = m.lineasTotales();
    const auto sel = seleccion_ ? std::optional(seleccionOrdenada()) : std::nullopt;
    const qint64 descartadas = m.lineasDescartadas();
    std::vector<CeldaTerminal> temporal;
    // Rows left out keep whatever blinking text they showed.
    const bool parpadeoAntes = hayTextoParpadeante_;
    bool saltadas = false;
    hayTextoParpadeante_ = false;

    for (int r = 0; r < m.filas(); ++r) {
        const int idx = primera + r;
        if (idx >= total) break;
        // The painter is clipped to the zone: a row whose ink cannot reach it draws nothing.
        if (!zona.intersects(bandaFila(r))) {
            saltadas = true;
            continue;
        }
        int largo = 0;
        const CeldaTerminal* f = m.linea(idx, temporal, &largo);
        const int y = r * altoCelda_;
        const EmuladorTerminalModelo::LineaDoble doble = m.lineaDoble(idx);
        const int n = celdasDibujadas(largo, columnas, doble);
        if (doble == EmuladorTerminalModelo::LineaDoble::No) {
            pintarFila(p, f, n, y, descartadas + idx, sel);
            continue;
        }
        // Each cell twice as wide, and for double height the row shows one half of characters
        // drawn twice as tall.
        p.save();
        p.setClipRect(0, y, columnas * anchoCelda_, altoCelda_);
        p.translate(0, y);
        if (doble == EmuladorTerminalModelo::LineaDoble::Ancha) {
            p.scale(2, 1);
        } else {
            p.scale(2, 2);
            if (doble == EmuladorTerminalModelo::LineaDoble::AltaAbajo) p.translate(0, -altoCelda_ / 2.0);
        }
        pintarFila(p, f, n, 0, descartadas + idx, sel);
        p.restore();
    }
    if (saltadas) hayTextoParpadeante_ = hayTextoParpadeante_ || parpadeoAntes;
    // The caret, where the program left it, when the live screen is in view.
    const PosicionTerminal cur = m.cursor();
    if (m.cursorVisible() && cur.fila + atras_ < m.filas()) {
        const QRect celda = rectanguloCursor();
        const bool enfocado = hasFocus() && isActiveWindow();
        if (!preedicion_.isEmpty() && enfocado) {
            pintarPreedicion(p, celda);
        } else if (!enfocado) {
            p.setPen(cursor_);
            p.setBrush(Qt::NoBrush);
            p.drawRect(celda.adjusted(0, 0, -1, -1));
        } else if (apagado_ && m.cursorParpadea()) {
            // The off half of the caret's blink.
        } else if (m.formaCursor() == EmuladorTerminalModelo::FormaCursor::Subrayado) {
            p.fillRect(celda.x(), celda.bottom() - 1, celda.width(), 2, cursor_);
        } else if (m.formaCursor() == EmuladorTerminalModelo::FormaCursor::Barra) {
            p.fillRect(celda.x(), celda.y(), 2, celda.height(), cursor_);
        } else {
            int largo = 0;
            const CeldaTerminal* f = m.linea(m.lineasHistorial() + cur.fila, temporal, &largo);
            const CeldaTerminal celdaCursor = cur.columna < largo ? f[cur.columna] : CeldaTerminal{};
            QRect bloque = celda;
            if (celdaCursor.ancho()) bloque.setWidth(2 * celda.width());
            p.fillRect(bloque, cursor_);
            const QString t = m.textoDe(celdaCursor);
            if (!t.isEmpty() && t != QLatin1String(" ")) {
                p.save();
                p.setClipRect(bloque);
                const auto doble = m.lineaDoble(m.lineasHistorial() + cur.fila);
                p.translate(bloque.x(), bloque.y());
                if (doble == EmuladorTerminalModelo::LineaDoble::Ancha) p.scale(2, 1);
                else if (doble != EmuladorTerminalModelo::LineaDoble::No) p.scale(2, 2);
                if (doble == EmuladorTerminalModelo::LineaDoble::AltaAbajo) p.translate(0, -altoCelda_ / 2.0);
                p.setFont(fuentes_[(celdaCursor.negrita() ? 1 : 0) | (celdaCursor.cursiva() ? 2 : 0)]);
                p.setPen(fondo_.alpha() == 0 ? QColor(Qt::black) : QColor(fondo_.rgb()));
                p.drawText(QPointF(0, ascenso_), t);
                p.restore();
            }
        }
    }
    actualizarParpadeo();
    // Glyphs met for the first time that reach further beyond their row than any before may
    // have been cut off at this paint's edge: the next frame is whole.
    if (huellaGeneral() != generalAntes) programarPintado();
}

void EmuladorTerminal::pintarFila(QPainter& p, const CeldaTerminal* f, int n, int y, qint64 abs, const SeleccionOrdenada& sel) {
    ++filasPintadas_;
    const EmuladorTerminalModelo& m = *modelo_;
    const bool inverso = m.videoInverso();
    auto colores = [&](const CeldaTerminal& x, int col) {
        QColor fg = resolverColor(x.colorTexto(), false);
        QColor bg = resolverColor(x.colorFondo(), true);
        bool porOmision = CeldaTerminal::colorTipo(x.colorFondo()) == CeldaTerminal::kPorOmision;
        if (x.inverso() != inverso) {
            std::swap(fg, bg);
            if (CeldaTerminal::colorTipo(x.colorTexto()) == CeldaTerminal::kPorOmision) bg = texto_;
            if (porOmision) fg = fondo_.rgb();
            porOmision = false;
        }
        // A pair of colours the eye cannot tell apart (a light theme's dark "bright white"
        // as a background under its dark text) keeps its background and takes a text
        // colour that reads on it.
        if (!porOmision && contraste(fg, bg) < kContrasteMinimo) fg = legibleSobre(bg);
        if (sel) {
            const PosicionAbsoluta s0 = sel->first, s1 = sel->second;
            const bool dentro = (abs > s0.fila || (abs == s0.fila && col >= s0.columna)) &&
                                (abs < s1.fila || (abs == s1.fila && col <= s1.columna));
            if (dentro) {
                bg = palette().color(QPalette::Highlight);
                fg = palette().color(QPalette::HighlightedText);
                porOmision = false;
            }
        }
        if (x.tenue()) {
            // Faint: halfway to the background.
            const QColor fondo = bg.alpha() == 0 ? QColor(fondo_.rgb()) : bg;
            fg = QColor((fg.red() + fondo.red()) / 2, (fg.green() + fondo.green()) / 2, (fg.blue() + fondo.blue()) / 2);
        }
        return std::tuple(fg, bg, porOmision);
    };
    int c = 0;
    while (c < n) {
        // A run: cells of the same look, whatever their characters, drawn together. A wide
        // character takes its right half along, in its own look.
        const CeldaTerminal& a = f[c];
        auto [fg, bg, bgOmision] = colores(a, c);
        const uint32_t estilo = a.fg & ~CeldaTerminal::kMascaraColor;
        int fin = c + (a.ancho() && c + 1 < n ? 2 : 1);
        while (fin < n) {
            const CeldaTerminal& b = f[fin];
            if (b.relleno() || (b.fg & ~CeldaTerminal::kMascaraColor) != estilo || b.ex != a.ex) break;
            if (b.fg != a.fg || b.colorFondo() != a.colorFondo() || sel) {
                auto [fg2, bg2, o2] = colores(b, fin);
                if (fg2 != fg || bg2 != bg || o2 != bgOmision) break;
            }
            fin += b.ancho() && fin + 1 < n ? 2 : 1;
        }
        const int x = c * anchoCelda_;
        const int w = (fin - c) * anchoCelda_;
        if (!bgOmision) p.fillRect(x, y, w, altoCelda_, bg);
        // Blinking text: its cells keep their background and lose their characters in the off
        // half of the blink.
        const bool parpadea = a.fg & CeldaTerminal::kParpadeo;
        hayTextoParpadeante_ = hayTextoParpadeante_ || parpadea;
        if ((parpadea && apagado_) || a.oculto()) {
            c = fin;
            continue;
        }
        const int fuente = (a.negrita() ? 1 : 0) | (a.cursiva() ? 2 : 0);
        p.setFont(fuentes_[fuente]);
        p.setPen(fg);
        if (glifosEnCache_ && crudas_[fuente].isValid()) pintarGlifos(p, f, c, fin, x, y + ascenso_, fuente);
        else pintarTexto(p, f, c, fin, x, y + ascenso_, fuente);
        if (a.subrayado()) pintarSubrayado(p, a, x, y, w, a.colorSubrayado() ? resolverColor(a.colorSubrayado(), false) : fg);
        if (a.sobrerrayado()) p.fillRect(x, y, w, 1, fg);
        if (a.tachado()) p.fillRect(x, y + altoCelda_ / 2, w, 1, fg);
        c = fin;
    }
}

void EmuladorTerminal::pintarGlifos(QPainter& p, const CeldaTerminal* f, int c, int fin, int x, int base, int fuente) {
    // The first font is the face's own, for ASCII; the others come from the cached glyphs of
    // the other characters, fallback fonts included, in the order met.
    std::size_t usadas = 1;
    if (porFuente_.empty()) porFuente_.resize(1);
    porFuente_[0].fuente = crudas_[fuente];
    porFuente_[0].indices.clear();
    porFuente_[0].posiciones.clear();
    for (int k = c; k < fin; ++k) {
        const uint32_t ch = f[k].c;
        const qreal dx = (k - c) * anchoCelda_;
        if (f[k].relleno()) continue;
        if (ch < 0x80 && !f[k].ancho()) {
            if (ch <= ' ' || ch == 127) continue;
            porFuente_[0].indices.append(glifos_[fuente][ch]);
            porFuente_[0].posiciones.append(QPointF(dx, 0));
            continue;
        }
        for (const QGlyphRun& corrida : *glifosDe(p, f[k], fuente)) {
            const QRawFont cruda = corrida.rawFont();
            std::size_t i = 0;
            while (i < usadas && !(porFuente_[i].fuente == cruda)) ++i;
            if (i == usadas) {
                if (usadas == porFuente_.size()) porFuente_.emplace_back();
                porFuente_[i].fuente = cruda;
                porFuente_[i].indices.clear();
                porFuente_[i].posiciones.clear();
                ++usadas;
            }
            GlifosDeFuente& destino = porFuente_[i];
            destino.indices.append(corrida.glyphIndexes());
            for (const QPointF& q : corrida.positions()) destino.posiciones.append(QPointF(q.x() + dx, q.y()));
        }
    }
    for (std::size_t i = 0; i < usadas; ++i) {
        GlifosDeFuente& g = porFuente_[i];
        if (g.indices.isEmpty()) continue;
        QGlyphRun corrida;
        corrida.setRawFont(g.fuente);
        corrida.setGlyphIndexes(g.indices);
        corrida.setPositions(g.posiciones);
        p.drawGlyphRun(QPointF(x, base), corrida);
    }
}

void EmuladorTerminal::pintarTexto(QPainter& p, const CeldaTerminal* f, int c, int fin, int x, int base, int fuente) {
    QString tramo;
    int k = c;
    while (k < fin) {
        const int xk = x + (k - c) * anchoCelda_;
        if (f[k].relleno()) {
            ++k;
            continue;
        }
        if (f[k].c < 0x80 && !f[k].ancho()) {
            int hasta = k;
            while (hasta < fin && f[hasta].c < 0x80 && !f[hasta].ancho() && !f[hasta].relleno()) ++hasta;
            if (crudas_[fuente].isValid()) {
                indices_.clear();
                posiciones_.clear();
                for (int j = k; j < hasta; ++j) {
                    const uint32_t ch = f[j].c;
                    if (ch <= ' ' || ch == 127) continue;
                    indices_.append(glifos_[fuente][ch]);
                    posiciones_.append(QPointF((j - k) * anchoCelda_, 0));
                }
                if (!indices_.isEmpty()) {
                    QGlyphRun corrida;
                    corrida.setRawFont(crudas_[fuente]);
                    corrida.setGlyphIndexes(indices_);
                    corrida.setPositions(posiciones_);
                    p.drawGlyphRun(QPointF(xk, base), corrida);
                }
            } else {
                tramo.resize(hasta - k);
                bool vacio = true;
                for (int j = k; j < hasta; ++j) {
                    const uint32_t ch = f[j].c ? f[j].c : ' ';
                    tramo[j - k] = QChar(char16_t(ch));
                    vacio = vacio && ch == ' ';
                }
                if (!vacio) p.drawText(QPointF(xk, base), tramo);
            }
            k = hasta;
            continue;
        }
        if (const QList<QGlyphRun>* corridas = glifosDe(p, f[k], fuente)) {
            for (const QGlyphRun& corrida : *corridas) p.drawGlyphRun(QPointF(xk, base), corrida);
        } else {
            const QString t = modelo_->textoDe(f[k]);
            if (!t.isEmpty()) p.drawText(QPointF(xk, base), t);
        }
        ++k;
    }
}

const QList<QGlyphRun>* EmuladorTerminal::glifosDe(QPainter& p, const CeldaTerminal& celda, int fuente) {
    if (!glifosEnCache_) return nullptr;
    // Shaping a character and finding the font that has it (fallback) costs far more than
    // drawing it: both are done once per character and face, and the glyphs kept, placed as
    // drawText would place them from the baseline.
    const quint64 clave = (quint64(celda.c) << 2) | quint64(fuente);
    auto it = corridasGlifos_.constFind(clave);
    if (it != corridasGlifos_.constEnd()) return &it.value();
    if (corridasGlifos_.size() >= 4096) corridasGlifos_.clear();
    QList<QGlyphRun> corridas;
    const QString t = modelo_->textoDe(celda);
    if (!t.isEmpty()) {
        QTextLayout capa(t, p.font(), this);
        QTextOption opcion;
        opcion.setTextDirection(layoutDirection());
        opcion.setWrapMode(QTextOption::NoWrap);
        capa.setTextOption(opcion);
        capa.beginLayout();
        QTextLine linea = capa.createLine();
        capa.endLayout();
        if (linea.isValid()) {
            linea.setPosition(QPointF(0, 0));
            const qreal base = linea.ascent();
            corridas = capa.glyphRuns();
            for (QGlyphRun& corrida : corridas) {
                QList<QPointF> posiciones = corrida.positions();
                for (QPointF& q : posiciones) q.ry() -= base;
                corrida.setPositions(posiciones);
                // Marks stacked on a letter, or a fallback font taller than the face, may reach
                // into the rows above and below: those rows are drawn along with this one's.
                const QRawFont cruda = corrida.rawFont();
                const QList<quint32> indices = corrida.glyphIndexes();
                for (qsizetype i = 0; i < indices.size() && i < posiciones.size(); ++i)
                    medirGlifos(cruda.boundingRect(indices[i]).translated(posiciones[i]), celda.ancho() ? 2 : 1);
            }
        }
    }
    return &corridasGlifos_.insert(clave, corridas).value();
}

void EmuladorTerminal::pintarSubrayado(QPainter& p, const CeldaTerminal& celda, int x, int y, int w, const QColor& color) {
    // Below the baseline, within the cell.
    const int base = y + std::min(ascenso_ + 1, altoCelda_ - 1);
    const int abajo = y + altoCelda_ - 1;
    switch (celda.formaSubrayado()) {
    case CeldaTerminal::kDoble:
        p.fillRect(x, base, w, 1, color);
        p.fillRect(x, std::min(base + 2, abajo), w, 1, color);
        break;
    case CeldaTerminal::kOndulado: {
        // A wave of one cell's width per period, two pixels high.
        const qreal alto = std::max(1, std::min(2, abajo - base));
        const qreal periodo = std::max(4, anchoCelda_);
        QPainterPath onda;
        onda.moveTo(x, base + alto / 2);
        for (qreal px = 0; px < w; px += periodo / 2) {
            const qreal hasta = std::min<qreal>(px + periodo / 2, w);
            const bool sube = int(px / (periodo / 2)) % 2 == 0;
            onda.quadTo(x + (px + hasta) / 2, sube ? base - alto / 2 : base + alto * 1.5, x + hasta, base + alto / 2);
        }
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 1));
        p.drawPath(onda);
        p.restore();
        break;
    }
    case CeldaTerminal::kPunteado:
        for (int k = 0; k < w; k += 2) p.fillRect(x + k, base, 1, 1, color);
        break;
    case CeldaTerminal::kDiscontinuo:
        for (int k = 0; k < w; k += 6) p.fillRect(x + k, base, std::min(4, w - k), 1, color);
        break;
    default:
        p.fillRect(x, base, w, 1, color);
        break;
    }
}

QRect EmuladorTerminal::rectanguloCursor() const {
    const EmuladorTerminalModelo& m = *modelo_;
    const PosicionTerminal c = m.cursor();
    const int ancho = m.lineaDoble(m.lineasHistorial() + c.fila) == EmuladorTerminalModelo::LineaDoble::No ? anchoCelda_ : 2 * anchoCelda_;
    return QRect(c.columna * ancho, (c.fila + atras_) * altoCelda_, ancho, altoCelda_);
}

void EmuladorTerminal::pintarPreedicion(QPainter& p, const QRect& celda) {
    // Drawn over the cells at the caret, underlined, with the input method's own caret in it.
    const QFontMetricsF fm(fuente_);
    const int ancho = std::max(anchoCelda_, int(std::ceil(fm.horizontalAdvance(preedicion_))));
    const QRect zona(celda.x(), celda.y(), ancho, altoCelda_);
    p.fillRect(zona, QColor(fondo_.rgb()));
    p.setFont(fuente_);
    p.setPen(texto_);
    p.drawText(QPointF(zona.x(), zona.y() + ascenso_), preedicion_);
    p.fillRect(zona.x(), zona.y() + ascenso_ + 2, zona.width(), 1, texto_);
    const int xCursor = zona.x() + int(std::round(fm.horizontalAdvance(preedicion_.left(cursorPreedicion_))));
    p.fillRect(xCursor, zona.y(), 2, altoCelda_, cursor_);
}

void EmuladorTerminal::actualizarParpadeo() {
    const int periodo = QGuiApplication::styleHints()->cursorFlashTime() / 2;
    const EmuladorTerminalModelo& m = *modelo_;
    const bool activa = isVisible() && isActiveWindow();
    const bool caret = hasFocus() && m.cursorParpadea() && m.cursorVisible() && preedicion_.isEmpty() && atras_ == 0;
    if (periodo > 0 && activa && (caret || hayTextoParpadeante_)) {
        if (!parpadeo_->isActive()) parpadeo_->start(periodo);
        return;
    }
    parpadeo_->stop();
    if (apagado_) {
        apagado_ = false;
        programarPintado();
    }
}

void EmuladorTerminal::reiniciarParpadeo() {
    // Typing shows the caret at once and starts its blink afresh.
    if (parpadeo_->isActive()) parpadeo_->start();
    if (apagado_) {
        apagado_ = false;
        programarPintado();
    }
}

// --- keyboard ------------------------------------------------------------------------------

bool EmuladorTerminal::event(QEvent* evento) {
    if (evento->type() == QEvent::WindowActivate || evento->type() == QEvent::WindowDeactivate) {
        actualizarParpadeo();
        update();
    }
    if (evento->type() == QEvent::ShortcutOverride) {
        // Plain keys and Ctrl+key belong to the program; Ctrl+Shift and Alt+digit stay the app's.
        auto* k = static_cast<QKeyEvent*>(evento);
        const Qt::KeyboardModifiers m = k->modifiers() & ~Qt::KeypadModifier;
        const bool app = (m & Qt::ControlModifier && m & Qt::ShiftModifier) ||
                         (m == Qt::AltModifier && k->key() >= Qt::Key_0 && k->key() <= Qt::Key_9);
        if (!app) {
            k->accept();
            return true;
        }
    }
    return QWidget::event(evento);
}

bool EmuladorTerminal::focusNextPrevChild(bool) { return false; }

QList<QKeySequence> EmuladorTerminal::teclasCopiar() {
    return {QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C))};
}

QList<QKeySequence> EmuladorTerminal::teclasPegar() {
    return {QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V)),
            QKeySequence(QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert))};
}

void EmuladorTerminal::keyPressEvent(QKeyEvent* evento) {
    const Qt::KeyboardModifiers m = evento->modifiers() & ~Qt::KeypadModifier;
    const int k = evento->key();
    const QKeySequence pulsada(QKeyCombination(m, Qt::Key(k)));
    if (teclasCopiar().contains(pulsada)) {
        copiar();
        return;
    }
    if (teclasPegar().contains(pulsada)) {
        pegar();
        return;
    }
    if (m == Qt::ShiftModifier && (k == Qt::Key_PageUp || k == Qt::Key_PageDown)) {
        desplazarA(primeraLineaVisible() + (k == Qt::Key_PageUp ? -1 : 1) * std::max(1, filas() - 1));
        return;
    }
    if (modelo_->tecla(k, evento->modifiers(), evento->text())) {
        if (atras_ != 0) desplazarA(modelo_->lineasHistorial());
        reiniciarParpadeo();
        return;
    }
    QWidget::keyPressEvent(evento);
}

void EmuladorTerminal::inputMethodEvent(QInputMethodEvent* evento) {
    // Committed text is typed; what is still being composed is only shown, at the caret.
    if (!evento->commitString().isEmpty()) {
        pty_->escribir(evento->commitString().toUtf8());
        if (atras_ != 0) desplazarA(modelo_->lineasHistorial());
    }
    preedicion_ = evento->preeditString();
    cursorPreedicion_ = int(preedicion_.size());
    for (const QInputMethodEvent::Attribute& a : evento->attributes())
        if (a.type == QInputMethodEvent::Cursor) cursorPreedicion_ = std::clamp(a.start, 0, int(preedicion_.size()));
    reiniciarParpadeo();
    update();
    evento->accept();
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

QVariant EmuladorTerminal::inputMethodQuery(Qt::InputMethodQuery consulta) const {
    switch (consulta) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        // The input method places its window by the caret, inside the text being composed.
        QRect r = rectanguloCursor();
        if (!preedicion_.isEmpty()) r.translate(int(std::round(QFontMetricsF(fuente_).horizontalAdvance(preedicion_.left(cursorPreedicion_)))), 0);
        return r;
    }
    case Qt::ImFont: return fuente_;
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: return cursorPreedicion_;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection: return QString();
    case Qt::ImHints: return int(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhMultiLine);
    default: return QWidget::inputMethodQuery(consulta);
    }
}

void EmuladorTerminal::focusInEvent(QFocusEvent* evento) {
    // Only the caret shows the focus: the base class's whole redraw is left out.
    (void)evento;
    modelo_->enfocar(true);
    actualizarParpadeo();
    programarPintado();
}

void EmuladorTerminal::focusOutEvent(QFocusEvent* evento) {
    (void)evento;
    modelo_->enfocar(false);
    actualizarParpadeo();
    programarPintado();
}

// --- mouse and selection -------------------------------------------------------------------

PosicionTerminal EmuladorTerminal::celdaEn(const QPointF& punto) const {
    const int col = std::clamp(int(punto.x() / anchoCelda_), 0, modelo_->columnas() - 1);
    const int fila = std::clamp(int(std::floor(punto.y() / altoCelda_)), 0, modelo_->filas() - 1);
    return PosicionTerminal{col, fila};
}

bool EmuladorTerminal::reportaRaton(const QMouseEvent* evento) const {
    // Shift keeps selection in the user's hands while a program reports the mouse.
    return modelo_->modoRaton() != EmuladorTerminalModelo::ModoRaton::Ninguno && !(evento->modifiers() & Qt::ShiftModifier);
}

static int botonDe(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}

void EmuladorTerminal::mousePressEvent(QMouseEvent* evento) {
    if (reportaRaton(evento)) {
        const int b = botonDe(evento->button());
        if (b) modelo_->raton(celdaEn(evento->position()), b, true, evento->modifiers());
        botonReportado_ = b;
        return;
    }
    if (evento->button() == Qt::MiddleButton) {
        QClipboard* portapapeles = QGuiApplication::clipboard();
        const QString t = portapapeles->supportsSelection() ? portapapeles->text(QClipboard::Selection) : primariaPropia();
        if (!t.isEmpty()) {
            modelo_->pegar(t);
            if (atras_ != 0) desplazarA(modelo_->lineasHistorial());
        }
        return;
    }
    if (evento->button() != Qt::LeftButton) return;

    // Counted from the events' own times, so a click's place in a double or triple click does
    // not depend on how late the event loop got to it.
    const qint64 ahora = qint64(evento->timestamp());
    const bool seguido = ahora - ultimoClic_ < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                         (evento->position() - puntoClic_).manhattanLength() < 6;
    clics_ = seguido ? (clics_ % 3) + 1 : 1;
    ultimoClic_ = ahora;
    puntoClic_ = evento->position();

    const PosicionTerminal celda = celdaEn(evento->position());
    const int linea = primeraLineaVisible() + celda.fila;
    Seleccion s;
    if (clics_ == 1) {
        seleccion_.reset();
        anclaPendiente_ = PosicionAbsoluta{celda.columna, lineaAbsoluta(linea)};
        arrastrando_ = true;
        programarPintado();
        return;
    }
    s.modo = clics_ == 2 ? Seleccion::Modo::Palabras : Seleccion::Modo::Lineas;
    s.ancla = PosicionAbsoluta{celda.columna, lineaAbsoluta(linea)};
    s.extremo = s.ancla;
    seleccion_ = s;
    arrastrando_ = true;
    programarPintado();
}

void EmuladorTerminal::mouseDoubleClickEvent(QMouseEvent* evento) {
    // The press of this click was counted already when it came on its own.
    if (qint64(evento->timestamp()) == ultimoClic_ && !reportaRaton(evento)) return;
    mousePressEvent(evento);
}

void EmuladorTerminal::mouseMoveEvent(QMouseEvent* evento) {
    if (botonReportado_ || (reportaRaton(evento) && modelo_->modoRaton() == EmuladorTerminalModelo::ModoRaton::Movimiento)) {
        modelo_->ratonMovido(celdaEn(evento->position()), evento->modifiers());
        return;
    }
    if (!arrastrando_) return;
    puntoArrastre_ = evento->position();
    const bool fuera = puntoArrastre_.y() < 0 || puntoArrastre_.y() >= height();
    if (fuera && !autodesplazamiento_->isActive()) {
        pasoAutodesplazamiento();
        autodesplazamiento_->start();
        return;
    }
    if (!fuera) autodesplazamiento_->stop();
    extenderSeleccion(puntoArrastre_);
}

void EmuladorTerminal::extenderSeleccion(const QPointF& punto) {
    const PosicionTerminal celda = celdaEn(punto);
    const PosicionAbsoluta abs{celda.columna, lineaAbsoluta(primeraLineaVisible() + celda.fila)};
    if (!seleccion_) {
        if (anclaPendiente_ == abs) return;
        seleccion_ = Seleccion{anclaPendiente_, abs, Seleccion::Modo::Celdas};
    }
    seleccion_->extremo = abs;
    programarPintado();
}

void EmuladorTerminal::pasoAutodesplazamiento() {
    if (!arrastrando_) {
        autodesplazamiento_->stop();
        return;
    }
    // Faster the further the pointer is past the edge.
    const qreal y = puntoArrastre_.y();
    const int lejos = y < 0 ? int(-y) : int(y - height());
    if (lejos < 0) {
        autodesplazamiento_->stop();
        return;
    }
    const int lineas = 1 + lejos / std::max(1, altoCelda_);
    desplazarA(primeraLineaVisible() + (y < 0 ? -lineas : lineas));
    extenderSeleccion(puntoArrastre_);
}

void EmuladorTerminal::mouseReleaseEvent(QMouseEvent* evento) {
    if (botonReportado_) {
        modelo_->raton(celdaEn(evento->position()), botonReportado_, false, evento->modifiers());
        botonReportado_ = 0;
        return;
    }
    if (evento->button() != Qt::LeftButton) return;
    arrastrando_ = false;
    autodesplazamiento_->stop();
    if (seleccion_) {
        // As every terminal on X11: what is selected is the primary selection, for a middle click.
        const QString t = textoSeleccionado();
        if (!t.isEmpty()) {
            primariaPropia() = t;
            if (QGuiApplication::clipboard()->supportsSelection()) QGuiApplication::clipboard()->setText(t, QClipboard::Selection);
        }
    }
}

void EmuladorTerminal::wheelEvent(QWheelEvent* evento) {
    const int pasos = evento->angleDelta().y() / 40;  // three lines a notch
    if (pasos == 0) return;
    if (modelo_->modoRaton() != EmuladorTerminalModelo::ModoRaton::Ninguno && !(evento->modifiers() & Qt::ShiftModifier)) {
        const PosicionTerminal celda = celdaEn(evento->position());
        for (int i = 0; i < std::abs(pasos) / 3 + 1; ++i) modelo_->raton(celda, pasos > 0 ? 4 : 5, true, evento->modifiers());
        return;
    }
    if (modelo_->pantallaAlterna()) {
        // A full-screen program keeps no scroll-back: the wheel moves through its text instead.
        for (int i = 0; i < std::abs(pasos); ++i) modelo_->tecla(pasos > 0 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier, {});
        return;
    }
    desplazarA(primeraLineaVisible() - pasos);
}

std::pair<EmuladorTerminal::PosicionAbsoluta, EmuladorTerminal::PosicionAbsoluta> EmuladorTerminal::seleccionOrdenada() const {
    // Widened to words or whole lines as the clicks asked.
    PosicionAbsoluta a = seleccion_->ancla, b = seleccion_->extremo;
    if (b.fila < a.fila || (b.fila == a.fila && b.columna < a.columna)) std::swap(a, b);
    const qint64 desc = modelo_->lineasDescartadas();
    const int total = modelo_->lineasTotales();
    auto buffer = [&](const PosicionAbsoluta& p) { return int(p.fila - desc); };
    if (seleccion_->modo == Seleccion::Modo::Lineas) {
        int la = buffer(a), lb = buffer(b);
        while (la > 0 && la < total && modelo_->lineaContinua(la)) --la;
        while (lb + 1 < total && lb >= 0 && modelo_->lineaContinua(lb + 1)) ++lb;
        return {PosicionAbsoluta{0, la + desc}, PosicionAbsoluta{modelo_->columnas() - 1, lb + desc}};
    }
    if (seleccion_->modo == Seleccion::Modo::Palabras) {
        std::vector<CeldaTerminal> t;
        auto ampliar = [&](PosicionAbsoluta p, int dir) {
            const int l = buffer(p);
            if (l < 0 || l >= total) return p;
            int largo = 0;
            const CeldaTerminal* f = modelo_->linea(l, t, &largo);
            int c = std::clamp(p.columna, 0, largo - 1);
            if (!esDePalabra(modelo_->textoDe(f[c]))) return p;
            while (c + dir >= 0 && c + dir < largo &&
                   (esDePalabra(modelo_->textoDe(f[c + dir])) || f[c + dir].relleno()))
                c += dir;
            p.columna = c;
            return p;
        };
        return {ampliar(a, -1), ampliar(b, +1)};
    }
    return {a, b};
}

QString EmuladorTerminal::textoSeleccionado() const {
    if (!seleccion_) return {};
    auto [a, b] = seleccionOrdenada();
    const qint64 desc = modelo_->lineasDescartadas();
    PosicionTerminal ia{a.columna, int(a.fila - desc)}, ib{b.columna, int(b.fila - desc)};
    if (ib.fila < 0) return {};
    if (ia.fila < 0) ia = PosicionTerminal{0, 0};
    return modelo_->texto(ia, ib);
}

void EmuladorTerminal::copiar() {
    const QString t = textoSeleccionado();
    if (!t.isEmpty()) QGuiApplication::clipboard()->setText(t);
}

void EmuladorTerminal::pegar() {
    const QString t = QGuiApplication::clipboard()->text();
    if (t.isEmpty()) return;
    modelo_->pegar(t);
    if (atras_ != 0) desplazarA(modelo_->lineasHistorial());
}

void EmuladorTerminal::seleccionarTodo() {
    const qint64 desc = modelo_->lineasDescartadas();
    seleccion_ = Seleccion{PosicionAbsoluta{0, desc}, PosicionAbsoluta{modelo_->columnas() - 1, desc + modelo_->lineasTotales() - 1},
                           Seleccion::Modo::Celdas};
    programarPintado();
}

void EmuladorTerminal::limpiarSeleccion() {
    seleccion_.reset();
    programarPintado();
}
