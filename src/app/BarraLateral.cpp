#include "app/BarraLateral.h"

#include "addressbook/Actividad.h"
#include "addressbook/Busqueda.h"
#include "addressbook/IndiceBusqueda.h"
#include "addressbook/Libreta.h"
#include "app/ArrastreVentana.h"
#include "app/FilaServidor.h"
#include "app/Notificaciones.h"
#include "app/PreguntaDireccion.h"
#include "browser/PedirNombre.h"
#include "platform/Comillas.h"
#include "platform/Preferencias.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"
#include "sessions/Sesiones.h"
#include "sessions/SesionesTmux.h"
#include "sessions/Tmux.h"
#include "transfer/Transferencias.h"

#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString kGruposCerrados = QStringLiteral("gruposCerrados");

// Code-point order of the canonical form: the order the collapsed set is stored in.
bool antesEnTexto(const QString& a, const QString& b) {
    const auto x = Texto::canonico(a).toUcs4(), y = Texto::canonico(b).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

QCollator cotejo() {
    QCollator c{QLocale()};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

QString seccionDe(const Servidor& s) { return s.grupo.isEmpty() ? BarraLateral::sinGrupo() : s.grupo; }

// A label that lets the click through to the bridge under it.
QLabel* etiqueta(const QString& texto, QWidget* padre) {
    auto* l = new QLabel(texto, padre);
    l->setTextFormat(Qt::PlainText);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

void gris(QWidget* w, int alfa) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, alfa));
    w->setPalette(p);
}

}  // namespace

// --- EstadoBarra ------------------------------------------------------------------------

void EstadoBarra::fijarBusqueda(const QString& texto) {
    if (texto == busqueda_) return;
    busqueda_ = texto;
    Q_EMIT busquedaCambio(texto);
}

void EstadoBarra::fijarSeleccion(const std::optional<QUuid>& id) {
    if (id == seleccion_) return;
    seleccion_ = id;
    Q_EMIT seleccionCambio();
}

void EstadoBarra::fijarEditando(const std::optional<Servidor>& servidor) {
    editando_ = servidor;
    Q_EMIT editandoCambio();
}

// --- BarraLateral -----------------------------------------------------------------------

QString BarraLateral::sinGrupo() { return Texto::t("Sin grupo"); }

