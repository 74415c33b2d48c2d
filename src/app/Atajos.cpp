#include "app/Atajos.h"

#include "platform/EmuladorTerminal.h"
#include "platform/Preferencias.h"
#include "platform/Texto.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace {

const QString kClave = QStringLiteral("atajos");
constexpr char16_t kArriba = 0xF700, kAbajo = 0xF701, kIzquierda = 0xF702, kDerecha = 0xF703;

struct Fila {
    const char* id;
    const char* titulo;
    char16_t tecla;  // 0: none
    unsigned modificadores;
};

constexpr unsigned C = Atajos::comando, S = Atajos::mayusculas;

const Fila kTabla[] = {
    {"nuevoServidor", QT_TRANSLATE_NOOP("Pellmora", "Nuevo servidor…"), u'n', C},
    {"terminalLocal", QT_TRANSLATE_NOOP("Pellmora", "Terminal local"), u'l', C},
    {"editarServidor", QT_TRANSLATE_NOOP("Pellmora", "Editar servidor…"), u'e', C},
    {"llaves", QT_TRANSLATE_NOOP("Pellmora", "Llaves…"), u'k', C},
    {"generarContrasena", QT_TRANSLATE_NOOP("Pellmora", "Generar contraseña"), u'p', C},
    {"renombrarPestana", QT_TRANSLATE_NOOP("Pellmora", "Renombrar pestaña…"), u'r', C},
    {"cerrarPestana", QT_TRANSLATE_NOOP("Pellmora", "Cerrar pestaña"), u'w', C},
    {"reabrirPestana", QT_TRANSLATE_NOOP("Pellmora", "Reabrir pestaña cerrada"), u't', C | S},
    {"pestanaSiguiente", QT_TRANSLATE_NOOP("Pellmora", "Pestaña siguiente"), kDerecha, C | S},
    {"pestanaAnterior", QT_TRANSLATE_NOOP("Pellmora", "Pestaña anterior"), kIzquierda, C | S},
    {"alternarBarra", QT_TRANSLATE_NOOP("Pellmora", "Mostrar u ocultar conexiones"), u's', C},
    {"abrirSFTP", QT_TRANSLATE_NOOP("Pellmora", "Abrir SFTP"), u'f', C},
    {"abrirEnTerminal", QT_TRANSLATE_NOOP("Pellmora", "Abrir en Terminal.app"), 0, 0},
    {"letraMasGrande", QT_TRANSLATE_NOOP("Pellmora", "Letra más grande"), u'+', C},
    {"letraMasChica", QT_TRANSLATE_NOOP("Pellmora", "Letra más chica"), u'-', C},
};

const Fila& fila(Atajos::Comando c) { return kTabla[int(c)]; }

struct Prefijo {
    const char* texto;
    Atajos::Modificador mod;
};
const Prefijo kPrefijos[] = {
    {"cmd+", Atajos::comando}, {"shift+", Atajos::mayusculas}, {"alt+", Atajos::opcion}, {"ctrl+", Atajos::control}};

// The Qt key of a stored key character.
int teclaQt(const QString& tecla) {
    if (tecla.size() != 1) return 0;
    switch (tecla.at(0).unicode()) {
    case kArriba: return Qt::Key_Up;
    case kAbajo: return Qt::Key_Down;
    case kIzquierda: return Qt::Key_Left;
    case kDerecha: return Qt::Key_Right;
    case 0x7F: return Qt::Key_Backspace;
    case 0xF728: return Qt::Key_Delete;
    case 0xF729: return Qt::Key_Home;
    case 0xF72B: return Qt::Key_End;
    case 0xF72C: return Qt::Key_PageUp;
    case 0xF72D: return Qt::Key_PageDown;
    case u'\r': return Qt::Key_Return;
    case u'\t': return Qt::Key_Tab;
    case u' ': return Qt::Key_Space;
    default: break;
    }
    const char16_t u = tecla.at(0).unicode();
    if (u >= 0xF704 && u <= 0xF71B) return Qt::Key_F1 + (u - 0xF704);
    return tecla.at(0).toUpper().unicode();
}

}  // namespace

// --- Atajo ------------------------------------------------------------------------------

QString Atajos::Atajo::texto() const {
    if (tecla.isEmpty()) return QStringLiteral("—");
    // The keys this platform presses, in the form its menus show them.
    const QKeySequence s = secuencia();
    if (!s.isEmpty()) return s.toString(QKeySequence::NativeText);
    auto nombre = [](const char* tecla) { return QCoreApplication::translate("QShortcut", tecla) + QLatin1Char('+'); };
    QString r;
    if (modificadores & control) r += nombre("Ctrl");
    if (modificadores & opcion) r += nombre("Alt");
    if (modificadores & (mayusculas | comando)) r += nombre("Shift");
    if (modificadores & comando) r = nombre("Ctrl") + r;
    return r + tecla.toUpper();
}

QString Atajos::Atajo::guardado() const {
    if (tecla.isEmpty()) return {};
    QString r;
    for (const Prefijo& p : kPrefijos)
        if (modificadores & p.mod) r += QLatin1String(p.texto);
    return r + tecla;
}

