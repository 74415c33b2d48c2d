#include "app/AvisoActualizacion.h"

#include "platform/Simbolos.h"
#include "platform/Texto.h"

#include <algorithm>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Closes the popover's state when the popover goes away by itself (a click outside it,
// Escape).
class AlCerrar : public QObject {
public:
    AlCerrar(QObject* padre, std::function<void()> f) : QObject(padre), f_(std::move(f)) {}

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide) f_();
        return false;
    }

private:
    std::function<void()> f_;
};

}  // namespace

AvisoActualizacion::AvisoActualizacion(QString version, std::function<void()> alInstalar, QWidget* padre)
    : QToolButton(padre), version_(std::move(version)), alInstalar_(std::move(alInstalar)) {
    setObjectName(QStringLiteral("avisoActualizacion"));
    setText(Texto::t("Actualización lista"));
    setIcon(Simbolos::icono(QStringLiteral("arrow.down.circle.fill"), Qt::white, 12));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    setFont(f);
    const QColor acento = palette().color(QPalette::Highlight);
    setStyleSheet(QStringLiteral("QToolButton { color: white; background: rgba(%1,%2,%3,102); border: none;"
                                 " border-radius: 10px; padding: 4px 9px; margin: 0 4px; }")
                      .arg(acento.red())
                      .arg(acento.green())
                      .arg(acento.blue()));
    setToolTip(frase(version_));
    connect(this, &QToolButton::clicked, this, [this] { fijarAbierto(!abierto_); });
}

AvisoActualizacion::~AvisoActualizacion() { delete globo_; }

QString AvisoActualizacion::frase(const QString& version) {
    return Texto::rellenar(Texto::t("La versión %@ ya se descargó"), {version});
}

void AvisoActualizacion::fijarVersion(const QString& v) {
    version_ = v;
    setToolTip(frase(v));
}

void AvisoActualizacion::fijarAbierto(bool v) {
    if (v == abierto_) return;
    abierto_ = v;
    if (!v) {
        if (globo_) {
            globo_->hide();
            globo_->deleteLater();
        }
        globo_ = nullptr;
        instalar_ = nullptr;
        return;
    }
    auto* g = new QWidget(this, Qt::Popup);
    g->setObjectName(QStringLiteral("globoActualizacion"));
    g->setAttribute(Qt::WA_DeleteOnClose);
    auto* columna = new QVBoxLayout(g);
    columna->setContentsMargins(14, 14, 14, 14);
    columna->setSpacing(8);
    auto* titulo = new QLabel(frase(version_), g);
    QFont f = titulo->font();
    f.setWeight(QFont::DemiBold);
    titulo->setFont(f);
    titulo->setWordWrap(true);
    columna->addWidget(titulo);
    for (const QString& t : {Texto::t("Se instala sola al cerrar Pellmora o la última pestaña."),
                             Texto::t("Si reinicias ahora, tus pestañas se vuelven a abrir.")}) {
        auto* l = new QLabel(t, g);
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("color: rgba(255,255,255,150);"));
        columna->addWidget(l);
    }
    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    instalar_ = new QPushButton(Texto::t("Reiniciar e instalar ahora"), g);
    instalar_->setDefault(true);
    instalar_->setAutoDefault(true);
    fila->addWidget(instalar_);
    columna->addLayout(fila);
    connect(instalar_, &QPushButton::clicked, this, &AvisoActualizacion::instalar);
    g->installEventFilter(new AlCerrar(g, [this, g] {
        if (globo_ == g) {
            abierto_ = false;
            globo_ = nullptr;
            instalar_ = nullptr;
            g->deleteLater();
        }
    }));
    globo_ = g;
    // 320 wide, or what its button needs at a larger font; the texts wrap within it.
    g->setFixedWidth(std::max(320, columna->totalMinimumSize().width()));
    g->adjustSize();
    g->move(mapToGlobal(QPoint(width() / 2 - g->width() / 2, height() + 4)));
    g->show();
    instalar_->setFocus();
}

void AvisoActualizacion::instalar() {
    fijarAbierto(false);
    if (alInstalar_) alInstalar_();
}