BarraLateral::BarraLateral(Libreta& libreta, Sesiones& sesiones, EstadoBarra& estado, Entorno entorno, QWidget* padre)
    : QWidget(padre), libreta_(libreta), sesiones_(sesiones), estado_(estado), entorno_(std::move(entorno)),
      indice_(std::make_unique<IndiceBusqueda>()) {
    if (!entorno_.pedirNombre)
        entorno_.pedirNombre = [](const QString& mensaje, const QString& inicial) { return ::pedirNombre(mensaje, inicial); };
    setFocusPolicy(Qt::NoFocus);
    auto* pila = new QVBoxLayout(this);
    pila->setContentsMargins(0, 0, 0, 0);
    pila->setSpacing(0);

    // 1. The search box, with the strip that moves the window laid over the top.
    auto* arriba = new QWidget(this);
    auto* arribaCol = new QVBoxLayout(arriba);
    arribaCol->setContentsMargins(10, 10 + 26, 10, 10);
    auto* caja = new QFrame(arriba);
    caja->setObjectName(QStringLiteral("cajaBusqueda"));
    caja->setStyleSheet(QStringLiteral("#cajaBusqueda { background: rgba(255,255,255,15); border-radius: 8px; }"));
    auto* cajaFila = new QHBoxLayout(caja);
    cajaFila->setContentsMargins(10, 7, 10, 7);
    cajaFila->setSpacing(8);
    auto* lupa = new QLabel(caja);
    lupa->setPixmap(Simbolos::icono(QStringLiteral("magnifyingglass"), QColor(255, 255, 255, 150), 14).pixmap(14, 14));
    campo_ = new QLineEdit(caja);
    campo_->setFrame(false);
    campo_->setPlaceholderText(Texto::t("Buscar servidor"));
    campo_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    campo_->setText(estado_.busqueda());
    limpiar_ = new QToolButton(caja);
    limpiar_->setAutoRaise(true);
    limpiar_->setIcon(Simbolos::icono(QStringLiteral("xmark.circle.fill"), QColor(255, 255, 255, 150), 14));
    limpiar_->setVisible(!estado_.busqueda().isEmpty());
    cajaFila->addWidget(lupa);
    cajaFila->addWidget(campo_, 1);
    cajaFila->addWidget(limpiar_);
    arribaCol->addWidget(caja);
    pila->addWidget(arriba);
    franja_ = new ArrastreVentana(arriba);
    franja_->setObjectName(QStringLiteral("franjaSuperior"));
    franja_->setGeometry(0, 0, width(), 24);
    arriba->installEventFilter(this);

    connect(campo_, &QLineEdit::textEdited, this, [this](const QString& t) { estado_.fijarBusqueda(t); });
    connect(campo_, &QLineEdit::returnPressed, this, [this] {
        const QList<Servidor> f = filtrados();
        if (!f.isEmpty()) abrir(f.first());
    });
    connect(limpiar_, &QToolButton::clicked, this, [this] { estado_.fijarBusqueda(QString()); });
    connect(&estado_, &EstadoBarra::busquedaCambio, this, [this](const QString& t) {
        if (campo_->text() != t) campo_->setText(t);
        limpiar_->setVisible(!t.isEmpty());
        programar();
    });
    connect(&estado_, &EstadoBarra::seleccionCambio, this, &BarraLateral::marcarSeleccion);

    // 2. The list: a column of positions, only those in sight with widgets (see the header).
    desplazable_ = new QScrollArea(this);
    desplazable_->setFrameShape(QFrame::NoFrame);
    desplazable_->setWidgetResizable(true);
    desplazable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    desplazable_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    contenido_ = new QWidget;
    contenido_->setObjectName(QStringLiteral("listaBarra"));
    contenido_->setFocusPolicy(Qt::StrongFocus);
    contenido_->installEventFilter(this);
    desplazable_->setWidget(contenido_);
    desplazable_->viewport()->installEventFilter(this);
    connect(desplazable_->verticalScrollBar(), &QScrollBar::valueChanged, this, &BarraLateral::colocar);
    pila->addWidget(desplazable_, 1);
    // Every header and every row has the same height: measured once, on a widget of each kind
    // that then waits in its pool.
    {
        Colocada c;
        c.vista = nuevaCabecera();
        c.vista->findChild<QLabel*>(QStringLiteral("nombre"))->setText(QStringLiteral("MG"));
        c.vista->findChild<QLabel*>(QStringLiteral("cuenta"))->setText(QStringLiteral("0"));
        altoCabecera_ = std::max(1, c.vista->sizeHint().height());
        libresCabecera_ << c;
        Colocada f;
        f.vista = nuevaFila(&f.fila);
        Servidor muestra;
        muestra.nombre = QStringLiteral("Mg");
        muestra.host = QStringLiteral("Mg");
        f.fila->fijar(muestra);
        altoFila_ = std::max(1, f.vista->sizeHint().height());
        libresFila_ << f;
    }

    // 3. Divider, 4. the action bar.
    auto* linea = new QFrame(this);
    linea->setFixedHeight(1);
    linea->setStyleSheet(QStringLiteral("background: rgba(255,255,255,15);"));
    pila->addWidget(linea);
    auto* barra = new QWidget(this);
    auto* fila = new QHBoxLayout(barra);
    fila->setContentsMargins(10, 10, 10, 10);
    fila->setSpacing(10);
    struct Boton {
        const char* titulo;
        const char* simbolo;
        const char* ayuda;
        std::function<void()> accion;
    };
    const Boton tabla[] = {
        {QT_TRANSLATE_NOOP("Pellmora", "Nuevo"), "plus", QT_TRANSLATE_NOOP("Pellmora", "Nuevo servidor (⌘N)"),
         [this] { estado_.fijarEditando(Servidor()); }},
        {QT_TRANSLATE_NOOP("Pellmora", "Grupos"), "folder", QT_TRANSLATE_NOOP("Pellmora", "Ver, crear, renombrar y borrar grupos"),
         [this] { publicar(Notificaciones::abrirGrupos); }},
        {QT_TRANSLATE_NOOP("Pellmora", "Local"), "terminal",
         QT_TRANSLATE_NOOP("Pellmora", "Terminal local (⌘L). Para guardarla con su carpeta y su comando: menú Archivo → Nueva terminal guardada."),
         [this] { abrir(std::nullopt); }},
        {QT_TRANSLATE_NOOP("Pellmora", "Llaves"), "key", QT_TRANSLATE_NOOP("Pellmora", "Administrar las llaves (⌘K)"),
         [this] { publicar(Notificaciones::abrirLlaves); }},
    };
    for (const Boton& b : tabla) {
        auto* boton = new QToolButton(barra);
        boton->setAutoRaise(true);
        boton->setText(Texto::t(b.titulo));
        boton->setIcon(Simbolos::icono(QString::fromLatin1(b.simbolo), QColor(0xe6, 0xe6, 0xe6), 14));
        boton->setToolTip(Texto::t(b.ayuda));
        boton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        QFont f = boton->font();
        f.setPixelSize(12);
        boton->setFont(f);
        connect(boton, &QToolButton::clicked, this, b.accion);
        botones_ << boton;
        fila->addWidget(boton);
    }
    fila->addStretch(1);
    cuenta_ = new QLabel(barra);
    QFont fc = cuenta_->font();
    fc.setPointSizeF(fc.pointSizeF() * 0.85);
    cuenta_->setFont(fc);
    gris(cuenta_, 100);
    fila->addWidget(cuenta_);
    pila->addWidget(barra);

    pendiente_ = new QTimer(this);
    pendiente_->setSingleShot(true);
    connect(pendiente_, &QTimer::timeout, this, [this] {
        // A drag from one of the rows holds its row: rebuild once it is over.
        if (ClicNativo::Vista::hayArrastreDeSistema()) {
            pendiente_->start(50);
            return;
        }
        reconstruir();
    });
    // A few hundred entries a turn: a few milliseconds, never a frame.
    plegador_ = new QTimer(this);
    plegador_->setInterval(0);
    connect(plegador_, &QTimer::timeout, this, [this] {
        if (!indice_->adelantar(400)) plegador_->stop();
    });
    connect(&libreta_, &Libreta::servidoresCambiados, this, &BarraLateral::programar);
    connect(&libreta_, &Libreta::gruposDeclaradosCambiados, this, &BarraLateral::programar);
    connect(&preferencias(), &Preferencias::cambio, this, [this](const QString& clave) {
        if (clave == kGruposCerrados) programar();
    });
    // Menus offer "Cerrar la sesión guardada" only while a session is alive.
    connect(&tmux(), &SesionesTmux::vivasCambio, this, &BarraLateral::programar);
    reconstruir();
}

