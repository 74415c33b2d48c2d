#include "editors/Ajustes.h"

#include "addressbook/Libreta.h"
#include "app/Atajos.h"
#include "app/Aviso.h"
#include "app/PanelAtajos.h"
#include "app/TerminalExterna.h"
#include "app/Ventana.h"
#include "editors/Contrasenas.h"
#include "editors/HistorialClaves.h"
#include "platform/Preferencias.h"
#include "platform/Simbolos.h"
#include "platform/Composicion.h"
#include "platform/Texto.h"
#include "sessions/Apariencia.h"
#include "sync/Nube.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QKeyEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kPestana = QStringLiteral("pestanaAjustes");
const QString kReabrir = QStringLiteral("reabrirPestanas");
const QString kBarraOculta = QStringLiteral("barraOculta");
const QString kCarpetaLocal = QStringLiteral("carpetaLocal");
const QString kTerminalExterna = QStringLiteral("terminalExterna");
const QString kFuente = QStringLiteral("fuente");
const QString kLargo = QStringLiteral("clave.largo");
const QString kSimbolos = QStringLiteral("clave.simbolos");
const QString kAlFinal = QStringLiteral("clave.simbolosAlFinal");
const QString kEnMedio = QStringLiteral("clave.simbolosEnMedio");
const QString kSinConfusos = QStringLiteral("clave.sinConfusos");
const QString kPersonalizado = QStringLiteral("personalizado");

// Primary, secondary and tertiary text: the palette's text colour at falling opacities, so
// they read on whichever palette the app runs with.
const QColor kPrimario(255, 255, 255, 235);
const QColor kSecundario(255, 255, 255, 140);
const QColor kTerciario(255, 255, 255, 90);

QColor tono(const QWidget* w, const QColor& de) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlpha(de.alpha());
    return c;
}

QLabel* leyenda(const QString& texto, const QColor& color, QWidget* padre) {
    auto* l = new QLabel(texto, padre);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, tono(l, color));
    l->setPalette(p);
    return l;
}

QGroupBox* seccion(const QString& titulo, QWidget* padre) {
    auto* g = new QGroupBox(titulo, padre);
    auto* col = new QVBoxLayout(g);
    col->setSpacing(8);
    return g;
}

QVBoxLayout* columna(QGroupBox* g) { return static_cast<QVBoxLayout*>(g->layout()); }

// A tab's page: its sections one under the other, scrolled when they do not fit.
QScrollArea* pagina(QWidget* padre, QVBoxLayout** col) {
    auto* desplazable = new QScrollArea(padre);
    desplazable->setWidgetResizable(true);
    desplazable->setFrameShape(QFrame::NoFrame);
    auto* dentro = new QWidget(desplazable);
    *col = new QVBoxLayout(dentro);
    (*col)->setContentsMargins(16, 12, 16, 12);
    (*col)->setSpacing(12);
    desplazable->setWidget(dentro);
    return desplazable;
}

// The whole number a "%lld" shows for a value, cut (not rounded); the tiny nudge keeps a step
// such as 0.35 × 100 from showing as 34.
QString entero(double v) { return QString::number(qint64(std::floor(v + 1e-9))); }

// Lays the theme swatches out in as many columns of at least 150 points as fit.
class RejillaTemas : public QWidget {
public:
    explicit RejillaTemas(QWidget* padre) : QWidget(padre) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void agregar(QWidget* w) {
        w->setParent(this);
        hijos_ << w;
        colocar();
    }
    QList<QWidget*> hijos_;

protected:
    void resizeEvent(QResizeEvent*) override { colocar(); }

private:
    static constexpr int kAncho = 150, kAlto = 80, kHueco = 10, kMargen = 4;
    void colocar() {
        const int ancho = std::max(width(), kAncho);
        const int columnas = std::max(1, (ancho + kHueco) / (kAncho + kHueco));
        const int celda = (ancho - (columnas - 1) * kHueco) / columnas;
        for (int i = 0; i < hijos_.size(); ++i)
            hijos_[i]->setGeometry((i % columnas) * (celda + kHueco), kMargen + (i / columnas) * (kAlto + kHueco), celda,
                                   kAlto);
        const int filas = (int(hijos_.size()) + columnas - 1) / columnas;
        setFixedHeight(2 * kMargen + filas * kAlto + std::max(0, filas - 1) * kHueco);
    }
};

QPointer<Ajustes>& laAbierta() {
    static QPointer<Ajustes> a;
    return a;
}

}  // namespace

// --- MuestraTema --------------------------------------------------------------------------

MuestraTema::MuestraTema(const Tema& tema, bool elegido, QWidget* padre) : QWidget(padre), tema_(tema), elegido_(elegido) {
    setObjectName(QStringLiteral("muestra.") + tema.id);
    setMinimumSize(150, 80);
    setCursor(Qt::PointingHandCursor);
}

void MuestraTema::fijar(const Tema& tema, bool elegido) {
    if (tema == tema_ && elegido == elegido_) return;
    tema_ = tema;
    elegido_ = elegido;
    update();
}

