// Throughput and memory of the terminal model, against tmux and libvterm's own screen layer on
// the same streams. Prints "name: value unit" lines.
#include <vterm.h>

#include "platform/EmuladorTerminal.h"
#include "platform/EmuladorTerminalModelo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QDir>
#include <QFontDatabase>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kTrozo = 64 * 1024;
constexpr std::size_t kTamFlujo = 24u << 20;

struct Tamano {
    int filas;
    int columnas;
    const char* nombre;
};

// The three shapes: plain lines that scroll, SGR-coloured words, random cursor writes on the
// alternate screen.
std::string flujo(const std::string& tipo, const Tamano& t, std::size_t bytes) {
    std::mt19937 rng(42);
    std::string s;
    s.reserve(bytes + 4096);
    auto letra = [&] { return char('!' + rng() % 94); };
    if (tipo == "plain") {
        while (s.size() < bytes) {
            const int largo = int(rng() % unsigned(t.columnas));
            for (int i = 0; i < largo; ++i) s.push_back(rng() % 7 == 0 ? ' ' : letra());
            s += "\r\n";
        }
    } else if (tipo == "sgr") {
        while (s.size() < bytes) {
            int col = 0;
            while (col < t.columnas - 12) {
                switch (rng() % 4) {
                case 0: s += "\x1b[3" + std::to_string(rng() % 8) + "m"; break;
                case 1: s += "\x1b[1;38;5;" + std::to_string(rng() % 256) + "m"; break;
                case 2: s += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + "m"; break;
                default: s += "\x1b[4;4" + std::to_string(rng() % 8) + "m"; break;
                }
                const int largo = 2 + int(rng() % 8);
                for (int i = 0; i < largo; ++i) s.push_back(letra());
                s += "\x1b[0m ";
                col += largo + 1;
            }
            s += "\r\n";
        }
    } else {
        s += "\x1b[?1049h";
        while (s.size() < bytes) {
            s += "\x1b[" + std::to_string(1 + rng() % unsigned(t.filas)) + ";" + std::to_string(1 + rng() % unsigned(t.columnas)) + "H";
            const int largo = 1 + int(rng() % 6);
            for (int i = 0; i < largo; ++i) s.push_back(letra());
        }
        s += "\x1b[?1049l";
    }
    return s;
}

// Lines of words as programs print them, about three lines in ten coloured; `mixto` puts
// accented Latin, CJK and emoji among the words. Some lines are longer than a window is wide.
std::string textoDePersona(bool mixto, std::size_t bytes, uint32_t semilla = 11) {
    static const char* const kAscii[] = {"the", "quick", "servidor", "archivo", "ssh", "conexion", "terminal", "datos", "linea",
                                         "carpeta", "usuario", "192.168.0.12", "error:", "OK", "build", "--verbose", "make[2]:",
                                         "src/platform/x.cpp", "42", "ready", "listo", "tmux", "sftp", "paquete", "version"};
    static const char* const kOtras[] = {"ñandú", "conexión", "日本語", "señal", "café", "über", "😀", "🎉", "中文字", "canción",
                                         "Ωmega", "naïve", "ключ", "€"};
    static const char* const kColores[] = {"\x1b[31m", "\x1b[1;32m", "\x1b[33m", "\x1b[1;34m", "\x1b[35m", "\x1b[36m",
                                           "\x1b[38;5;208m", "\x1b[38;2;200;120;40m", "\x1b[4m", "\x1b[7m"};
    std::mt19937 rng(semilla);
    std::string s;
    s.reserve(bytes + 4096);
    while (s.size() < bytes) {
        const bool color = rng() % 10 < 3;
        const int palabras = 2 + int(rng() % 30);
        for (int i = 0; i < palabras; ++i) {
            if (i) s += ' ';
            const bool pinta = color && rng() % 3 == 0;
            if (pinta) s += kColores[rng() % std::size(kColores)];
            if (mixto && rng() % 4 == 0) s += kOtras[rng() % std::size(kOtras)];
            else s += kAscii[rng() % std::size(kAscii)];
            if (pinta) s += "\x1b[0m";
        }
        s += "\r\n";
    }
    return s;
}

double mbps(std::size_t bytes, qint64 ns) { return ns > 0 ? double(bytes) / 1e6 / (double(ns) / 1e9) : 0; }

void figura(const std::string& nombre, double valor, const char* unidad) {
    // A measure that failed is said as such, never printed as a figure of zero.
    if (!(valor > 0) || !std::isfinite(valor)) {
        std::fprintf(stderr, "%s: sin medida\n", nombre.c_str());
        return;
    }
    if (*unidad) std::printf("%s: %.2f %s\n", nombre.c_str(), valor, unidad);
    else std::printf("%s: %.3f\n", nombre.c_str(), valor);
    std::fflush(stdout);
}

