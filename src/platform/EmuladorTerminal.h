#pragma once
// The terminal emulator view: an xterm-compatible terminal that runs a child process on a
// pseudo-terminal of its own. It draws its model (EmuladorTerminalModelo), forwards keys, mouse
// and pastes to it, keeps the scroll-back view and the selection, and reports title, working
// folder, size and the child's end to its delegate.
#include "platform/EmuladorTerminalModelo.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QRawFont>
#include <QRegion>
#include <QStringList>
#include <QWidget>

#include <optional>

class PtyHijo;
class QPainter;
class QScrollBar;
class QTimer;

class EmuladorTerminal : public QWidget {
    Q_OBJECT
public:
    // Who hears what the terminal reports. Every call arrives on the main thread; the end of
    // the child is always delivered from the event loop, never from inside another call.
    class Delegado {
    public:
        virtual ~Delegado() = default;
        virtual void tamanoCambiado(EmuladorTerminal* vista, int columnas, int filas) {
            (void)vista; (void)columnas; (void)filas;
        }
        virtual void tituloCambiado(EmuladorTerminal* vista, const QString& titulo) {
            (void)vista; (void)titulo;
        }
        virtual void directorioCambiado(EmuladorTerminal* vista, const std::optional<QString>& directorio) {
            (void)vista; (void)directorio;
        }
        // The raw wait status of the child (as waitpid gives it); none when it is unknown.
        virtual void procesoTerminado(EmuladorTerminal* vista, std::optional<int> estado) {
            (void)vista; (void)estado;
        }
    };

    explicit EmuladorTerminal(QWidget* padre = nullptr);
    explicit EmuladorTerminal(const QRect& marco, QWidget* padre = nullptr);
    // Ends a running child without telling the delegate.
    ~EmuladorTerminal() override;

    void fijarDelegado(Delegado* delegado) { delegado_ = delegado; }
    Delegado* delegado() const { return delegado_; }

    // Starts `ejecutable` (a path) on a new pseudo-terminal connected to this view, with argv =
    // nombrePrograma + argumentos and exactly the `entorno` list ("NAME=value"). Without a
    // folder it keeps the application's current folder. A program that cannot be executed
    // exits with code 127. False only when no pty or process could be made. A child still
    // running from an earlier start is ended first.
    bool arrancarProceso(const QString& ejecutable, const QStringList& argumentos, const QStringList& entorno,
                         const QString& nombrePrograma, const std::optional<QString>& carpeta = std::nullopt);
    // The running child's process id; 0 when none runs.
    qint64 pidHijo() const;
    // Sends the child the termination signal and stops watching it: no procesoTerminado follows.
    void terminarHijo();

    // Shown as if the child had written it, control sequences interpreted.
    void alimentar(const QString& texto);
    void alimentar(const QByteArray& bytes);
    // Delivered to the child as typed input.
    void enviar(const QByteArray& bytes);

    int columnas() const;
    int filas() const;
    // The characters from `inicio` to `fin` (both included); rows count from the first line the
    // buffer holds, so once output has scrolled row 0 is the oldest line kept.
    QString texto(PosicionTerminal inicio, PosicionTerminal fin) const;
    // Back to the initial state, redrawn.
    void reiniciar();

    // Appearance.
    void fijarFuente(const QFont& fuente);
    QFont fuente() const { return fuente_; }
    // The background's alpha is honoured: 0 lets the window behind show through.
    void fijarColorFondo(const QColor& color);
    QColor colorFondo() const { return fondo_; }
    void fijarColorTexto(const QColor& color);
    QColor colorTexto() const { return texto_; }
    void fijarColorCursor(const QColor& color);
    QColor colorCursor() const { return cursor_; }
    // The 16 ANSI colours (fewer given: the rest keep theirs).
    void fijarPaleta(const QList<QColor>& colores);
    QList<QColor> paleta() const;
    // See EmuladorTerminalModelo::fijarOpcionComoMeta.
    void fijarOpcionComoMeta(bool meta);
    bool opcionComoMeta() const;

    // The child environment a terminal starts from: TERM, COLORTERM when true colour, LANG,
    // then LOGNAME, USER, DISPLAY and HOME as this process has them, and the session bus
    // (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR) so the child's helpers reach the keyring.
    static QStringList entornoPredeterminado(const QString& terminal, bool colorVerdadero);

    // Selection and clipboard.
    QString textoSeleccionado() const;
    bool haySeleccion() const { return seleccion_.has_value(); }
    void copiar();
    void pegar();
    // The keys the view itself takes for copy and paste (app shortcuts keep off them).
    static QList<QKeySequence> teclasCopiar();
    static QList<QKeySequence> teclasPegar();
    void seleccionarTodo();
    void limpiarSeleccion();

