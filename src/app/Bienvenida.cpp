/*
 * Builds the empty-panel view: a centred column with a symbol, the title, a help sentence and
 * three buttons. It is placed between stretches so the column sits in the middle. The first button
 * opens a local terminal through Sesiones. The other two pass a blank terminal entry or a blank
 * server to the `editar` callback and do nothing when the callback is empty. fijarClaro repaints
 * the symbol and the text in dark or light colours to suit the background.
 */
#include "app/Bienvenida.h"

#include "platform/Simbolos.h"
#include "app/TextoTeclas.h"
#include "platform/Texto.h"
#include "sessions/Sesiones.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// White on the dark themes, as the rest of the window; on a light background white would not
// show at all.
QColor principal(bool claro) { return claro ? QColor(0, 0, 0, 230) : QColor(Qt::white); }
QColor secundario(bool claro) { return claro ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 150); }
// Turns a colour into a style sheet rule that keeps its alpha, for example rgba(255,255,255,150).
QString css(const QColor& c) {
    return QStringLiteral("color: rgba(%1,%2,%3,%4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
}  // namespace

Bienvenida::Bienvenida(Sesiones& sesiones, std::function<void(const Servidor&)> editar, QWidget* padre)
    : QWidget(padre), sesiones_(sesiones), editar_(std::move(editar)) {
    setObjectName(QStringLiteral("bienvenida"));
    auto* columna = new QVBoxLayout(this);
    columna->setSpacing(14);
    columna->addStretch(1);

    simbolo_ = new QLabel(this);
    simbolo_->setObjectName(QStringLiteral("simbolo"));
    simbolo_->setAlignment(Qt::AlignCenter);
    columna->addWidget(simbolo_);

    titulo_ = new QLabel(Texto::t("Pellmora"), this);
    titulo_->setObjectName(QStringLiteral("titulo"));
    QFont f = titulo_->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setWeight(QFont::DemiBold);
    titulo_->setFont(f);
    titulo_->setAlignment(Qt::AlignCenter);
    columna->addWidget(titulo_);

    ayuda_ = new QLabel(TextoTeclas::nativo(Texto::t(
                            "Doble clic en un servidor para conectar. ⌘L abre una terminal local, ⌘N agrega un "
                            "servidor. Arrastra una pestaña a un lado para dividir la ventana.")),
                        this);
    ayuda_->setObjectName(QStringLiteral("ayuda"));
    ayuda_->setWordWrap(true);
    ayuda_->setAlignment(Qt::AlignCenter);
    // Word-wrapped between 260 and 420 px, with stretch 1:4:1 around it to keep the sentence
    // centred.
    ayuda_->setMinimumWidth(260);
    ayuda_->setMaximumWidth(420);
    ayuda_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* centrada = new QHBoxLayout;
    centrada->addStretch(1);
    centrada->addWidget(ayuda_, 4);
    centrada->addStretch(1);
    columna->addLayout(centrada);

    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    terminal_ = new QPushButton(Texto::t("Terminal local"), this);
    nuevaTerminal_ = new QPushButton(Texto::t("Nueva terminal…"), this);
    nuevoServidor_ = new QPushButton(Texto::t("Nuevo servidor…"), this);
    // The new-server button is the default. Turning off auto-default on all three stops focus from
    // moving the default to another button.
    nuevoServidor_->setDefault(true);
    for (QPushButton* b : {terminal_, nuevaTerminal_, nuevoServidor_}) {
        b->setAutoDefault(false);
        fila->addWidget(b);
    }
    fila->addStretch(1);
    columna->addLayout(fila);
    columna->addStretch(1);

    // Set opposite to the intended value because fijarClaro returns early when nothing changes.
    // This forces the first call to paint the symbol and apply the styles.
    claro_ = true;
    fijarClaro(false);

    connect(terminal_, &QPushButton::clicked, this, [this] { sesiones_.abrir(std::nullopt); });
    connect(nuevaTerminal_, &QPushButton::clicked, this, [this] {
        if (editar_) editar_(Servidor::terminal(QString()));
    });
    connect(nuevoServidor_, &QPushButton::clicked, this, [this] {
        if (editar_) editar_(Servidor());
    });
}

void Bienvenida::fijarClaro(bool claro) {
    if (claro == claro_) return;
    claro_ = claro;
    simbolo_->setPixmap(Simbolos::icono(QStringLiteral("terminal.fill"), secundario(claro), 42).pixmap(42, 42));
    titulo_->setStyleSheet(css(principal(claro)));
    ayuda_->setStyleSheet(css(secundario(claro)));
}