void MuestraTema::tablero(QPainter& p, const QRectF& r) {
    QColor fondo(Qt::gray);
    fondo.setAlphaF(0.15f);
    p.fillRect(r, fondo);
    QColor cuadro(Qt::gray);
    cuadro.setAlphaF(0.35f);
    for (int fila = 0; r.top() + fila * 8 < r.bottom(); ++fila)
        for (int col = 0; r.left() + col * 8 < r.right(); ++col)
            if ((fila + col) % 2 == 0) p.fillRect(QRectF(r.left() + col * 8, r.top() + fila * 8, 8, 8), cuadro);
}

void MuestraTema::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tarjeta(0, 0, width(), 56);
    QPainterPath forma;
    forma.addRoundedRect(tarjeta, 8, 8);
    if (tema_.traslucido) {
        p.save();
        p.setClipPath(forma);
        tablero(p, tarjeta);
        p.restore();
    }
    QColor fondo = Tema::ns(tema_.fondo);
    fondo.setAlphaF(tema_.traslucido ? 0.8f : 1.0f);
    p.fillPath(forma, fondo);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    p.setFont(mono);
    p.setPen(Tema::ns(tema_.texto));
    p.drawText(QRectF(8, 8, width() - 16, 16), Qt::AlignLeft | Qt::AlignVCenter, Texto::t("~ $ ls"));
    p.setPen(Qt::NoPen);
    int x = 8;
    for (int i : {1, 2, 4, 5}) {
        p.setBrush(Tema::ns(tema_.ansi.value(i)));
        p.drawEllipse(QRectF(x, 28, 7, 7));
        x += 11;
    }

    QColor borde = elegido_ ? palette().color(QPalette::Highlight) : tono(this, kPrimario);
    if (!elegido_) borde.setAlphaF(0.12f);
    const qreal ancho = elegido_ ? 2 : 1;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(borde, ancho));
    p.drawRoundedRect(tarjeta.adjusted(ancho / 2, ancho / 2, -ancho / 2, -ancho / 2), 8, 8);

    // The label row under the card.
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(elegido_ ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    qreal xx = 0;
    const QRectF fila(0, 62, width(), 16);
    if (elegido_) {
        Simbolos::icono(QStringLiteral("checkmark.circle.fill"), palette().color(QPalette::Highlight), 11)
            .paint(&p, QRect(0, 64, 11, 11));
        xx += 15;
    }
    p.setPen(tono(this, kPrimario));
    const QString nombre = tema_.nombre;
    p.drawText(fila.adjusted(xx, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, nombre);
    if (tema_.traslucido) {
        xx += QFontMetricsF(f).horizontalAdvance(nombre) + 4;
        Simbolos::icono(QStringLiteral("square.on.square.dashed"), tono(this, kSecundario), 9).paint(&p, QRect(int(xx), 66, 9, 9));
    }
}

void MuestraTema::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && alElegir) alElegir();
    e->accept();
}

// --- BotonColor ---------------------------------------------------------------------------

BotonColor::BotonColor(std::function<QColor()> leer, std::function<void(const QColor&)> escribir, QWidget* padre)
    : QWidget(padre), leer_(std::move(leer)), escribir_(std::move(escribir)) {
    setFixedSize(38, 22);
    setCursor(Qt::PointingHandCursor);
}

void BotonColor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.setBrush(color());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void BotonColor::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    const QColor c = QColorDialog::getColor(color(), this, toolTip());
    if (c.isValid()) elegir(c);
}

// --- Ajustes ------------------------------------------------------------------------------

QStringList Ajustes::etiquetas() {
    return {QStringLiteral("general"), QStringLiteral("terminal"), QStringLiteral("sftp"), QStringLiteral("claves"),
            QStringLiteral("atajos")};
}

const QStringList& Ajustes::nombresAnsi() {
    static const QStringList n = {QStringLiteral("Negro"), QStringLiteral("Rojo"),    QStringLiteral("Verde"),
                                  QStringLiteral("Amarillo"), QStringLiteral("Azul"), QStringLiteral("Magenta"),
                                  QStringLiteral("Cian"), QStringLiteral("Blanco")};
    return n;
}

Ajustes::Ajustes() : Ajustes(Entorno{}) {}