qint64 medirModelo(const std::string& datos, const Tamano& t) {
    EmuladorTerminalModelo m(t.filas, t.columnas);
    QElapsedTimer r;
    r.start();
    for (std::size_t i = 0; i < datos.size(); i += kTrozo) m.alimentar(datos.data() + i, std::min(kTrozo, datos.size() - i));
    return r.nsecsElapsed();
}

// A run of 200 000 characters of no width after one character (combining accents, joiners,
// variation selectors, zero-width spaces, Hangul vowels), fed in reads of 4 KiB as a pty gives
// them: its time per byte against that of plain text of the same size fed alike, in turns in
// the same run. The worst of the kinds.
double ceroContraLlano() {
    constexpr std::size_t kLectura = 4096;
    auto medir = [&](const std::string& datos) {
        EmuladorTerminalModelo m(24, 80);
        QElapsedTimer r;
        r.start();
        for (std::size_t i = 0; i < datos.size(); i += kLectura) m.alimentar(datos.data() + i, std::min(kLectura, datos.size() - i));
        return double(r.nsecsElapsed()) / double(datos.size());
    };
    double peor = 0;
    for (const char* marca : {"\xcc\x81", "\xe2\x80\x8d", "\xef\xb8\x8f", "\xe2\x80\x8b", "\xe1\x85\xa1"}) {
        std::string run = "e";
        for (int k = 0; k < 200000; ++k) run += marca;
        const std::string llano = flujo("plain", Tamano{24, 80, ""}, run.size());
        double mejorRun = 0, mejorLlano = 0;
        for (int vuelta = 0; vuelta < 3; ++vuelta) {
            const double a = medir(run), b = medir(llano);
            if (mejorRun == 0 || a < mejorRun) mejorRun = a;
            if (mejorLlano == 0 || b < mejorLlano) mejorLlano = b;
            // A run that takes seconds says enough the first time.
            if (a * double(run.size()) > 3e9) break;
        }
        peor = std::max(peor, mejorRun / mejorLlano);
    }
    return peor;
}

int pushline(int, const VTermScreenCell*, void*) { return 1; }

qint64 medirPantallaVterm(const std::string& datos, const Tamano& t) {
    VTerm* vt = vterm_new(t.filas, t.columnas);
    vterm_set_utf8(vt, 1);
    VTermScreen* pantalla = vterm_obtain_screen(vt);
    static VTermScreenCallbacks cb{};
    cb.sb_pushline = &pushline;
    vterm_screen_set_callbacks(pantalla, &cb, nullptr);
    vterm_screen_enable_altscreen(pantalla, 1);
    vterm_screen_reset(pantalla, 1);
    QElapsedTimer r;
    r.start();
    for (std::size_t i = 0; i < datos.size(); i += kTrozo) vterm_input_write(vt, datos.data() + i, std::min(kTrozo, datos.size() - i));
    vterm_screen_flush_damage(pantalla);
    const qint64 ns = r.nsecsElapsed();
    vterm_free(vt);
    return ns;
}

// tmux parses the same stream into a detached session of that size: the time from starting
// the session to the signal that cat has finished, less the same for an empty file.
struct Tmux {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/pellmora-tmux-XXXXXX")};
    QString programa = QStringLiteral("/usr/bin/tmux");

    bool correr(const QStringList& args, int ms = 120000) {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("TMUX_TMPDIR"), dir.path());
        e.remove(QStringLiteral("TMUX"));
        p.setProcessEnvironment(e);
        p.start(programa, QStringList{QStringLiteral("-L"), QStringLiteral("banco"), QStringLiteral("-f"), QStringLiteral("/dev/null")} + args);
        return p.waitForFinished(ms) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    qint64 medir(const QString& archivo, const Tamano& t) {
        const QString orden = QStringLiteral("cat '%1'; tmux -L banco wait-for -S listo").arg(archivo);
        QElapsedTimer r;
        r.start();
        if (!correr({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-x"), QString::number(t.columnas), QStringLiteral("-y"),
                     QString::number(t.filas), orden}))
            return -1;
        if (!correr({QStringLiteral("wait-for"), QStringLiteral("listo")})) return -1;
        const qint64 ns = r.nsecsElapsed();
        terminar();
        return ns;
    }