BarraLateral::BarraLateral(Libreta& libreta, Sesiones& sesiones, EstadoBarra& estado, QWidget* padre)
    : BarraLateral(libreta, sesiones, estado, Entorno{}, padre) {}

BarraLateral::~BarraLateral() = default;

Preferencias& BarraLateral::preferencias() const {
    return entorno_.preferencias ? *entorno_.preferencias : Preferencias::compartidas();
}
Actividad& BarraLateral::actividad() const { return entorno_.actividad ? *entorno_.actividad : Actividad::compartida(); }
SesionesTmux& BarraLateral::tmux() const { return entorno_.tmux ? *entorno_.tmux : SesionesTmux::compartidas(); }

QWidget* BarraLateral::lista() const { return contenido_; }

// --- What the sidebar works out ----------------------------------------------------------

bool BarraLateral::buscando() const {
    const QString& t = estado_.busqueda();
    qsizetype i = 0, j = t.size();
    auto blanco = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (i < j && blanco(t[i])) ++i;
    while (j > i && blanco(t[j - 1])) --j;
    return j > i;
}

QList<Servidor> BarraLateral::filtrados() const {
    const QStringList palabras = Busqueda::palabras(estado_.busqueda());
    const QList<Servidor>& libro = libreta_.servidores();
    if (palabras.isEmpty()) return libro;
    indice_->actualizar(libro);
    QList<Servidor> r;
    for (qsizetype i : indice_->coincidencias(palabras)) r << libro.at(i);
    return r;
}

QStringList BarraLateral::gruposDe(const QList<Servidor>& servidores) const {
    QStringList nombres;
    QSet<QString> vistos;  // canonical forms
    auto agregar = [&](const QString& n) {
        const QString c = Texto::canonico(n);
        if (vistos.contains(c)) return;
        vistos.insert(c);
        nombres << n;
    };
    if (!buscando())
        for (const Grupo& g : libreta_.gruposDeclarados()) agregar(g.nombre);
    for (const Servidor& s : servidores) agregar(seccionDe(s));
    const QString sin = sinGrupo();
    const QCollator c = cotejo();
    std::stable_sort(nombres.begin(), nombres.end(), [&](const QString& a, const QString& b) {
        const bool aSin = Texto::iguales(a, sin), bSin = Texto::iguales(b, sin);
        if (aSin != bSin) return bSin;
        if (aSin) return false;
        return c.compare(a, b) < 0;
    });
    return nombres;
}

