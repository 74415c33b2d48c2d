#pragma once
// The terminal's model, without any widget: it interprets what the child writes (libvterm's
// parser and VT state machine) into a screen of its own, keeps the scroll-back, answers the
// child's queries and turns keys, pastes and mouse actions into the bytes the child expects.
// The widget (EmuladorTerminal) only draws it and forwards input to it.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A cell of the buffer: a column and a row. Rows count from the first line the buffer holds,
// scroll-back included, unless a member says it counts screen rows.
struct PosicionTerminal {
    int columna = 0;
    int fila = 0;
    friend bool operator==(const PosicionTerminal&, const PosicionTerminal&) = default;
};

// One cell, 16 bytes: a full screen of 50 x 200 is 160 KB.
struct CeldaTerminal {
    // Code point, or kCombinado | index into the model's table of combined characters
    // (a base with its combining marks). 0: nothing was ever written there (a blank).
    uint32_t c = 0;
    // Foreground colour in the low 26 bits (see colorTipo/colorValor), attributes above.
    uint32_t fg = 0;
    // Background colour in the low 26 bits, cell flags above.
    uint32_t bg = 0;
    // The rarer looks: underline colour in the low 26 bits (by omission, the text's), the
    // underline's shape, overline, faint and concealed above.
    uint32_t ex = 0;

    static constexpr uint32_t kCombinado = 0x80000000u;

    // Colours: kind in bits 24-25, value (palette index or 0xRRGGBB) in bits 0-23.
    enum TipoColor : uint32_t { kPorOmision = 0, kIndice = 1, kRGB = 2 };
    static constexpr uint32_t kMascaraColor = 0x03ffffffu;
    static constexpr uint32_t color(TipoColor tipo, uint32_t valor) { return (uint32_t(tipo) << 24) | (valor & 0xffffffu); }
    static constexpr TipoColor colorTipo(uint32_t campo) { return TipoColor((campo >> 24) & 3u); }
    static constexpr uint32_t colorValor(uint32_t campo) { return campo & 0xffffffu; }

    // Attributes, in fg.
    static constexpr uint32_t kNegrita = 1u << 26;
    static constexpr uint32_t kCursiva = 1u << 27;
    static constexpr uint32_t kSubrayado = 1u << 28;
    static constexpr uint32_t kInverso = 1u << 29;
    static constexpr uint32_t kTachado = 1u << 30;
    static constexpr uint32_t kParpadeo = 1u << 31;
    // Flags, in bg: the left half of a double-width character, and its right half.
    static constexpr uint32_t kAncho = 1u << 26;
    static constexpr uint32_t kRelleno = 1u << 27;
    // In ex: the underline's shape (when kSubrayado is on), overline, faint, concealed.
    enum FormaSubrayado : uint32_t { kSencillo = 0, kDoble = 1, kOndulado = 2, kPunteado = 3, kDiscontinuo = 4 };
    static constexpr int kDesplazamientoForma = 26;
    static constexpr uint32_t kMascaraForma = 7u << kDesplazamientoForma;
    static constexpr uint32_t kSobrerrayado = 1u << 29;
    static constexpr uint32_t kTenue = 1u << 30;
    static constexpr uint32_t kOculto = 1u << 31;

    bool negrita() const { return fg & kNegrita; }
    bool cursiva() const { return fg & kCursiva; }
    bool subrayado() const { return fg & kSubrayado; }
    bool inverso() const { return fg & kInverso; }
    bool tachado() const { return fg & kTachado; }
    bool ancho() const { return bg & kAncho; }
    bool relleno() const { return bg & kRelleno; }
    uint32_t colorTexto() const { return fg & kMascaraColor; }
    uint32_t colorFondo() const { return bg & kMascaraColor; }
    FormaSubrayado formaSubrayado() const { return FormaSubrayado((ex & kMascaraForma) >> kDesplazamientoForma); }
    uint32_t colorSubrayado() const { return ex & kMascaraColor; }
    bool sobrerrayado() const { return ex & kSobrerrayado; }
    bool tenue() const { return ex & kTenue; }
    bool oculto() const { return ex & kOculto; }
    friend bool operator==(const CeldaTerminal&, const CeldaTerminal&) = default;
};
static_assert(sizeof(CeldaTerminal) == 16);

class EmuladorTerminalModelo : public QObject {
    Q_OBJECT
public:
    explicit EmuladorTerminalModelo(int filas = 24, int columnas = 80, QObject* padre = nullptr);
    ~EmuladorTerminalModelo() override;

    // What the child wrote (or text fed to be shown as if it had), control sequences interpreted.
    // Emits cambio() once per call.
    void alimentar(const char* datos, std::size_t largo);
    void alimentar(const QByteArray& datos) { alimentar(datos.constData(), std::size_t(datos.size())); }

    // Whether runs of plain ASCII text (and line breaks) are written into the screen directly,
    // skipping the parser, when nothing in effect would print them otherwise. On by default;
    // off only to compare both ways.
    void fijarEscrituraDirecta(bool directa);
    bool escrituraDirecta() const;

    // Back to the initial state: modes and pen reset, both screens and the scroll-back cleared.
    void reiniciar();

    void redimensionar(int filas, int columnas);