    // On a loaded machine kill-server can outlast its wait: it is tried again, with longer
    // waits, until no server answers, so that the next measure never starts inside this one.
    void terminar() {
        for (int intento = 1; intento <= 4; ++intento) {
            if (correr({QStringLiteral("kill-server")}, 5000 * intento)) return;
            if (!correr({QStringLiteral("list-sessions")}, 5000 * intento)) return;
        }
    }
};

// A view that says when a frame has been drawn.
class VistaMedida : public EmuladorTerminal {
public:
    std::function<void()> alPintar;

protected:
    void paintEvent(QPaintEvent* e) override {
        EmuladorTerminal::paintEvent(e);
        if (alPintar) alPintar();
    }
};

// Median time from a key event given to the view to the end of the paint that shows the
// character a real child echoed, over 200 keys typed at a person's pace.
double teclaAPintado() {
    VistaMedida v;
    // Wide enough for every key on one line, so that each echo moves the cursor on.
    v.resize(240 * v.tamanoCelda().width() + 20, 24 * v.tamanoCelda().height());
    v.show();
    v.activateWindow();
    v.setFocus();
    QCoreApplication::processEvents();
    if (!v.arrancarProceso(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("stty raw -echo; printf R; exec cat")},
                           {QStringLiteral("PATH=/usr/bin:/bin")}, QStringLiteral("sh")))
        return -1;
    auto posicion = [&] { return v.modelo().cursor().fila * v.columnas() + v.modelo().cursor().columna; };
    auto esperar = [&](const std::function<bool()>& listo, int ms) {
        QElapsedTimer r;
        r.start();
        while (!listo() && r.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return listo();
    };
    if (!esperar([&] { return posicion() == 1; }, 10000)) {
        std::fprintf(stderr, "key_to_paint: the child did not start: %s\n", qPrintable(v.modelo().textoPantalla().trimmed()));
        return -1;
    }
    std::vector<double> tiempos;
    QElapsedTimer reloj;
    reloj.start();
    for (int i = 0; i < 200; ++i) {
        // A pause between keys, as a person types, so that each is drawn on its own.
        esperar([] { return false; }, 30);
        const int meta = 2 + i;
        qint64 pintado = -1;
        v.alPintar = [&] {
            if (pintado < 0 && posicion() >= meta) pintado = reloj.nsecsElapsed();
        };
        const QString letra(QChar(char16_t('a' + i % 26)));
        QKeyEvent pulsa(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, letra);
        QKeyEvent suelta(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, letra);
        const qint64 t0 = reloj.nsecsElapsed();
        QCoreApplication::sendEvent(&v, &pulsa);
        QCoreApplication::sendEvent(&v, &suelta);
        if (!esperar([&] { return pintado >= 0; }, 5000)) {
            std::fprintf(stderr, "key_to_paint: key %d not drawn (cursor at %d)\n", i, posicion());
            return -1;
        }
        tiempos.push_back(double(pintado - t0) / 1e6);
    }
    v.alPintar = nullptr;
    std::sort(tiempos.begin(), tiempos.end());
    return tiempos[tiempos.size() / 2];
}

// The app's window at its default size, in cells of the app's default font.
constexpr int kFilasVentana = 38;
constexpr int kColumnasVentana = 130;

QFont fuenteDeLaApp() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setWeight(QFont::Normal);
    f.setPointSizeF(13);
    return f;
}

