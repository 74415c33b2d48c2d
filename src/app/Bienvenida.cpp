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
QColor secundario() { return QColor(255, 255, 255, 150); }
}  // namespace

Bienvenida::Bienvenida(Sesiones& sesiones, std::function<void(const Servidor&)> editar, QWidget* padre)
    : QWidget(padre), sesiones_(sesiones), editar_(std::move(editar)) {
    setObjectName(QStringLiteral("bienvenida"));
    auto* columna = new QVBoxLayout(this);
    columna->setSpacing(14);
    columna->addStretch(1);

    auto* simbolo = new QLabel(this);
    simbolo->setPixmap(Simbolos::icono(QStringLiteral("terminal.fill"), secundario(), 42).pixmap(42, 42));
    simbolo->setAlignment(Qt::AlignCenter);
    columna->addWidget(simbolo);

    auto* titulo = new QLabel(Texto::t("Pellmora"), this);
    titulo->setObjectName(QStringLiteral("titulo"));
    QFont f = titulo->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setWeight(QFont::DemiBold);
    titulo->setFont(f);
    titulo->setStyleSheet(QStringLiteral("color: white;"));
    titulo->setAlignment(Qt::AlignCenter);
    columna->addWidget(titulo);

    auto* ayuda = new QLabel(TextoTeclas::nativo(Texto::t(
                                 "Doble clic en un servidor para conectar. ⌘L abre una terminal local, ⌘N agrega un "
                                 "servidor. Arrastra una pestaña a un lado para dividir la ventana.")),
                             this);
    ayuda->setObjectName(QStringLiteral("ayuda"));
    ayuda->setWordWrap(true);
    ayuda->setAlignment(Qt::AlignCenter);
    ayuda->setMinimumWidth(260);
    ayuda->setMaximumWidth(420);
    ayuda->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    ayuda->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
    auto* centrada = new QHBoxLayout;
    centrada->addStretch(1);
    centrada->addWidget(ayuda, 4);
    centrada->addStretch(1);
    columna->addLayout(centrada);

    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    terminal_ = new QPushButton(Texto::t("Terminal local"), this);
    nuevaTerminal_ = new QPushButton(Texto::t("Nueva terminal…"), this);
    nuevoServidor_ = new QPushButton(Texto::t("Nuevo servidor…"), this);
    nuevoServidor_->setDefault(true);
    for (QPushButton* b : {terminal_, nuevaTerminal_, nuevoServidor_}) {
        b->setAutoDefault(false);
        fila->addWidget(b);
    }
    fila->addStretch(1);
    columna->addLayout(fila);
    columna->addStretch(1);

    connect(terminal_, &QPushButton::clicked, this, [this] { sesiones_.abrir(std::nullopt); });
    connect(nuevaTerminal_, &QPushButton::clicked, this, [this] {
        if (editar_) editar_(Servidor::terminal(QString()));
    });
    connect(nuevoServidor_, &QPushButton::clicked, this, [this] {
        if (editar_) editar_(Servidor());
    });
}
