#include "app/PanelAtajos.h"

#include "app/CapturaAtajo.h"
#include "platform/Simbolos.h"
#include "platform/Texto.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kPrimario(255, 255, 255, 235);
const QColor kSecundario(255, 255, 255, 140);
const QColor kTerciario(255, 255, 255, 90);
// The shortcut cell: never narrower than this, and this much room on either side of its text.
constexpr int kAnchoCelda = 110, kMargenCelda = 8;

QFont leyenda(QFont f) {
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

// Secondary and tertiary tones are the palette's text colour at the given opacity; other
// colours stand as they are.
void colorear(QWidget* w, QColor c) {
    if (c.red() == 255 && c.green() == 255 && c.blue() == 255) {
        const int alfa = c.alpha();
        c = QApplication::palette(w).color(QPalette::WindowText);
        c.setAlpha(alfa);
    }
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

}  // namespace

PanelAtajos::PanelAtajos(Atajos& atajos, QWidget* padre) : QWidget(padre), atajos_(atajos) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* pista = new QLabel(Texto::t("Haz clic en la combinación y teclea la nueva. Tiene que llevar ⌘. Esc cancela."), this);
    pista->setFont(leyenda(pista->font()));
    colorear(pista, kSecundario);
    pista->setContentsMargins(20, 14, 20, 0);
    // At a larger font the line is wider than the pane: it wraps rather than being cut.
    pista->setWordWrap(true);
    col->addWidget(pista);

    aviso_ = new QLabel(this);
    aviso_->setObjectName(QStringLiteral("aviso"));
    aviso_->setFont(leyenda(aviso_->font()));
    colorear(aviso_, QColor(0xff, 0x9f, 0x0a));
    aviso_->setContentsMargins(20, 4, 20, 0);
    aviso_->setWordWrap(true);
    aviso_->hide();
    col->addWidget(aviso_);

    auto* desplazable = new QScrollArea(this);
    desplazable->setWidgetResizable(true);
    desplazable->setFrameShape(QFrame::NoFrame);
    auto* lista = new QWidget(desplazable);
    auto* filas = new QVBoxLayout(lista);
    filas->setContentsMargins(20, 8, 20, 8);
    filas->setSpacing(0);
    for (Atajos::Comando c : Atajos::todos()) {
        const QString id = Atajos::id(c);
        auto* fila = new QWidget(lista);
        fila->setObjectName(QStringLiteral("fila.") + id);
        auto* h = new QHBoxLayout(fila);
        h->setContentsMargins(0, 3, 0, 3);
        h->addWidget(new QLabel(Atajos::titulo(c), fila));
        h->addStretch(1);

        Fila f;
        f.restaurar = new QToolButton(fila);
        f.restaurar->setObjectName(QStringLiteral("restaurar.") + id);
        f.restaurar->setAutoRaise(true);
        f.restaurar->setIcon(Simbolos::icono(QStringLiteral("arrow.uturn.backward"), kSecundario, 14));
        f.restaurar->setToolTip(Texto::t("Volver al de fábrica (") + Atajos::porOmision(c).texto() + QStringLiteral(")"));
        connect(f.restaurar, &QToolButton::clicked, this, [this, c] {
            atajos_.restaurar(c);
            fijarAviso({});
        });
        h->addWidget(f.restaurar);

        f.captura = new CapturaAtajo(fila);
        f.captura->setObjectName(QStringLiteral("captura.") + id);
        f.captura->setFixedHeight(26);
        f.captura->alCapturar = [this, c](const Atajos::Atajo& a) { capturado(c, a); };
        // The shortcut's text lies over the field and lets clicks through to it.
        f.texto = new QLabel(f.captura);
        f.texto->setObjectName(QStringLiteral("texto.") + id);
        f.texto->setAttribute(Qt::WA_TransparentForMouseEvents);
        f.texto->setAlignment(Qt::AlignCenter);
        QFont fuente = f.texto->font();
        fuente.setPixelSize(13);
        fuente.setWeight(QFont::Medium);
        f.texto->setFont(fuente);
        h->addWidget(f.captura);

        filas->addWidget(fila);
        filas_.insert(int(c), f);
    }
    filas->addStretch(1);
    desplazable->setWidget(lista);
    col->addWidget(desplazable, 1);

    auto* pie = new QHBoxLayout;
    pie->setContentsMargins(20, 20, 20, 20);
    auto* todos = new QPushButton(Texto::t("Restaurar todos"), this);
    todos->setObjectName(QStringLiteral("restaurarTodos"));
    connect(todos, &QPushButton::clicked, this, [this] {
        atajos_.restaurarTodo();
        fijarAviso({});
    });
    pie->addWidget(todos);
    pie->addStretch(1);
    auto* nota = new QLabel(Texto::t("Los cambios se ven en los menús al reabrir la app."), this);
    nota->setFont(leyenda(nota->font()));
    colorear(nota, kTerciario);
    pie->addWidget(nota);
    col->addLayout(pie);

    connect(&atajos_, &Atajos::cambio, this, &PanelAtajos::refrescar);
    refrescar();
}