std::set<QString> BarraLateral::gruposCerrados() const {
    std::set<QString> r;
    for (const QString& n : preferencias().texto(kGruposCerrados).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        r.insert(Texto::canonico(n));
    return r;
}

// --- Operations -------------------------------------------------------------------------

void BarraLateral::alternar(const QString& seccion) {
    std::set<QString> cerrados = gruposCerrados();
    const QString n = Texto::canonico(seccion);
    if (!cerrados.erase(n)) cerrados.insert(n);
    QStringList lista(cerrados.begin(), cerrados.end());
    std::sort(lista.begin(), lista.end(), antesEnTexto);
    preferencias().fijar(kGruposCerrados, lista.join(QLatin1Char('\n')));
}

void BarraLateral::soltarServidor(const QString& texto, const QString& seccion) {
    sobreGrupo_.reset();
    pintarSobre();
    if (!texto.startsWith(QStringLiteral("srv:"))) return;
    const std::optional<QUuid> id = leerUUID(texto.mid(4));
    if (!id) return;
    const std::optional<Servidor> s = buscar(*id);
    if (!s) return;
    libreta_.mover(*s, Texto::iguales(seccion, sinGrupo()) ? QString() : seccion);
}

std::optional<Servidor> BarraLateral::buscar(const QUuid& id) const {
    for (const Servidor& s : libreta_.servidores())
        if (s.id == id) return s;
    return std::nullopt;
}

QString BarraLateral::comandoSSH(const Servidor& s) {
    static const QString seguros = QStringLiteral("%+=:,./-_@");
    QStringList partes{QStringLiteral("ssh")};
    // The start-up command goes as a person would type it, the command and then the login
    // shell, not the tab's own wrapper (which also makes Ctrl+C end the whole command): a
    // line to read and edit.
    Servidor sinComando = s;
    sinComando.comando.clear();
    QStringList argumentos = sinComando.argumentos();
    if (!s.comando.isEmpty()) argumentos << s.comando + QStringLiteral("; exec $SHELL -l");
    for (const QString& a : argumentos) {
        // Pasted into a terminal, ssh's input is a terminal already: one -t gives the remote
        // command and the shell after it a terminal of their own. Without a command ssh gives
        // one by itself.
        if (a == QStringLiteral("-tt")) {
            if (!s.comando.isEmpty()) partes << QStringLiteral("-t");
            continue;
        }
        const bool simple = !a.isEmpty() && std::all_of(a.begin(), a.end(), [](QChar c) {
            return c.isLetter() || c.isDigit() || seguros.contains(c);
        });
        partes << (simple ? a : Comillas::shell(a));
    }
    return partes.join(QLatin1Char(' '));
}

void BarraLateral::duplicar(const Servidor& s) {
    // As this machine uses it: the key it took here from a twin is the copy's key too. Its
    // own key copy and its password stay with the original's id.
    Servidor copia = s;
    copia.llaveID = libreta_.aqui(s).llaveID;
    copia.id = QUuid::createUuid();
    copia.nombre += Texto::t(" (copia)");
    // The stored password belongs to the original's id.
    if (!copia.esLocal) copia.conContrasena = false;
    libreta_.guardarCopia(copia, s);
}

QList<ClicNativo::Opcion> BarraLateral::menuDe(const Servidor& s) {
    using O = ClicNativo::Opcion;
    const QUuid id = s.id;
    // Each action works on the entry as the address book holds it when chosen.
    auto con = [this, id, s](std::function<void(const Servidor&)> f) {
        return [this, id, s, f] { f(buscar(id).value_or(s)); };
    };
    auto abrirFuera = con([this](const Servidor& x) {
        if (entorno_.abrirEnTerminal) entorno_.abrirEnTerminal(x);
    });
    auto editar = con([this](const Servidor& x) { estado_.fijarEditando(x); });
    auto dup = con([this](const Servidor& x) { duplicar(x); });
    auto borrar = con([this](const Servidor& x) { libreta_.borrar(x); });
    QList<O> m;
    if (s.esLocal) {
        m << O{Texto::t("Abrir"), QStringLiteral("terminal"), con([this](const Servidor& x) { abrir(x); })}
          << O{Texto::t("Abrir en Terminal.app"), QStringLiteral("arrow.up.forward.app"), abrirFuera} << O::separador()
          << O{Texto::t("Editar…"), QStringLiteral("pencil"), editar} << O{Texto::t("Duplicar"), QStringLiteral("plus.square.on.square"), dup}
          << O{Texto::t("Revelar la carpeta en Finder"), QStringLiteral("folder"), con([this](const Servidor& x) {
                   const QString ruta = x.carpetaResuelta();
                   if (entorno_.revelar) entorno_.revelar(ruta);
                   else Transferencias::mostrador()({ruta});
               })};
        if (tmux().viva(s))
            m << O::separador() << O{Texto::t("Cerrar la sesión guardada"), QStringLiteral("stop.circle"), [this, id] {
                Tmux::matar(Tmux::nombreSesion(id));
                tmux().refrescar();
            }};
        m << O::separador() << O{Texto::t("Borrar"), QStringLiteral("trash"), borrar};
        return m;
    }
    m << O{Texto::t("Conectar"), QStringLiteral("terminal"), con([this](const Servidor& x) { abrir(x); })}
      << O{Texto::t("SFTP"), QStringLiteral("folder"), con([this](const Servidor& x) { sesiones_.abrirSFTP(x); })}
      << O{Texto::t("Abrir en Terminal.app"), QStringLiteral("arrow.up.forward.app"), abrirFuera} << O::separador()
      << O{Texto::t("Editar…"), QStringLiteral("pencil"), editar} << O{Texto::t("Duplicar"), QStringLiteral("plus.square.on.square"), dup}
      << O{Texto::t("Copiar comando ssh"), QStringLiteral("doc.on.doc"), con([this](const Servidor& x) {
               // Pasted into a shell, the line runs ssh with the saved key and the command as a
               // tab would: it is asked about first, and nothing is copied without an answer.
               const std::optional<Servidor> confirmado = PreguntaDireccion::resolver(x, libreta_, window());
               if (!confirmado) return;
               const QString texto = comandoSSH(*confirmado);
               if (entorno_.copiar) {
                   entorno_.copiar(texto);
                   return;
               }
               QClipboard* p = QGuiApplication::clipboard();
               p->clear();
               p->setText(texto);
           })}
      << O::separador() << O{Texto::t("Borrar"), QStringLiteral("trash"), borrar};
    return m;
}

QList<ClicNativo::Opcion> BarraLateral::menuDeGrupo(const QString& seccion) {
    using O = ClicNativo::Opcion;
    const O administrar{Texto::t("Administrar grupos…"), QStringLiteral("folder"), [this] { publicar(Notificaciones::abrirGrupos); }};
    if (Texto::iguales(seccion, sinGrupo()))
        return {O{Texto::t("Nuevo servidor sin grupo…"), QStringLiteral("plus"), [this] { estado_.fijarEditando(Servidor()); }},
                O{Texto::t("Nueva terminal sin grupo…"), QStringLiteral("terminal"),
                  [this] { estado_.fijarEditando(Servidor::terminal(QString())); }},
                O::separador(), administrar};
    const QString n = seccion;
    return {O{Texto::rellenar(Texto::t("Nuevo servidor en %@…"), {n}), QStringLiteral("plus"),
              [this, n] {
                  Servidor s;
                  s.grupo = n;
                  estado_.fijarEditando(s);
              }},
            O{Texto::rellenar(Texto::t("Nueva terminal en %@…"), {n}), QStringLiteral("terminal"),
              [this, n] { estado_.fijarEditando(Servidor::terminal(n)); }},
            O::separador(),
            O{Texto::t("Renombrar grupo…"), QStringLiteral("pencil"),
              [this, n] {
                  const std::optional<QString> nuevo = entorno_.pedirNombre(Texto::t("Renombrar grupo"), n);
                  if (nuevo && !nuevo->isEmpty()) libreta_.renombrarGrupo(n, *nuevo);
              }},
            O{Texto::t("Borrar grupo (los servidores quedan sin grupo)"), QStringLiteral("folder.badge.minus"),
              [this, n] { libreta_.borrarGrupo(n); }},
            O::separador(), administrar};
}

void BarraLateral::abrir(const std::optional<Servidor>& s) { sesiones_.abrir(s); }

void BarraLateral::publicar(const QString& nombre) {
    if (entorno_.publicar) entorno_.publicar(nombre);
    else Notificaciones::compartidas().publicar(nombre);
}

void BarraLateral::enfocar() {
    QTimer::singleShot(50, this, [this] { campo_->setFocus(Qt::OtherFocusReason); });
}

// --- The list ---------------------------------------------------------------------------

namespace {
// Screens of positions kept with widgets above and below the visible part, and the height
// counted as visible before the sidebar has a real size.
constexpr int kMargen = 600;
constexpr int kVisibleMinimo = 900;
}  // namespace

void BarraLateral::programar() {
    sucio_ = true;
    if (!pendiente_->isActive()) pendiente_->start(0);
}

void BarraLateral::reconstruir() {
    pendiente_->stop();
    sucio_ = false;
    ++generacion_;
    foto_ = libreta_.servidores();
    elementos_.clear();

    // One pass over the book: the matching entries, bucketed by section.
    const QStringList palabras = Busqueda::palabras(estado_.busqueda());
    const bool busca = buscando();
    const std::set<QString> cerrados = gruposCerrados();
    struct Seccion {
        QString nombre;
        QList<qsizetype> filas;
    };
    QList<Seccion> secciones;
    QHash<QString, qsizetype> porNombre;  // canonical name → section
    auto seccion = [&](const QString& nombre) -> qsizetype {
        const QString c = Texto::canonico(nombre);
        auto it = porNombre.constFind(c);
        if (it != porNombre.constEnd()) return *it;
        porNombre.insert(c, secciones.size());
        secciones.append({nombre, {}});
        return secciones.size() - 1;
    };
    if (!busca)
        for (const Grupo& g : libreta_.gruposDeclarados()) seccion(g.nombre);
    const QString sin = sinGrupo();
    indice_->actualizar(foto_);
    const QList<qsizetype>& encontrados = indice_->coincidencias(palabras);
    // Entries of one group mostly carry the same text: its section is looked up by that text
    // first, and put in canonical form only the first time it is seen. Sections are made in
    // book order; their rows are then filled in title order (the book's, made once), so rows
    // need no sort of their own: equal titles keep book order, as a stable sort would.
    QHash<QString, qsizetype> porTexto;
    std::vector<qsizetype> seccionDe(size_t(foto_.size()), -1);  // matching entries only
    for (qsizetype i : encontrados) {
        const Servidor& s = foto_.at(i);
        const QString& nombre = s.grupo.isEmpty() ? sin : s.grupo;
        auto it = porTexto.constFind(nombre);
        if (it == porTexto.constEnd()) it = porTexto.insert(nombre, seccion(nombre));
        seccionDe[size_t(i)] = *it;
    }
    const QCollator c = cotejo();
    for (qsizetype i : indice_->ordenPorTitulo(c))
        if (seccionDe[size_t(i)] >= 0) secciones[seccionDe[size_t(i)]].filas << i;
    elementos_.reserve(secciones.size() + encontrados.size());

    const QString sinCanonico = Texto::canonico(sin);
    std::stable_sort(secciones.begin(), secciones.end(), [&](const Seccion& a, const Seccion& b) {
        const bool aSin = Texto::canonico(a.nombre) == sinCanonico, bSin = Texto::canonico(b.nombre) == sinCanonico;
        if (aSin != bSin) return bSin;
        if (aSin) return false;
        return c.compare(a.nombre, b.nombre) < 0;
    });

    int y = 0;
    for (Seccion& sec : secciones) {
        Elemento cab;
        cab.cabecera = true;
        cab.seccion = sec.nombre;
        cab.cuenta = int(sec.filas.size());
        cab.cerrada = !busca && cerrados.count(Texto::canonico(sec.nombre));
        cab.y = y;
        cab.alto = altoCabecera_;
        y += cab.alto;
        elementos_ << cab;
        if (cab.cerrada) continue;
        // Rows by title (see above: already in that order).
        for (qsizetype i : std::as_const(sec.filas)) {
            Elemento f;
            f.seccion = sec.nombre;
            f.indice = i;
            f.y = y;
            f.alto = altoFila_;
            y += f.alto;
            elementos_ << f;
        }
    }

    const bool vacia = foto_.isEmpty();
    if (vacia && !pista_) {
        pista_ = etiqueta(Texto::t("Sin servidores todavía.") + QLatin1Char('\n') +
                              Texto::t("⌘N para agregar uno, o importa tu ~/.ssh/config desde el menú Servidor."),
                          contenido_);
        pista_->setObjectName(QStringLiteral("pista"));
        pista_->setWordWrap(true);
        pista_->setContentsMargins(6, 8, 6, 8);
        gris(pista_, 150);
    } else if (!vacia && pista_) {
        delete pista_;
        pista_ = nullptr;
    }
    int alto = y;
    if (pista_) {
        const int ancho = std::max(1, contenido_->width() - 12);
        pista_->setGeometry(6, y, ancho, pista_->heightForWidth(ancho));
        pista_->show();
        alto += pista_->height();
    }
    contenido_->setMinimumHeight(alto + 6);
    cuenta_->setText(QLocale().toString(foto_.size()));
    if (!plegador_->isActive()) plegador_->start();
    colocar();
    pintarSobre();
    marcarSeleccion();
}

ClicNativo::Vista* BarraLateral::nuevaCabecera() {
    auto* cabecera = new ClicNativo::Vista(contenido_, &sesiones_);
    cabecera->setAttribute(Qt::WA_StyledBackground);
    cabecera->setObjectName(QStringLiteral("cabecera"));
    auto* fila = new QHBoxLayout(cabecera);
    fila->setContentsMargins(6, 3, 6, 3);
    auto* titulo = etiqueta(QString(), cabecera);
    titulo->setObjectName(QStringLiteral("nombre"));
    QFont ft = titulo->font();
    ft.setPointSizeF(ft.pointSizeF() * 0.85);
    ft.setWeight(QFont::DemiBold);
    ft.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    titulo->setFont(ft);
    // Names are shown in capitals, and accented capitals ("Ó", "Ñ") rise above the font's
    // ascent: a label only as tall as the line would cut their accents off.
    {
        const QFontMetrics fm(ft);
        const int sobra = -fm.boundingRect(QStringLiteral("ÁÉÍÓÚÑÂÊÎÔÛÄËÏÖÜÅÇ")).top() - fm.ascent();
        if (sobra > 0) titulo->setContentsMargins(0, sobra, 0, 0);
    }
    gris(titulo, 170);
    auto* cuenta = etiqueta(QString(), cabecera);
    cuenta->setObjectName(QStringLiteral("cuenta"));
    QFont fc = cuenta->font();
    fc.setPointSizeF(fc.pointSizeF() * 0.8);
    cuenta->setFont(fc);
    gris(cuenta, 100);
    auto* flecha = etiqueta(QString(), cabecera);
    flecha->setObjectName(QStringLiteral("flecha"));
    flecha->setFixedSize(10, 10);
    fila->addWidget(titulo);
    fila->addStretch(1);
    fila->addWidget(cuenta);
    fila->addWidget(flecha);
    cabecera->hide();
    return cabecera;
}

ClicNativo::Vista* BarraLateral::nuevaFila(FilaServidor** fila) {
    auto* vista = new ClicNativo::Vista(contenido_, &sesiones_);
    vista->setObjectName(QStringLiteral("fila"));
    auto* capa = new QVBoxLayout(vista);
    capa->setContentsMargins(0, 0, 0, 0);
    *fila = new FilaServidor(Servidor(), actividad(), tmux(), vista);
    (*fila)->setAttribute(Qt::WA_TransparentForMouseEvents);
    capa->addWidget(*fila);
    vista->hide();
    return vista;
}

// Gives a widget the position it now shows: texts, marks and the bridge's callbacks.
void BarraLateral::vestir(Colocada& c) {
    const Elemento& e = elementos_.at(c.elemento);
    c.generacion = generacion_;
    const QString nombre = e.seccion;
    ClicNativo puente;
    puente.alSoltar = [this, nombre](const QString& t) { soltarServidor(t, nombre); };
    puente.alSobre = [this, nombre](bool encima) {
        if (encima) sobreGrupo_ = nombre;
        else if (sobreGrupo_ && *sobreGrupo_ == nombre) sobreGrupo_.reset();
        pintarSobre();
    };
    if (e.cabecera) {
        c.vista->findChild<QLabel*>(QStringLiteral("nombre"))->setText(nombre.toUpper());
        c.vista->findChild<QLabel*>(QStringLiteral("cuenta"))->setText(QLocale().toString(e.cuenta));
        auto* flecha = c.vista->findChild<QLabel*>(QStringLiteral("flecha"));
        QPixmap px = Simbolos::icono(QStringLiteral("chevron.down"), QColor(255, 255, 255, 100), 10).pixmap(10, 10);
        if (e.cerrada) px = px.transformed(QTransform().rotate(-90));
        flecha->setPixmap(px);
        flecha->setProperty("cerrada", e.cerrada);
        c.vista->setProperty("seccion", nombre);
        puente.alClic = [this, nombre] { alternar(nombre); };
        puente.menu = menuDeGrupo(nombre);
    } else {
        const Servidor& s = foto_.at(e.indice);
        c.fila->fijar(s);
        c.fila->fijarSeleccionada(estado_.seleccion() == s.id);
        const QUuid id = s.id;
        puente.alClic = [this, id] {
            estado_.fijarSeleccion(id);
            contenido_->setFocus(Qt::MouseFocusReason);
        };
        puente.alDobleClic = [this, id, s] {
            estado_.fijarSeleccion(id);
            abrir(buscar(id).value_or(s));
        };
        puente.arrastreId = id;
        puente.arrastrePrefijo = QStringLiteral("srv:");
        puente.menu = menuDe(s);
    }
    c.vista->fijar(puente);
}

// Puts widgets on the positions in sight and takes them off the others.
void BarraLateral::colocar() {
    const int arriba = desplazable_->verticalScrollBar()->value();
    const int visible = std::max(desplazable_->viewport()->height(), kVisibleMinimo);
    const int desde = arriba - kMargen, hasta = arriba + visible + kMargen;
    // The first position that reaches into the range (positions are in order of y).
    const auto primero = std::partition_point(elementos_.cbegin(), elementos_.cend(),
                                              [&](const Elemento& e) { return e.y + e.alto <= desde; });
    const qsizetype inicio = primero - elementos_.cbegin();
    qsizetype fin = inicio;
    while (fin < elementos_.size() && elementos_.at(fin).y < hasta) ++fin;

    // A system drag from a row needs its source as it is until the drop: nothing is handed
    // elsewhere meanwhile (the rebuild waits for the drag too).
    const bool arrastre = ClicNativo::Vista::hayArrastreDeSistema();
    // Widgets that show a position still in range keep it (same entry or header), the rest
    // go back to their pools.
    auto clave = [this](qsizetype i) {
        const Elemento& e = elementos_.at(i);
        return e.cabecera ? QStringLiteral("h:") + Texto::canonico(e.seccion) : textoUUID(foto_.at(e.indice).id);
    };
    QHash<QString, qsizetype> enRango;
    for (qsizetype i = inicio; i < fin; ++i) enRango.insert(clave(i), i);
    QList<Colocada> quedan;
    QSet<qsizetype> cubiertos;
    for (Colocada& c : colocadas_) {
        QString k;
        if (c.generacion == generacion_) {
            k = clave(c.elemento);
        } else if (c.fila) {
            k = textoUUID(c.fila->servidor().id);
        } else {
            k = QStringLiteral("h:") + Texto::canonico(c.vista->property("seccion").toString());
        }
        auto it = enRango.constFind(k);
        if (it != enRango.constEnd() && !cubiertos.contains(*it) &&
            elementos_.at(*it).cabecera == (c.fila == nullptr)) {
            const bool nuevo = c.generacion != generacion_ || c.elemento != *it;
            c.elemento = *it;
            if (nuevo) vestir(c);
            cubiertos.insert(*it);
            quedan << c;
        } else if (arrastre) {
            quedan << c;  // kept where it is, out of the way of nothing until the drag ends
        } else {
            c.vista->hide();
            (c.fila ? libresFila_ : libresCabecera_) << c;
        }
    }
    colocadas_ = quedan;
    for (qsizetype i = inicio; i < fin; ++i) {
        if (cubiertos.contains(i)) continue;
        const bool cab = elementos_.at(i).cabecera;
        QList<Colocada>& libres = cab ? libresCabecera_ : libresFila_;
        Colocada c;
        if (!libres.isEmpty()) {
            c = libres.takeLast();
        } else {
            c.vista = cab ? nuevaCabecera() : nuevaFila(&c.fila);
        }
        c.elemento = i;
        vestir(c);
        colocadas_ << c;
    }
    const int ancho = std::max(1, contenido_->width() - 12);
    for (Colocada& c : colocadas_) {
        if (c.generacion != generacion_) continue;  // a drag's source waiting for its drop
        const Elemento& e = elementos_.at(c.elemento);
        c.vista->setGeometry(6, e.y, ancho, e.alto);
        c.vista->show();
    }
    pintarSobre();
}

QList<const BarraLateral::Colocada*> BarraLateral::enOrden(bool cabeceras) const {
    QList<const Colocada*> r;
    for (const Colocada& c : colocadas_)
        if ((c.fila == nullptr) == cabeceras && c.generacion == generacion_) r << &c;
    std::sort(r.begin(), r.end(), [](const Colocada* a, const Colocada* b) { return a->elemento < b->elemento; });
    return r;
}

QList<ClicNativo::Vista*> BarraLateral::cabeceras() const {
    QList<ClicNativo::Vista*> r;
    for (const Colocada* c : enOrden(true)) r << c->vista;
    return r;
}

QList<ClicNativo::Vista*> BarraLateral::vistasDeFilas() const {
    QList<ClicNativo::Vista*> r;
    for (const Colocada* c : enOrden(false)) r << c->vista;
    return r;
}

int BarraLateral::widgetsDeLista() const { return int(colocadas_.size() + libresCabecera_.size() + libresFila_.size()); }

void BarraLateral::pintarSobre() {
    const QColor acento = palette().color(QPalette::Highlight);
    for (const Colocada& c : std::as_const(colocadas_)) {
        if (c.fila) continue;
        const bool encima = sobreGrupo_ && *sobreGrupo_ == c.vista->property("seccion").toString();
        if (c.vista->property("encima").toBool() == encima && c.vista->property("encima").isValid()) continue;
        c.vista->setProperty("encima", encima);
        c.vista->setStyleSheet(encima ? QStringLiteral("#cabecera { background: rgba(%1,%2,%3,89); border-radius: 5px; }")
                                            .arg(acento.red())
                                            .arg(acento.green())
                                            .arg(acento.blue())
                                      : QString());
    }
}

void BarraLateral::marcarSeleccion() {
    for (const Colocada& c : std::as_const(colocadas_))
        if (c.fila) c.fila->fijarSeleccionada(estado_.seleccion() == c.fila->servidor().id);
}

FilaServidor* BarraLateral::fila(const QUuid& id) const {
    for (const Colocada& c : colocadas_)
        if (c.fila && c.generacion == generacion_ && c.fila->servidor().id == id) return c.fila;
    return nullptr;
}

QStringList BarraLateral::lineas() {
    if (sucio_) reconstruir();
    QStringList r;
    for (const Elemento& e : std::as_const(elementos_)) {
        if (e.cabecera) {
            r << QStringLiteral("%1 %2  %3")
                     .arg(e.cerrada ? QStringLiteral("▸") : QStringLiteral("▾"), e.seccion.toUpper(), QLocale().toString(e.cuenta));
        } else {
            const Servidor& s = foto_.at(e.indice);
            r << QStringLiteral("  %1 · %2").arg(s.titulo(), FilaServidor::destinoDe(s));
        }
    }
    if (pista_) r << pista_->text().split(QLatin1Char('\n'));
    return r;
}

// --- Keyboard and layout ----------------------------------------------------------------

void BarraLateral::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        if (alCerrar_) alCerrar_();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

bool BarraLateral::eventFilter(QObject* objeto, QEvent* e) {
    if (objeto == contenido_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            const std::optional<Servidor> s = estado_.seleccion() ? buscar(*estado_.seleccion()) : std::nullopt;
            if (!s) return false;  // left to the rest of the window
            abrir(*s);
            return true;
        }
    }
    if (objeto == franja_->parentWidget() && e->type() == QEvent::Resize) franja_->setGeometry(0, 0, franja_->parentWidget()->width(), 24);
    if ((objeto == contenido_ || objeto == desplazable_->viewport()) && e->type() == QEvent::Resize) {
        if (objeto == contenido_ && pista_) {
            const int ancho = std::max(1, contenido_->width() - 12);
            pista_->setGeometry(6, pista_->y(), ancho, pista_->heightForWidth(ancho));
        }
        colocar();
    }
    return QWidget::eventFilter(objeto, e);
}

void BarraLateral::ajustarBotones() {
    // Title and icon when the whole bar fits, else icons only.
    int ancho = 20 + 10 * int(botones_.size()) + cuenta_->sizeHint().width();
    for (QToolButton* b : std::as_const(botones_)) ancho += b->fontMetrics().horizontalAdvance(b->text()) + 14 + 18;
    const Qt::ToolButtonStyle estilo = ancho <= width() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    for (QToolButton* b : std::as_const(botones_)) b->setToolButtonStyle(estilo);
}

void BarraLateral::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    ajustarBotones();
}

void BarraLateral::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.11f, 0.12f, 0.15f, 1.0f));
}