bool esperarHasta(const std::function<bool()>& listo, int ms) {
    QElapsedTimer r;
    r.start();
    while (!listo() && r.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return listo();
}

// A view shown at `filas` x `columnas` cells in the app's font.
void mostrar(EmuladorTerminal& v, int filas, int columnas) {
    v.fijarFuente(fuenteDeLaApp());
    v.resize(columnas * v.tamanoCelda().width() + v.findChild<QScrollBar*>()->sizeHint().width(), filas * v.tamanoCelda().height());
    v.show();
    esperarHasta([&] { return v.columnas() == columnas && v.filas() == filas; }, 5000);
}

// Time for the view to take all of `datos`, in the pieces a read of the pty gives, serving
// events (and so frames) between pieces, until the frame that shows the end is drawn.
qint64 medirVista(VistaMedida& v, const std::string& datos) {
    v.reiniciar();
    QCoreApplication::processEvents();
    bool pintado = false;
    v.alPintar = [&] { pintado = true; };
    QElapsedTimer r;
    r.start();
    for (std::size_t i = 0; i < datos.size(); i += kTrozo) {
        v.alimentar(QByteArray::fromRawData(datos.data() + i, qsizetype(std::min(kTrozo, datos.size() - i))));
        pintado = false;
        QCoreApplication::processEvents();
    }
    if (!esperarHasta([&] { return pintado; }, 10000)) return -1;
    const qint64 ns = r.nsecsElapsed();
    v.alPintar = nullptr;
    return ns;
}

// Time for `cat` of a file in the view, on its pty, until the frame after its end is drawn.
qint64 medirCat(VistaMedida& v, const QString& archivo) {
    struct Fin : EmuladorTerminal::Delegado {
        bool listo = false;
        void procesoTerminado(EmuladorTerminal*, std::optional<int>) override { listo = true; }
    } fin;
    v.reiniciar();
    v.fijarDelegado(&fin);
    QCoreApplication::processEvents();
    bool pintado = false;
    QElapsedTimer r;
    r.start();
    if (!v.arrancarProceso(QStringLiteral("/bin/cat"), {archivo}, {QStringLiteral("PATH=/usr/bin:/bin")}, QStringLiteral("cat"))) return -1;
    if (!esperarHasta([&] { return fin.listo; }, 300000)) return -1;
    // The child's end comes after the output it left: the next frame shows all of it.
    v.alPintar = [&] { pintado = true; };
    v.update();
    if (!esperarHasta([&] { return pintado; }, 10000)) return -1;
    const qint64 ns = r.nsecsElapsed();
    v.alPintar = nullptr;
    v.fijarDelegado(nullptr);
    return ns;
}

qint64 medirSoloModelo(const std::string& datos, int filas, int columnas) {
    EmuladorTerminalModelo m(filas, columnas);
    QElapsedTimer r;
    r.start();
    for (std::size_t i = 0; i < datos.size(); i += kTrozo) m.alimentar(datos.data() + i, std::min(kTrozo, datos.size() - i));
    return r.nsecsElapsed();
}

// 50 MB of ASCII and of mixed text, in a view the size of the app's window: the model alone,
// the view fed and drawing, and `cat` on the view's pty. Medians of three runs taken in turns.
// `nombre` goes after the kind of text in each figure's name. The throughput of `cat` for each
// kind of text measured (0 where it failed), ASCII first.
std::vector<double> ventana(const QString& carpeta, std::initializer_list<bool> tipos = {false, true}, const std::string& nombre = {}) {
    std::vector<double> deCat;
    VistaMedida v;
    mostrar(v, kFilasVentana, kColumnasVentana);
    for (const bool mixto : tipos) {
        const std::string datos = textoDePersona(mixto, 50u << 20);
        const QString archivo = carpeta + (mixto ? QStringLiteral("/mixto") : QStringLiteral("/ascii"));
        {
            QFile f(archivo);
            f.open(QIODevice::WriteOnly);
            f.write(datos.data(), qint64(datos.size()));
        }
        std::vector<qint64> modelo, vista, cat;
        for (int vuelta = 0; vuelta < 3; ++vuelta) {
            modelo.push_back(medirSoloModelo(datos, kFilasVentana, kColumnasVentana));
            vista.push_back(medirVista(v, datos));
            cat.push_back(medirCat(v, archivo));
        }
        QFile::remove(archivo);
        for (auto* t : {&modelo, &vista, &cat}) std::sort(t->begin(), t->end());
        const std::string base = std::string("terminal.window.") + (mixto ? "mixed" : "ascii") + nombre;
        const bool bien = modelo[0] > 0 && vista[0] > 0;
        figura(base + ".model.mbps", mbps(datos.size(), modelo[1]), "MB/s");
        figura(base + ".mbps", bien ? mbps(datos.size(), vista[1]) : 0, "MB/s");
        figura(base + ".vs_model", bien ? double(modelo[1]) / double(vista[1]) : 0, "");
        const bool bienCat = cat[0] > 0;
        figura(base + ".cat.mbps", bienCat ? mbps(datos.size(), cat[1]) : 0, "MB/s");
        figura(base + ".cat.vs_model", bienCat ? double(modelo[1]) / double(cat[1]) : 0, "");
        deCat.push_back(bienCat ? mbps(datos.size(), cat[1]) : 0);
    }
    return deCat;
}

double cuadroEntero(bool mixto);

// The process runs under the font setup that ventanaSinFuentesAsiaticas gives it.
constexpr const char* kSinFuentes = "PELLMORA_BANCO_SIN_FUENTES";

// The window figures of both kinds of text in a process without fonts for Chinese, Japanese or
// Korean nor emoji (taken in turns, so that the machine's load weighs on both alike), and how
// much slower `cat` of mixed text is than of ASCII there: text that no font has may cost the
// window path no more than a fair share over plain text.
void sinFuentes() {
    QTemporaryDir dir;
    const std::vector<double> deCat = ventana(dir.path(), {false, true}, ".nofonts");
    figura("terminal.window.mixed.nofonts.cat.vs_ascii", deCat.size() == 2 && deCat[0] > 0 ? deCat[1] / deCat[0] : 0, "");
    figura("terminal.window.mixed.nofonts.frame.us", cuadroEntero(true), "us");
}

// The mixed text measured again in a process that sees none of the machine's fonts for Chinese,
// Japanese or Korean, nor any colour (emoji) font: what a desktop without them shows is boxes
// for those characters, after every fallback font has been asked. The machine's own font setup
// is kept otherwise, so the figure is the same on a machine that has such fonts.
void ventanaSinFuentesAsiaticas() {
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("fonts.conf"));
    {
        QFile f(conf);
        f.open(QIODevice::WriteOnly);
        f.write(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont>
    <rejectfont>
      <pattern><patelt name="lang"><string>zh-cn</string></patelt></pattern>
      <pattern><patelt name="lang"><string>zh-tw</string></patelt></pattern>
      <pattern><patelt name="lang"><string>ja</string></patelt></pattern>
      <pattern><patelt name="lang"><string>ko</string></patelt></pattern>
      <pattern><patelt name="lang"><string>und-zsye</string></patelt></pattern>
      <pattern><patelt name="color"><bool>true</bool></patelt></pattern>
    </rejectfont>
  </selectfont>
</fontconfig>
)");
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("FONTCONFIG_FILE"), conf);
    e.insert(QString::fromLatin1(kSinFuentes), QStringLiteral("1"));
    p.setProcessEnvironment(e);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("sinfuentes")});
    p.waitForFinished(1200000);
    std::fputs(p.readAllStandardOutput().constData(), stdout);
    std::fflush(stdout);
}