QString PanelAtajos::aviso() const { return aviso_->text(); }

void PanelAtajos::fijarAviso(const QString& texto) {
    aviso_->setText(texto);
    aviso_->setVisible(!texto.isEmpty());
}

void PanelAtajos::capturado(Atajos::Comando c, const Atajos::Atajo& a) {
    if (const std::optional<Atajos::Choque> otro = atajos_.choca(c, a)) {
        if (!otro->comando) {
            // A fixed key stays where it is; the command keeps its shortcut.
            fijarAviso(Texto::rellenar(Texto::t("%@ ya lo usa «%@»; elige otra."), {a.texto(), otro->titulo}));
            return;
        }
        fijarAviso(Texto::rellenar(Texto::t("%@ ya lo usa «%@»; se lo quité a ese."), {a.texto(), otro->titulo}));
        atajos_.cambiar(*otro->comando, std::nullopt);
    } else {
        fijarAviso({});
    }
    atajos_.cambiar(c, a);
}

void PanelAtajos::refrescar() {
    for (Atajos::Comando c : Atajos::todos()) {
        const Fila& f = filas_[int(c)];
        f.restaurar->setVisible(atajos_.esPersonalizado(c));
        const Atajos::Atajo a = atajos_.atajo(c);
        f.texto->setText(a.texto());
        colorear(f.texto, a.tecla.isEmpty() ? kSecundario : kPrimario);
    }
    ajustarCeldas();
}

void PanelAtajos::ajustarCeldas() {
    if (filas_.isEmpty()) return;
    // Key names are the words of the app's language ("Control+Mayúsculas+Alt+Retroceso"), far
    // longer than the other platform's glyphs: one column as wide as the longest text any
    // combination can have here, so that a combination recorded later fits too.
    const QFontMetricsF medida(filas_.cbegin()->texto->font());
    qreal mayor = 0;
    auto medir = [&](const QString& t) { mayor = std::max(mayor, medida.horizontalAdvance(t)); };
    for (const Fila& f : std::as_const(filas_)) medir(f.texto->text());
    // Every modifier this platform can hold at once, with the keys of the longest names.
    const char16_t teclas[] = {u'm', u'w', 0xF700, 0xF701, 0xF702, 0xF703, 0x7F,   0xF728,
                               0xF729, 0xF72B, 0xF72C, 0xF72D, u'\r', u'\t', 0xF704 + 23};
    for (char16_t t : teclas) medir(Atajos::Atajo{QString(QChar(t)), Atajos::comando | Atajos::opcion}.texto());
    const int ancho = std::max(kAnchoCelda, int(std::ceil(mayor)) + 2 * kMargenCelda);
    for (const Fila& f : std::as_const(filas_)) {
        if (f.captura->width() != ancho || f.captura->minimumWidth() != ancho) f.captura->setFixedWidth(ancho);
        f.texto->setGeometry(0, 0, ancho, f.captura->height());
    }
}
