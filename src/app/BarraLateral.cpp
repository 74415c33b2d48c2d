#include "app/BarraLateral.h"

#include "addressbook/Actividad.h"
#include "addressbook/Busqueda.h"
#include "addressbook/Libreta.h"
#include "app/ArrastreVentana.h"
#include "app/FilaServidor.h"
#include "app/Notificaciones.h"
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
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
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
    : QWidget(padre), libreta_(libreta), sesiones_(sesiones), estado_(estado), entorno_(std::move(entorno)) {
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

    // 2. The list.
    desplazable_ = new QScrollArea(this);
    desplazable_->setFrameShape(QFrame::NoFrame);
    desplazable_->setWidgetResizable(true);
    desplazable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    desplazable_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    contenido_ = new QWidget;
    contenido_->setObjectName(QStringLiteral("listaBarra"));
    contenido_->setFocusPolicy(Qt::StrongFocus);
    contenido_->installEventFilter(this);
    columna_ = new QVBoxLayout(contenido_);
    columna_->setContentsMargins(6, 0, 6, 6);
    columna_->setSpacing(0);
    desplazable_->setWidget(contenido_);
    pila->addWidget(desplazable_, 1);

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
    if (palabras.isEmpty()) return libreta_.servidores();
    QList<Servidor> r;
    for (const Servidor& s : libreta_.servidores())
        if (Busqueda::coincide(s, palabras)) r << s;
    return r;
}