// Median time from one character written to a 200 x 50 view full of mixed text to the end of
// the frame that shows it, with the view otherwise idle: what a typed key costs to draw.
double pulsacion() {
    VistaMedida v;
    mostrar(v, 50, 200);
    if (v.columnas() != 200 || v.filas() != 50) return -1;
    v.alimentar(QByteArray::fromStdString(textoDePersona(true, 50 * 200 * 3, 5)));
    v.alimentar(QByteArrayLiteral("\x1b[H\x1b[20;30H\x1b[K"));
    bool pintado = false;
    v.alPintar = [&] { pintado = true; };
    esperarHasta([&] { return pintado; }, 5000);
    std::vector<double> tiempos;
    QElapsedTimer reloj;
    for (int i = 0; i < 80; ++i) {
        // Keys at a person's pace, slower than frames are spaced after a dear one: each is
        // drawn on its own frame, as soon as it comes.
        esperarHasta([] { return false; }, 100);
        pintado = false;
        reloj.start();
        v.alimentar(QByteArray(1, char('a' + i % 26)));
        if (!esperarHasta([&] { return pintado; }, 5000)) return -1;
        tiempos.push_back(double(reloj.nsecsElapsed()) / 1e3);
    }
    v.alPintar = nullptr;
    std::sort(tiempos.begin(), tiempos.end());
    return tiempos[tiempos.size() / 2];
}

// Median time to draw a whole 200 x 50 view full of text (ASCII or mixed), in microseconds:
// what a frame of a flood costs, when every row has moved.
double cuadroEntero(bool mixto) {
    VistaMedida v;
    mostrar(v, 50, 200);
    if (v.columnas() != 200 || v.filas() != 50) return -1;
    v.alimentar(QByteArray::fromStdString(textoDePersona(mixto, 50 * 200 * 3, 5)));
    QCoreApplication::processEvents();
    std::vector<double> tiempos;
    QElapsedTimer reloj;
    for (int i = 0; i < 60; ++i) {
        reloj.start();
        v.repaint();
        tiempos.push_back(double(reloj.nsecsElapsed()) / 1e3);
    }
    std::sort(tiempos.begin(), tiempos.end());
    return tiempos[tiempos.size() / 2];
}

// Resident memory of this process (smaps_rollup), in MB, as it is: nothing trimmed first, so
// that what the allocator keeps counts as the running app keeps it.
double residenteActualMb() {
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("Rss:")) return double(l.mid(4).trimmed().split(' ').value(0).toLongLong()) / 1000.0;
    return 0;
}

