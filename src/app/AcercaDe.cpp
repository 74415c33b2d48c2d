/*
 * Builds the About window's content and the one window that holds it. `mostrar` stores the update
 * callback, then re-shows the window kept in a QPointer or, on the first call, makes a
 * VentanaConEscape holding an AcercaDeView, centres it and keeps it. The view's update button goes
 * through a lambda that reads the stored callback at click time, so a later `mostrar` call changes
 * what an existing window's button runs. The link buttons capture their addresses once, when the
 * view is built, and open them through the replaceable `abridor`.
 */
#include "app/AcercaDe.h"
#include "app/Ventana.h"

#include "platform/Paquete.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// The product web site's root address is a setting of the build.
#ifndef PELLMORA_SITIO
#define PELLMORA_SITIO "https://pellmora.mx"
#endif

namespace {

// Falls back only on an empty value; an empty version, for example, gives "?".
QString oTexto(const QString& valor, const QString& siFalta) { return valor.isEmpty() ? siFalta : valor; }

QLabel* texto(const QString& t, qreal puntos, QFont::Weight peso, int alfa, QWidget* padre) {
    auto* l = new QLabel(t, padre);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    f.setPixelSize(qRound(puntos));
    f.setWeight(peso);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, alfa));
    l->setPalette(p);
    return l;
}

// Tries three sources in turn: the bundled PNG scaled to 192 pixels, the application's window icon
// at 192, and then a drawn tile. 192 pixels fill the 96-point label at the device pixel ratio of 2
// set by the view.
QPixmap iconoApp() {
    const QString archivo = Paquete::recurso(QStringLiteral("pellmora"), QStringLiteral("png"));
    QPixmap px;
    if (!archivo.isEmpty() && px.load(archivo)) return px.scaled(192, 192, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QIcon app = QApplication::windowIcon();
    if (!app.isNull()) return app.pixmap(192, 192);
    // No icon shipped: a plain rounded tile with the initial.
    px = QPixmap(192, 192);
    px.fill(Qt::transparent);
    QPainter p(&px);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2f, 0x7d, 0xf6));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(8, 8, 176, 176), 40, 40);
    QFont f;
    f.setPixelSize(110);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(px.rect(), Qt::AlignCenter, QStringLiteral("P"));
    return px;
}

// A function-local static, so it exists on first use. Being a QPointer, it reads null if the
// window is ever destroyed, and `mostrar` then builds a new one.
QPointer<VentanaConEscape>& guardada() {
    static QPointer<VentanaConEscape> v;
    return v;
}

}  // namespace

// --- VentanaConEscape -------------------------------------------------------------------

VentanaConEscape::VentanaConEscape(QWidget* padre) : QWidget(padre, Qt::Window) {}

// Only Escape is taken. Every other key goes to QWidget, so normal keyboard handling is kept.
void VentanaConEscape::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

// --- AcercaDeView -----------------------------------------------------------------------

QString AcercaDeView::version() { return oTexto(Paquete::version(), QStringLiteral("?")); }
QString AcercaDeView::build() { return oTexto(Paquete::build(), QStringLiteral("?")); }
QString AcercaDeView::copyright() { return Paquete::copyright(); }