Ajustes::Ajustes(Entorno e, QWidget* padre)
    : QWidget(padre, Qt::Window),
      prefs_(e.preferencias ? *e.preferencias : Preferencias::compartidas()),
      libreta_(e.libreta ? *e.libreta : Libreta::compartida()),
      nube_(e.nube ? *e.nube : Nube::compartida()),
      atajos_(e.atajos ? *e.atajos : Atajos::compartidos()),
      apariencia_(e.apariencia ? *e.apariencia : Apariencia::compartida()) {
    setObjectName(QStringLiteral("ajustes"));
    setWindowTitle(Texto::t("Ajustes"));
    setFixedSize(680, 560 + 6);

    elegirCarpeta = [](QWidget* w) -> std::optional<QString> {
        const QString r = QFileDialog::getExistingDirectory(w, QString(), QString(), QFileDialog::ShowDirsOnly);
        if (r.isEmpty()) return std::nullopt;
        return r;
    };

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 6, 0, 0);
    pestanas_ = new QTabWidget(this);
    pestanas_->setObjectName(QStringLiteral("pestanas"));
    pestanas_->setDocumentMode(true);
    const QColor icono(0xe6, 0xe6, 0xe6);
    pestanas_->addTab(general(), Simbolos::icono(QStringLiteral("gearshape"), icono), Texto::t("General"));
    pestanas_->addTab(terminal(), Simbolos::icono(QStringLiteral("terminal"), icono), Texto::t("Terminal"));
    pestanas_->addTab(archivos(), Simbolos::icono(QStringLiteral("folder"), icono), Texto::t("SFTP"));
    pestanas_->addTab(claves(), Simbolos::icono(QStringLiteral("key.horizontal"), icono), Texto::t("Contraseñas"));
    auto* panel = new PanelAtajos(atajos_, pestanas_);
    panel->setObjectName(QStringLiteral("panelAtajos"));
    pestanas_->addTab(panel, Simbolos::icono(QStringLiteral("command"), icono), Texto::t("Atajos"));
    col->addWidget(pestanas_);

    // A tag the window never writes shows the first tab.
    seguir(kPestana, pestanas_, [this] {
        pestanas_->setCurrentIndex(std::max<qsizetype>(0, etiquetas().indexOf(prefs_.texto(kPestana))));
    });
    connect(pestanas_, &QTabWidget::currentChanged, this, [this](int i) {
        const QString tag = etiquetas().value(i);
        if (!tag.isEmpty() && prefs_.texto(kPestana, QStringLiteral("general")) != tag) prefs_.fijar(kPestana, tag);
    });

    connect(&prefs_, &Preferencias::cambio, this, [this](const QString& clave) {
        const auto it = refrescos_.constFind(clave);
        if (it == refrescos_.constEnd()) return;
        for (const auto& f : *it) f();
    });
    connect(&nube_, &Nube::estadoCambiado, this, &Ajustes::refrescarNube);
    connect(&nube_, &Nube::ultimaCambiada, this, &Ajustes::refrescarNube);
    connect(&nube_, &Nube::ocupadaCambiada, this, &Ajustes::refrescarNube);
    connect(&nube_, &Nube::disponibleCambiado, this, &Ajustes::refrescarNube);
    connect(&nube_, &Nube::avisosCambiados, this, &Ajustes::refrescarNube);
    connect(&apariencia_, &Apariencia::cambio, this, &Ajustes::refrescarApariencia);
    refrescarNube();
    refrescarApariencia();
}

void Ajustes::mostrar() {
    Ajustes* a = laAbierta();
    if (!a) {
        // Built anew at each opening, so a closed window leaves no notice or sheet behind.
        a = new Ajustes();
        a->setAttribute(Qt::WA_DeleteOnClose);
        laAbierta() = a;
        // Opened over the window it was asked from, not wherever the window system puts a
        // new window (a corner of the screen).
        QWidget* sobre = QApplication::activeWindow();
        if (!sobre || !sobre->isVisible()) sobre = Ventana::principal();
        if (sobre && sobre->isVisible()) a->move(sobre->frameGeometry().center() - a->rect().center());
    }
    a->show();
    a->raise();
    a->activateWindow();
}

Ajustes* Ajustes::abierta() { return laAbierta(); }