QStringList BarraLateral::gruposDe(const QList<Servidor>& servidores) const {
    QStringList nombres;
    auto agregar = [&](const QString& n) {
        for (const QString& x : std::as_const(nombres))
            if (Texto::iguales(x, n)) return;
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

QList<Servidor> BarraLateral::filasDe(const QString& seccion) const {
    if (!buscando() && gruposCerrados().count(Texto::canonico(seccion))) return {};
    QList<Servidor> r;
    for (const Servidor& s : filtrados())
        if (Texto::iguales(seccionDe(s), seccion)) r << s;
    const QCollator c = cotejo();
    std::stable_sort(r.begin(), r.end(), [&](const Servidor& a, const Servidor& b) { return c.compare(a.titulo(), b.titulo()) < 0; });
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
    for (const QString& a : s.argumentos()) {
        if (a == QStringLiteral("-tt")) continue;
        const bool simple = !a.isEmpty() && std::all_of(a.begin(), a.end(), [](QChar c) {
            return c.isLetter() || c.isDigit() || seguros.contains(c);
        });
        partes << (simple ? a : Comillas::shell(a));
    }
    return partes.join(QLatin1Char(' '));
}

void BarraLateral::duplicar(const Servidor& s) {
    Servidor copia = s;
    copia.id = QUuid::createUuid();
    copia.nombre += Texto::t(" (copia)");
    // The stored password belongs to the original's id.
    if (!copia.esLocal) copia.conContrasena = false;
    libreta_.guardar(copia);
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
               const QString texto = comandoSSH(x);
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
                  std::optional<QString> nuevo;
                  if (entorno_.pedirNombre) {
                      nuevo = entorno_.pedirNombre(Texto::t("Renombrar grupo"), n);
                  } else {
                      bool ok = false;
                      const QString t = QInputDialog::getText(window(), Texto::t("Renombrar grupo"), Texto::t("Renombrar grupo"),
                                                              QLineEdit::Normal, n, &ok);
                      if (ok && !t.isEmpty()) nuevo = t;
                  }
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

void BarraLateral::programar() {
    sucio_ = true;
    if (!pendiente_->isActive()) pendiente_->start(0);
}

void BarraLateral::reconstruir() {
    pendiente_->stop();
    sucio_ = false;
    // Rows and headers may be the ones whose action led here: let them go once it returns.
    while (QLayoutItem* item = columna_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    cabeceras_.clear();
    nombresCabeceras_.clear();
    vistasFilas_.clear();
    filas_.clear();

    const QList<Servidor> f = filtrados();
    const bool busca = buscando();
    const std::set<QString> cerrados = gruposCerrados();
    for (const QString& nombre : gruposDe(f)) {
        int cuantos = 0;
        for (const Servidor& s : f)
            if (Texto::iguales(seccionDe(s), nombre)) ++cuantos;
        const bool cerrada = !busca && cerrados.count(Texto::canonico(nombre));

        auto* cabecera = new ClicNativo::Vista(contenido_, &sesiones_);
        cabecera->setAttribute(Qt::WA_StyledBackground);
        cabecera->setObjectName(QStringLiteral("cabecera"));
        auto* fila = new QHBoxLayout(cabecera);
        fila->setContentsMargins(6, 3, 6, 3);
        auto* titulo = etiqueta(nombre.toUpper(), cabecera);
        titulo->setObjectName(QStringLiteral("nombre"));
        QFont ft = titulo->font();
        ft.setPointSizeF(ft.pointSizeF() * 0.85);
        ft.setWeight(QFont::DemiBold);
        ft.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        titulo->setFont(ft);
        gris(titulo, 170);
        auto* cuenta = etiqueta(QLocale().toString(cuantos), cabecera);
        cuenta->setObjectName(QStringLiteral("cuenta"));
        QFont fc = cuenta->font();
        fc.setPointSizeF(fc.pointSizeF() * 0.8);
        cuenta->setFont(fc);
        gris(cuenta, 100);
        auto* flecha = etiqueta(QString(), cabecera);
        flecha->setObjectName(cerrada ? QStringLiteral("cerrada") : QStringLiteral("abierta"));
        QPixmap px = Simbolos::icono(QStringLiteral("chevron.down"), QColor(255, 255, 255, 100), 10).pixmap(10, 10);
        if (cerrada) px = px.transformed(QTransform().rotate(-90));
        flecha->setPixmap(px);
        fila->addWidget(titulo);
        fila->addStretch(1);
        fila->addWidget(cuenta);
        fila->addWidget(flecha);
        ClicNativo c;
        c.alClic = [this, nombre] { alternar(nombre); };
        c.menu = menuDeGrupo(nombre);
        c.alSoltar = [this, nombre](const QString& t) { soltarServidor(t, nombre); };
        c.alSobre = [this, nombre](bool encima) {
            if (encima) sobreGrupo_ = nombre;
            else if (sobreGrupo_ && *sobreGrupo_ == nombre) sobreGrupo_.reset();
            pintarSobre();
        };
        cabecera->fijar(c);
        columna_->addWidget(cabecera);
        cabeceras_ << cabecera;
        nombresCabeceras_ << nombre;

        if (cerrada) continue;
        for (const Servidor& s : filasDe(nombre)) {
            auto* vista = new ClicNativo::Vista(contenido_, &sesiones_);
            vista->setObjectName(QStringLiteral("fila"));
            auto* capa = new QVBoxLayout(vista);
            capa->setContentsMargins(0, 0, 0, 0);
            auto* filaServidor = new FilaServidor(s, actividad(), tmux(), vista);
            filaServidor->setAttribute(Qt::WA_TransparentForMouseEvents);
            capa->addWidget(filaServidor);
            const QUuid id = s.id;
            ClicNativo r;
            r.alClic = [this, id] {
                estado_.fijarSeleccion(id);
                contenido_->setFocus(Qt::MouseFocusReason);
            };
            r.alDobleClic = [this, id, s] {
                estado_.fijarSeleccion(id);
                abrir(buscar(id).value_or(s));
            };
            r.arrastreId = id;
            r.arrastrePrefijo = QStringLiteral("srv:");
            r.menu = menuDe(s);
            r.alSoltar = c.alSoltar;
            r.alSobre = c.alSobre;
            vista->fijar(r);
            columna_->addWidget(vista);
            vistasFilas_ << vista;
            filas_ << filaServidor;
        }
    }
    const bool vacia = libreta_.servidores().isEmpty();
    pista_ = nullptr;
    if (vacia) {
        pista_ = etiqueta(Texto::t("Sin servidores todavía.") + QLatin1Char('\n') +
                              Texto::t("⌘N para agregar uno, o importa tu ~/.ssh/config desde el menú Servidor."),
                          contenido_);
        pista_->setWordWrap(true);
        pista_->setContentsMargins(6, 8, 6, 8);
        gris(pista_, 150);
        columna_->addWidget(pista_);
    }
    columna_->addStretch(1);
    cuenta_->setText(QLocale().toString(libreta_.servidores().size()));
    pintarSobre();
    marcarSeleccion();
}

void BarraLateral::pintarSobre() {
    for (int i = 0; i < cabeceras_.size(); ++i) {
        const bool encima = sobreGrupo_ && *sobreGrupo_ == nombresCabeceras_.value(i);
        QColor acento = palette().color(QPalette::Highlight);
        cabeceras_[i]->setProperty("encima", encima);
        cabeceras_[i]->setStyleSheet(encima ? QStringLiteral("#cabecera { background: rgba(%1,%2,%3,89); border-radius: 5px; }")
                                                  .arg(acento.red())
                                                  .arg(acento.green())
                                                  .arg(acento.blue())
                                            : QString());
    }
}

void BarraLateral::marcarSeleccion() {
    for (FilaServidor* f : std::as_const(filas_)) f->fijarSeleccionada(estado_.seleccion() == f->servidor().id);
}

FilaServidor* BarraLateral::fila(const QUuid& id) const {
    for (FilaServidor* f : filas_)
        if (f->servidor().id == id) return f;
    return nullptr;
}

QStringList BarraLateral::lineas() {
    if (sucio_) reconstruir();
    QStringList r;
    int iFila = 0;
    const auto items = contenido_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < columna_->count(); ++i) {
        QWidget* w = columna_->itemAt(i)->widget();
        if (!w) continue;
        if (w->objectName() == QStringLiteral("cabecera")) {
            const bool cerrada = w->findChild<QLabel*>(QStringLiteral("cerrada")) != nullptr;
            r << QStringLiteral("%1 %2  %3")
                     .arg(cerrada ? QStringLiteral("▸") : QStringLiteral("▾"), w->findChild<QLabel*>(QStringLiteral("nombre"))->text(),
                          w->findChild<QLabel*>(QStringLiteral("cuenta"))->text());
        } else if (w->objectName() == QStringLiteral("fila")) {
            const FilaServidor* f = filas_.value(iFila++);
            r << QStringLiteral("  %1 · %2").arg(f->textoTitulo(), f->textoDestino());
        } else if (w == pista_) {
            r << pista_->text().split(QLatin1Char('\n'));
        }
    }
    Q_UNUSED(items);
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