std::optional<Atajos::Atajo> Atajos::Atajo::desdeGuardado(const QString& guardado) {
    if (guardado.isEmpty()) return std::nullopt;
    Atajo a;
    QString resto = guardado;
    for (const Prefijo& p : kPrefijos) {
        const QString prefijo = QLatin1String(p.texto);
        if (resto.startsWith(prefijo)) {
            a.modificadores |= p.mod;
            resto = resto.mid(prefijo.size());
        }
    }
    if (resto.isEmpty()) return std::nullopt;
    a.tecla = resto;
    return a;
}

QKeySequence Atajos::Atajo::secuencia() const {
    const int tecla = teclaQt(this->tecla);
    if (!tecla) return {};
    int mods = 0;
    if (modificadores & comando) mods |= Qt::CTRL | Qt::SHIFT;
    if (modificadores & mayusculas) mods |= Qt::SHIFT;
    if (modificadores & opcion) mods |= Qt::ALT;
    if (modificadores & control) mods |= Qt::CTRL;
    return QKeySequence(mods | tecla);
}

// --- Commands ---------------------------------------------------------------------------

QList<Atajos::Comando> Atajos::todos() {
    QList<Comando> r;
    for (int i = 0; i < int(std::size(kTabla)); ++i) r << Comando(i);
    return r;
}

QString Atajos::id(Comando c) { return QLatin1String(fila(c).id); }
QString Atajos::titulo(Comando c) { return Texto::t(fila(c).titulo); }

Atajos::Atajo Atajos::porOmision(Comando c) {
    const Fila& f = fila(c);
    if (!f.tecla) return {};
    return {QString(QChar(f.tecla)), f.modificadores};
}

// --- The store --------------------------------------------------------------------------

Atajos::Atajos(Preferencias& preferencias, QObject* padre) : QObject(padre), preferencias_(preferencias) {
    const std::optional<QJsonValue> v = preferencias_.valor(kClave);
    if (!v || !v->isObject()) return;
    QMap<QString, QString> leidos;
    const QJsonObject o = v->toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        // One value of another type spoils the whole dictionary.
        if (!it.value().isString()) return;
        leidos.insert(it.key(), it.value().toString());
    }
    personalizados_ = leidos;
}

Atajos& Atajos::compartidos() {
    static Atajos a(Preferencias::compartidas());
    return a;
}

Atajos::Atajo Atajos::atajo(Comando c) const {
    const auto it = personalizados_.constFind(id(c));
    if (it == personalizados_.constEnd()) return porOmision(c);
    return Atajo::desdeGuardado(*it).value_or(Atajo{});
}

bool Atajos::esPersonalizado(Comando c) const { return personalizados_.contains(id(c)); }

void Atajos::cambiar(Comando c, const std::optional<Atajo>& a) {
    personalizados_.insert(id(c), a && !a->tecla.isEmpty() ? a->guardado() : QString());
    guardar();
}

void Atajos::restaurar(Comando c) {
    personalizados_.remove(id(c));
    guardar();
}

void Atajos::restaurarTodo() {
    personalizados_.clear();
    guardar();
}

std::optional<Atajos::Choque> Atajos::choca(Comando c, const Atajo& a) const {
    if (a.tecla.isEmpty()) return std::nullopt;
    const QKeySequence teclas = a.secuencia();
    // Two bindings on the same keys make Qt fire neither.
    if (!teclas.isEmpty())
        for (const Fija& f : fijas())
            if (f.teclas == teclas) return Choque{std::nullopt, f.titulo};
    for (Comando otro : todos()) {
        if (otro == c) continue;
        const Atajo suyo = atajo(otro);
        if (suyo.tecla.isEmpty()) continue;
        // Equal stored shortcuts always clash; so do two that land on the same keys here.
        if (suyo == a || (!teclas.isEmpty() && suyo.secuencia() == teclas)) return Choque{otro, titulo(otro)};
    }
    return std::nullopt;
}

// --- Fixed keys -------------------------------------------------------------------------

QKeySequence Atajos::teclasPestana(int n) { return QKeySequence(QKeyCombination(Qt::AltModifier, Qt::Key(Qt::Key_0 + n))); }

QKeySequence Atajos::teclasNuevaTerminal() {
    return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, Qt::Key_L));
}

QKeySequence Atajos::teclasUnaSola() { return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_0)); }

QKeySequence Atajos::teclasAjustes() {
    return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Comma));
}

QKeySequence Atajos::teclasSalir() { return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Q)); }

QList<Atajos::Fija> Atajos::fijas() {
    QList<Fija> r = {
        {Texto::t("Nueva terminal guardada…"), teclasNuevaTerminal()},
        {Texto::t("Una sola terminal"), teclasUnaSola()},
        {Texto::t("Ajustes…"), teclasAjustes()},
        {Texto::t("Salir de Pellmora"), teclasSalir()},
    };
    for (int n = 1; n <= 9; ++n) r.append({Texto::rellenar(Texto::t("Pestaña %lld"), {QString::number(n)}), teclasPestana(n)});
    for (const QKeySequence& k : EmuladorTerminal::teclasCopiar()) r.append({Texto::t("Copiar"), k});
    for (const QKeySequence& k : EmuladorTerminal::teclasPegar()) r.append({Texto::t("Pegar"), k});
    return r;
}

void Atajos::guardar() {
    QJsonObject o;
    for (auto it = personalizados_.cbegin(); it != personalizados_.cend(); ++it) o.insert(it.key(), it.value());
    preferencias_.fijar(kClave, o);
    Q_EMIT cambio();
}