void Ajustes::keyPressEvent(QKeyEvent* e) {
    // A key reaches the window only when the widget with the focus, and every one around it,
    // left it alone.
    if (e->key() == Qt::Key_Escape && !(e->modifiers() & ~Qt::KeypadModifier)) {
        close();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

QString Ajustes::pestana() const { return etiquetas().value(pestanas_->currentIndex()); }

void Ajustes::seguir(const QString& clave, QWidget* dueno, std::function<void()> refrescar) {
    QPointer<QWidget> vivo(dueno);
    auto f = [vivo, refrescar] {
        if (!vivo) return;
        const QSignalBlocker bloqueo(vivo.data());
        refrescar();
    };
    refrescos_[clave].append(f);
    f();
}

void Ajustes::abrirHistorial() {
    if (historial_) return;
    // Read from the keyring each time the sheet opens.
    historial_ = new HistorialClaves(Contrasenas::historial(), prefs_, this);
    historial_->setAttribute(Qt::WA_DeleteOnClose);
    historial_->open();
}

// --- General ------------------------------------------------------------------------------

QWidget* Ajustes::general() {
    QVBoxLayout* col;
    QScrollArea* pag = pagina(this, &col);
    QWidget* dentro = pag->widget();

    // The sync folder stands in for the other platform's cloud account: the container is
    // there exactly while a folder is chosen.
    QGroupBox* nube = seccion(Texto::t("Sincronización"), dentro);
    auto* filaCarpeta = new QHBoxLayout;
    filaCarpeta->addWidget(new QLabel(Texto::t("Carpeta"), nube));
    auto* carpeta = new QLineEdit(nube);
    carpeta->setObjectName(Nube::claveCarpeta());
    carpeta->setReadOnly(true);  // a half-typed path would be a folder of its own at each keystroke
    carpeta->setPlaceholderText(Texto::t("Ninguna: la libreta no sale de este equipo"));
    seguir(Nube::claveCarpeta(), carpeta, [this, carpeta] { carpeta->setText(prefs_.texto(Nube::claveCarpeta())); });
    filaCarpeta->addWidget(carpeta, 1);
    auto* elegirNube = new QPushButton(Texto::t("Elegir…"), nube);
    elegirNube->setObjectName(QStringLiteral("elegirCarpetaNube"));
    connect(elegirNube, &QPushButton::clicked, this, [this] {
        if (!elegirCarpeta) return;
        if (const std::optional<QString> r = elegirCarpeta(this)) prefs_.fijar(Nube::claveCarpeta(), *r);
    });
    filaCarpeta->addWidget(elegirNube);
    auto* quitarNube = new QPushButton(Texto::t("Quitar"), nube);
    quitarNube->setObjectName(QStringLiteral("quitarCarpetaNube"));
    connect(quitarNube, &QPushButton::clicked, this, [this] { prefs_.fijar(Nube::claveCarpeta(), QString()); });
    seguir(Nube::claveCarpeta(), quitarNube,
           [this, quitarNube] { quitarNube->setEnabled(!prefs_.texto(Nube::claveCarpeta()).isEmpty()); });
    filaCarpeta->addWidget(quitarNube);
    columna(nube)->addLayout(filaCarpeta);

    auto* fila = new QHBoxLayout;
    auto* icono = new QLabel(nube);
    icono->setObjectName(QStringLiteral("iconoNube"));
    fila->addWidget(icono);
    auto* textos = new QVBoxLayout;
    textos->setSpacing(2);
    auto* estado = new QLabel(nube);
    estado->setObjectName(QStringLiteral("estadoNube"));
    estado->setTextFormat(Qt::PlainText);
    // An error names paths and the store's reasons: it wraps within the row, and the buttons
    // beside and above it stay in view whatever its length.
    estado->setWordWrap(true);
    estado->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    textos->addWidget(estado);
    QLabel* ultima = leyenda({}, kSecundario, nube);
    ultima->setObjectName(QStringLiteral("ultimaNube"));
    textos->addWidget(ultima);
    fila->addLayout(textos, 1);
    auto* ocupada = new QProgressBar(nube);
    ocupada->setObjectName(QStringLiteral("ocupadaNube"));
    ocupada->setRange(0, 0);
    ocupada->setTextVisible(false);
    ocupada->setFixedSize(60, 8);
    fila->addWidget(ocupada);
    auto* sincronizar = new QPushButton(Texto::t("Sincronizar ahora"), nube);
    sincronizar->setObjectName(QStringLiteral("sincronizar"));
    // The pass reports through the engine's status; the button does not wait for it.
    connect(sincronizar, &QPushButton::clicked, this, [this] {
        QPointer<Nube> n(&nube_);
        QTimer::singleShot(0, &nube_, [n] {
            if (n) n->empezarPaso();
        });
    });
    fila->addWidget(sincronizar);
    columna(nube)->addLayout(fila);
    // What the passes left alone in the folder (links, oversized files, strangers' files in
    // this device's own folder): the log is no place the user looks.
    QLabel* avisos = leyenda({}, kPrimario, nube);
    avisos->setObjectName(QStringLiteral("avisosNube"));
    QPalette naranja = avisos->palette();
    naranja.setColor(QPalette::WindowText, QColor(0xff, 0x9f, 0x0a));
    avisos->setPalette(naranja);
    avisos->setTextInteractionFlags(Qt::TextSelectableByMouse);
    avisos->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    avisos->hide();
    columna(nube)->addWidget(avisos);
    refrescosNube_ << [this, avisos] {
        avisos->setText(nube_.avisos().join(QLatin1Char('\n')));
        avisos->setVisible(!nube_.avisos().isEmpty());
    };
    refrescosNube_ << [this, icono, estado, ultima, ocupada, sincronizar] {
        icono->setPixmap(nube_.disponible()
                             ? Simbolos::icono(QStringLiteral("icloud.fill"), QColor(0x0a, 0x84, 0xff), 20).pixmap(20, 20)
                             : Simbolos::icono(QStringLiteral("icloud.slash"), tono(icono, kSecundario), 20).pixmap(20, 20));
        estado->setText(nube_.estado());
        if (const auto u = nube_.ultima()) {
            ultima->setText(Texto::t("Última sincronización: ") +
                            HistorialClaves::hora(u->aQDateTime().toLocalTime().time()));
            ultima->show();
        } else {
            ultima->clear();
            ultima->hide();
        }
        ocupada->setVisible(nube_.ocupada());
        sincronizar->setEnabled(nube_.disponible() && !nube_.ocupada());
    };
    columna(nube)->addWidget(leyenda(Texto::t("La libreta viaja por una carpeta que Syncthing, Nextcloud, Dropbox u otra "
                                              "herramienta comparte entre tus equipos: elige la misma en cada uno. Las "
                                              "contraseñas, llaves privadas y frases no viajan: se quedan en el llavero "
                                              "de cada equipo."),
                                     kSecundario, nube));
    QLabel* copia = leyenda(Texto::t("Copia local: ") + libreta_.archivoDeDatos(), kTerciario, nube);
    copia->setObjectName(QStringLiteral("copiaLocal"));
    copia->setTextInteractionFlags(Qt::TextSelectableByMouse);
    columna(nube)->addWidget(copia);
    col->addWidget(nube);

    QGroupBox* abrir = seccion(Texto::t("Al abrir Pellmora"), dentro);
    auto* reabrir = new QCheckBox(Texto::t("Reabrir pestañas al iniciar"), abrir);
    reabrir->setObjectName(kReabrir);
    seguir(kReabrir, reabrir, [this, reabrir] { reabrir->setChecked(prefs_.booleano(kReabrir, true)); });
    connect(reabrir, &QCheckBox::toggled, this, [this](bool v) { prefs_.fijar(kReabrir, v); });
    columna(abrir)->addWidget(reabrir);
    columna(abrir)->addWidget(leyenda(Texto::t("Al salir con ⌘Q, las pestañas abiertas vuelven la próxima vez. Si "
                                               "Pellmora se cierra por error, vuelven siempre."),
                                      kSecundario, abrir));
    col->addWidget(abrir);

    QGroupBox* conexiones = seccion(Texto::t("Conexiones"), dentro);
    auto* barra = new QCheckBox(Texto::t("Ocultar la barra lateral"), conexiones);
    barra->setObjectName(kBarraOculta);
    // The main window writes this key too; the box follows it.
    seguir(kBarraOculta, barra, [this, barra] { barra->setChecked(prefs_.booleano(kBarraOculta, false)); });
    connect(barra, &QCheckBox::toggled, this, [this](bool v) { prefs_.fijar(kBarraOculta, v); });
    columna(conexiones)->addWidget(barra);
    columna(conexiones)->addWidget(leyenda(Texto::t("Con la barra oculta, el botón de la esquina superior izquierda (o "
                                                    "su atajo) la asoma solo para elegir una conexión y se vuelve a "
                                                    "esconder."),
                                           kSecundario, conexiones));
    auto* filaCuentas = new QHBoxLayout;
    QLabel* cuentas = leyenda({}, kTerciario, conexiones);
    cuentas->setObjectName(QStringLiteral("cuentas"));
    cuentas->setWordWrap(false);
    auto contar = [this, cuentas] {
        // Two counts, each with its own plural form.
        cuentas->setText(Texto::tn("%n servidores", libreta_.servidores().size()) + QStringLiteral(" · ") +
                         Texto::tn("%n llaves", libreta_.llaves().size()));
    };
    contar();
    connect(&libreta_, &Libreta::servidoresCambiados, cuentas, contar);
    connect(&libreta_, &Libreta::llavesCambiadas, cuentas, contar);
    filaCuentas->addWidget(cuentas);
    filaCuentas->addStretch(1);
    auto* importar = new QPushButton(Texto::t("Importar ~/.ssh/config"), conexiones);
    importar->setObjectName(QStringLiteral("importar"));
    connect(importar, &QPushButton::clicked, this, [this] {
        const int n = libreta_.importarSSHConfig();
        Aviso::mostrar(Texto::tn("Importados %n servidores de ~/.ssh/config", n));
    });
    filaCuentas->addWidget(importar);
    columna(conexiones)->addLayout(filaCuentas);
    col->addWidget(conexiones);
    col->addStretch(1);
    return pag;
}

void Ajustes::refrescarNube() {
    for (const auto& f : refrescosNube_) f();
}

// --- Terminal -----------------------------------------------------------------------------

QWidget* Ajustes::terminal() {
    QVBoxLayout* col;
    QScrollArea* pag = pagina(this, &col);
    QWidget* dentro = pag->widget();

    QGroupBox* temas = seccion(Texto::t("Tema"), dentro);
    auto* rejilla = new RejillaTemas(temas);
    // The user's own theme first, then the built-in ones.
    QList<Tema> lista{apariencia_.personalizado()};
    lista << Tema::integrados();
    for (const Tema& t : lista) {
        auto* m = new MuestraTema(t, false, rejilla);
        const QString id = t.id;
        m->alElegir = [this, id] {
            apariencia_.fijarTemaId(id);
            apariencia_.reaplicar();
        };
        rejilla->agregar(m);
    }
    columna(temas)->addWidget(rejilla);
    refrescosApariencia_ << [this, rejilla] {
        for (QWidget* w : rejilla->hijos_) {
            auto* m = static_cast<MuestraTema*>(w);
            const Tema t = m->tema().id == kPersonalizado ? apariencia_.personalizado() : m->tema();
            m->fijar(t, apariencia_.temaId() == t.id);
        }
    };

    auto* opacidad = new QWidget(temas);
    opacidad->setObjectName(QStringLiteral("opacidad"));
    auto* colOpacidad = new QVBoxLayout(opacidad);
    colOpacidad->setContentsMargins(0, 0, 0, 0);
    auto* filaOpacidad = new QHBoxLayout;
    auto* etiquetaOpacidad = new QLabel(opacidad);
    etiquetaOpacidad->setObjectName(QStringLiteral("etiquetaOpacidad"));
    filaOpacidad->addWidget(etiquetaOpacidad);
    auto* deslizador = new QSlider(Qt::Horizontal, opacidad);
    deslizador->setObjectName(QStringLiteral("deslizadorOpacidad"));
    deslizador->setRange(5, 20);  // 0.25 to 1 in steps of 0.05
    filaOpacidad->addWidget(deslizador, 1);
    colOpacidad->addLayout(filaOpacidad);
    // Only a compositing window system shows what lies behind a window; elsewhere the window
    // is drawn opaque, and promising otherwise would read as a fault.
    QLabel* leyendaOpacidad =
        leyenda(Composicion::activa()
                    ? Texto::t("Transparencia real: se ven las apps y el escritorio detrás. Menos opacidad = más transparente.")
                    : Texto::t("Sin un compositor de ventanas el fondo se ve opaco: la opacidad se aplica en los escritorios "
                               "que lo tienen."),
                kSecundario, opacidad);
    leyendaOpacidad->setObjectName(QStringLiteral("leyendaOpacidad"));
    colOpacidad->addWidget(leyendaOpacidad);
    connect(deslizador, &QSlider::valueChanged, this, [this](int v) {
        apariencia_.fijarOpacidad(v / 20.0);
        apariencia_.reaplicar();
    });
    columna(temas)->addWidget(opacidad);
    refrescosApariencia_ << [this, opacidad, deslizador, etiquetaOpacidad] {
        opacidad->setVisible(apariencia_.tema().traslucido);
        const QSignalBlocker b(deslizador);
        deslizador->setValue(int(std::lround(apariencia_.opacidad() * 20)));
        etiquetaOpacidad->setText(
            Texto::rellenar(Texto::t("Opacidad del fondo: %lld %%"), {entero(apariencia_.opacidad() * 100)}));
    };

    QWidget* editor = editorPersonalizado();
    editor->setParent(temas);
    columna(temas)->addWidget(editor);
    col->addWidget(temas);

    QGroupBox* letra = seccion(Texto::t("Letra"), dentro);
    auto* filaLetra = new QHBoxLayout;
    auto* tamano = new QLabel(letra);
    tamano->setObjectName(QStringLiteral("etiquetaFuente"));
    filaLetra->addWidget(tamano);
    auto* fuente = new QSlider(Qt::Horizontal, letra);
    fuente->setObjectName(QStringLiteral("deslizadorFuente"));
    fuente->setRange(9, 22);
    fuente->setSingleStep(1);
    fuente->setPageStep(1);
    filaLetra->addWidget(fuente, 1);
    columna(letra)->addLayout(filaLetra);
    QLabel* menlo = leyenda({}, kSecundario, letra);
    menlo->setObjectName(QStringLiteral("notaFuente"));
    columna(letra)->addWidget(menlo);
    auto rotular = [this, tamano, menlo] {
        const QString n = entero(prefs_.numero(kFuente, 13));
        tamano->setText(Texto::rellenar(Texto::t("Tamaño: %lld"), {n}));
        menlo->setText(Texto::rellenar(Texto::t("Menlo a %lld puntos. Se aplica a las pestañas abiertas."), {n}));
    };
    // The menu's font-size commands write the key too; the slider follows them.
    seguir(kFuente, fuente, [this, fuente, rotular] {
        fuente->setValue(int(prefs_.numero(kFuente, 13)));
        rotular();
    });
    connect(fuente, &QSlider::valueChanged, this, [this](int v) {
        prefs_.fijar(kFuente, v);
        apariencia_.reaplicar();
    });
    col->addWidget(letra);

    QGroupBox* fuera = seccion(Texto::t("Fuera de Pellmora"), dentro);
    auto* filaFuera = new QHBoxLayout;
    filaFuera->addWidget(new QLabel(Texto::t("Abrir en terminal externa"), fuera));
    auto* externa = new QComboBox(fuera);
    externa->setObjectName(kTerminalExterna);
    // Only the terminals this machine has; a stored one that is gone opens the desktop's own,
    // the first entry.
    for (const TerminalExterna::Eleccion& e : TerminalExterna::instaladas()) externa->addItem(e.titulo, e.ajuste);
    seguir(kTerminalExterna, externa, [this, externa] {
        externa->setCurrentIndex(std::max(0, externa->findData(prefs_.texto(kTerminalExterna, QStringLiteral("Terminal")))));
    });
    connect(externa, &QComboBox::currentIndexChanged, this,
            [this, externa](int i) { prefs_.fijar(kTerminalExterna, externa->itemData(i).toString()); });
    filaFuera->addWidget(externa);
    filaFuera->addStretch(1);
    columna(fuera)->addLayout(filaFuera);
    col->addWidget(fuera);
    col->addStretch(1);
    return pag;
}

void Ajustes::cambiarPersonalizado(const std::function<void(Tema&)>& cambio) {
    Tema t = apariencia_.personalizado();
    cambio(t);
    // The model stores it under "temaPersonalizado" and re-applies it while it is current.
    apariencia_.fijarPersonalizado(t);
}

QWidget* Ajustes::editorPersonalizado() {
    auto* editor = new QWidget(this);
    editor->setObjectName(QStringLiteral("editorPersonalizado"));
    auto* col = new QVBoxLayout(editor);
    col->setContentsMargins(0, 6, 0, 0);
    col->setSpacing(10);

    QList<BotonColor*> botones;
    auto* filaBasicos = new QHBoxLayout;
    filaBasicos->setSpacing(18);
    struct Campo {
        const char* id;
        const char* etiqueta;
        QString Tema::*campo;
    };
    const Campo campos[] = {{"fondo", QT_TRANSLATE_NOOP("Pellmora", "Fondo"), &Tema::fondo},
                            {"texto", QT_TRANSLATE_NOOP("Pellmora", "Texto"), &Tema::texto},
                            {"cursor", QT_TRANSLATE_NOOP("Pellmora", "Cursor"), &Tema::cursor}};
    for (const Campo& c : campos) {
        auto* par = new QHBoxLayout;
        par->setSpacing(6);
        par->addWidget(new QLabel(Texto::t(c.etiqueta), editor));
        QString Tema::*campo = c.campo;
        auto* b = new BotonColor([this, campo] { return Tema::ns(apariencia_.personalizado().*campo); },
                                 [this, campo](const QColor& color) {
                                     cambiarPersonalizado([&](Tema& t) { t.*campo = Color::hex(color); });
                                 },
                                 editor);
        b->setObjectName(QStringLiteral("color.") + QLatin1String(c.id));
        b->setToolTip(Texto::t(c.etiqueta));
        botones << b;
        par->addWidget(b);
        filaBasicos->addLayout(par);
    }
    filaBasicos->addStretch(1);
    col->addLayout(filaBasicos);

    auto* vidrio = new QCheckBox(Texto::t("Vidrio (fondo traslúcido)"), editor);
    vidrio->setObjectName(QStringLiteral("vidrio"));
    connect(vidrio, &QCheckBox::toggled, this,
            [this](bool v) { cambiarPersonalizado([v](Tema& t) { t.traslucido = v; }); });
    col->addWidget(vidrio);
    col->addWidget(leyenda(Texto::t("Los 16 colores ANSI (fila de arriba: normales; abajo: brillantes)"), kSecundario, editor));

    for (int f = 0; f < 2; ++f) {
        auto* fila = new QHBoxLayout;
        fila->setSpacing(6);
        for (int c = 0; c < 8; ++c) {
            const int i = f * 8 + c;
            auto* b = new BotonColor([this, i] { return Tema::ns(apariencia_.personalizado().ansi.value(i)); },
                                     [this, i](const QColor& color) {
                                         cambiarPersonalizado([&](Tema& t) {
                                             if (i < t.ansi.size()) t.ansi[i] = Color::hex(color);
                                         });
                                     },
                                     editor);
            b->setObjectName(QStringLiteral("ansi.") + QString::number(i));
            b->setToolTip(f == 0 ? nombresAnsi().at(c) : Texto::t("Brillante ") + nombresAnsi().at(c));
            botones << b;
            fila->addWidget(b);
        }
        fila->addStretch(1);
        col->addLayout(fila);
    }

    auto* restaurar = new QPushButton(Texto::t("Restaurar colores por omisión"), editor);
    restaurar->setObjectName(QStringLiteral("restaurarColores"));
    QFont chica = restaurar->font();
    chica.setPointSizeF(chica.pointSizeF() * 0.85);
    restaurar->setFont(chica);
    connect(restaurar, &QPushButton::clicked, this, [this] {
        Tema t = Tema::integrados().first();
        t.id = kPersonalizado;
        t.nombre = QStringLiteral("Personalizado");
        apariencia_.fijarPersonalizado(t);
    });
    auto* filaRestaurar = new QHBoxLayout;
    filaRestaurar->addWidget(restaurar);
    filaRestaurar->addStretch(1);
    col->addLayout(filaRestaurar);

    refrescosApariencia_ << [this, editor, vidrio, botones] {
        editor->setVisible(apariencia_.temaId() == kPersonalizado);
        const QSignalBlocker b(vidrio);
        vidrio->setChecked(apariencia_.personalizado().traslucido);
        for (BotonColor* boton : botones) boton->update();
    };
    return editor;
}

void Ajustes::refrescarApariencia() {
    for (const auto& f : refrescosApariencia_) f();
}

// --- SFTP ---------------------------------------------------------------------------------

QWidget* Ajustes::archivos() {
    QVBoxLayout* col;
    QScrollArea* pag = pagina(this, &col);
    QWidget* dentro = pag->widget();

    QGroupBox* sftp = seccion(Texto::t("SFTP"), dentro);
    auto* fila = new QHBoxLayout;
    fila->addWidget(new QLabel(Texto::t("Carpeta local por omisión"), sftp));
    auto* campo = new QLineEdit(sftp);
    campo->setObjectName(kCarpetaLocal);
    campo->setPlaceholderText(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    // Stored as typed; the file browser ignores a path where nothing exists.
    seguir(kCarpetaLocal, campo, [this, campo] {
        const QString v = prefs_.texto(kCarpetaLocal);
        if (campo->text() != v) campo->setText(v);
    });
    connect(campo, &QLineEdit::textEdited, this, [this](const QString& t) { prefs_.fijar(kCarpetaLocal, t); });
    fila->addWidget(campo, 1);
    auto* elegir = new QPushButton(Texto::t("Elegir…"), sftp);
    elegir->setObjectName(QStringLiteral("elegirCarpeta"));
    connect(elegir, &QPushButton::clicked, this, [this] {
        if (!elegirCarpeta) return;
        if (const std::optional<QString> r = elegirCarpeta(this)) prefs_.fijar(kCarpetaLocal, *r);
    });
    fila->addWidget(elegir);
    columna(sftp)->addLayout(fila);
    columna(sftp)->addWidget(
        leyenda(Texto::t("Ahí caen las descargas cuando arrastras del panel remoto sin elegir destino."), kSecundario, sftp));
    col->addWidget(sftp);
    col->addStretch(1);
    return pag;
}

// --- Contraseñas --------------------------------------------------------------------------

QWidget* Ajustes::claves() {
    QVBoxLayout* col;
    QScrollArea* pag = pagina(this, &col);
    QWidget* dentro = pag->widget();

    QGroupBox* reglas = seccion(Texto::t("Cómo se generan"), dentro);
    auto* largo = new QSpinBox(reglas);
    largo->setObjectName(QStringLiteral("largo"));
    largo->setRange(8, 64);
    {
        // The label's number sits between the spin box's own prefix and suffix.
        const QString plantilla = Texto::t("Largo: %lld caracteres");
        const qsizetype i = plantilla.indexOf(QLatin1String("%lld"));
        largo->setPrefix(i < 0 ? plantilla : plantilla.left(i));
        largo->setSuffix(i < 0 ? QString() : plantilla.mid(i + 4));
    }
    seguir(kLargo, largo, [this, largo] { largo->setValue(int(prefs_.numero(kLargo, 20))); });
    connect(largo, &QSpinBox::valueChanged, this, [this](int v) { prefs_.fijar(kLargo, v); });
    auto* filaLargo = new QHBoxLayout;
    filaLargo->addWidget(largo);
    filaLargo->addStretch(1);
    columna(reglas)->addLayout(filaLargo);

    auto* filaSimbolos = new QHBoxLayout;
    filaSimbolos->addWidget(new QLabel(Texto::t("Símbolos"), reglas));
    auto* simbolos = new QLineEdit(reglas);
    simbolos->setObjectName(QStringLiteral("simbolos"));
    simbolos->setPlaceholderText(Contrasenas::simbolosPorOmision());
    simbolos->setFixedWidth(160);
    seguir(kSimbolos, simbolos, [this, simbolos] {
        const QString v = prefs_.texto(kSimbolos, Contrasenas::simbolosPorOmision());
        if (simbolos->text() != v) simbolos->setText(v);
    });
    connect(simbolos, &QLineEdit::textEdited, this, [this](const QString& t) { prefs_.fijar(kSimbolos, t); });
    filaSimbolos->addWidget(simbolos);
    filaSimbolos->addStretch(1);
    columna(reglas)->addLayout(filaSimbolos);

    auto* filaTermina = new QHBoxLayout;
    filaTermina->addWidget(new QLabel(Texto::t("Termina con"), reglas));
    auto* termina = new QComboBox(reglas);
    termina->setObjectName(QStringLiteral("terminaCon"));
    termina->addItem(Texto::t("ningún símbolo"), 0);
    termina->addItem(Texto::t("1 símbolo"), 1);
    for (int n = 2; n <= 4; ++n) termina->addItem(Texto::rellenar(Texto::t("%lld símbolos"), {QString::number(n)}), n);
    seguir(kAlFinal, termina, [this, termina] {
        const std::optional<QJsonValue> v = prefs_.valor(kAlFinal);
        termina->setCurrentIndex(termina->findData(v && v->isDouble() ? v->toInt(-1) : 1));
    });
    connect(termina, &QComboBox::currentIndexChanged, this,
            [this, termina](int i) { prefs_.fijar(kAlFinal, termina->itemData(i).toInt()); });
    filaTermina->addWidget(termina);
    filaTermina->addStretch(1);
    columna(reglas)->addLayout(filaTermina);

    auto* enMedio = new QCheckBox(Texto::t("Símbolos también en medio"), reglas);
    enMedio->setObjectName(QStringLiteral("enMedio"));
    seguir(kEnMedio, enMedio, [this, enMedio] { enMedio->setChecked(prefs_.booleano(kEnMedio, false)); });
    connect(enMedio, &QCheckBox::toggled, this, [this](bool v) { prefs_.fijar(kEnMedio, v); });
    columna(reglas)->addWidget(enMedio);

    auto* confusos = new QCheckBox(Texto::t("Evitar caracteres confusos (0 O l I 1)"), reglas);
    confusos->setObjectName(QStringLiteral("sinConfusos"));
    seguir(kSinConfusos, confusos, [this, confusos] { confusos->setChecked(prefs_.booleano(kSinConfusos, true)); });
    connect(confusos, &QCheckBox::toggled, this, [this](bool v) { prefs_.fijar(kSinConfusos, v); });
    columna(reglas)->addWidget(confusos);
    col->addWidget(reglas);

    auto* acciones = new QGroupBox(dentro);
    auto* colAcciones = new QVBoxLayout(acciones);
    auto* fila = new QHBoxLayout;
    auto* generar = new QPushButton(Texto::t("Generar una ahora"), acciones);
    generar->setObjectName(QStringLiteral("generar"));
    connect(generar, &QPushButton::clicked, this, [this] { Contrasenas::generarYCopiar(prefs_); });
    fila->addWidget(generar);
    fila->addStretch(1);
    auto* historial = new QPushButton(Texto::t("Historial…"), acciones);
    historial->setObjectName(QStringLiteral("historial"));
    connect(historial, &QPushButton::clicked, this, &Ajustes::abrirHistorial);
    fila->addWidget(historial);
    colAcciones->addLayout(fila);
    colAcciones->addWidget(leyenda(Texto::t("El atajo de Generar contraseña la crea con estas reglas y la deja en el "
                                            "portapapeles, estés donde estés. Las últimas 10 quedan guardadas en el "
                                            "Llavero."),
                                   kSecundario, acciones));
    col->addWidget(acciones);
    col->addStretch(1);
    return pag;
}