// Lines of exactly `columnas` columns: random ASCII, or words with colours and mixed text.
std::string lineasDeAncho(bool mixto, int lineas, int columnas) {
    struct Palabra {
        const char* texto;
        int ancho;
    };
    static const Palabra kPalabras[] = {{"ñandú", 5}, {"conexión", 8}, {"日本語", 6}, {"señal", 5}, {"café", 4}, {"😀", 2},
                                        {"中文字", 6}, {"canción", 7}, {"archivo", 7}, {"servidor", 8}, {"datos", 5}, {"linea", 5}};
    std::mt19937 rng(7);
    std::string s;
    for (int k = 0; k < lineas; ++k) {
        int col = 0;
        if (mixto) {
            const bool color = rng() % 10 < 3;
            while (col < columnas - 10) {
                const Palabra& p = kPalabras[rng() % std::size(kPalabras)];
                const bool pinta = color && rng() % 3 == 0;
                if (pinta) s += "\x1b[1;3" + std::to_string(1 + rng() % 6) + "m";
                s += p.texto;
                if (pinta) s += "\x1b[0m";
                s += ' ';
                col += p.ancho + 1;
            }
        }
        for (; col < columnas; ++col) s.push_back(char('!' + rng() % 94));
        s += "\n";
    }
    return s;
}

// What one tab 200 columns wide grows by, resident, when `cat` fills it with 10 000 lines of
// 200 columns, from its idle start to the frame that shows the end. Run in a process of its
// own, so that nothing freed by earlier measures is there to be reused.
// The tab first shows one screen of the same text and clears it, screen and scroll-back: what
// the first sight of a script brings into the process once (its fallback fonts, their faces and
// shaping tables, the code that draws them; shared by every tab) is then in place, and the
// figure is what the scroll-back keeps. That one-off cost is a figure of its own for mixed text.
void memoriaHistorial(bool mixto) {
    QTemporaryDir dir;
    const QString archivo = dir.filePath(QStringLiteral("lineas"));
    {
        const std::string datos = lineasDeAncho(mixto, 10000 + 50, 200);
        QFile f(archivo);
        f.open(QIODevice::WriteOnly);
        f.write(datos.data(), qint64(datos.size()));
    }
    VistaMedida v;
    mostrar(v, 50, 200);
    if (v.columnas() != 200) std::fprintf(stderr, "scroll-back view is %d columns wide\n", v.columnas());
    bool fin = false;
    bool pintado = false;
    v.alPintar = [&] {
        pintado = true;
        fin = fin || v.modelo().textoPantalla().contains(QStringLiteral("FIN"));
    };
    v.arrancarProceso(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("printf listo; read r; head -n 40 \"$0\"; printf vista; read r; printf '\\033[H\\033[2J\\033[3Jlimpia'; read r; "
                                      "cat \"$0\"; printf FIN; read r"),
                       archivo},
                      {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("LANG=C.UTF-8")}, QStringLiteral("sh"));
    auto enPantalla = [&](const char* texto) {
        return esperarHasta([&] { return v.modelo().textoPantalla().contains(QLatin1String(texto)); }, 10000);
    };
    enPantalla("listo");
    esperarHasta([] { return false; }, 100);
    const double alEmpezar = residenteActualMb();
    v.enviar("\r");
    enPantalla("vista");
    pintado = false;
    esperarHasta([&] { return pintado; }, 10000);
    v.enviar("\r");
    enPantalla("limpia");
    esperarHasta([] { return false; }, 100);
    if (v.modelo().lineasHistorial() != 0) std::fprintf(stderr, "scroll-back not cleared: %d lines\n", v.modelo().lineasHistorial());
    const double antes = residenteActualMb();
    if (mixto) figura("terminal.scrollback_10k_200.mixed.first_screen.mb", antes - alEmpezar, "MB");
    v.enviar("\r");
    if (!esperarHasta([&] { return fin; }, 120000)) return;
    esperarHasta([] { return false; }, 100);
    const double despues = residenteActualMb();
    if (v.modelo().lineasHistorial() < 10000) std::fprintf(stderr, "scroll-back holds %d lines\n", v.modelo().lineasHistorial());
    figura(mixto ? "terminal.scrollback_10k_200.mixed.mb" : "terminal.scrollback_10k_200.mb", despues - antes, "MB");
    v.terminarHijo();
}