    // What a program that asks is told: the text and background colours and the palette
    // (0xRRGGBB; OSC 10, 11 and 4), the cell in pixels (CSI 14 t). The view sets them.
    void fijarColoresConsulta(uint32_t texto, uint32_t fondo);
    // The caret's colour (OSC 12).
    void fijarColorCursorConsulta(uint32_t cursor);
    void fijarColorPaleta(int indice, uint32_t color);
    void fijarTamanoCelda(int ancho, int alto);
    int filas() const { return filas_; }
    int columnas() const { return columnas_; }

    // Cursor position in screen rows; whether the program shows it; its shape.
    enum class FormaCursor { Bloque, Subrayado, Barra };
    PosicionTerminal cursor() const { return cursor_; }
    bool cursorVisible() const { return cursorVisible_; }
    FormaCursor formaCursor() const { return formaCursor_; }
    // Whether the program asked for a blinking caret (DECSCUSR 0, 1, 3, 5); steady until then.
    bool cursorParpadea() const { return cursorParpadea_; }

    bool pantallaAlterna() const { return alterna_; }
    bool videoInverso() const { return videoInverso_; }
    QString titulo() const { return titulo_; }
    // The working folder last reported (OSC 7), as reported.
    std::optional<QString> directorio() const { return directorio_; }

    // The buffer: the scroll-back, oldest first, then the screen. On the alternate screen the
    // buffer is that screen alone (full-screen programs keep no scroll-back).
    int lineasHistorial() const;
    int lineasTotales() const { return lineasHistorial() + filas_; }
    int capacidadHistorial() const { return capacidad_; }
    void fijarCapacidadHistorial(int lineas);
    // Lines dropped from the top of the scroll-back so far: lets a view that shows old lines
    // keep showing the same ones while new output arrives.
    qint64 lineasDescartadas() const { return descartadas_; }

    // The cells of a buffer line: at least columnas() of them (more when an old line was
    // written at a larger width). A scroll-back line is decoded into `temporal`.
    const CeldaTerminal* linea(int indice, std::vector<CeldaTerminal>& temporal, int* largo = nullptr) const;
    // Whether the line continues the one above it (the output wrapped at the right margin).
    bool lineaContinua(int indice) const;
    // How a line is drawn (DECDWL, DECDHL): its cells twice as wide, and for double height the
    // upper or lower half of characters twice as tall. Scroll-back lines are always single.
    enum class LineaDoble : uint8_t { No, Ancha, AltaArriba, AltaAbajo };
    LineaDoble lineaDoble(int indice) const;
    // The characters of a cell; empty for a blank or the right half of a wide character.
    QString textoDe(const CeldaTerminal& celda) const;

    // The characters from `inicio` to `fin` (both included, in buffer rows). Lines are separated
    // by line feeds, except where output merely wrapped; trailing blanks of a line are dropped.
    QString texto(PosicionTerminal inicio, PosicionTerminal fin) const;
    // The screen's text, one line per row (for tests and diagnostics).
    QString textoPantalla() const;

    // Input towards the child, in the encodings the program asked for; the bytes leave through
    // salida(). A key as Qt reports it (key code, modifiers, text); false when it sends nothing.
    bool tecla(int teclaQt, Qt::KeyboardModifiers modificadores, const QString& texto);
    // Whether Alt with a key whose text is a layout character (not plain ASCII) sends Escape
    // and that character (Meta), or the character alone. Alt with ASCII always acts as Meta;
    // AltGr always types the layout's characters.
    void fijarOpcionComoMeta(bool meta) { opcionComoMeta_ = meta; }
    bool opcionComoMeta() const { return opcionComoMeta_; }
    // Pasted text: line breaks become carriage returns; bracketed when the program asked.
    void pegar(const QString& texto);
    void enfocar(bool dentro);

    // Mouse reporting: what the program asked for (none, clicks, drags, all motion).
    enum class ModoRaton { Ninguno, Clic, Arrastre, Movimiento };
    ModoRaton modoRaton() const { return modoRaton_; }
    // A button (1 left, 2 middle, 3 right, 4/5 wheel) pressed or released, or a move, at a
    // screen cell; sent only when the program asked for such reports.
    void raton(PosicionTerminal celda, int boton, bool pulsado, Qt::KeyboardModifiers modificadores);
    void ratonMovido(PosicionTerminal celda, Qt::KeyboardModifiers modificadores);

Q_SIGNALS:
    // Bytes for the child: answers to its queries, keys, pastes, mouse reports.
    void salida(const QByteArray& bytes);
    void cambio();
    void tituloCambiado(const QString& titulo);
    void directorioCambiado(const QString& directorio);
    void tamanoCambiado(int columnas, int filas);
    void campana();
    // The scroll-back was emptied (ED 3): whatever pointed into it (a selection) is gone.
    void historialBorrado();

private:
    struct Estado;
    friend struct Estado;
    std::unique_ptr<Estado> e_;

    int filas_ = 24;
    int columnas_ = 80;
    int capacidad_ = 10000;
    qint64 descartadas_ = 0;
    PosicionTerminal cursor_;
    bool cursorVisible_ = true;
    FormaCursor formaCursor_ = FormaCursor::Bloque;
    bool cursorParpadea_ = false;
    bool alterna_ = false;
    bool videoInverso_ = false;
    bool opcionComoMeta_ = false;
    ModoRaton modoRaton_ = ModoRaton::Ninguno;
    QString titulo_;
    std::optional<QString> directorio_;
};