// The fixed 400×340 size matches the size `mostrar` gives the window and uses to centre it.
AcercaDeView::AcercaDeView(std::function<void()> alBuscarActualizaciones, QWidget* padre)
    : QWidget(padre), alBuscarActualizaciones_(std::move(alBuscarActualizaciones)) {
    setFixedSize(400, 340);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* cabeza = new QVBoxLayout;
    cabeza->setContentsMargins(40, 26, 40, 0);
    cabeza->setSpacing(10);
    auto* icono = new QLabel(this);
    icono->setObjectName(QStringLiteral("icono"));
    QPixmap px = iconoApp();
    // A ratio of 2 makes the 192-pixel image count as 96 logical pixels, so it stays sharp on
    // high-density screens.
    px.setDevicePixelRatio(2.0);
    icono->setPixmap(px);
    icono->setFixedSize(96, 96);
    icono->setScaledContents(true);
    auto* sombra = new QGraphicsDropShadowEffect(icono);
    sombra->setColor(QColor(0, 0, 0, 41));
    sombra->setBlurRadius(20);
    sombra->setOffset(0, 6);
    icono->setGraphicsEffect(sombra);
    cabeza->addWidget(icono, 0, Qt::AlignHCenter);

    auto* nombres = new QVBoxLayout;
    nombres->setSpacing(4);
    auto* nombre = texto(QStringLiteral("Pellmora"), 24, QFont::Bold, 255, this);
    nombre->setObjectName(QStringLiteral("nombre"));
    nombres->addWidget(nombre);
    auto* linea = new QLabel(this);
    linea->setObjectName(QStringLiteral("version"));
    linea->setAlignment(Qt::AlignCenter);
    linea->setTextFormat(Qt::RichText);
    // The label is rich text, so the filled strings are escaped: a build string holding "<" shows
    // literally instead of opening a tag.
    const QString v = Texto::rellenar(Texto::t("Versión %@"), {version()}).toHtmlEscaped();
    const QString b = Texto::rellenar(Texto::t("build %@"), {build()}).toHtmlEscaped();
    linea->setText(QStringLiteral("<span style=\"font-size:13px; font-weight:500; color:rgba(255,255,255,150)\">%1</span>"
                                  "<span style=\"font-size:12px; color:rgba(255,255,255,90)\">&nbsp;&nbsp;·&nbsp;&nbsp;%2</span>")
                       .arg(v, b));
    // Screen readers get the same words without the HTML spans.
    linea->setAccessibleName(Texto::rellenar(Texto::t("Versión %@"), {version()}) + QStringLiteral("  ·  ") +
                             Texto::rellenar(Texto::t("build %@"), {build()}));
    nombres->addWidget(linea);
    cabeza->addLayout(nombres);
    auto* descripcion = texto(Texto::t("Tus servidores, llaves y archivos, en un solo lugar."), 13, QFont::Normal, 150, this);
    descripcion->setObjectName(QStringLiteral("descripcion"));
    // A line that needs more than the space between the margins (a longer translation, a wider
    // font) wraps instead of being cut at both ends.
    descripcion->setWordWrap(true);
    cabeza->addWidget(descripcion);
    col->addLayout(cabeza);
    col->addSpacing(18);
    col->addStretch(1);

    auto* botones = new QHBoxLayout;
    botones->setContentsMargins(22, 0, 22, 0);
    botones->setSpacing(10);
    struct Boton {
        QString titulo, simbolo, nombre;
        std::function<void()> accion;
    };
    // The addresses are chosen as the view is built.
    const QUrl sitio = AcercaDe::sitio(), novedades = AcercaDe::novedades();
    // An invalid address makes its button do nothing. The update lambda captures `this`, which
    // holds because each button is a child of the view.
    const Boton tabla[] = {
        {Texto::t("Sitio"), QStringLiteral("safari"), QStringLiteral("sitio"), [sitio] {
             if (sitio.isValid()) AcercaDe::abridor()(sitio);
         }},
        {Texto::t("Novedades"), QStringLiteral("sparkles"), QStringLiteral("novedades"), [novedades] {
             if (novedades.isValid()) AcercaDe::abridor()(novedades);
         }},
        {Texto::t("Actualizar"), QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("actualizar"), [this] {
             if (alBuscarActualizaciones_) alBuscarActualizaciones_();
         }},
    };
    for (const Boton& b : tabla) {
        auto* boton = new QPushButton(Simbolos::icono(b.simbolo), b.titulo, this);
        boton->setObjectName(b.nombre);
        boton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // With the view as context, the connection ends when the view is destroyed.
        connect(boton, &QPushButton::clicked, this, b.accion);
        botones->addWidget(boton, 1);
    }
    col->addLayout(botones);
    col->addSpacing(14);
    auto* derechos = texto(copyright(), 11, QFont::Normal, 90, this);
    derechos->setObjectName(QStringLiteral("copyright"));
    col->addWidget(derechos);
    col->addSpacing(16);
}

// --- AcercaDe ---------------------------------------------------------------------------

namespace AcercaDe {

// Only the first preferred language counts: "en-GB" first gives true, while English listed second
// gives false.
bool enIngles() {
    const QStringList idiomas = QLocale().uiLanguages();
    return !idiomas.isEmpty() && idiomas.first().startsWith(QStringLiteral("en"));
}

// StrictMode makes a malformed root give an invalid QUrl, which the link buttons then skip.
QUrl sitio() {
    const QString raiz = QStringLiteral(PELLMORA_SITIO);
    return QUrl(enIngles() ? raiz + QStringLiteral("/en/") : raiz, QUrl::StrictMode);
}

QUrl novedades() {
    const QString raiz = QStringLiteral(PELLMORA_SITIO);
    return QUrl(raiz + (enIngles() ? QStringLiteral("/en/novedades.html") : QStringLiteral("/novedades.html")), QUrl::StrictMode);
}

namespace {
// Holds the latest callback passed to `mostrar`; it is empty until then.
std::function<void()>& buscar() {
    static std::function<void()> f;
    return f;
}
}  // namespace

std::function<void(const QUrl&)>& abridor() {
    // Replacing the function changes how every later link click opens, including in a window that
    // already exists.
    static std::function<void(const QUrl&)> f = [](const QUrl& u) { QDesktopServices::openUrl(u); };
    return f;
}

VentanaConEscape* ventana() { return guardada(); }

void mostrar(std::function<void()> buscarActualizaciones) {
    // This is stored before the early return, so a window that is only re-shown still runs the
    // newest callback.
    buscar() = std::move(buscarActualizaciones);
    if (VentanaConEscape* v = guardada()) {
        v->show();
        v->raise();
        v->activateWindow();
        return;
    }
    auto* v = new VentanaConEscape;
    v->setWindowTitle(Texto::t("Acerca de Pellmora"));
    v->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    v->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    // Closing only hides the window. `guardada` keeps pointing at it, and the next call just shows
    // it again.
    v->setAttribute(Qt::WA_DeleteOnClose, false);
    Ventana::marcarEstilo(v);
    auto* capa = new QVBoxLayout(v);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->addWidget(new AcercaDeView(
        [] {
            // Activates the kept window, then runs the stored callback if there is one. Both are
            // looked up when the button is clicked, not when the view is built.
            QApplication::setActiveWindow(guardada());
            if (buscar()) buscar()();
        },
        v));
    v->setFixedSize(400, 340);
    // 200 and 170 are half of 400×340, so the window's centre lands on the centre of the screen's
    // free area. Without a primary screen, the window keeps its default position.
    if (const QScreen* pantalla = QGuiApplication::primaryScreen())
        v->move(pantalla->availableGeometry().center() - QPoint(200, 170));
    // The window is kept only once it is fully built, just before it is shown.
    guardada() = v;
    v->show();
    v->raise();
    v->activateWindow();
}

}  // namespace AcercaDe