double residenteMb() {
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> campos = f.readAll().split(' ');
    return campos.size() > 1 ? double(campos[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// The growth of this process's resident memory per extra tab: a local tab with an idle
// shell, and one holding 10 000 lines of 200 columns of scroll-back. The tabs sit in one
// window as the app keeps them, one shown, the others hidden.
void rssPorPestana() {
    QStackedWidget ventana;
    {
        EmuladorTerminal medida;
        ventana.resize(200 * medida.tamanoCelda().width() + medida.findChild<QScrollBar*>()->sizeHint().width(), 50 * medida.tamanoCelda().height());
    }
    ventana.show();
    QCoreApplication::processEvents();
    const QStringList entorno = EmuladorTerminal::entornoPredeterminado(QStringLiteral("xterm-256color"), true) +
                                QStringList{QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("PS1=$ ")};
    auto esperar = [&](const std::function<bool()>& listo, int ms) {
        QElapsedTimer r;
        r.start();
        while (!listo() && r.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return listo();
    };
    auto pestanaConShell = [&] {
        auto* t = new EmuladorTerminal;
        ventana.addWidget(t);
        ventana.setCurrentWidget(t);
        t->setFocus();
        t->arrancarProceso(QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-i")}, entorno,
                           QStringLiteral("bash"));
        esperar([&] { return t->modelo().textoPantalla().contains(QLatin1Char('$')); }, 10000);
        esperar([] { return false; }, 50);
        return t;
    };
    // The first tab brings in what every later one shares (fonts, glyph caches, backing store).
    pestanaConShell();
    const int n = 10;
    double antes = residenteMb();
    for (int i = 0; i < n; ++i) pestanaConShell();
    figura("terminal.rss_per_tab.mb", (residenteMb() - antes) / n, "MB");

    std::mt19937 rng(7);
    std::string linea(200, 'x');
    antes = residenteMb();
    const int m = 5;
    for (int i = 0; i < m; ++i) {
        EmuladorTerminal* t = pestanaConShell();
        if (t->columnas() != 200) std::fprintf(stderr, "scroll-back tab is %d columns wide\n", t->columnas());
        std::string bloque;
        for (int k = 0; k < 10000 + t->filas(); ++k) {
            for (char& c : linea) c = char('!' + rng() % 94);
            bloque += linea;
            bloque += "\r\n";
            if (bloque.size() > 64 * 1024) {
                t->alimentar(QByteArray::fromRawData(bloque.data(), qsizetype(bloque.size())));
                bloque.clear();
            }
        }
        t->alimentar(QByteArray::fromRawData(bloque.data(), qsizetype(bloque.size())));
        esperar([] { return false; }, 50);
    }
    figura("terminal.rss_per_tab.scrollback_10k_200.mb", (residenteMb() - antes) / m, "MB");
    for (EmuladorTerminal* t : ventana.findChildren<EmuladorTerminal*>()) t->terminarHijo();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2 && std::string(argv[1]) == "memoria") {
        memoriaHistorial(std::string(argv[2]) == "mixed");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "sinfuentes") {
        // Asked for directly, on a machine that may have such fonts: measured in a process
        // that has none.
        if (qEnvironmentVariableIsEmpty(kSinFuentes)) ventanaSinFuentesAsiaticas();
        else sinFuentes();
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "cuadros") {
        figura("terminal.window.keystroke.us", pulsacion(), "us");
        figura("terminal.window.ascii.frame.us", cuadroEntero(false), "us");
        figura("terminal.window.mixed.frame.us", cuadroEntero(true), "us");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "ventana") {
        QTemporaryDir dir;
        ventana(dir.path());
        ventanaSinFuentesAsiaticas();
        figura("terminal.window.keystroke.us", pulsacion(), "us");
        figura("terminal.window.ascii.frame.us", cuadroEntero(false), "us");
        figura("terminal.window.mixed.frame.us", cuadroEntero(true), "us");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "cero") {
        figura("terminal.zero_width.vs_plain", ceroContraLlano(), "");
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "latencia") {
        // Only the figures that need a child and a window, when they are what is being looked at.
        figura("terminal.key_to_paint.ms", teclaAPintado(), "ms");
        rssPorPestana();
        return 0;
    }
    figura("terminal.zero_width.vs_plain", ceroContraLlano(), "");

    const Tamano tamanos[] = {{24, 80, "24x80"}, {50, 200, "50x200"}};
    Tmux tmux;
    const bool hayTmux = QFile::exists(tmux.programa) && tmux.dir.isValid();
    const QString vacio = tmux.dir.filePath(QStringLiteral("vacio"));
    QFile(vacio).open(QIODevice::WriteOnly);

    for (const char* tipo : {"plain", "sgr", "random"}) {
        for (const Tamano& t : tamanos) {
            const std::string datos = flujo(tipo, t, kTamFlujo);
            const std::string base = std::string(tipo) + "." + t.nombre;
            qint64 mejor = 0;
            for (int i = 0; i < 3; ++i) {
                const qint64 ns = medirModelo(datos, t);
                if (mejor == 0 || ns < mejor) mejor = ns;
            }
            const double nuestro = mbps(datos.size(), mejor);
            figura("terminal." + base + ".mbps", nuestro, "MB/s");

            double deTmux = 0;
            if (hayTmux) {
                const QString archivo = tmux.dir.filePath(QStringLiteral("flujo"));
                QFile f(archivo);
                f.open(QIODevice::WriteOnly);
                f.write(datos.data(), qint64(datos.size()));
                f.close();
                qint64 mejorTmux = 0;
                for (int i = 0; i < 2; ++i) {
                    const qint64 cero = tmux.medir(vacio, t);
                    const qint64 ns = tmux.medir(archivo, t);
                    if (ns > 0 && cero >= 0 && (mejorTmux == 0 || ns - cero < mejorTmux)) mejorTmux = std::max<qint64>(1, ns - cero);
                }
                deTmux = mbps(datos.size(), mejorTmux);
                figura("tmux." + base + ".mbps", deTmux, "MB/s");
            }
            qint64 mejorVterm = 0;
            for (int i = 0; i < 3; ++i) {
                const qint64 ns = medirPantallaVterm(datos, t);
                if (mejorVterm == 0 || ns < mejorVterm) mejorVterm = ns;
            }
            const double deVterm = mbps(datos.size(), mejorVterm);
            figura("vtermscreen." + base + ".mbps", deVterm, "MB/s");
            if (deTmux > 0) figura("terminal." + base + ".vs_tmux", nuestro / deTmux, "");
            figura("terminal." + base + ".vs_vtermscreen", nuestro / deVterm, "");
        }
    }

    // A flood drawn on screen (offscreen), painting at the display's rate, against the model alone.
    {
        const Tamano t{50, 200, "50x200"};
        const std::string datos = flujo("sgr", t, 100u << 20);
        auto alimentarTodo = [&](auto&& alimentar) {
            QElapsedTimer r;
            r.start();
            for (std::size_t i = 0; i < datos.size(); i += kTrozo) {
                alimentar(datos.data() + i, std::min(kTrozo, datos.size() - i));
                QCoreApplication::processEvents();
            }
            return r.nsecsElapsed();
        };
        // Model alone and drawn, in turns, three times each: the medians, so that a moment of
        // load on the machine weighs on neither side alone.
        EmuladorTerminal v;
        v.resize(t.columnas * v.tamanoCelda().width() + 20, t.filas * v.tamanoCelda().height());
        v.show();
        QCoreApplication::processEvents();
        std::vector<qint64> soloModelo, conDibujo;
        for (int vuelta = 0; vuelta < 3; ++vuelta) {
            EmuladorTerminalModelo m(t.filas, t.columnas);
            soloModelo.push_back(alimentarTodo([&](const char* d, std::size_t n) { m.alimentar(d, n); }));
            v.reiniciar();
            QCoreApplication::processEvents();
            conDibujo.push_back(alimentarTodo([&](const char* d, std::size_t n) { v.alimentar(QByteArray::fromRawData(d, qsizetype(n))); }));
        }
        std::sort(soloModelo.begin(), soloModelo.end());
        std::sort(conDibujo.begin(), conDibujo.end());
        figura("terminal.flood.draw_vs_model", double(conDibujo[1]) / double(soloModelo[1]), "");
    }

    // Scroll-back of 10 000 lines of 200 ASCII columns.
    {
        const std::size_t antes = mallinfo2().uordblks;
        auto* m = new EmuladorTerminalModelo(50, 200);
        m->fijarCapacidadHistorial(10000);
        std::mt19937 rng(7);
        std::string linea(200, 'x');
        for (int i = 0; i < 10000 + 50; ++i) {
            for (char& c : linea) c = char('!' + rng() % 94);
            m->alimentar(linea.data(), linea.size());
            m->alimentar("\r\n", 2);
        }
        const std::size_t despues = mallinfo2().uordblks;
        figura("terminal.scrollback_10k_200.model.mb", double(despues - antes) / 1e6, "MB");
        delete m;
    }

    // The scroll-back as the running app keeps it, each in a fresh process.
    for (const char* tipo : {"ascii", "mixed"}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("memoria"), QString::fromLatin1(tipo)});
        p.waitForFinished(300000);
        std::fputs(p.readAllStandardOutput().constData(), stdout);
        std::fflush(stdout);
    }
    {
        QTemporaryDir dir;
        ventana(dir.path());
    }
    ventanaSinFuentesAsiaticas();
    figura("terminal.window.keystroke.us", pulsacion(), "us");
    figura("terminal.window.ascii.frame.us", cuadroEntero(false), "us");
    figura("terminal.window.mixed.frame.us", cuadroEntero(true), "us");

    figura("terminal.key_to_paint.ms", teclaAPintado(), "ms");
    rssPorPestana();
    return 0;
}