    // The first buffer line shown (lineasHistorial() when following the output).
    int primeraLineaVisible() const;
    void desplazarA(int primeraLinea);
    QSize tamanoCelda() const { return QSize(anchoCelda_, altoCelda_); }
    // Whether characters beyond ASCII are drawn from glyphs looked up once per character and
    // face. On by default; off only to compare both ways.
    void fijarGlifosEnCache(bool enCache) {
        glifosEnCache_ = enCache;
        update();
    }

    // Diagnostics of drawing: the frames drawn so far, and how many rows the last one drew.
    qint64 cuadros() const { return cuadros_; }
    int filasUltimoCuadro() const { return filasUltimoCuadro_; }
    // Whether a change is still waiting for its frame (or the grid for its settled size).
    bool cuadroPendiente() const;

    EmuladorTerminalModelo& modelo() { return *modelo_; }
    const EmuladorTerminalModelo& modelo() const { return *modelo_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void campana();

protected:
    bool event(QEvent* evento) override;
    void paintEvent(QPaintEvent* evento) override;
    void resizeEvent(QResizeEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    void inputMethodEvent(QInputMethodEvent* evento) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery consulta) const override;
    void focusInEvent(QFocusEvent* evento) override;
    void focusOutEvent(QFocusEvent* evento) override;
    void mousePressEvent(QMouseEvent* evento) override;
    void mouseMoveEvent(QMouseEvent* evento) override;
    void mouseReleaseEvent(QMouseEvent* evento) override;
    void mouseDoubleClickEvent(QMouseEvent* evento) override;
    void wheelEvent(QWheelEvent* evento) override;
    bool focusNextPrevChild(bool siguiente) override;

private:
    // A cell counted in lines ever held, dropped ones included, so it survives scrolling.
    struct PosicionAbsoluta {
        int columna = 0;
        qint64 fila = 0;
        friend bool operator==(const PosicionAbsoluta&, const PosicionAbsoluta&) = default;
    };
    struct Seleccion {
        PosicionAbsoluta ancla;
        PosicionAbsoluta extremo;
        enum class Modo { Celdas, Palabras, Lineas } modo = Modo::Celdas;
    };

    using SeleccionOrdenada = std::optional<std::pair<PosicionAbsoluta, PosicionAbsoluta>>;

    void iniciar();
    // The rows whose bands meet `zona`, then the caret.
    void pintar(const QRegion& zona);
    // Whether the painter draws into the window's pixels, not into a picture taken of the view.
    bool pintaEnLaVentana(QPainter& p) const;
    // One line's cells from column 0 to n, at height y, as their attributes ask.
    void pintarFila(QPainter& p, const CeldaTerminal* f, int n, int y, qint64 abs, const SeleccionOrdenada& sel);
    // The characters of cells [c, fin) of one look, from x and the baseline at `base`: every
    // glyph of the run drawn with one call per font.
    void pintarGlifos(QPainter& p, const CeldaTerminal* f, int c, int fin, int x, int base, int fuente);
    // The same without the gathered glyphs: ASCII stretches at once, the rest cell by cell.
    void pintarTexto(QPainter& p, const CeldaTerminal* f, int c, int fin, int x, int base, int fuente);
    // A frame: the rows that look different from when they were last drawn, or everything.
    void pintarCuadro();
    // Everything a shown row's drawing depends on besides the view's settings, as a number:
    // its cells, how it is drawn, the selection in it and the caret on it.
    quint64 huellaFila(int fila, const CeldaTerminal* f, int largo, int n, EmuladorTerminalModelo::LineaDoble doble,
                       qint64 abs, const SeleccionOrdenada& sel, bool& parpadea) const;
    // What every row's drawing depends on and no row's number holds.
    quint64 huellaGeneral() const;
    // Where row `fila`'s ink may reach: its cells and what glyphs reach beyond them.
    QRect bandaFila(int fila) const;
    // Glyphs that reach above or below their row, or right of their cells, widen the bands.
    void medirGlifos(const QRectF& caja, int celdas);
    void pintarPreedicion(QPainter& p, const QRect& celda);
    // The glyphs of a cell's characters in face `fuente` (the painter's font), from the
    // baseline; none when they are to be drawn as text.
    const QList<QGlyphRun>* glifosDe(QPainter& p, const CeldaTerminal& celda, int fuente);
    QRect rectanguloCursor() const;
    // Blinking (caret and text) runs only while there is something to blink and the window is
    // active; otherwise all is shown steadily.
    void actualizarParpadeo();
    void reiniciarParpadeo();
    void extenderSeleccion(const QPointF& punto);
    void pasoAutodesplazamiento();
    void recalcularRejilla();
    // A new size for the widget: the grid follows once the layout has settled.
    void programarRejilla();
    // An underline of the cell's shape, from x over w pixels, on the row at y.
    void pintarSubrayado(QPainter& p, const CeldaTerminal& celda, int x, int y, int w, const QColor& color);
    // The next frame, at the display's pace: it draws what changed in the rows shown. Whatever
    // changes rows alone (output, caret, selection, focus, scrolling, blinking) comes this way.
    void programarPintado();
    void actualizarBarra();
    void alCambiarModelo();
    void alTerminarHijo(int estado);
    PosicionTerminal celdaEn(const QPointF& punto) const;
    qint64 lineaAbsoluta(int lineaBuffer) const;
    std::pair<PosicionAbsoluta, PosicionAbsoluta> seleccionOrdenada() const;
    bool reportaRaton(const QMouseEvent* evento) const;
    QColor resolverColor(uint32_t campo, bool fondo) const;

    EmuladorTerminalModelo* modelo_ = nullptr;
    PtyHijo* pty_ = nullptr;
    Delegado* delegado_ = nullptr;
    QScrollBar* barra_ = nullptr;
    QTimer* pintado_ = nullptr;
    QTimer* parpadeo_ = nullptr;
    QTimer* autodesplazamiento_ = nullptr;
    QTimer* rejilla_ = nullptr;
    qint64 rejillaPendienteDesde_ = 0;  // ms when the size being waited for was first asked
    qint64 ultimoPintado_ = -1;  // ms on relojPintado_ when the last frame was drawn

    QFont fuente_;
    QFont fuentes_[4];  // regular, bold, italic, bold italic
    // ASCII drawn as glyph runs from these, so plain text skips shaping on every frame.
    QRawFont crudas_[4];
    quint32 glifos_[4][128] = {};
    QList<quint32> indices_;
    QHash<quint64, QList<QGlyphRun>> corridasGlifos_;  // by character and face
    bool glifosEnCache_ = true;
    QList<QPointF> posiciones_;
    // A run's glyphs gathered by font, kept from run to run for their storage.
    struct GlifosDeFuente {
        QRawFont fuente;
        QList<quint32> indices;
        QList<QPointF> posiciones;
    };
    std::vector<GlifosDeFuente> porFuente_;
    // Each shown row's number as last put on screen, and that of the view's settings then:
    // a frame redraws only the rows whose number changed.
    std::vector<quint64> huellas_;
    quint64 huellaGeneral_ = 0;
    // What paints that Qt started itself (a resize, an exposure, an update()) put on screen
    // since the last frame: drawn from the model as it was then, not as the fingerprints say,
    // so the next frame draws it again whatever the fingerprints say.
    QRegion pintadoAjeno_;
    bool enCuadro_ = false;  // the paint under way is a frame's own
    // Pixels the glyphs drawn so far reach above and below their row, and right of their cells.
    int sobreArriba_ = 0;
    int sobreAbajo_ = 0;
    int sobreDerecha_ = 0;
    qint64 filasPintadas_ = 0;
    qint64 cuadros_ = 0;
    int filasUltimoCuadro_ = 0;
    qint64 costoPintado_ = 0;  // ns a paint takes: the last, or less than the dearest of late
    int anchoCelda_ = 8;
    int altoCelda_ = 16;
    int ascenso_ = 12;
    QColor fondo_{0x1a, 0x1b, 0x26};
    QColor texto_{0xc0, 0xca, 0xf5};
    QColor cursor_{0xc0, 0xca, 0xf5};
    QRgb colores_[256];

    // Lines above the live screen shown (0: following the output).
    int atras_ = 0;
    std::optional<Seleccion> seleccion_;
    PosicionAbsoluta anclaPendiente_;
    bool arrastrando_ = false;
    qint64 totalVisto_ = 0;
    int botonReportado_ = 0;
    qint64 ultimoClic_ = 0;
    int clics_ = 0;
    QPointF puntoClic_;
    QPointF puntoArrastre_;
    bool apagado_ = false;              // the off half of a blink
    bool hayTextoParpadeante_ = false;  // the last frame showed blinking text
    // Text an input method is composing, not yet the child's, and its own caret in it.
    QString preedicion_;
    int cursorPreedicion_ = 0;
    PosicionTerminal ultimoCursor_;
};
